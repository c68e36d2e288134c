// The D-Bus notifier against a notification server of the test's own on a
// private bus (skipped when dbus-daemon is not installed): what Notify gets,
// the body escaped for servers that render markup, permission following the
// server's presence, and a refused notification reported with its reason.

#include "platform/DBusDesktopNotifier.h"
#include "ProcessBounds.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Plays the desktop's notification server: the class info gives its slots the interface name that
// callers address, and Notify keeps what it was sent for the tests to read. QDBusContext gives a
// slot access to the call being answered, which Notify needs to reply with an error.
class FakeNotificationServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList capabilities{QStringLiteral("body")};
    bool refuse = false;
    struct Call {
        QString app, title, body;
        QVariantMap hints;
    };
    QList<Call> calls;

public slots:
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString& app, uint, const QString&, const QString& title, const QString& body,
                const QStringList&, const QVariantMap& hints, int)
    {
        // A refused call is not recorded. sendErrorReply sends the reply itself and marks it as
        // delayed, so the 0 returned after it only satisfies the signature and does not reach the
        // caller.
        if (refuse) {
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("notifications are off"));
            return 0;
        }
        calls.append({app, title, body, hints});
        // The size after the append serves as the id, so the first notification gets 1; the
        // notification specification does not allow 0.
        return uint(calls.size());
    }
};

class PrivateBus {
public:
    QProcess daemon;
    QString address;

    bool start()
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (program.isEmpty())
            return false;
        // --nofork keeps the daemon as this process's direct child, so that the destructor's kill
        // reaches it; --print-address makes it write its address to standard output, where it is
        // read below.
        daemon.start(program, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (!daemon.waitForStarted(5000))
            return false;
        // Waits for a whole line, so that readLine cannot take half an address.
        if (!QTest::qWaitFor([&] { return daemon.canReadLine(); }, workBoundMs))
            return false;
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        return !address.isEmpty();
    }
    ~PrivateBus()
    {
        daemon.kill();
        daemon.waitForFinished(2000);
    }
};

class DBusDesktopNotifierTest : public ::testing::Test {
protected:
    // Declared first and so destroyed last: the daemon outlives the connections and the fake
    // server.
    PrivateBus bus;
    std::optional<QDBusConnection> server;
    std::optional<QDBusConnection> client;
    FakeNotificationServer fake;

    void SetUp() override
    {
        if (!bus.start())
            GTEST_SKIP() << "dbus-daemon is not installed; the notifier's D-Bus path is not tested";
        // Qt keeps connections by name for the whole process and hands back the existing one for a
        // name in use, so TearDown must drop both names before the next test connects to its own
        // bus.
        server = QDBusConnection::connectToBus(bus.address, QStringLiteral("notify-server"));
        client = QDBusConnection::connectToBus(bus.address, QStringLiteral("notify-client"));
        ASSERT_TRUE(server->isConnected());
        ASSERT_TRUE(client->isConnected());
    }
    void TearDown() override
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("notify-server"));
        QDBusConnection::disconnectFromBus(QStringLiteral("notify-client"));
    }
    void serve()
    {
        // The object goes on the bus before the name, so whoever sees the name finds the object
        // already there.
        ASSERT_TRUE(server->registerObject(QString::fromLatin1(DBusDesktopNotifier::objectPath), &fake,
                                           QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(server->registerService(QString::fromLatin1(DBusDesktopNotifier::serviceName)));
    }
    std::optional<QString> post(DBusDesktopNotifier& notifier, const QString& title, const QString& body)
    {
        // An empty error is itself an answer, meaning success, so a separate flag tells that the
        // callback has run.
        bool done = false;
        std::optional<QString> error;
        notifier.post(title, body, [&](std::optional<QString> e) {
            error = e;
            done = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, workBoundMs));
        return error;
    }
    bool authorized(DBusDesktopNotifier& notifier)
    {
        std::optional<bool> answer;
        notifier.requestAuthorization([&](bool granted) { answer = granted; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, workBoundMs));
        return answer.value_or(false);
    }
};

} // namespace

TEST_F(DBusDesktopNotifierTest, PermissionFollowsTheServersPresence)
{
    // One notifier is asked before and after the server appears, so an answer kept from the first
    // time would fail the second check.
    DBusDesktopNotifier notifier(*client);
    EXPECT_FALSE(authorized(notifier));
    EXPECT_TRUE(post(notifier, "Build queue paused", "x").has_value());
    serve();
    EXPECT_TRUE(authorized(notifier));
}

TEST_F(DBusDesktopNotifierTest, NotifySendsTitleBodyAndHints)
{
    serve();
    DBusDesktopNotifier notifier(*client);
    EXPECT_EQ(post(notifier, "Building Complete", "Built 3 of 5 · 1 failed"), std::nullopt);
    ASSERT_EQ(fake.calls.size(), 1);
    EXPECT_EQ(fake.calls[0].app, "Tolvane");
    EXPECT_EQ(fake.calls[0].title, "Building Complete");
    EXPECT_EQ(fake.calls[0].body, "Built 3 of 5 · 1 failed");
    EXPECT_EQ(fake.calls[0].hints.value("desktop-entry").toString(), "tolvane");
    EXPECT_TRUE(fake.calls[0].hints.value("suppress-sound").toBool());
    // The same server now refuses; the error must be the reply's message text, not the D-Bus error
    // name.
    fake.refuse = true;
    const std::optional<QString> error = post(notifier, "Build queue paused", "m");
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "notifications are off");
}

TEST_F(DBusDesktopNotifierTest, BodiesAreEscapedForServersThatRenderMarkup)
{
    const QString halt = QStringLiteral("“<b>Audio & Books</b>” is not writable.");
    fake.capabilities = {QStringLiteral("body"), QStringLiteral("body-markup")};
    serve();
    DBusDesktopNotifier notifier(*client);
    EXPECT_EQ(post(notifier, "Build queue paused", halt), std::nullopt);
    ASSERT_EQ(fake.calls.size(), 1);
    // Each character is escaped once: were & replaced after <, the bold tag would begin with
    // &amp;lt; instead.
    EXPECT_EQ(fake.calls[0].body, "“&lt;b&gt;Audio &amp; Books&lt;/b&gt;” is not writable.");
}

TEST(DBusDesktopNotifierBody, EscapedOnlyWhenTheServerRendersMarkup)
{
    struct Case {
        QStringList capabilities;
        const char* body;
    };
    for (const Case& c : {Case{{}, "a <i>b</i> & c"}, Case{{"body", "actions"}, "a <i>b</i> & c"},
                          Case{{"body-markup"}, "a &lt;i&gt;b&lt;/i&gt; &amp; c"}})
        EXPECT_EQ(DBusDesktopNotifier::bodyFor("a <i>b</i> & c", c.capabilities), QString::fromUtf8(c.body));
}

#include "DBusDesktopNotifierTest.moc"
