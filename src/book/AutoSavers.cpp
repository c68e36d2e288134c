/*
 * Waits for changes of the chapter list or the metadata to settle, then hands the result to a save
 * action or a background file write. A store's signal starts the debouncer, and the debouncer's
 * end runs settled() or save(). Save actions are queued to the main thread, while the snapshot
 * file is written on the thread pool. The queued work holds copies and shared pointers, not the
 * saver, so it can still run after the saver is gone.
 */
#include "book/AutoSavers.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace {
constexpr int quietPeriodMs = 400;

void onMainThread(std::function<void()> work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}
} // namespace

BookmarksAutoSaver::BookmarksAutoSaver(BookmarksStore* store, bool enabled, bool filterDuplicates, SaveAction save,
                                       std::unique_ptr<DebounceTimer> timer)
    : m_filterDuplicates(filterDuplicates), m_save(std::move(save)), m_debouncer(quietPeriodMs, std::move(timer))
{
    if (!enabled || !store)
        return;
    m_connection = QObject::connect(store, &BookmarksStore::bookmarksChanged,
                                    [this](const QList<Bookmark>& list) { received(list); });
    // The list present at construction is treated as a first change, since no signal will announce
    // it.
    received(store->bookmarks());
}

BookmarksAutoSaver::~BookmarksAutoSaver()
{
    // The connected lambda has no context object, so Qt would go on calling it with a dead `this`
    // without this disconnect.
    QObject::disconnect(m_connection);
}

void BookmarksAutoSaver::received(const QList<Bookmark>& list)
{
    // Only the list is kept (shared, not copied) until the changes settle:
    // a book of thousands of chapters changes every few moments while its
    // files' facts come in.
    m_debouncer.trigger([this, list] { settled(list); });
}

void BookmarksAutoSaver::settled(const QList<Bookmark>& list)
{
    // Compares id, title and track count per chapter with the last settled list. The digest is
    // stored even for an empty list, which is not saved; the same chapters coming back after it
    // therefore count as new.
    if (m_filterDuplicates) {
        QList<Digest> digest;
        digest.reserve(list.size());
        for (const Bookmark& b : list)
            digest.append({b.id, b.title, b.tracks.size()});
        const bool same = m_lastDigest && *m_lastDigest == digest;
        m_lastDigest = std::move(digest);
        if (same)
            return;
    }
    if (list.isEmpty())
        return;
    onMainThread([save = m_save, list] { save(list); });
}

BookMetadataAutoSaver::BookMetadataAutoSaver(BookMetadataStore* store, std::function<void()> librarySave,
                                             std::shared_ptr<MetadataPersistence> persistence,
                                             std::unique_ptr<DebounceTimer> timer)
    : m_store(store), m_librarySave(std::move(librarySave)), m_persistence(std::move(persistence)),
      m_debouncer(quietPeriodMs, std::move(timer))
{
    // The signal comes before the change, but save() reads the store only after the quiet period,
    // when the new values are in.
    if (store)
        m_connection = QObject::connect(store, &BookMetadataStore::willChange,
                                        [this] { m_debouncer.trigger([this] { save(); }); });
}

BookMetadataAutoSaver::~BookMetadataAutoSaver()
{
    QObject::disconnect(m_connection);
}

void BookMetadataAutoSaver::save()
{
    // The library's action takes precedence: with it set, the snapshot file is not written.
    if (m_librarySave) {
        onMainThread(m_librarySave);
        return;
    }
    if (!m_store || !m_persistence)
        return;
    // The snapshot is taken on this thread, and only the writing goes to the pool, so the pool
    // does not touch the store.
    const BookSnapshot snapshot = m_store->makeSnapshot();
    QThreadPool::globalInstance()->start([persistence = m_persistence, snapshot] { persistence->save(snapshot); });
}
