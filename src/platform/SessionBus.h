#pragma once

#include <QDBusConnection>

// The user's session bus when the session has one: the address in
// DBUS_SESSION_BUS_ADDRESS, else the per-user socket "$XDG_RUNTIME_DIR/bus".
// With neither, a connection that is not connected, so that nothing tries to
// start a bus of its own (no dbus-launch) and the callers go without.
namespace SessionBus {

QDBusConnection connection();
// Whether the environment names a session bus at all (no connection made).
bool isAvailable();

} // namespace SessionBus
