#include "OutlineTestSupport.h"

#include "ui/outline/LibraryFocusNotices.h"

#include <QFrame>
#include <QSignalSpy>

TEST_F(OutlineFixture, ShiftClicksSelectRangesFromTheLastPlainClick)
{
    store->setBookmarks(chapters(8));
    show(420, 400);
    clickRow(2);
    clickRow(6, Qt::ShiftModifier);
    EXPECT_EQ(view->selectedRows(), (QList<int>{2, 3, 4, 5, 6}));
    clickRow(4, Qt::ShiftModifier);
    EXPECT_EQ(view->selectedRows(), (QList<int>{2, 3, 4})) << "the anchor stays on row 2";
    EXPECT_EQ(vm->selection().size(), 3);

    // A click below the last row clears both the outline and the view model.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(50, view->viewport()->height() - 3));
    settle();
    EXPECT_TRUE(view->selectedRows().isEmpty());
    EXPECT_TRUE(vm->selection().isEmpty());
    EXPECT_EQ(view->shiftSelectionAnchor, std::nullopt);
}

TEST_F(OutlineFixture, SpacePlaysTheSelectedChapterAndAltPeeksAtFileNames)
{
    store->setBookmarks(chapters(3));
    show();
    clickRow(1);
    QTest::keyClick(view, Qt::Key_Space);
    settle();
    ASSERT_NE(engines->last(), nullptr);
    engines->last()->becomeReady(60);
    settle();
    ASSERT_TRUE(deps.playerStore->playingState().item.has_value());
    EXPECT_EQ(deps.playerStore->playingState().item->id, store->bookmarks()[1].id);

    QTest::keyPress(view, Qt::Key_Alt, Qt::AltModifier);
    EXPECT_TRUE(view->isFilenamePeekActive());
    QTest::keyRelease(view, Qt::Key_Alt);
    EXPECT_FALSE(view->isFilenamePeekActive());
    settings->setValue("filenamePeekEnabled", false);
    QTest::keyPress(view, Qt::Key_Alt, Qt::AltModifier);
    EXPECT_FALSE(view->isFilenamePeekActive());
    QTest::keyRelease(view, Qt::Key_Alt);
}

TEST_F(OutlineFixture, LibraryFocusIsHandedOverBothWays)
{
    store->setBookmarks(chapters(3));
    settings->setValue("library.enabled", true);
    show();
    QSignalSpy toSidebar(&LibraryFocusNotices::shared(), &LibraryFocusNotices::focusSidebar);
    LibraryFocusNotices::shared().postFocusChapters();
    settle();
    EXPECT_EQ(view->selectedRows(), QList<int>{0}) << "row 0 when nothing was selected";
    EXPECT_EQ(vm->selection(), QSet<QUuid>{store->bookmarks()[0].id});
    QTest::keyClick(view, Qt::Key_Left);
    EXPECT_EQ(toSidebar.count(), 1);
}

TEST_F(OutlineFixture, OutlineCallbacksFindAndFrameChaptersAndEndWithTheOutline)
{
    Bookmark a = chapter("A", {track("a1.mp3", 10), track("a2.mp3", 20)});
    store->setBookmarks({a, chapter("B", {track("b.mp3", 5)})});
    show();
    view->expand(indexOf(a.id));
    settle();
    const Dependencies d = Dependencies::shared();
    ASSERT_TRUE(d.chapterIDAtDropPoint && d.highlightChapterDropTarget && d.scrollToSelection);
    const QRect trackRow = view->visualRect(indexOf(a.tracks[1].id()));
    const QPoint inWindow = view->viewport()->mapTo(window.get(), trackRow.center());
    EXPECT_EQ(d.chapterIDAtDropPoint(inWindow), a.id) << "a track row gives its chapter";
    d.highlightChapterDropTarget(inWindow);
    ASSERT_NE(view->dropHighlight(), nullptr);
    EXPECT_TRUE(view->dropHighlight()->isVisible());
    EXPECT_EQ(view->dropHighlight()->geometry().top(), view->visualRect(indexOf(a.id)).top() + 1);
    d.highlightChapterDropTarget(std::nullopt);
    EXPECT_FALSE(view->dropHighlight()->isVisible());

    window.reset();
    EXPECT_FALSE(Dependencies::shared().scrollToSelection) << "the outline's own slots are emptied";
    EXPECT_EQ(d.chapterIDAtDropPoint(inWindow), std::nullopt) << "a stale slot finds nothing";
}
