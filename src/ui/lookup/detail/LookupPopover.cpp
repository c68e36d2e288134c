#include "ui/lookup/detail/LookupPopover.h"

#include <QLayout>
#include <QScreen>

#include <algorithm>

void LookupPopover::showAt(QWidget* anchor, Edge edge)
{
    adjustSize();
    // Word-wrapped texts take the height they need at the popover's own
    // width: a fixed-width popover is measured at that width, not at the
    // width its size hint would have chosen.
    if (QLayout* content = layout(); content && content->hasHeightForWidth()) {
        content->activate();
        const int needed = content->totalHeightForWidth(width());
        resize(width(), std::clamp(needed, minimumHeight(), maximumHeight()));
    }
    if (anchor) {
        const QRect a(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
        QPoint topLeft = edge == Edge::below ? QPoint(a.center().x() - width() / 2, a.bottom() + 4)
                                             : QPoint(a.right() + 6, a.center().y() - height() / 2);
        if (const QScreen* screen = anchor->screen()) {
            const QRect area = screen->availableGeometry();
            topLeft.setX(std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() - width() + 1)));
            if (edge == Edge::below && topLeft.y() + height() > area.bottom() + 1)
                topLeft.setY(std::max(area.top(), a.top() - height() - 4));
            topLeft.setY(std::clamp(topLeft.y(), area.top(), std::max(area.top(), area.bottom() - height() + 1)));
        }
        move(topLeft);
    }
    show();
}
