/*
 * Turns changes in the mount table into a delayed refresh of the library's reachability. A
 * notifier on the mount table wakes onEvent, which reads the table again and emits mountsChanged;
 * the monitor answers by restarting its wait, and the store is asked to refresh when a wait runs
 * out undisturbed.
 */
#include "library/SourceReachabilityMonitor.h"

#include "library/LibraryStore.h"

#include <QSocketNotifier>

MountinfoEventSource::MountinfoEventSource(QObject* parent, const QString& path)
    : MountEventSource(parent)
    , m_file(path)
{
    // When the table cannot be opened no notifier is made, so isWatching() stays false.
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return;
    m_file.readAll();
    m_notifier = new QSocketNotifier(m_file.handle(), QSocketNotifier::Exception, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this]() { onEvent(); });
}

MountinfoEventSource::~MountinfoEventSource() = default;

void MountinfoEventSource::onEvent()
{
    m_file.seek(0);
    m_file.readAll();
    emit mountsChanged();
}

SourceReachabilityMonitor::SourceReachabilityMonitor(LibraryStore* store, std::chrono::milliseconds debounce,
                                                     MountEventSource* source, std::shared_ptr<DelayClock> clock,
                                                     QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_debounce(debounce)
    , m_source(source ? source : new MountinfoEventSource(this))
    , m_clock(clock ? std::move(clock) : std::make_shared<TimerDelayClock>())
{
    connect(m_source, &MountEventSource::mountsChanged, this, &SourceReachabilityMonitor::scheduleRefresh);
}

SourceReachabilityMonitor::~SourceReachabilityMonitor()
{
    // The pending callback captures this monitor, so it must be cancelled before the monitor goes.
    if (m_debounceTask)
        m_clock->cancel(*m_debounceTask);
}

void SourceReachabilityMonitor::scheduleRefresh()
{
    if (m_debounceTask)
        m_clock->cancel(*m_debounceTask);
    m_debounceTask = m_clock->after(m_debounce, [this]() {
        // Cleared before the refresh, so isWaiting() is already false while the store works.
        m_debounceTask.reset();
        if (m_store)
            m_store->refreshAllReachability();
    });
}
