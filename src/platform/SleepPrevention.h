#pragma once

// Keeps the machine from sleeping while a build runs: a systemd-logind
// inhibitor lock ("sleep:idle", mode "block") taken over the system D-Bus and
// held as a file descriptor; closing the descriptor releases it. Where there
// is no logind (no system bus, a container, another init system) nothing is
// held, the build goes on and the reason is kept for the log.

#include <QString>

#include <functional>
#include <memory>

class SleepGuard {
public:
    SleepGuard() = default;
    ~SleepGuard();
    SleepGuard(const SleepGuard&) = delete;
    SleepGuard& operator=(const SleepGuard&) = delete;

    // True while an inhibitor lock is held.
    bool isHolding() const { return m_fd >= 0; }
    // Why nothing is held although prevention was asked for; empty otherwise.
    const QString& unavailableReason() const { return m_unavailableReason; }
    // Closes the lock's descriptor; harmless when nothing is held.
    void release();

private:
    friend class SleepPrevention;
    int m_fd = -1;
    QString m_unavailableReason;
};

class SleepPrevention {
public:
    // Asks for an inhibitor lock with `reason` shown by the system; answers
    // the lock's descriptor (owned by the caller) or -1 with `error` set.
    using InhibitFunction = std::function<int(const QString& reason, QString* error)>;

    // With `enabled` false: an empty guard. Otherwise the lock of `inhibit`
    // (logind when none is given).
    static std::unique_ptr<SleepGuard> begin(bool enabled, const InhibitFunction& inhibit = {});

    // The localised reason text the system shows for the lock.
    static QString reasonText();
    // The logind call itself.
    static int inhibitThroughLogind(const QString& reason, QString* error);
};
