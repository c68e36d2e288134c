#pragma once

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>

class QTimer;

// Runs a callback once after a delay on the GUI thread, cancellable: the
// quiet periods of autosave and volume watching. The real clock uses
// single-shot precise timers (Qt's monotonic clock); tests drive a manual one.
class DelayClock {
public:
    using Token = std::uint64_t;
    virtual ~DelayClock() = default;
    // `fire` runs once after `delay` unless the token is cancelled first.
    virtual Token after(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
    // Cancelling an unknown or fired token does nothing.
    virtual void cancel(Token token) = 0;
};

class TimerDelayClock : public QObject, public DelayClock {
public:
    explicit TimerDelayClock(QObject* parent = nullptr);
    ~TimerDelayClock() override;
    Token after(std::chrono::milliseconds delay, std::function<void()> fire) override;
    void cancel(Token token) override;

private:
    std::map<Token, QTimer*> m_timers;
    Token m_next = 1;
};

// A clock moved by hand: `advance` fires every callback that falls due, in
// order of due time (then of scheduling).
class ManualDelayClock : public DelayClock {
public:
    Token after(std::chrono::milliseconds delay, std::function<void()> fire) override;
    void cancel(Token token) override;
    void advance(std::chrono::milliseconds by);
    std::chrono::milliseconds now() const { return m_now; }
    int pendingCount() const { return static_cast<int>(m_pending.size()); }

private:
    struct Pending {
        std::chrono::milliseconds due;
        std::function<void()> fire;
    };
    std::map<Token, Pending> m_pending;
    std::chrono::milliseconds m_now{0};
    Token m_next = 1;
};
