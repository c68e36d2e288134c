/*
 * Keeps one fixed-size dialog for the process and puts a new content widget into it on each show.
 * show() makes the panel if there is none, sets the view, centres a new panel, presents it and
 * then moves the keyboard focus. setView() ends in fit(), which takes the height from the view, so
 * the size is already right when the centring reads it.
 */
#include "ui/about/AboutWindowController.h"

#include "platform/Localization.h"
#include "ui/components/WindowOwner.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

AboutPanel::AboutPanel(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint)
{
    setObjectName(QStringLiteral("about.panel"));
    setSizeGripEnabled(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // fit() alone sets the size; the layout must not impose a minimum of its own.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    resize(AboutView::width, 100);
}

void AboutPanel::setView(AboutView* view)
{
    if (m_view) {
        // Out of the panel at once; deleted once the event loop is back.
        layout()->removeWidget(m_view);
        m_view->hide();
        m_view->setParent(nullptr);
        m_view->deleteLater();
    }
    m_view = view;
    view->setParent(this);
    layout()->addWidget(view);
    view->show();
    setWindowTitle(Localization::text("app.about", "About %@").replace(QStringLiteral("%@"), view->config().appName));
    fit();
}

void AboutPanel::focusFirstControl()
{
    if (!m_view)
        return;
    // The focus chain is a ring, so coming back to m_view ends the search. isVisible() holds only
    // once the panel is shown, so the panel has to be presented first.
    for (QWidget* w = m_view->nextInFocusChain(); w && w != m_view; w = w->nextInFocusChain()) {
        if (m_view->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisible()) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void AboutPanel::fit()
{
    if (!m_view)
        return;
    const int height = m_view->fittingHeight();
    setFixedSize(AboutView::width, height);
}

void AboutPanel::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fit();
}

AboutWindowController& AboutWindowController::shared()
{
    static AboutWindowController* controller = new AboutWindowController;
    return *controller;
}

void AboutWindowController::show(const AboutConfig& config)
{
    const AppBundleInfo bundle = m_bundle.value_or(AppBundleInfo::main());
    // A destroyed panel leaves the pointer null, so the next show makes and centres a new one.
    const bool first = !m_panel;
    if (first)
        m_panel = new AboutPanel;
    m_panel->setView(new AboutView(config, bundle, m_composeMail));
    if (first) {
        // Centred on the screen; later shows leave it where it stands.
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (screen) {
            QRect frame(QPoint(), m_panel->size());
            frame.moveCenter(screen->availableGeometry().center());
            m_panel->move(frame.topLeft());
        }
    }
    WindowOwner::present(m_panel);
    // The keyboard starts at the first control of the new content.
    m_panel->focusFirstControl();
}
