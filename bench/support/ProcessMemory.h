#pragma once

// What a process holds in memory, as the kernel counts it: the resident set
// now (VmRSS) and its peak (VmHWM), from /proc/<pid>/status; for this process
// also what its allocator has handed out and not had back (the rest of the
// resident heap are freed pages the allocator keeps).

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdio>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

struct ProcessMemory {
    double residentMB = -1;
    double peakMB = -1;
    double heapInUseMB = -1; // this process only
    bool known() const { return residentMB >= 0; }
};

// The figures of process `pid` (0: this process); unknown when it is gone.
inline ProcessMemory processMemory(qint64 pid = 0)
{
    QFile f(pid ? QString("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    ProcessMemory m;
    if (!f.open(QIODevice::ReadOnly))
        return m;
    const auto megabytes = [](const QByteArray& line) {
        return double(line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toLongLong()) / 1024.0;
    };
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            m.residentMB = megabytes(line);
        else if (line.startsWith("VmHWM:"))
            m.peakMB = megabytes(line);
    }
#if defined(__GLIBC__)
    if (pid == 0) {
        const struct mallinfo2 heap = mallinfo2();
        m.heapInUseMB = double(heap.uordblks + heap.hblkhd) / (1024.0 * 1024.0);
    }
#endif
    return m;
}

// Starts the peak of this process anew at its present resident set.
inline void resetPeakMemory()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// "resident 123.4 MB, peak 150.0 MB[, heap in use 80.2 MB]", or "memory unknown".
inline QString describeMemory(const ProcessMemory& m)
{
    if (!m.known())
        return QStringLiteral("memory unknown");
    QString text = QString::asprintf("resident %.1f MB, peak %.1f MB", m.residentMB, m.peakMB);
    if (m.heapInUseMB >= 0)
        text += QString::asprintf(", heap in use %.1f MB", m.heapInUseMB);
    return text;
}
