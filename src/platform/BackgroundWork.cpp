#include "platform/BackgroundWork.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Lives as long as the process: the pools and workers it counts may still be
// at work while the other statics go.
struct Registry {
    std::mutex lock;
    std::condition_variable workerEnded;
    std::vector<QThreadPool*> pools;
    int workers = 0;
};

Registry& registry()
{
    static Registry* const r = new Registry;
    return *r;
}

void drainAtApplicationEnd()
{
    BackgroundWork::drain();
}

// Once per application object: its destructor runs the post routines first,
// before it stops anything and long before the statics go.
void waitAtApplicationEnd()
{
    static std::once_flag installed;
    std::call_once(installed, [] { qAddPostRoutine(drainAtApplicationEnd); });
}

constexpr int slice = 20; // ms between two services of the GUI thread's events

} // namespace

namespace BackgroundWork {

Pool::Pool(int maxThreads, bool threadsStay)
{
    if (maxThreads > 0)
        setMaxThreadCount(maxThreads);
    if (threadsStay)
        setExpiryTimeout(-1);
    Registry& r = registry();
    {
        std::lock_guard guard(r.lock);
        r.pools.push_back(this);
    }
    waitAtApplicationEnd();
}

Pool::~Pool()
{
    waitForDone();
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    r.pools.erase(std::remove(r.pools.begin(), r.pools.end(), this), r.pools.end());
}

void detach(std::function<void()> work)
{
    Registry& r = registry();
    {
        std::lock_guard guard(r.lock);
        ++r.workers;
    }
    waitAtApplicationEnd();
    std::thread([work = std::move(work)] {
        struct Ended {
            ~Ended()
            {
                Registry& r = registry();
                {
                    std::lock_guard guard(r.lock);
                    --r.workers;
                }
                r.workerEnded.notify_all();
            }
        } ended;
        work();
    }).detach();
}

void drain()
{
    QCoreApplication* app = QCoreApplication::instance();
    const bool onGuiThread = app && QThread::currentThread() == app->thread();
    Registry& r = registry();
    for (;;) {
        bool idle = true;
        {
            std::unique_lock guard(r.lock);
            // Short waits with the lock let go between them: a task may make
            // (or a pool's owner destroy) a pool meanwhile.
            for (QThreadPool* pool : r.pools)
                idle = pool->waitForDone(slice) && idle;
            if (r.workers > 0)
                r.workerEnded.wait_for(guard, std::chrono::milliseconds(slice), [&r] { return r.workers == 0; });
            idle = idle && r.workers == 0;
        }
        idle = QThreadPool::globalInstance()->waitForDone(slice) && idle;
        if (idle)
            return;
        // Calls that a task makes onto the GUI thread and waits for.
        if (onGuiThread)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    }
}

int runningWorkers()
{
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    return r.workers;
}

} // namespace BackgroundWork
