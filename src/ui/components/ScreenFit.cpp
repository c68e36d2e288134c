#include "ui/components/ScreenFit.h"
#include "ui/components/PopupPlacement.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <optional>

namespace ScreenFit {

namespace {

// `start` moved so that [start, start + length) lies inside [low, high); a
// length beyond the range starts at `low`.
int insideRange(int start, int length, int low, int high)
{
    return std::max(low, std::min(start, high - length));
}

QMargins ownFrame(const QWidget* window)
{
    const QRect inner = window->geometry();
    const QRect outer = frameGeometry(window);
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
}

class Keeper : public QObject {
public:
    Keeper(QWidget* window, std::function<void()> sizeToRoom)
        : QObject(window), m_window(window), m_sizeToRoom(std::move(sizeToRoom))
    {
        setObjectName(QStringLiteral("screenFit.keeper"));
        window->installEventFilter(this);
        // The window manager's frame may become known after the last move
        // it causes; until it is, it is looked for a few times a second.
        m_frameWatch.setInterval(frameWatchIntervalMs);
        connect(&m_frameWatch, &QTimer::timeout, this, [this] { lookForTheFrame(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_window || m_fitting)
            return false;
        switch (event->type()) {
        case QEvent::Show:
            m_titleBarReturns = 0;
            // Where the application put it (centred over its owner, or a
            // place remembered), if it put it anywhere.
            m_placed = m_window->testAttribute(Qt::WA_Moved) ? std::optional(m_window->geometry().topLeft())
                                                              : std::nullopt;
            m_shown.start();
            refit();
            m_frameWatchTicks = 0;
            m_settleTicks = ownFrame(m_window).isNull() ? 0 : settleTicks;
            m_frameWatch.start();
            break;
        case QEvent::Hide:
            m_frameWatch.stop();
            break;
        case QEvent::Resize:
            refit();
            break;
        case QEvent::Move:
            // Only a frame that changed (the window manager's frame arriving
            // after the first map), never a move the user makes; but a title
            // bar above the screen, where no drag puts it, is brought back
            // (a window manager may place a window as tall as the screen
            // with its inside at the top), a few times a showing at most.
            if (ownFrame(m_window) != m_lastFrame)
                refit();
            else if (m_titleBarReturns < titleBarReturns && !ownFrame(m_window).isNull()
                     && frameGeometry(m_window).top() < area(m_window).top()) {
                ++m_titleBarReturns;
                refit();
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    // A minute's worth: a busy machine frames windows late. A platform
    // without a window manager never frames them.
    static constexpr int frameWatchIntervalMs = 100;
    static constexpr int frameWatchTicks = 600;
    // Once framed, a second's worth more: the window manager may still
    // place the window it has just mapped (an answer to an earlier request
    // of it, late on a busy machine), and no user moves a window that soon.
    static constexpr int settleTicks = 10;
    static constexpr int titleBarReturns = 3;
    // How long after it shows a window's own place outweighs where it is
    // reported: the window manager's first reports come within it.
    static constexpr int placedWindowMs = 3000;

    void lookForTheFrame()
    {
        if (!m_window || !m_window->isVisible() || ++m_frameWatchTicks > frameWatchTicks) {
            m_frameWatch.stop();
            return;
        }
        if (m_settleTicks > 0) {
            if (!area(m_window).contains(frameGeometry(m_window)))
                refit();
            if (--m_settleTicks == 0)
                m_frameWatch.stop();
            return;
        }
        if (ownFrame(m_window) == m_lastFrame)
            return;
        refit();
        if (ownFrame(m_window) == m_lastFrame)
            m_settleTicks = settleTicks;
    }

    void refit()
    {
        // Never under an open popup, which would be left away from its anchor.
        if (!m_window || !m_window->isVisible() || QApplication::activePopupWidget())
            return;
        m_fitting = true;
        if (m_sizeToRoom)
            m_sizeToRoom();
        // As the window manager maps and frames a window, it may report it
        // for a moment at its own origin, the frame's corner above and left
        // of the screen: fitting that position would put the window into
        // the screen's corner for good. A window the application placed goes
        // back to its place instead (fitted in the screen below). A window
        // only too large for the screen is fitted where it stands.
        if (m_placed && m_shown.isValid() && m_shown.elapsed() < placedWindowMs
            && m_window->geometry().topLeft() != *m_placed
            && !area(m_window).contains(frameGeometry(m_window).topLeft())) {
            const QMargins frame = frameMargins(m_window);
            moveFrame(m_window, *m_placed - QPoint(frame.left(), frame.top()));
        }
        fit(m_window);
        m_lastFrame = ownFrame(m_window);
        m_fitting = false;
    }

    QPointer<QWidget> m_window;
    std::function<void()> m_sizeToRoom;
    QMargins m_lastFrame;
    bool m_fitting = false;
    QTimer m_frameWatch;
    int m_frameWatchTicks = 0;
    int m_settleTicks = 0;
    int m_titleBarReturns = 0;
    std::optional<QPoint> m_placed;
    QElapsedTimer m_shown;
};

bool normalWindow(const QWidget* window)
{
    if (!window || !window->isWindow())
        return false;
    const Qt::WindowType type = window->windowType();
    if (type != Qt::Window && type != Qt::Dialog && type != Qt::Sheet)
        return false;
    return !(window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized));
}

} // namespace

QRect fitted(const QRect& frame, const QSize& minimum, const QRect& area)
{
    if (!area.isValid())
        return frame;
    const int width = std::min(frame.width(), std::max(area.width(), minimum.width()));
    const int height = std::min(frame.height(), std::max(area.height(), minimum.height()));
    const int x = insideRange(frame.x(), width, area.left(), area.left() + area.width());
    const int y = insideRange(frame.y(), height, area.top(), area.top() + area.height());
    return {x, y, width, height};
}

QRect frameGeometry(const QWidget* window)
{
    if (!window)
        return {};
    const QWindow* handle = window->isWindow() && window->isVisible() ? window->windowHandle() : nullptr;
    if (!handle)
        return window->frameGeometry();
    return window->geometry().marginsAdded(handle->frameMargins());
}

QRect area(const QWidget* window)
{
    return PopupPlacement::availableArea(window);
}

QMargins frameMargins(const QWidget* window)
{
    if (!window)
        return {};
    const QMargins own = ownFrame(window);
    if (!own.isNull() || !window->isWindow())
        return own;
    // Not mapped yet: the frame the window manager gave another window.
    const QMargins theirs = othersFrameMargins(window);
    return theirs.isNull() ? own : theirs;
}

QMargins othersFrameMargins(const QWidget* window)
{
    for (const QWidget* other : QApplication::topLevelWidgets()) {
        if (other == window || !other->isVisible() || !normalWindow(other))
            continue;
        const QMargins theirs = ownFrame(other);
        if (!theirs.isNull())
            return theirs;
    }
    return {};
}

void moveFrame(QWidget* window, const QPoint& topLeft)
{
    if (!window)
        return;
    const QMargins frame = frameMargins(window);
    const QRect inner = window->geometry();
    const QRect known = window->frameGeometry();
    window->move(topLeft
                 + QPoint(frame.left() - (inner.left() - known.left()), frame.top() - (inner.top() - known.top())));
}

QSize room(const QWidget* window)
{
    const QRect available = area(window);
    const QMargins frame = frameMargins(window);
    return {available.width() - frame.left() - frame.right(), available.height() - frame.top() - frame.bottom()};
}

QSize minimumWithin(const QWidget* window, const QSize& wanted, const QSize& lowest)
{
    const QSize space = room(window);
    const auto within = [](int want, int least, int free) {
        return free > 0 ? std::clamp(free, std::min(least, want), want) : want;
    };
    return {within(wanted.width(), lowest.width(), space.width()),
            within(wanted.height(), lowest.height(), space.height())};
}

void fit(QWidget* window)
{
    if (!normalWindow(window))
        return;
    const QMargins frame = frameMargins(window);
    const QRect inner = window->geometry();
    const QRect outer = inner.marginsAdded(frame);
    const QSize smallest = window->minimumSize().expandedTo(window->minimumSizeHint().boundedTo(window->maximumSize()))
                               .grownBy(frame);
    const QRect target = fitted(outer, smallest, area(window));
    if (target.size() != outer.size())
        window->resize(target.size().shrunkBy(frame));
    if (target.topLeft() != outer.topLeft())
        moveFrame(window, target.topLeft());
}

void keep(QWidget* window, std::function<void()> sizeToRoom)
{
    if (!window || !window->isWindow()
        || window->findChild<QObject*>(QStringLiteral("screenFit.keeper"), Qt::FindDirectChildrenOnly))
        return;
    new Keeper(window, std::move(sizeToRoom));
}

} // namespace ScreenFit
