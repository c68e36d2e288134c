/*
 * Locks a toolbar and filters the application's mouse presses and context menu requests to swallow
 * secondary clicks near the top of its window. The filter narrows an event step by step: its kind,
 * its window, its place on the toolbar or title bar, and last its distance from the frame's top.
 * The configurator is a child of the toolbar, and its destructor takes the filter out.
 */
#include "ui/mainwindow/ToolbarIconOnlyModifier.h"
#include "ui/components/ScreenFit.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QToolBar>
#include <QWidget>

ToolbarConfigurator::ToolbarConfigurator(QToolBar* toolbar) : QObject(toolbar), m_toolbar(toolbar)
{
    setObjectName(QStringLiteral("ToolbarConfigurator"));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    toolbar->toggleViewAction()->setEnabled(false);
    toolbar->toggleViewAction()->setVisible(false);
    if (qApp) {
        qApp->installEventFilter(this);
        m_monitoring = true;
    }
}

ToolbarConfigurator::~ToolbarConfigurator()
{
    removeMonitor();
}

void ToolbarConfigurator::removeMonitor()
{
    if (m_monitoring && qApp)
        qApp->removeEventFilter(this);
    m_monitoring = false;
}

// The limit is inclusive: 80.0 is swallowed, 80.5 is not.
bool ToolbarConfigurator::swallowsSecondaryClick(const QWidget* ownWindow, const QWidget* clickWindow,
                                                 double yFromFrameTop)
{
    if (!ownWindow || !clickWindow || ownWindow != clickWindow)
        return false;
    return yFromFrameTop <= topBandHeight;
}

bool ToolbarConfigurator::eventFilter(QObject* watched, QEvent* event)
{
    const auto type = event->type();
    // A right click can bring both a press and a separate menu request, so both are checked.
    if (type != QEvent::MouseButtonPress && type != QEvent::ContextMenu)
        return false;
    // An application filter also sees objects that are not widgets; the cast below relies on this
    // test.
    if (!m_toolbar || !watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    QPoint globalPos;
    if (type == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::RightButton)
            return false;
        globalPos = mouse->globalPosition().toPoint();
    } else {
        globalPos = static_cast<QContextMenuEvent*>(event)->globalPos();
    }
    QWidget* own = m_toolbar->window();
    QWidget* clicked = widget->window();
    if (own != clicked)
        return false;
    // Only the toolbar and the title bar above it: a toolbar here is lower
    // than the band, and the rows right under it keep their context menus.
    const bool onToolbar = m_toolbar->isVisible()
                           && QRect(m_toolbar->mapToGlobal(QPoint(0, 0)), m_toolbar->size()).contains(globalPos);
    const bool onTitleBar = globalPos.y() < own->geometry().top();
    if (!onToolbar && !onTitleBar)
        return false;
    // Distance from the top of the frame: the title bar counts, as the
    // toolbar lies right under it.
    const double y = globalPos.y() - ScreenFit::frameGeometry(own).top();
    // With the frame's top at 100, a click at 120 gives 20 and is swallowed; one on the toolbar at
    // 185 gives 85 and passes.
    return swallowsSecondaryClick(own, clicked, y);
}

namespace ToolbarIconOnlyModifier {

// Calling it again for the same toolbar deletes the earlier configurator, so a pointer kept from
// that call must not be used.
ToolbarConfigurator* apply(QToolBar* toolbar)
{
    if (!toolbar)
        return nullptr;
    if (auto* existing = toolbar->findChild<ToolbarConfigurator*>(QString(), Qt::FindDirectChildrenOnly))
        delete existing; // never more than one filter per toolbar
    return new ToolbarConfigurator(toolbar);
}

} // namespace ToolbarIconOnlyModifier
