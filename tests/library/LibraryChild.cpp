/*
 * Runs the test program again as a second process, so that tests can work against another holder
 * of a library folder. The parent passes a mode and a folder in the environment, the child's Job
 * test looks the mode up in a table and runs it, and the word "ready" on standard output tells the
 * parent to go on.
 */
#include "LibraryChild.h"

#include "library/LibraryLock.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QThread>
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>
#include <functional>
#include <map>

namespace LibraryChild {

// Declared early because the Job test uses the table before its definition.
std::map<QString, std::function<void(const QString&)>>& jobs();

std::unique_ptr<QProcess> start(const QString& mode, const QString& folder)
{
    auto child = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TOLVANE_LIBRARY_CHILD_MODE"), mode);
    env.insert(QStringLiteral("TOLVANE_LIBRARY_CHILD_FOLDER"), folder);
    child->setProcessEnvironment(env);
    child->setProcessChannelMode(QProcess::SeparateChannels);
    child->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=LibraryChildProcess.Job")});
    return child;
}

bool waitForReady(QProcess& child, int timeoutMs)
{
    QByteArray seen;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        // Output may arrive in pieces and mixed with the test framework's own, so it is collected
        // and searched as a whole.
        if (child.waitForReadyRead(100))
            seen += child.readAllStandardOutput();
        if (seen.contains("ready"))
            return true;
        // Checked after reading, so a child that announced itself and then ended still counts as
        // ready.
        if (child.state() == QProcess::NotRunning)
            return false;
    }
    return false;
}

} // namespace LibraryChild

// The child's side: does nothing in an ordinary test run.
TEST(LibraryChildProcess, Job)
{
    const QString mode = qEnvironmentVariable("TOLVANE_LIBRARY_CHILD_MODE");
    const QString folder = qEnvironmentVariable("TOLVANE_LIBRARY_CHILD_FOLDER");
    if (mode.isEmpty())
        GTEST_SKIP() << "runs only as a child of another test";
    auto& jobs = LibraryChild::jobs();
    auto it = jobs.find(mode);
    ASSERT_NE(it, jobs.end());
    it->second(folder);
}

namespace LibraryChild {

void announceReady()
{
    std::fputs("ready\n", stdout);
    // A pipe is buffered, so without the flush the word would stay in the child while it sleeps.
    std::fflush(stdout);
}

void saveLoop(const QString& folder); // LibraryCrashTest.cpp

std::map<QString, std::function<void(const QString&)>>& jobs()
{
    static std::map<QString, std::function<void(const QString&)>> table{
        {QStringLiteral("lock"),
         [](const QString& folder) {
             // The lock object lives until the sleep ends, which keeps it held while the parent
             // tests against it.
             auto lock = LibraryLock::acquire(folder);
             announceReady();
             QThread::sleep(60);
         }},
        {QStringLiteral("save"), [](const QString& folder) { saveLoop(folder); }},
    };
    return table;
}

} // namespace LibraryChild
