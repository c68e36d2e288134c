#pragma once

// Spoken announcements for screen readers: a short text posted as an alert
// of the object it concerns. Tests put their own handler in place and read
// what would have been spoken.

#include <QString>

#include <functional>

class QObject;

namespace Announcer {

using Handler = std::function<void(QObject* source, const QString& text)>;

// Posts `text` (nothing for an empty text).
void post(QObject* source, const QString& text);

// The accessibility bridge by default.
void setHandler(Handler handler);
void resetHandler();

} // namespace Announcer
