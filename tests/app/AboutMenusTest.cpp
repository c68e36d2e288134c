/*
 * Triggers the About and components menu items of a started application and checks the windows
 * that appear. The fixture starts a controller on isolated settings and takes the menus from its
 * main window. A test may replace the process-wide link handler or dependencies, and the teardown
 * puts both back after the windows have gone.
 */
#include "AppTestSupport.h"
#include "MenuText.h"
#include "app/AppController.h"
#include "app/AppMenus.h"
#include "app/Dependencies.h"
#include "app/MainWindow.h"
#include "app/SupportEmail.h"
#include "media/FFmpegConfigurationService.h"
#include "platform/BuildInfo.h"
#include "ui/about/AboutAudioEngineView.h"
#include "ui/about/AboutWindowController.h"
#include "ui/components/LinkOpener.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// The container's ffmpeg facts, answered at once.
class InstantConfigService : public FFmpegConfigurationService {
public:
    EmbeddedFFmpegInfo embeddedInfo() override
    {
        // Counted so that the test can require exactly one read for one opening of the window.
        ++reads;
        return {QStringLiteral("x86_64"), QStringLiteral("5.1.test"), 15, std::nullopt};
    }
    std::optional<QString> checkVersion(const QString&) override { return std::nullopt; }
    int reads = 0;
};

class AboutMenusFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        controller = std::make_unique<AppController>(prefs.store);
        controller->start();
        // Stays null without a main window, which is why the tests assert it before their first
        // lookup.
        menus = controller->mainWindow() ? controller->mainWindow()->menus() : nullptr;
    }
    void TearDown() override
    {
        if (AudioEngineSettingsWindow* open = AudioEngineSettingsWindow::window())
            open->close();
        if (AboutPanel* panel = AboutWindowController::shared().window())
            panel->hide();
        // No event loop runs between tests, so deletions posted by the closing above are delivered
        // here, while the controller still exists.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        LinkOpener::resetHandler();
        controller.reset();
        Dependencies::replaceShared(Dependencies::makeDefault());
    }

    // Declared before the controller, which is built on this store, so the store is destroyed
    // after it.
    IsolatedSettings prefs;
    std::unique_ptr<AppController> controller;
    AppMenus* menus = nullptr;
};

} // namespace

TEST_F(AboutMenusFixture, AboutItemOpensOnePanelWithTheBuildsValuesAndTheSupportMail)
{
    ASSERT_NE(menus, nullptr);
    QAction* about = menus->action(QStringLiteral("app.about"));
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isEnabled());
    EXPECT_EQ(withoutMnemonic(about->text()), QStringLiteral("About ") + QString::fromUtf8(BuildInfo::displayName));

    // Triggered twice, so the checks below see the panel after it was asked for while already
    // open.
    about->trigger();
    about->trigger();
    AboutPanel* panel = AboutWindowController::shared().window();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("about.name"))->text(),
              QString::fromUtf8(BuildInfo::displayName));
    EXPECT_TRUE(panel->findChild<QLabel*>(QStringLiteral("about.version"))
                    ->text()
                    .contains(QString::fromUtf8(TOLVANE_VERSION)));

    // The e-mail button drafts the support mail.
    QList<QUrl> opened;
    // The handler refers to the local list, so it must not outlive the test body's use; the
    // teardown resets it.
    LinkOpener::setHandler([&](const QUrl& url) {
        opened << url;
        return true;
    });
    QTest::mouseClick(panel->findChild<QToolButton*>(QStringLiteral("about.email")), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first(), SupportEmail::composeURL({}, {}).value());
}

TEST_F(AboutMenusFixture, ComponentsItemOpensTheWindowOverTheContainersService)
{
    ASSERT_NE(menus, nullptr);
    auto service = std::make_shared<InstantConfigService>();
    // Swapped in before the trigger, so that the window finds this service when it opens.
    Dependencies::update([&](Dependencies& d) { d.ffmpegConfigService = service; });
    QAction* item = menus->action(QStringLiteral("app.about.audioengine"));
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isEnabled());
    item->trigger();
    AudioEngineSettingsWindow* window = AudioEngineSettingsWindow::window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    // Loading ends asynchronously; the wait runs events until then, for five seconds at most.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->view()->isLoading(); }, 5000));
    EXPECT_EQ(window->view()->ffmpegVersion(), QStringLiteral("5.1.test"));
    EXPECT_EQ(service->reads, 1);
}
