#pragma once
// A debounce timer driven by the test: `advance` moves a fake clock and runs
// the waiting action once its time has come.

#include "book/Debouncer.h"

#include <QtGlobal>

#include <functional>

struct ManualClock {
    qint64 now = 0;
    qint64 due = -1;
    std::function<void()> action;
    void advance(qint64 ms)
    {
        now += ms;
        if (due >= 0 && now >= due) {
            due = -1;
            auto run = std::move(action);
            run();
        }
    }
};

class ManualTimer : public DebounceTimer {
public:
    explicit ManualTimer(ManualClock& clock) : m_clock(clock) {}
    void restart(int ms, std::function<void()> action) override
    {
        m_clock.due = m_clock.now + ms;
        m_clock.action = std::move(action);
    }

private:
    ManualClock& m_clock;
};
