#pragma once

#include "library/LibraryBookSummary.h"
#include "library/LibraryPathRemapper.h"
#include "library/LibraryStoreBackend.h"
#include "library/SourceReachability.h"

#include "model/BookStateDTO.h"
#include "model/BuildRecord.h"

#include "platform/Async.h"
#include "platform/DelayClock.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPromise>
#include <QSet>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The library's model on the GUI thread: the books' summaries (the rows of
// "index.json"), the book open in the editor and the reachability of every
// book's sources. It is the one road by which a library book is saved: edits
// are collected per book and written after a quiet period, or at once on
// request. File work runs on the persistence's executor; the store's fields
// change only on the GUI thread.
//
// A write that fails is kept (unless a newer state replaced it) and written
// again by the next autosave, flush or `saveNow`; every failure is logged and
// the first one of a run is announced through `saveFailed`.
class LibraryStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QUuid activeBookID READ activeBookIDValue NOTIFY activeBookIDChanged)
    Q_PROPERTY(qint64 reachabilityRevision READ reachabilityRevision NOTIFY reachabilityRevisionChanged)

public:
    using Status = SourceReachability::Status;

    struct NewBook {
        BookStateDTO state;
        QList<QUrl> sourceURLs;
    };
    struct AddBooksResult {
        // One entry per given book: its identifier, or the failure that stopped it.
        std::vector<LibraryOutcome<QUuid>> results;
        std::optional<QString> indexError;
    };
    struct RelinkResult {
        int relinkedEntries = 0;
        bool stateRewritten = false;
    };

    // `clock` null: real timers. The application passes a delay of 700 ms.
    LibraryStore(std::shared_ptr<LibraryStoreBackend> backend, std::chrono::milliseconds autosaveDelay,
                 std::shared_ptr<DelayClock> clock = nullptr, QObject* parent = nullptr);
    ~LibraryStore() override;

    LibraryStoreBackend& backend() const { return *m_backend; }
    std::chrono::milliseconds autosaveDelay() const { return m_autosaveDelay; }

    // ---- published values
    const std::vector<LibraryBookSummary>& summaries() const { return *m_summaries; }
    // The summaries as they stand, shared: no copy is made unless the store
    // changes them while the snapshot is held (a list of 100,000 books is
    // sorted, shown and saved from one list).
    LibraryStoreBackend::SharedSummaries sharedSummaries() const { return m_summaries; }
    // The shell sets the loaded index once, right after making the store.
    void setSummaries(std::vector<LibraryBookSummary> summaries);
    const std::optional<QUuid>& activeBookID() const { return m_activeBookID; }
    QUuid activeBookIDValue() const { return m_activeBookID.value_or(QUuid()); }
    // Set by the active book only.
    void setActiveBookID(const std::optional<QUuid>& id);
    const QHash<QUuid, Status>& reachability() const { return m_reachability; }
    qint64 reachabilityRevision() const { return m_reachabilityRevision; }
    // The book the last change of `reachability` was about; none when it
    // may have been every book's.
    const std::optional<QUuid>& reachabilityChangeOf() const { return m_reachabilityChangeOf; }

    const LibraryBookSummary* summary(const QUuid& id) const;
    // Counts the changes of the summaries (each `summariesChanged`). The store
    // keeps which books the last changes were about, so that a listener that
    // listed the books at one count learns what changed since without keeping
    // a copy of the list (which would make every change copy it).
    quint64 summariesRevision() const { return m_summariesRevision; }
    // The books whose summaries changed (or that were added) after `revision`,
    // each once; nothing when books went or came otherwise, when more than
    // `most` changed, or when the changes kept no longer reach back that far.
    std::optional<std::vector<QUuid>> booksChangedSince(quint64 revision, size_t most) const;
    bool isRemoved(const QUuid& id) const { return m_removedIDs.contains(id); }
    bool hasPendingSave(const QUuid& id) const { return m_pendingSaves.contains(id); }

    // ---- summaries and saving
    void markEdited(const QUuid& id);
    // Puts back the revision and edit date an edit that was taken back had raised.
    void restoreEditState(const QUuid& id, qint64 revision, const QDateTime& editedAt);
    void scheduleAutosave(const QUuid& id, const BookStateDTO& state);
    // Writes `state` now (the pending one is dropped), then the index.
    AsyncTask<LibraryStatus> flushPendingSave(QUuid id, BookStateDTO state);
    // Writes every pending state now, then the index once; also waits for
    // an index write under way and the one that follows it. Never fails.
    AsyncTask<> saveNow();
    void setBuiltRevision(const QUuid& id, qint64 revision);
    AsyncTask<> recordBuild(QUuid id, BuildRecord record);
    void setSourceHint(const QUuid& id, const BookStateDTO& state);
    void markNeedsAttention(const QUuid& id);
    AsyncTask<> backfillSummaries();
    // The index as the summaries stand now; the error text when it was not
    // written. One index write runs at a time: the saves asked for while one
    // runs are made together by the next, which lists the summaries as they
    // stand when it starts, and each of them ends with it. Nothing is written
    // when the summaries are what the index last loaded or written holds.
    AsyncTask<std::optional<QString>> saveIndex();

    // ---- books
    AsyncTask<LibraryOutcome<BookStateDTO>> readBook(QUuid id);
    AsyncTask<LibraryOutcome<QUuid>> createBook(BookStateDTO state, QList<QUrl> sourceURLs);
    AsyncTask<AddBooksResult> addBooks(std::vector<NewBook> books);
    // Only the index write can fail. Leaves `activeBookID` alone.
    AsyncTask<std::optional<QString>> deleteBook(QUuid id);
    AsyncTask<RelinkResult> relinkBook(QUuid id, QList<LibraryPathRemapper::Move> moves);

    // ---- sources
    AsyncTask<BookmarkVault::Resolutions> resolveSources(QUuid id);
    AsyncTask<QList<QUrl>> startAccessingSources(QUuid id);
    void applyReachability(const QUuid& id, const BookmarkVault::Resolutions& resolved);
    AsyncTask<> refreshAllReachability();
    // The test of whether a volume is mounted (the live mount table by default).
    void setMountedTest(SourceReachability::MountedTest test) { m_isMounted = std::move(test); }

    // The summary fields a state decides (not id, createdAt, hasThumb, sourceHint, needsAttention).
    void updateSummary(const QUuid& id, const BookStateDTO& state);
    void refreshSummary(const QUuid& id, const BookStateDTO& state, bool hasThumb);

signals:
    void summariesChanged();
    void activeBookIDChanged();
    void reachabilityChanged();
    void reachabilityRevisionChanged();
    // A book's edits could not be written (the first failure of the run only).
    void saveFailed(const QString& message);

private:
    AsyncTask<> performAutosave(QUuid id);
    // Writes one book's state: its summary follows on success, the state is
    // kept for a retry on failure (and the failure returned).
    AsyncTask<LibraryStatus> writeState(QUuid id, BookStateDTO state);
    // Writes the states kept after a failed write, except `skip`'s.
    AsyncTask<> retryFailedSaves(std::optional<QUuid> skip);
    // A write failed: keep the state unless a newer one is pending, and tell.
    void keepFailedState(const QUuid& id, const BookStateDTO& state, const LibraryFailure& failure);
    void cancelAutosaveTask(const QUuid& id);
    // The summary of a book about to be changed (its value as the index
    // holds it is kept first), on the store's own list.
    LibraryBookSummary* findSummary(const QUuid& id);
    // Tells of a change of one book's summary, or of the list.
    void bookChanged(const QUuid& id);
    void listChanged();
    void noteChange(const std::optional<QUuid>& book);
    // Books added at the end of the list: a change of each, or of the list
    // when there are none or more than the changes kept.
    void noteAdded(const std::vector<QUuid>& books);
    // The summaries are what the index last loaded or written holds.
    bool unchangedSinceSave() const;
    // Sets the fields a state decides on `summary`, telling no one.
    static void applyState(LibraryBookSummary* summary, const BookStateDTO& state);
    LibraryBookSummary newSummary(const BookStateDTO& state, const QList<QUrl>& sourceURLs, bool hasThumb) const;
    void publishReachability();
    // Writes the index until no save waits for another write.
    AsyncTask<> writeIndexes();

    std::shared_ptr<LibraryStoreBackend> m_backend;
    std::chrono::milliseconds m_autosaveDelay;
    std::shared_ptr<DelayClock> m_clock;
    // Shared with the snapshots handed out; a change made while one is held
    // is made on a copy (`writableSummaries`).
    std::shared_ptr<std::vector<LibraryBookSummary>> m_summaries = std::make_shared<std::vector<LibraryBookSummary>>();
    std::vector<LibraryBookSummary>& writableSummaries();
    // What the index last loaded or written holds, as far as it differs:
    // the summaries before their change of the books changed since, and
    // whether books came or went. Nothing is known before the first load or write.
    bool m_indexKnown = false;
    QHash<QUuid, LibraryBookSummary> m_savedOfChanged;
    bool m_listChangedSinceSave = false;
    // The last changes of the summaries: a book's (its id) or the list's (none).
    struct Change {
        quint64 revision = 0;
        std::optional<QUuid> book;
    };
    static constexpr size_t keptChanges = 64;
    std::deque<Change> m_changes;
    quint64 m_summariesRevision = 0;
    std::optional<QUuid> m_activeBookID;
    QHash<QUuid, Status> m_reachability;
    qint64 m_reachabilityRevision = 0;
    std::optional<QUuid> m_reachabilityChangeOf;
    QSet<QUuid> m_removedIDs;
    QHash<QUuid, BookStateDTO> m_pendingSaves;
    QHash<QUuid, DelayClock::Token> m_autosaveTasks;
    QSet<QUuid> m_failedIDs; // pending states kept after a failed write
    bool m_warnedOfFailure = false;
    bool m_writingIndex = false;
    // The saves that wait for the next index write, each with its own promise.
    std::vector<std::shared_ptr<QPromise<std::optional<QString>>>> m_indexWaiters;
    SourceReachability::MountedTest m_isMounted;
};
