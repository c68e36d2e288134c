#include "XvfbRerun.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace XvfbRerun {

void run(const QString& filter, const QString& what, int timeoutMs)
{
    if (qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("xcb"))
        GTEST_SKIP() << "this is the xcb run itself";
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfb.isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed: " << what.toStdString() << " ran on the offscreen platform only";
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(xvfb, {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1280x900x24"),
                       QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_filter=") + filter});
    ASSERT_TRUE(child.waitForFinished(timeoutMs));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
}

} // namespace XvfbRerun
