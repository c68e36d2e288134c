/*
 * Checks that the settings window can be used by keyboard alone: Tab order, mnemonics, Escape, tab
 * keys, focus marks and the keys that open a dropdown. Two helpers read the state of the live
 * window, one by walking the focus with real Tab presses and one by collecting the mnemonic
 * letters of a page. Key presses depend on an active window, so the tests wait for activation
 * before sending them. The watchers work across the application and are installed before the
 * window is opened. The last test runs the keyboard tests again on an X server.
 */
#include "ProcessBounds.h"
#include "SettingsTestSupport.h"

#include "model/SuppressibleAlert.h"
#include "KeyboardWalk.h"
#include "XvfbRerun.h"
#include "ui/components/ControlKeys.h"
#include "ui/components/FocusChain.h"
#include "ui/components/Mnemonics.h"
#include "ui/components/TabKeys.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QToolBar>

using namespace settings_test;

namespace settings_keyboard_test {

// The focus stops of one Tab walk around the window, from the first toolbar item.
QStringList tabWalk(SettingsWindowWidget* window)
{
    // The walk starts at the action at position 1, whose button must be the first name in the
    // expected list.
    window->toolbar()->widgetForAction(window->toolbar()->actions().at(1))->setFocus(Qt::TabFocusReason);
    QStringList stops;
    // The limit ends a walk that never comes back to its first stop, such as one caught between
    // two controls. The longest expected walk has 15 stops.
    for (int i = 0; i < 40; ++i) {
        QWidget* focused = QApplication::focusWidget();
        const QString name = focused ? focused->objectName() : QStringLiteral("<none>");
        // Back at the first stop the round is complete, and that stop is not listed a second time.
        if (!stops.isEmpty() && name == stops.first())
            break;
        stops << name;
        QTest::keyClick(focused ? focused : window, Qt::Key_Tab);
    }
    return stops;
}

QList<QChar> mnemonics(QWidget* column)
{
    QList<QChar> letters;
    // Takes the letter behind the first "&", in lower case so that "&Save" and "re&set" both count
    // as "s". An "&" at the very end has no letter and is skipped.
    const auto add = [&letters](const QString& text) {
        const qsizetype at = text.indexOf(QLatin1Char('&'));
        if (at >= 0 && at + 1 < text.size())
            letters << text.at(at + 1).toLower();
    };
    for (QPushButton* button : column->findChildren<QPushButton*>())
        add(button->text());
    // A label's mnemonic moves the focus to its buddy. Without one the letter does nothing, so
    // such labels cannot clash.
    for (QLabel* label : column->findChildren<QLabel*>())
        if (label->buddy())
            add(label->text());
    return letters;
}

} // namespace settings_keyboard_test

using settings_keyboard_test::mnemonics;
using settings_keyboard_test::tabWalk;

TEST_F(SettingsWindowFixture, KeyboardFocusOnOpenEscapeTabWalkAndMnemonics)
{
    // Stored before open(), so the window starts with the library on. The walks below expect the
    // library tab among the five toolbar buttons.
    store->setValue(QStringLiteral("library.enabled"), true);
    SettingsWindowWidget* window = open();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // Opened fresh, the first control has the focus; Return presses nothing (there is no default button).
    EXPECT_EQ(QApplication::focusWidget(), find<QWidget>(window, QStringLiteral("languagePicker")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    drain();
    EXPECT_TRUE(window->isVisible());

    const QStringList toolbar {"button.settings.tab.general", "button.settings.tab.import",
                               "button.settings.tab.export", "button.settings.tab.performance",
                               "button.settings.tab.library"};
    struct Case {
        SettingsTab tab;
        QStringList controls;
    };
    // The controls stand in the order Tab reaches them, after the toolbar buttons. A new control
    // on a page must be added at its place here, with its object name.
    const Case cases[] = {
        {SettingsTab::general,
         {"languagePicker", "settings.sound.import.choice", "settings.sound.import.preview",
          "settings.sound.import.enabled", "settings.sound.export.choice", "settings.sound.export.preview",
          "settings.sound.export.enabled", "library.enabled", "settings.tmdb.key", "settings.tmdb.save"}},
        {SettingsTab::imports, {"settings.import.onAdd", "settings.import.sortBy", "filenamePeekEnabled"}},
        {SettingsTab::export_,
         {"settings.export.filenameFormat", "settings.export.location.choose", "preventSystemSleepDuringExport",
          "clearBookAfterExport", "clearBookAfterMetadataUpdate"}},
        {SettingsTab::performance, {"speed.workers.menu", "speed.test.run"}},
        {SettingsTab::library, {"library.startWithLastBook", "settings.library.dataFolder.reveal"}},
    };
    for (const Case& c : cases) {
        clickTab(window, c.tab);
        EXPECT_EQ(tabWalk(window), toolbar + c.controls) << SettingsTabs::identifier(c.tab).toStdString();
        const QList<QChar> letters = mnemonics(window->contentView()->currentColumn());
        // A set drops repeated letters, so the sizes match only when each letter is used once on
        // the page: r, s, r would give 2 against 3.
        EXPECT_EQ(QSet<QChar>(letters.begin(), letters.end()).size(), letters.size());
    }

    // A mnemonic presses its button.
    clickTab(window, SettingsTab::general);
    // A suppressed warning gives the reset button something to do, and the button must be enabled
    // before its mnemonic can press it.
    SuppressibleAlert(SuppressibleAlert::newBook).suppress(*store);
    auto* reset = find<QPushButton>(window, QStringLiteral("settings.warnings.reset"));
    ASSERT_TRUE(reset->isEnabled());
    const qsizetype at = reset->text().indexOf(QLatin1Char('&'));
    ASSERT_GE(at, 0);
    // Qt's letter keys run from Key_A to Key_Z without gaps, so the distance from 'A' gives the
    // key: for "&Reset", 'R' is 17 further on, which is Key_R. This holds only for the letters A
    // to Z.
    const auto key = Qt::Key(Qt::Key_A + (reset->text().at(at + 1).toUpper().unicode() - 'A'));
    QTest::keyClick(QApplication::focusWidget(), key, Qt::AltModifier);
    // A mnemonic animates the click before it clicks.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !SuppressibleAlert::anySuppressed(*store); }, workBoundMs));

    // Escape closes the window (it only hides).
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_Escape);
    drain();
    EXPECT_FALSE(window->isVisible());
    // The same window object must still exist after Escape, since a later open() is expected to
    // reuse it.
    EXPECT_EQ(SettingsWindow::existing(), window);
}

// The tab keys go round all five tabs from inside each page, in every
// language; each tab keeps its letter whichever page shows.
TEST_F(SettingsWindowFixture, KeyboardTabKeysChangeTabsFromInsideThePage)
{
    Mnemonics::DialogWatcher::install();
    TabKeys::Watcher::install();
    store->setValue(QStringLiteral("library.enabled"), true);
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("ru"), QStringLiteral("ja")}) {
        SCOPED_TRACE(language.toStdString());
        // Each language starts with a new window, so this covers pages built in that language and
        // not a live switch.
        SettingsWindow::discard();
        Localization::shared().setLanguage(language);
        SettingsWindowWidget* window = open();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QList<QAbstractButton*> tabs;
        // Goes from identifier to tab, from tab to toolbar action, and from there to the button,
        // so the buttons are in the order of the toolbar.
        for (const QString& identifier : window->itemIdentifiers())
            tabs << qobject_cast<QAbstractButton*>(window->toolbar()->widgetForAction(
                window->toolbarDelegate().item(*SettingsTabs::fromIdentifier(identifier))));
        ASSERT_EQ(tabs.size(), 5);
        // The faults are joined into one text and compared with an empty one, so a failure prints
        // each of them on its own line.
        EXPECT_EQ(KeyboardWalk::tabKeyFaults(window, tabs).join(QLatin1Char('\n')).toStdString(), "");
    }
}

// Opened again after a live language switch, the window marks the control
// that has the focus, so Space never presses a button the user cannot see.
TEST_F(SettingsWindowFixture, KeyboardReopenedAfterALanguageSwitchItMarksItsFocus)
{
    FocusChain::Watcher::install();
    SettingsWindowWidget* window = open();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    Localization::shared().setLanguage(QStringLiteral("ru"));
    drain();
    window->close();
    drain();
    // Closing only hides the window, so open() must return the same object. A new one would not
    // carry the state left by the language switch.
    ASSERT_EQ(open(), window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // An active window may not have its focus widget yet, so this waits until the focus lies
    // inside this window before keeping the pointer.
    ASSERT_TRUE(QTest::qWaitFor(
        [window] { return QApplication::focusWidget() && QApplication::focusWidget()->window() == window; },
        workBoundMs));
    QWidget* focus = QApplication::focusWidget();
    // The mark may appear later than the focus, hence the wait. A failure names the control that
    // stayed unmarked.
    EXPECT_TRUE(QTest::qWaitFor([focus] { return KeyboardWalk::showsFocusMark(focus); }, workBoundMs))
        << KeyboardWalk::nameOf(focus).toStdString();
}

// Alt+Down and F4 open the focused dropdown's list on every tab, on its
// current value, with the application's key watchers in place.
TEST_F(SettingsWindowFixture, KeyboardAltDownAndF4OpenTheFocusedDropdown)
{
    Mnemonics::DialogWatcher::install();
    FocusChain::Watcher::install();
    ControlKeys::Watcher::install();
    TabKeys::Watcher::install();
    store->setValue(QStringLiteral("library.enabled"), true);
    SettingsWindowWidget* window = open();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    const struct {
        SettingsTab tab;
        const char* dropdown;
    } cases[] = {{SettingsTab::general, "languagePicker"},
                 {SettingsTab::general, "settings.sound.export.choice"},
                 {SettingsTab::imports, "settings.import.sortBy"},
                 {SettingsTab::export_, "settings.export.filenameFormat"},
                 {SettingsTab::performance, "speed.workers.menu"}};
    for (const auto& c : cases) {
        // Both keys are tried on each of the five dropdowns, ten rounds in all, and each round
        // sets up the tab, the active window and the focus anew.
        for (const auto& [key, modifiers] : {std::pair{Qt::Key_Down, Qt::AltModifier}, std::pair{Qt::Key_F4, Qt::NoModifier}}) {
            SCOPED_TRACE(std::string(c.dropdown) + (key == Qt::Key_F4 ? " F4" : " Alt+Down"));
            clickTab(window, c.tab);
            auto* dropdown = find<QWidget>(window, QString::fromLatin1(c.dropdown));
            ASSERT_NE(dropdown, nullptr);
            // A closed popup may leave no window active on the offscreen platform.
            QApplication::setActiveWindow(window);
            ASSERT_TRUE(QTest::qWaitForWindowActive(window));
            dropdown->setFocus(Qt::TabFocusReason);
            // The key only counts for the focused dropdown, so the round stops here if the focus
            // does not arrive.
            ASSERT_TRUE(QTest::qWaitFor([dropdown] { return dropdown->hasFocus(); }, workBoundMs));
            bool opened = false;
            bool onCurrentValue = false;
            // Queued before the key press because an open menu can run its own event loop and hold
            // up keyClick(). The timer then fires inside that loop, where the menu can be
            // inspected and closed.
            QTimer::singleShot(0, dropdown, [&] {
                // If no menu is up, both flags stay false and the checks after the key press
                // report it.
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                if (!menu)
                    return;
                opened = true;
                // Opening on the current value means that the highlighted entry is also the
                // checked one.
                onCurrentValue = menu->activeAction() && menu->activeAction()->isChecked();
                // Escape closes the menu without choosing, so the setting stays as it was for the
                // next key.
                QTest::keyClick(menu, Qt::Key_Escape);
            });
            QTest::keyClick(dropdown, key, modifiers);
            // The popup has to be gone before the next round, or it would catch the keys meant for
            // the next dropdown.
            ASSERT_TRUE(QTest::qWaitFor([] { return !QApplication::activePopupWidget(); }, workBoundMs));
            EXPECT_TRUE(opened);
            EXPECT_TRUE(onCurrentValue);
        }
    }
}

// The keyboard test again on a real X server, where one is installed.
TEST(SettingsKeyboardOnXcb, RunsUnderXvfbWhereInstalled)
{
    // The filter picks tests by name, so a new one runs here only if it belongs to this fixture
    // and its name starts with Keyboard. This test has another suite name and so does not start
    // itself again.
    XvfbRerun::run(QStringLiteral("SettingsWindowFixture.Keyboard*"), QStringLiteral("the keyboard test"), 300000);
}
