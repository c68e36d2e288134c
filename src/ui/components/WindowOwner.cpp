#include "ui/components/WindowOwner.h"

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
    if (!window || !window->isWindow() || window->isVisible())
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
    window->winId();
    QWindow* handle = window->windowHandle();
    if (!handle)
        return;
    for (QWindow* up = ownerHandle; up; up = up->transientParent())
        if (up == handle)
            return;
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
