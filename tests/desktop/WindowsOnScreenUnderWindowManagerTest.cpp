// The on-screen tests of the windows (every window and page in every
// language, tests/ui/WindowsOnScreenTest.cpp) run again on this tier's X
// server of 1600x1000 with its window manager, at scale 1 and 1.5: there the
// title bar and the borders count, as a user's desktop has them.

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

TEST(WindowsOnScreenUnderAWindowManager, AtScaleOneAndOneAndAHalf)
{
    for (const char* scale : {"1", "1.5"}) {
        SCOPED_TRACE(scale);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(scale));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QStringLiteral(TOLVANE_UI_TESTS), {QStringLiteral("--gtest_filter=WindowsOnScreen.*")});
        ASSERT_TRUE(child.waitForStarted(30000)) << TOLVANE_UI_TESTS;
        // Four languages of three windows and their pages; a sanitizer build
        // on a busy machine takes minutes.
        ASSERT_TRUE(child.waitForFinished(300000));
        const QString out = QString::fromUtf8(child.readAll());
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ]"))) << out.toStdString();
        EXPECT_FALSE(out.contains(QStringLiteral("[  SKIPPED ]"))) << out.toStdString();
    }
}
