#pragma once

#include "library/BookmarkVault.h"
#include "library/LibraryBookSummary.h"
#include "library/LibraryFileOperations.h"
#include "library/LibraryIndexJournal.h"
#include "library/LibraryLock.h"
#include "library/LibraryPersistenceError.h"
#include "library/StoredBook.h"
#include "platform/SerialQueue.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QUrl>
#include <QUuid>
#include <QtConcurrent>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// The library folder on disk: "index.json" (and its copy "index.json.bak"),
// "index.journal" (the changes since the index was last written whole; the
// one before, "index.journal.bak", belongs to "index.json.bak"),
// "Books/<UUID>/" with "book.json" (and its previous version "book.json.bak"),
// "bookmarks.plist" and "assets/" (images
// named by content, "thumb.jpg", ".thumbsrc"), and the ".lock" that makes one
// running instance the writer.
//
// Every operation is serialised: the synchronous calls take one lock, and
// `run` queues work on the persistence's own single-thread executor. An
// instance that did not get the library lock reads like any other but writes
// nothing: its writing operations are refused with `readOnly` (those that
// never fail simply do nothing).
//
// Crash safety: every file is written through one atomic write; new assets
// before the record that names them, the old index (and the old record) to
// ".bak" before the new one, pruning last. A damaged record is replaced by
// its ".bak". A kill at any moment leaves an index or backup that
// loads and records whose assets exist. An index save appends only the
// summaries that changed to the journal, each line checked on reading, so a
// line cut short by a kill is passed over; the whole index is written again
// when the journal has grown past its limit, and the journal of the index it
// replaces is then no longer read with it.
class LibraryPersistence {
public:
    using PersistenceError = LibraryPersistenceError;

    struct DerivedSummary {
        QStringList sourceFormats;
        bool hasArtwork = false;
        QStringList missingTags;
        double totalDuration = 0;
        bool operator==(const DerivedSummary& other) const = default;
    };

    // "Library" in the application's data folder.
    static QString defaultRootURL();

    // `rootURL` absent: the default folder. Creates "Books" (throws
    // LibraryFileError when it cannot), then tries to take the lock.
    // `fileOperations` null: the default ones.
    LibraryPersistence(std::optional<QString> rootURL, bool useSecurityScope,
                       std::shared_ptr<LibraryFileOperations> fileOperations = nullptr);

    // A look at the stored books that never writes: it neither creates the
    // library's folders nor asks for the lock, so it leaves the instance that
    // owns the library (in this process or another) undisturbed.
    static std::unique_ptr<LibraryPersistence> openForReading(std::optional<QString> rootURL);
    ~LibraryPersistence();
    LibraryPersistence(const LibraryPersistence&) = delete;
    LibraryPersistence& operator=(const LibraryPersistence&) = delete;

    const QString& rootURL() const { return m_root; }
    const QString& booksURL() const { return m_books; }
    const QString& indexURL() const { return m_index; }
    const QString& indexBakURL() const { return m_indexBak; }
    const QString& journalURL() const { return m_journal; }
    // How large "index.journal" may grow before an index save writes the
    // whole index again; negative (the default): a quarter of the index, at
    // least 64 KB; 0: every save writes the whole index.
    void setJournalLimit(qint64 bytes);
    bool useSecurityScope() const { return m_useSecurityScope; }
    // Holds the library lock: the only kind of instance that writes.
    bool isWriter() const { return m_lock != nullptr; }
    // Not the writer because the library folder cannot be written.
    bool folderNotWritable() const { return m_folderNotWritable; }
    int64_t writeBookCallCount() const;
    int64_t saveIndexCallCount() const;

    QString bookFolder(const QUuid& book) const;
    QString bookRecordURL(const QUuid& book) const;
    QString assetsURL(const QUuid& book) const;

    // The index list: "index.json", else "index.json.bak" (copied back over
    // the index), else rebuilt from "Books" and saved. The writer then
    // reconciles the list with "Books" (an unlisted book folder is added, a
    // listed book whose folder is gone is dropped) and saves once. Never fails.
    // `sweep` false leaves the removal of interrupted saves' leftovers (a walk
    // of every book folder) to a later `sweepLeftovers`, so the list is there
    // sooner.
    std::vector<LibraryBookSummary> loadIndex(bool sweep = true);
    // Removes what saves cut short left behind (writer only).
    void sweepLeftovers();
    // The same, queued on the executor in portions of at most
    // `foldersPerPortion` book folders, so that an operation queued while it
    // runs waits for one portion, not for a walk of the whole library.
    QFuture<void> sweepLeftoversInPortions(int foldersPerPortion = 50);
    // Throws PersistenceError, LibraryFileError or LibraryEncodingError.
    void updateBuildRecord(const QUuid& book, const BuildRecord& record);
    std::optional<DerivedSummary> summaryForBook(const QUuid& book);
    std::vector<LibraryBookSummary> rebuildIndex();
    LibraryBookSummary placeholderSummary(const QUuid& book);
    // Assets, then "book.json", then pruning, then the thumbnail; returns
    // whether a thumbnail is present. Throws LibraryFileError,
    // LibraryEncodingError or PersistenceError (readOnly).
    bool writeBook(const BookStateDTO& state);
    void writeAssets(const QUuid& book, const QSet<QString>& namesToKeep);
    bool writeThumbnail(const QUuid& book, const std::optional<QByteArray>& cover, const std::optional<QString>& coverName);
    // The stored state with its images. Throws PersistenceError.
    BookStateDTO readBook(const QUuid& book);
    void quarantineBook(const QUuid& book);
    void deleteBook(const QUuid& book);
    // Throws LibraryFileError, BookmarkVaultError or PersistenceError (readOnly).
    void writeSourceBookmarks(const QUuid& book, const QList<QUrl>& urls);
    void addSourceBookmarks(const QUuid& book, const QList<QUrl>& urls);
    void stopAccessingSources(const QUuid& book, const QList<QUrl>& urls);
    // The error text when the index could not be saved (callers may ignore it).
    std::optional<QString> saveIndex(const std::vector<LibraryBookSummary>& summaries);

    // The book's bookmark vault, writing through this instance's file
    // operations and only when this instance is the writer.
    BookmarkVault vault(const QUuid& book) const;

    // Queues `work` on the persistence's serial executor.
    template <class F>
    auto run(F work) -> QFuture<std::invoke_result_t<F, LibraryPersistence&>>
    {
        return m_executor.run([this, work = std::move(work)]() mutable { return work(*this); });
    }

private:
    // The index as read, its journal applied; the lock taken.
    std::vector<LibraryBookSummary> readIndexAndJournal(bool sweep);
    void requireWriter() const;
    std::optional<LibraryBookSummary> rebuiltEntry(const QUuid& folderID);
    // `folderIDs`: the book folders in "Books" (`bookFolderIDs`).
    void reconcile(std::vector<LibraryBookSummary>& books, const QList<QUuid>& folderIDs);
    void sweepLeftoversLocked();
    // Removes trash folders in "Books" and the temporaries lying in the library
    // folder and in "Books"; the folders inside both, to be walked next.
    QStringList sweepTopLocked(int& removed);
    int sweepFolderLocked(const QString& folder);
    struct SweepRun;
    void sweepPortion(std::shared_ptr<SweepRun> run, int foldersPerPortion);
    std::optional<QString> saveIndexLocked(const std::vector<LibraryBookSummary>& summaries);
    // "index.json" with every summary, under a new generation; the journal
    // of the index it replaces goes aside with it. `follows`: the generation
    // replaced, when the new index lists exactly what that one and its
    // journal listed. Throws LibraryFileError or LibraryEncodingError.
    void writeWholeIndexLocked(const std::vector<LibraryBookSummary>& summaries,
                               const std::optional<QByteArray>& previous, std::optional<int64_t> follows);
    qint64 journalLimitLocked() const;
    // Writes `bytes` at `path`, `previous` (what `path` held) kept at `backup`.
    void replaceKeepingPrevious(const QString& path, const QString& backup, const QByteArray& bytes,
                                const std::optional<QByteArray>& previous);
    // "book.json", its former content kept as "book.json.bak" when it decodes.
    // (Images the kept copy alone names are pruned as usual: a record taken
    // back may miss a cover its later version replaced.)
    void writeRecordLocked(const QUuid& book, const QByteArray& record);
    // The kept copy of a record found damaged (`damage`: why): decoded, logged,
    // and, for the writer, put back in place of the damaged record, which
    // goes aside as "book.json.corrupt". Nothing when there is no usable copy.
    std::optional<StoredBook> previousRecordLocked(const QUuid& book, const QString& damage);
    // Tells the user (once, on screen) that a book's damaged record came
    // back from its copy, or that it could not.
    void tellRecovered(const QUuid& book, const StoredBook& copy, const QDateTime& copyAt, const QDateTime& damagedAt,
                       const QString& keptAs);
    void tellUnreadable(const QUuid& book);
    void quarantineLocked(const QUuid& book);
    StoredBook readStoredLocked(const QUuid& book);
    void writeAssetsLocked(const QUuid& book, const QSet<QString>& namesToKeep);
    bool writeThumbnailLocked(const QUuid& book, const std::optional<QByteArray>& cover,
                              const std::optional<QString>& coverName);
    QList<QUuid> bookFolderIDs() const;

    QString m_root;
    QString m_books;
    QString m_index;
    QString m_indexBak;
    QString m_journal;
    QString m_journalBak;
    bool m_useSecurityScope = false;
    std::shared_ptr<LibraryFileOperations> m_files;
    struct ReaderTag {};
    LibraryPersistence(ReaderTag, std::optional<QString> rootURL);

    std::unique_ptr<LibraryLock> m_lock;
    bool m_folderNotWritable = false;
    int64_t m_writeBookCalls = 0;
    // The digests of the book records this library last wrote or read whole:
    // a record found to be one of them reads, and is kept as the previous
    // copy without being decoded again (a book of 20,000 chapters decoded
    // at every save).
    QHash<QUuid, QByteArray> m_soundRecords;
    int64_t m_saveIndexCalls = 0;
    // What "index.json" and its journal list, once read or written (the
    // writer's changes are worked out against it).
    std::vector<LibraryIndexJournal::Listed> m_listed;
    bool m_listedKnown = false;
    int64_t m_generation = 0; // of "index.json"; 0: no change may be recorded against it
    qint64 m_indexBytes = 0;
    qint64 m_journalBytes = 0;
    // Every line of the journal checks out, so more may follow them.
    bool m_journalWhole = true;
    qint64 m_journalLimit = -1;
    mutable std::recursive_mutex m_mutex;
    std::atomic_bool m_closing = false;
    SerialQueue m_executor;
};
