#pragma once

#include <atomic>
#include <memory>
#include <mutex>

// The one interface long operations poll to learn whether they were cancelled.
// Once true it never reads false again.
class CancellationToken {
public:
    virtual ~CancellationToken() = default;
    virtual bool isCancelled() const = 0;
};

// A free-standing flag that its owner sets; a new operation gets a new token.
class ManualCancellationToken : public CancellationToken {
public:
    bool isCancelled() const override;
    void cancel();

private:
    mutable std::mutex m_lock;
    bool m_state = false;
};

// What an export-task token observes: a running task's cancelled flag.
// The export service's task type implements it.
class CancellableTask {
public:
    virtual ~CancellableTask() = default;
    virtual bool isCancelled() const = 0;
};

// Reflects the cancelled flag of a running export task without keeping the
// task alive: copies share the weak reference, and a task that is gone reads
// as not cancelled.
class ExportTaskCancellationToken : public CancellationToken {
public:
    ExportTaskCancellationToken() = default;
    explicit ExportTaskCancellationToken(std::weak_ptr<const CancellableTask> task);

    bool isCancelled() const override;

private:
    std::weak_ptr<const CancellableTask> m_task;
};
