#pragma once
// What the window's event loop does while a benchmark step runs: a probe
// that ticks every 5 ms and keeps the longest span between two ticks (the
// longest time the window gave no answer), and a wait that keeps the loop
// turning. Shared by the benchmarks that time edits and library steps.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <algorithm>

class StallProbe {
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_timer.start(5);
        m_clock.start();
    }
    void reset()
    {
        m_last = m_clock.nsecsElapsed();
        m_start = m_last;
        m_longest = 0;
        m_longestBegan = 0;
    }
    double longestSeconds() const { return double(m_longest) / 1e9; }
    // When the longest stall began, in seconds of the monotonic clock.
    double longestBeganMonotonic() const { return double(m_clock.msecsSinceReference()) / 1e3 + double(m_longestBegan) / 1e9; }
    // When the longest stall began, in seconds since the last reset.
    double longestBeganSeconds() const { return double(m_longestBegan - m_start) / 1e9; }
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        if (now - m_last > m_longest) {
            m_longest = now - m_last;
            m_longestBegan = m_last;
        }
        m_last = now;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_start = 0;
    qint64 m_longest = 0;
    qint64 m_longestBegan = 0;
};

// Serves the events that come within `ms` milliseconds, asleep while none
// comes. (processEvents with a time limit never sleeps: a wait built on it
// keeps a processor busy, and beside busy processes the window waited in
// then answers later because of the wait itself.)
inline void serveEvents(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(std::max(ms, 0), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Turns the event loop for `ms` milliseconds.
inline void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        serveEvents(int(std::min<qint64>(ms - t.elapsed(), 5)));
}
