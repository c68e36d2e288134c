#pragma once
// Work over a long range of items, split in parts that run at once: the
// calling thread takes the first part, Qt's global pool the others, and the
// call returns when every part is done. A short range is one part, run on the
// calling thread. `work` must not throw.

#include <QFuture>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <vector>

namespace InParts {

// Calls `work(from, to)` for consecutive parts of [0, count) of at least
// `minimumPart` items each, at most one part per core.
template <class Work>
void run(qsizetype count, qsizetype minimumPart, const Work& work)
{
    const qsizetype parts =
        std::clamp<qsizetype>(count / std::max<qsizetype>(minimumPart, 1), 1, std::max(1, QThread::idealThreadCount()));
    std::vector<QFuture<void>> others;
    for (qsizetype i = 1; i < parts; ++i)
        others.push_back(QtConcurrent::run([&work, from = count * i / parts, to = count * (i + 1) / parts] {
            work(from, to);
        }));
    work(0, count / parts);
    // A part the pool has not started yet is run here.
    for (QFuture<void>& part : others)
        part.waitForFinished();
}

} // namespace InParts
