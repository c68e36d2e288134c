/*
 * Decides which kind of work is busy, and runs a stored relaunch once none is. The controller's
 * signal, the poll timer and the start of the watch all lead to resumeIfIdle, which asks the
 * snapshot again each time and keeps no busy state of its own.
 */
#include "export/queue/QuitWarningModel.h"

#include <QTimer>

QString QuitWarningModel::modeName(Mode mode)
{
    switch (mode) {
    case Mode::inPlaceUpdate:
        return QStringLiteral("inPlaceUpdate");
    case Mode::queueRun:
        return QStringLiteral("queueRun");
    case Mode::singleExport:
        return QStringLiteral("singleExport");
    }
    return {};
}

std::optional<QuitWarningModel> QuitWarningModel::current(const Inputs& inputs)
{
    const bool queueKnown = inputs.libraryEnabled && inputs.queue;
    const bool queueRuns = queueKnown && inputs.queue->isProcessing();
    const bool singleExport = queueKnown && inputs.queue->singleExportActive();
    QuitWarningModel model;
    // The first match wins: with an update and a queue run both active, the update is reported.
    if (inputs.inPlaceUpdateCount > 0)
        model.mode = Mode::inPlaceUpdate;
    else if (queueRuns)
        model.mode = Mode::queueRun;
    else if (singleExport)
        model.mode = Mode::singleExport;
    else
        return std::nullopt;
    return model;
}

RelaunchWatch::RelaunchWatch(std::function<std::optional<QuitWarningModel>()> snapshot, QObject* parent)
    : QObject(parent), m_snapshot(std::move(snapshot))
{
}

bool RelaunchWatch::isObserving() const
{
    return m_timer && m_timer->isActive();
}

void RelaunchWatch::startObserving(QueueController* queue)
{
    // Drops the earlier connection and timer, so that a restart does not leave two watches
    // running.
    stopObserving();
    if (queue)
        // Queued: the look happens after the announced change has been applied.
        m_subscription = connect(queue, &QueueController::aboutToChange, this, [this] { resumeIfIdle(); },
                                 Qt::QueuedConnection);
    m_timer = new QTimer(this);
    m_timer->setInterval(pollMilliseconds);
    connect(m_timer, &QTimer::timeout, this, [this] { pollTick(); });
    m_timer->start();
    resumeIfIdle();
}

void RelaunchWatch::stopObserving()
{
    disconnect(m_subscription);
    m_subscription = {};
    if (m_timer) {
        m_timer->stop();
        // Not deleted at once, because this can run inside the timer's own timeout signal.
        m_timer->deleteLater();
        m_timer = nullptr;
    }
}

void RelaunchWatch::resumeIfIdle()
{
    if (!m_pendingRelaunch)
        return;
    if (m_snapshot && m_snapshot())
        return;
    // Taken out and the watch stopped before the call, so an action that stores a new relaunch or
    // starts the watch again is not undone afterwards.
    std::function<void()> action = std::exchange(m_pendingRelaunch, nullptr);
    stopObserving();
    action();
}
