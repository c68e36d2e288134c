#include "Unprivileged.h"

#include "platform/SoundPriority.h"

#include "ProcessBounds.h"

#include <QDBusConnection>
#include <QScopeGuard>
#include <QProcess>
#include <QStandardPaths>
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

#include "SoundPriorityTest.moc"
