#include "ui/components/FocusRingStyle.h"

#include "ui/components/FocusRing.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOptionButton>

#include <algorithm>

namespace {

// How far inside the button's edge the ring runs: 3 points, or nearer the
// frame where the label leaves less room (a button no wider than its label
// needs), so the ring stays clear of the first and last letters.
qreal ringInset(const QStyleOptionButton& button)
{
    constexpr qreal preferred = 3;
    constexpr qreal nearest = 1; // just inside the frame's line
    constexpr qreal ringWidth = 1.5;
    constexpr qreal clearance = 1.5; // room for a letter that reaches past its advance
    int label = button.fontMetrics.size(Qt::TextShowMnemonic, button.text).width();
    if (!button.icon.isNull())
        label += button.iconSize.width() + 4;
    const qreal room = (button.rect.width() - label) / 2.0;
    return std::clamp(room - ringWidth - clearance, nearest, preferred);
}

} // namespace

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
    const qreal inset = ringInset(*button);
    FocusRing::paint(*painter, QRectF(button->rect).adjusted(inset, inset, -inset, -inset), button->palette, 3);
}
