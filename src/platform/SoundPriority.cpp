#include "platform/SoundPriority.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariant>

#include <atomic>
#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

// On Linux the nice level is each thread's own (PRIO_PROCESS with 0: the
// calling thread), and a thread inherits its starter's.

namespace {

// The desktop's real-time service, which raises the priority of a thread of
// an ordinary user's process on its behalf, within its own limits (as sound
// servers ask it). Reached on the system bus; a machine without it refuses.
const QString realtimeService = QStringLiteral("org.freedesktop.RealtimeKit1");
const QString realtimePath = QStringLiteral("/org/freedesktop/RealtimeKit1");
constexpr int realtimeAnswerMs = 1000;

// Once the service is found missing it is not asked again.
std::atomic<bool> realtimeServiceMissing {false};

// The system bus is reached through a connection of this name, the engine's
// own: the toolkit keeps a connection once made (a failed one too), and this
// one can be let go when the service is to be asked anew. Its address is
// read here, each time it is reached: the D-Bus library reads it once per
// process, the first time any connection asks for the system bus.
const QString realtimeConnection = QStringLiteral("tolvane-realtime");

QString systemBusAddress()
{
    const QByteArray set = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    return set.isEmpty() ? QStringLiteral("unix:path=/var/run/dbus/system_bus_socket") : QString::fromLocal8Bit(set);
}

bool askRealtimeService(int niceLevel)
{
    if (realtimeServiceMissing.load())
        return false;
    const QDBusConnection bus = QDBusConnection::connectToBus(systemBusAddress(), realtimeConnection);
    if (!bus.isConnected()) {
        realtimeServiceMissing = true;
        return false;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(realtimeService, realtimePath, realtimeService, QStringLiteral("MakeThreadHighPriority"));
    call.setArguments({QVariant::fromValue(static_cast<qulonglong>(::syscall(SYS_gettid))), QVariant::fromValue(niceLevel)});
    const QDBusMessage reply = bus.call(call, QDBus::Block, realtimeAnswerMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    const QString error = reply.errorName();
    if (error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
        || error == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")
        || error == QLatin1String("org.freedesktop.DBus.Error.NoReply")
        || error == QLatin1String("org.freedesktop.DBus.Error.Disconnected"))
        realtimeServiceMissing = true;
    return false;
}

int ownNiceLevel(bool& known)
{
    errno = 0;
    const int own = getpriority(PRIO_PROCESS, 0);
    known = errno == 0;
    return own;
}

} // namespace

bool raiseSoundPriority()
{
    bool known = false;
    const int own = ownNiceLevel(known);
    if (!known)
        return false;
    if (own <= soundNiceLevel || setpriority(PRIO_PROCESS, 0, soundNiceLevel) == 0)
        return true;
    // Refused by the system: the desktop's real-time service may grant it
    // (it has raised the thread when it answers).
    return askRealtimeService(soundNiceLevel);
}

void lowerBelowPlayback()
{
    errno = 0;
    const int own = getpriority(PRIO_PROCESS, 0);
    if (errno == 0 && own < belowPlaybackNiceLevel)
        setpriority(PRIO_PROCESS, 0, belowPlaybackNiceLevel);
}

void forgetRealtimeServiceForTesting()
{
    QDBusConnection::disconnectFromBus(realtimeConnection);
    realtimeServiceMissing = false;
}

ThreadsStartedWithSoundPriority::ThreadsStartedWithSoundPriority()
{
    bool known = false;
    m_own = ownNiceLevel(known);
    m_raised = known && raiseSoundPriority();
}

ThreadsStartedWithSoundPriority::~ThreadsStartedWithSoundPriority()
{
    // Lowering one's own priority again is always allowed.
    if (m_raised)
        setpriority(PRIO_PROCESS, 0, m_own);
}
