/*
 * Takes an inhibitor lock and wraps its descriptor in a guard. begin() gets the descriptor from
 * the given function or from inhibitThroughLogind(), and puts either it or the failure text into
 * the SleepGuard, so the caller receives a guard in every case. The lock lasts until release() or
 * the guard's destruction closes the descriptor.
 */
#include "platform/SleepPrevention.h"

#include "platform/Localization.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

SleepGuard::~SleepGuard()
{
    release();
}

void SleepGuard::release()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        // Marks the lock as gone, so that the destructor, running after an explicit release(),
        // does not close a number the process may have reused for another file.
        m_fd = -1;
    }
}

QString SleepPrevention::reasonText()
{
    return Localization::text("export.sleep.assertion.reason", "Tolvane is exporting an zedudizok",
                              "Reason shown in Activity Monitor → Energy while Tolvane prevents sleep during export");
}

int SleepPrevention::inhibitThroughLogind(const QString& reason, QString* error)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        if (error)
            *error = QStringLiteral("no system D-Bus");
        return -1;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                       QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << QStringLiteral("Tolvane") << reason << QStringLiteral("block");
    // Blocks the calling thread for up to 5 seconds; a timeout arrives as an invalid reply and
    // ends in -1, as a refusal does.
    const QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call, QDBus::Block, 5000);
    if (!reply.isValid()) {
        if (error)
            *error = reply.error().message().isEmpty() ? QStringLiteral("logind did not answer") : reply.error().message();
        return -1;
    }
    // The reply's descriptor closes with the reply; keep a copy of our own.
    const int fd = ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0 && error)
        *error = QStringLiteral("the inhibitor descriptor could not be kept");
    return fd;
}

std::unique_ptr<SleepGuard> SleepPrevention::begin(bool enabled, const InhibitFunction& inhibit)
{
    auto guard = std::make_unique<SleepGuard>();
    if (!enabled)
        return guard;
    QString error;
    const int fd = inhibit ? inhibit(reasonText(), &error) : inhibitThroughLogind(reasonText(), &error);
    // Descriptor 0 is valid, so only negative values count as failure.
    if (fd >= 0)
        guard->m_fd = fd;
    else
        guard->m_unavailableReason = error.isEmpty() ? QStringLiteral("not available") : error;
    return guard;
}
