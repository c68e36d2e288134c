#include "ui/lookup/detail/LookupPopover.h"
#include "ui/components/PopupPlacement.h"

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
    if (anchor)
        PopupPlacement::moveTo(this, anchor,
                               edge == Edge::below
                                   ? PopupPlacement::Options{PopupPlacement::Side::below, PopupPlacement::Align::centre, 4}
                                   : PopupPlacement::Options{PopupPlacement::Side::right, PopupPlacement::Align::centre, 6});
    show();
}
