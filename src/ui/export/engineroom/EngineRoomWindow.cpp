/*
 * Keeps one top-level window behind a guarded pointer and replaces its whole content each time it
 * is shown or rebound. Both show() and rebind() go through setEngineContent(), which empties the
 * window's layout and adds a view from makeContentView(). show() attaches the shared model to its
 * log before it builds a view; rebind() acts only on a window that an earlier show() has made.
 */
#include "ui/export/engineroom/EngineRoomWindow.h"
#include "ui/components/ScreenFit.h"

#include "platform/Localization.h"
#include "ui/components/FocusChain.h"
#include "ui/export/engineroom/EngineRoomModel.h"
#include "ui/export/engineroom/EngineRoomView.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// The QPointer turns null if the window is destroyed, so show() then builds a new one instead of
// using a dead pointer.
QPointer<QWidget>& engineWindowSlot()
{
    static QPointer<QWidget> window;
    return window;
}

ExportModelActions engineActionsFor(ExportViewModel* model)
{
    const auto& services = ExportWindowServices::current();
    return services.actions ? services.actions(model) : ExportModelActions::over(model);
}

void setEngineContent(QWidget* window, ExportViewModel* model)
{
    // The cast holds because show() installs a QVBoxLayout before its first call here.
    auto* layout = static_cast<QVBoxLayout*>(window->layout());
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            // deleteLater() keeps the old view until the event loop runs, so it is hidden at once.
            old->hide();
            old->deleteLater();
        }
        // takeAt() hands over the layout item, and deleting that does not delete its widget.
        delete item;
    }
    layout->addWidget(EngineRoomWindow::makeContentView(model));
    window->setMinimumSize(700, 460);
    // Fresh content comes in the language chosen now, and so does the title.
    window->setWindowTitle(Localization::text("engine.window.title", "Engine Room", "Engine Room window title"));
}

} // namespace

namespace EngineRoomWindow {

QWidget* window()
{
    return engineWindowSlot().data();
}

EngineRoomView* makeContentView(ExportViewModel* model)
{
    return new EngineRoomView(model, &EngineRoomModel::shared(), engineActionsFor(model));
}

void show(ExportViewModel* model)
{
    EngineRoomModel::shared().attach();
    QWidget* w = engineWindowSlot().data();
    if (!w) {
        w = new QWidget(nullptr, Qt::Window);
        w->setObjectName(QStringLiteral("engine.window"));
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        FocusChain::closeOnEscape(w);
        ScreenFit::keep(w);
        auto* layout = new QVBoxLayout(w);
        layout->setContentsMargins(0, 0, 0, 0);
        setEngineContent(w, model);
        w->resize(800, 494);
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            // 400 and 247 are half of the 800 × 494 size.
            w->move(area.center() - QPoint(400, 247));
        }
        engineWindowSlot() = w;
    } else {
        setEngineContent(w, model);
    }
    w->show();
    w->raise();
    w->activateWindow();
}

void rebind(ExportViewModel* model)
{
    if (QWidget* w = engineWindowSlot().data())
        setEngineContent(w, model);
}

} // namespace EngineRoomWindow
