#pragma once

// The popovers of the lookup's detail pane: a popup frame placed at an
// anchor, closed by a click outside, by Escape or by a second click on the
// control that opened it (which then does not open it again).

#include "ui/components/PopupFrame.h"

class LookupPopover : public PopupFrame {
    Q_OBJECT
public:
    enum class Edge { below, trailing };

    using PopupFrame::PopupFrame;

    // Sizes the popover to its content and places it at `anchor`'s `edge`,
    // kept on the anchor's screen.
    void showAt(QWidget* anchor, Edge edge);
};
