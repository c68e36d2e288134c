/*
 * Replaces the open book's sources with the file its last build produced. An adoption opens the
 * book if needed, claims the editor, asks for a verdict on the built file, sorts the former
 * sources into trash candidates and shared files, and lets the user confirm. It then reads the
 * built file back and hands its tracks to the coordinator, which changes the editor and the
 * record. The claim and any access to the built file are held by one cleanup object until the end.
 * Since the coordinator can vanish or change books during a wait, it is checked again afterwards.
 */
#include "ui/library/BuildAdoptionService.h"

#include "import/AudioMetadataService.h"
#include "library/LibraryPathKey.h"
#include "library/LibraryPersistence.h"
#include "library/LibrarySourceAccess.h"
#include "platform/Log.h"

#include <QFileInfo>
#include <QtConcurrent>

namespace {

using Failure = BuildAdoptionService::Failure;
using FailureKind = BuildAdoptionService::Failure::Kind;

// For failures that need no further detail; a blocked verdict builds its result itself because it
// also carries the blocker.
BuildAdoptionService::Result failed(FailureKind kind)
{
    return BuildAdoptionService::Result{std::nullopt, Failure::of(kind)};
}

QString keyOf(const QUrl& url)
{
    return LibraryPathKey::pathKey(url.toLocalFile());
}

} // namespace

namespace build_adoption_service {

// From the claim on: the built file's access is stopped, then the claim is
// released (while it is still the adoption's), however the adoption ends.
class AdoptionCleanup {
public:
    // Create this right after the claim succeeds. It may exist before the built file is resolved,
    // since `held` is filled in later.
    AdoptionCleanup(QPointer<ActiveBookCoordinator> coordinator, std::function<void(const QUrl&)> stop)
        : m_coordinator(std::move(coordinator)), m_stop(std::move(stop))
    {
    }
    ~AdoptionCleanup()
    {
        // Access is stopped only if resolving the file really started it; an output resolved
        // without access needs no counterpart.
        if (held && held->started && m_stop)
            m_stop(held->url);
        if (m_coordinator)
            m_coordinator->endExclusiveOperation(ActiveBookCoordinator::ExclusiveOperation::adoptingBuild);
    }
    // A copy would stop the access and end the claim a second time.
    AdoptionCleanup(const AdoptionCleanup&) = delete;
    AdoptionCleanup& operator=(const AdoptionCleanup&) = delete;

    // Empty until the verdict has resolved the built file; an adoption that ends earlier has no
    // access to stop.
    std::optional<BuildOutputOwnership::ScopedOutput> held;

private:
    QPointer<ActiveBookCoordinator> m_coordinator;
    std::function<void(const QUrl&)> m_stop;
};

} // namespace build_adoption_service

namespace {

// The other books whose stored source list exists but does not read: what
// they store is unknown, so none of this book's files may be taken for unshared.
QList<QUuid> unreadableSourceLists(const LibraryPersistence& persistence, const QUuid& book)
{
    QList<QUuid> unreadable;
    for (const QUuid& other : LibrarySourceAccess::storedBookIDs(persistence)) {
        // The book's own list is left out: it does not decide whether another book shares a file.
        if (other == book)
            continue;
        const BookmarkVault vault = persistence.vault(other);
        // A list that does not exist is no obstacle, as that book has stored no sources; only one
        // that is there but fails to read makes its book unknown.
        if (QFileInfo::exists(vault.fileURL()) && !vault.read())
            unreadable.append(other);
    }
    return unreadable;
}

// The stored sources of the other books and of `book`, and the other books
// whose stored source list cannot be read; on the library's executor.
QFuture<std::pair<ActiveBookCoordinator::AdoptionKeys, QList<QUuid>>> readStoredSources(LibraryPersistence& persistence,
                                                                                       const QUuid& book)
{
    // The book's ID is captured by value because the work runs after this function has returned.
    // All keys and the unreadable lists are gathered in one run, so they describe the same moment
    // in the executor's sequence.
    return persistence.run([book](LibraryPersistence& p) {
        ActiveBookCoordinator::AdoptionKeys keys;
        LibrarySourceAccess::SourceKeys others = LibrarySourceAccess::otherBooksSourceKeys(p, book);
        keys.otherBooksKeys = std::move(others.pathKeys);
        keys.otherBooksFileNames = std::move(others.nameKeys);
        keys.ownStoredKeys = LibrarySourceAccess::bookSourcePathKeys(p, book);
        return std::pair{keys, unreadableSourceLists(p, book)};
    });
}

QFuture<TrackLoadOutcome> loadBuiltFile(std::shared_ptr<const AudioMetadataService> service, const QUrl& target)
{
    // Service and target are captured by value, so the service stays alive on the worker thread
    // even if its owner goes away.
    return QtConcurrent::run([service, target] { return service->loadTracksWithOutcome({target}); });
}

QFuture<QList<Track>> completeTracks(std::shared_ptr<const AudioMetadataService> service, const QList<Track>& tracks)
{
    return QtConcurrent::run([service, tracks] { return service->refreshCachedFormats(tracks); });
}

} // namespace

BuildAdoptionService::BuildAdoptionService(ActiveBookCoordinator* coordinator,
                                           std::shared_ptr<const AudioMetadataService> metadataService,
                                           std::function<bool(const QUuid&)> isBookPromisedToQueue, Confirm confirm)
    : m_coordinator(coordinator)
    , m_metadataService(std::move(metadataService))
    , m_isBookPromisedToQueue(std::move(isBookPromisedToQueue))
    , m_confirm(std::move(confirm))
    , m_resolveOutput([](const BuildRecord::Output& output, bool startAccess) {
        // By default outputs are resolved by the ownership rules and stopping access does nothing;
        // both are members, so another pair can be put in their place.
        return BuildOutputOwnership::resolveScopedOutput(output, startAccess);
    })
    , m_stopOutputAccess([](const QUrl&) { })
{
    // An absent service or queue test gets a default here, so later code can call both without
    // checking. An absent confirmation is kept and counts as cancel.
    if (!m_metadataService)
        m_metadataService = std::make_shared<const AudioMetadataService>();
    if (!m_isBookPromisedToQueue)
        m_isBookPromisedToQueue = [](const QUuid&) { return false; };
}

// Gathers what the verdict needs and lends it a way to find the built file. With `bookIsOpen` true
// the coordinator must exist, because it is read without a check. Whatever ends up in `held` is
// the caller's to stop, even if the verdict is not ready.
BuildAdoption::Verdict BuildAdoptionService::evaluate(bool bookIsOpen,
                                                      std::optional<BuildOutputOwnership::ScopedOutput>* held) const
{
    BuildAdoption::OpenBook book;
    book.isOpen = bookIsOpen;
    if (bookIsOpen) {
        book.lastBuild = m_coordinator->currentLastBuild();
        book.revision = m_coordinator->currentRevision();
        book.builtRevision = m_coordinator->currentBuiltRevision();
        // The verdict asks only whether the book reads its built file alone:
        // two of its files settle that, and a book of thousands of files is
        // not walked after every build.
        book.sourceURLs = m_coordinator->currentSourceURLs(2);
    }
    // Access is started only when the library's backend works with security scope.
    const bool scoped = m_coordinator && m_coordinator->store().backend().useSecurityScope();
    return BuildAdoption::verdict(book, [&](const BuildRecord::Output& output) -> std::optional<QUrl> {
        const std::optional<BuildOutputOwnership::ScopedOutput> resolved = m_resolveOutput(output, scoped);
        // An output that cannot be resolved leaves `held` as it was, so no access is recorded for
        // it.
        if (!resolved)
            return std::nullopt;
        *held = resolved;
        return resolved->url;
    });
}

// Only answers whether adoption is possible now, so access started for the question is stopped
// again before returning.
BuildAdoption::Verdict BuildAdoptionService::verdict() const
{
    const bool open = m_coordinator && m_coordinator->currentBookID().has_value();
    std::optional<BuildOutputOwnership::ScopedOutput> held;
    const BuildAdoption::Verdict result = evaluate(open, &held);
    if (held && held->started)
        m_stopOutputAccess(held->url);
    return result;
}

AsyncTask<BuildAdoptionService::Result> BuildAdoptionService::adopt(QUuid bookID, std::optional<QString> bookTitle) const
{
    // Passes a copy of the service, so the running adoption does not depend on this object staying
    // alive.
    return run(*this, bookID, std::move(bookTitle));
}

// Runs the adoption from start to end. `self` is taken by value and lives in the coroutine's
// frame, which keeps the callbacks and the metadata service valid across every wait.
AsyncTask<BuildAdoptionService::Result> BuildAdoptionService::run(BuildAdoptionService self, QUuid bookID,
                                                                  std::optional<QString> bookTitle)
{
    using SwitchKind = ActiveBookCoordinator::SwitchResult::Kind;
    const QPointer<ActiveBookCoordinator> coordinator = self.m_coordinator;
    if (!coordinator)
        co_return failed(FailureKind::noActiveBook);

    // Opening the book comes before the claim. Being busy for whatever reason is reported as one
    // failure, while a book that does not load has its own.
    if (coordinator->currentBookID() != bookID) {
        const ActiveBookCoordinator::SwitchResult switched = co_await coordinator->switchTo(bookID);
        switch (switched.kind) {
        case SwitchKind::busy:
        case SwitchKind::busyImporting:
        case SwitchKind::busyExporting:
            co_return failed(FailureKind::appBusy);
        case SwitchKind::loadFailed:
            co_return failed(FailureKind::loadFailed);
        case SwitchKind::switched:
        case SwitchKind::alreadyActive:
            break;
        }
        if (!coordinator)
            co_return failed(FailureKind::noActiveBook);
    }
    // Checked even after a successful switch, because another book may have been opened before
    // this coroutine resumed.
    if (coordinator->currentBookID() != bookID)
        co_return failed(FailureKind::noActiveBook);
    if (coordinator->isImportInProgress() || coordinator->isSingleExportActive())
        co_return failed(FailureKind::appBusy);
    // A book promised to the queue is refused before the claim, so there is nothing to release.
    if (self.m_isBookPromisedToQueue(bookID))
        co_return failed(FailureKind::bookBusy);
    if (!coordinator->beginExclusiveOperation(ActiveBookCoordinator::ExclusiveOperation::adoptingBuild, bookID))
        co_return failed(FailureKind::appBusy);

    // From here on each return, including those after a wait, releases the claim through this
    // object.
    build_adoption_service::AdoptionCleanup cleanup(coordinator, self.m_stopOutputAccess);
    // The access goes into the cleanup object, so the built file stays readable through the
    // confirmation, the loading and the adoption.
    const BuildAdoption::Verdict verdict = self.evaluate(true, &cleanup.held);
    if (!verdict.isReady())
        co_return BuildAdoptionService::Result{std::nullopt, Failure{FailureKind::blocked, verdict.blocker}};
    const QUrl target = *verdict.target;

    // What the other books store decides which former sources may go. Every
    // stored book is read: on the library's own executor, in turn with its
    // writes, not on this thread.
    ActiveBookCoordinator::AdoptionKeys keys;
    // Stays empty without a persistence layer; the sources are then sorted with empty key sets.
    QList<QUuid> unknownSources;
    if (LibraryPersistence* persistence = coordinator->store().backend().persistence()) {
        std::tie(keys, unknownSources) = co_await awaitFuture(readStoredSources(*persistence, bookID), coordinator.data());
        if (!coordinator || coordinator->currentBookID() != bookID)
            co_return failed(FailureKind::noActiveBook);
    }
    // The full list this time: the verdict needed at most two files, but each former source has to
    // be sorted.
    const QList<QUrl> sources = coordinator->currentSourceURLs();
    Preview preview;
    preview.target = target;
    if (unknownSources.isEmpty()) {
        BuildAdoption::FormerSources former = BuildAdoption::formerSources(
            sources, target, keys.otherBooksKeys, keys.otherBooksFileNames, keys.ownStoredKeys);
        preview.trashCandidates = std::move(former.trashCandidates);
        preview.sharedWithOtherBooks = std::move(former.sharedWithOtherBooks);
    } else {
        QStringList ids;
        for (const QUuid& id : unknownSources)
            ids.append(id.toString(QUuid::WithoutBraces).toUpper());
        Log::warning(QStringLiteral("Library"),
                     QStringLiteral("No former source is offered for the Trash: the stored source list of %1 "
                                    "could not be read")
                         .arg(ids.join(QStringLiteral(", "))));
        // What the other books store is unknown: every former source counts as shared.
        LibraryPathKey::Resolver resolver;
        // The built file may itself be among the sources and is no former source. With sources a,
        // b and target c, both a and b are listed as shared; with target b, only a is.
        const QString targetKey = resolver.urlKey(target);
        for (const QUrl& url : sources)
            if (resolver.urlKey(url) != targetKey)
                preview.sharedWithOtherBooks.append(url);
    }

    // Without a confirmation callback the answer is cancel, so nothing is adopted unasked.
    const Answer answer = self.m_confirm ? self.m_confirm(preview, bookTitle) : Answer::cancel;
    if (answer == Answer::cancel)
        co_return failed(FailureKind::cancelled);
    // The trash is offered only for candidates: with none, nothing may go there.
    const bool moveToTrash = answer == Answer::moveToTrash && !preview.trashCandidates.isEmpty();
    if (self.m_closeBookInfoWindow)
        self.m_closeBookInfoWindow();
    // Asked again because the book may have been promised to the queue while the confirmation was
    // open.
    if (self.m_isBookPromisedToQueue(bookID))
        co_return failed(FailureKind::bookBusy);

    const std::shared_ptr<const AudioMetadataService> service = self.m_metadataService;
    // The file is read on a worker thread before anything is changed, so an unreadable build costs
    // the book nothing.
    const TrackLoadOutcome loaded = co_await awaitFuture(loadBuiltFile(service, target), coordinator.data());
    if (!coordinator)
        co_return failed(FailureKind::noActiveBook);
    if (loaded.tracks.isEmpty())
        co_return failed(FailureKind::unreadable);
    // Each track must come from the built file itself. A track at another path means the reader
    // used a different file, and adopting it would tie the book to that one.
    const QString targetKey = keyOf(target);
    for (const Track& track : loaded.tracks)
        if (keyOf(track.url()) != targetKey)
            co_return failed(FailureKind::onlyReadableAfterRepair);
    // Completes the cached formats off this thread as well, so the coordinator receives finished
    // tracks.
    const QList<Track> tracks = co_await awaitFuture(completeTracks(service, loaded.tracks), coordinator.data());
    if (!coordinator)
        co_return failed(FailureKind::noActiveBook);

    // The same keys that shaped the preview are passed on, so the coordinator works from what the
    // user was shown.
    const std::optional<ActiveBookCoordinator::AdoptionResult> adopted =
        co_await coordinator->adoptBuild(bookID, target, tracks, moveToTrash, keys);
    // No result means that nothing was adopted, so the book still has its former sources.
    if (!adopted)
        co_return failed(FailureKind::saveFailed);
    co_return BuildAdoptionService::Result{adopted, std::nullopt};
}
