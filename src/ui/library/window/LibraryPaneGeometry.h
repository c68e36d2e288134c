#pragma once
// The arithmetic of the library window's three panes: the width limits of
// the sources column, the books column and the editor, where the two
// dividers go for the stored column widths, how the window grows or shrinks
// when the columns are shown or hidden, and when a dragged width is stored.

#include <QMargins>
#include <QRect>

class QWidget;

#include <optional>

namespace LibraryPaneGeometry {

inline constexpr int sourcesMinWidth = 220;
inline constexpr int sourcesMaxWidth = 280;
inline constexpr int booksMinWidth = 280;
inline constexpr int booksMaxWidth = 420;
inline constexpr int editorMinWidth = 495;
// The two columns together at their narrowest.
inline constexpr int columnsMinWidth = sourcesMinWidth + booksMinWidth;
// The library window's content is never lower than this.
inline constexpr int windowMinHeight = 513;

// The width three panes need: 995 plus two dividers.
int requiredPanesWidth(int divider);

struct DividerPositions {
    int sources = 0; // width of the sources column (divider 0 starts here)
    int books = 0;   // width of the books column
    int first = 0;   // x of divider 0
    int second = 0;  // x of divider 1
    bool operator==(const DividerPositions&) const = default;
};

// Where the dividers go in a split `splitWidth` wide with dividers `divider`
// thick for the stored widths (already within their ranges): the columns
// get at most the room the editor's minimum leaves (never less than 500),
// the books column giving way first, then the sources column.
DividerPositions dividerPositions(int splitWidth, int divider, int storedSources, int storedBooks);

// A frame of `width` that keeps the window on `area`: the left edge moves in
// when the right edge would pass the area's right edge, never past its left
// edge. Origin y and height are kept.
QRect keptOnArea(const QRect& frame, int width, const std::optional<QRect>& area);

// The frame a window needs when it comes on screen with the columns shown:
// none when it is wide enough already; otherwise the required width (at
// most the area's width) kept on the area.
std::optional<QRect> fittedFrame(const QRect& frame, int divider, int storedSources, int storedBooks,
                                 const std::optional<QRect>& area);

// The target frame of showing the columns: the window grows by the two
// stored widths (at most to the area's width), kept on the area.
QRect showTargetFrame(const QRect& frame, int storedSources, int storedBooks, const std::optional<QRect>& area);
// The target frame of hiding them: the editor's width (at least its
// minimum), left edge kept.
QRect hideTargetFrame(const QRect& frame, int editorWidth);

// Whether there is room to show the columns: compared with the area's
// width when the window is resized (no area: always room), with the
// window's own width otherwise.
bool canFitPanels(int divider, bool windowIsResized, const std::optional<QRect>& area, int windowWidth);

// Whether a column's new width is stored: within [lower, upper] and at
// least 1 away from the width stored last.
bool shouldStoreWidth(double width, double lastStored, double lower, double upper);

// A scroll position moved back into [lowest, highest] (highest below lowest
// counts as lowest).
int clampedScrollValue(int value, int lowest, int highest);

// A window's client rectangle moved (and, when taller or wider than the
// area, shrunk) so that its whole frame, title bar included, lies on the
// available `area`; `frame` is what the frame adds on each side.
QRect keepFrameOnArea(const QRect& client, const QMargins& frame, const QRect& area);

// The frame a window adds around its client rectangle (before its first
// showing: a title bar of the style's height).
QMargins frameMargins(const QWidget* window);

} // namespace LibraryPaneGeometry
