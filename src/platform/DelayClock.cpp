/*
 * Runs a callback once after a delay, either on one Qt timer per token or on a time that moves
 * only when advance is called. Both clocks keep waiting entries in a map under rising tokens and
 * take an entry out before its callback runs, so the callback may schedule or cancel on the same
 * clock.
 */
#include "platform/DelayClock.h"

#include <QTimer>

TimerDelayClock::TimerDelayClock(QObject* parent) : QObject(parent) { }

TimerDelayClock::~TimerDelayClock()
{
    for (auto& [token, timer] : m_timers)
        delete timer;
}

DelayClock::Token TimerDelayClock::after(std::chrono::milliseconds delay, std::function<void()> fire)
{
    const Token token = m_next++;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, [this, token, fire = std::move(fire)]() {
        auto it = m_timers.find(token);
        if (it == m_timers.end())
            return;
        // A direct delete would destroy the timer inside its own timeout signal, along with the
        // connection that still holds `fire`.
        it->second->deleteLater();
        m_timers.erase(it);
        fire();
    });
    m_timers.emplace(token, timer);
    timer->start(delay);
    return token;
}

void TimerDelayClock::cancel(Token token)
{
    auto it = m_timers.find(token);
    if (it == m_timers.end())
        return;
    it->second->stop();
    it->second->deleteLater();
    m_timers.erase(it);
}

DelayClock::Token ManualDelayClock::after(std::chrono::milliseconds delay, std::function<void()> fire)
{
    const Token token = m_next++;
    m_pending.emplace(token, Pending{m_now + delay, std::move(fire)});
    return token;
}

void ManualDelayClock::cancel(Token token) { m_pending.erase(token); }

void ManualDelayClock::advance(std::chrono::milliseconds by)
{
    const auto target = m_now + by;
    for (;;) {
        auto next = m_pending.end();
        // The strict comparison lets the lower token win a tie.
        for (auto it = m_pending.begin(); it != m_pending.end(); ++it)
            if (it->second.due <= target && (next == m_pending.end() || it->second.due < next->second.due))
                next = it;
        if (next == m_pending.end())
            break;
        // Time stands at the due moment during the callback: in advance(60) from 0, one that fires
        // at 30 and schedules 20 more is due at 50 and still runs.
        m_now = std::max(m_now, next->second.due);
        auto fire = std::move(next->second.fire);
        m_pending.erase(next);
        fire();
    }
    m_now = target;
}
