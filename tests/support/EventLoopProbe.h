#pragma once

// Whether the GUI thread keeps answering: a timer pings the event loop while
// the probe lives, and the probe keeps the longest stretch of the GUI
// thread's own processor time between two pings (the work of one turn of
// the loop, as long as the window could not answer). Processor time, not the
// time on the clock, so that a machine busy with other work does not make a
// free loop look held.

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <ctime>

class EventLoopProbe : public QObject {
public:
    explicit EventLoopProbe(int intervalMs = 5) : m_last(threadMs())
    {
        m_timer.setInterval(intervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { ping(); });
        m_timer.start();
    }

    // The GUI thread's longest stretch between two turns of the loop, in ms
    // of its processor time (the stretch still open included).
    double longestBusyMs() const { return std::max(m_longest, threadMs() - m_last); }
    int pings() const { return m_pings; }
    void restart()
    {
        m_longest = 0;
        m_last = threadMs();
    }

    static double threadMs()
    {
        timespec now {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
    }

private:
    void ping()
    {
        const double now = threadMs();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
        ++m_pings;
    }

    QTimer m_timer;
    double m_last = 0;
    double m_longest = 0;
    int m_pings = 0;
};
