/*
 * Gives each settings test a fresh window and the means to drive it. SetUp() empties the
 * preferences and wires the store, the settings service and the fake panels into one environment;
 * open() passes that to SettingsWindow, so a test changes the environment before calling it.
 * TearDown() discards the window, which otherwise outlives a close.
 */
#pragma once

// The settings window over an isolated preferences store, data folder and
// panels, and helpers that drive its dropdowns through the mouse.

#include "model/AppSettingsService.h"
#include "platform/AppearancePrefs.h"
#include "platform/Localization.h"
#include "ui/components/ComponentTestSupport.h"
#include "ui/components/MinimalistDropdowns.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/SettingsWindow.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

namespace settings_test {

// Opens the dropdown with a click, lists its menu ("---" for a divider,
// "# Title" for a section heading, "[x]" after the checked row) and chooses
// the row titled `choose` (nothing when empty).
inline QStringList openDropdown(MinimalistDropdownBase* dropdown, const QString& choose = {})
{
    QStringList seen;
    // Queued before the click because the click does not return while the menu is open; the timer
    // fires inside the menu's own event loop, so the list is filled by the time it returns.
    QTimer::singleShot(0, dropdown, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions()) {
            // A literal ampersand is written "&&" in menu text.
            QString text = action->text().replace(QStringLiteral("&&"), QStringLiteral("&"));
            if (action->isSeparator() && text.isEmpty())
                seen << QStringLiteral("---");
            else if (action->isSeparator() || action->property("dropdownHeading").toBool())
                seen << QStringLiteral("# ") + text;
            else
                seen << text + (action->isChecked() ? QStringLiteral(" [x]") : QString());
            if (!choose.isEmpty() && text == choose && !action->isSeparator())
                chosen = action;
        }
        if (chosen)
            chosen->trigger();
        // Ends the menu's loop, also when no row was chosen, so that the click can return.
        menu->close();
    });
    QTest::mouseClick(dropdown, Qt::LeftButton);
    return seen;
}

// processEvents() alone can leave deleteLater() objects alive, so they are flushed explicitly.
// Several rounds are run because handling one event may post another.
inline void drain(int rounds = 6)
{
    for (int i = 0; i < rounds; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

class SettingsWindowFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(data.isValid());
        SettingsWindow::discard();
        QSettings().clear();
        // Opens the same default storage that was just cleared, so tests see what the window
        // writes.
        store = std::make_shared<QSettings>();
        settings = std::make_unique<AppSettingsService>(store, data.path());
        environment.settings = settings.get();
        environment.appearance = &appearance;
        environment.dataFolder = data.path();
        // Records where the panel would start and answers with nextFolder; an unset value stands
        // for a cancel.
        environment.chooseExportFolder = [this](QWidget*, const QString& start) -> std::optional<QString> {
            panelStarts << start;
            return nextFolder;
        };
        environment.chooseSoundFile = [this](QWidget*) -> std::optional<QString> {
            ++soundPanels;
            return nextSound;
        };
    }
    void TearDown() override
    {
        // Comes first because the window works with settings and appearance, which are destroyed
        // after this method.
        SettingsWindow::discard();
        Localization::shared().setLanguage(QStringLiteral("en"));
        QSettings().clear();
        drain();
    }

    // The tab counts only when this call builds the window; an existing window keeps its own.
    SettingsWindowWidget* open(std::optional<SettingsTab> tab = std::nullopt)
    {
        SettingsWindow::setEnvironment(environment);
        SettingsWindowWidget* window = SettingsWindow::show(tab);
        drain();
        return window;
    }
    // Clicks the toolbar item of `tab` and lets the window settle.
    void clickTab(SettingsWindowWidget* window, SettingsTab tab)
    {
        QWidget* button = window->toolbar()->widgetForAction(window->toolbarDelegate().item(tab));
        EXPECT_NE(button, nullptr);
        if (button)
            QTest::mouseClick(button, Qt::LeftButton);
        drain();
    }
    template <class T> T* find(SettingsWindowWidget* window, const QString& name)
    {
        return window->findChild<T*>(name);
    }

    QTemporaryDir data;
    std::shared_ptr<QSettings> store;
    std::unique_ptr<AppSettingsService> settings;
    // Reduce motion on, increased contrast off: height changes are immediate unless a test turns
    // motion back on.
    AppearancePrefs appearance {true, false};
    SettingsEnvironment environment;
    QStringList panelStarts;
    std::optional<QString> nextFolder;
    std::optional<QString> nextSound;
    int soundPanels = 0;
};

} // namespace settings_test
