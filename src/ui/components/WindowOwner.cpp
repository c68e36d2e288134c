#include "ui/components/WindowOwner.h"

#include "ui/components/ScreenFit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace WindowOwner {

namespace {

bool ordinaryWindow(const QWidget* w)
{
    if (!w || !w->isWindow())
        return false;
    const Qt::WindowType type = w->windowType();
    return type == Qt::Window || type == Qt::Dialog;
}

// Tells the window manager `window` belongs to `ownerWindow`, unless that
// makes a loop.
void setOwner(QWidget* window, QWidget* ownerWindow)
{
    QWindow* ownerHandle = ownerWindow->windowHandle();
    if (!ownerHandle)
        return;
    for (QWindow* up = ownerHandle; up; up = up->transientParent())
        if (up->handle() && window->windowHandle() == up)
            return;
    window->winId();
    if (QWindow* handle = window->windowHandle())
        handle->setTransientParent(ownerHandle);
}

// Centres a window that nothing placed yet over the window it belongs to as
// it first shows (before the window manager maps it, which reads the place
// then): its parent's window, else the owner it was attached to, else the
// window the user works in. A window placed already (a remembered place, a
// move of its own) stays where it was put.
class FirstPlacer : public QObject {
public:
    FirstPlacer(QWidget* window, QWidget* owner) : QObject(window), m_window(window), m_owner(owner)
    {
        setObjectName(QStringLiteral("windowOwner.firstPlacer"));
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_window || event->type() != QEvent::Show || m_window->testAttribute(Qt::WA_Moved))
            return false;
        QWidget* owner = m_window->parentWidget() ? m_window->parentWidget()->window()
                         : m_owner                 ? m_owner->window()
                                                   : current(m_window);
        if (owner && owner != m_window && owner->isVisible() && !owner->isMinimized())
            centreOver(m_window, owner);
        return false;
    }

private:
    QWidget* m_window;
    QPointer<QWidget> m_owner;
};

// An alert that shows before its window stands where it will stay (the main
// window at start, which the window manager places as it maps it, after the
// alert was centred over where it stood before) goes with its window's moves
// during its first seconds.
class AlertFollower : public QObject {
public:
    AlertFollower(QMessageBox* box, QWidget* owner) : QObject(box), m_box(box), m_owner(owner)
    {
        setObjectName(QStringLiteral("windowOwner.alertFollower"));
        m_shown.start();
        owner->installEventFilter(this);
    }
    // Follows `owner` from now on (the box is placed over it again).
    void follow(QWidget* owner)
    {
        if (owner == m_owner)
            return;
        if (m_owner)
            m_owner->removeEventFilter(this);
        m_owner = owner;
        m_shown.restart();
        owner->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_owner && event->type() == QEvent::Move && m_box && m_box->isVisible()
            && m_shown.elapsed() < followMs)
            centreOver(m_box, m_owner);
        return false;
    }

private:
    static constexpr qint64 followMs = 3000;
    QMessageBox* m_box;
    QPointer<QWidget> m_owner;
    QElapsedTimer m_shown;
};

class AlertPlacer : public QObject {
public:
    explicit AlertPlacer(QObject* parent) : QObject(parent) { setObjectName(QStringLiteral("windowOwner.alertPlacer")); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Placed as it shows, and again when it takes another size while it
        // shows (its buttons or texts settle after the first layout), so it
        // stays centred.
        const QEvent::Type type = event->type();
        if ((type != QEvent::Show && type != QEvent::Resize) || !watched->isWidgetType())
            return false;
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (!box || !box->isWindow() || m_placing || (type == QEvent::Resize && !box->isVisible()))
            return false;
        m_placing = true;
        place(box, type == QEvent::Show ? ownerOnShow(box) : ownerWhileShown(box));
        m_placing = false;
        return false;
    }

private:
    // Its parent's window, else the one it was made transient for before
    // it showed, else the window the user works in.
    static QWidget* ownerOnShow(const QMessageBox* box)
    {
        if (QWidget* owner = ownerWhileShown(box))
            return owner;
        return current(box);
    }

    // The window it was placed over: its parent's, else the one it was
    // made transient for.
    static QWidget* ownerWhileShown(const QMessageBox* box)
    {
        if (box->parentWidget())
            return box->parentWidget()->window();
        const QWindow* owner = box->windowHandle() ? box->windowHandle()->transientParent() : nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (owner && w->windowHandle() == owner)
                return w;
        return nullptr;
    }

    static void place(QMessageBox* box, QWidget* owner)
    {
        if (!owner || owner == box || !owner->isVisible() || owner->isMinimized())
            return;
        if (!box->parentWidget())
            setOwner(box, owner);
        // The box takes its final size in its own show handling, after this
        // filter; setting its text again while it is visible sizes it now.
        box->setText(box->text());
        centreOver(box, owner);
        auto* follower = box->findChild<AlertFollower*>(QStringLiteral("windowOwner.alertFollower"),
                                                        Qt::FindDirectChildrenOnly);
        if (follower)
            follower->follow(owner);
        else
            new AlertFollower(box, owner);
    }

    bool m_placing = false;
};

} // namespace

void centreOver(QWidget* window, const QWidget* owner, const QPoint& offset)
{
    if (!window || !owner)
        return;
    // The size it is held to: a window manager may report a size it had
    // before (an alert made at the default size, fixed to its text since),
    // and the move below puts it back within its bounds. Its frame read
    // against that size is off by as much: the frame other windows have
    // stands in for it then.
    const QSize size = window->size().expandedTo(window->minimumSize()).boundedTo(window->maximumSize());
    QMargins frame = ScreenFit::frameMargins(window);
    if (size != window->size())
        if (const QMargins others = ScreenFit::othersFrameMargins(window); !others.isNull())
            frame = others;
    QRect outer(QPoint(), size.grownBy(frame));
    outer.moveCenter(ScreenFit::frameGeometry(owner).center() + offset);
    outer = ScreenFit::fitted(outer, outer.size(), ScreenFit::area(owner));
    ScreenFit::moveFrame(window, outer.topLeft());
}

void placeAlertsOverTheirWindows()
{
    if (!qApp || qApp->findChild<QObject*>(QStringLiteral("windowOwner.alertPlacer"), Qt::FindDirectChildrenOnly))
        return;
    qApp->installEventFilter(new AlertPlacer(qApp));
}

QWidget* current(const QWidget* except)
{
    QWidget* active = QApplication::activeWindow();
    if (active && active != except && ordinaryWindow(active) && active->isVisible())
        return active;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != except && ordinaryWindow(w) && w->isVisible() && !w->isMinimized())
            return w;
    return nullptr;
}

void centreWhenFirstShown(QWidget* window, QWidget* owner)
{
    if (window && window->isWindow()
        && !window->findChild<QObject*>(QStringLiteral("windowOwner.firstPlacer"), Qt::FindDirectChildrenOnly))
        new FirstPlacer(window, owner);
}

void attach(QWidget* window, QWidget* owner)
{
    if (!window || !window->isWindow())
        return;
    // However it was placed, it shows inside its screen; where nothing
    // placed it, over its owner.
    ScreenFit::keep(window);
    centreWhenFirstShown(window, owner);
    if (window->isVisible())
        return;
    // A window with a parent widget is transient for it already.
    if (window->parentWidget())
        return;
    QWidget* ownerWindow = owner ? owner->window() : current(window);
    if (!ownerWindow || ownerWindow == window || !ownerWindow->isVisible())
        return;
    if (!ownerWindow->windowHandle())
        return;
    // X11 window managers are told the owner (WM_TRANSIENT_FOR) only for
    // windows of the dialog type; a plain window's owner would be dropped.
    // The flags keep their hints (title, close button), so the frame stays.
    if (window->windowType() == Qt::Window) {
        // The new flags make a new native window: the place it was given
        // goes with it.
        const QPoint placed = window->pos();
        const bool moved = window->testAttribute(Qt::WA_Moved);
        window->setWindowFlags((window->windowFlags() & ~Qt::WindowType_Mask) | Qt::Dialog);
        if (moved)
            window->move(placed);
    }
    setOwner(window, ownerWindow);
}

void present(QWidget* window, QWidget* owner)
{
    if (!window)
        return;
    attach(window, owner);
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace WindowOwner
