#pragma once
// Runs an action once a quiet period has passed since the last trigger; each
// trigger restarts the wait. The timer is injectable so that tests drive time.

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

class DebounceTimer {
public:
    virtual ~DebounceTimer() = default;
    // Cancels any pending run and schedules `action` after `milliseconds`.
    virtual void restart(int milliseconds, std::function<void()> action) = 0;
};

// A restarted single-shot QTimer on the calling thread's event loop.
class QtDebounceTimer : public DebounceTimer {
public:
    QtDebounceTimer();
    void restart(int milliseconds, std::function<void()> action) override;

private:
    std::unique_ptr<QTimer> m_timer;
    std::function<void()> m_action;
};

class Debouncer {
public:
    explicit Debouncer(int milliseconds, std::unique_ptr<DebounceTimer> timer = nullptr);
    void trigger(std::function<void()> action);

private:
    int m_milliseconds;
    std::unique_ptr<DebounceTimer> m_timer;
};
