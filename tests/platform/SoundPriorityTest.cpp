#include "Unprivileged.h"

#include "platform/SoundPriority.h"

#include "ProcessBounds.h"

#include <QDBusConnection>
#include <QScopeGuard>
#include <QProcess>
#include <QStandardPaths>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <sys/resource.h>
#include <thread>

namespace {

// The desktop's real-time service as the test's own, on a private bus: it
// records what it is asked and grants it.
class FakeRealtimeService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.RealtimeKit1")
public:
    struct Call {
        qulonglong thread;
        int niceLevel;
    };
    QList<Call> calls;

public slots:
    void MakeThreadHighPriority(qulonglong thread, int niceLevel) { calls.append({thread, niceLevel}); }
};

int ownNiceLevel()
{
    return getpriority(PRIO_PROCESS, 0);
}

// The nice level a thread started now runs at.
int startedThreadsNiceLevel()
{
    int level = 0;
    std::thread([&] { level = ownNiceLevel(); }).join();
    return level;
}

// Runs `checks` in a thread of their own, so the test program's threads keep
// their priority whatever the checks find.
void inOwnThread(const std::function<void()>& checks)
{
    std::thread(checks).join();
}

} // namespace

// A thread started while the priority is raised inherits it, and the
// starter's own comes back after; where it cannot be raised, nothing changes.
TEST(SoundPriority, ThreadsStartedMeanwhileRunAtTheSoundsPriority)
{
    inOwnThread([] {
        const int own = ownNiceLevel();
        bool raised = false;
        int started = 0;
        {
            const ThreadsStartedWithSoundPriority priority;
            raised = priority.raised();
            started = startedThreadsNiceLevel();
        }
        EXPECT_EQ(started, raised ? std::min(own, soundNiceLevel) : own);
        EXPECT_EQ(ownNiceLevel(), own);
    });
}

// An ordinary user whose limits allow no lower nice level is refused, and
// plays on at the ordinary priority.
TEST(SoundPriority, IsRefusedWhereTheUsersLimitsForbidIt)
{
    if (Unprivileged::ranInChild())
        return;
    rlimit limit {};
    ASSERT_EQ(getrlimit(RLIMIT_NICE, &limit), 0);
    // The lowest nice level allowed is 20 less the limit.
    if (limit.rlim_cur != RLIM_INFINITY && 20 - static_cast<int>(limit.rlim_cur) > soundNiceLevel) {
        // No desktop's real-time service to grant it either.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket");
        forgetRealtimeServiceForTesting();
        inOwnThread([] {
            const int own = ownNiceLevel();
            const ThreadsStartedWithSoundPriority priority;
            EXPECT_FALSE(priority.raised());
            EXPECT_EQ(startedThreadsNiceLevel(), own);
            EXPECT_FALSE(raiseSoundPriority());
            EXPECT_EQ(ownNiceLevel(), own);
        });
    } else {
        GTEST_SKIP() << "this user's limits allow the sound's priority";
    }
}

// An ordinary user whose limits refuse the sound's priority asks the
// desktop's real-time service for the calling thread, and is granted it;
// where the service is missing it is refused, and the service is not asked
// again.
TEST(SoundPriority, AnOrdinaryUserAsksTheDesktopsRealtimeService)
{
    if (Unprivileged::ranInChild())
        return;
    rlimit limit {};
    ASSERT_EQ(getrlimit(RLIMIT_NICE, &limit), 0);
    if (limit.rlim_cur == RLIM_INFINITY || 20 - static_cast<int>(limit.rlim_cur) <= soundNiceLevel)
        GTEST_SKIP() << "this user's limits allow the sound's priority";
    const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (program.isEmpty())
        GTEST_SKIP() << "dbus-daemon is not installed";
    QProcess daemon;
    daemon.start(program, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    ASSERT_TRUE(daemon.waitForStarted(workBoundMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return daemon.canReadLine(); }, workBoundMs));
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    const auto stop = qScopeGuard([&] {
        forgetRealtimeServiceForTesting();
        daemon.kill();
        daemon.waitForFinished(workBoundMs);
    });
    // The system bus is reached anew, and found here, whatever the tests
    // before this one in this process reached or found missing.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());
    forgetRealtimeServiceForTesting();
    QDBusConnection server = QDBusConnection::connectToBus(address, QStringLiteral("realtime-service"));
    ASSERT_TRUE(server.isConnected());
    FakeRealtimeService fake;

    // Raised on a thread of its own while this one serves the fake.
    const auto raiseInThread = [](qulonglong& thread) {
        std::atomic<bool> done {false};
        bool raised = false;
        std::thread worker([&] {
            thread = static_cast<qulonglong>(::syscall(SYS_gettid));
            raised = raiseSoundPriority();
            done = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, workBoundMs));
        worker.join();
        return raised;
    };

    qulonglong thread = 0;
    ASSERT_TRUE(server.registerObject(QStringLiteral("/org/freedesktop/RealtimeKit1"), &fake,
                                      QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.RealtimeKit1")));
    EXPECT_TRUE(raiseInThread(thread));
    ASSERT_EQ(fake.calls.size(), 1);
    EXPECT_EQ(fake.calls[0].thread, thread) << "the service is asked for the calling thread";
    EXPECT_EQ(fake.calls[0].niceLevel, soundNiceLevel);

    server.unregisterService(QStringLiteral("org.freedesktop.RealtimeKit1"));
    EXPECT_FALSE(raiseInThread(thread)) << "without the service the priority is refused";
    ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.RealtimeKit1")));
    EXPECT_FALSE(raiseInThread(thread));
    EXPECT_EQ(fake.calls.size(), 1) << "a service found missing is not asked again";
    QDBusConnection::disconnectFromBus(QStringLiteral("realtime-service"));
}

namespace {

// A system's process table as Linux shows it: the load average and, for
// each thread of each process, its state and nice level.
struct FakeProcesses {
    QTemporaryDir root;

    void loadAverage(const char* line) const { write(QStringLiteral("loadavg"), line); }

    void thread(int process, int thread, const QString& name, char state, int nice) const
    {
        // "tid (name) state ppid pgrp session tty tpgid flags minflt cminflt
        // majflt cmajflt utime stime cutime cstime priority nice threads ..."
        const QString line = QStringLiteral("%1 (%2) %3 1 %4 %4 0 -1 4194560 120 0 0 0 17 4 0 0 %5 %6 3 0 5120 "
                                            "1048576 300 18446744073709551615 1 1 0 0 0 0 0 4096 0 0 0 0 17 2 0 0\n")
                                 .arg(thread)
                                 .arg(name)
                                 .arg(QLatin1Char(state))
                                 .arg(process)
                                 .arg(20 + nice)
                                 .arg(nice);
        write(QStringLiteral("%1/task/%2/stat").arg(process).arg(thread), line.toUtf8());
    }

    void write(const QString& path, const QByteArray& text) const
    {
        const QString full = root.filePath(path);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(full).path()));
        QFile file(full);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
};

} // namespace

// Threads that can run now are told apart by their nice level: those at the
// player's or above compete with it, those below it (a build's encoders)
// do not; sleeping ones are not counted at all. The last minute's average
// counts every priority, and what runs below the player now comes off it.
TEST(SoundPriority, OnlyWorkAtThePlayersPriorityOrAboveCompetesWithIt)
{
    FakeProcesses system;
    ASSERT_TRUE(system.root.isValid());
    system.loadAverage("26.50 20.00 10.00 30/400 1234\n");
    system.thread(100, 100, QStringLiteral("yes"), 'R', 0);
    system.thread(100, 101, QStringLiteral("yes"), 'S', 0);
    system.thread(200, 200, QStringLiteral("ffmpeg"), 'S', 10);
    system.thread(200, 201, QStringLiteral("ffmpeg (enc) 1"), 'R', 10);
    system.thread(200, 202, QStringLiteral("ffmpeg"), 'R', 10);
    system.thread(200, 203, QStringLiteral(") R x"), 'R', 10);
    system.thread(300, 300, QStringLiteral("pulseaudio"), 'R', -11);
    system.write(QStringLiteral("self/task/1/stat"), "1 (x) R");
    system.write(QStringLiteral("400/status"), "no task folder");
    // The player's own process (1500, not 150): its threads are its own,
    // at any priority, running or not.
    system.thread(1500, 1500, QStringLiteral("tolvane"), 'R', 0);
    system.thread(1500, 1501, QStringLiteral("gst streaming"), 'R', -11);
    system.thread(1500, 1502, QStringLiteral("worker"), 'S', 0);
    system.thread(150, 150, QStringLiteral("yes"), 'R', 0);
    constexpr long player = 1500;

    const MachineLoad atZero = readMachineLoad(0, system.root.path(), player);
    EXPECT_DOUBLE_EQ(atZero.average, 26.5);
    EXPECT_EQ(atZero.competingNow, 3);
    EXPECT_EQ(atZero.belowNow, 3);
    EXPECT_EQ(atZero.ownNow, 2);
    EXPECT_DOUBLE_EQ(atZero.competing(), 21.5);

    const MachineLoad raised = readMachineLoad(soundNiceLevel, system.root.path(), player);
    EXPECT_EQ(raised.competingNow, 1);
    EXPECT_EQ(raised.belowNow, 5);
    EXPECT_EQ(raised.ownNow, 2);

    const MachineLoad atTen = readMachineLoad(10, system.root.path(), player);
    EXPECT_EQ(atTen.competingNow, 6);
    EXPECT_EQ(atTen.belowNow, 0);
    EXPECT_DOUBLE_EQ(atTen.competing(), 24.5);
}

// This system's own table reads the same way: the thread reading it runs
// and is the player's own, at every priority; another process's running
// thread competes with a player at the lowest priority and runs below one
// above the highest.
TEST(SoundPriority, TheSystemsOwnProcessTableIsRead)
{
    if (!QFile::exists(QStringLiteral("/proc/self/task")))
        GTEST_SKIP() << "no Linux process table here";
    const MachineLoad lowest = readMachineLoad(19);
    EXPECT_GE(lowest.ownNow, 1);
    EXPECT_EQ(lowest.belowNow, 0);
    const MachineLoad highest = readMachineLoad(-21);
    EXPECT_GE(highest.ownNow, 1);
    EXPECT_EQ(highest.competingNow, 0);
    // Read as another process's table, this one's running thread competes.
    const MachineLoad asOther = readMachineLoad(19, QStringLiteral("/proc"), 1);
    EXPECT_GE(asOther.competingNow, 1);
}

// The larger buffer of a busy machine is had from the start with more
// competing work than processors, or twice as many at the raised priority;
// a build's encoders below the player do not bring it.
TEST(SoundPriority, TheOutputBufferFollowsTheWorkThatCompetesWithThePlayer)
{
    struct Case {
        const char* what;
        MachineLoad load;
        bool busy;
        bool busyRaised;
    };
    const Case cases[] = {
        {"idle", {0.4, 1, 0}, false, false},
        {"as much work as processors", {8.0, 8, 0}, false, false},
        {"one busy process per processor and a little", {8.5, 8, 0}, true, false},
        // The player's own threads (the one reading the table among them)
        // do not compete with it: one busy process per processor beside it
        // keeps the smaller buffer, and Next its quicker answer.
        {"one busy process per processor beside the player", {8.4, 8, 0, 1}, false, false},
        {"nine busy processes beside the player", {9.4, 9, 0, 1}, true, false},
        {"three busy processes per processor", {24.2, 25, 0}, true, true},
        {"three per processor, just started", {2.0, 25, 0}, true, true},
        {"a build's 24 encoders below the player", {26.5, 1, 24}, false, false},
        {"the encoders and twelve busy processes", {38.0, 13, 24}, true, false},
        {"more running below now than on average", {3.0, 2, 24}, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.load.busyForSound(8, false), c.busy) << c.what;
        EXPECT_EQ(c.load.busyForSound(8, true), c.busyRaised) << c.what;
    }
}

#include "SoundPriorityTest.moc"
