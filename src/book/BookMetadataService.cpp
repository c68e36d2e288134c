/*
 * Writes an edited set of metadata into the store on the store's own thread, then saves a snapshot
 * from the thread pool. A call from another thread is posted to the store's thread and returns
 * before anything has changed. Update, snapshot and background write follow in that order, so the
 * file gets the new values.
 */
#include "book/BookMetadataService.h"

#include "model/TextHelpers.h"

#include <QMetaObject>
#include <QThread>
#include <QThreadPool>

DefaultBookMetadataService::DefaultBookMetadataService(std::shared_ptr<BookMetadataStore> store,
                                                       std::shared_ptr<MetadataPersistence> persistence)
    : m_store(std::move(store)), m_persistence(std::move(persistence))
{
}

void DefaultBookMetadataService::applyMetadata(const BookMetadata& metadata, const std::optional<QByteArray>& coverData)
{
    if (QThread::currentThread() != m_store->thread()) {
        // The arguments are captured by value, because the caller's references may be gone when
        // the queued task runs.
        QMetaObject::invokeMethod(
            m_store.get(), [this, metadata, coverData] { applyOnStoreThread(metadata, coverData); }, Qt::QueuedConnection);
        return;
    }
    applyOnStoreThread(metadata, coverData);
}

void DefaultBookMetadataService::applyOnStoreThread(const BookMetadata& m, const std::optional<QByteArray>& coverData)
{
    // One update for all fields, so listeners get a single pair of signals. The tracks, the total
    // duration and the cover's source address are left as they were.
    m_store->update([&](BookMetadataFields& f) {
        f.title = m.title;
        f.author = m.author.value_or(QString());
        f.narrator = m.narrator;
        f.language = m.language;
        f.year = m.year;
        f.genre = m.genre;
        f.seriesName = m.seriesName;
        f.seriesIndex = m.seriesIndex;
        f.description = m.description;
        f.summary = m.summary;
        f.comment = m.comment;
        f.publisher = m.publisher;
        f.copyright = m.copyright;
        f.encodedBy = m.encodedBy;
        f.encodedWith = m.encodedWith;
        f.sortTitle = m.sortTitle;
        f.sortAuthor = m.sortAuthor;
        f.artworkData = coverData;
        f.artwork = decodeImage(coverData);
    });
    const BookSnapshot snapshot = m_store->makeSnapshot();
    // The task shares ownership of the persistence and has its own snapshot. Without a persistence
    // only the store changes.
    if (m_persistence)
        QThreadPool::globalInstance()->start([persistence = m_persistence, snapshot] { persistence->save(snapshot); });
}
