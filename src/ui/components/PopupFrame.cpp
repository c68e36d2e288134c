#include "ui/components/PopupFrame.h"

#include "ui/components/Symbols.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

PopupFrame::PopupFrame(QWidget* owner) : QFrame(owner, Qt::Popup), m_owner(owner)
{
    setAttribute(Qt::WA_DeleteOnClose);
    if (owner)
        setPalette(Symbols::windowPalette(owner->palette()));
    // Opaque: a popup window has no see-through corners without a compositor.
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(true);
}

void PopupFrame::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    // A hairline edge, so the popover stands out from the window under it.
    QPainter painter(this);
    painter.setPen(Symbols::withOpacity(Symbols::primary(palette()), 0.18));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void PopupFrame::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QFrame::keyPressEvent(event);
}

void PopupFrame::mousePressEvent(QMouseEvent* event)
{
    if (!rect().contains(event->position().toPoint())) {
        // A click on the control that opened the popover only closes it; the
        // click must not reach the control and open it again.
        if (m_owner && QRect(m_owner->mapToGlobal(QPoint(0, 0)), m_owner->size())
                           .contains(event->globalPosition().toPoint()))
            setAttribute(Qt::WA_NoMouseReplay);
        close();
        return;
    }
    QFrame::mousePressEvent(event);
}

void PopupFrame::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    emit closed();
}
