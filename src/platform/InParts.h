#pragma once
// Work over a long range of items, split in parts that run at once: the
// calling thread takes the first part, Qt's global pool the others, and the
// call returns when every part is done. A short range is one part, run on the
// calling thread. `work` must not throw.

#include <QFuture>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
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

// Calls `work(from, to)` for consecutive parts of [0, count) of at most
// `partSize` items each, taken in turn by at most one worker per core (the
// calling thread one of them): what a part makes while it runs (a parsed
// text, say) is held for as many parts as run at once, not for all of them.
template <class Work>
void runInPortions(qsizetype count, qsizetype partSize, const Work& work)
{
    partSize = std::max<qsizetype>(partSize, 1);
    const qsizetype parts = (count + partSize - 1) / partSize;
    std::atomic<qsizetype> next = 0;
    const auto takeParts = [&] {
        for (qsizetype part = next++; part < parts; part = next++)
            work(part * partSize, std::min(count, (part + 1) * partSize));
    };
    std::vector<QFuture<void>> others;
    for (qsizetype i = 1; i < std::min<qsizetype>(parts, std::max(1, QThread::idealThreadCount())); ++i)
        others.push_back(QtConcurrent::run(takeParts));
    takeParts();
    for (QFuture<void>& worker : others)
        worker.waitForFinished();
}

} // namespace InParts
