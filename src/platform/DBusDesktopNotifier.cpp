/*
 * Sends notifications as asynchronous bus calls, so no method here waits for a reply. post()
 * obtains the server's capabilities, from the cache or by asking, shapes the body to suit them and
 * passes it to notify(), which sends it. Replies come back through whenFinished(), whose watchers
 * are children of the notifier: a call still pending when the notifier is destroyed never runs its
 * callback.
 */
#include "platform/DBusDesktopNotifier.h"

#include "platform/Log.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QUuid>
#include <QVariantMap>

namespace {

QDBusMessage notificationsCall(const QString& method)
{
    return QDBusMessage::createMethodCall(QString::fromLatin1(DBusDesktopNotifier::serviceName),
                                          QString::fromLatin1(DBusDesktopNotifier::objectPath),
                                          QStringLiteral("org.freedesktop.Notifications"), method);
}

// Runs `done` with the finished call on the watcher's thread, then drops the watcher.
void whenFinished(const QDBusPendingCall& call, QObject* context, std::function<void(QDBusPendingCallWatcher&)> done)
{
    auto* watcher = new QDBusPendingCallWatcher(call, context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [done](QDBusPendingCallWatcher* w) {
        done(*w);
        // Deletion is deferred because the watcher is still emitting the signal that runs this
        // lambda.
        w->deleteLater();
    });
}

} // namespace

DBusDesktopNotifier::DBusDesktopNotifier(QDBusConnection bus, QString appName, QString desktopEntry, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_appName(std::move(appName)), m_desktopEntry(std::move(desktopEntry))
{
}

QString DBusDesktopNotifier::bodyFor(const QString& body, const QStringList& capabilities)
{
    // A server that renders markup gets "R&B" as "R&amp;B" and shows the plain name; one that does
    // not would show the escape itself, so it gets the text unchanged.
    return capabilities.contains(QStringLiteral("body-markup")) ? body.toHtmlEscaped() : body;
}

void DBusDesktopNotifier::requestAuthorization(std::function<void(bool)> answer)
{
    if (!m_bus.isConnected()) {
        // Queued, so that the answer arrives after this method has returned, as it does when the
        // bus is asked.
        QMetaObject::invokeMethod(this, [answer] { answer(false); }, Qt::QueuedConnection);
        return;
    }
    // The question goes to the bus daemon, not to the notification service. It reports a present
    // owner and starts nothing, so a service that could be activated but is not running gives
    // false.
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("NameHasOwner"));
    ask << QString::fromLatin1(serviceName);
    whenFinished(m_bus.asyncCall(ask), this, [answer](QDBusPendingCallWatcher& w) {
        QDBusPendingReply<bool> reply = w;
        answer(!reply.isError() && reply.value());
    });
}

void DBusDesktopNotifier::withCapabilities(std::function<void(const QStringList&)> then)
{
    if (m_capabilities) {
        // With a cached list `then` runs before this method returns; otherwise it runs later, when
        // the reply arrives. Callers must cope with both.
        then(*m_capabilities);
        return;
    }
    whenFinished(m_bus.asyncCall(notificationsCall(QStringLiteral("GetCapabilities"))), this,
                 [this, then](QDBusPendingCallWatcher& w) {
                     QDBusPendingReply<QStringList> reply = w;
                     // A server that does not answer is asked again next time; its
                     // body is escaped meanwhile, which never shows markup.
                     if (reply.isError()) {
                         then({QStringLiteral("body-markup")});
                         return;
                     }
                     m_capabilities = reply.value();
                     then(*m_capabilities);
                 });
}

void DBusDesktopNotifier::post(const QString& title, const QString& body,
                               std::function<void(std::optional<QString>)> delivered)
{
    if (!m_bus.isConnected()) {
        // An empty optional means success to `delivered`, so a failure needs a text even when the
        // bus has recorded no error.
        const QString reason = m_bus.lastError().message().isEmpty() ? QStringLiteral("no desktop bus")
                                                                       : m_bus.lastError().message();
        if (delivered)
            QMetaObject::invokeMethod(this, [delivered, reason] { delivered(reason); }, Qt::QueuedConnection);
        return;
    }
    withCapabilities([this, title, body, delivered](const QStringList& capabilities) {
        notify(title, bodyFor(body, capabilities), delivered);
    });
}

void DBusDesktopNotifier::notify(const QString& title, const QString& body,
                                 std::function<void(std::optional<QString>)> delivered)
{
    // This id serves the log alone; it is not sent to the server.
    const QString requestID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    Log::info(QStringLiteral("Notifications"), QStringLiteral("posting notification %1").arg(requestID));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), m_desktopEntry);
    hints.insert(QStringLiteral("suppress-sound"), true);
    QDBusMessage call = notificationsCall(QStringLiteral("Notify"));
    // The argument types must match the service's signature exactly, hence the explicit quint32
    // and qint32. The 0 replaces no earlier notification, the empty string and list mean no icon
    // and no actions, and -1 leaves the display time to the server.
    call << m_appName << quint32(0) << QString() << title << body << QStringList() << hints << qint32(-1);
    whenFinished(m_bus.asyncCall(call), this, [delivered](QDBusPendingCallWatcher& w) {
        if (!delivered)
            return;
        // Success means that the server accepted the call, not that anyone has seen the
        // notification.
        if (w.isError())
            delivered(w.error().message());
        else
            delivered(std::nullopt);
    });
}
