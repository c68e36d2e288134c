// Reverting the open library book to its imported sources, and following a
// relink of its source files.

#include "ui/library/ActiveBookCoordinator.h"

#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "book/BookmarksUndoManager.h"
#include "import/AudioMetadataService.h"
#include "library/BuildAdoption.h"
#include "library/LibraryPathKey.h"
#include "model/SettingsKey.h"
#include "platform/CancellationToken.h"

#include <QFileInfo>

namespace active_book_revert {

// Clears the claim however the operation ends, before its result is seen.
class ClaimRelease {
public:
    // Create this only after beginExclusiveOperation has succeeded for the same operation, because
    // the destructor ends the claim without asking who took it.
    ClaimRelease(ActiveBookCoordinator* owner, ActiveBookCoordinator::ExclusiveOperation operation)
        : m_owner(owner), m_operation(operation)
    {
    }
    ~ClaimRelease()
    {
        // The owner is a weak pointer: the waiting operation can outlive the coordinator, and then
        // there is no claim left to clear.
        if (m_owner)
            m_owner->endExclusiveOperation(m_operation);
    }
    // A copy would end the claim as soon as the first of the two went away, while the operation
    // was still running.
    ClaimRelease(const ClaimRelease&) = delete;
    ClaimRelease& operator=(const ClaimRelease&) = delete;

private:
    QPointer<ActiveBookCoordinator> m_owner;
    ActiveBookCoordinator::ExclusiveOperation m_operation;
};

} // namespace active_book_revert

namespace {

// A refusal carries only its blocker; the three counts stay 0 because they belong to other
// outcomes.
ActiveBookCoordinator::RevertOutcome refused(ActiveBookCoordinator::RevertBlocker why)
{
    return ActiveBookCoordinator::RevertOutcome{ActiveBookCoordinator::RevertOutcome::Kind::refused, 0, why, 0, 0};
}

} // namespace

// The checks run in order and the first that applies gives the answer. None of them suspends
// before the claim is taken, so what they found still holds at that moment. All answers given up
// to there leave the editor and the record untouched.
AsyncTask<ActiveBookCoordinator::RevertOutcome> ActiveBookCoordinator::revertToImport(
    QUuid bookID, bool isQueued, std::optional<HeadlessBookImporter::SortOptions> sortOptions,
    std::shared_ptr<const CancellationToken> cancellation)
{
    using Kind = RevertOutcome::Kind;

    if (m_currentBookID != bookID)
        co_return RevertOutcome::of(Kind::notActive);
    if (isImportInProgress())
        co_return RevertOutcome::of(Kind::busyImporting);
    if (m_isSingleExportActive())
        co_return RevertOutcome::of(Kind::busyExporting);
    // Taken before anything is read, so that the same list can be compared with the book's files
    // once the reading is over.
    const QList<QUrl> sources = currentSourceURLs();
    // A book without an entry in the reachability table counts as reachable, so a missing check
    // does not block the revert.
    const SourceReachability::Status reachability =
        m_store->reachability().value(bookID, SourceReachability::Status::reachable);
    if (const LibraryBookSummary* summary = m_store->summary(bookID); summary && summary->needsAttention)
        co_return refused(RevertBlocker::attention);
    if (sources.isEmpty())
        co_return refused(RevertBlocker::noSources);
    if (reachability != SourceReachability::Status::reachable)
        co_return refused(RevertBlocker::unavailable);
    if (isQueued)
        co_return refused(RevertBlocker::queued);
    // The claim comes last, so no earlier return has one to give back.
    if (!beginExclusiveOperation(ExclusiveOperation::revertingToImport, bookID))
        co_return RevertOutcome::of(Kind::busy);

    active_book_revert::ClaimRelease release(this, ExclusiveOperation::revertingToImport);
    // Awaited here rather than handed on as a task: the release object lives in this frame and
    // must outlast the whole revert.
    co_return co_await revertInClaim(bookID, sources, sortOptions, std::move(cancellation));
}

// Builds a fresh book from the files, checks it against the open one, and only then replaces the
// editor's content and saves. Everything up to the closing of the book windows can return without
// having changed anything; after that, a failure has to be rolled back.
AsyncTask<ActiveBookCoordinator::RevertOutcome> ActiveBookCoordinator::revertInClaim(
    QUuid bookID, QList<QUrl> sources, std::optional<HeadlessBookImporter::SortOptions> sortOptions,
    std::shared_ptr<const CancellationToken> cancellation)
{
    using Kind = RevertOutcome::Kind;

    QList<Track> tracks;
    // Remembers whether the present layout uses a sidecar chapter file, to be compared with the
    // layout the new reading gives.
    bool hadChapterFile = false;
    for (const Bookmark& b : m_editor.bookmarks->bookmarks()) {
        tracks += b.tracks;
        hadChapterFile = hadChapterFile || b.isSidecarChapter;
    }
    HeadlessBookImporter::Request request;
    request.urls = sources;
    request.bookID = bookID;
    if (const std::optional<QUrl> folder = HeadlessBookImporter::commonFolder(tracks))
        request.fallbackTitle = QFileInfo(folder->toLocalFile()).fileName();
    // The video origin is known only from the present tracks, so it is passed along with the
    // request.
    for (const Track& t : tracks)
        if (t.fields().fromVideo)
            request.videoSourceURLs.insert(t.url());
    // Options given by the caller replace both stored preferences; without them automatic sorting
    // is on unless the settings say otherwise.
    if (sortOptions) {
        request.sortOptions = *sortOptions;
    } else {
        request.sortOptions.autoSort = m_settings->value(QStringLiteral("autoSortImportedFiles"), true).toBool();
        request.sortOptions.mode = trackSortModeFromPreference(m_settings->value(QStringLiteral("trackSortMode")));
    }
    request.metadataService = m_makeRevertMetadataService ? m_makeRevertMetadataService()
                                                          : std::make_shared<const AudioMetadataService>();
    request.createdAt = QDateTime::currentDateTimeUtc();
    request.cancellation = cancellation;

    // The editor stays usable by other code during this wait, so the open book and its files are
    // checked again below.
    const HeadlessBookImporter::Outcome imported = co_await HeadlessBookImporter::makeBook(std::move(request), this);
    if (!imported.ok()) {
        // The token is asked as well as the error, so a failure after a cancel counts as cancelled
        // whatever error came back.
        const bool cancelled = imported.error == HeadlessBookImporter::ImportError::cancelled
                               || (cancellation && cancellation->isCancelled());
        co_return RevertOutcome::of(cancelled ? Kind::cancelled : Kind::unreadable);
    }
    const HeadlessBookImporter::MadeBook& made = *imported.book;

    if (m_currentBookID != bookID)
        co_return RevertOutcome::of(Kind::notActive);
    const QList<QUrl> sourcesNow = currentSourceURLs();
    // Compared as sets: files a, b reordered to b, a still match, but a file added or removed
    // during the reading ends the revert.
    if (QSet<QUrl>(sourcesNow.begin(), sourcesNow.end()) != QSet<QUrl>(sources.begin(), sources.end()))
        co_return RevertOutcome::of(Kind::notActive);
    // One unreadable file is enough to stop: 2 bad files out of 10 report 2 and 10, and the book
    // keeps its chapters.
    if (!made.unreadable.isEmpty())
        co_return RevertOutcome{Kind::partiallyUnreadable, 0, std::nullopt, int(made.unreadable.size()),
                                int(sources.size())};
    // Each file the new book uses must be one of those asked for, compared by path key. Otherwise
    // the book would end up pointing at a file that is not its own source.
    const QSet<QString> sourceKeys = BuildAdoption::pathKeySet(sources);
    LibraryPathKey::Resolver resolver;
    for (const QUrl& url : made.sourceURLs)
        if (!sourceKeys.contains(resolver.urlKey(url)))
            co_return RevertOutcome::of(Kind::repairCopy);
    bool madeChapterFile = false;
    for (const Bookmark& b : made.state.bookmarks)
        madeChapterFile = madeChapterFile || b.isSidecarChapter;
    // Only losing the sidecar layout is refused; a book that had none may gain one.
    if (hadChapterFile && !madeChapterFile)
        co_return refused(RevertBlocker::sidecar);
    // Serves two purposes: it supplies the fields that survive the revert, and it is the state put
    // back if saving fails.
    const std::optional<BookStateDTO> previous = captureState();
    if (!previous)
        co_return RevertOutcome::of(Kind::notActive);

    BookStateDTO state = made.state;
    state.id = previous->id;
    state.settings = previous->settings;
    state.lastBuild = previous->lastBuild;
    state.builtRevision = previous->builtRevision;
    // The revert counts as one edit while the built revision stays: a book at revision 7, built at
    // 7, becomes 8 against 7.
    state.revision = previous->revision + 1;
    state.createdAt = previous->createdAt;
    state.editedAt = QDateTime::currentDateTimeUtc();

    m_onCloseBookWindows();
    m_onStopPlayback();
    if (m_importer.cancel)
        m_importer.cancel();
    loadStores(state);
    copyRecordFields(state);
    m_editor.bookmarks->captureChapterSnapshot();
    // Older undo steps refer to the chapters that were just replaced.
    m_editor.undoManager->clear();

    const LibraryStatus written = co_await m_store->flushPendingSave(bookID, state);
    // A record written without its index row is still the book's record.
    if (!written || written->indexSave) {
        m_store->setSourceHint(bookID, state);
        co_return RevertOutcome{Kind::reverted, int(sources.size()), std::nullopt, 0, 0};
    }

    // If another book was opened during the save, the editor is left alone and only the stored
    // record is put back.
    if (m_currentBookID == bookID) {
        loadStores(*previous);
        copyRecordFields(*previous);
        m_editor.bookmarks->captureChapterSnapshot();
    }
    co_await m_store->flushPendingSave(bookID, *previous);
    co_return RevertOutcome::of(Kind::saveFailed);
}

// Applies the moves to the editor's live state rather than loading the stored record, so edits not
// yet saved are kept. Does nothing while a long operation or an import is running, or without
// moves.
AsyncTask<> ActiveBookCoordinator::applyRelinkedState(QUuid bookID, QList<LibraryPathRemapper::Move> moves)
{
    if (m_exclusiveOperation || isImportInProgress() || m_currentBookID != bookID || moves.isEmpty())
        co_return;
    const std::optional<BookStateDTO> state = captureState();
    if (!state)
        co_return;
    const BookStateDTO remapped = LibraryPathRemapper::remap(*state, moves);
    loadStores(remapped);
    // Only the last build is taken over from the record fields; revision and dates stay as they
    // were.
    m_currentLastBuild = remapped.lastBuild;
    m_editor.bookmarks->captureChapterSnapshot();
    m_editor.undoManager->clear();

    // Access held for the old paths ends before any is started for the new ones. Each wait from
    // here on may see the open book change, hence the repeated checks.
    if (!m_accessedURLs.isEmpty())
        co_await stopAccess(bookID);
    if (m_currentBookID != bookID)
        co_return;
    const QList<QUrl> started = co_await m_store->startAccessingSources(bookID);
    // Another book opened meanwhile, or this one was opened again and holds
    // access of its own: what was started here belongs to no open book.
    if (m_currentBookID != bookID || !m_accessedURLs.isEmpty()) {
        if (!started.isEmpty())
            co_await awaitFuture(m_store->backend().stopAccessingSources(bookID, started), this);
        co_return;
    }
    m_accessedURLs = started;
    const BookmarkVault::Resolutions resolved = co_await m_store->resolveSources(bookID);
    if (m_currentBookID == bookID)
        m_store->applyReachability(bookID, resolved);
}
