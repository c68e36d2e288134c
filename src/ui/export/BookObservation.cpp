/*
 * Turns bursts of chapter list changes into single, delayed refreshes of the export model. start
 * subscribes to the store, deliver starts the settle timer or marks a list as pending, and look
 * compares the store's summary with the one last refreshed over. Store and model are held weakly;
 * once either is gone, the next deliver or look deletes the observer.
 */
#include "ui/export/BookObservation.h"

#include "book/BookmarksStore.h"
#include "book/TrackListEdits.h"
#include "export/settings/ExportSourceFitting.h"
#include "ui/export/ExportViewModel.h"

BookObservation::BookObservation(BookmarksStore* store, ExportViewModel* model, int firstDelayMs, int settleMs,
                                 QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_model(model)
    , m_settleMs(settleMs)
{
    m_settleTimer.setSingleShot(true);
    connect(&m_settleTimer, &QTimer::timeout, this, &BookObservation::look);
    if (!m_store)
        return;
    // Without a summary here m_knownFiles stays empty, so a first look that finds any files
    // reports them as changed.
    if (const std::optional<ZedudizokSourceInfo>& made = m_store->cachedSourceInfo()) {
        m_madeOver = *made;
        m_knownFiles = TrackListEdits::referencedURLs(m_store->bookmarks());
    }
    QTimer::singleShot(firstDelayMs, this, &BookObservation::start);
}

void BookObservation::start()
{
    if (!m_store || !m_model)
        return;
    m_subscribed = true;
    connect(m_store, &BookmarksStore::bookmarksChanged, this, &BookObservation::deliver);
    // The subscription delivers the list present now first.
    deliver();
}

void BookObservation::deliver()
{
    if (!m_model || !m_store) {
        deleteLater();
        return;
    }
    // The running timer is not restarted, so steady changes cannot put a look off. With a pause of
    // 500 ms, lists at 0 and 200 ms give looks at 500 and 1000.
    if (m_settleTimer.isActive()) {
        m_pending = true;
        return;
    }
    if (m_model->isApplyingPreset() || m_store->bookmarks().isEmpty())
        return;
    m_settleTimer.start(m_settleMs);
}

void BookObservation::look()
{
    if (!m_model || !m_store) {
        deleteLater();
        return;
    }
    // Cleared before the refresh, so a mark set during it survives for the next look.
    const bool pending = m_pending;
    m_pending = false;
    if (!m_store->bookmarks().isEmpty() && !m_model->isApplyingPreset()) {
        const std::optional<ZedudizokSourceInfo>& current = m_store->cachedSourceInfo();
        if (!current) {
            // With the old summary forgotten, the next one refreshes the model even if it is
            // equal.
            m_previousSummary.reset();
        } else if (!m_previousSummary || !ExportSourceFitting::sourceSummaryUnchanged(*m_previousSummary, *current)) {
            QSet<QUrl> files = TrackListEdits::referencedURLs(m_store->bookmarks());
            const bool filesChanged = files != m_knownFiles
                || (m_madeOver && !ExportSourceFitting::sourceSummaryUnchanged(*m_madeOver, *current));
            // Copied first, so the summary remembered is the one compared here, whatever the
            // refresh does to the store.
            const ZedudizokSourceInfo summary = *current;
            m_model->refreshSourceState(filesChanged);
            m_previousSummary = summary;
            m_knownFiles = std::move(files);
            m_madeOver.reset();
        }
    }
    // A list that arrived during the pause is the next delivery.
    if (pending)
        deliver();
}
