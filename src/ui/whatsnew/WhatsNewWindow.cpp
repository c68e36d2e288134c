/*
 * Keeps one release-notes window for the whole process behind free functions. A guarded pointer in
 * a function-local static holds it: open() fills the pointer, close() empties it, and it turns
 * null by itself once the widget is destroyed. The button actions sit in a second static, apart
 * from the window, so they can be set before a window exists and outlast it.
 */
#include "ui/whatsnew/WhatsNewWindow.h"

#include "platform/Localization.h"
#include "platform/Log.h"
#include "ui/components/FocusChain.h"
#include "ui/components/ScreenFit.h"
#include "ui/components/WindowOwner.h"
#include "ui/whatsnew/WhatsNewView.h"

#include <QApplication>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

namespace {

QPointer<QWidget>& slot()
{
    static QPointer<QWidget> window;
    return window;
}

WhatsNewWindow::Actions& storedActions()
{
    static WhatsNewWindow::Actions value;
    return value;
}

void windowLog(const QString& message)
{
    Log::info(QStringLiteral("WhatsNewWindow"), message);
}

QString windowTitle()
{
    return Localization::text("whatsnew.window.title", "Release Notes");
}

} // namespace

void WhatsNewWindow::setActions(Actions actions)
{
    storedActions() = std::move(actions);
}

const WhatsNewWindow::Actions& WhatsNewWindow::actions()
{
    return storedActions();
}

QWidget* WhatsNewWindow::current()
{
    return slot().data();
}

void WhatsNewWindow::updateTitle()
{
    if (QWidget* window = slot().data())
        window->setWindowTitle(windowTitle());
}

void WhatsNewWindow::close()
{
    if (QPointer<QWidget> window = slot().data()) {
        // Emptied before the window is told to close, so current() already answers null while the
        // closing runs.
        slot() = nullptr;
        window->close();
    }
}

void WhatsNewWindow::open(const QList<Release>& releases)
{
    if (QWidget* window = slot().data()) {
        WindowOwner::present(window);
        return;
    }
    // Checked after the open window, so an empty list still brings that one forward.
    if (releases.isEmpty()) {
        windowLog(QStringLiteral("No releases to display, skipping window"));
        return;
    }
    auto* window = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    window->setObjectName(QStringLiteral("WhatsNewWindow"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(windowTitle());
    window->setMinimumSize(500, 560);
    window->setMaximumSize(500, 1000);
    // The notes scroll: on a low screen the window is as tall as it leaves.
    ScreenFit::keep(window, [window] { window->setMinimumSize(ScreenFit::minimumWithin(window, {500, 560}, {500, 360})); });
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new WhatsNewView(releases, [] { WhatsNewWindow::close(); }, window));
    window->resize(500, 560);
    FocusChain::closeOnEscape(window);
    // The window is the connection's context, so the connection ends with it.
    QObject::connect(&Localization::shared(), &Localization::languageChanged, window, [] { updateTitle(); });
    slot() = window;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // In a free area of 1920 by 1040 at the origin, the 500 by 560 frame lands at 710, 240.
        QRect frame(QPoint(0, 0), window->size());
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    WindowOwner::present(window);
    windowLog(QStringLiteral("Window shown with %1 releases").arg(releases.size()));
}
