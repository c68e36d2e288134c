#pragma once

#include "app/QuitWarning.h"

#include <QObject>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <optional>

// Updates come with the system's package manager or the project's release
// page: nothing here downloads or runs code. "Check for Updates…" says so.
// The relaunch rule is kept for an installer that asks to restart the
// application: the restart waits while a build or metadata write runs.
class SoftwareUpdater : public QObject {
    Q_OBJECT
public:
    static SoftwareUpdater& shared();
    explicit SoftwareUpdater(QObject* parent = nullptr);

    void checkForUpdates();
    static QString checkForUpdatesMessage();

    // The configured feed address when it is text, else the built-in default.
    static QString feedAddress(const QVariant& configured);
    static constexpr const char* defaultFeedAddress = "https://updates.merrowin.com/updates/appcast.xml";

    // What runs now (none: idle); the application's quit check by default.
    using BusyState = std::function<std::optional<QuitWarning::Mode>()>;
    void setBusyState(BusyState state) { m_busy = std::move(state); }

    // True when the relaunch must wait: `relaunch` is kept (replacing an
    // earlier one) and run once nothing runs (checked every 20 s and on recheck()).
    bool shouldPostponeRelaunch(std::function<void()> relaunch);
    void recheck();
    bool hasPendingRelaunch() const { return bool(m_pendingRelaunch); }
    void setRecheckIntervalMs(int ms) { m_timer.setInterval(ms); }

private:
    std::optional<QuitWarning::Mode> busyNow() const;

    BusyState m_busy;
    std::function<void()> m_pendingRelaunch;
    QTimer m_timer;
};
