/*
 * Chooses between two routes to the session bus, reading the environment anew on each call;
 * isAvailable() makes the same two tests as connection(), so true means that a connection will be
 * attempted, not that it succeeds.
 */
#include "platform/SessionBus.h"

#include <QFile>
#include <QString>

#include <sys/stat.h>

namespace {

const QLatin1StringView userSocketConnection("tolvane-user-session-bus");

QString userSocketPath()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        return {};
    const QString path = QString::fromLocal8Bit(runtime) + QStringLiteral("/bus");
    struct stat st {};
    // Only an existing socket counts; a missing entry or a plain file gives the empty string that
    // both callers read as no bus.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return {};
    return path;
}

} // namespace

bool SessionBus::isAvailable()
{
    return !qgetenv("DBUS_SESSION_BUS_ADDRESS").isEmpty() || !userSocketPath().isEmpty();
}

QDBusConnection SessionBus::connection()
{
    if (!qgetenv("DBUS_SESSION_BUS_ADDRESS").isEmpty())
        return QDBusConnection::sessionBus();
    const QString socket = userSocketPath();
    if (!socket.isEmpty())
        return QDBusConnection::connectToBus(QStringLiteral("unix:path=") + socket, QString(userSocketConnection));
    // A named connection that was never opened: not connected, and every call
    // on it fails at once.
    return QDBusConnection(QStringLiteral("tolvane-no-session-bus"));
}
