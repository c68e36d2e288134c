#pragma once

// A handler of values that may be told before anyone listens (notices posted
// at start, before the window that shows them exists): a value told with no
// handler set waits, and the handler set later gets the waiting ones in the
// order told. Any thread may tell; the handler runs on the teller's thread,
// outside the lock.

#include <QList>

#include <functional>
#include <mutex>
#include <utility>

template <typename Value> class WaitingHandler {
public:
    using Handler = std::function<void(const Value&)>;

    // Hands `value` to the handler, or keeps it until one is set. `admit`,
    // when given, runs under the lock first: false drops the value.
    void tell(const Value& value, const std::function<bool()>& admit = {})
    {
        Handler handler;
        {
            std::lock_guard guard(m_lock);
            if (admit && !admit())
                return;
            if (!m_handler) {
                m_waiting.append(value);
                return;
            }
            handler = m_handler;
        }
        handler(value);
    }

    // Sets (or, with none, clears) the handler; a handler set gets what waits.
    void setHandler(Handler handler)
    {
        QList<Value> waiting;
        {
            std::lock_guard guard(m_lock);
            m_handler = handler;
            if (handler)
                waiting = std::exchange(m_waiting, {});
        }
        for (const Value& value : waiting)
            handler(value);
    }

private:
    std::mutex m_lock;
    Handler m_handler;
    QList<Value> m_waiting;
};
