#include "ui/library/window/LibraryPaneGeometry.h"

#include <algorithm>
#include <cmath>

namespace LibraryPaneGeometry {

int requiredPanesWidth(int divider)
{
    return sourcesMinWidth + booksMinWidth + editorMinWidth + 2 * divider;
}

DividerPositions dividerPositions(int splitWidth, int divider, int storedSources, int storedBooks)
{
    const int available = std::max(splitWidth - editorMinWidth - 2 * divider, columnsMinWidth);
    int s = storedSources;
    int b = storedBooks;
    if (available < s + b) {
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
        const int areaRight = area->x() + area->width();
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
    if (windowIsResized && !area)
        return true;
    const int width = windowIsResized ? area->width() : windowWidth;
    return width >= requiredPanesWidth(divider);
}

bool shouldStoreWidth(double width, double lastStored, double lower, double upper)
{
    return width >= lower && width <= upper && std::abs(width - lastStored) >= 1.0;
}

int clampedScrollValue(int value, int lowest, int highest)
{
    return std::min(std::max(highest, lowest), std::max(value, lowest));
}

} // namespace LibraryPaneGeometry
