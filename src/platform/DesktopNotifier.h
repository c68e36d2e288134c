#pragma once

// Desktop notifications: a title and a plain-text body, shown by the
// desktop's notification service. The build queue posts through this
// interface; DBusDesktopNotifier is the one real implementation.

#include <QString>

#include <functional>
#include <optional>

class DesktopNotifier {
public:
    virtual ~DesktopNotifier() = default;

    // Asks whether notifications can be shown; `answer` runs later on the
    // calling thread with true when they can.
    virtual void requestAuthorization(std::function<void(bool granted)> answer) = 0;

    // Posts one notification. `delivered`, when given, runs later on the
    // calling thread with the error text when the service refused it, or none.
    virtual void post(const QString& title, const QString& body,
                      std::function<void(std::optional<QString> error)> delivered = {}) = 0;
};
