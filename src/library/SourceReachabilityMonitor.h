#pragma once

#include "platform/DelayClock.h"

#include <QFile>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <memory>
#include <optional>

class LibraryStore;
class QSocketNotifier;

// Tells when the set of mounted volumes may have changed.
class MountEventSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void mountsChanged();
};

// The kernel's mount table of this process: /proc/self/mountinfo signals an
// exceptional condition whenever a mount or unmount happens; the table is read
// again on each event to clear it.
class MountinfoEventSource : public MountEventSource {
    Q_OBJECT
public:
    explicit MountinfoEventSource(QObject* parent = nullptr,
                                  const QString& path = QStringLiteral("/proc/self/mountinfo"));
    ~MountinfoEventSource() override;
    bool isWatching() const { return m_notifier != nullptr; }

private:
    void onEvent();
    QFile m_file;
    QSocketNotifier* m_notifier = nullptr;
};

// Re-probes every book's sources once volumes stop coming and going for the
// quiet period (the application uses one second): a burst of mount events
// gives one refresh after its last event.
class SourceReachabilityMonitor : public QObject {
    Q_OBJECT
public:
    // `source` null: the process's mount table. `clock` null: real timers.
    SourceReachabilityMonitor(LibraryStore* store, std::chrono::milliseconds debounce,
                              MountEventSource* source = nullptr, std::shared_ptr<DelayClock> clock = nullptr,
                              QObject* parent = nullptr);
    ~SourceReachabilityMonitor() override;

    // Restarts the quiet period.
    void scheduleRefresh();
    bool isWaiting() const { return m_debounceTask.has_value(); }

private:
    QPointer<LibraryStore> m_store;
    std::chrono::milliseconds m_debounce;
    QPointer<MountEventSource> m_source;
    std::shared_ptr<DelayClock> m_clock;
    std::optional<DelayClock::Token> m_debounceTask;
};
