/*
 * Answers library calls from in-memory maps, with the outcome and the moment of each answer under
 * a test's control. Every operation goes through one helper that logs the call and wraps its work
 * in a closure, which runs at once or, while holdCalls is set, waits for releaseNext or
 * releaseAll. The work therefore sees the maps and failure sets as they are at release, not as
 * they were when the call was made. The log keeps released calls too, so counts and written states
 * can be read back afterwards.
 */
#include "FakeLibraryBackend.h"

#include "PostedEvents.h"
#include "library/LibrarySummaryBuilder.h"

template <class T>
QFuture<T> FakeLibraryBackend::answer(const QString& op, const QUuid& book, std::optional<BookStateDTO> state,
                                      std::function<T()> produce)
{
    // The promise is shared because std::function needs a copyable closure and QPromise can only
    // be moved; the closure also keeps it alive while the call is held.
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    QFuture<T> future = promise->future();
    Call call{op, book, std::move(state), {}, false};
    call.release = [promise, produce]() {
        // A void operation has no result to add, so its future only finishes.
        if constexpr (std::is_void_v<T>) {
            produce();
        } else {
            promise->addResult(produce());
        }
        promise->finish();
    };
    calls.push_back(call);
    if (!holdCalls) {
        // Marked on the logged entry, since push_back took a copy of the local call.
        calls.back().released = true;
        auto release = calls.back().release;
        release();
    }
    return future;
}

// Counts calls made, whether answered or still held.
int FakeLibraryBackend::count(const QString& op) const
{
    int n = 0;
    for (const Call& c : calls)
        n += c.op == op ? 1 : 0;
    return n;
}

// The states asked to be written, in call order. They are taken from the log, so held and failed
// writes appear here although the stored map never received them.
std::vector<BookStateDTO> FakeLibraryBackend::writesOf(const QUuid& book) const
{
    std::vector<BookStateDTO> out;
    for (const Call& c : calls)
        if (c.op == QLatin1String("writeBook") && c.book == book && c.state)
            out.push_back(*c.state);
    return out;
}

// Answers the oldest held call, or the oldest one named op when op is not empty. With writeBook
// and then saveIndex held, asking for saveIndex answers the second and leaves the first waiting,
// which lets a test reorder answers. False means nothing matched.
bool FakeLibraryBackend::releaseNext(const QString& op)
{
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].released || (!op.isEmpty() && calls[i].op != op))
            continue;
        // Marked before it runs, so that a nested release cannot answer the same call twice. The
        // closure is copied out because code resumed by the answer may make new calls and grow the
        // log.
        calls[i].released = true;
        auto release = calls[i].release;
        release();
        // What waited on the answer resumes through the event loop.
        deliverPostedEvents();
        return true;
    }
    return false;
}

void FakeLibraryBackend::releaseAll()
{
    // Each pass searches the log afresh, so calls that an answer gives rise to, if held, are
    // released as well.
    while (releaseNext()) { }
}

int FakeLibraryBackend::heldCount() const
{
    int n = 0;
    for (const Call& c : calls)
        n += c.released ? 0 : 1;
    return n;
}

QFuture<LibraryOutcome<bool>> FakeLibraryBackend::writeBook(const BookStateDTO& state)
{
    // A failing write leaves the stored state as it was; a successful one answers whether the
    // state carries artwork.
    return answer<LibraryOutcome<bool>>(QStringLiteral("writeBook"), state.id, state, [this, state]() {
        if (failingWrites.contains(state.id))
            return LibraryOutcome<bool>{std::nullopt, LibraryFailure{QStringLiteral("disk full"), std::nullopt}};
        stored.insert(state.id, state);
        return LibraryOutcome<bool>{state.metadata.artworkData.has_value(), std::nullopt};
    });
}

QFuture<LibraryStatus> FakeLibraryBackend::updateBuildRecord(const QUuid& book, const BuildRecord& record)
{
    return answer<LibraryStatus>(QStringLiteral("updateBuildRecord"), book, std::nullopt, [this, book, record]() -> LibraryStatus {
        // Quarantine is checked first, so a quarantined book reports that even when it is not
        // stored.
        if (quarantined.contains(book))
            return LibraryFailure{QStringLiteral("quarantined"), LibraryPersistenceError::quarantined(book)};
        // Without this check the index operator below would create a default book.
        if (!stored.contains(book))
            return LibraryFailure{QStringLiteral("not found"), LibraryPersistenceError::bookNotFound(book)};
        stored[book].lastBuild = record;
        return std::nullopt;
    });
}

QFuture<std::optional<LibraryDerivedSummary>> FakeLibraryBackend::summaryForBook(const QUuid& book)
{
    return answer<std::optional<LibraryDerivedSummary>>(
        QStringLiteral("summaryForBook"), book, std::nullopt, [this, book]() -> std::optional<LibraryDerivedSummary> {
            if (!stored.contains(book))
                return std::nullopt;
            const BookStateDTO& s = stored[book];
            return LibraryDerivedSummary{LibrarySummaryBuilder::sourceFormats(s.bookmarks), s.metadata.artworkData.has_value(),
                                         LibrarySummaryBuilder::missingTags(s.metadata), Bookmark::totalDuration(s.bookmarks)};
        });
}

QFuture<std::optional<QString>> FakeLibraryBackend::saveIndex(SharedSummaries summaries)
{
    return answer<std::optional<QString>>(QStringLiteral("saveIndex"), {}, std::nullopt, [this, summaries]() -> std::optional<QString> {
        if (failIndex)
            return QStringLiteral("index not written");
        // Only successful saves are kept, each as its own copy.
        savedIndexes.push_back(*summaries);
        return std::nullopt;
    });
}

QFuture<LibraryOutcome<BookStateDTO>> FakeLibraryBackend::readBook(const QUuid& book)
{
    return answer<LibraryOutcome<BookStateDTO>>(QStringLiteral("readBook"), book, std::nullopt, [this, book]() {
        if (quarantined.contains(book))
            return LibraryOutcome<BookStateDTO>{std::nullopt, LibraryFailure{QStringLiteral("quarantined"),
                                                                             LibraryPersistenceError::quarantined(book)}};
        if (!stored.contains(book))
            return LibraryOutcome<BookStateDTO>{std::nullopt, LibraryFailure{QStringLiteral("not found"),
                                                                             LibraryPersistenceError::bookNotFound(book)}};
        return LibraryOutcome<BookStateDTO>{stored[book], std::nullopt};
    });
}

QFuture<LibraryStatus> FakeLibraryBackend::writeSourceBookmarks(const QUuid& book, const QList<QUrl>& urls)
{
    return answer<LibraryStatus>(QStringLiteral("writeSourceBookmarks"), book, std::nullopt, [this, book, urls]() -> LibraryStatus {
        if (failingBookmarkWrites.contains(book))
            return LibraryFailure{QStringLiteral("bookmarks not written"), std::nullopt};
        // An empty list succeeds and leaves any earlier bookmark bytes in place. Otherwise they
        // are replaced by one local path per line.
        if (!urls.isEmpty()) {
            QByteArray bytes;
            for (const QUrl& u : urls)
                bytes += u.toLocalFile().toUtf8() + '\n';
            bookmarkFiles.insert(book, bytes);
        }
        return std::nullopt;
    });
}

QFuture<LibraryStatus> FakeLibraryBackend::addSourceBookmarks(const QUuid& book, const QList<QUrl>& urls)
{
    return answer<LibraryStatus>(QStringLiteral("addSourceBookmarks"), book, std::nullopt, [this, book, urls]() -> LibraryStatus {
        // Appends to what is there, starting from nothing for a book without bytes; paths already
        // listed are repeated.
        QByteArray bytes = bookmarkFiles.value(book).value_or(QByteArray());
        for (const QUrl& u : urls)
            bytes += u.toLocalFile().toUtf8() + '\n';
        bookmarkFiles.insert(book, bytes);
        return std::nullopt;
    });
}

QFuture<void> FakeLibraryBackend::deleteBook(const QUuid& book)
{
    return answer<void>(QStringLiteral("deleteBook"), book, std::nullopt, [this, book]() {
        stored.remove(book);
        bookmarkFiles.remove(book);
    });
}

QFuture<BookmarkVault::Resolutions> FakeLibraryBackend::resolveSources(const QUuid& book)
{
    return answer<BookmarkVault::Resolutions>(QStringLiteral("resolveSources"), book, std::nullopt, [this, book]() {
        // Answers from the book's probes: each address resolves to itself, with the probe's
        // reachability.
        BookmarkVault::Resolutions out;
        for (const auto& p : probes.value(book))
            out.emplace_back(p.url, BookmarkVault::ResolvedSource{p.url, false, p.isReachable});
        return out;
    });
}

QFuture<QList<QUrl>> FakeLibraryBackend::startAccessingSources(const QUuid& book)
{
    return answer<QList<QUrl>>(QStringLiteral("startAccessingSources"), book, std::nullopt, [this, book]() {
        const QList<QUrl> urls = accessible.value(book);
        // Keeps a running balance per book: starting with three sources and stopping two leaves 1,
        // and a full stop returns it to 0.
        openAccess[book] += static_cast<int>(urls.size());
        return urls;
    });
}

QFuture<void> FakeLibraryBackend::stopAccessingSources(const QUuid& book, const QList<QUrl>& urls)
{
    return answer<void>(QStringLiteral("stopAccessingSources"), book, std::nullopt,
                        [this, book, urls]() { openAccess[book] -= static_cast<int>(urls.size()); });
}

QFuture<std::vector<SourceReachability::Probe>> FakeLibraryBackend::probeSources(const QUuid& book)
{
    return answer<std::vector<SourceReachability::Probe>>(QStringLiteral("probeSources"), book, std::nullopt,
                                                         [this, book]() { return probes.value(book); });
}

QFuture<int> FakeLibraryBackend::relinkSourceBookmarks(const QUuid& book, const QMap<QString, QUrl>& pathMap)
{
    // Answers the number of mapped paths and leaves the bookmark bytes untouched.
    return answer<int>(QStringLiteral("relinkSourceBookmarks"), book, std::nullopt,
                       [pathMap]() { return static_cast<int>(pathMap.size()); });
}

QFuture<std::optional<QByteArray>> FakeLibraryBackend::readSourceBookmarksFile(const QUuid& book)
{
    return answer<std::optional<QByteArray>>(QStringLiteral("readSourceBookmarksFile"), book, std::nullopt,
                                             [this, book]() { return bookmarkFiles.value(book); });
}

QFuture<LibraryStatus> FakeLibraryBackend::restoreSourceBookmarksFile(const QUuid& book, const std::optional<QByteArray>& bytes)
{
    return answer<LibraryStatus>(QStringLiteral("restoreSourceBookmarksFile"), book, std::nullopt, [this, book, bytes]() -> LibraryStatus {
        // No bytes means there was no file, so the entry is removed; restoring what
        // readSourceBookmarksFile answered thus brings back absence as well as content.
        if (bytes)
            bookmarkFiles.insert(book, *bytes);
        else
            bookmarkFiles.remove(book);
        return std::nullopt;
    });
}
