// The session bus is used only when the session names one: nothing may try to
// start a bus of its own (dbus-launch) when there is none.

#include "platform/SessionBus.h"

#include <QLocalServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Sets (or, with an empty value, removes) an environment variable for one test.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace

TEST(SessionBus, WithoutABusInTheSessionNothingConnects)
{
    QTemporaryDir runtime;
    const ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", {});
    const ScopedEnv folder("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    EXPECT_FALSE(SessionBus::isAvailable());
    const QDBusConnection bus = SessionBus::connection();
    EXPECT_FALSE(bus.isConnected());

    // A plain file named "bus" is no bus either.
    QFile notASocket(runtime.filePath(QStringLiteral("bus")));
    ASSERT_TRUE(notASocket.open(QIODevice::WriteOnly));
    notASocket.close();
    EXPECT_FALSE(SessionBus::isAvailable());
}

TEST(SessionBus, TheUsersSocketOrAnAddressNamesTheBus)
{
    QTemporaryDir runtime;
    {
        const ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", {});
        const ScopedEnv folder("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        QLocalServer socket;
        ASSERT_TRUE(socket.listen(runtime.filePath(QStringLiteral("bus"))));
        EXPECT_TRUE(SessionBus::isAvailable());
    }
    const ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tolvane-test-bus");
    const ScopedEnv folder("XDG_RUNTIME_DIR", {});
    EXPECT_TRUE(SessionBus::isAvailable());
}
