/*
 * Decides when and where the outline scrolls, from remembered positions and the times of recent
 * events. checkForYReset compares each reported rectangle with lastValidVisibleRect and passes
 * ordinary ones on to recordVisibleRect, while noteUserSelection clears what would pull the view
 * back. A position saved by captureScrollPosition is used up by the next restorePendingScroll,
 * which opens the window that noteUserSelection respects.
 */
#include "ui/outline/OutlineScrollState.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>

namespace outline_scroll_detail {
double monotonicSeconds()
{
    // Starts on the first call, so the seconds count from then and do not jump when the system
    // time is changed.
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return double(timer.nsecsElapsed()) / 1e9;
}
} // namespace outline_scroll_detail

using outline_scroll_detail::monotonicSeconds;

ScrollState::ScrollState(Clock clock)
{
    setClock(std::move(clock));
}

ScrollState& ScrollState::shared()
{
    static ScrollState state;
    return state;
}

void ScrollState::setClock(Clock clock)
{
    // An empty clock falls back to the monotonic one, so now() has something to call.
    m_clock = clock ? std::move(clock) : Clock(monotonicSeconds);
}

void ScrollState::reset()
{
    lastValidVisibleRect = QRectF();
    lastScrolledToRow = -1;
    pendingScrollRestoration.reset();
    lastUserSelectionTime.reset();
    lastYResetRestorationTime.reset();
    lastSelectionSnapshot.clear();
    isProgrammaticScroll = false;
    lastRestorationTime.reset();
}

bool ScrollState::isWithinGracePeriod() const
{
    // The end is exclusive: after a selection at 10.0, 10.9 is still inside and 11.0 is not.
    return lastUserSelectionTime && now() - *lastUserSelectionTime < gracePeriod;
}

bool ScrollState::isYResetRestorationSuppressed() const
{
    return lastYResetRestorationTime && now() - *lastYResetRestorationTime < yResetSuppression;
}

bool ScrollState::isWithinRestorationWindow() const
{
    return lastRestorationTime && now() - *lastRestorationTime < restorationWindow;
}

void ScrollState::noteUserSelection()
{
    lastUserSelectionTime = now();
    isProgrammaticScroll = false;
    const bool inWindow = isWithinRestorationWindow();
    if (pendingScrollRestoration && !inWindow)
        pendingScrollRestoration.reset();
    // An empty rectangle has y 0, which keeps checkForYReset from seeing a throw-back and lets
    // recordVisibleRect take the next position however far away it is.
    if (!inWindow && lastValidVisibleRect.y() > 0)
        lastValidVisibleRect = QRectF();
}

std::optional<QPointF> ScrollState::checkForYReset(const QRectF& visibleRect)
{
    if (visibleRect.width() <= 0 || visibleRect.height() <= 0)
        return std::nullopt;
    const double previousTop = lastValidVisibleRect.y();
    if (visibleRect.y() <= topOfView && previousTop > wellDown) {
        // With a stored top of 640 and the view now at 0, this returns (0, 640) and leaves the
        // stored rectangle as it is. During either quiet period the top is accepted as the new
        // position instead.
        if (!isWithinGracePeriod() && !isYResetRestorationSuppressed()) {
            lastYResetRestorationTime = now();
            return QPointF(0, previousTop);
        }
        lastValidVisibleRect = visibleRect;
        return std::nullopt;
    }
    recordVisibleRect(visibleRect);
    return std::nullopt;
}

void ScrollState::recordVisibleRect(const QRectF& visibleRect)
{
    if (visibleRect.width() <= 0 || visibleRect.height() <= 0 || visibleRect.y() < 0)
        return;
    const double stored = lastValidVisibleRect.y();
    // A stored top of 0 accepts any position. Otherwise the move must be under 500: from 300, a
    // top of 790 is recorded and 800 is ignored.
    if (stored == 0 || std::abs(visibleRect.y() - stored) < implausibleJump)
        lastValidVisibleRect = visibleRect;
}

std::optional<QPointF> ScrollState::scrollTarget(int row, const QRectF& rowRect, const QRectF& visibleRect)
{
    if (row == lastScrolledToRow)
        return std::nullopt;
    const double height = rowRect.height();
    // A row 20 high with 16 showing gives 0.8, which is enough. A row without height counts as
    // hidden, and the test also avoids dividing by zero.
    const double fraction = height > 0 ? rowRect.intersected(visibleRect).height() / height : 0;
    if (height > 0 && fraction >= visibleEnough) {
        // Forgetting the target lets the same row be scrolled to again once it has left the view.
        lastScrolledToRow = -1;
        return std::nullopt;
    }
    lastScrolledToRow = row;
    // Puts the row's bottom at the view's bottom: a row ending at 520 in a view 300 high gives
    // 220. Rows near the start are held at 0.
    const double bottomAligned = std::max(0.0, rowRect.bottom() - visibleRect.height());
    double y;
    if (rowRect.top() < visibleRect.top())
        y = rowRect.top();
    else if (rowRect.bottom() > visibleRect.bottom())
        y = bottomAligned;
    else if (fraction < mostlyHidden)
        y = rowRect.top();
    else
        y = bottomAligned;
    return QPointF(0, y);
}

void ScrollState::captureScrollPosition(const QPointF& origin)
{
    pendingScrollRestoration = origin;
}

bool ScrollState::restorePendingScroll(double maxOffset, const std::function<void(const QPointF&)>& scrollTo)
{
    if (!pendingScrollRestoration)
        return false;
    const QPointF target = *pendingScrollRestoration;
    // Cleared before the range test, so a capture gets one attempt: with a target of 350 and a
    // maxOffset of 200 it is dropped, not kept for later.
    pendingScrollRestoration.reset();
    if (std::max(0.0, maxOffset) < target.y())
        return false;
    if (scrollTo)
        scrollTo(QPointF(0, target.y()));
    lastRestorationTime = now();
    return true;
}

bool SelectionSyncState::operator==(const SelectionSyncState& other) const
{
    // Past this test only the field that belongs to the kind counts, so two idle states are equal
    // whatever their other fields hold.
    if (kind != other.kind)
        return false;
    switch (kind) {
    case Kind::idle:
        return true;
    case Kind::userInitiated:
        return timestamp == other.timestamp;
    case Kind::viewModelUpdate:
        return source == other.source;
    case Kind::programmaticUpdate:
    case Kind::callbackSuppressed:
        return reason == other.reason;
    }
    return false;
}
