#include "ui/lookup/detail/LookupPopover.h"
#include "ui/components/PopupPlacement.h"

#include <QScreen>

#include <algorithm>

void LookupPopover::showAt(QWidget* anchor, Edge edge)
{
    adjustSize();
    if (anchor)
        PopupPlacement::moveTo(this, anchor,
                               edge == Edge::below
                                   ? PopupPlacement::Options{PopupPlacement::Side::below, PopupPlacement::Align::centre, 4}
                                   : PopupPlacement::Options{PopupPlacement::Side::right, PopupPlacement::Align::centre, 6});
    show();
}
