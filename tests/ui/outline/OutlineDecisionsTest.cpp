/*
 * Checks the outline's decisions with plain values, so no widget, window or event loop is needed.
 * Selection syncing, drop targets and key presses go through free functions that get the whole
 * situation as arguments, so a table of cases covers each of them. Scrolling depends on what
 * happened before and when, so those tests share a fixture whose clock they move by hand, and
 * there the order of calls matters. The small helpers at the top build ids and row lists that the
 * tables refer to by number.
 */
#include "ui/outline/OutlineDecisions.h"
#include "ui/outline/OutlineScrollState.h"

#include <gtest/gtest.h>

namespace outline_decisions_test {

// Gives the same id for the same number, so separate sets in a table can be compared by value.
QUuid uid(int n)
{
    // The number is padded to the 12 digits of the last UUID group, so 10 ends in 000000000010;
    // without the padding the text would not parse as a UUID.
    return QUuid(QStringLiteral("00000000-0000-0000-0000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

// Builds a set, so the order of the numbers has no effect and a repeated number counts once.
QSet<QUuid> ids(std::initializer_list<int> ns)
{
    QSet<QUuid> out;
    for (int n : ns)
        out.insert(uid(n));
    return out;
}

// Chapters 0..n-1 of `tracks[i]` files each; the chapters listed in
// `expanded` show their tracks.
QList<OutlineRowInfo> rowsOf(const QList<int>& tracks, const QSet<int>& expanded)
{
    QList<OutlineRowInfo> rows;
    for (int c = 0; c < tracks.size(); ++c) {
        // A chapter row has -1 as its track index and carries its file count even when collapsed,
        // so a drop on a closed chapter can still find its end. Track rows carry 0 there.
        rows.append({true, c, -1, tracks[c]});
        if (expanded.contains(c))
            for (int t = 0; t < tracks[c]; ++t)
                rows.append({false, c, t, 0});
    }
    return rows;
}

} // namespace outline_decisions_test

using namespace outline_decisions_test;

// In these cases the view model's selection is applied exactly when no drag is running and it
// wants a row the outline has not selected. Rows {0, 1} against {1, 2} apply because of row 2,
// though the counts match; {0, 1, 2} against {0} does not.
TEST(OutlineSelectionSync, ViewModelSelectionIsCarriedInOnlyWhenItShould)
{
    struct Case {
        const char* what;
        // The first set holds chapter ids and the second track ids, as the case of a track joining
        // the chapter shows.
        OutlineSelection outline;
        OutlineSelection viewModel;
        QList<int> outlineRows;
        QList<int> desiredRows;
        bool drag;
        bool apply;
        // False where an id has no row in the outline, such as track 9 below; the check by rows
        // alone is then left out.
        bool everyItemOnARow;
    };
    const Case cases[] = {
        {"agreement", {ids({1}), {}}, {ids({1}), {}}, {0}, {0}, false, false, true},
        {"undo selects another chapter", {ids({1}), {}}, {ids({2}), {}}, {0}, {1}, false, true, true},
        {"outline empty, view model one", {}, {ids({2}), {}}, {}, {1}, false, true, true},
        {"delete every chapter: both empty", {}, {}, {}, {}, false, false, true},
        {"outline holds three, view model one", {ids({1, 2, 3}), {}}, {ids({1}), {}}, {0, 1, 2}, {0}, false, false, true},
        {"drag in progress", {ids({1}), {}}, {ids({2}), {}}, {0}, {1}, true, false, true},
        {"ids without rows: rows already equal", {ids({1}), {}}, {ids({1}), ids({9})}, {0}, {0}, false, false, false},
        {"track joins the chapter", {ids({1}), {}}, {ids({1}), ids({7})}, {0}, {0, 1}, false, true, true},
        {"one more chapter wanted", {ids({1, 2, 3}), {}}, {ids({1, 2, 3, 4}), {}}, {0, 1, 2}, {0, 1, 2, 3},
         false, true, true},
        {"the same count on other rows", {ids({1, 2}), {}}, {ids({2, 3}), {}}, {0, 1}, {1, 2}, false, true, true},
    };
    for (const Case& c : cases) {
        // The ids and the rows are both passed in, because ids can differ while the selected rows
        // are equal, and then nothing is to be applied.
        EXPECT_EQ(shouldApplyViewModelSelection(c.outline, c.viewModel, c.outlineRows, c.desiredRows, c.drag), c.apply)
            << c.what;
        // Every item on a row of its own: the rows alone give the same answer.
        if (c.everyItemOnARow) {
            EXPECT_EQ(shouldApplyViewModelRows(c.outlineRows, c.desiredRows, c.drag), c.apply) << c.what;
        }
    }
}

// Following needs the old selection to remain and a little to be added: three to four or none to
// one scrolls, while one to ten does not. The cases leave open where between one and nine added
// items the limit lies.
TEST(OutlineSelectionSync, FollowingTheSelectionScrollsOnlyOnSmallGrowth)
{
    struct Case {
        QSet<QUuid> before;
        QSet<QUuid> after;
        // Overrides the growth rule: the same step from three to four that follows in the first
        // case is refused in the last.
        bool restoring;
        bool follow;
    };
    const Case cases[] = {
        {ids({1, 2, 3}), ids({1, 2, 3, 4}), false, true},
        {ids({1}), ids({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), false, false}, // grew by 9
        {ids({1}), ids({2}), false, false},                             // one for another
        {ids({1, 2, 3}), ids({5}), false, false},                       // shrink
        {ids({1}), ids({1}), false, false},                             // unchanged
        {ids({}), ids({4}), false, true},
        {ids({1, 2, 3}), ids({1, 2, 3, 4}), true, false},               // within a second of a restoration
    };
    for (const Case& c : cases)
        EXPECT_EQ(shouldFollowSelection(c.before, c.after, c.restoring), c.follow);
}

TEST(OutlineDropRetargeting, ChaptersLandBetweenChaptersAndTracksInsideOne)
{
    // Chapters 0 (2 files, expanded), 1 (1 file), 2 (3 files, expanded), 3 (0 files).
    const QList<OutlineRowInfo> rows = rowsOf({2, 1, 3, 0}, {0, 2});
    // The rows are 0 for chapter 0, 1 and 2 for its tracks, 3 for chapter 1, 4 for chapter 2, 5 to
    // 7 for its tracks and 8 for chapter 3. The row numbers in the table rest on this layout, so a
    // wrong count ends the test here.
    ASSERT_EQ(rows.size(), 9);
    using K = OutlineDragKind;
    struct Case {
        const char* what;
        K kind;
        // An index into the flat row list, not a chapter number; -1 stands for the empty space
        // below the rows.
        int row;
        bool upper;
        // The target is a parent chapter and an insertion index. No parent means a place between
        // chapters, and no target at all means the drop is refused. Tracks on the lower half of
        // row 6, which is track 1 of chapter 2, give {2, 2}: after that track, before the next.
        std::optional<OutlineDropTarget> target;
    };
    const Case cases[] = {
        {"first chapter below the last: empty space", K::chapters, -1, false, OutlineDropTarget{std::nullopt, 4}},
        {"upper half of the first row", K::chapters, 0, true, OutlineDropTarget{std::nullopt, 0}},
        {"lower half of the first row", K::chapters, 0, false, OutlineDropTarget{std::nullopt, 1}},
        {"lower half of a track row of an expanded chapter", K::chapters, 2, false, OutlineDropTarget{std::nullopt, 1}},
        {"upper half of chapter 1", K::chapters, 3, true, OutlineDropTarget{std::nullopt, 1}},
        {"lower half of the last row", K::chapters, 8, false, OutlineDropTarget{std::nullopt, 4}},
        {"tracks on the upper half of a chapter: first", K::tracks, 3, true, OutlineDropTarget{1, 0}},
        {"tracks on the lower half of a chapter: last", K::tracks, 4, false, OutlineDropTarget{2, 3}},
        {"between two track rows", K::tracks, 6, true, OutlineDropTarget{2, 1}},
        {"lower half of a track row", K::tracks, 6, false, OutlineDropTarget{2, 2}},
        {"tracks on empty space are refused", K::tracks, -1, false, std::nullopt},
        {"tracks onto a chapter without files", K::tracks, 8, false, OutlineDropTarget{3, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(retargetDrop(c.kind, rows, c.row, c.upper), c.target) << c.what;
    // With no rows the end of the list is also its start, so chapters can still be dropped at
    // index 0.
    EXPECT_EQ(retargetDrop(K::chapters, {}, -1, false), (OutlineDropTarget{std::nullopt, 0})) << "empty outline";
    EXPECT_EQ(dragKindOfMarker("tv-local-dnd-bookmark"), K::chapters);
    EXPECT_EQ(dragKindOfMarker("tv-local-dnd-track"), K::tracks);
    // Data that is neither marker, such as a file path, gives no kind, so it is not mistaken for a
    // drag from within the outline.
    EXPECT_EQ(dragKindOfMarker("/home/u/file.mp3"), std::nullopt);
}

TEST(OutlineKeys, KeysMapToActionsOrPassThrough)
{
    using A = OutlineKeyAction;
    // The base that most contexts below are copied from. Each copy is taken after these fields are
    // set, so a field changed here reaches the copies too, while a line added after a copy does
    // not.
    OutlineKeyContext chapter;
    chapter.hasSelectedRow = true;
    chapter.selectedIsChapter = true;
    chapter.selectedChapterCount = 1;
    OutlineKeyContext threeChapters = chapter;
    threeChapters.selectedChapterCount = 3;
    // Has a selected row but leaves the chapter flag at its default, which makes it a track; the
    // rename keys then pass through.
    OutlineKeyContext track;
    track.hasSelectedRow = true;
    OutlineKeyContext nothing;
    OutlineKeyContext focusedChapter;
    // Focus without selection: F2 renames the focused chapter, while Return passes through.
    focusedChapter.focusedIsChapter = true;
    OutlineKeyContext library = chapter;
    library.libraryMode = true;
    OutlineKeyContext libraryExpanded = library;
    libraryExpanded.selectedIsExpandedChapter = true;
    OutlineKeyContext editing = chapter;
    editing.editing = true;
    OutlineKeyContext closedGate = chapter;
    // The gate has to be open by default, since the other contexts never set it and still expect
    // actions.
    closedGate.gateOpen = false;
    OutlineKeyContext repeat = chapter;
    repeat.autoRepeat = true;

    const auto ctrl = Qt::ControlModifier;
    const auto alt = Qt::AltModifier;
    struct Case {
        const char* what;
        int key;
        // The keypad flag is ignored, so Enter and Alt+Down from the keypad still match. Other
        // extra modifiers count: Ctrl+F2 and Ctrl+Shift+G pass through although F2 and Ctrl+G act.
        Qt::KeyboardModifiers mods;
        OutlineKeyContext context;
        // Swallowing and passing through differ: a swallowed key stops here, as with plain
        // Backspace or a held Space, while a passed one goes on to whatever handles it next.
        A action;
    };
    const Case cases[] = {
        {"Return, one chapter", Qt::Key_Return, {}, chapter, A::beginRename},
        {"Enter, one chapter", Qt::Key_Enter, Qt::KeypadModifier, chapter, A::beginRename},
        {"Return, three chapters", Qt::Key_Return, {}, threeChapters, A::batchRename},
        {"Return on a track", Qt::Key_Return, {}, track, A::passThrough},
        {"Return, nothing selected", Qt::Key_Return, {}, nothing, A::passThrough},
        {"F2, one chapter", Qt::Key_F2, {}, chapter, A::beginRename},
        {"F2, three chapters", Qt::Key_F2, {}, threeChapters, A::batchRename},
        {"F2 on a track", Qt::Key_F2, {}, track, A::passThrough},
        {"F2 on a focused, unselected chapter", Qt::Key_F2, {}, focusedChapter, A::renameFocused},
        {"Return on a focused, unselected chapter", Qt::Key_Return, {}, focusedChapter, A::passThrough},
        {"F2 on a focused, unselected track", Qt::Key_F2, {}, nothing, A::passThrough},
        {"Ctrl+F2", Qt::Key_F2, ctrl, chapter, A::passThrough},
        {"editing: F2 goes to the editor", Qt::Key_F2, {}, editing, A::passThrough},
        {"Space with a row goes to Play / Stop", Qt::Key_Space, {}, chapter, A::passThrough},
        {"Space held down", Qt::Key_Space, {}, repeat, A::swallow},
        {"Space with nothing goes to Play / Stop", Qt::Key_Space, {}, nothing, A::passThrough},
        {"Ctrl+G", Qt::Key_G, ctrl, chapter, A::joinOrSplit},
        {"G alone", Qt::Key_G, {}, chapter, A::passThrough},
        {"Backspace alone", Qt::Key_Backspace, {}, chapter, A::swallow},
        {"Ctrl+Backspace", Qt::Key_Backspace, ctrl, chapter, A::remove},
        {"Delete", Qt::Key_Delete, {}, chapter, A::remove},
        {"Alt+Up", Qt::Key_Up, alt, chapter, A::moveUp},
        {"Alt+Down from the keypad", Qt::Key_Down, alt | Qt::KeypadModifier, chapter, A::moveDown},
        {"Alt+Shift+Up", Qt::Key_Up, alt | Qt::ShiftModifier, chapter, A::extendUp},
        {"Alt+Shift+Down", Qt::Key_Down, alt | Qt::ShiftModifier, chapter, A::extendDown},
        {"plain Up", Qt::Key_Up, {}, chapter, A::passThrough},
        {"Left outside library mode", Qt::Key_Left, {}, chapter, A::passThrough},
        {"Left in library mode", Qt::Key_Left, {}, library, A::focusSidebar},
        {"Left on an expanded chapter collapses it", Qt::Key_Left, {}, libraryExpanded, A::passThrough},
        {"Ctrl+Left in library mode", Qt::Key_Left, ctrl, library, A::passThrough},
        {"editing: Return goes to the editor", Qt::Key_Return, {}, editing, A::passThrough},
        {"editing: Space goes to the editor", Qt::Key_Space, {}, editing, A::passThrough},
        {"another window is in front", Qt::Key_Space, {}, closedGate, A::passThrough},
        {"Ctrl+Shift+G", Qt::Key_G, ctrl | Qt::ShiftModifier, chapter, A::passThrough},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outlineKeyAction(c.key, c.mods, c.context), c.action) << c.what;
}

// Gives each test a fresh scroll state and its own clock in seconds, so time limits are tested
// without waiting.
class ScrollStateFixture : public ::testing::Test {
protected:
    // Declared before the state so that it is initialised first, and the clock reads 100 even if
    // it is called during construction.
    double now = 100;
    // The lambda reads the member at each call, so adding to the clock in a test takes effect at
    // once.
    ScrollState state{[this] { return now; }};
};

TEST_F(ScrollStateFixture, GracePeriodLastsOneSecondAfterTheLastUserSelection)
{
    EXPECT_FALSE(state.isWithinGracePeriod());
    state.noteUserSelection();
    now += 0.6;
    // Restarts the period at 100.6. Counted from the first selection alone it would have ended at
    // 101, before the check at 101.5.
    state.noteUserSelection();
    now += 0.9;
    EXPECT_TRUE(state.isWithinGracePeriod()) << "1.5 s after the first, 0.9 s after the second";
    now += 0.1;
    EXPECT_FALSE(state.isWithinGracePeriod());
}

TEST_F(ScrollStateFixture, VisibleRectanglesAreRecordedUnlessTheyJumpImplausibly)
{
    state.recordVisibleRect(QRectF(0, 300, 200, 0));
    EXPECT_EQ(state.lastValidVisibleRect, QRectF()) << "zero height is never recorded";
    // A rectangle without height is not taken for a throw back to the top either.
    EXPECT_EQ(state.checkForYReset(QRectF(0, 0, 200, 0)), std::nullopt);

    state.recordVisibleRect(QRectF(0, 300, 200, 400));
    state.recordVisibleRect(QRectF(0, 800, 200, 400));
    EXPECT_EQ(state.lastValidVisibleRect.y(), 300) << "a jump of exactly 500 is not recorded";
    // The jump is measured from the last recorded position, which is still 300 because the
    // rectangle at 800 was turned down.
    state.recordVisibleRect(QRectF(0, 799, 200, 400));
    EXPECT_EQ(state.lastValidVisibleRect.y(), 799) << "a jump of 499 is";
}

TEST_F(ScrollStateFixture, AThrowBackToTheTopIsRepairedOnceWithinHalfASecond)
{
    state.recordVisibleRect(QRectF(0, 400, 200, 300));
    // The answer is the position to scroll back to, taken from the last recorded rectangle.
    EXPECT_EQ(state.checkForYReset(QRectF(0, 0, 200, 300)), QPointF(0, 400));
    now += 0.3;
    // Only 0.3 seconds after the repair, so it is not repeated; this keeps the outline from
    // fighting a list that really is at the top. A y of 1 is tried here instead of 0.
    EXPECT_EQ(state.checkForYReset(QRectF(0, 1, 200, 300)), std::nullopt);
    EXPECT_EQ(state.lastValidVisibleRect.y(), 1) << "the second throw-back is taken as the position";

    state.recordVisibleRect(QRectF(0, 300, 200, 300));
    // The clock is now 0.6 seconds past the repair, so the half-second limit no longer explains a
    // refusal and the grace period has to.
    now += 0.3;
    state.noteUserSelection();
    // Recorded again because noting a user selection can drop the stored rectangle, as the
    // restoration test below shows; without one there would be nothing to return to.
    state.recordVisibleRect(QRectF(0, 300, 200, 300));
    EXPECT_EQ(state.checkForYReset(QRectF(0, 0, 200, 300)), std::nullopt) << "within the grace period";
}

TEST_F(ScrollStateFixture, ScrollTargetsFollowTheRowsVisibility)
{
    const QRectF visible(0, 100, 200, 300);
    // The row spans 97 to 117 and the view begins at 100, so 17 of its 20 units show, which is
    // enough to stay put.
    EXPECT_EQ(state.scrollTarget(5, QRectF(0, 97, 200, 20), visible), std::nullopt) << "85 % visible";
    // A row that needed no scrolling is not remembered, so a later request for it is not held
    // back.
    EXPECT_EQ(state.lastScrolledToRow, -1);
    EXPECT_EQ(state.scrollTarget(9, QRectF(0, 20, 200, 20), visible), QPointF(0, 20)) << "above: its top";
    // The row scrolled to last is remembered, and the same request gives no second scroll even
    // though the visible rectangle has not moved.
    EXPECT_EQ(state.scrollTarget(9, QRectF(0, 20, 200, 20), visible), std::nullopt) << "asked twice";
    // The row ends at 620 and the view is 300 high, so 620 - 300 = 320 puts its bottom edge at the
    // view's bottom.
    EXPECT_EQ(state.scrollTarget(30, QRectF(0, 600, 200, 20), visible), QPointF(0, 320)) << "below: bottom aligned";
    // Only 390 to 400 of the row shows, half of it, so it scrolls: 410 - 300 = 110.
    EXPECT_EQ(state.scrollTarget(31, QRectF(0, 390, 200, 20), visible), QPointF(0, 110)) << "half hidden below";
}

TEST_F(ScrollStateFixture, PendingRestorationsScrollOnlyWhereTheDocumentStillReaches)
{
    QList<QPointF> scrolls;
    auto scrollTo = [&](const QPointF& p) { scrolls.append(p); };
    state.captureScrollPosition(QPointF(0, 800));
    // The saved position 800 lies beyond the height of 600, so the scroll callback is not called.
    EXPECT_FALSE(state.restorePendingScroll(600, scrollTo));
    EXPECT_TRUE(scrolls.isEmpty());
    // A position out of reach is dropped, not kept for a later and longer document, and no
    // restoration time is set, so no restoration window opens.
    EXPECT_EQ(state.pendingScrollRestoration, std::nullopt);
    EXPECT_EQ(state.lastRestorationTime, std::nullopt);

    state.captureScrollPosition(QPointF(0, 500));
    EXPECT_TRUE(state.restorePendingScroll(600, scrollTo));
    EXPECT_EQ(scrolls, QList<QPointF>{QPointF(0, 500)});
    EXPECT_TRUE(state.isWithinRestorationWindow());

    // A user selection half a second later keeps a new capture and the stored rectangle.
    state.recordVisibleRect(QRectF(0, 500, 200, 300));
    state.captureScrollPosition(QPointF(0, 450));
    now += 0.5;
    // Only 0.5 seconds after the restoration, so the selection is treated as part of it and clears
    // nothing.
    state.noteUserSelection();
    EXPECT_EQ(state.pendingScrollRestoration, QPointF(0, 450));
    EXPECT_EQ(state.lastValidVisibleRect.y(), 500);
    // One and a half seconds later both go.
    now += 1.0;
    // The same call as before, now 1.5 seconds after the restoration and outside its window,
    // clears both the capture and the rectangle.
    state.noteUserSelection();
    EXPECT_EQ(state.pendingScrollRestoration, std::nullopt);
    EXPECT_EQ(state.lastValidVisibleRect, QRectF());
}

// A selection change made by the program must not be handed over as if the user had made it;
// otherwise an update from the view model could come back to it as a new selection.
TEST(SelectionSyncStateValue, OnlyIdleAndUserInitiatedHandOver)
{
    EXPECT_TRUE(SelectionSyncState::idle().acceptsUserSelection());
    EXPECT_TRUE(SelectionSyncState::userInitiated(3).acceptsUserSelection());
    EXPECT_FALSE(SelectionSyncState::programmaticUpdate("External callback").acceptsUserSelection());
    EXPECT_FALSE(SelectionSyncState::callbackSuppressed("x").acceptsUserSelection());
    EXPECT_FALSE(SelectionSyncState::viewModelUpdate(SelectionSyncState::UpdateSource::undo).acceptsUserSelection());
    EXPECT_EQ(SelectionSyncState::callbackSuppressed("a"), SelectionSyncState::callbackSuppressed("a"));
    // Equality looks at the kind of state as well as the text: both carry "a" and still differ.
    EXPECT_FALSE(SelectionSyncState::callbackSuppressed("a") == SelectionSyncState::programmaticUpdate("a"));
}
