#pragma once
// Work that runs beside the GUI thread for the whole life of the process: the
// long-lived thread pools (thumbnail loads, library imports, add-books scans)
// and the worker threads nobody joins. The process waits for all of it before
// it goes, so a task never runs on while the objects and statics it reads are
// destroyed under it (a cover digest, the text tables, a service).
//
// drain() is called when the event loop has ended (the application's main and
// the test runner do it); it is also a post routine of the application object,
// so any process waits for its background work before its statics go.

#include <QThreadPool>

#include <functional>

namespace BackgroundWork {

// A thread pool the process waits for at its end. Long-lived (static) pools
// are of this kind; a pool that lives in a function's scope is not. With
// `threadsStay` its threads never end for being idle: what a task left in a
// thread's own heap (or caches) is at hand for the next task there.
class Pool : public QThreadPool {
public:
    explicit Pool(int maxThreads = -1, bool threadsStay = false);
    ~Pool() override;
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
};

// Runs `work` on a thread of its own that nobody joins; the process waits for
// it at its end as for the pools.
void detach(std::function<void()> work);

// Waits until every Pool, Qt's global pool and every detached worker have
// finished their work, queued tasks included. On the GUI thread, events posted
// to it are served meanwhile: a task that waits for the GUI thread (a blocking
// call onto a store) gets its answer instead of waiting for ever.
void drain();

// How many detached workers are running now (tests).
int runningWorkers();

} // namespace BackgroundWork
