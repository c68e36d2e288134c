#pragma once

// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus): each notification is a
// title and a plain-text body under the application's name, with the hints
// "desktop-entry" and "suppress-sound". Notifications can be shown when the
// service is present on the bus. Servers that render markup in bodies
// ("body-markup" among their capabilities) get the body escaped, so that a
// folder or book name is always shown as it is.

#include "platform/DesktopNotifier.h"
#include "platform/SessionBus.h"

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

#include <optional>

class DBusDesktopNotifier : public QObject, public DesktopNotifier {
public:
    static constexpr const char* serviceName = "org.freedesktop.Notifications";
    static constexpr const char* objectPath = "/org/freedesktop/Notifications";

    explicit DBusDesktopNotifier(QDBusConnection bus = SessionBus::connection(),
                                 QString appName = QStringLiteral("Tolvane"),
                                 QString desktopEntry = QStringLiteral("tolvane"), QObject* parent = nullptr);

    void requestAuthorization(std::function<void(bool granted)> answer) override;
    void post(const QString& title, const QString& body,
              std::function<void(std::optional<QString> error)> delivered = {}) override;

    // The body as sent to a server with these capabilities.
    static QString bodyFor(const QString& body, const QStringList& capabilities);

private:
    void withCapabilities(std::function<void(const QStringList&)> then);
    void notify(const QString& title, const QString& body, std::function<void(std::optional<QString>)> delivered);

    QDBusConnection m_bus;
    QString m_appName;
    QString m_desktopEntry;
    std::optional<QStringList> m_capabilities;
};
