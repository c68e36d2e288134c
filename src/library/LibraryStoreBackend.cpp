/*
 * Hands the library's file work to the persistence's executor through m_persistence.run and gives
 * the caller a future for the answer. The lambdas capture their arguments by value, since the
 * caller's references may be gone when the work runs. Reads and writes that report a failure pass
 * through backendStatusOf or backendOutcomeOf, which turn an exception into a LibraryFailure
 * value. Source checks go from the book's vault through probesOf to SourceReachability. The
 * backend holds only a reference to the persistence, which must outlive it.
 */
#include "library/LibraryStoreBackend.h"

#include "library/LibraryFileOperations.h"
#include "library/LibraryJson.h"
#include "library/LibraryPersistence.h"
#include "library/LibrarySummaryBuilder.h"

#include "platform/JsonCoding.h"

#include <QJsonDocument>
#include <QFileInfo>
#include <QJsonObject>

#include <exception>

// The empty outer optional answers at once, without a future to wait for, so a caller knows to
// probe book by book instead.
std::optional<QFuture<std::vector<SourceReachability::Status>>>
LibraryStoreBackend::reachabilityOfBooks(const QList<QUuid>&, const SourceReachability::MountedTest&)
{
    return std::nullopt;
}

QString LibraryStoreBackend::sourceHint(const BookStateDTO& state) const { return LibrarySummaryBuilder::sourceHint(state); }

namespace {

// Needs a non-null pointer, which both callers ensure by calling it from inside a catch block.
// Handlers are tried from top to bottom, so the general ones stay last.
LibraryFailure backendFailureOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const LibraryPersistenceError& e) {
        // The error itself travels along with its text, because LibraryFailure::isQuarantine looks
        // at its kind.
        return LibraryFailure{e.description(), e};
    } catch (const LibraryFileError& e) {
        // A full disk in the user's words, with the figures.
        return LibraryFailure{e.userMessage(), std::nullopt};
    } catch (const std::exception& e) {
        return LibraryFailure{QString::fromUtf8(e.what()), std::nullopt};
    } catch (...) {
        return LibraryFailure{QStringLiteral("unknown error"), std::nullopt};
    }
}

// Runs the work at once on the current thread and drops any result it returns; only whether it
// threw counts.
template <class F>
LibraryStatus backendStatusOf(F&& work)
{
    try {
        work();
        return std::nullopt;
    } catch (...) {
        return backendFailureOf(std::current_exception());
    }
}

// Exactly one of value and failure is set. T is named by the caller because it can't be deduced
// from the work.
template <class T, class F>
LibraryOutcome<T> backendOutcomeOf(F&& work)
{
    try {
        return LibraryOutcome<T>{work(), std::nullopt};
    } catch (...) {
        return LibraryOutcome<T>{std::nullopt, backendFailureOf(std::current_exception())};
    }
}

// Reading and restoring share this path, so the bytes go back to the file they came from.
QString bookmarksFileOf(const LibraryPersistence& p, const QUuid& book)
{
    return p.bookFolder(book) + QStringLiteral("/bookmarks.plist");
}

} // namespace

// These three getters ask the persistence directly on the calling thread, not through the
// executor.
QString PersistenceStoreBackend::rootURL() const { return m_persistence.rootURL(); }
QString PersistenceStoreBackend::booksURL() const { return m_persistence.booksURL(); }
bool PersistenceStoreBackend::useSecurityScope() const { return m_persistence.useSecurityScope(); }

QFuture<LibraryOutcome<bool>> PersistenceStoreBackend::writeBook(const BookStateDTO& state)
{
    // The outer lambda owns a copy of the state for the later run; the inner one may borrow by
    // reference because it finishes before the outer one returns.
    return m_persistence.run([state](LibraryPersistence& p) { return backendOutcomeOf<bool>([&] { return p.writeBook(state); }); });
}

QFuture<LibraryStatus> PersistenceStoreBackend::updateBuildRecord(const QUuid& book, const BuildRecord& record)
{
    return m_persistence.run(
        [book, record](LibraryPersistence& p) { return backendStatusOf([&] { p.updateBuildRecord(book, record); }); });
}

QFuture<std::optional<LibraryDerivedSummary>> PersistenceStoreBackend::summaryForBook(const QUuid& book)
{
    return m_persistence.run([book](LibraryPersistence& p) -> std::optional<LibraryDerivedSummary> {
        const auto derived = p.summaryForBook(book);
        if (!derived)
            return std::nullopt;
        // The values are matched by position, so their order must follow the fields of
        // LibraryDerivedSummary.
        return LibraryDerivedSummary{derived->sourceFormats, derived->hasArtwork, derived->missingTags, derived->totalDuration};
    });
}

QFuture<std::optional<QString>> PersistenceStoreBackend::saveIndex(SharedSummaries summaries)
{
    // Capturing the shared pointer keeps the list alive until the save has run. It must not be
    // null, as it is dereferenced unchecked.
    return m_persistence.run([summaries = std::move(summaries)](LibraryPersistence& p) -> std::optional<QString> {
        try {
            return p.saveIndex(*summaries);
        } catch (const std::exception& e) {
            // A thrown error ends up in the same optional text that the save itself returns, so
            // callers have one place to look.
            return QString::fromUtf8(e.what());
        }
    });
}

QFuture<LibraryOutcome<BookStateDTO>> PersistenceStoreBackend::readBook(const QUuid& book)
{
    return m_persistence.run(
        [book](LibraryPersistence& p) { return backendOutcomeOf<BookStateDTO>([&] { return p.readBook(book); }); });
}

QFuture<LibraryStatus> PersistenceStoreBackend::writeSourceBookmarks(const QUuid& book, const QList<QUrl>& urls)
{
    return m_persistence.run(
        [book, urls](LibraryPersistence& p) { return backendStatusOf([&] { p.writeSourceBookmarks(book, urls); }); });
}

QFuture<LibraryStatus> PersistenceStoreBackend::addSourceBookmarks(const QUuid& book, const QList<QUrl>& urls)
{
    return m_persistence.run(
        [book, urls](LibraryPersistence& p) { return backendStatusOf([&] { p.addSourceBookmarks(book, urls); }); });
}

QFuture<void> PersistenceStoreBackend::deleteBook(const QUuid& book)
{
    return m_persistence.run([book](LibraryPersistence& p) { p.deleteBook(book); });
}

QFuture<BookmarkVault::Resolutions> PersistenceStoreBackend::resolveSources(const QUuid& book)
{
    return m_persistence.run([book](LibraryPersistence& p) { return p.vault(book).resolveAll(); });
}

QFuture<QList<QUrl>> PersistenceStoreBackend::startAccessingSources(const QUuid& book)
{
    return m_persistence.run([book](LibraryPersistence& p) { return p.vault(book).startAccessingAll(); });
}

QFuture<void> PersistenceStoreBackend::stopAccessingSources(const QUuid& book, const QList<QUrl>& urls)
{
    return m_persistence.run([book, urls](LibraryPersistence& p) { p.stopAccessingSources(book, urls); });
}

namespace {

// Every stored source of `book` resolved without writing anything back.
std::vector<SourceReachability::Probe> probesOf(LibraryPersistence& p, const QUuid& book)
{
    std::vector<SourceReachability::Probe> probes;
    // With nothing to read the list stays empty, and SourceReachability::status counts an empty
    // list as reachable.
    const auto persisted = p.vault(book).read();
    if (!persisted)
        return probes;
    for (const BookmarkVault::Entry& entry : persisted->entries) {
        std::optional<QString> mountPoint;
        // Bytes that are not a JSON object give an empty object here, hence an empty string and no
        // recorded mount point, not an error.
        const QJsonObject object = QJsonDocument::fromJson(entry.bookmark).object();
        const QString recorded = object.value(QStringLiteral("mountPoint")).toString();
        if (!recorded.isEmpty())
            mountPoint = recorded;
        const auto resolved = BookmarkVault::resolveBookmark(entry.bookmark);
        if (!resolved) {
            // An unresolved bookmark still yields a probe, with its original path and mount point,
            // so that status can tell an unplugged volume from a lost file.
            probes.push_back({QUrl::fromLocalFile(entry.originalPath), false, mountPoint});
            continue;
        }
        // Resolving alone is not enough to count as reachable: the file must also exist now.
        probes.push_back({resolved->url, QFileInfo::exists(resolved->url.toLocalFile()), mountPoint});
    }
    return probes;
}

} // namespace

QFuture<std::vector<SourceReachability::Probe>> PersistenceStoreBackend::probeSources(const QUuid& book)
{
    return m_persistence.run([book](LibraryPersistence& p) { return probesOf(p, book); });
}

std::optional<QFuture<std::vector<SourceReachability::Status>>>
PersistenceStoreBackend::reachabilityOfBooks(const QList<QUuid>& books, const SourceReachability::MountedTest& isMounted)
{
    // One task covers the whole list. The isMounted test is called inside it, so it must work away
    // from the caller's thread.
    return m_persistence.run([books, isMounted](LibraryPersistence& p) {
        std::vector<SourceReachability::Status> statuses;
        statuses.reserve(size_t(books.size()));
        // One status is added per entry, duplicates included, so index i of the result belongs to
        // index i of the books.
        for (const QUuid& book : books)
            statuses.push_back(SourceReachability::status(probesOf(p, book), isMounted));
        return statuses;
    });
}

QFuture<int> PersistenceStoreBackend::relinkSourceBookmarks(const QUuid& book, const QMap<QString, QUrl>& pathMap)
{
    return m_persistence.run([book, pathMap](LibraryPersistence& p) {
        try {
            return p.vault(book).relinkSources(pathMap);
        } catch (const std::exception&) {
            return 0;
        }
    });
}

QFuture<std::optional<QByteArray>> PersistenceStoreBackend::readSourceBookmarksFile(const QUuid& book)
{
    return m_persistence.run([book](LibraryPersistence& p) -> std::optional<QByteArray> {
        const QString path = bookmarksFileOf(p, book);
        // Absent is kept for a file that isn't there, because restoreSourceBookmarksFile takes
        // absent as the order to remove it.
        if (!QFileInfo::exists(path))
            return std::nullopt;
        return readLibraryFile(path).value_or(QByteArray());
    });
}

QFuture<LibraryStatus> PersistenceStoreBackend::restoreSourceBookmarksFile(const QUuid& book,
                                                                           const std::optional<QByteArray>& bytes)
{
    return m_persistence.run([book, bytes](LibraryPersistence& p) {
        return backendStatusOf([&] {
            // This method changes the file directly, not through a write method of the
            // persistence, so it checks for itself that writing is allowed. The throw becomes a
            // LibraryFailure that carries the persistence error.
            if (!p.isWriter())
                throw LibraryPersistenceError::readOnly(p.folderNotWritable());
            const QString path = bookmarksFileOf(p, book);
            DefaultLibraryFileOperations files;
            if (!bytes) {
                // A failed removal is reported by a return value, so it is turned into an
                // exception for backendStatusOf to catch.
                if (!files.removeItem(path))
                    throw LibraryFileError(path, QStringLiteral("could not be removed"));
                return;
            }
            files.writeFileAtomically(path, *bytes);
        });
    });
}
