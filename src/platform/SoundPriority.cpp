#include "platform/SoundPriority.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QByteArrayView>
#include <QFile>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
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

// Reads up to the size of `into` less one of the file at `path`, ended with
// a zero; its length, or -1 where it cannot be read.
template <std::size_t size>
qsizetype readSmallFile(const QByteArray& path, char (&into)[size])
{
    const int file = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return -1;
    const ssize_t length = ::read(file, into, size - 1);
    ::close(file);
    if (length < 0)
        return -1;
    into[length] = '\0';
    return length;
}

// Calls `each` with the path of each entry of the folder `folder` whose name
// is a number (a process, a thread).
void forEachNumbered(const QByteArray& folder, const std::function<void(const QByteArray&)>& each)
{
    DIR* entries = ::opendir(folder.constData());
    if (!entries)
        return;
    while (const dirent* entry = ::readdir(entries)) {
        if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9')
            each(folder + '/' + entry->d_name);
    }
    ::closedir(entries);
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

double MachineLoad::competing() const
{
    return std::max(static_cast<double>(competingNow), average - belowNow - ownNow);
}

bool MachineLoad::busyForSound(int processors, bool soundPriorityRaised) const
{
    return competing() > (soundPriorityRaised ? 2 : 1) * processors;
}

MachineLoad readMachineLoad(int playerNiceLevel, const QString& procRoot, long ownProcess)
{
    MachineLoad load;
    const QByteArray own = '/' + QByteArray::number(ownProcess > 0 ? ownProcess : static_cast<long>(getpid()));
    const QByteArray root = QFile::encodeName(procRoot);
    char text[1024];
    if (readSmallFile(root + "/loadavg", text) > 0)
        load.average = std::strtod(text, nullptr);
    // Each thread of each process: "tid (name) state ...", the nice level
    // the 19th field, counted from the state (the third) after the name,
    // which may itself hold spaces and parentheses. Read with the system's
    // own calls: the output is made as the player starts and as Next is
    // pressed, and a busy machine has many threads.
    forEachNumbered(root, [&](const QByteArray& process) {
        const bool ours = process.endsWith(own);
        forEachNumbered(process + "/task", [&](const QByteArray& task) {
            const qsizetype length = readSmallFile(task + "/stat", text);
            if (length <= 0)
                return; // ended meanwhile
            const QByteArrayView line(text, length);
            const qsizetype nameEnd = line.lastIndexOf(')');
            if (nameEnd < 0 || nameEnd + 2 >= length || line[nameEnd + 2] != 'R')
                return;
            const QList<QByteArray> fields = line.sliced(nameEnd + 2).toByteArray().split(' ');
            if (fields.size() < 17)
                return;
            if (ours)
                ++load.ownNow;
            else if (fields[16].toInt() <= playerNiceLevel)
                ++load.competingNow;
            else
                ++load.belowNow;
        });
    });
    return load;
}

bool machineBusyForSound(int processors, bool soundPriorityRaised)
{
    // All work counted as competing first: the load figures alone, the
    // average and what can run now ("1.20 0.90 0.70 3/412 5170").
    char text[256];
    if (readSmallFile("/proc/loadavg", text) <= 0)
        return false;
    const QList<QByteArray> figures = QByteArray(text).split(' ');
    const MachineLoad whole {figures.value(0).toDouble(), figures.value(3).split('/').value(0).toInt(), 0};
    if (!whole.busyForSound(processors, soundPriorityRaised))
        return false;
    errno = 0;
    const int own = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    return readMachineLoad(errno == 0 ? own : 0).busyForSound(processors, soundPriorityRaised);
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
