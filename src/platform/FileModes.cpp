#include "platform/FileModes.h"

#include <QByteArray>
#include <QFile>

namespace FileModes {

mode_t processUmask()
{
    // umask() can only be read by setting it, which would briefly change the
    // mask of every thread; the kernel reports it in the status file instead.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (!line.startsWith("Umask:"))
                continue;
            bool ok = false;
            const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
            if (ok)
                return mode_t(mask & 0777);
        }
    }
    return 022;
}

mode_t newFileMode()
{
    return mode_t(0666 & ~processUmask());
}

} // namespace FileModes
