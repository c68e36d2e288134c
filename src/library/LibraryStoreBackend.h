#pragma once

#include "library/BookmarkVault.h"
#include "library/LibraryBookSummary.h"
#include "library/LibraryPersistenceError.h"
#include "library/SourceReachability.h"

#include "model/BookStateDTO.h"
#include "model/BuildRecord.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>
#include <vector>

class LibraryPersistence;

// Why a library file operation failed: its text, and the persistence's own
// error when it was one.
struct LibraryFailure {
    QString message;
    std::optional<LibraryPersistenceError> persistence;
    // Only the index save failed: what it was meant to list is written.
    bool indexSave = false;

    bool isQuarantine() const
    {
        return persistence && persistence->kind() == LibraryPersistenceError::Kind::quarantined;
    }
};

// A value or the failure that stopped it.
template <class T>
struct LibraryOutcome {
    std::optional<T> value;
    std::optional<LibraryFailure> failure;
    bool ok() const { return !failure.has_value(); }
};
// Absent when the operation succeeded.
using LibraryStatus = std::optional<LibraryFailure>;

// The four values of a summary derived from a stored book.
struct LibraryDerivedSummary {
    QStringList sourceFormats;
    bool hasArtwork = false;
    QStringList missingTags;
    double totalDuration = 0;
};

// The library's file work as the store and the active book use it. Every
// operation runs on the persistence's serial executor and answers through a
// future; none throws. Tests put a fake in its place.
class LibraryStoreBackend {
public:
    virtual ~LibraryStoreBackend() = default;

    // The library folder itself.
    virtual QString rootURL() const = 0;
    virtual QString booksURL() const = 0;
    virtual bool useSecurityScope() const = 0;
    // The persistence itself, when there is a real one (source access reads it).
    virtual LibraryPersistence* persistence() const { return nullptr; }

    // "book.json", assets and thumbnail; whether a thumbnail is there.
    virtual QFuture<LibraryOutcome<bool>> writeBook(const BookStateDTO& state) = 0;
    virtual QFuture<LibraryStatus> updateBuildRecord(const QUuid& book, const BuildRecord& record) = 0;
    virtual QFuture<std::optional<LibraryDerivedSummary>> summaryForBook(const QUuid& book) = 0;
    // The error text when "index.json" could not be written. The list is
    // shared, not copied: at thousands of books a copy holds the window.
    using SharedSummaries = std::shared_ptr<const std::vector<LibraryBookSummary>>;
    virtual QFuture<std::optional<QString>> saveIndex(SharedSummaries summaries) = 0;
    virtual QFuture<LibraryOutcome<BookStateDTO>> readBook(const QUuid& book) = 0;
    virtual QFuture<LibraryStatus> writeSourceBookmarks(const QUuid& book, const QList<QUrl>& urls) = 0;
    // Merges bookmarks for the URLs into the book's file (nothing for an empty list).
    virtual QFuture<LibraryStatus> addSourceBookmarks(const QUuid& book, const QList<QUrl>& urls) = 0;
    virtual QFuture<void> deleteBook(const QUuid& book) = 0;
    virtual QFuture<BookmarkVault::Resolutions> resolveSources(const QUuid& book) = 0;
    virtual QFuture<QList<QUrl>> startAccessingSources(const QUuid& book) = 0;
    virtual QFuture<void> stopAccessingSources(const QUuid& book, const QList<QUrl>& urls) = 0;
    // Every stored source resolved without writing anything back.
    virtual QFuture<std::vector<SourceReachability::Probe>> probeSources(const QUuid& book) = 0;
    // The reachability of each of `books`, in order, worked out in one go
    // beside the GUI thread (none: this backend probes one book at a time,
    // through `probeSources`).
    virtual std::optional<QFuture<std::vector<SourceReachability::Status>>>
    reachabilityOfBooks(const QList<QUuid>& books, const SourceReachability::MountedTest& isMounted);
    // Entries rewritten through the path map (0 when the rewrite failed).
    virtual QFuture<int> relinkSourceBookmarks(const QUuid& book, const QMap<QString, QUrl>& pathMap) = 0;
    // The bytes of "bookmarks.plist", absent when there is no such file.
    virtual QFuture<std::optional<QByteArray>> readSourceBookmarksFile(const QUuid& book) = 0;
    // Puts back exactly those bytes (absent: removes the file).
    virtual QFuture<LibraryStatus> restoreSourceBookmarksFile(const QUuid& book, const std::optional<QByteArray>& bytes) = 0;

    // The folder of the first track of the first chapter; "" when there is none.
    virtual QString sourceHint(const BookStateDTO& state) const;
};

// The backend over the library's persistence.
class PersistenceStoreBackend : public LibraryStoreBackend {
public:
    explicit PersistenceStoreBackend(LibraryPersistence& persistence) : m_persistence(persistence) { }

    QString rootURL() const override;
    QString booksURL() const override;
    bool useSecurityScope() const override;
    LibraryPersistence* persistence() const override { return &m_persistence; }

    QFuture<LibraryOutcome<bool>> writeBook(const BookStateDTO& state) override;
    QFuture<LibraryStatus> updateBuildRecord(const QUuid& book, const BuildRecord& record) override;
    QFuture<std::optional<LibraryDerivedSummary>> summaryForBook(const QUuid& book) override;
    QFuture<std::optional<QString>> saveIndex(SharedSummaries summaries) override;
    QFuture<LibraryOutcome<BookStateDTO>> readBook(const QUuid& book) override;
    QFuture<LibraryStatus> writeSourceBookmarks(const QUuid& book, const QList<QUrl>& urls) override;
    QFuture<LibraryStatus> addSourceBookmarks(const QUuid& book, const QList<QUrl>& urls) override;
    QFuture<void> deleteBook(const QUuid& book) override;
    QFuture<BookmarkVault::Resolutions> resolveSources(const QUuid& book) override;
    QFuture<QList<QUrl>> startAccessingSources(const QUuid& book) override;
    QFuture<void> stopAccessingSources(const QUuid& book, const QList<QUrl>& urls) override;
    QFuture<std::vector<SourceReachability::Probe>> probeSources(const QUuid& book) override;
    std::optional<QFuture<std::vector<SourceReachability::Status>>>
    reachabilityOfBooks(const QList<QUuid>& books, const SourceReachability::MountedTest& isMounted) override;
    QFuture<int> relinkSourceBookmarks(const QUuid& book, const QMap<QString, QUrl>& pathMap) override;
    QFuture<std::optional<QByteArray>> readSourceBookmarksFile(const QUuid& book) override;
    QFuture<LibraryStatus> restoreSourceBookmarksFile(const QUuid& book, const std::optional<QByteArray>& bytes) override;

private:
    LibraryPersistence& m_persistence;
};
