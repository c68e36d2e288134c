/*
 * Drives the chapter outline by clicks, keys, drop events and view model calls, and checks what
 * the view, view model, store and undo stack hold afterwards. The view tests fill the store, call
 * show, act, and usually call settle before they read the result, because the view follows the
 * store and view model through signals. Rows are looked up by id where expanding or reloading may
 * have moved them. Three tests run ChapterOutlineModel without a view and read the update kind it
 * returns and the dataChanged signals it sends.
 */
#include "OutlineTestSupport.h"

#include "book/ChapterArtworkThumbnailCache.h"
#include "ui/outline/ChapterOutlineDelegate.h"

#include <QAction>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>

namespace outline_view_test {

// Separators become "-", so one list comparison checks the grouping of a menu as well as its
// entries. The other entries go by object name, which does not depend on the text shown.
QList<QString> actionNames(const QMenu* menu)
{
    QList<QString> names;
    for (QAction* a : menu->actions())
        names.append(a->isSeparator() ? QStringLiteral("-") : a->objectName());
    return names;
}

// The colour is fixed, so a different size is what gives a test a different cover: 3000 by 2000
// and 20 by 20 yield different bytes.
QByteArray pngBytes(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(200, 80, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace outline_view_test

using namespace outline_view_test;

// Selection runs both ways between outline and view model. The risk is a loop: a selection carried
// into the outline must not be written back as if the user had made it.
TEST_F(OutlineFixture, ViewModelSelectionIsCarriedInWithoutEchoes)
{
    store->setBookmarks(chapters(5));
    show();
    const QList<Bookmark> list = store->bookmarks();
    // Both signals feed one counter, so a click on a chapter counts 2: one for the chapter
    // selection and one for the track selection, even though no track is involved.
    int writes = 0;
    QObject::connect(vm.get(), &BookmarksViewModel::selectionChanged, [&] { ++writes; });
    QObject::connect(vm.get(), &BookmarksViewModel::trackSelectionChanged, [&] { ++writes; });
    auto outlineChapters = [&] {
        QList<int> rows = view->selectedRows();
        return rows;
    };

    // The user picks row 0: one write of each selection, and no echo from the refresh.
    clickRow(0);
    EXPECT_EQ(outlineChapters(), QList<int>{0});
    EXPECT_EQ(vm->selection(), QSet<QUuid>{list[0].id});
    EXPECT_EQ(writes, 2);

    // The second case keeps rows 0, 1 and 2 although the view model names just 1, which lies
    // inside them. In the first case row 3 lies outside the outline's row 0 and replaces it.
    struct Case {
        const char* what;
        QList<int> outlineRows; // selected by the user first
        QSet<int> viewModel;    // then set on the view model
        bool drag;
        QList<int> expected;
    };
    const Case cases[] = {
        {"undo selects another chapter", {0}, {3}, false, {3}},
        {"outline holds three, view model one", {0, 1, 2}, {1}, false, {0, 1, 2}},
        {"drag in progress keeps the outline", {0}, {4}, true, {0}},
        {"empty outline takes two", {}, {1, 4}, false, {1, 4}},
    };
    for (const Case& c : cases) {
        view->selectRows(c.outlineRows);
        settle();
        // Set after the user's rows have settled and before the view model changes, so that the
        // refresh meets a drag already under way. It is cleared at the end of each round, or the
        // next case would start inside a drag.
        view->isDragInProgress = c.drag;
        // Selecting the rows above wrote to the view model too. Zeroing the counter here leaves
        // those writes out of the count.
        writes = 0;
        QSet<QUuid> ids;
        for (int i : c.viewModel)
            ids.insert(list[i].id);
        // Both setters are called, so exactly two signals are due. A third would be the outline
        // writing back what it was just given.
        vm->setSelection(ids);
        vm->setTrackSelection({});
        settle();
        EXPECT_EQ(outlineChapters(), c.expected) << c.what;
        EXPECT_EQ(writes, 2) << c.what << ": only the two writes of the test itself";
        view->isDragInProgress = false;
    }

    // Deleting every chapter clears the outline without reaching the view model.
    view->selectRows({1});
    // The selection of row 1 must have reached the view model before the counter is zeroed, or its
    // late signals would look like writes caused by the deletion.
    settle();
    writes = 0;
    store->setBookmarks({});
    settle();
    EXPECT_TRUE(view->selectedRows().isEmpty());
    EXPECT_EQ(writes, 0);
}

// A screen reader reads the list's name, and "Currently playing" where the
// playing row's stop symbol stands in place of its duration.
TEST_F(OutlineFixture, AScreenReaderHearsTheListsNameAndThePlayingRow)
{
    store->setBookmarks(chapters(3));
    show();
    EXPECT_EQ(view->accessibleName(), QStringLiteral("Chapters"));
    // Its columns read in the window's words: a chapter, not a "bookmark name".
    EXPECT_EQ(view->model()->headerData(0, Qt::Horizontal, Qt::AccessibleTextRole).toString(), QStringLiteral("Chapter"));
    EXPECT_EQ(view->model()->headerData(1, Qt::Horizontal, Qt::AccessibleTextRole).toString(), QStringLiteral("Duration"));
    const QList<Bookmark> list = store->bookmarks();
    // This index is kept through play and pause, which works because playback changes do not reset
    // the model. A reset would make it invalid.
    const QModelIndex duration = indexOf(list[1].id).siblingAtColumn(1);
    EXPECT_NE(duration.data(Qt::AccessibleTextRole).toString(), QStringLiteral("Currently playing"));
    deps.playerStore->playBookmark(list[1].id);
    ASSERT_NE(engines->last(), nullptr);
    // Starting playback makes an engine, and the row is checked as playing after that engine has
    // reported ready. The null check comes first because the next line uses the pointer.
    engines->last()->becomeReady(60);
    settle();
    ASSERT_TRUE(view->isRowPlaying(duration));
    EXPECT_EQ(duration.data(Qt::AccessibleTextRole).toString(), QStringLiteral("Currently playing"));
    // The neighbour's text stays empty, which shows that the words go to the playing row and not
    // to the whole duration column.
    EXPECT_TRUE(indexOf(list[0].id).siblingAtColumn(1).data(Qt::AccessibleTextRole).toString().isEmpty());
    deps.playerStore->togglePlayPause();
    settle();
    EXPECT_TRUE(duration.data(Qt::AccessibleTextRole).toString().isEmpty());
}

// A reset makes the view rebuild its rows, which is costly with 1000 chapters. The test counts
// resets through selection, playback and small edits, and allows one for a changed chapter title.
TEST_F(OutlineFixture, ALongBookIsNeverResetBySelectionOrPlayback)
{
    store->setBookmarks(chapters(1000));
    show();
    // Filling the outline has already caused resets, so the later checks compare with this count
    // and not with zero.
    const int resets = view->modelResetCount();
    const QList<Bookmark> list = store->bookmarks();
    for (int i = 0; i < 50; ++i) {
        // Steps of 20 spread the 50 selections from chapter 0 to chapter 980, so that rows far
        // outside the visible part are selected too.
        vm->setSelection({list[i * 20].id});
        settle();
    }
    clickRow(3);
    deps.playerStore->playBookmark(list[10].id);
    ASSERT_NE(engines->last(), nullptr);
    engines->last()->becomeReady(60);
    settle();
    ASSERT_TRUE(deps.playerStore->playingState().isPlaying);
    EXPECT_TRUE(view->isRowPlaying(indexOf(list[10].id)));
    deps.playerStore->togglePlayPause();
    settle();
    EXPECT_FALSE(view->isRowPlaying(indexOf(list[10].id)));
    EXPECT_EQ(view->modelResetCount(), resets);

    // A track's new title or a chapter's new start updates rows in place.
    QList<Bookmark> edited = store->bookmarks();
    edited[5].startOffset = 12;
    // The track is built again from its own fields with a new title. Its id stays the same, so the
    // row still stands for the same track and can be updated in place.
    edited[6].tracks[0] = Track([&] {
        TrackFields f = edited[6].tracks[0].fields();
        f.title = QStringLiteral("Renamed file");
        return f;
    }());
    store->setBookmarks(edited);
    settle();
    EXPECT_EQ(view->modelResetCount(), resets);
    // A chapter title change reloads.
    edited[7].title = QStringLiteral("New");
    store->setBookmarks(edited);
    settle();
    EXPECT_EQ(view->modelResetCount(), resets + 1);
}

// Replacing a track changes its id while its chapter stays. The rows must follow the new id
// without a reset, and the old id must no longer lead to a row.
TEST_F(OutlineFixture, ASwitchedTrackShowsItsNewRowAndDuration)
{
    Bookmark a = chapter("A", {track("a1.mp3", 10), track("a2.mp3", 20)});
    store->setBookmarks({a, chapter("B", {track("b.mp3", 5)})});
    show();
    view->expand(indexOf(a.id));
    const int resets = view->modelResetCount();

    TrackFields f = a.tracks[1].fields();
    f.id = QUuid::createUuid();
    f.title = QStringLiteral("a2 (English)");
    f.duration = 30;
    // The old url says which track to replace. The new track still has that url, since just id,
    // title and duration were changed in the copied fields.
    ASSERT_TRUE(store->replaceTrack(a.tracks[1].url(), Track(f)));
    settle();
    const QModelIndex row = indexOf(f.id);
    ASSERT_TRUE(row.isValid()) << "the new track has a row";
    EXPECT_EQ(row.data().toString(), QStringLiteral("a2 (English)"));
    EXPECT_EQ(row.siblingAtColumn(1).data().toString(), QStringLiteral("0:30"));
    // The chapter's total follows its files: 10 and 20 seconds become 10 and 30, so the row reads
    // 0:40.
    EXPECT_EQ(indexOf(a.id).siblingAtColumn(1).data().toString(), QStringLiteral("0:40"));
    EXPECT_FALSE(indexOf(a.tracks[1].id()).isValid()) << "the old track has none";
    EXPECT_EQ(view->modelResetCount(), resets);
}

// Row numbers shift when a chapter opens, so a selection given by id has to be turned into a row
// after the shift and after the reload that a title change brings.
TEST_F(OutlineFixture, SelectionAfterExpandingThenUndoLandsOnTheRightRow)
{
    Bookmark a = chapter("A", {track("a1.mp3", 10), track("a2.mp3", 20)});
    Bookmark b = chapter("B", {track("b.mp3", 5)});
    Bookmark c = chapter("C", {track("c.mp3", 5)});
    store->setBookmarks({a, b, c});
    show();
    clickRow(0);
    view->expand(indexOf(a.id)); // the user opens A: rows shift by two
    settle();
    undo->execute(std::make_shared<EditBookmarkCommand>(store, c.id, "C", "C2"));
    vm->setSelection({c.id});
    settle();
    EXPECT_EQ(view->outlineSelection().chapters, QSet<QUuid>{c.id});
    // With A open the visible rows are A, a1, a2, B and C, which puts C at 4. Before A was opened
    // it was at 2.
    EXPECT_EQ(view->selectedRows(), QList<int>{4});

    // A selected track inside a collapsed chapter opens it and is selected too.
    vm->setSelection({});
    // The track has no visible row while B is closed, so carrying this selection in has to open B
    // first. The opening is recorded in the store as well, as the last check shows.
    vm->setTrackSelection({b.tracks[0].id()});
    settle();
    EXPECT_TRUE(view->isExpanded(indexOf(b.id)));
    EXPECT_EQ(view->outlineSelection().tracks, QSet<QUuid>{b.tracks[0].id()});
    EXPECT_TRUE(store->expanded().contains(b.id));
}

// Views can hold an index a little longer than the model holds its row. Such an index must give an
// invalid value instead of reaching past the end of the shorter list.
TEST_F(OutlineFixture, AnIndexTheModelDoesNotKnowAnswersNothing)
{
    ChapterOutlineModel model;
    model.setBookmarks(chapters(3));
    const QModelIndex last = model.index(2, 0);
    // A plain QModelIndex is not adjusted when the model changes. After the list shrinks to one
    // chapter, this index still points below the third chapter, which is gone.
    const QModelIndex trackRow = model.index(0, 0, model.index(2, 0));
    model.setBookmarks(chapters(1));
    EXPECT_FALSE(model.data(last).isValid());
    EXPECT_FALSE(model.data(trackRow).isValid());
    EXPECT_FALSE(model.index(5, 0).isValid());
    EXPECT_FALSE(model.index(3, 0, model.index(0, 0)).isValid());
    // Children hang below column 0, so an index in the duration column reports no rows even though
    // its chapter has a file.
    EXPECT_EQ(model.rowCount(model.index(0, 1)), 0);
}

// One rename by keyboard leaves one undo step. The two later attempts, one blank and one
// unchanged, must leave both the title and the undo count as they are.
TEST_F(OutlineFixture, ReturnRenamesInPlaceWithTrimmingAsOneUndoStep)
{
    store->setBookmarks(chapters(3));
    show();
    clickRow(1);
    QTest::keyClick(view, Qt::Key_Return);
    settle();
    QLineEdit* editor = view->outlineDelegate()->currentEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), QStringLiteral("C2"));
    EXPECT_EQ(editor->selectedText(), QStringLiteral("C2")) << "all text selected";

    // The spaces must be gone by the time the title reaches the store: "  X  " is stored as "X".
    editor->setText(QStringLiteral("  X  "));
    QTest::keyClick(editor, Qt::Key_Return);
    settle();
    EXPECT_EQ(store->bookmarks()[1].title, QStringLiteral("X"));
    EXPECT_EQ(undo->undoCount(), 1);

    // A blank title changes nothing; an unchanged one calls nobody.
    view->beginInlineRename();
    settle();
    // The pointer is fetched again for each rename, because the earlier editor was closed when its
    // text was committed.
    editor = view->outlineDelegate()->currentEditor();
    ASSERT_NE(editor, nullptr);
    editor->setText(QStringLiteral("   "));
    QTest::keyClick(editor, Qt::Key_Return);
    settle();
    view->beginInlineRename();
    settle();
    // Return is pressed without typing, so the editor hands back "X", the title already stored. A
    // command pushed for it would raise the undo count to 2.
    QTest::keyClick(view->outlineDelegate()->currentEditor(), Qt::Key_Return);
    settle();
    EXPECT_EQ(store->bookmarks()[1].title, QStringLiteral("X"));
    EXPECT_EQ(undo->undoCount(), 1);
}

// The third chapter is renamed here, and its old title in the editor shows that F2 opened the
// selected row and not the first one.
TEST_F(OutlineFixture, F2RenamesInPlaceAsReturnDoes)
{
    store->setBookmarks(chapters(3));
    show();
    clickRow(2);
    QTest::keyClick(view, Qt::Key_F2);
    settle();
    QLineEdit* editor = view->outlineDelegate()->currentEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->selectedText(), QStringLiteral("C3"));
    editor->setText(QStringLiteral("Epilogue"));
    QTest::keyClick(editor, Qt::Key_Return);
    settle();
    EXPECT_EQ(store->bookmarks()[2].title, QStringLiteral("Epilogue"));
}

// The keyboard focus rests on a row nobody selected (the selection was
// cleared, or the focus came by Tab): F2 renames that row.
TEST_F(OutlineFixture, F2RenamesTheFocusedRowWhenNothingIsSelected)
{
    store->setBookmarks(chapters(3));
    show();
    clickRow(0);
    // NoUpdate moves the current index to row 1 and leaves the selection on row 0. clearSelection
    // then empties the selection but keeps the current index, whereas clear would drop that as
    // well.
    view->selectionModel()->setCurrentIndex(view->model()->index(1, 0), QItemSelectionModel::NoUpdate);
    view->selectionModel()->clearSelection();
    settle();
    ASSERT_TRUE(view->selectionModel()->selectedRows().isEmpty());
    QTest::keyClick(view, Qt::Key_F2);
    settle();
    QLineEdit* editor = view->outlineDelegate()->currentEditor();
    ASSERT_NE(editor, nullptr);
    // "C2" is the title of the focused row. Row 0, which was clicked first, would have given "C1".
    EXPECT_EQ(editor->selectedText(), QStringLiteral("C2"));
    editor->setText(QStringLiteral("Interlude"));
    QTest::keyClick(editor, Qt::Key_Return);
    settle();
    EXPECT_EQ(store->bookmarks()[1].title, QStringLiteral("Interlude"));
    EXPECT_EQ(undo->undoCount(), 1);
}

// An editor opens after a request through beginInlineRename, and that request is good for one
// editor. Clicking another row ends the edit and keeps the typed text.
TEST_F(OutlineFixture, AClickElsewhereCommitsAndEditingNeedsARequest)
{
    store->setBookmarks(chapters(3));
    show();
    clickRow(0);
    // A double click on a track-less title without a request does not edit by itself first.
    EXPECT_FALSE(view->isEditingTitle());
    view->beginInlineRename();
    settle();
    QLineEdit* editor = view->outlineDelegate()->currentEditor();
    ASSERT_NE(editor, nullptr);
    editor->setText(QStringLiteral("Typed"));
    // One click has two effects to check: it commits "Typed" to row 0 and moves the selection to
    // row 2.
    clickRow(2);
    settle();
    EXPECT_EQ(store->bookmarks()[0].title, QStringLiteral("Typed"));
    EXPECT_EQ(view->selectedRows(), QList<int>{2}) << "the click also selects";
    EXPECT_FALSE(view->isEditingTitle());
    EXPECT_FALSE(view->allowEditingNextTime) << "the permission was used up";
    // Going through the base class reaches Qt's public edit slot, which asks for an editor without
    // beginInlineRename. The permission flag is already false, so the view must turn this down.
    static_cast<QAbstractItemView*>(view)->edit(view->indexOfRow(2));
    settle();
    EXPECT_FALSE(view->isEditingTitle()) << "no request, no editor";
}

// The editor and the window both want Ctrl+Z. While a title is being edited the key belongs to the
// text, so neither the window's action nor the undo stack may react.
TEST_F(OutlineFixture, CtrlZInsideTheEditorUndoesTextOnly)
{
    store->setBookmarks(chapters(2));
    show();
    int menuUndos = 0;
    // The action just counts its triggers and is owned by the window. It stands for a menu's Undo,
    // so a shortcut that slips past the editor shows up in the counter.
    auto* undoAction = new QAction(window.get());
    undoAction->setShortcut(QKeySequence::Undo);
    QObject::connect(undoAction, &QAction::triggered, [&] { ++menuUndos; });
    window->addAction(undoAction);
    // An earlier rename gives the undo stack something to undo. Without it, the title and count
    // checks at the end could not tell a leaked undo from none.
    undo->execute(std::make_shared<EditBookmarkCommand>(store, store->bookmarks()[1].id, "C2", "Earlier"));
    settle();
    clickRow(0);
    view->beginInlineRename();
    settle();
    QLineEdit* editor = view->outlineDelegate()->currentEditor();
    ASSERT_NE(editor, nullptr);
    // The old title is fully selected when the editor opens, so typing replaces it. Ctrl+Z then
    // has to change the text away from "abc".
    QTest::keyClicks(editor, QStringLiteral("abc"));
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    settle();
    EXPECT_EQ(menuUndos, 0);
    EXPECT_NE(editor->text(), QStringLiteral("abc"));
    EXPECT_EQ(store->bookmarks()[1].title, QStringLiteral("Earlier"));
    EXPECT_EQ(undo->undoCount(), 1);
}

// Drag and drop is played with hand-made events. The three rows are not adjacent, and they must
// land together, in their old order, as one undo step.
TEST_F(OutlineFixture, ARealDragOfThreeChaptersIsOneUndoStep)
{
    store->setBookmarks(chapters(5));
    show();
    // Hand-made drop events carry no drag source. This hook supplies the view itself, so the
    // events pass as a drag that began in this outline.
    view->dragSourceOf = [this](const QDropEvent*) -> QObject* { return view; };
    view->selectRows({0, 2, 3});
    settle();
    QMimeData data;
    data.setText(QStringLiteral("tv-local-dnd-bookmark"));
    const QRect last = view->visualRect(view->indexOfRow(4));
    // Two pixels above the bottom edge lies in the lower half of the last row, which means a drop
    // after that chapter and not before it.
    const QPoint below(last.center().x(), last.bottom() - 2);
    QDragEnterEvent enter(below, Qt::MoveAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(view->viewport(), &enter);
    QDragMoveEvent move(below, Qt::MoveAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(view->viewport(), &move);
    EXPECT_TRUE(move.isAccepted());
    // No real drag runs here, so the flag is raised by hand. The drop has to lower it again,
    // because an outline that believes a drag is going on ignores selections from the view model.
    view->isDragInProgress = true;
    QDropEvent drop(below, Qt::MoveAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(view->viewport(), &drop);
    EXPECT_FALSE(view->isDragInProgress);
    settle();
    QStringList titles;
    for (const Bookmark& b : store->bookmarks())
        titles.append(b.title);
    // C1, C3 and C4 are lifted out, which leaves C2 and C5. They are put back after C5 in the
    // order they had.
    EXPECT_EQ(titles, (QStringList{"C2", "C5", "C1", "C3", "C4"}));
    EXPECT_EQ(undo->undoCount(), 1);

    // A drag from elsewhere, or with another text, is refused.
    view->dragSourceOf = [](const QDropEvent*) -> QObject* { return nullptr; };
    // Text, position and action match the drag accepted above. The source alone differs, so the
    // refusal must come from that.
    QDragEnterEvent foreign(below, Qt::MoveAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(view->viewport(), &foreign);
    EXPECT_FALSE(foreign.isAccepted());
}

// A track dropped on a chapter's row changes its chapter. The half of the row that is hit decides
// the place: near the top edge the track becomes the first one.
TEST_F(OutlineFixture, TracksDroppedOnAChapterMoveThereAsOneStep)
{
    Bookmark a = chapter("A", {track("a1.mp3", 10), track("a2.mp3", 20)});
    Bookmark b = chapter("B", {track("b1.mp3", 5)});
    store->setBookmarks({a, b});
    show();
    view->dragSourceOf = [this](const QDropEvent*) -> QObject* { return view; };
    // The text in the drag data names no track, so what moves has to come from the selection,
    // which must be settled before the drop.
    vm->setTrackSelection({a.tracks[0].id()});
    settle();
    QMimeData data;
    data.setText(QStringLiteral("tv-local-dnd-track"));
    const QRect target = view->visualRect(indexOf(b.id));
    const QPoint upper(target.center().x(), target.top() + 2);
    QDragEnterEvent enter(upper, Qt::MoveAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(view->viewport(), &enter);
    QDropEvent drop(upper, Qt::MoveAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(view->viewport(), &drop);
    settle();
    // A still holds a2 after losing a1, so two chapters remain and index 1 is still B.
    ASSERT_EQ(store->bookmarks().size(), 2);
    EXPECT_EQ(store->bookmarks()[1].tracks.first().id(), a.tracks[0].id()) << "upper half: first";
    EXPECT_EQ(undo->undoCount(), 1);
}

// Asking for a menu can change the selection, as a right click does: a row outside the selection
// becomes the only one selected. The entries are then chosen for the selection that results.
TEST_F(OutlineFixture, ContextMenusFollowTheRowAndTheSelection)
{
    Bookmark a = chapter("A", {track("a1.mp3", 10), track("a2.mp3", 20)});
    QList<Bookmark> list = {a, chapter("B", {track("b.mp3", 5)}), chapter("C", {track("c.mp3", 5)})};
    store->setBookmarks(list);
    show();
    view->expand(indexOf(a.id));
    settle();

    // An unselected chapter becomes the only selection: Rename, and Split for a splittable chapter.
    view->selectRows({3, 4});
    settle();
    auto menu = view->contextMenuFor(indexOf(a.id));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(vm->selection(), QSet<QUuid>{a.id});
    EXPECT_EQ(actionNames(menu.get()),
              (QList<QString>{"contextmenu.play.stop", "playback.speed.menu", "-", "contextmenu.rename",
                              "contextmenu.split", "-", "contextmenu.chapter.artwork.set", "-",
                              "contextmenu.show.in.finder", "-", "contextmenu.remove.bookmark"}));

    // Two selected chapters: Batch Rename (enabled once a window can open) and Join.
    view->selectRows({3, 4});
    settle();
    menu = view->contextMenuFor(view->indexOfRow(3));
    const QList<QString> names = actionNames(menu.get());
    EXPECT_TRUE(names.contains("contextmenu.batchrename"));
    EXPECT_TRUE(names.contains("contextmenu.join"));
    EXPECT_TRUE(names.contains("contextmenu.chapter.artwork.set.multi"));
    for (QAction* action : menu->actions()) {
        if (action->objectName() == "contextmenu.batchrename") {
            EXPECT_FALSE(action->isEnabled()) << "no window to open";
        }
    }
    QList<QUuid> renamed;
    // The callback writes to the local list above, so it is taken away again below, before the
    // test ends and the list goes out of scope.
    vm->setBatchRenameWindow([&](const QList<Bookmark>& chapters, const BookMetadata&, BookmarksViewModel::BatchRenameResult) {
        for (const Bookmark& b : chapters)
            renamed << b.id;
    });
    // Whether the entry is enabled shows in a menu built after the callback was set, so a new menu
    // is requested.
    menu = view->contextMenuFor(view->indexOfRow(3));
    for (QAction* action : menu->actions())
        if (action->objectName() == "contextmenu.batchrename") {
            // trigger does nothing on a disabled action, so this check tells a disabled entry
            // apart from a callback that was never reached.
            EXPECT_TRUE(action->isEnabled());
            action->trigger();
        }
    EXPECT_EQ(renamed.size(), 2) << "the window opens for the selected chapters";
    vm->setBatchRenameWindow({});

    // A track row: its own layout, no Join.
    menu = view->contextMenuFor(indexOf(a.tracks[1].id()));
    // The right click on a track also empties the chapter selection, so an action that follows
    // works on the track alone.
    EXPECT_EQ(vm->trackSelection(), QSet<QUuid>{a.tracks[1].id()});
    EXPECT_TRUE(vm->selection().isEmpty());
    EXPECT_EQ(actionNames(menu.get()),
              (QList<QString>{"contextmenu.play.stop", "playback.speed.menu", "-", "contextmenu.show.in.finder", "-",
                              "contextmenu.remove.track"}));
    // The url reported is that of a2, the track whose menu was just requested, which shows that
    // the action works from the selection.
    view->performShowInFinder();
    EXPECT_EQ(revealed, QList<QUrl>{a.tracks[1].url()});
}

// The submenu marks the rate in use, and choosing a speed changes both the player and the stored
// setting.
TEST_F(OutlineFixture, SpeedSubmenuChecksTheCurrentRateAndRemembersTheChoice)
{
    store->setBookmarks(chapters(2));
    show();
    // The rate is set before the menu is built, since the check marks are read from a menu made
    // for that rate.
    auto checkedOf = [&](float rate) {
        deps.playerStore->setPlaybackRate(rate);
        auto menu = view->contextMenuFor(view->indexOfRow(0));
        QStringList checked;
        for (QAction* a : menu->actions())
            if (a->objectName() == "playback.speed.menu")
                for (QAction* item : a->menu()->actions())
                    if (item->isChecked())
                        checked.append(item->objectName());
        return checked;
    };
    EXPECT_EQ(checkedOf(1.5f), QStringList{"playback.speed.1.5x"});
    // 1.255 is 0.005 away from 1.25 and still checks that entry. 1.27 is 0.02 away and checks
    // none, so a rate between two entries is not rounded to the nearest.
    EXPECT_EQ(checkedOf(1.255f), QStringList{"playback.speed.1.25x"});
    EXPECT_EQ(checkedOf(1.27f), QStringList{});
    view->setPlaybackSpeed(2.0f);
    settle();
    EXPECT_FLOAT_EQ(deps.playerStore->playbackRate(), 2.0f);
    EXPECT_FLOAT_EQ(settings->value("PlaybackRate").toFloat(), 2.0f);
    EXPECT_EQ(checkedOf(deps.playerStore->playbackRate()), QStringList{"playback.speed.2.0x"});
}

// Setting covers on several chapters and removing them are one undo step each, however many
// chapters take part. Data that is not an image changes nothing and raises one alert.
TEST_F(OutlineFixture, CoverItemsSetChangeAndRemoveAsOneStepEach)
{
    store->setBookmarks(chapters(5));
    show();
    const QList<Bookmark> list = store->bookmarks();
    // Selected bottom-up; applied in book order.
    vm->setSelection({list[3].id, list[1].id, list[0].id});
    settle();
    auto menu = view->contextMenuFor(view->indexOfRow(0));
    const QList<QString> names = actionNames(menu.get());
    EXPECT_TRUE(names.contains("contextmenu.chapter.artwork.set.multi"));
    EXPECT_FALSE(names.contains("contextmenu.chapter.artwork.remove"));
    for (QAction* a : menu->actions()) {
        if (a->objectName() == "contextmenu.chapter.artwork.set.multi") {
            EXPECT_EQ(a->text(), QStringLiteral("Set Chapter Cover for 3 Chapters…"));
        }
    }

    // This is what the picker will hand over, so it has to be set before the action runs.
    picked = PickedChapterArtwork{pngBytes(300, 200), QUrl::fromLocalFile("/pics/cover.png")};
    view->performSetChapterArtwork();
    settle();
    EXPECT_EQ(undo->undoCount(), 1);
    for (int i : {0, 1, 3})
        EXPECT_TRUE(store->bookmarks()[i].artworkData.has_value()) << i;
    EXPECT_FALSE(store->bookmarks()[2].artworkData.has_value());

    // The file name ends in .png but the bytes do not decode, so the refusal has to depend on the
    // content.
    picked = PickedChapterArtwork{QByteArray("not an image"), QUrl::fromLocalFile("/pics/fake.png")};
    view->performSetChapterArtwork();
    EXPECT_EQ(invalidArtworkAlerts, 1);
    EXPECT_EQ(undo->undoCount(), 1) << "nothing changed";

    // A single selected chapter that already has a cover gets the entry for changing it, in
    // contrast to the entry for several chapters above.
    vm->setSelection({list[0].id});
    settle();
    menu = view->contextMenuFor(view->indexOfRow(0));
    EXPECT_TRUE(actionNames(menu.get()).contains("contextmenu.chapter.artwork.change"));
    // Five chapters are selected and three of them have covers. Removing still adds one step, and
    // undoing it brings the cover of chapter 3 back.
    vm->setSelection({list[0].id, list[1].id, list[2].id, list[3].id, list[4].id});
    settle();
    view->performRemoveChapterArtwork();
    EXPECT_EQ(undo->undoCount(), 2);
    for (const Bookmark& b : store->bookmarks())
        EXPECT_FALSE(b.artworkData.has_value());
    undo->undo();
    EXPECT_TRUE(store->bookmarks()[3].artworkData.has_value());
}

// A thumbnail belongs to a chapter id together with the cover it was made from. After a cover
// changes, the old picture must not be returned for the same id.
TEST_F(OutlineFixture, ThumbnailCacheMatchesByFingerprint)
{
    ChapterArtworkThumbnailCache cache;
    const QUuid id = QUuid::createUuid();
    const QByteArray png = pngBytes(3000, 2000);
    const auto thumb = ChapterArtworkThumbnailCache::makeThumbnail(png, 64, QSize(16, 16));
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width(), 64);
    // 3000 by 2000 scaled to a width of 64 gives a height of about 42.7.
    EXPECT_NEAR(thumb->height(), 43, 1) << "aspect ratio kept";
    // 64 pixels shown at a width of 16 give a ratio of 4. Without a display size there is nothing
    // to divide by, and the ratio stays 1.
    EXPECT_DOUBLE_EQ(thumb->devicePixelRatio(), 4.0);
    EXPECT_EQ(ChapterArtworkThumbnailCache::makeThumbnail(png, 64, QSize())->devicePixelRatio(), 1.0);
    EXPECT_FALSE(ChapterArtworkThumbnailCache::makeThumbnail(QByteArray("junk"), 64, QSize(16, 16)));

    cache.loadThumbnail(id, png);
    // Loading may finish later than the call, so the cache is read after the wait. Reading at once
    // could miss a thumbnail still being made.
    cache.waitForLoads();
    EXPECT_TRUE(cache.cachedThumbnail(id, png));
    EXPECT_FALSE(cache.cachedThumbnail(id, pngBytes(20, 20))) << "another cover misses";
    // Neither empty data nor undecodable bytes may add a key, and the empty data must not push out
    // the thumbnail already kept under this id.
    cache.loadThumbnail(id, QByteArray());
    cache.loadThumbnail(QUuid::createUuid(), QByteArray("junk"));
    cache.waitForLoads();
    EXPECT_EQ(cache.keys().size(), 1) << "no image, nothing stored";
    // A ready thumbnail is stored under 300 new ids, so that the limit is tested without decoding
    // the large picture each time.
    for (int i = 0; i < 300; ++i)
        cache.storeThumbnail(QUuid::createUuid(), png, *thumb);
    EXPECT_LE(cache.keys().size(), ChapterArtworkThumbnailCache::maxEntries);
}

// Checks the drawn pixels as well as the state, because the stop symbol takes the place of the
// duration text when the cell is painted and the model's data alone would not show that.
TEST_F(OutlineFixture, GrabAnExpandedChapterWithThePlayingTrack)
{
    Bookmark a = chapter("Chapter One", {track("one.mp3", 61), track("two.mp3", 62), track("three.mp3", 63)});
    store->setBookmarks({a, chapter("Chapter Two", {track("four.mp3", 300)})});
    show(420, 200);
    view->expand(indexOf(a.id));
    deps.playerStore->playBookmark(a.id, a.tracks[1].id());
    ASSERT_NE(engines->last(), nullptr);
    engines->last()->becomeReady(62);
    settle();
    EXPECT_TRUE(view->isRowPlaying(indexOf(a.tracks[1].id())));
    EXPECT_FALSE(view->isRowPlaying(indexOf(a.id))) << "an expanded chapter shows no symbol on its own row";
    EXPECT_EQ(ChapterOutlineDelegate::badgeText(3), QStringLiteral("3"));
    // A chapter with one file gets no badge, and above 99 the text stops growing: 100 gives "99+".
    EXPECT_EQ(ChapterOutlineDelegate::badgeText(1), QString());
    EXPECT_EQ(ChapterOutlineDelegate::badgeText(100), QStringLiteral("99+"));
    const QImage shot = window->grab().toImage();
    const QString out = QDir::temp().filePath(QStringLiteral("tolvane-outline.png"));
    EXPECT_TRUE(shot.save(out));
    // The stop symbol replaces the duration text of the playing track's row:
    // the playing row's cell holds the symbol at its right and no text, the
    // row above it its duration text.
    const QImage cells = view->viewport()->grab().toImage();
    // visualRect gives viewport coordinates, which is why the viewport was grabbed for the pixel
    // checks. In a picture of the whole window the same numbers could hit other pixels.
    const QRect playing = view->visualRect(indexOf(a.tracks[1].id()).siblingAtColumn(1));
    const QRect other = view->visualRect(indexOf(a.tracks[0].id()).siblingAtColumn(1));
    // The text area below leaves out 24 pixels of the cell. In a narrower cell it could shrink to
    // nothing, and counting no ink there would prove nothing.
    ASSERT_GT(playing.width(), 40);
    ASSERT_EQ(other.width(), playing.width());
    // Counts the pixels whose lightness differs from the background by more than 60. The
    // background is sampled from the cell's own corner, so a row with another background colour is
    // measured against itself.
    const auto inked = [&](const QRect& area, const QPoint& backgroundAt) {
        const QColor background = cells.pixelColor(backgroundAt);
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = cells.pixelColor(x, y);
                if (std::abs(c.lightness() - background.lightness()) > 60)
                    ++count;
            }
        return count;
    };
    // Left of where the symbol sits, and the symbol's own square.
    const auto textArea = [](const QRect& r) { return QRect(r.left() + 4, r.top(), r.width() - 4 - 20, r.height()); };
    // The square covers 4 by 4 pixels well inside the symbol, so a count of 16 means it is
    // completely filled. The text area ends 8 pixels to the left of it, so the symbol adds nothing
    // to the text count.
    const auto symbolArea = [](const QRect& r) { return QRect(r.right() - 12, r.center().y() - 2, 4, 4); };
    EXPECT_EQ(inked(textArea(playing), playing.topLeft() + QPoint(1, 1)), 0) << "no duration text beside the symbol";
    EXPECT_EQ(inked(symbolArea(playing), playing.topLeft() + QPoint(1, 1)), 16) << "the symbol is drawn";
    EXPECT_GT(inked(textArea(other), other.topLeft() + QPoint(1, 1)), 10) << "a row not playing shows its duration";
}

// Signals must grow with the number of chapters and not with the number of files, and the model
// must share the list it is given instead of copying it.
TEST_F(OutlineFixture, AFormatPassOverEveryFileUpdatesRowsInSpansAndKeepsEveryRowFindable)
{
    // A format pass gives every file its duration at once: the rows change in
    // place, a span of chapters and one span of files per chapter.
    ChapterOutlineModel model;
    QList<Bookmark> book = chapters(200);
    book[3].tracks << track("extra.mp3", 0);
    // The rows are the book's own list, not a copy of its chapters and files:
    // a pass over thousands of files would copy them all on every update.
    const auto holdsTheBooksOwnList = [&] {
        // The const references matter: indexing a non-const QList that shares its data detaches
        // it, and the comparison would then break the sharing it is meant to find.
        const QList<Bookmark>& given = book;
        const QList<Bookmark>& held = model.bookmarks();
        return held.isSharedWith(given) && held[3].tracks.isSharedWith(given[3].tracks);
    };
    ASSERT_EQ(model.setBookmarks(book), ChapterOutlineModel::Update::reset);
    EXPECT_TRUE(holdsTheBooksOwnList()) << "after a reset";
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    // Writing through non-const loops detaches the book from the list the model holds. The model
    // therefore still has the old durations and can compare them with the new ones.
    for (Bookmark& b : book)
        for (Track& t : b.tracks)
            t = t.withDuration(t.duration() + 7);
    EXPECT_EQ(model.setBookmarks(book), ChapterOutlineModel::Update::rowsUpdated);
    EXPECT_TRUE(holdsTheBooksOwnList()) << "after rows updated";
    EXPECT_EQ(reset.size(), 0);
    // One signal spans chapters 0 to 199, whose totals changed, and each of the 200 chapters sends
    // one for its files. The chapter with two files also sends just one.
    EXPECT_EQ(changed.size(), 1 + 200);
    EXPECT_EQ(changed.first().at(0).value<QModelIndex>().row(), 0);
    EXPECT_EQ(changed.first().at(1).value<QModelIndex>().row(), 199);
    // Column 1 is asked for, so the index leads to the duration. The added file started at 0
    // seconds and gained 7, hence 0:07.
    const QModelIndex extra = model.indexForId(book[3].tracks[1].id(), 1);
    ASSERT_TRUE(extra.isValid());
    EXPECT_EQ(extra.row(), 1);
    EXPECT_EQ(extra.data().toString(), QStringLiteral("0:07"));
    EXPECT_EQ(model.indexForId(book[199].id).row(), 199);

    changed.clear();
    EXPECT_EQ(model.setBookmarks(book), ChapterOutlineModel::Update::none);
    EXPECT_EQ(changed.size(), 0);
}

// Focused before its chapters arrive (a start with files): once they are in,
// the first row is the focused one and shows it (the window marks the focus),
// and the arrows start there — Down selects that first row, then the next.
// Up with nothing selected selects the focused row too.
TEST_F(OutlineFixture, TheFocusedRowShowsAfterAStartAndTheArrowsStartThere)
{
    // Down moves on from row 0 to row 1 with the second press. Up has nowhere to go from row 0 and
    // stays there.
    struct Case {
        const char* what;
        Qt::Key first;
        QList<int> afterFirst;
        QList<int> afterSecond;
    };
    const Case cases[] = {
        {"Down", Qt::Key_Down, {0}, {1}},
        {"Up", Qt::Key_Up, {0}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both rounds use the same fixture, so the list is emptied first. Otherwise the second
        // round would begin with chapters and a current row left by the first.
        store->setBookmarks({});
        show();
        // Cleared by hand, so that finding it set later proves that the arrival of the chapters
        // set it.
        window->setAttribute(Qt::WA_KeyboardFocusChange, false);
        ASSERT_TRUE(view->hasFocus());
        store->setBookmarks(chapters(3));
        // Keys sent before the rows are there would have nothing to move to, so the test waits
        // until the model has three rows, for up to 60 seconds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->outlineModel()->rowCount() == 3; }, 60000));
        settle();
        EXPECT_EQ(view->currentIndex().row(), 0);
        EXPECT_TRUE(window->testAttribute(Qt::WA_KeyboardFocusChange)) << "the focused row shows no ring";
        // Being current and being selected are separate: row 0 has the focus while the selection
        // is still empty.
        EXPECT_TRUE(view->selectedRows().isEmpty());
        QTest::keyClick(view, c.first);
        settle();
        EXPECT_EQ(view->selectedRows(), c.afterFirst);
        QTest::keyClick(view, c.first);
        settle();
        EXPECT_EQ(view->selectedRows(), c.afterSecond);
    }
}

// Each edit is applied to a copy of the same list, and the answer must be the smallest update that
// fits: none, changed rows, or a reset. For files changed in place, the signal must name the right
// row.
TEST_F(OutlineFixture, TheModelReloadsOnlyForANewFingerprintAndUpdatesExactlyTheRowsThatChanged)
{
    using Update = ChapterOutlineModel::Update;
    ChapterOutlineModel model;
    const QList<Bookmark> list{chapter("A", {track("a1.mp3", 10), track("a2.mp3", 20)}),
                               chapter("B", {track("b1.mp3", 5), track("b2.mp3", 6)}),
                               chapter("C", {track("c1.mp3", 7)})};
    ASSERT_EQ(model.setBookmarks(list), Update::reset);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    EXPECT_EQ(model.setBookmarks(list), Update::none) << "the same list";
    // Made apart, every chapter and file copied anew: nothing to show.
    QList<Bookmark> apart;
    // The copies share no track data with the first list but keep the same ids and fields. The
    // model must compare contents here, since a test for shared data alone would report a change.
    for (const Bookmark& b : list) {
        Bookmark copy = b;
        copy.tracks.clear();
        for (const Track& t : b.tracks)
            copy.tracks.append(Track(t.fields()));
        apart.append(copy);
    }
    EXPECT_EQ(model.setBookmarks(apart), Update::none) << "a list made apart";
    EXPECT_EQ(changed.count(), 0);

    // A fileChapter of -1 skips the row check, which suits the edits that end in a reset or in no
    // visible change.
    struct Case {
        const char* what;
        std::function<void(QList<Bookmark>&)> edit;
        Update update;
        int fileChapter = -1; // the chapter whose file rows are told of
        int firstFile = -1;
    };
    // A track is changed by taking its fields out, editing them and building a new track from
    // them. Fields that are not touched, the id among them, stay the same.
    const auto withFields = [](Track& t, const std::function<void(TrackFields&)>& change) {
        TrackFields f = t.fields();
        change(f);
        t = Track(f);
    };
    const QList<Case> cases = {
        {"the second file of B moved to another folder",
         [&](QList<Bookmark>& l) {
             withFields(l[1].tracks[1], [](TrackFields& f) { f.url = QUrl::fromLocalFile("/elsewhere/b2.mp3"); });
         },
         Update::rowsUpdated, 1, 1},
        {"only a format fact of a file",
         [&](QList<Bookmark>& l) { withFields(l[0].tracks[1], [](TrackFields& f) { f.cachedCodec = "mp3"; }); },
         Update::none},
        {"a file renamed in place", [&](QList<Bookmark>& l) { withFields(l[2].tracks[0], [](TrackFields& f) { f.title = "x"; }); },
         Update::rowsUpdated, 2, 0},
        {"a chapter renamed", [](QList<Bookmark>& l) { l[1].title = "B2"; }, Update::reset},
        {"a cover of another size", [](QList<Bookmark>& l) { l[2].artworkData = QByteArray("png"); }, Update::reset},
        {"a file more", [&](QList<Bookmark>& l) { l[2].tracks.append(track("c2.mp3", 1)); }, Update::reset},
        {"two chapters swapped", [](QList<Bookmark>& l) { l.swapItemsAt(0, 1); }, Update::reset},
    };
    for (const Case& c : cases) {
        // Emptying the model first makes the next line a true reset in each round. After the codec
        // edit, for example, setting the list directly would show no visible change and return
        // none.
        ASSERT_EQ(model.setBookmarks({}), Update::reset);
        ASSERT_EQ(model.setBookmarks(list), Update::reset);
        changed.clear();
        QList<Bookmark> edited = list;
        c.edit(edited);
        EXPECT_EQ(model.setBookmarks(edited), c.update) << c.what;
        if (c.fileChapter >= 0) {
            // A valid parent tells file rows from chapter rows. For the moved file of B this
            // counts the signals whose first row is 1 below chapter 1, and there must be exactly
            // one.
            const auto fileRows = std::count_if(changed.begin(), changed.end(), [&](const QList<QVariant>& args) {
                const QModelIndex from = args[0].toModelIndex();
                return from.parent().isValid() && from.parent().row() == c.fileChapter && from.row() == c.firstFile;
            });
            EXPECT_EQ(fileRows, 1) << c.what;
        }
        // The model takes over the new list even when it answers none: the codec edit changes no
        // row, yet the list held afterwards has to contain it.
        EXPECT_EQ(model.bookmarks(), edited) << c.what;
    }
}
