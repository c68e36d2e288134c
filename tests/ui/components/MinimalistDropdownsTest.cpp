/*
 * Tests the dropdowns in two ways: through the menu's actions without opening it, and through
 * simulated clicks and key presses that do open it. Each dropdown gets a Binding to a local
 * variable, so a chosen row shows up in that variable as well as in the face text. The helpers
 * rebuild the menu before they read it, so that the check marks match the selection of that
 * moment. Where a menu is opened, a zero timer is queued first and does its work from inside the
 * open popup.
 */
#include "ui/components/MinimalistDropdowns.h"
#include "Eventually.h"

#include "platform/AppearancePrefs.h"

#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Row label for a value; where no separate face label is given, the face shows it too, as "Option
// 2" for 2.
QString dropdownName(const int& value)
{
    return QStringLiteral("Option %1").arg(value);
}

// The menu's entries as the user reads them: rows (text, check), headings
// ("# title") and dividers ("---").
QStringList dropdownMenuEntries(MinimalistDropdownBase& dropdown)
{
    dropdown.rebuildMenu();
    QStringList entries;
    for (QAction* action : dropdown.menu()->actions()) {
        // The divider check has to come first, because the heading check below takes any
        // separator. A heading may be a separator with text or an action with the dropdownHeading
        // property.
        if (action->isSeparator() && action->text().isEmpty())
            entries << QStringLiteral("---");
        else if (action->isSeparator() || action->property("dropdownHeading").toBool())
            entries << QStringLiteral("# ") + action->text();
        else
            entries << action->text() + (action->isChecked() ? QStringLiteral(" [x]") : QString());
    }
    return entries;
}

// Finds a selectable row by its bare text, without the " [x]" that dropdownMenuEntries() adds; the
// first of several equal texts wins. Returns null when nothing matches. The callers trigger the
// result directly, so they must ask for a row that is in the list.
QAction* dropdownRowAction(MinimalistDropdownBase& dropdown, const QString& text)
{
    dropdown.rebuildMenu();
    for (QAction* action : dropdown.menu()->actions())
        if (action->isCheckable() && action->text() == text)
            return action;
    return nullptr;
}

} // namespace

TEST(MinimalistDropdownText, RowsCheckOnlyTheSelection)
{
    int selection = 2;
    MinimalistDropdownText<int> dropdown(Binding<int>::of(selection), {1, 2, 3}, dropdownName);
    EXPECT_EQ(dropdownMenuEntries(dropdown),
              (QStringList{QStringLiteral("Option 1"), QStringLiteral("Option 2 [x]"), QStringLiteral("Option 3")}));
    EXPECT_EQ(dropdown.faceText(), QStringLiteral("Option 2"));

    QSignalSpy chosen(&dropdown, &MinimalistDropdownBase::selectionChosen);
    dropdownRowAction(dropdown, QStringLiteral("Option 3"))->trigger();
    EXPECT_EQ(selection, 3);
    EXPECT_EQ(chosen.count(), 1);
    EXPECT_EQ(dropdown.faceText(), QStringLiteral("Option 3"));
    EXPECT_EQ(dropdownMenuEntries(dropdown).last(), QStringLiteral("Option 3 [x]"));
}

// The face text comes from the bound value, not from the list: 7 reads "Option 7" even when no row
// holds it, and then no row is checked.
TEST(MinimalistDropdownText, EmptyListsAndForeignSelections)
{
    int selection = 7;
    MinimalistDropdownText<int> empty(Binding<int>::of(selection), {}, dropdownName);
    EXPECT_TRUE(dropdownMenuEntries(empty).isEmpty());
    EXPECT_EQ(empty.faceText(), QStringLiteral("Option 7"));

    MinimalistDropdownText<int> foreign(Binding<int>::of(selection), {1, 2}, dropdownName);
    EXPECT_EQ(dropdownMenuEntries(foreign), (QStringList{QStringLiteral("Option 1"), QStringLiteral("Option 2")}));
    EXPECT_EQ(foreign.faceText(), QStringLiteral("Option 7"));
}

TEST(MinimalistDropdownText, FaceLabelOnTheFaceLabelInTheMenu)
{
    int selection = 4;
    // Rows use the first function and the face the second, so 4 is "Option 4" in the menu and "4×"
    // on the button.
    MinimalistDropdownText<int> dropdown(Binding<int>::of(selection), {2, 4}, dropdownName,
                                         [](const int& v) { return QStringLiteral("%1×").arg(v); });
    EXPECT_EQ(dropdown.faceText(), QStringLiteral("4×"));
    EXPECT_EQ(dropdownMenuEntries(dropdown), (QStringList{QStringLiteral("Option 2"), QStringLiteral("Option 4 [x]")}));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&dropdown);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("4×"));
    // The desktop's screen readers read a menu button by its name alone:
    // the value follows the name there, and both follow a choice.
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Dropdown, 4×"));
    dropdownRowAction(dropdown, QStringLiteral("Option 2"))->trigger();
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Dropdown, 2×"));
    EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("2×"));
}

// Rows are checked by value, so "b" is marked in both sections that list it. A lone & in menu text
// would mark a mnemonic, hence the doubled one expected in the first heading.
TEST(MinimalistDropdownSectioned, OptionInTwoSectionsIsCheckedInBoth)
{
    QString selection = QStringLiteral("b");
    auto label = [](const QString& v) { return v.toUpper(); };
    MinimalistDropdownSectioned<QString> dropdown(
        Binding<QString>::of(selection),
        {DropdownSection<QString>(QStringLiteral("First & Best"), {QStringLiteral("a"), QStringLiteral("b")}),
         DropdownSection<QString>(QStringLiteral("Second"), {QStringLiteral("b"), QStringLiteral("c")})},
        label);
    const QStringList entries = dropdownMenuEntries(dropdown);
    EXPECT_EQ(entries, (QStringList{QStringLiteral("# First && Best"), QStringLiteral("A"), QStringLiteral("B [x]"),
                                    QStringLiteral("# Second"), QStringLiteral("B [x]"), QStringLiteral("C")}));
    EXPECT_EQ(dropdown.faceText(), QStringLiteral("B"));

    DropdownSection<QString> one(QStringLiteral("x"), {});
    DropdownSection<QString> two(QStringLiteral("x"), {});
    // Equal titles and equal contents still give different ids, so a title is not enough to
    // identify a section.
    EXPECT_NE(one.id, two.id);
}

TEST(MinimalistDropdownWithDivider, DividerOnlyBetweenTwoNonEmptyLists)
{
    int selection = 1;
    MinimalistDropdownWithDivider<int> both(Binding<int>::of(selection), {1}, {2, 3}, dropdownName);
    EXPECT_EQ(dropdownMenuEntries(both), (QStringList{QStringLiteral("Option 1 [x]"), QStringLiteral("---"),
                                              QStringLiteral("Option 2"), QStringLiteral("Option 3")}));
    MinimalistDropdownWithDivider<int> firstEmpty(Binding<int>::of(selection), {}, {2}, dropdownName);
    EXPECT_EQ(dropdownMenuEntries(firstEmpty), QStringList{QStringLiteral("Option 2")});
    MinimalistDropdownWithDivider<int> secondEmpty(Binding<int>::of(selection), {1}, {}, dropdownName);
    EXPECT_EQ(dropdownMenuEntries(secondEmpty), QStringList{QStringLiteral("Option 1 [x]")});
    MinimalistDropdownWithDivider<int> none(Binding<int>::of(selection), {}, {}, dropdownName);
    EXPECT_TRUE(dropdownMenuEntries(none).isEmpty());
}

TEST(MinimalistDropdown, SpokenTextsAndContrast)
{
    int selection = 1;
    MinimalistDropdownText<int> plain(Binding<int>::of(selection), {1}, dropdownName);
    EXPECT_EQ(plain.accessibleName(), QStringLiteral("Dropdown"));
    EXPECT_EQ(plain.accessibleDescription(), QStringLiteral("Press Space to show options"));
    // The empty braces leave out the face label; the two texts after them replace the default name
    // and description.
    MinimalistDropdownText<int> named(Binding<int>::of(selection), {1}, dropdownName, {},
                                      QStringLiteral("Encoders"), QStringLiteral("Pick a number"));
    EXPECT_EQ(named.accessibleName(), QStringLiteral("Encoders"));
    EXPECT_EQ(named.accessibleDescription(), QStringLiteral("Pick a number"));

    AppearancePrefs prefs(false, false);
    plain.setAppearance(&prefs);
    // Fills are tied to the alpha of the text colour, which a palette may set below 1. With opaque
    // text the hover fill is 0.08, or 0.2 once increased contrast is on; the 0.01 leaves room for
    // rounding.
    EXPECT_NEAR(plain.hoverFill().alphaF(), plain.palette().color(QPalette::WindowText).alphaF() * 0.08, 0.01);
    EXPECT_NEAR(plain.chevronFill().alphaF(), plain.palette().color(QPalette::WindowText).alphaF() * 0.1, 0.01);
    EXPECT_LT(plain.chevronColor().alphaF(), plain.palette().color(QPalette::WindowText).alphaF());
    // The prefs object changes after it was handed over and setAppearance() is not called again,
    // so the colours have to follow its current state.
    prefs.setIncreasedContrast(true);
    EXPECT_NEAR(plain.hoverFill().alphaF(), plain.palette().color(QPalette::WindowText).alphaF() * 0.2, 0.01);
    EXPECT_NEAR(plain.chevronFill().alphaF(), plain.palette().color(QPalette::WindowText).alphaF() * 0.25, 0.01);
    EXPECT_EQ(plain.chevronColor(), plain.palette().color(QPalette::WindowText));
}

TEST(MinimalistDropdown, ClickOpensTheMenuAndAChoiceWritesTheSelection)
{
    // Declared before the window, which owns the dropdown: the window is destroyed first, so the
    // variable outlives the binding to it.
    int selection = 1;
    QWidget window;
    auto* dropdown = new MinimalistDropdownText<int>(Binding<int>::of(selection), {1, 2}, dropdownName, {},
                                                     std::nullopt, std::nullopt, &window);
    window.show();
    QStringList seen;
    // Queued before the click, because the checks stand right after it: by the time mouseClick()
    // returns, the callback must have run with the menu open. Without a popup it returns early,
    // the list of seen rows stays empty and the comparison fails.
    QTimer::singleShot(0, &window, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction* action : menu->actions())
            seen << action->text() + (action->isChecked() ? QStringLiteral(" [x]") : QString());
        menu->actions().last()->trigger();
        // Needed because trigger() runs the action but does not close the menu.
        menu->close();
    });
    QTest::mouseClick(dropdown, Qt::LeftButton);
    EXPECT_EQ(seen, (QStringList{QStringLiteral("Option 1 [x]"), QStringLiteral("Option 2")}));
    EXPECT_EQ(selection, 2);
    EXPECT_EQ(dropdown->faceText(), QStringLiteral("Option 2"));
}

// The menu opens on the current value: Down and Up move from it, Return
// stores the row reached. A value not in the list opens on no row, so the
// first Down reaches the top row. Space, Alt+Down, Alt+Up and F4 open it, as
// they open a combo box.
TEST(MinimalistDropdown, MenuOpensOnTheCurrentValueForTheKeyboard)
{
    struct Opener {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* name;
    };
    const Opener openers[] = {{Qt::Key_Space, Qt::NoModifier, "Space"},
                              {Qt::Key_Down, Qt::AltModifier, "Alt+Down"},
                              {Qt::Key_Up, Qt::AltModifier, "Alt+Up"},
                              {Qt::Key_F4, Qt::NoModifier, "F4"}};
    // The keys are pressed in the open menu before Return; stored is the value expected in the
    // selection afterwards.
    struct Case {
        int selection;
        QList<Qt::Key> keys;
        int stored;
    };
    // From 3, Down, Up, Up goes over 4 and 3 to 2. The list holds 1 to 7, so 9 is the value
    // without a row.
    const std::vector<Case> cases = {
        {5, {}, 5},
        {5, {Qt::Key_Down}, 6},
        {1, {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down}, 4},
        {7, {Qt::Key_Up, Qt::Key_Up}, 5},
        {3, {Qt::Key_Down, Qt::Key_Up, Qt::Key_Up}, 2},
        {9, {Qt::Key_Down}, 1},
    };
    for (const Opener& opener : openers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(opener.name) + " " + std::to_string(c.selection));
            int selection = c.selection;
            QWidget window;
            auto* dropdown = new MinimalistDropdownText<int>(Binding<int>::of(selection), {1, 2, 3, 4, 5, 6, 7},
                                                             dropdownName, {}, std::nullopt, std::nullopt, &window);
            window.show();
            QApplication::setActiveWindow(&window);
            // A widget holds the keyboard focus only in the active window, so activation is
            // awaited before the focus is set and checked.
            ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
            dropdown->setFocus();
            ASSERT_EVENTUALLY(dropdown->hasFocus());
            QString activeOnOpen;
            // Tells a menu that never opened from one that opened on no row; both leave
            // activeOnOpen empty.
            bool opened = false;
            QTimer::singleShot(0, &window, [&] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                if (!menu)
                    return;
                opened = true;
                activeOnOpen = menu->activeAction() ? menu->activeAction()->text() : QString();
                for (Qt::Key key : c.keys)
                    QTest::keyClick(menu, key);
                QTest::keyClick(menu, Qt::Key_Return);
            });
            QTest::keyClick(dropdown, opener.key, opener.modifiers);
            // Waits for the popup to go, so that the next round cannot pick it up through
            // activePopupWidget().
            ASSERT_EVENTUALLY(!QApplication::activePopupWidget());
            ASSERT_TRUE(opened);
            EXPECT_EQ(activeOnOpen, c.selection <= 7 ? dropdownName(c.selection) : QString());
            EXPECT_EQ(selection, c.stored);
            EXPECT_EQ(dropdown->faceText(), dropdownName(c.stored));
        }
    }
}
