#include "ui/lookup/detail/LookupPopover.h"

#include "ui/components/Symbols.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

LookupPopover::LookupPopover(QWidget* owner) : QFrame(owner, Qt::Popup), m_owner(owner)
{
    setAttribute(Qt::WA_DeleteOnClose);
    if (owner)
        setPalette(Symbols::windowPalette(owner->palette()));
    // Opaque: a popup window has no see-through corners without a compositor.
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(true);
}

void LookupPopover::showAt(QWidget* anchor, Edge edge)
{
    adjustSize();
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

void LookupPopover::paintEvent(QPaintEvent*)
{
    // A hairline edge, so the popover stands out from the window under it.
    QPainter p(this);
    p.setPen(Symbols::withOpacity(Symbols::primary(palette()), 0.18));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void LookupPopover::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QFrame::keyPressEvent(event);
}

void LookupPopover::mousePressEvent(QMouseEvent* event)
{
    if (!rect().contains(event->position().toPoint())) {
        // A click on the control that opened the popover only closes it.
        if (m_owner && QRect(m_owner->mapToGlobal(QPoint(0, 0)), m_owner->size())
                           .contains(event->globalPosition().toPoint()))
            setAttribute(Qt::WA_NoMouseReplay);
        close();
        return;
    }
    QFrame::mousePressEvent(event);
}

void LookupPopover::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    emit closed();
}
