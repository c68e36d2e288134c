/*
 * Turns a stored library book into the input of a queued build. One coroutine hands each library
 * call to the persistence object's `run` and comes back through the queue's executor after the
 * wait. The order matters: resolved bookmarks yield the moves, the moves correct the chapters'
 * paths, and the earlier outputs are then filtered against those corrected paths. Source access
 * started on the way passes to the caller inside the result, as a callback that ends it.
 */
#include "export/queue/QueueBookSource.h"
#include "import/AudioMetadataService.h"

#include "library/BookmarkVault.h"
#include "library/LibraryPathKey.h"
#include "library/LibraryPathRemapper.h"
#include "library/LibraryPersistence.h"
#include "library/LibrarySourceAccess.h"
#include "model/BookStateDTO.h"
#include "model/CrossFileSegmentStore.h"

#include <QtConcurrent>

#include <variant>

namespace {

// Carries the outcome of the read back as a value instead of an exception. An empty `state` with
// `quarantined` false stands for a failure of another kind.
struct ReadResult {
    std::optional<BookStateDTO> state;
    bool quarantined = false;
};

// Works on a pool thread with its own service object and its own copy of the list, so the waiting
// coroutine blocks nobody. On an empty result the caller keeps the bookmarks it has.
QFuture<std::optional<QList<Bookmark>>> refreshSuspectProfilesLater(const QList<Bookmark>& bookmarks)
{
    return QtConcurrent::run([bookmarks] { return AudioMetadataService().refreshSuspectProfileCaches(bookmarks); });
}

} // namespace

LibraryQueueBookSource::LibraryQueueBookSource(std::shared_ptr<LibraryPersistence> persistence,
                                               QueueBookHook onQuarantined, QueueBookHook preloadFlush)
    : m_persistence(std::move(persistence)), m_onQuarantined(std::move(onQuarantined)),
      m_preloadFlush(std::move(preloadFlush))
{
}

BookMetadata LibraryQueueBookSource::makeBuildMetadata(const BookSnapshot& s)
{
    BookMetadata m;
    m.title = s.title.value_or(QString());
    m.seriesName = s.seriesName;
    m.seriesIndex = s.seriesIndex;
    m.author = s.author;
    m.narrator = s.narrator;
    m.language = s.language;
    m.year = s.year;
    m.genre = s.genre;
    m.summary = s.summary;
    m.description = s.description;
    m.comment = s.comment;
    m.copyright = s.copyright;
    m.publisher = s.publisher;
    m.encodedBy = s.encodedBy;
    m.encodedWith = s.encodedWith;
    m.coverImageData = s.artworkData;
    m.coverSourceURL = s.coverSourceURL;
    // The user's own sort-as values, as a build from the Build window keeps them.
    m.sortTitle = s.sortTitle;
    m.sortAuthor = s.sortAuthor;
    return m;
}

std::vector<BuildRecord::Output> LibraryQueueBookSource::previousOutputs(
    const BookStateDTO& state, const std::function<QSet<QString>()>& otherBooksKeys)
{
    if (!state.lastBuild || state.lastBuild->outputs.empty())
        return {};
    // This book's files and those of other books share one set, compared by path key. With outputs
    // A and B and a track that reads A, B alone is kept.
    QSet<QString> protectedKeys = otherBooksKeys ? otherBooksKeys() : QSet<QString>();
    LibraryPathKey::Resolver resolver;
    const CrossFileSegmentStore::SourceFiles sources(state.bookmarks);
    for (const Bookmark& chapter : state.bookmarks) {
        for (const Track& track : chapter.tracks) {
            protectedKeys.insert(resolver.urlKey(track.url()));
            // A track's comment can describe segments taken from several files. Without this step
            // a file used through such a segment, but not as the track's own URL, could stay in
            // the list of outputs.
            if (const auto segments = CrossFileSegmentStore::decode(track.comment(), sources))
                for (const auto& segment : *segments)
                    protectedKeys.insert(resolver.urlKey(segment.url));
        }
    }
    std::vector<BuildRecord::Output> kept;
    for (const BuildRecord::Output& output : state.lastBuild->outputs) {
        if (!protectedKeys.contains(resolver.urlKey(output.url)))
            kept.push_back(output);
    }
    return kept;
}

AsyncTask<std::optional<QueueBuildInput>> LibraryQueueBookSource::loadBuildInput(QUuid book, std::shared_ptr<QueueExecutor> context)
{
    if (m_preloadFlush)
        co_await on(m_preloadFlush(book), context);

    const std::shared_ptr<LibraryPersistence> persistence = m_persistence;
    const ReadResult read = co_await on(persistence->run([book](LibraryPersistence& p) {
        ReadResult result;
        // Both handlers leave `state` empty, so the caller sees one kind of failure. A quarantined
        // record is told apart because it alone triggers the hook below.
        try {
            result.state = p.readBook(book);
        } catch (const LibraryPersistenceError& e) {
            result.quarantined = e.kind() == LibraryPersistenceError::Kind::quarantined;
        } catch (...) {
        }
        return result;
    }), context);
    if (!read.state) {
        if (read.quarantined && m_onQuarantined)
            co_await on(m_onQuarantined(book), context);
        co_return std::nullopt;
    }

    const BookmarkVault::Resolutions resolved = co_await on(
        persistence->run([book](LibraryPersistence& p) { return p.vault(book).resolveAll(); }), context);
    BookStateDTO state = *read.state;
    const QList<LibraryPathRemapper::Move> moves = LibraryPathRemapper::moves(resolved);
    if (!moves.isEmpty())
        state = LibraryPathRemapper::remap(state, moves);

    // The list of started URLs is kept because the release callback must pass the same list back.
    const QList<QUrl> started = co_await on(
        persistence->run([book](LibraryPersistence& p) { return p.vault(book).startAccessingAll(); }), context);

    // A profile cached by the former bit-rate guess is read again, so the
    // build decides from the files' own facts.
    if (AudioMetadataService::hasSuspectProfileCache(state.bookmarks))
        if (const auto refreshed = co_await on(refreshSuspectProfilesLater(state.bookmarks), context))
            state.bookmarks = *refreshed;

    QueueBuildInput input;
    input.bookmarks = state.bookmarks;
    input.metadata = makeBuildMetadata(state.metadata);
    input.settings = state.settings;
    input.revision = state.revision;
    // The lambda may capture by reference, since `previousOutputs` calls it before returning.
    // `state` already has the corrected paths here, so moved files are protected where they are
    // now.
    input.previousBuildOutputs = previousOutputs(
        state, [&] { return LibrarySourceAccess::otherBooksSourcePaths(*persistence, book); });
    // Captured by value because the callback outlives this coroutine's frame; its share in the
    // library object keeps that alive until the callback is dropped.
    input.releaseAccess = [persistence, book, started] {
        return persistence->run([book, started](LibraryPersistence& p) { p.stopAccessingSources(book, started); });
    };
    co_return input;
}
