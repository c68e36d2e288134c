#include "ui/components/FocusRingStyle.h"

#include "ui/components/FocusRing.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOptionButton>

void FocusRingStyle::install()
{
    if (!qApp || dynamic_cast<FocusRingStyle*>(QApplication::style()))
        return;
    // The style takes the one it wraps as its own child.
    QApplication::setStyle(new FocusRingStyle(QApplication::style()));
}

void FocusRingStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                 const QWidget* widget) const
{
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    const bool ringed = element == CE_PushButton && button && (button->state & State_HasFocus)
                        && (button->state & State_KeyboardFocusChange) && (button->state & State_Enabled);
    if (!ringed) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    // The button as it looks unfocused (a default button keeps its own
    // mark), then the ring inside its frame.
    QStyleOptionButton plain(*button);
    plain.state &= ~State_HasFocus;
    QProxyStyle::drawControl(element, &plain, painter, widget);
    FocusRing::paint(*painter, QRectF(button->rect).adjusted(3, 3, -3, -3), button->palette, 3);
}
