#pragma once

#include <QHash>

#include <mutex>
#include <sys/types.h>

class QProcess;

// The one process-wide registry of running child processes, and the single
// place that stops them all when the application quits. Runners register a
// child right after it launched and unregister it on every way out.
class ChildProcessReaper {
public:
    static ChildProcessReaper& shared();

    // Stores the launched process under its identity; registering twice leaves one entry.
    void registerProcess(const QProcess* process);
    // Removes the entry of that identity if there is one.
    void unregisterProcess(const QProcess* process);
    // Empties the registry and sends SIGTERM to every child that still runs.
    // Does not wait, sends no SIGKILL.
    void terminateAll();

    int count() const;
    bool contains(const QProcess* process) const;

private:
    ChildProcessReaper() = default;
    mutable std::mutex m_lock;
    QHash<const QProcess*, pid_t> m_children;
};
