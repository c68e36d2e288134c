#pragma once

#include <QSemaphore>
#include <QThreadPool>

#include <memory>
#include <utility>

// Holds every worker of the shared pool until it goes (or release() is
// called), so that work handed to the pool cannot start meanwhile.
class HeldWorkers {
public:
    HeldWorkers() : m_pool(QThreadPool::globalInstance()), m_before(m_pool->maxThreadCount())
    {
        m_pool->setMaxThreadCount(1);
        m_pool->waitForDone();
        auto started = std::make_shared<QSemaphore>();
        m_pool->start([started, gate = m_gate] {
            started->release();
            gate->acquire();
        });
        started->acquire();
    }
    ~HeldWorkers()
    {
        release();
        m_pool->waitForDone();
        m_pool->setMaxThreadCount(m_before);
    }
    void release()
    {
        if (!std::exchange(m_released, true))
            m_gate->release();
    }

private:
    QThreadPool* m_pool;
    int m_before;
    std::shared_ptr<QSemaphore> m_gate = std::make_shared<QSemaphore>();
    bool m_released = false;
};
