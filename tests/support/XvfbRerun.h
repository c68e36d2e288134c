#pragma once
// Runs tests of this test program again on a real X server (xvfb-run with the
// xcb platform), so keyboard and focus behaviour is seen as a user's display
// gives it, not only on the offscreen platform.

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace XvfbRerun {

// Skips when this already is the xcb run, or when xvfb-run is missing.
inline void run(const QString& gtestFilter)
{
    if (qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("xcb"))
        GTEST_SKIP() << "this is the xcb run itself";
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfb.isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed: these tests ran on the offscreen platform only";
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    run.start(xvfb, {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1280x900x24"),
                     QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_filter=") + gtestFilter});
    ASSERT_TRUE(run.waitForFinished(600000));
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), 0);
}

} // namespace XvfbRerun
