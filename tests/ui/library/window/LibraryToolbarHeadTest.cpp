/*
 * Builds a complete library window for each test and checks the seven items that the library keeps
 * in front of the editor's own toolbar items. The tests reach those items through the controller's
 * toolbarHead(), compare the leading identifiers with visibleHead(), and call settle() where the
 * head is put right only on a later turn of the event loop. The search and sort tests listen on
 * the shared LibraryBus, because user choices leave the head as bus notices. The bus and the
 * application palette belong to the whole process, so spies are made per test and the palette is
 * put back at the end.
 */
#include "DarkPalette.h"
#include "LibraryWindowTestSupport.h"
#include "library/LibraryBus.h"
#include "library/LibraryPreferences.h"
#include "ui/components/Symbols.h"
#include "ui/library/window/LibraryToolbarHead.h"
#include "ui/mainwindow/MainToolbar.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QToolButton>
#include <gtest/gtest.h>

using LibraryWindowTest::Window;

namespace toolbar_head_test {

// Joins the identifiers for the state with the columns shown, so that one string comparison covers
// both membership and order and a failure prints the whole sequence.
QString visibleHead()
{
    return LibraryToolbarHead::headIdentifiers(true).join(QLatin1Char(','));
}

} // namespace toolbar_head_test

using toolbar_head_test::visibleHead;

TEST(LibraryToolbarHead, TheHeadLeadsTheToolbarInBothStates)
{
    Window w;
    w.build();
    w.show();
    // Nine is the seven head items plus the editor's two. Join and Build have no object name, so
    // toolbarIDs() gives their text.
    EXPECT_EQ(w.toolbarIDs(9).join(QLatin1Char(',')), visibleHead() + QStringLiteral(",Join,Build"));
    // The order is spelled out here because visibleHead() takes it from the code under test;
    // without this literal list, a reordered head would still match itself in the other checks.
    EXPECT_EQ(visibleHead(),
              (QStringList{"library.toolbar.flexibleSpace", "library.toolbar.togglePanels", "library.toolbar.sep0",
                           "library.toolbar.search", "library.toolbar.sort", "library.toolbar.sep1",
                           "library.toolbar.space"}).join(QLatin1Char(',')));
    // The search field and the sort button sit over the books column: right
    // of divider 0 and left of divider 1; the toggle ends short of divider 0.
    const auto [first, second] = w.dividers();
    auto* head = w.controller->toolbarHead();
    // The toolbar's widgets and the panes have different parents, so each x is translated to the
    // main window's coordinates before it is compared with a divider.
    auto windowX = [&](QWidget* v, int x) { return v->mapTo(w.main.get(), QPoint(x, 0)).x(); };
    QWidget* toggle = w.toolbar->widgetForAction(head->action(QLatin1String(LibraryToolbarHead::togglePanelsID)));
    ASSERT_TRUE(toggle);
    EXPECT_LE(windowX(toggle, toggle->width()), first);
    // Together with the check above, this leaves a band of 12 pixels: for a divider at 200, the
    // toggle's right edge may lie from 188 to 200.
    EXPECT_GE(windowX(toggle, toggle->width()), first - 12);
    EXPECT_GE(windowX(head->searchField(), 0), first);
    EXPECT_LE(windowX(head->sortButton(), head->sortButton()->width()), second);
    EXPECT_EQ(head->searchField()->width(), 190);

    w.controller->setPanelsVisible(false, false);
    Window::settle();
    EXPECT_EQ(w.toolbarIDs(4).join(QLatin1Char(',')),
              QStringLiteral("library.toolbar.togglePanels,library.toolbar.space,Join,Build"));
    // toolbarIDs(4) would cut off anything after the fourth item, so the size is checked too: no
    // item of the longer head may be left behind.
    EXPECT_EQ(w.toolbar->actions().size(), 4);
}

TEST(LibraryToolbarHead, TheHeadReturnsInFrontWhenTheEditorRebuildsItsToolbar)
{
    Window w;
    w.build();
    auto* toolbar = new MainToolbar(MainToolbarActions{}, w.main.get());
    // removeToolBar() only takes the toolbar out of the window's layout and hides it, so it still
    // has to be deleted.
    w.main->removeToolBar(w.toolbar);
    delete w.toolbar;
    // toolbarIDs() reads w.toolbar, so the pointer has to follow the replacement before anything
    // is compared.
    w.toolbar = toolbar;
    w.main->addToolBar(Qt::TopToolBarArea, toolbar);
    toolbar->apply(MainToolbarState{.libraryMode = true});
    w.show();
    ASSERT_EQ(w.toolbarIDs(7).join(QLatin1Char(',')), visibleHead());
    // Everything after the seven head items belongs to the editor. This count for library mode is
    // the baseline for the checks after each change of mode.
    const int editorItems = toolbar->actions().size() - 7;

    // A change of mode makes the editor's toolbar clear and refill itself.
    toolbar->apply(MainToolbarState{.libraryMode = false});
    Window::settle();
    EXPECT_EQ(w.toolbarIDs(7).join(QLatin1Char(',')), visibleHead());
    // More editor items than before proves that the toolbar really was refilled; otherwise the
    // head could have stayed in front simply because nothing happened.
    EXPECT_GT(toolbar->actions().size() - 7, editorItems);
    toolbar->apply(MainToolbarState{.libraryMode = true});
    Window::settle();
    EXPECT_EQ(w.toolbarIDs(7).join(QLatin1Char(',')), visibleHead());
    // Back in library mode the count must equal the baseline, which rules out a second copy of the
    // head or items left from the other mode.
    EXPECT_EQ(toolbar->actions().size() - 7, editorItems);
    EXPECT_TRUE(w.controller->toolbarHead()->isHeadInPlace());

    // An item taken out of the head is put back on the next turn.
    toolbar->removeAction(w.controller->toolbarHead()->action(QLatin1String(LibraryToolbarHead::sortID)));
    Window::settle();
    EXPECT_EQ(w.toolbarIDs(7).join(QLatin1Char(',')), visibleHead());
    EXPECT_FALSE(LibraryWindowTest::grabToPng(w.main.get(), QStringLiteral("library-toolbar-head")).isEmpty());
}

TEST(LibraryToolbarHead, TypingPostsEveryEditAndAResetPostsNothing)
{
    Window w;
    w.build();
    w.show();
    QLineEdit* field = w.controller->toolbarHead()->searchField();
    // Created after the window is shown, so that only posts caused by the typing below are
    // counted.
    QSignalSpy search(&LibraryBus::shared(), &LibraryBus::searchChanged);
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("ab"));
    ASSERT_EQ(search.size(), 2);
    EXPECT_EQ(search.at(0).first().value<QVariant>().toString(), QStringLiteral("a"));
    EXPECT_EQ(search.at(1).first().value<QVariant>().toString(), QStringLiteral("ab"));
    EXPECT_EQ(w.controller->currentSearchQuery(), QStringLiteral("ab"));

    // Emptying the field posts an empty string.
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_Backspace);
    ASSERT_EQ(search.size(), 4);
    // The type is checked as well as the text, because an invalid variant also turns into an empty
    // string. Index 3 is the second Backspace: two letters gave posts 0 and 1, and the first
    // Backspace gave post 2.
    EXPECT_EQ(search.at(3).first().value<QVariant>().typeId(), QMetaType::QString);
    EXPECT_EQ(search.at(3).first().value<QVariant>().toString(), QString());

    QTest::keyClicks(field, QStringLiteral("x"));
    // Drops the post made by typing "x", so that the zero below speaks for the reset alone.
    search.clear();
    LibraryBus::shared().postResetViewFilters();
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_TRUE(w.controller->currentSearchQuery().isEmpty());
    EXPECT_EQ(search.size(), 0);

    // The search text survives the head being rebuilt.
    QTest::keyClicks(field, QStringLiteral("cd"));
    // The head for hidden columns has no search item, so hiding and showing takes the field out of
    // the toolbar's list and back. The check below uses the same pointer, so the widget itself
    // must live on, not just its text.
    w.controller->setPanelsVisible(false, false);
    w.controller->setPanelsVisible(true, false);
    Window::settle();
    EXPECT_EQ(field->text(), QStringLiteral("cd"));
}

TEST(LibraryToolbarHead, TheSortMenuTicksTheStoredOrder)
{
    // An invalid stored value stands for a key that is absent from the preferences. That case and
    // the unknown name "bogus" must both fall back to recentlyEdited.
    struct Case {
        QVariant stored;
        QString ticked;
    };
    const Case cases[] = {
        {QVariant(), QStringLiteral("recentlyEdited")},
        {QStringLiteral("bogus"), QStringLiteral("recentlyEdited")},
        {QStringLiteral("author"), QStringLiteral("author")},
        {QStringLiteral("dateAdded"), QStringLiteral("dateAdded")},
    };
    Window w;
    w.build();
    QMenu* menu = w.controller->toolbarHead()->sortMenu();
    QStringList titles;
    for (QAction* item : menu->actions())
        titles << item->text();
    // The order matters beyond this test: the next one picks Narrator by its position, index 3.
    EXPECT_EQ(titles, (QStringList{"Recently Edited", "Title", "Author", "Narrator", "Date Added"}));
    for (const Case& c : cases) {
        if (c.stored.isValid())
            w.settings->setValue(QLatin1String(LibraryPreferences::sortOrderKey), c.stored);
        else
            w.settings->remove(QLatin1String(LibraryPreferences::sortOrderKey));
        // Emitted by hand to make the menu read the preferences again without opening a popup,
        // which would wait for input.
        emit menu->aboutToShow();
        // Gathers every ticked row instead of stopping at the first, so that two ticks at once
        // fail the comparison.
        QStringList ticked;
        QString title;
        for (QAction* item : menu->actions())
            if (item->isChecked()) {
                // An item's data holds the raw value that is stored and posted, while its text is
                // the title shown to the user.
                ticked << item->data().toString();
                title = item->text();
            }
        EXPECT_EQ(ticked, QStringList{c.ticked}) << c.stored.toString().toStdString();
        // The button reads with the order in force (a screen reader hears it).
        EXPECT_EQ(w.controller->toolbarHead()->sortButton()->accessibleName(), QStringLiteral("Sort Library By, ") + title);
    }
}

TEST(LibraryToolbarHead, ChoosingASortOrderPostsItsRawValueAndStoresNothing)
{
    Window w;
    w.build();
    QSignalSpy sort(&LibraryBus::shared(), &LibraryBus::sortChanged);
    QMenu* menu = w.controller->toolbarHead()->sortMenu();
    menu->actions().at(3)->trigger();
    ASSERT_EQ(sort.size(), 1);
    EXPECT_EQ(sort.first().first().value<QVariant>().toString(), QStringLiteral("narrator"));
    // Choosing a row only announces the order on the bus; the key must still be absent afterwards.
    EXPECT_FALSE(w.settings->contains(QLatin1String(LibraryPreferences::sortOrderKey)));
    // The choice is one: the row chosen alone is ticked, and the button reads it.
    QStringList ticked;
    // aboutToShow is not emitted here, so the tick has to move on the trigger itself. Read again
    // from the preferences, it would fall back to recentlyEdited, since nothing was stored.
    for (QAction* item : menu->actions())
        if (item->isChecked())
            ticked << item->data().toString();
    EXPECT_EQ(ticked, QStringList{QStringLiteral("narrator")});
    EXPECT_EQ(w.controller->toolbarHead()->sortButton()->accessibleName(), QStringLiteral("Sort Library By, Narrator"));
}

// Under a dark desktop theme whose placeholder colour barely differs from
// the field (or is the field's own), the Search placeholder still reads at
// 4.5:1 or more; and in the light palette too. It follows a live switch.
TEST(LibraryToolbarHead, TheSearchPlaceholderReadsUnderEveryPalette)
{
    Window w;
    w.build();
    w.show();
    QLineEdit* search = w.controller->toolbarHead()->searchField();
    const QPalette light = QApplication::palette();
    const QPalette dark = darkDesktopPalette(light);
    struct Case {
        const char* name;
        QPalette palette;
    };
    QPalette sameAsBase = dark;
    // Equal colours have a contrast of 1:1, the lowest possible, so this case passes only if the
    // field replaces the theme's placeholder colour.
    sameAsBase.setColor(QPalette::PlaceholderText, QColor(0x24, 0x24, 0x24));
    QPalette dim = dark;
    dim.setColor(QPalette::PlaceholderText, QColor(0x7c, 0x7c, 0x7c));
    const Case cases[] = {{"light", light}, {"dark, placeholder in the field's colour", sameAsBase},
                          {"dark, a dim placeholder", dim}, {"light again", light}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set on the application, as a live change of theme would be, with the field already on
        // screen. The events are then processed so that the change can reach it.
        QApplication::setPalette(c.palette);
        QCoreApplication::processEvents();
        // The colours are taken from the field and not from the case, since the field may show a
        // placeholder colour other than the one the application palette asks for.
        const QPalette shown = search->palette();
        EXPECT_GE(Symbols::contrastRatio(shown.color(QPalette::PlaceholderText), shown.color(QPalette::Base)), 4.5)
            << shown.color(QPalette::PlaceholderText).name(QColor::HexArgb).toStdString() << " on "
            << shown.color(QPalette::Base).name().toStdString();
    }
    // Later tests share this QApplication, so the palette found at the start is put back.
    QApplication::setPalette(light);
}

namespace toolbar_head_test {

// Counts the items a toolbar gains and loses.
class ToolbarChanges : public QObject {
public:
    int added = 0;
    int removed = 0;

protected:
    // Qt sends these events to a widget whenever an action is added or removed. The base class
    // returns false, so the toolbar still handles each event and watching changes nothing.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ActionAdded)
            ++added;
        if (event->type() == QEvent::ActionRemoved)
            ++removed;
        return QObject::eventFilter(watched, event);
    }
};

} // namespace toolbar_head_test

TEST(LibraryToolbarHead, RepeatedInstallsWithNothingChangedLeaveTheToolbarAlone)
{
    Window w;
    w.build();
    w.show();
    toolbar_head_test::ToolbarChanges changes;
    // Installed after show(), so that the head's first installation is not counted. The filter is
    // destroyed before the window, and Qt drops a destroyed filter by itself.
    w.toolbar->installEventFilter(&changes);
    w.controller->installToolbarProxy();
    w.controller->installToolbarProxy();
    Window::settle();
    EXPECT_EQ(changes.added, 0);
    EXPECT_EQ(changes.removed, 0);
    // A forced install puts the same head back.
    w.controller->toolbarHead()->install(true, true);
    Window::settle();
    // Seven out and seven in is exactly the head: the editor's two items are neither removed nor
    // added again.
    EXPECT_EQ(changes.removed, 7);
    EXPECT_EQ(changes.added, 7);
    EXPECT_EQ(w.toolbarIDs(7).join(QLatin1Char(',')), visibleHead());
}
