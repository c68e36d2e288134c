/*
 * Pure decisions for the outline: each answer follows from the arguments alone, nothing is stored,
 * and none of the functions calls another. The outline passes in a snapshot of rows, selection or
 * key state and acts on the answer itself. For a drop, the marker text first gives the drag kind,
 * and that kind then chooses the rule by which the drop is retargeted.
 */
#include "ui/outline/OutlineDecisions.h"

#include <QString>

#include <algorithm>

bool shouldApplyViewModelSelection(const OutlineSelection& outline, const OutlineSelection& viewModel,
                                   const QList<int>& outlineRows, const QList<int>& desiredRows,
                                   bool dragInProgress)
{
    if (dragInProgress || outline == viewModel)
        return false;
    // Chapters and tracks are counted together, and equal counts go on: one chapter here against
    // one track there is left to the row comparison.
    if (outline.count() > viewModel.count())
        return false;
    // Rows mostly come sorted already: a copy is sorted only when they do not.
    const auto sortedRows = [](const QList<int>& rows) {
        if (std::is_sorted(rows.begin(), rows.end()))
            return rows;
        QList<int> copy = rows;
        std::sort(copy.begin(), copy.end());
        return copy;
    };
    const QList<int> have = sortedRows(outlineRows);
    // Several items may share a row, so repeats are dropped here, which needs the sorted order.
    // Outline rows 4, 2 against desired 2, 4, 4 both become 2, 4 and nothing is applied. The
    // outline's own rows are not thinned, so each must be passed once.
    QList<int> want = sortedRows(desiredRows);
    if (std::adjacent_find(want.begin(), want.end()) != want.end())
        want.erase(std::unique(want.begin(), want.end()), want.end());
    return have != want;
}

bool shouldApplyViewModelRows(const QList<int>& outlineRows, const QList<int>& desiredRows, bool dragInProgress)
{
    if (dragInProgress || outlineRows.size() > desiredRows.size())
        return false;
    // Nothing is sorted here, so both lists must come in the same order: 2, 4 against 4, 2 counts
    // as a difference.
    return outlineRows != desiredRows;
}

bool shouldFollowSelection(const QSet<QUuid>& oldSnapshot, const QSet<QUuid>& newSnapshot,
                           bool withinRestorationWindow)
{
    const qsizetype oldSize = oldSnapshot.size();
    const qsizetype newSize = newSnapshot.size();
    if (oldSnapshot == newSnapshot || withinRestorationWindow)
        return false;
    if (newSize < oldSize)
        return false;
    if (oldSize == 1 && newSize == 1)
        return false;
    // The growth is zero or more by now. Going from 2 items to 7 scrolls, from 2 to 8 does not,
    // and swapping one item of several scrolls too.
    return newSize - oldSize < 6;
}

std::optional<OutlineDropTarget> retargetDrop(OutlineDragKind kind, const QList<OutlineRowInfo>& rows, int row,
                                              bool upperHalf)
{
    const int rowCount = int(rows.size());
    const bool onRow = row >= 0 && row < rowCount;
    if (kind == OutlineDragKind::chapters) {
        // The number of rows above the gap. With rows chapter, track, track, chapter, the lower
        // half of row 1 gives 2; one chapter lies above, so the drop lands at index 1, before the
        // second chapter.
        const int line = onRow ? (upperHalf ? row : row + 1) : rowCount;
        if (line < 1 || rowCount == 0)
            return OutlineDropTarget{std::nullopt, 0};
        int chapters = 0;
        for (int r = 0; r < std::min(line, rowCount); ++r)
            chapters += rows[r].isChapter ? 1 : 0;
        return OutlineDropTarget{std::nullopt, chapters};
    }
    if (!onRow)
        return std::nullopt;
    const OutlineRowInfo& info = rows[row];
    // The lower half appends after the chapter's last track, whether or not its tracks have rows
    // showing.
    if (info.isChapter)
        return OutlineDropTarget{info.chapterIndex, upperHalf ? 0 : info.trackCount};
    if (info.trackIndex < 0)
        return std::nullopt;
    return OutlineDropTarget{info.chapterIndex, upperHalf ? info.trackIndex : info.trackIndex + 1};
}

std::optional<OutlineDragKind> dragKindOfMarker(const QString& text)
{
    if (text == QLatin1String(chapterDragMarker))
        return OutlineDragKind::chapters;
    if (text == QLatin1String(trackDragMarker))
        return OutlineDragKind::tracks;
    return std::nullopt;
}

OutlineKeyAction outlineKeyAction(int key, Qt::KeyboardModifiers modifiers, const OutlineKeyContext& c)
{
    // Comes before every key, so an open title editor keeps its arrows, Backspace and Return.
    if (!c.gateOpen || c.editing)
        return OutlineKeyAction::passThrough;
    // Arrow keys from the keypad carry the keypad flag; it is no modifier here.
    const Qt::KeyboardModifiers mods = modifiers & ~Qt::KeypadModifier;
    const bool plain = mods == Qt::NoModifier;
    switch (key) {
    case Qt::Key_Left:
        if (plain && c.libraryMode) {
            // An expanded chapter leaves Left to the tree view, which collapses it; the next Left
            // then hands over the focus.
            if (c.hasSelectedRow && c.selectedIsExpandedChapter)
                return OutlineKeyAction::passThrough;
            return OutlineKeyAction::focusSidebar;
        }
        break;
    case Qt::Key_Up:
    case Qt::Key_Down: {
        const bool up = key == Qt::Key_Up;
        // Modifiers are compared exactly, so Ctrl+Alt+Up matches neither case and passes through.
        if (mods == (Qt::AltModifier | Qt::ShiftModifier))
            return up ? OutlineKeyAction::extendUp : OutlineKeyAction::extendDown;
        if (mods == Qt::AltModifier)
            return up ? OutlineKeyAction::moveUp : OutlineKeyAction::moveDown;
        break;
    }
    case Qt::Key_Backspace:
        if (plain)
            return OutlineKeyAction::swallow;
        if (mods == Qt::ControlModifier)
            return OutlineKeyAction::remove;
        break;
    case Qt::Key_Delete:
        if (plain || mods == Qt::ControlModifier)
            return OutlineKeyAction::remove;
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_F2: // the desktop's rename key
        // The row flags and the count come from different sources; a selected chapter row with a
        // count of 0 passes through.
        if (plain && c.hasSelectedRow && c.selectedIsChapter) {
            if (c.selectedChapterCount == 1)
                return OutlineKeyAction::beginRename;
            if (c.selectedChapterCount > 1)
                return OutlineKeyAction::batchRename;
        }
        // F2 names the row it is pressed on even when nothing is selected.
        if (plain && key == Qt::Key_F2 && !c.hasSelectedRow && c.focusedIsChapter)
            return OutlineKeyAction::renameFocused;
        break;
    case Qt::Key_Space:
        // A held Space plays nothing; a single press goes on to the window's
        // Play / Stop, the one rule for playing and pausing.
        if (plain && c.autoRepeat)
            return OutlineKeyAction::swallow;
        break;
    case Qt::Key_G:
        if (mods == Qt::ControlModifier)
            return OutlineKeyAction::joinOrSplit;
        break;
    default:
        break;
    }
    return OutlineKeyAction::passThrough;
}
