/*
 * Keeps one pending action and one timer, so a burst of triggers ends in a single run of the last
 * action given.
 */
#include "book/Debouncer.h"

QtDebounceTimer::QtDebounceTimer() : m_timer(std::make_unique<QTimer>())
{
    m_timer->setSingleShot(true);
    QObject::connect(m_timer.get(), &QTimer::timeout, [this] {
        if (m_action)
            m_action();
    });
}

void QtDebounceTimer::restart(int milliseconds, std::function<void()> action)
{
    // The new action replaces the waiting one, and starting a running QTimer begins its full
    // interval again.
    m_action = std::move(action);
    m_timer->start(milliseconds);
}

Debouncer::Debouncer(int milliseconds, std::unique_ptr<DebounceTimer> timer)
    : m_milliseconds(milliseconds), m_timer(timer ? std::move(timer) : std::make_unique<QtDebounceTimer>())
{
}

void Debouncer::trigger(std::function<void()> action)
{
    m_timer->restart(m_milliseconds, std::move(action));
}
