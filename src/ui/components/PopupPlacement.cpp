#include "ui/components/PopupPlacement.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace PopupPlacement {

namespace {

// `start` moved so that [start, start + length) lies within [low, high]; a
// popup longer than the area starts at its low end.
int within(int start, int length, int low, int high)
{
    return std::max(low, std::min(start, high - length + 1));
}

// The nearest row from `of` in direction `step` that the arrow keys stop on.
QAction* selectableNeighbour(QMenu* menu, QAction* of, int step)
{
    const QList<QAction*> actions = menu->actions();
    for (qsizetype i = actions.indexOf(of) + step; i >= 0 && i < actions.size(); i += step) {
        QAction* a = actions.at(i);
        if (a->isVisible() && a->isEnabled() && !a->isSeparator())
            return a;
    }
    return nullptr;
}

// Places its popup at the anchor again whenever the popup shows or takes
// another size (content filled in after it was placed, a list that comes
// back longer).
class Keeper : public QObject {
public:
    Keeper(QWidget* popup, const QWidget* anchor, const Options& options)
        : QObject(popup), m_popup(popup), m_anchor(anchor), m_options(options)
    {
        setObjectName(QStringLiteral("popupPlacement.keeper"));
        popup->installEventFilter(this);
    }
    void set(const QWidget* anchor, const Options& options)
    {
        m_anchor = anchor;
        m_options = options;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_popup && m_anchor && (event->type() == QEvent::Show || event->type() == QEvent::Resize))
            moveTo(m_popup, m_anchor, m_options);
        return false;
    }

private:
    QWidget* m_popup;
    QPointer<const QWidget> m_anchor;
    Options m_options;
};

} // namespace

QPoint position(const QRect& anchor, const QSize& size, const QRect& area, const Options& options)
{
    const int w = size.width();
    const int h = size.height();
    const int gap = options.gap;
    if (area.isEmpty())
        return options.side == Side::below ? QPoint(anchor.left(), anchor.bottom() + 1 + gap)
                                           : QPoint(anchor.right() + 1 + gap, anchor.top());
    if (options.side == Side::below) {
        int x = options.align == Align::centre ? anchor.center().x() - w / 2 : anchor.left();
        int y = anchor.bottom() + 1 + gap;
        if (y + h - 1 > area.bottom()) {
            const int above = anchor.top() - gap - h;
            // Above when it fits there, else on the side with more room.
            if (above >= area.top() || anchor.top() - area.top() > area.bottom() - anchor.bottom())
                y = above;
        }
        return {within(x, w, area.left(), area.right()), within(y, h, area.top(), area.bottom())};
    }
    int x = anchor.right() + 1 + gap;
    if (x + w - 1 > area.right()) {
        const int left = anchor.left() - gap - w;
        if (left >= area.left() || anchor.left() - area.left() > area.right() - anchor.right())
            x = left;
    }
    int y = options.align == Align::centre ? anchor.center().y() - h / 2 : anchor.top();
    return {within(x, w, area.left(), area.right()), within(y, h, area.top(), area.bottom())};
}

QRect globalRect(const QWidget* anchor)
{
    if (!anchor)
        return {};
    return QRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
}

QRect availableArea(const QWidget* anchor)
{
    if (!anchor)
        return {};
    const QRect rect = globalRect(anchor);
    QScreen* screen = QGuiApplication::screenAt(rect.center());
    if (!screen)
        screen = anchor->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? wholePixels(screen->availableGeometry(), screen->devicePixelRatio()) : QRect();
}

QRect wholePixels(const QRect& area, double ratio)
{
    // At a fractional scale Qt rounds the screen's pixels to the nearest
    // whole point: 1000 pixels at 1.5 give 667 points, whose last one ends at
    // pixel 1000.5, past the screen. Each edge that falls inside a pixel moves
    // in by one point.
    const auto whole = [ratio](int points) { return std::abs(points * ratio - std::round(points * ratio)) < 0.01; };
    QRect inside = area;
    if (!whole(area.left()))
        inside.setLeft(area.left() + 1);
    if (!whole(area.top()))
        inside.setTop(area.top() + 1);
    if (!whole(area.left() + area.width()))
        inside.setRight(area.right() - 1);
    if (!whole(area.top() + area.height()))
        inside.setBottom(area.bottom() - 1);
    return inside;
}

void moveTo(QWidget* popup, const QWidget* anchor, const Options& options)
{
    if (!popup || !anchor)
        return;
    popup->move(position(globalRect(anchor), popup->size(), availableArea(anchor), options));
}

void keepAt(QWidget* popup, const QWidget* anchor, const Options& options)
{
    if (!popup || !anchor)
        return;
    if (auto* keeper = popup->findChild<Keeper*>(QStringLiteral("popupPlacement.keeper"), Qt::FindDirectChildrenOnly))
        keeper->set(anchor, options);
    else
        new Keeper(popup, anchor, options);
    moveTo(popup, anchor, options);
}

void popupMenu(QMenu* menu, const QWidget* anchor, QAction* current, const Options& options)
{
    if (!menu)
        return;
    // A menu opens the submenu of its current row as it shows. A current row
    // with a submenu is therefore reached by one arrow key from its
    // neighbour once the menu shows: current, its submenu still closed.
    QAction* mark = current;
    int key = 0;
    if (current && current->menu()) {
        if (QAction* after = selectableNeighbour(menu, current, 1)) {
            mark = after;
            key = Qt::Key_Up;
        } else if (QAction* before = selectableNeighbour(menu, current, -1)) {
            mark = before;
            key = Qt::Key_Down;
        }
    }
    if (mark)
        menu->setActiveAction(mark);
    if (!anchor) {
        menu->popup(QCursor::pos());
        return;
    }
    menu->ensurePolished();
    menu->adjustSize();
    const QPoint at = position(globalRect(anchor), menu->sizeHint(), availableArea(anchor), options);
    menu->popup(at);
    if (key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(menu, &press);
    } else if (current && menu->activeAction() != current) {
        menu->setActiveAction(current);
    }
}

} // namespace PopupPlacement
