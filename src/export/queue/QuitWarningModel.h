#pragma once

// What is busy now, by priority: an in-place metadata update, a run of the
// build queue, a single export. The quit check and the postponed relaunch
// share this decision; `RelaunchWatch` holds back a relaunch action until
// nothing is busy, watching the queue controller and polling every 20 s.

#include "export/queue/QueueController.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QTimer;

struct QuitWarningModel {
    enum class Mode { inPlaceUpdate, queueRun, singleExport };

    Mode mode = Mode::singleExport;
    std::optional<QString> runningTitle; // absent in the snapshot
    int pendingCount = 0;                // 0 in the snapshot

    bool operator==(const QuitWarningModel&) const = default;

    // The case name ("inPlaceUpdate", "queueRun", "singleExport").
    static QString modeName(Mode mode);

    struct Inputs {
        bool libraryEnabled = false;
        // None: the queue and the single export count as idle.
        const QueueController* queue = nullptr;
        int inPlaceUpdateCount = 0;
    };
    // Absent when idle. The queue and a single export count only with the
    // library switched on and a queue controller present.
    static std::optional<QuitWarningModel> current(const Inputs& inputs);
};

// Performs a stored relaunch once nothing is busy.
class RelaunchWatch : public QObject {
public:
    static constexpr int pollMilliseconds = 20000;

    // `snapshot` is asked each time the watch looks; `queue` (may be null) is watched for changes.
    RelaunchWatch(std::function<std::optional<QuitWarningModel>()> snapshot, QObject* parent = nullptr);

    void setPendingRelaunch(std::function<void()> action) { m_pendingRelaunch = std::move(action); }
    bool hasPendingRelaunch() const { return bool(m_pendingRelaunch); }
    // (Re)starts the watch: follows `queue`'s changes (each looks again once
    // the change is applied), polls every 20 s, and looks once now.
    void startObserving(QueueController* queue);
    // Runs the stored action (once) when idle, ending the watch.
    void resumeIfIdle();
    // What the poll timer does on each tick.
    void pollTick() { resumeIfIdle(); }
    bool isObserving() const;
    const QTimer* pollTimer() const { return m_timer; }

private:
    void stopObserving();

    std::function<std::optional<QuitWarningModel>()> m_snapshot;
    std::function<void()> m_pendingRelaunch;
    QMetaObject::Connection m_subscription;
    QTimer* m_timer = nullptr;
};
