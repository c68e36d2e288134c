// The on-screen tests of the windows (the build window's pages, Components
// and every Settings tab in every language, tests/ui/WindowsOnScreenTest.cpp)
// run again on this tier's X server with its window manager, at the tier's
// screen and scale: there the title bar and the borders count, as a user's
// desktop has them.

#include "DesktopSession.h"
#include "FrameOnScreen.h"
#include "app/MainWindow.h"
#include "ui/components/ScreenFit.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

TEST(WindowsOnScreenUnderAWindowManager, TheWindowsAndPagesOfTheUiTier)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral(TOLVANE_UI_TESTS), {QStringLiteral("--gtest_filter=WindowsOnScreen.*")});
    ASSERT_TRUE(child.waitForStarted(30000)) << TOLVANE_UI_TESTS;
    // Every language of three windows and their pages; a sanitizer build on
    // a busy machine takes minutes.
    ASSERT_TRUE(child.waitForFinished(600000));
    const QString out = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ]"))) << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("[  SKIPPED ]"))) << out.toStdString();
}

// The main window with the library, its panes shown and hidden by keys at the
// screen's right edge and in every language: its frame stays on the screen,
// to the pixel.
TEST(WindowsOnScreenUnderAWindowManager, TheMainWindowWithTheLibrary)
{
    DesktopSession::controller();
    DesktopSession::reset();
    MainWindow* main = DesktopSession::mainWindow();
    const QRect area = ScreenFit::area(main);
    ASSERT_TRUE(DesktopSession::waitUntil([main] { return FrameOnScreen::framed(main); }));
    const auto inside = [&](const char* when) {
        // The window settles (an animated toggle, the frame's last move).
        QRect last;
        DesktopSession::waitUntil(
            [&] {
                const QRect now = FrameOnScreen::frame(main);
                const bool still = now == last;
                last = now;
                return still;
            },
            3000);
        QTest::qWait(400);
        DesktopSession::waitUntil([&] { return FrameOnScreen::frame(main) == last; }, 2000);
        const QString out = FrameOnScreen::outside(main);
        EXPECT_TRUE(out.isEmpty()) << when << ": " << out.toStdString();
    };
    for (const QString& language : {QStringLiteral("de"), QStringLiteral("ru"), QStringLiteral("ja"),
                                    QStringLiteral("en")}) {
        SCOPED_TRACE(language.toStdString());
        DesktopSession::setLanguage(language);
        // At the right edge, 40 points below the top where the screen has
        // room for that (a window as tall as a 960x540 screen has none).
        const QRect frame = FrameOnScreen::frame(main);
        main->move(area.right() - frame.width() + 1,
                   std::max(area.top(), std::min(area.top() + 40, area.bottom() - frame.height() + 1)));
        inside("moved to the right edge");
        for (int toggle = 0; toggle < 2; ++toggle) {
            DesktopSession::reset();
            const int before = main->width();
            // A window as wide as the screen has no room to show the panes
            // beside the chapters: Show Library only beeps there.
            if (FrameOnScreen::frame(main).width() >= area.width())
                break;
            XKeys::tap(QStringLiteral("ctrl+alt+s"));
            inside(toggle == 0 ? "its panes toggled" : "its panes toggled back");
            EXPECT_NE(main->width(), before) << "the panes did not toggle";
        }
    }
}
