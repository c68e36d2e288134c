#include "ui/components/WindowOwner.h"

#include "ui/components/ScreenFit.h"

#include <QApplication>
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

} // namespace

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

void attach(QWidget* window, QWidget* owner)
{
    if (!window || !window->isWindow())
        return;
    // However it was placed, it shows inside its screen.
    ScreenFit::keep(window);
    if (window->isVisible())
        return;
    // A window with a parent widget is transient for it already.
    if (window->parentWidget())
        return;
    QWidget* ownerWindow = owner ? owner->window() : current(window);
    if (!ownerWindow || ownerWindow == window || !ownerWindow->isVisible())
        return;
    QWindow* ownerHandle = ownerWindow->windowHandle();
    if (!ownerHandle)
        return;
    for (QWindow* up = ownerHandle; up; up = up->transientParent())
        if (up->handle() && window->windowHandle() == up)
            return;
    // X11 window managers are told the owner (WM_TRANSIENT_FOR) only for
    // windows of the dialog type; a plain window's owner would be dropped.
    // The flags keep their hints (title, close button), so the frame stays.
    if (window->windowType() == Qt::Window)
        window->setWindowFlags((window->windowFlags() & ~Qt::WindowType_Mask) | Qt::Dialog);
    window->winId();
    if (QWindow* handle = window->windowHandle())
        handle->setTransientParent(ownerHandle);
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
