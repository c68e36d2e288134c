#pragma once

#include <QObject>
#include <QPointer>

class QToolBar;
class QWidget;

// Locks a window's toolbar: it cannot be moved, floated or hidden, and its
// context menu never opens. Secondary clicks on the toolbar or the title bar,
// in the top 80 pixels of the toolbar's window (measured from the top of the
// window frame), are swallowed by an application-wide event filter that lives
// as long as the configurator; content under a lower toolbar keeps its clicks.
class ToolbarConfigurator : public QObject {
    Q_OBJECT
public:
    static constexpr double topBandHeight = 80;

    explicit ToolbarConfigurator(QToolBar* toolbar);
    ~ToolbarConfigurator() override;

    // Whether a secondary click belongs to the swallowed band: the click's
    // window is the configurator's own and it lies at most 80 pixels below
    // the top of that window's frame.
    static bool swallowsSecondaryClick(const QWidget* ownWindow, const QWidget* clickWindow, double yFromFrameTop);

    // Stops filtering clicks (the toolbar stays locked).
    void removeMonitor();
    bool hasMonitor() const { return m_monitoring; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QToolBar> m_toolbar;
    bool m_monitoring = false;
};

// Applies the lock to a toolbar: a ToolbarConfigurator owned by the toolbar.
namespace ToolbarIconOnlyModifier {
ToolbarConfigurator* apply(QToolBar* toolbar);
}
