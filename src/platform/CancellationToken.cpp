/*
 * Answers the same poll in two ways: from a mutex-guarded flag that is set once and never cleared,
 * or by locking a weak reference for the length of one query.
 */
#include "platform/CancellationToken.h"

bool ManualCancellationToken::isCancelled() const
{
    std::lock_guard guard(m_lock);
    return m_state;
}

void ManualCancellationToken::cancel()
{
    std::lock_guard guard(m_lock);
    m_state = true;
}

ExportTaskCancellationToken::ExportTaskCancellationToken(std::weak_ptr<const CancellableTask> task)
    : m_task(std::move(task))
{
}

bool ExportTaskCancellationToken::isCancelled() const
{
    if (auto task = m_task.lock())
        return task->isCancelled();
    return false;
}
