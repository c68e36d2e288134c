#pragma once

// Two child processes of the running test binary, each running one test of
// it as a separate instance of the application would run: started, held at
// a mark until the parent says go, and waited for. They speak through small
// files in a shared folder (notes written whole by a rename).

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QThread>

#include <array>
#include <functional>

namespace ChildPair {

// The shared folder and which of the two ("A", "B") a child is; both empty
// outside a child.
inline const char* const rootVariable = "TOLVANE_CHILD_PAIR_ROOT";
inline const char* const whoVariable = "TOLVANE_CHILD_PAIR_WHO";
inline QString root() { return QString::fromLocal8Bit(qgetenv(rootVariable)); }
inline QString who() { return QString::fromLocal8Bit(qgetenv(whoVariable)); }

// Waits for `ready` (polled: the other side is another process), at most `ms`.
inline bool waitFor(const std::function<bool()>& ready, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!ready()) {
        if (timer.elapsed() > ms)
            return false;
        QThread::msleep(1);
    }
    return true;
}

inline bool waitForFile(const QString& path, int ms)
{
    return waitFor([&] { return QFile::exists(path); }, ms);
}

// Writes a note whole: another process never reads half of it.
inline void writeNote(const QString& path, const QByteArray& bytes)
{
    QFile file(path + QStringLiteral(".tmp"));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(bytes);
        file.close();
        QFile::rename(path + QStringLiteral(".tmp"), path);
    }
}

// Starts the child test `filter` twice, "A" and "B", sharing `root`; true
// when both started.
inline bool start(std::array<QProcess, 2>& children, const QString& filter, const QString& root)
{
    const char* const whos[2] = {"A", "B"};
    for (int i = 0; i < 2; ++i) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(rootVariable), root);
        env.insert(QString::fromLatin1(whoVariable), QString::fromLatin1(whos[i]));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        children[i].setProcessEnvironment(env);
        children[i].setProcessChannelMode(QProcess::MergedChannels);
        children[i].start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + filter});
        if (!children[i].waitForStarted(10000))
            return false;
    }
    return true;
}

} // namespace ChildPair
