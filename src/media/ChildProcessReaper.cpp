/*
 * Maps each registered QProcess address to its pid under one mutex, so terminateAll can signal
 * children by pid without touching QProcess objects that their runners own.
 */
#include "media/ChildProcessReaper.h"

#include <QProcess>

#include <csignal>
#include <sys/wait.h>

ChildProcessReaper& ChildProcessReaper::shared()
{
    static ChildProcessReaper* instance = new ChildProcessReaper();
    return *instance;
}

void ChildProcessReaper::registerProcess(const QProcess* process)
{
    if (!process)
        return;
    const pid_t pid = pid_t(process->processId());
    std::lock_guard guard(m_lock);
    m_children.insert(process, pid);
}

void ChildProcessReaper::unregisterProcess(const QProcess* process)
{
    std::lock_guard guard(m_lock);
    m_children.remove(process);
}

void ChildProcessReaper::terminateAll()
{
    QList<pid_t> pids;
    {
        std::lock_guard guard(m_lock);
        pids = m_children.values();
        m_children.clear();
    }
    for (pid_t pid : pids) {
        // A pid of 0 means no running process, and kill would send the signal to a whole process
        // group.
        if (pid <= 0)
            continue;
        // Still running (or not yet reaped by its runner): ask it to stop.
        siginfo_t info {};
        // WNOWAIT leaves an exited child's status for QProcess to collect; si_pid stays 0 only
        // while the child has not exited.
        if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT | __WALL) == 0 && info.si_pid == 0)
            ::kill(pid, SIGTERM);
    }
}

int ChildProcessReaper::count() const
{
    std::lock_guard guard(m_lock);
    return int(m_children.size());
}

bool ChildProcessReaper::contains(const QProcess* process) const
{
    std::lock_guard guard(m_lock);
    return m_children.contains(process);
}
