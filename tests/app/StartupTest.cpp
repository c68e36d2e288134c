/*
 * Starts the application in two ways: its main window built inside the test process, and the built
 * executable run as a child that has to quit by itself within 30 seconds.
 */
#include "app/Application.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QProcess>
#include <gtest/gtest.h>

TEST(Startup, MainWindowIsTitledAndQuitsCleanly)
{
    MainWindow window;
    window.show();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Tolvane"));
    const QImage shot = window.grab().toImage();
    EXPECT_FALSE(shot.isNull());
    window.close();
}

TEST(Startup, ApplicationStartsAndQuitsOffscreen)
{
    const QString exe = QStringLiteral(TOLVANE_TOOLS_DIR "/../tolvane");
    ASSERT_TRUE(QFileInfo::exists(exe)) << exe.toStdString();
    QProcess process;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TOLVANE_AUTOQUIT_MS"), QStringLiteral("300"));
    // Data and settings go to a folder under the temporary path, so the child leaves those of the
    // user running the tests alone.
    env.insert(QStringLiteral("XDG_DATA_HOME"), QDir::tempPath() + QStringLiteral("/tolvane-startup-test"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir::tempPath() + QStringLiteral("/tolvane-startup-test"));
    process.setProcessEnvironment(env);
    process.start(exe, {});
    ASSERT_TRUE(process.waitForFinished(30000));
    // The exit code means something only after a normal exit, so the status is checked first.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}
