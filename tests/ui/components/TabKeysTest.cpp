#include "ui/components/TabKeys.h"
#include "ProcessBounds.h"

#include "EventCount.h"
#include "KeyboardWalk.h"
#include "platform/Localization.h"
#include "ui/components/Mnemonics.h"

#include <QAccessible>
#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <memory>

namespace {

// A window of three tabs (a row of checkable buttons) over three pages, each
// page with a field and a button.
struct TabbedWindow {
    QWidget window;
    QList<QAbstractButton*> tabs;
    QStackedWidget* pages = nullptr;
    QList<QLineEdit*> fields;
    QList<QPushButton*> buttons;

    explicit TabbedWindow(const QStringList& labels, const QStringList& pageButtons = {})
    {
        auto* column = new QVBoxLayout(&window);
        auto* row = new QHBoxLayout;
        auto* group = new QButtonGroup(&window);
        for (const QString& label : labels) {
            auto* tab = new QToolButton(&window);
            tab->setText(label);
            tab->setCheckable(true);
            tab->setToolButtonStyle(Qt::ToolButtonTextOnly);
            group->addButton(tab, int(tabs.size()));
            row->addWidget(tab);
            tabs << tab;
        }
        tabs.first()->setChecked(true);
        TabKeys::markTabs(tabs);
        column->addLayout(row);
        pages = new QStackedWidget(&window);
        for (qsizetype i = 0; i < labels.size(); ++i) {
            auto* page = new QWidget(pages);
            auto* layout = new QVBoxLayout(page);
            auto* field = new QLineEdit(page);
            auto* button = new QPushButton(i < pageButtons.size() ? pageButtons.at(i) : QStringLiteral("Apply"), page);
            layout->addWidget(field);
            layout->addWidget(button);
            pages->addWidget(page);
            fields << field;
            buttons << button;
        }
        column->addWidget(pages);
        QObject::connect(group, &QButtonGroup::idClicked, pages, &QStackedWidget::setCurrentIndex);
    }

    int current() const { return pages->currentIndex(); }

    void show()
    {
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
};

} // namespace

// Ctrl+Tab and Ctrl+PageDown go to the next tab, Ctrl+Shift+Tab and
// Ctrl+PageUp to the previous one, wrapping, from a field of the page as from
// a tab; the focus follows into the new page, or onto the new tab.
TEST(TabKeys, TheTabKeysStepThroughTheTabsAndWrapWhereverTheFocusIs)
{
    TabKeys::Watcher::install();
    const auto ctrl = Qt::ControlModifier;
    const auto ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    struct Case {
        const char* what;
        int from;
        bool focusOnTab;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int to;
    };
    const Case cases[] = {
        {"Ctrl+Tab from a field", 0, false, Qt::Key_Tab, ctrl, 1},
        {"Ctrl+Tab from the last tab wraps", 2, false, Qt::Key_Tab, ctrl, 0},
        {"Ctrl+PageDown", 1, false, Qt::Key_PageDown, ctrl, 2},
        {"Ctrl+Shift+Tab as X sends it (Backtab)", 1, false, Qt::Key_Backtab, ctrlShift, 0},
        {"Ctrl+Shift+Tab from the first tab wraps", 0, false, Qt::Key_Tab, ctrlShift, 2},
        {"Ctrl+PageUp from the first tab wraps", 0, false, Qt::Key_PageUp, ctrl, 2},
        {"Ctrl+PageDown on a focused tab", 0, true, Qt::Key_PageDown, ctrl, 1},
        {"Ctrl+Shift+Tab on a focused tab", 1, true, Qt::Key_Backtab, ctrlShift, 0},
        {"PageDown alone is the field's", 0, false, Qt::Key_PageDown, {}, 0},
        {"Alt+PageDown is not a tab key", 0, false, Qt::Key_PageDown, Qt::AltModifier, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TabbedWindow w({QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")});
        w.show();
        w.tabs.at(c.from)->click();
        QWidget* start = c.focusOnTab ? static_cast<QWidget*>(w.tabs.at(c.from)) : w.fields.at(c.from);
        start->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(QTest::qWaitFor([start] { return start->hasFocus(); }, workBoundMs));
        QTest::keyClick(start, c.key, c.mods);
        EXPECT_EQ(w.current(), c.to);
        EXPECT_TRUE(w.tabs.at(c.to)->isChecked());
        QWidget* expected = c.focusOnTab ? static_cast<QWidget*>(w.tabs.at(c.to)) : w.fields.at(c.to);
        EXPECT_TRUE(QTest::qWaitFor([expected] { return expected->hasFocus(); }, workBoundMs))
            << KeyboardWalk::nameOf(QApplication::focusWidget()).toStdString();
        // Where the focus went, it shows.
        if (c.to != c.from) {
            EXPECT_TRUE(QTest::qWaitFor([expected] { return KeyboardWalk::showsFocusMark(expected); }, workBoundMs));
        }
    }
}

TEST(TabKeys, ADisabledTabIsPassedAndAWindowWithoutTabsKeepsTheKeys)
{
    TabKeys::Watcher::install();
    TabbedWindow w({QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")});
    w.tabs.at(1)->setEnabled(false);
    w.show();
    w.fields.at(0)->setFocus();
    QTest::keyClick(w.fields.at(0), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(w.current(), 2);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageUp, Qt::ControlModifier);
    EXPECT_EQ(w.current(), 0);

    // Without tabs the key goes on to the focused control.
    QWidget plain;
    auto* field = new QLineEdit(&plain);
    new QVBoxLayout(&plain);
    plain.layout()->addWidget(field);
    plain.show();
    plain.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&plain));
    field->setFocus();
    EventCount seen(QEvent::KeyPress);
    field->installEventFilter(&seen);
    QTest::keyClick(field, Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_GE(seen.count, 1);
}

// Each tab keeps one letter whichever page shows: tabs take their letters
// among themselves, before the page's controls, whose letters give way.
TEST(TabKeys, TabsKeepTheirLettersWhicheverPageShows)
{
    struct Case {
        const char* what; // also the interface language's name
        QStringList tabs;
        QStringList english;
        QStringList pageButtons; // one per page, each wanting a tab's letter
        QStringList tabLetters;  // the same on every page
    };
    const Case cases[] = {
        {"Japanese, letters from the English texts", {QStringLiteral("基本情報"), QStringLiteral("追加情報")},
         {QStringLiteral("Essentials"), QStringLiteral("Extras")},
         {QStringLiteral("編集(&E)"), QStringLiteral("書き出し(&X)")},
         {QStringLiteral("基本情報(&E)"), QStringLiteral("追加情報(&X)")}},
        {"English", {QStringLiteral("Presets"), QStringLiteral("Custom")}, {QStringLiteral("Presets"), QStringLiteral("Custom")},
         {QStringLiteral("&Preview"), QStringLiteral("&Cancel")},
         {QStringLiteral("&Presets"), QStringLiteral("&Custom")}},
        {"Russian", {QStringLiteral("Основное"), QStringLiteral("Регулярные")}, {QStringLiteral("Basic"), QStringLiteral("Regex")},
         {QStringLiteral("&Отмена"), QStringLiteral("&Применить")},
         {QStringLiteral("&Основное"), QStringLiteral("&Регулярные")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Letters count by the keys of the interface language's layout.
        Localization::shared().setLanguage(QString::fromLatin1(c.what).startsWith(QLatin1String("Russian"))
                                               ? QStringLiteral("ru")
                                               : QStringLiteral("en"));
        TabbedWindow w(TabKeys::lettered(c.tabs, c.english), c.pageButtons);
        w.show();
        for (int page = 0; page < int(c.tabs.size()); ++page) {
            w.tabs.at(page)->click();
            // What the window's mnemonic pass does when a page shows.
            Mnemonics::applyToButtons(&w.window);
            Mnemonics::makeUnique(&w.window);
            QStringList shown;
            for (QAbstractButton* tab : w.tabs)
                shown << tab->text();
            EXPECT_EQ(shown, c.tabLetters) << "page " << page;
            const QChar buttonLetter = Mnemonics::markedLetter(w.buttons.at(page)->text());
            EXPECT_FALSE(buttonLetter.isNull());
            for (QAbstractButton* tab : w.tabs)
                EXPECT_NE(Mnemonics::markedLetter(tab->text()), buttonLetter) << w.buttons.at(page)->text().toStdString();
        }
    }
    Localization::shared().setLanguage(QStringLiteral("en"));
}

// Tabs without letters of their own get them among themselves, so a page's
// button that wants the same letter gives way on every page.
TEST(TabKeys, UnletteredTabsTakeLettersBeforeThePage)
{
    TabbedWindow w({QStringLiteral("Alpha"), QStringLiteral("Beta")},
                   {QStringLiteral("&Alpha Test"), QStringLiteral("&Beta Test")});
    w.show();
    for (int page : {0, 1, 0}) {
        w.tabs.at(page)->click();
        Mnemonics::applyToButtons(&w.window);
        Mnemonics::makeUnique(&w.window);
        EXPECT_EQ(w.tabs.at(0)->text(), QStringLiteral("&Alpha"));
        EXPECT_EQ(w.tabs.at(1)->text(), QStringLiteral("&Beta"));
    }
}

// A window that swaps its pages itself (hiding the old page first): Qt hands
// the hidden field's focus to the next control it finds, the default button
// below the pages, where Space would press it unseen. The tab keys put the
// focus on the new page's first control instead, and it shows there.
TEST(TabKeys, APageChangeFocusesThePagesFirstControlNotTheDefaultButton)
{
    TabKeys::Watcher::install();
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* row = new QHBoxLayout;
    auto* group = new QButtonGroup(&window);
    QList<QAbstractButton*> tabs;
    for (const QString& label : {QStringLiteral("Presets"), QStringLiteral("Custom")}) {
        auto* tab = new QToolButton(&window);
        tab->setText(label);
        tab->setCheckable(true);
        group->addButton(tab, int(tabs.size()));
        row->addWidget(tab);
        tabs << tab;
    }
    tabs.first()->setChecked(true);
    TabKeys::markTabs(tabs);
    column->addLayout(row);
    QList<QWidget*> pages;
    QList<QLineEdit*> fields;
    for (int i = 0; i < 2; ++i) {
        auto* page = new QWidget(&window);
        auto* layout = new QVBoxLayout(page);
        fields << new QLineEdit(page);
        layout->addWidget(fields.last());
        layout->addWidget(new QPushButton(QStringLiteral("Option"), page));
        column->addWidget(page);
        page->setVisible(i == 0);
        pages << page;
    }
    auto* build = new QPushButton(QStringLiteral("Build Now"), &window);
    build->setDefault(true);
    column->addWidget(build);
    QObject::connect(group, &QButtonGroup::idClicked, &window, [&pages](int shown) {
        for (int i = 0; i < pages.size(); ++i)
            if (i != shown)
                pages[i]->hide();
        pages[shown]->show();
    });
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int to;
    };
    const Case cases[] = {
        {"Ctrl+Tab", Qt::Key_Tab, Qt::ControlModifier, 1},
        {"Ctrl+PageUp", Qt::Key_PageUp, Qt::ControlModifier, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QLineEdit* from = fields.at(1 - c.to);
        from->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(QTest::qWaitFor([from] { return from->hasFocus(); }, workBoundMs));
        QTest::keyClick(from, c.key, c.mods);
        ASSERT_TRUE(tabs.at(c.to)->isChecked());
        QLineEdit* first = fields.at(c.to);
        EXPECT_TRUE(QTest::qWaitFor([first] { return first->hasFocus(); }, workBoundMs))
            << KeyboardWalk::nameOf(QApplication::focusWidget()).toStdString();
        EXPECT_FALSE(build->hasFocus());
        EXPECT_TRUE(QTest::qWaitFor([first] { return KeyboardWalk::showsFocusMark(first); }, workBoundMs));
    }
}

// A screen reader reads a tab as a page tab (a checkable button would read
// as a check box), selected while its page shows, under its text without the
// mnemonic; its press action chooses it. A button read before it was marked
// a tab reads as one afterwards too.
TEST(TabKeys, TabsReadAsPageTabs)
{
    TabbedWindow w({QStringLiteral("&General"), QStringLiteral("Im&port"), QStringLiteral("Library")});
    w.show();
    auto* late = new QToolButton(&w.window);
    late->setCheckable(true);
    late->setText(QStringLiteral("&Speed"));
    ASSERT_EQ(QAccessible::queryAccessibleInterface(late)->role(), QAccessible::CheckBox) << "a plain toggle";
    TabKeys::markTabs({late});
    const QStringList names {QStringLiteral("General"), QStringLiteral("Import"), QStringLiteral("Library")};
    for (int i = 0; i < 3; ++i) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w.tabs.at(i));
        ASSERT_TRUE(face);
        EXPECT_EQ(face->role(), QAccessible::PageTab);
        EXPECT_EQ(face->text(QAccessible::Name), names.at(i));
        EXPECT_EQ(face->state().selected, i == 0);
        EXPECT_TRUE(face->state().selectable);
    }
    EXPECT_EQ(QAccessible::queryAccessibleInterface(late)->role(), QAccessible::PageTab);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(late)->text(QAccessible::Name), QStringLiteral("Speed"));
    // An accessible name of the caller's stands.
    w.tabs.at(2)->setAccessibleName(QStringLiteral("Library settings"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(w.tabs.at(2))->text(QAccessible::Name),
              QStringLiteral("Library settings"));
    QAccessibleActionInterface* press = QAccessible::queryAccessibleInterface(w.tabs.at(1))->actionInterface();
    ASSERT_TRUE(press);
    press->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(w.current(), 1);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(w.tabs.at(1))->state().selected);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(w.tabs.at(0))->state().selected);
}
