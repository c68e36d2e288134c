/*
 * Starts the running test program again as a child process under xvfb-run, with a gtest filter for
 * the tests to repeat, and turns the child's end into the calling test's result. run() fills in a
 * screen and this process's scale, and runOn() does the work.
 */
#include "XvfbRerun.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace XvfbRerun {

void run(const QString& filter, const QString& what, int timeoutMs)
{
    runOn(QStringLiteral("1280x900x24"), qEnvironmentVariable("QT_SCALE_FACTOR"), filter, what, timeoutMs);
}

void runOn(const QString& screen, const QString& scale, const QString& filter, const QString& what, int timeoutMs)
{
    // The child gets this platform below, so a filter that also picks the calling test does not
    // start a child from within the child.
    if (qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("xcb"))
        GTEST_SKIP() << "this is the xcb run itself";
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfb.isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed: " << what.toStdString() << " ran on the offscreen platform only";
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    if (scale.isEmpty())
        env.remove(QStringLiteral("QT_SCALE_FACTOR"));
    else
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(xvfb, {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 ") + screen,
                       QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_filter=") + filter});
    // False on a timeout and also when the child could not start; the assertion leaves only this
    // function, not its caller.
    ASSERT_TRUE(child.waitForFinished(timeoutMs));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
}

} // namespace XvfbRerun
