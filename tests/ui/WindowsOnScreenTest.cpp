// Every window on the screen it opens on, in every offered language: placed
// and sized inside the screen's available area, its content scrolling where
// the screen is lower than the content, and moved up when it grows (a page
// change). It skips on the offscreen platform's small screen; the desktop
// tier runs it on a real X server with a window manager, on 1600x1000 at
// scale 1 and 1.5 and on 1920x1080 at scale 2.

#include "FrameOnScreen.h"
#include "LanguageFit.h"
#include "app/AppController.h"
#include "app/Dependencies.h"
#include "app/LocalizationManager.h"
#include "app/MainWindow.h"
#include "media/FFmpegConfigurationService.h"
#include "model/AppSettingsService.h"
#include "platform/AppearancePrefs.h"
#include "platform/Localization.h"
#include "ui/about/AboutAudioEngineView.h"
#include "ui/components/PopupPlacement.h"
#include "ui/components/ScreenFit.h"
#include "ui/export/ExportModelTestSupport.h"
#include "ui/export/window/ExportWindow.h"
#include "ui/export/window/ExportWindowOpener.h"
#include "ui/export/window/ExportWindowServices.h"
#include "ui/settings/SettingsTab.h"
#include "ui/settings/SettingsWindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

TEST(ScreenFitRectangles, ShrinkToTheAreaAndMoveIntoIt)
{
    const QRect area(0, 0, 1066, 640);
    struct Case {
        const char* what;
        QRect frame;
        QSize minimum;
        QRect expected;
    };
    const Case cases[] = {
        {"inside stays", {100, 100, 400, 300}, {0, 0}, {100, 100, 400, 300}},
        {"past the bottom moves up", {100, 500, 400, 300}, {0, 0}, {100, 340, 400, 300}},
        {"above the top moves down", {100, -11, 435, 500}, {0, 0}, {100, 0, 435, 500}},
        {"past the right moves left", {900, 100, 400, 300}, {0, 0}, {666, 100, 400, 300}},
        {"too tall shrinks to the area", {300, 224, 450, 986}, {450, 150}, {300, 0, 450, 640}},
        {"never below its minimum, title bar in sight", {-50, -40, 1200, 900}, {1100, 700}, {0, 0, 1100, 700}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScreenFit::fitted(c.frame, c.minimum, area), c.expected) << c.what;
    // On a second screen to the right the same holds in its own area.
    EXPECT_EQ(ScreenFit::fitted({1500, 900, 400, 300}, {}, {1600, 40, 1280, 984}), QRect(1600, 724, 400, 300));

    // At a fractional scale the area keeps the points that lie whole inside
    // the screen's pixels.
    struct Scaled {
        QRect area;
        double ratio;
        QRect expected;
    };
    const Scaled scaled[] = {
        {{0, 0, 1067, 667}, 1.5, {0, 0, 1066, 666}}, // 1600x1000 pixels
        {{0, 0, 1600, 1000}, 1.0, {0, 0, 1600, 1000}},
        {{0, 20, 1067, 647}, 1.5, {0, 20, 1066, 646}}, // a panel of 30 pixels above
        {{1067, 0, 1067, 667}, 1.5, {1068, 0, 1066, 666}}, // a second screen beside
        {{0, 0, 800, 500}, 2.0, {0, 0, 800, 500}},
    };
    for (const Scaled& c : scaled)
        EXPECT_EQ(PopupPlacement::wholePixels(c.area, c.ratio), c.expected) << c.ratio;
}

// As a window manager maps and frames a window it may report it for a
// moment at its own origin, the frame above and left of the screen. A
// window the application placed (the Build window over its owner) goes back
// to its place then, not into the screen's corner; one it never placed is
// only brought inside the screen.
TEST(ScreenFitKeeper, AWindowReportedAtTheOriginAsItMapsGoesBackToItsPlace)
{
    const QRect area = ScreenFit::area(nullptr).isValid() ? ScreenFit::area(nullptr)
                                                          : QGuiApplication::primaryScreen()->availableGeometry();
    for (const bool placed : {true, false}) {
        SCOPED_TRACE(placed ? "placed by the application" : "never placed");
        QWidget window;
        window.resize(200, 120);
        const QPoint place = area.topLeft() + QPoint(120, 90);
        if (placed)
            window.move(place);
        ScreenFit::keep(&window);
        window.show();
        // A busy machine maps windows late: a minute, not Qt's five seconds.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
        const QPoint before = window.geometry().topLeft();
        // The report of the window at the origin, its frame off the screen.
        window.move(area.topLeft() - QPoint(30, 40));
        QApplication::processEvents();
        if (placed)
            EXPECT_EQ(window.geometry().topLeft(), place);
        else
            EXPECT_TRUE(area.contains(ScreenFit::frameGeometry(&window))) << before.x() << "," << before.y();
    }
}

namespace {

class InstantConfigService : public FFmpegConfigurationService {
public:
    EmbeddedFFmpegInfo embeddedInfo() override
    {
        EmbeddedFFmpegInfo info;
        info.architecture = QStringLiteral("x86_64");
        info.version = QStringLiteral("5.1.6-0+deb12u1");
        info.sizeInMB = 15;
        return info;
    }
    std::optional<QString> checkVersion(const QString&) override { return std::nullopt; }
};

class WindowsOnScreen : public ExportModelFixture {
protected:
    void SetUp() override
    {
        ExportModelFixture::SetUp();
        ExportWindowServices::current() = {};
        ExportWindowServices::current().actions = [](ExportViewModel* vm) {
            ExportModelActions a = ExportModelActions::over(vm);
            a.cancelExport = [] {};
            return a;
        };
        ASSERT_TRUE(data.isValid());
        settingsStore = std::make_shared<QSettings>(data.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        settings = std::make_unique<AppSettingsService>(settingsStore, data.path());
        SettingsEnvironment environment;
        environment.settings = settings.get();
        environment.appearance = &appearance;
        environment.dataFolder = data.path();
        SettingsWindow::setEnvironment(environment);
    }
    void TearDown() override
    {
        if (ExportWindow::sharedWindow())
            ExportWindow::closeExportWindow();
        if (AudioEngineSettingsWindow* components = AudioEngineSettingsWindow::window())
            components->close();
        SettingsWindow::discard();
        Localization::shared().setLanguage(QStringLiteral("en"));
        QApplication::processEvents();
        SettingsWindow::setEnvironment({});
        ExportWindowServices::current() = {};
        ExportModelFixture::TearDown();
    }
    ExportWindowWidget* openExport()
    {
        ExportWindowOpener::Request r;
        r.bookmarksStore = &bookmarks;
        r.bookMetadataStore = &metadata;
        r.inPlaceUpdateViewModel = inPlace.get();
        r.environment = env;
        ExportWindowOpener::open(r);
        LanguageFit::settle();
        return ExportWindow::sharedWindow();
    }

    QTemporaryDir data;
    std::shared_ptr<QSettings> settingsStore;
    std::unique_ptr<AppSettingsService> settings;
    AppearancePrefs appearance {true, false};
};

} // namespace

TEST_F(WindowsOnScreen, EveryWindowAndPageInEveryLanguage)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The windows are made for a screen of 960x540 points (1920x1080 at
    // scale 2) and larger.
    if (area.width() < 960 || area.height() < 540)
        GTEST_SKIP() << "a screen of " << area.width() << "x" << area.height() << " is smaller than the windows are made for";
    // A book that mixes an MP3 with a video's AAC soundtrack, so the Custom
    // page shows its source summary and its warnings.
    bookmarks.setBookmarks(chaptersOf({exportSourceTrack(data.filePath(QStringLiteral("Part 1.mp3")), 1800,
                                                         QStringLiteral("mp3"), 128000),
                                       exportSourceTrack(data.filePath(QStringLiteral("Film.mp4")), 1800,
                                                         QStringLiteral("aac-lc"), 96000, 48000, 6)}));
    using Tab = ExportViewModel::ExportTab;
    struct ExportPage {
        const char* name;
        ExportState state;
        Tab tab = Tab::presets;
    };
    const ExportPage pages[] = {
        {"presets", ExportState::Idle{}},
        {"custom", ExportState::Idle{}, Tab::custom},
        {"progress", ExportState::Progress{{0.4, std::nullopt}}},
        {"done", ExportState::Completed{QUrl::fromLocalFile(QStringLiteral("/books/Road Test.m4b")), OutputFormat::m4b,
                                        7322.0}},
        {"custom again", ExportState::Idle{}, Tab::custom},
    };
    // The main window stands beside, framed by the window manager: a window
    // opened then is placed by that frame before it has its own.
    QWidget mainWindow;
    mainWindow.setObjectName(QStringLiteral("main.window"));
    mainWindow.resize(700, 500);
    mainWindow.move(area.topLeft() + QPoint(40, 60));
    mainWindow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&mainWindow, 60000));
    // Windows are measured by their frames: on an X server without a window
    // manager there are none to measure (the desktop tier runs this test
    // with one, and fails on a skip).
    if (!QTest::qWaitFor([&] { return FrameOnScreen::framed(&mainWindow); }, 60000))
        GTEST_SKIP() << "no window manager frames the windows";
    LanguageFit::EnglishAtEnd english;
    for (const QString& language : LocalizationManager::resourceLanguages()) {
        SCOPED_TRACE(language.toStdString());
        LanguageFit::switchTo(language);

        // The export window, opened straight on each page it remembers.
        for (int remembered : {1, 0}) {
            prefs->setValue(QStringLiteral("LastActiveExportTab"), remembered);
            ExportWindowWidget* opened = openExport();
            ASSERT_TRUE(opened);
            ComponentTest::grabToPng(opened, QStringLiteral("on-screen-export-opened-%1-%2").arg(remembered).arg(language));
            const QString out = FrameOnScreen::outside(opened);
            EXPECT_TRUE(out.isEmpty()) << "export opened on page " << remembered << ": " << out.toStdString();
            ExportWindow::closeExportWindow();
            LanguageFit::settle();
        }
        // Opened low on the screen, so a page that makes it taller has to
        // move it up.
        ExportWindowWidget* exportWindow = openExport();
        ASSERT_TRUE(exportWindow);
        exportWindow->move(exportWindow->x(), area.bottom() - FrameOnScreen::frame(exportWindow).height() - 10);
        LanguageFit::settle();
        for (const ExportPage& page : pages) {
            exportWindow->delegate()->vm->setSelectedTab(page.tab);
            exportWindow->delegate()->vm->setState(page.state);
            LanguageFit::settle();
            ComponentTest::grabToPng(exportWindow, QStringLiteral("on-screen-export-%1-%2").arg(page.name, language));
            const QString out = FrameOnScreen::outside(exportWindow);
            EXPECT_TRUE(out.isEmpty()) << "export " << page.name << ": " << out.toStdString();
            // The preset cards share the row whole, each as wide as its words
            // need: the window grows for the widest language.
            for (auto* card : exportWindow->findChildren<QWidget*>(QStringLiteral("export.presets.card"))) {
                if (!card->isVisibleTo(exportWindow))
                    continue;
                const QRect place(card->mapTo(exportWindow, QPoint()), card->size());
                EXPECT_TRUE(exportWindow->rect().contains(place))
                    << page.name << ": a card at " << place.x() << " of width " << place.width() << " in a window of "
                    << exportWindow->width();
                EXPECT_GE(card->width(), card->minimumSizeHint().width()) << page.name;
            }
            // The bar's buttons are in the window, whatever the page's height.
            for (auto* button : exportWindow->findChildren<QPushButton*>(QStringLiteral("export.idle.build"))) {
                if (button->isVisibleTo(exportWindow)) {
                    const QRect place(button->mapTo(exportWindow, QPoint()), button->size());
                    EXPECT_TRUE(exportWindow->rect().contains(place)) << page.name;
                }
            }
        }
        exportWindow->delegate()->vm->setState(ExportState::Idle{});
        ExportWindow::closeExportWindow();
        LanguageFit::settle();

        // The components window, its version read.
        AudioEngineSettingsWindow::show(std::make_shared<InstantConfigService>());
        QPointer<AudioEngineSettingsWindow> components = AudioEngineSettingsWindow::window();
        ASSERT_TRUE(components);
        ASSERT_TRUE(QTest::qWaitFor([&] { return components && !components->view()->isLoading(); }, 15000));
        LanguageFit::settle();
        ComponentTest::grabToPng(components, QStringLiteral("on-screen-components-%1").arg(language));
        const QString componentsOut = FrameOnScreen::outside(components);
        EXPECT_TRUE(componentsOut.isEmpty()) << "components: " << componentsOut.toStdString();
        // What does not fit scrolls; OK stays reachable.
        auto* scroll = components->findChild<QScrollArea*>(QStringLiteral("audioengine.scroll"));
        ASSERT_TRUE(scroll);
        const QRect content = components->view()->geometry();
        EXPECT_LE(content.width(), scroll->viewport()->width());
        if (content.height() > scroll->viewport()->height()) {
            EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
        }
        components->close();
        LanguageFit::settle();

        // Settings, every tab.
        SettingsWindowWidget* settingsWindow = SettingsWindow::show(std::nullopt);
        ASSERT_TRUE(settingsWindow);
        LanguageFit::settle();
        for (SettingsTab tab : SettingsTabs::all()) {
            settingsWindow->tabState().setSelectedTab(tab);
            LanguageFit::settle();
            ComponentTest::grabToPng(settingsWindow, QStringLiteral("on-screen-settings-%1-%2")
                                                         .arg(SettingsTabs::rawValue(tab))
                                                         .arg(language));
            const QString out = FrameOnScreen::outside(settingsWindow);
            EXPECT_TRUE(out.isEmpty()) << "settings tab " << SettingsTabs::rawValue(tab) << ": " << out.toStdString();
        }
        SettingsWindow::discard();
        LanguageFit::settle();
    }
}

// The application started in each offered language (not switched to it
// live), its main window with the library's columns where the application
// itself places it: its frame inside the screen.
TEST_F(WindowsOnScreen, TheMainWindowStartedInEachLanguage)
{
    for (const QString& language : LocalizationManager::resourceLanguages()) {
        SCOPED_TRACE(language.toStdString());
        Localization::shared().setLanguage(language);
        QTemporaryDir prefsFolder;
        auto store = std::make_shared<QSettings>(prefsFolder.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
        store->setValue(QStringLiteral("library.enabled"), true);
        store->setValue(QStringLiteral("library.panelsState"), QStringLiteral("booksAndSources"));
        auto app = std::make_unique<AppController>(store);
        app->start();
        MainWindow* main = app->mainWindow();
        ASSERT_NE(main, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([main] { return main->isVisible(); }, 60000));
        if (!QTest::qWaitFor([main] { return FrameOnScreen::framed(main); }, 60000))
            GTEST_SKIP() << "no window manager frames the windows";
        FrameOnScreen::standStill(main);
        const QString out = FrameOnScreen::outside(main);
        EXPECT_TRUE(out.isEmpty()) << "started in " << language.toStdString() << ": " << out.toStdString();
        app.reset();
        Dependencies::replaceShared(Dependencies::makeDefault());
        LanguageFit::settle();
    }
}
