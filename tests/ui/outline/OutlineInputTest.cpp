/*
 * Drives the chapter outline with simulated mouse and key events and with direct calls to its
 * methods, then checks the view's rows, the view model's selection and the store. Each test fills
 * the store first and then calls show(), which builds the view; clickRow() and settle() let queued
 * events run before results are read. Some results are reached through process-wide objects such
 * as Dependencies, ScrollState and the thumbnail cache, because the outline also works with the
 * rest of the program through them.
 */
#include "OutlineTestSupport.h"

#include "TestMedia.h"
#include "book/ChapterArtworkThumbnailCache.h"
#include "book/ChapterViewModel.h"
#include "book/DeleteCommands.h"
#include "ui/outline/ChapterOutlineDelegate.h"
#include "ui/outline/LibraryFocusNotices.h"

#include <QLineEdit>
#include <QScrollBar>

#include <QFrame>
#include <QKeyEvent>
#include <QSignalSpy>

TEST_F(OutlineFixture, ShiftClicksSelectRangesFromTheLastPlainClick)
{
    store->setBookmarks(chapters(8));
    // The later click three pixels above the bottom edge needs blank space under the eight rows,
    // so the window is taller than the default 320.
    show(420, 400);
    clickRow(2);
    // A Shift click selects from the anchor and leaves the anchor where it is. The next one, on
    // row 4, therefore shrinks 2..6 to 2..4 instead of selecting 4..6.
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
    // The anchor goes with the selection, or a later Shift click would extend from a row that is
    // no longer selected.
    EXPECT_EQ(view->shiftSelectionAnchor, std::nullopt);
}

TEST_F(OutlineFixture, SpaceIsLeftToPlayStopAndAltPeeksAtFileNames)
{
    store->setBookmarks(chapters(3));
    show();
    clickRow(1);
    // The window's Play / Stop takes Space; the outline itself plays nothing.
    QKeyEvent shortcutOverride(QEvent::ShortcutOverride, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    // A new event starts out accepted, so the flag is cleared first. Otherwise the check could not
    // tell an outline that leaves Space alone from one that claims it.
    shortcutOverride.ignore();
    QCoreApplication::sendEvent(view, &shortcutOverride);
    EXPECT_FALSE(shortcutOverride.isAccepted());
    QTest::keyClick(view, Qt::Key_Space);
    settle();
    EXPECT_EQ(engines->last(), nullptr);

    QTest::keyPress(view, Qt::Key_Alt, Qt::AltModifier);
    EXPECT_TRUE(view->isFilenamePeekActive());
    QTest::keyRelease(view, Qt::Key_Alt);
    EXPECT_FALSE(view->isFilenamePeekActive());
    // The setting changes while the outline is already showing, so this covers a live view taking
    // notice of it, not one built with the peek turned off.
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
    // The view could mark row 0 without passing it on, so the view model is checked as well.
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
    // This is a copy, so its callbacks remain after the shared slots are emptied. The last check
    // calls one of them once the view is gone.
    const Dependencies d = Dependencies::shared();
    ASSERT_TRUE(d.outline.chapterIDAtDropPoint && d.outline.highlightChapterDropTarget && d.outline.scrollToSelection);
    const QRect trackRow = view->visualRect(indexOf(a.tracks[1].id()));
    // The callbacks take points in window coordinates, while visualRect() answers in viewport
    // coordinates.
    const QPoint inWindow = view->viewport()->mapTo(window.get(), trackRow.center());
    EXPECT_EQ(d.outline.chapterIDAtDropPoint(inWindow), a.id) << "a track row gives its chapter";
    d.outline.highlightChapterDropTarget(inWindow);
    ASSERT_NE(view->dropHighlight(), nullptr);
    EXPECT_TRUE(view->dropHighlight()->isVisible());
    // The point lies on a track row, yet the frame goes around the row of its chapter, starting
    // one pixel below that row's top.
    EXPECT_EQ(view->dropHighlight()->geometry().top(), view->visualRect(indexOf(a.id)).top() + 1);
    d.outline.highlightChapterDropTarget(std::nullopt);
    EXPECT_FALSE(view->dropHighlight()->isVisible());

    // The view is a child of the window and dies with it. From here on the view pointer dangles,
    // so only the copied callbacks and the shared slots may be used.
    window.reset();
    EXPECT_FALSE(Dependencies::shared().outline.scrollToSelection) << "the outline's own slots are emptied";
    EXPECT_EQ(d.outline.chapterIDAtDropPoint(inWindow), std::nullopt) << "a stale slot finds nothing";
}

TEST_F(OutlineFixture, TheEnteredTitleShowsAtOnceAndARefusedRenameShowsTheOldOne)
{
    store->setBookmarks(chapters(2));
    show();
    QList<QString> renames;
    // Replaces the fixture's rename command: the title is recorded and the store left alone, so
    // the outline has to go back to "C1".
    vm->onRename = [&](const QUuid&, const QString& title) { renames.append(title); }; // refuses
    // What the editor hands over when the edit ends.
    view->finishInlineEdit(view->indexOfRow(0), QStringLiteral("  Entered "));
    // No events have been processed since the edit ended, so this title comes from the outline
    // itself. The spaces around it are already trimmed.
    EXPECT_EQ(view->shownTitle(view->indexOfRow(0)), QStringLiteral("Entered")) << "before the rename ran";
    settle();
    EXPECT_EQ(renames, QList<QString>{"Entered"});
    EXPECT_EQ(view->shownTitle(view->indexOfRow(0)), QStringLiteral("C1")) << "the store kept its title";
}

TEST_F(OutlineFixture, DoubleClicksRenameOnlyASingleSelectedChapterTitle)
{
    Bookmark a = chapter("A", {track("a1.mp3", 10), track("a2.mp3", 20)});
    store->setBookmarks({a, chapter("B", {track("b.mp3", 5)})});
    show();
    view->expand(indexOf(a.id));
    settle();
    auto doubleClick = [&](const QModelIndex& index) {
        const QPoint p = view->visualRect(index).center();
        // The plain click comes first so that the row is already the selection when the double
        // click arrives.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, p);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, p);
        settle();
        settle();
    };
    doubleClick(indexOf(a.tracks[0].id()));
    EXPECT_FALSE(view->isEditingTitle()) << "a track row";
    // Same chapter row, but column 1. The test expects the editor for the title column alone.
    doubleClick(indexOf(a.id).siblingAtColumn(1));
    EXPECT_FALSE(view->isEditingTitle()) << "the duration column";
    doubleClick(indexOf(a.id));
    EXPECT_TRUE(view->isEditingTitle());
    view->commitRunningEdit();
}

TEST_F(OutlineFixture, AnotherWindowInFrontKeepsTheOutlinesKeysAway)
{
    store->setBookmarks(chapters(2));
    show();
    clickRow(0);
    // Renaming the window makes it pass for another one without opening any. The key still goes
    // straight to the view, so the name alone decides.
    window->setObjectName(QStringLiteral("export.window"));
    QTest::keyClick(view, Qt::Key_Return);
    settle();
    EXPECT_FALSE(view->isEditingTitle());
    window->setObjectName(QString());
    // The same key on the same selection now opens the editor, which shows that the first Return
    // was not lost for some other reason.
    QTest::keyClick(view, Qt::Key_Return);
    settle();
    EXPECT_TRUE(view->isEditingTitle());
    view->commitRunningEdit();
}

TEST_F(OutlineFixture, DeletingRowsKeepsTheScrollPositionWhereItCan)
{
    store->setBookmarks(chapters(60));
    // A height of 200 makes the sixty rows overflow, so the scroll bar can reach 300.
    show(420, 200);
    QScrollBar* bar = view->verticalScrollBar();
    bar->setValue(300);
    // Picks a row that is already in view, so the click has no need to scroll and the bar can stay
    // at 300.
    clickRow(view->rowOfIndex(view->indexAt(QPoint(20, 40))));
    const QUuid doomed = vm->selection().values().first();
    auto chaptersVM = std::make_shared<ChapterViewModel>();
    // A recent user selection holds scrolling back, as the end of this test shows, so any time
    // left by the click is cleared before the delete.
    ScrollState::shared().lastUserSelectionTime.reset();
    undo->execute(std::make_shared<DeleteBookmarksCommand>(store, QSet<QUuid>{doomed}, metadata, chaptersVM));
    settle();
    EXPECT_EQ(store->bookmarks().size(), 59);
    EXPECT_EQ(bar->value(), 300) << "restored after the delete";
    EXPECT_TRUE(ScrollState::shared().isWithinRestorationWindow());

    // scrollToSelection waits for the grace period unless announced.
    vm->setSelection({store->bookmarks()[58].id});
    settle();
    // Row 58 is the last of the 59 left. Seen from the top it is far out of view, so a scroll to
    // it must give a value above 0.
    bar->setValue(0);
    ScrollState::shared().noteUserSelection();
    Dependencies::shared().outline.scrollToSelection();
    EXPECT_EQ(bar->value(), 0);
    // The user selection noted above is still fresh, so it is the announcement that lets this
    // second call scroll.
    Dependencies::shared().outline.markProgrammaticScroll();
    Dependencies::shared().outline.scrollToSelection();
    EXPECT_GT(bar->value(), 0);
    EXPECT_FALSE(ScrollState::shared().isProgrammaticScroll) << "used up";
}

TEST_F(OutlineFixture, ShowInFileManagerRevealsEveryFileOfAChapterFileChapterOnly)
{
    // Both chapters have three files, so the different results, three files against one, come from
    // isSidecarChapter.
    Bookmark fromFile = chapter("From a chapter file", {track("s1.mp3", 1), track("s2.mp3", 1), track("s3.mp3", 1)});
    fromFile.isSidecarChapter = true;
    Bookmark ordinary = chapter("Ordinary", {track("o1.mp3", 1), track("o2.mp3", 1), track("o3.mp3", 1)});
    store->setBookmarks({fromFile, ordinary, chapter("Empty", {})});
    show();
    clickRow(0);
    view->performShowInFinder();
    EXPECT_EQ(revealed.size(), 3);
    // The fixture appends to this list, so it is emptied between calls.
    revealed.clear();
    clickRow(1);
    view->performShowInFinder();
    EXPECT_EQ(revealed, QList<QUrl>{ordinary.tracks[0].url()});
    revealed.clear();
    clickRow(2);
    view->performShowInFinder();
    EXPECT_TRUE(revealed.isEmpty()) << "a chapter without files";
}

TEST_F(OutlineFixture, CoversAreDrawnFromThumbnailsAndUnreadableOnesAreNotRetriedEndlessly)
{
    // The cache is shared by the whole process, so thumbnails left by earlier tests are dropped
    // first.
    ChapterArtworkThumbnailCache::shared().clear();
    Bookmark good = chapter("Good", {track("g.mp3", 1)});
    good.artworkData = TestMedia::makeJpeg(300, 200);
    Bookmark bad = chapter("Bad", {track("b.mp3", 1)});
    bad.artworkData = QByteArray("not an image at all");
    store->setBookmarks({good, bad});
    show();
    int repaints = 0;
    // dataChanged is how the model asks the view to paint again, so it stands for the repaints
    // caused by finished loads.
    QObject::connect(view->outlineModel(), &QAbstractItemModel::dataChanged, [&] { ++repaints; });
    // Each round paints, which can request thumbnails, waits for the loads and gives the event
    // loop 20 ms to deliver them. Four rounds leave a failed cover three more chances to be
    // requested again.
    for (int i = 0; i < 4; ++i) {
        window->grab();
        ChapterArtworkThumbnailCache::shared().waitForLoads();
        QTest::qWait(20);
    }
    EXPECT_TRUE(ChapterArtworkThumbnailCache::shared().cachedThumbnail(good.id, *good.artworkData));
    EXPECT_FALSE(ChapterArtworkThumbnailCache::shared().contains(bad.id));
    EXPECT_LE(repaints, 1) << "one repaint for the good cover, none again and again for the bad one";
}
