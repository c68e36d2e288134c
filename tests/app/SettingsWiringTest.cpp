/*
 * Runs the application twice on the same settings and library folder to show that the library
 * switch is saved at once but acts only at the next start. The first run opens the settings window
 * from the menu and ticks the box; the second finds the library, its menu item and its settings
 * tab. start() and stop() bracket each run.
 */
#include "AppTestSupport.h"
#include "app/AppController.h"
#include "app/AppMenus.h"
#include "app/MainWindow.h"
#include "ui/import/ImportCoordinator.h"
#include "ui/settings/SettingsWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

class SettingsWiring : public ::testing::Test {
protected:
    void TearDown() override
    {
        stop();
        SettingsWindow::discard();
        Dependencies::replaceShared(Dependencies::makeDefault());
    }
    void start()
    {
        controller = startQuietController(
            prefs.store, [this](AppController& c) { c.setLibraryFolder(library.filePath(QStringLiteral("Library"))); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller->isStartUpFinished(); }, 20000));
    }
    void stop()
    {
        // A running import gets up to 30 s to finish before its application is destroyed. TearDown
        // calls this again after a test's own stop(), hence the check for a controller.
        if (controller && controller->importCoordinator())
            controller->importCoordinator()->waitForIdle(30000);
        controller.reset();
    }
    // Looked up anew each time, because the action of an earlier run belongs to a window that is
    // gone.
    QAction* settingsItem() const { return controller->mainWindow()->menus()->action(QStringLiteral("menu.settings")); }

    IsolatedSettings prefs;
    QTemporaryDir library;
    std::unique_ptr<AppController> controller;
};

TEST_F(SettingsWiring, SettingsItemOpensTheWindowAndTheLibrarySwitchTakesEffectAtTheNextStart)
{
    start();
    EXPECT_EQ(controller->libraryStore(), nullptr);
    QAction* item = settingsItem();
    ASSERT_NE(item, nullptr);
    controller->mainWindow()->menus()->refreshEnabledStates();
    EXPECT_TRUE(item->isEnabled());
    EXPECT_EQ(item->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));

    item->trigger();
    SettingsWindowWidget* window = SettingsWindow::existing();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tolvane General"));
    // The Library tab is absent while the library is off.
    EXPECT_FALSE(window->itemIdentifiers().contains(QStringLiteral("settings.tab.library")));
    // A second trigger must reuse the open window.
    item->trigger();
    EXPECT_EQ(SettingsWindow::existing(), window);

    auto* keep = window->findChild<QCheckBox*>(QStringLiteral("library.enabled"));
    ASSERT_NE(keep, nullptr);
    QTest::mouseClick(keep, Qt::LeftButton);
    EXPECT_TRUE(prefs.store->value(QStringLiteral("library.enabled")).toBool());
    // Nothing changes in this run.
    EXPECT_EQ(controller->libraryStore(), nullptr);

    // The window ends with the application it was made for.
    stop();
    EXPECT_EQ(SettingsWindow::existing(), nullptr);

    // The saved setting is read now, so the parts that depend on the library exist from here on.
    start();
    ASSERT_NE(controller->libraryStore(), nullptr);
    EXPECT_NE(controller->activeBook(), nullptr);
    EXPECT_NE(Dependencies::shared().queueController, nullptr);
    EXPECT_NE(controller->mainWindow()->menus()->action(QStringLiteral("help.libraryDataFolder")), nullptr);
    settingsItem()->trigger();
    ASSERT_NE(SettingsWindow::existing(), nullptr);
    EXPECT_TRUE(SettingsWindow::existing()->itemIdentifiers().contains(QStringLiteral("settings.tab.library")));
    EXPECT_TRUE(SettingsWindow::existing()->findChild<QCheckBox*>(QStringLiteral("library.enabled"))->isChecked());
}
