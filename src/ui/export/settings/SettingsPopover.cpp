/*
 * Builds a frameless popup whose size follows the widgets placed in its content layout, and paints
 * its own rounded background because the window is translucent. Callers fill the layout first,
 * then call showBy, which sizes, places and shows the popup and remembers the anchor for the mouse
 * handling. Hiding it, for whatever reason, ends in the closed signal.
 */
#include "ui/export/settings/SettingsPopover.h"
#include "ui/components/PopupPlacement.h"

#include "ui/components/Symbols.h"

#include <QGuiApplication>
#include <QMouseEvent>

#include <algorithm>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

SettingsPopover::SettingsPopover(QWidget* owner, int margin, int width) : QFrame(owner, Qt::Popup | Qt::FramelessWindowHint)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setPalette(Symbols::windowPalette(owner->palette()));
    m_content = new QVBoxLayout(this);
    m_content->setContentsMargins(margin, margin, margin, margin);
    m_content->setSpacing(8);
    m_content->setSizeConstraint(QLayout::SetFixedSize);
    // The layout pins the window to its size hint, so a zero-height strut sets the least content
    // width: 300 with margin 12 gives 276.
    if (width > 0) {
        auto* strut = new QWidget(this);
        strut->setFixedSize(width - 2 * margin, 0);
        m_content->addWidget(strut);
    }
}

void SettingsPopover::showBy(QWidget* anchor)
{
    m_anchor = anchor;
    // Sized first, so that placement works with the final measurements.
    adjustSize();
    PopupPlacement::moveTo(this, anchor);
    show();
}

void SettingsPopover::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(path, palette().color(QPalette::Window));
    painter.setPen(QPen(Symbols::withOpacity(Symbols::primary(palette()), 0.15), 1));
    painter.drawPath(path);
}

void SettingsPopover::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    emit closed();
}

void SettingsPopover::mousePressEvent(QMouseEvent* event)
{
    // A click on the anchor closes the popover and does not open it again.
    const QPoint global = event->globalPosition().toPoint();
    if (!rect().contains(event->position().toPoint()) && m_anchor
        && QRect(m_anchor->mapToGlobal(QPoint(0, 0)), m_anchor->size()).contains(global))
        setAttribute(Qt::WA_NoMouseReplay);
    QFrame::mousePressEvent(event);
}
