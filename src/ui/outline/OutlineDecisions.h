#pragma once
// The chapter outline's decisions that need no widget: carrying the view
// model's selection into the outline, following the selection with scrolls,
// retargeting a drop, and what a key does. The outline view asks these and
// carries out the answer.

#include <QList>
#include <QSet>
#include <QUuid>
#include <Qt>

#include <optional>

// ----------------------------------------------------------- selection sync

struct OutlineSelection {
    QSet<QUuid> chapters;
    QSet<QUuid> tracks;
    qsizetype count() const { return chapters.size() + tracks.size(); }
    bool operator==(const OutlineSelection& other) const = default;
};

// Whether the refresh replaces the outline's selected rows by the rows of the
// view model's selection: never during a drag from the outline, never when
// the outline holds more than the view model (a selection the user is still
// growing), and only when the two disagree and the rows differ.
bool shouldApplyViewModelSelection(const OutlineSelection& outline, const OutlineSelection& viewModel,
                                   const QList<int>& outlineRows, const QList<int>& desiredRows,
                                   bool dragInProgress);
// The same question when every row the outline holds is on screen and every
// item of the view model's selection is on a row of `desiredRows`: a row is
// one item then, so the rows alone answer it, with no set of items made.
bool shouldApplyViewModelRows(const QList<int>& outlineRows, const QList<int>& desiredRows, bool dragInProgress);

// Whether a change of the selection snapshot scrolls to the selection: it
// changed, no restoration happened within the last second, it did not
// shrink, it is not one single item replaced by another, and it grew by
// fewer than six items.
bool shouldFollowSelection(const QSet<QUuid>& oldSnapshot, const QSet<QUuid>& newSnapshot,
                           bool withinRestorationWindow);

// ----------------------------------------------------------- drag and drop

// One visible row of the outline as the drop sees it.
struct OutlineRowInfo {
    bool isChapter = true;
    int chapterIndex = 0;  // the chapter, or the track's chapter
    int trackIndex = -1;   // position among the chapter's tracks (tracks only)
    int trackCount = 0;    // tracks of the chapter (chapter rows)
};

enum class OutlineDragKind { chapters, tracks };

struct OutlineDropTarget {
    std::optional<int> chapterIndex; // none: between chapters (root)
    int childIndex = 0;
    bool operator==(const OutlineDropTarget& other) const = default;
};

// Where a drop over `row` (-1: below every row), in its upper half or not,
// really lands. Chapters go only between chapters; tracks go into a chapter.
// None: refused.
std::optional<OutlineDropTarget> retargetDrop(OutlineDragKind kind, const QList<OutlineRowInfo>& rows, int row,
                                              bool upperHalf);

// The pasteboard markers of the outline's own drags.
inline constexpr const char* chapterDragMarker = "tv-local-dnd-bookmark";
inline constexpr const char* trackDragMarker = "tv-local-dnd-track";
std::optional<OutlineDragKind> dragKindOfMarker(const QString& text);

// ----------------------------------------------------------- keys

enum class OutlineKeyAction {
    passThrough,    // the tree view's own handling
    swallow,        // consumed, nothing happens
    focusSidebar,   // hand the focus to the library's books column
    extendUp,
    extendDown,
    moveUp,
    moveDown,
    beginRename,
    renameFocused,  // select the focused (unselected) chapter row and rename it
    batchRename,
    joinOrSplit,
    remove,
};

struct OutlineKeyContext {
    bool gateOpen = true;          // the outline's window is the active one, no dialog over it
    bool editing = false;          // a title editor is open
    bool libraryMode = false;
    bool hasSelectedRow = false;
    bool selectedIsChapter = false;
    bool selectedIsExpandedChapter = false;
    bool focusedIsChapter = false; // the row of the keyboard focus, selected or not, is a chapter
    qsizetype selectedChapterCount = 0; // the view model's chapter selection
    bool autoRepeat = false;
};

OutlineKeyAction outlineKeyAction(int key, Qt::KeyboardModifiers modifiers, const OutlineKeyContext& context);
