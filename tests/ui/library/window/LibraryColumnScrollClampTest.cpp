/*
 * Checks that a library column whose content shrank is scrolled back into range. Notices on the
 * shared LibraryBus start a 350 ms settle timer; if a column's slider is held, the clamp is owed
 * until the last slider is released, and hidden columns start no timer.
 */
#include "LibraryWindowTestSupport.h"
#include "library/LibraryBus.h"
#include "ui/library/window/LibraryColumnScrollClamp.h"

#include <QScrollBar>
#include <QStandardItemModel>
#include <gtest/gtest.h>

using LibraryWindowTest::Window;

namespace scroll_clamp_test {

// Gives null for a list with another kind of model, and the caller uses the result unchecked.
QStandardItemModel* modelOf(QListView* list)
{
    return qobject_cast<QStandardItemModel*>(list->model());
}

} // namespace scroll_clamp_test

using scroll_clamp_test::modelOf;

TEST(LibraryColumnScrollClamp, AShrunkenBooksListReturnsToTheTop)
{
    Window w;
    w.build(200);
    w.show();
    QScrollBar* bar = w.booksList->verticalScrollBar();
    bar->setValue(bar->maximum());
    // The list must really be scrolled down, or ending at 0 would prove nothing.
    ASSERT_GT(bar->value(), 0);
    // Of 200 rows, 0 to 2 remain, too few to scroll.
    modelOf(w.booksList)->removeRows(3, 197);
    LibraryBus::shared().postSearchChanged(QStringLiteral("x"));
    EXPECT_TRUE(w.controller->scrollClamp()->settleTimer().isActive());
    EXPECT_EQ(w.controller->scrollClamp()->settleTimer().interval(), 350);
    Window::settle();
    EXPECT_EQ(bar->value(), 0);
}

TEST(LibraryColumnScrollClamp, AColumnBeingScrolledIsClampedAfterItsSliderIsLetGo)
{
    Window w;
    w.build(200);
    w.show();
    LibraryColumnScrollClamp* clamp = w.controller->scrollClamp();
    QScrollBar* books = w.booksList->verticalScrollBar();
    QScrollBar* sources = w.sourcesList->verticalScrollBar();
    QScrollBar* editor = w.editorList->verticalScrollBar();
    // The editor's lists are no column: their sliders change nothing.
    editor->setSliderDown(true);
    EXPECT_EQ(clamp->liveScrollingCount(), 0);
    editor->setSliderDown(false);

    books->setSliderDown(true);
    sources->setSliderDown(true);
    EXPECT_EQ(clamp->liveScrollingCount(), 2);
    LibraryBus::shared().postColumnContentChanged();
    Window::settle();
    EXPECT_TRUE(clamp->isClampOwed());
    // Owed until both have ended.
    books->setSliderDown(false);
    // One of the two sliders is still down, so the debt stays and no timer runs yet.
    EXPECT_TRUE(clamp->isClampOwed());
    EXPECT_FALSE(clamp->owedTimer().isActive());
    sources->setSliderDown(false);
    // The last release trades the debt for a running timer.
    EXPECT_FALSE(clamp->isClampOwed());
    EXPECT_TRUE(clamp->owedTimer().isActive());
    EXPECT_EQ(clamp->owedTimer().interval(), 350);
}

TEST(LibraryColumnScrollClamp, ContentNoticesDoNothingWhileTheColumnsAreHidden)
{
    Window w;
    w.build();
    w.show();
    w.controller->setPanelsVisible(false, false);
    // The plus turns each lambda into a plain function pointer, giving the list the single element
    // type it needs.
    for (auto post : {+[] { LibraryBus::shared().postSortChanged(QStringLiteral("title")); },
                      +[] { LibraryBus::shared().postSourcesFilterChanged(QStringLiteral("all")); },
                      +[] { LibraryBus::shared().postColumnContentChanged(); }}) {
        post();
        EXPECT_FALSE(w.controller->scrollClamp()->settleTimer().isActive());
    }
}
