/*
 * Computes pane widths and window frames from the stored column widths, the divider thickness and
 * the screen area. The functions keep no state, and only frameMargins looks at a widget.
 * fittedFrame and showTargetFrame choose a width and let keptOnArea settle the horizontal place;
 * keepFrameOnArea then corrects both directions, using the margins from frameMargins so that the
 * title bar counts too.
 */
#include "ui/library/window/LibraryPaneGeometry.h"
#include "ui/components/ScreenFit.h"

#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace LibraryPaneGeometry {

int requiredPanesWidth(int divider)
{
    return sourcesMinWidth + booksMinWidth + editorMinWidth + 2 * divider;
}

DividerPositions dividerPositions(int splitWidth, int divider, int storedSources, int storedBooks)
{
    // The floor of 500 keeps both columns at their minimum even in a split too narrow for three
    // panes; the editor's share is then what falls short.
    const int available = std::max(splitWidth - editorMinWidth - 2 * divider, columnsMinWidth);
    int s = storedSources;
    int b = storedBooks;
    if (available < s + b) {
        // With dividers of 1 and stored widths 260 and 400, a split of 1100 leaves 603, so books
        // shrinks to 343 and sources stays at 260. A split of 1020 leaves 523: books stops at 280
        // and sources gives way to 243.
        b = std::max(booksMinWidth, available - s);
        if (available < s + b)
            s = std::max(sourcesMinWidth, available - b);
    }
    return {s, b, s, s + divider + b};
}

QRect keptOnArea(const QRect& frame, int width, const std::optional<QRect>& area)
{
    QRect result(frame.x(), frame.y(), width, frame.height());
    if (area) {
        // Computed from x and width because QRect::right() is one less than this edge.
        const int areaRight = area->x() + area->width();
        // On an area from 0 to 1440, a frame at x 800 that becomes 997 wide moves to 443. If it is
        // wider than the area, the left edges line up.
        if (result.x() + width > areaRight)
            result.moveLeft(std::max(area->x(), areaRight - width));
    }
    return result;
}

std::optional<QRect> fittedFrame(const QRect& frame, int divider, int storedSources, int storedBooks,
                                 const std::optional<QRect>& area)
{
    const int required = 2 * divider + storedSources + storedBooks + editorMinWidth;
    if (frame.width() >= required)
        return std::nullopt;
    const int width = area ? std::min(required, area->width()) : required;
    return keptOnArea(frame, width, area);
}

QRect showTargetFrame(const QRect& frame, int storedSources, int storedBooks, const std::optional<QRect>& area)
{
    int width = storedSources + storedBooks + frame.width();
    if (area)
        width = std::min(width, area->width());
    return keptOnArea(frame, width, area);
}

QRect hideTargetFrame(const QRect& frame, int editorWidth)
{
    return QRect(frame.x(), frame.y(), std::max(editorWidth, editorMinWidth), frame.height());
}

bool canFitPanels(int divider, bool windowIsResized, const std::optional<QRect>& area, int windowWidth)
{
    // This case must come first: the line below reads the area without checking it again.
    if (windowIsResized && !area)
        return true;
    const int width = windowIsResized ? area->width() : windowWidth;
    return width >= requiredPanesWidth(divider);
}

bool shouldStoreWidth(double width, double lastStored, double lower, double upper)
{
    // Both limits are included. The distance of 1 keeps tiny differences from being written: 250.4
    // after 250 is not stored.
    return width >= lower && width <= upper && std::abs(width - lastStored) >= 1.0;
}

int clampedScrollValue(int value, int lowest, int highest)
{
    // A range turned upside down, such as 0 to -10, collapses to its lowest value, so any position
    // gives 0.
    return std::min(std::max(highest, lowest), std::max(value, lowest));
}

QRect keepFrameOnArea(const QRect& client, const QMargins& frame, const QRect& area)
{
    if (!area.isValid())
        return client;
    const int width = std::min(client.width(), area.width() - frame.left() - frame.right());
    const int height = std::min(client.height(), area.height() - frame.top() - frame.bottom());
    // The inner maximum keeps the upper bound from falling below the lower one, which std::clamp
    // requires. The 1 makes up for the inclusive right(): on an area 1440 wide from 0, without
    // margins, a client 1000 wide may start at 440 at most.
    const int left = std::clamp(client.left(), area.left() + frame.left(),
                                std::max(area.left() + frame.left(), area.right() - frame.right() - width + 1));
    const int top = std::clamp(client.top(), area.top() + frame.top(),
                               std::max(area.top() + frame.top(), area.bottom() - frame.bottom() - height + 1));
    // Margins larger than the area would make the size zero or negative, hence the floor of 1.
    return QRect(left, top, std::max(1, width), std::max(1, height));
}

QMargins frameMargins(const QWidget* window)
{
    if (!window)
        return {};
    const QRect client = window->geometry();
    const QRect frame = ScreenFit::frameGeometry(window);
    // Before its first showing a window has no frame yet: a title bar of
    // the style's height stands in for the one it will get.
    if (frame == client && !window->isVisible())
        return QMargins(0, window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window), 0, 0);
    return QMargins(std::max(0, client.left() - frame.left()), std::max(0, client.top() - frame.top()),
                    std::max(0, frame.right() - client.right()), std::max(0, frame.bottom() - client.bottom()));
}

} // namespace LibraryPaneGeometry
