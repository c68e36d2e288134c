/*
 * Adds several books to the library in two stages. Preparing groups the dropped items, scans them
 * into candidates on worker threads, reads which files the library already holds and builds a plan
 * from both; plan() can be called again with the same candidates and snapshot for another mode.
 * Running imports the included rows one at a time and stores all finished books in one call at the
 * end. The active book coordinator's exclusive claim spans the run, so paths out of it after the
 * claim must go through the release. Store and coordinator are held as weak pointers and tested
 * again after the waits.
 */
#include "ui/library/LibraryAddBooksService.h"

#include "ui/library/ActiveBookCoordinator.h"

#include "import/SupportedMediaTypes.h"
#include "ui/import/ImportRules.h"
#include "library/LibraryStore.h"
#include "model/AppSettingsService.h"
#include "platform/BackgroundWork.h"
#include "platform/Localization.h"
#include "platform/Log.h"

#include <QDir>
#include <QMetaObject>
#include <QThreadPool>
#include <QtConcurrent>

#include <utility>

namespace {

using Mode = LibraryAddPlan::Mode;
using Exclusive = ActiveBookCoordinator::ExclusiveOperation;

// Detached work of the batch add: grouping, scans, plans, the library's snapshot.
QThreadPool& addBooksPool()
{
    static BackgroundWork::Pool pool(2);
    return pool;
}

QString importErrorMessage(HeadlessBookImporter::ImportError error)
{
    switch (error) {
    case HeadlessBookImporter::ImportError::noReadableAudio:
        return Localization::text("library.add.error.noReadableAudio", "No readable audio files were found.",
                                  "A folder added as a book held no audio file that could be read");
    case HeadlessBookImporter::ImportError::cancelled:
        return Localization::text("library.add.error.cancelled", "Adding the book was cancelled.",
                                  "A folder was not added as a book because the user cancelled");
    }
    // Reached just for a value outside the enumeration; the switch has no default case.
    return {};
}

QFuture<QList<SourceFileGroup>> groupLater(std::shared_ptr<const FileImporting> importer, const QList<QUrl>& urls)
{
    return QtConcurrent::run(&addBooksPool(), [importer, urls] { return importer->groupSources(urls, true); });
}

QFuture<LibraryAddBooksService::Candidates> candidatesLater(const QList<QUrl>& dropped,
                                                             const QList<SourceFileGroup>& groups)
{
    return QtConcurrent::run(&addBooksPool(), [dropped, groups] {
        // Audio files of the dropped folders that the walk did not take are
        // reported with the add, as the editor's import reports them.
        QList<QUrl> folders, taken;
        // Leftovers are looked for in dropped folders alone. For a file dropped by itself no
        // folder was walked, so its neighbours are not reported.
        for (const QUrl& url : dropped)
            if (ImportRules::isFolderURL(url))
                folders.append(url);
        for (const SourceFileGroup& group : groups)
            taken += group.files;
        QList<QUrl> unreadable;
        for (const TrackLoadOutcome::UnreadableFile& file : ImportRules::audioFilesLeftOut(folders, taken))
            unreadable.append(file.url);
        return LibraryAddBooksService::makeCandidates(groups, unreadable);
    });
}

QFuture<LibraryAddPlan::Plan> planLater(const QList<LibraryAddPlan::Candidate>& candidates,
                                        const LibraryDuplicateCheck::Snapshot& snapshot, Mode mode)
{
    return QtConcurrent::run(
        &addBooksPool(), [candidates, snapshot, mode] { return LibraryAddPlan::build(candidates, snapshot, mode); });
}

// Files and snapshot are taken by value and moved into the job, which then owns them whatever the
// caller does next.
QFuture<LibraryDuplicateCheck::Verdict> classifyLater(QList<QUrl> files, LibraryDuplicateCheck::Snapshot snapshot)
{
    return QtConcurrent::run(&addBooksPool(), [files = std::move(files), snapshot = std::move(snapshot)] {
        return LibraryDuplicateCheck::classify(files, snapshot);
    });
}

// The library's sources, read and indexed away from the main thread; nothing
// when no identity at all could be read.
QFuture<std::optional<LibraryDuplicateCheck::Snapshot>>
readLater(std::function<std::optional<LibraryDuplicateCheck::Snapshot>()> read)
{
    return QtConcurrent::run(&addBooksPool(), std::move(read));
}

// Two independent ways to stop: the caller's callback and the task's token. Either may be null,
// which counts as not asked.
bool stopAsked(const std::function<bool()>& isCancelled, const std::shared_ptr<const CancellationToken>& task)
{
    return (isCancelled && isCancelled()) || (task && task->isCancelled());
}

} // namespace

// Fills in the default importer here, so prepare() can use it without a null test.
LibraryAddBooksService::LibraryAddBooksService(Services services, QObject* parent)
    : QObject(parent), m_services(std::move(services))
{
    if (!m_services.fileImporter)
        m_services.fileImporter = std::make_shared<FileImportService>();
}

AppSettingsService& LibraryAddBooksService::settings() const
{
    return m_services.settings ? *m_services.settings : AppSettingsService::shared();
}

// The plan for an empty drop. Its snapshot is marked unavailable because the library was not
// consulted, which differs from an index with no entries.
LibraryAddBooksService::Preparation LibraryAddBooksService::Preparation::empty()
{
    Preparation preparation;
    preparation.plan.mode = Mode::separateBooks;
    preparation.snapshot = LibraryDuplicateCheck::Snapshot::unavailable();
    return preparation;
}

QString LibraryAddBooksService::message(LibraryAddError error)
{
    switch (error) {
    case LibraryAddError::libraryUnavailable:
        return Localization::text("library.add.error.unavailable", "The library is not available.",
                                  "Batch add failed because the library store is missing");
    case LibraryAddError::busy:
        return Localization::text("library.add.error.busy", "Another operation is using the library.",
                                  "Batch add refused because another library operation is running");
    }
    return {};
}

QString LibraryAddBooksService::RowFailure::message() const
{
    if (const auto* add = std::get_if<LibraryAddError>(&error))
        return LibraryAddBooksService::message(*add);
    if (const auto* import = std::get_if<HeadlessBookImporter::ImportError>(&error))
        return importErrorMessage(*import);
    // std::get throws when the variant holds something else, so a further error type needs its own
    // branch above.
    return std::get<LibraryFailure>(error).message;
}

// ------------------------------------------------------------------ prepare

LibraryAddBooksService::Candidates LibraryAddBooksService::makeCandidates(const QList<SourceFileGroup>& groups,
                                                                          const QList<QUrl>& unreadable)
{
    // Files of a group that are not supported audio count as videos, and the audio is scanned into
    // one candidate per group. A group without usable audio gives no candidate, but its videos are
    // still counted.
    Candidates out;
    int videosWithoutBook = 0;
    for (const SourceFileGroup& group : groups) {
        QList<QUrl> audio;
        int videos = 0;
        for (const QUrl& file : group.files) {
            if (SupportedAudioTypes::isSupported(file))
                audio.append(file);
            else
                ++videos;
        }
        out.videoFilesFound += videos;
        // A group without audio skips the scan; its empty result then takes the same path as a
        // scan that found no books.
        LibraryFolderScan::Result scan = audio.isEmpty()
            ? LibraryFolderScan::Result {}
            : LibraryFolderScan::scan(group.root, audio, scanMaxDepth, scanMaxFiles);
        if (scan.groups.isEmpty()) {
            videosWithoutBook += videos;
            continue;
        }
        // The empty list is the place for unreadable files, which are handed out once all
        // candidates are known.
        out.candidates.append(LibraryAddPlan::Candidate {group.root, std::move(scan), {}, videos});
    }
    // The code below relies on front(), so it needs at least one candidate.
    if (out.candidates.isEmpty())
        return out;
    // What lies in no candidate's root is the drop's all the same: it goes
    // with the first, so the plan counts every such file.
    out.candidates.front().videoFiles += videosWithoutBook;
    // Gives each unreadable file to the candidate with the longest root above it: with roots
    // "/in/A" and "/in/A/B", "/in/A/B/x.mp3" goes to the second. The slash added to the root keeps
    // "/in/AB/x.mp3" out of "/in/A". A file under no root stays with the first candidate.
    for (const QUrl& file : unreadable) {
        const QString path = QDir::cleanPath(file.toLocalFile());
        LibraryAddPlan::Candidate* owner = &out.candidates.front();
        qsizetype longest = -1;
        for (LibraryAddPlan::Candidate& candidate : out.candidates) {
            const QString root = QDir::cleanPath(candidate.dropRoot.toLocalFile());
            if (root.size() > longest && path.startsWith(root + u'/')) {
                owner = &candidate;
                longest = root.size();
            }
        }
        owner->unreadable.append(file);
    }
    return out;
}

AsyncTask<LibraryDuplicateCheck::Snapshot> LibraryAddBooksService::duplicateSnapshot()
{
    QPointer<LibraryStore> store = m_services.store;
    if (!store)
        co_return LibraryDuplicateCheck::Snapshot::unavailable();
    // Counted before the wait, on the store's side; the job itself does not touch the store. The
    // count later tells an empty library from one whose records gave nothing.
    const std::size_t books = store->summaries().size();
    std::function<std::optional<LibraryDuplicateCheck::Snapshot>()> read;
    if (m_services.readSourceIdentities) {
        read = [given = m_services.readSourceIdentities]() -> std::optional<LibraryDuplicateCheck::Snapshot> {
            LibrarySourceAccess::DuplicateCheckSnapshot sources = given();
            // An empty result is ambiguous at this point, so it is passed on as nothing and
            // settled by the book count after the wait.
            if (sources.identitiesByBook.isEmpty())
                return std::nullopt;
            return LibraryDuplicateCheck::Snapshot::indexed(std::move(sources.identitiesByBook),
                                                            std::move(sources.fileNamesByBook));
        };
    } else {
        // The snapshot kept since the last add: only the books written since are read.
        LibraryPersistence* persistence = store->backend().persistence();
        // The job captures what it needs instead of `this`. The persistence is a bare pointer, so
        // it must outlive the read.
        read = [persistence, kept = m_keptSnapshot]() -> std::optional<LibraryDuplicateCheck::Snapshot> {
            if (!persistence)
                return std::nullopt;
            LibraryDuplicateCheck::Snapshot snapshot = kept->current(*persistence);
            if (snapshot.identitiesByBook.isEmpty())
                return std::nullopt;
            return snapshot;
        };
    }
    std::optional<LibraryDuplicateCheck::Snapshot> read_ = co_await awaitFuture(readLater(read), this);
    // No identity at all while the library lists books: the records could not be read.
    if (!read_ && books > 0)
        co_return LibraryDuplicateCheck::Snapshot::unavailable();
    // No identities and no books means an empty index, against which nothing is a duplicate. No
    // identities with, say, 5 listed books has already returned as unavailable above, so the plan
    // is not built as if the library were empty.
    co_return read_ ? std::move(*read_) : LibraryDuplicateCheck::Snapshot::indexed({}, {});
}

QThreadPool& LibraryAddBooksService::workerPool()
{
    return addBooksPool();
}

AsyncTask<LibraryDuplicateCheck::Verdict> LibraryAddBooksService::classify(QList<QUrl> files,
                                                                          LibraryDuplicateCheck::Snapshot snapshot)
{
    co_return co_await awaitFuture(classifyLater(std::move(files), std::move(snapshot)), this);
}

AsyncTask<LibraryAddBooksService::Preparation> LibraryAddBooksService::prepare(QList<QUrl> urls, Mode mode)
{
    // Dropped items need no access of their own here: beginning it always
    // succeeds, and the roots are kept so the owner ends it like elsewhere.
    if (urls.isEmpty())
        co_return Preparation::empty();
    Preparation preparation;
    preparation.scopedRoots = urls;

    // The steps run strictly in turn, since each needs the one before: groups give candidates, and
    // candidates with the snapshot give the plan.
    const QList<SourceFileGroup> groups = co_await awaitFuture(groupLater(m_services.fileImporter, urls), this);
    const Candidates made = co_await awaitFuture(candidatesLater(urls, groups), this);
    // Candidates and snapshot stay in the result, so a change of mode can rebuild the plan without
    // walking the folders again.
    preparation.candidates = made.candidates;
    preparation.videoFilesFound = made.videoFilesFound;
    preparation.snapshot = co_await duplicateSnapshot();
    preparation.plan = co_await plan(preparation.candidates, preparation.snapshot, mode);
    co_return preparation;
}

AsyncTask<LibraryAddPlan::Plan> LibraryAddBooksService::plan(QList<LibraryAddPlan::Candidate> candidates,
                                                             LibraryDuplicateCheck::Snapshot snapshot, Mode mode)
{
    co_return co_await awaitFuture(planLater(candidates, snapshot, mode), this);
}

// ---------------------------------------------------------------------- run

QList<LibraryAddPlan::Row> LibraryAddBooksService::includedRows(const LibraryAddPlan::Plan& plan)
{
    // Keeps the plan's order. Row numbers in run() and in its progress are positions in this list,
    // not in the plan.
    QList<LibraryAddPlan::Row> rows;
    for (const LibraryAddPlan::Row& row : plan.rows)
        if (row.isIncluded)
            rows.append(row);
    return rows;
}

// Turns one book's step counts into a fraction of the whole run. The returned function may outlive
// this call, so it holds the service weakly and shares `currentRow`.
HeadlessBookImporter::Progress LibraryAddBooksService::reportRowProgress(int row, int rows, const QString& title,
                                                                         Progress progress,
                                                                         std::shared_ptr<const int> currentRow)
{
    QPointer<LibraryAddBooksService> self(this);
    return [self, row, rows, title, progress, currentRow](int completed, int total) {
        // A total of zero would divide by zero below.
        if (total <= 0 || !progress)
            return;
        // With 4 rows, row 1 at 10 of 20 steps gives (0.5 + 1) / 4 = 0.375.
        const double fraction = (double(completed) / double(total) + row) / rows;
        // Reports come from worker threads too: always hand them to the GUI thread.
        if (LibraryAddBooksService* service = self.data())
            QMetaObject::invokeMethod(
                service,
                [self, progress, fraction, title, currentRow, row] {
                    // A queued report can arrive after its book is done. By then `currentRow` has
                    // moved on, to the next row or to the row count after the last one, and the
                    // report is dropped so that progress does not jump back. The number is read
                    // and written on the GUI thread, so it needs no lock.
                    if (self && *currentRow == row)
                        progress(fraction, title);
                },
                Qt::QueuedConnection);
    };
}

// Imports first and stores afterwards: a row that fails is recorded and the next one goes on,
// while a cancel ends the loop. Must be called on the GUI thread.
AsyncTask<LibraryAddBooksService::Outcome> LibraryAddBooksService::run(LibraryAddPlan::Plan plan, Progress progress,
                                                                       std::function<bool()> isCancelled,
                                                                       std::shared_ptr<const CancellationToken> task)
{
    const QList<LibraryAddPlan::Row> rows = includedRows(plan);
    const int n = int(rows.size());
    Outcome outcome;
    if (n == 0)
        co_return outcome;
    outcome.planned = n;
    outcome.unreadableFiles = int(plan.unreadableFiles.size());
    outcome.videoFilesLeftOut = plan.videoFilesLeftOut;
    // Asked before the claim is taken, so this return has nothing to release.
    if (stopAsked(isCancelled, task)) {
        outcome.cancelled = true;
        co_return outcome;
    }

    QPointer<LibraryStore> store = m_services.store;
    QPointer<ActiveBookCoordinator> coordinator = m_services.coordinator;
    // The claim is the last operand, so it is attempted when both objects exist, and a refusal
    // leaves nothing to release. Every row is then reported as failed with the same reason.
    if (!store || !coordinator || !coordinator->beginExclusiveOperation(Exclusive::addingBooks, std::nullopt)) {
        const LibraryAddError refusal =
            !store || !coordinator ? LibraryAddError::libraryUnavailable : LibraryAddError::busy;
        for (const LibraryAddPlan::Row& row : rows)
            outcome.failed.append(RowFailure {row.title, refusal});
        co_return outcome;
    }

    // The claim is held from here until the run returns.
    HeadlessBookImporter::SortOptions sort;
    // Read once before the loop, so all books of a run are ordered alike even if the preference
    // changes meanwhile.
    sort.autoSort = settings().autoSortImportedFiles();
    sort.mode = trackSortModeFromPreference(settings().defaults().value(QStringLiteral("trackSortMode")));

    // `made` and `madeTitles` grow together and share their index. Failed rows are in neither, so
    // that index is not the row number.
    std::vector<LibraryStore::NewBook> made;
    QStringList madeTitles;
    // Shared because queued reports may still hold it after this coroutine has ended; -1 means
    // that no row has begun.
    const auto currentRow = std::make_shared<int>(-1);
    for (int i = 0; i < n; ++i) {
        // The callback is asked between books, so a book under way is finished first, whereas the
        // token also reaches into the import. Leaving by break lets the finished books be stored
        // and the claim be released.
        if (stopAsked(isCancelled, task)) {
            outcome.cancelled = true;
            break;
        }
        const LibraryAddPlan::Row& row = rows[i];
        *currentRow = i;
        if (progress)
            progress(double(i) / n, row.title);

        HeadlessBookImporter::Request request;
        request.urls = row.files;
        request.bookID = QUuid::createUuid();
        request.fallbackTitle = row.title;
        request.fallbackSeriesName = row.series.name;
        request.fallbackSeriesIndex = row.series.index;
        request.sortOptions = sort;
        request.metadataService = m_services.makeMetadataService ? m_services.makeMetadataService()
                                                                 : std::make_shared<AudioMetadataService>();
        // May be null; the importer then takes its default finaliser.
        request.finalizer = m_services.finalizer;
        request.createdAt = QDateTime::currentDateTimeUtc();
        request.progress = reportRowProgress(i, n, row.title, progress, currentRow);
        request.cancellation = task;
        const HeadlessBookImporter::Outcome imported = co_await HeadlessBookImporter::makeBook(request, this);

        // A cancel that came while this book was read stops it too, even when
        // the reading had already passed its last look at the token.
        if (task && task->isCancelled()) {
            outcome.cancelled = true;
            break;
        }
        if (imported.book) {
            outcome.unreadableFiles += int(imported.book->unreadable.size());
            made.push_back(LibraryStore::NewBook {imported.book->state, imported.book->sourceURLs});
            madeTitles.append(row.title);
            continue;
        }
        // A cancelled import ends the run and is not listed among the failures.
        if (imported.error == HeadlessBookImporter::ImportError::cancelled) {
            outcome.cancelled = true;
            break;
        }
        outcome.failed.append(
            RowFailure {row.title, imported.error.value_or(HeadlessBookImporter::ImportError::noReadableAudio)});
    }

    *currentRow = n;
    // Also runs after a cancel: if the third of five books was stopped, the two finished ones are
    // still stored. The store is tested again because it may have been destroyed during the
    // imports.
    if (!made.empty() && store) {
        if (progress)
            progress(1.0, QString());
        const LibraryStore::AddBooksResult stored = co_await store->addBooks(made);
        for (std::size_t i = 0; i < stored.results.size(); ++i) {
            // Results are matched to titles by position. Each book is judged by itself, so one
            // that could not be stored does not take the others out of `created`.
            const LibraryOutcome<QUuid>& result = stored.results[i];
            if (result.ok() && result.value)
                outcome.created.append(*result.value);
            else
                outcome.failed.append(
                    RowFailure {madeTitles.value(qsizetype(i)), result.failure.value_or(LibraryFailure {})});
        }
        // Kept apart from the rows' failures, since books can be stored although the index was not
        // written.
        outcome.indexWriteFailed = stored.indexError.has_value();
    } else if (!made.empty()) {
        // The store went away during the imports, so each book that was made counts as failed.
        for (const QString& title : std::as_const(madeTitles))
            outcome.failed.append(RowFailure {title, LibraryAddError::libraryUnavailable});
    }

    // Released after the storing has finished, so the claim also covers the writing. The
    // coordinator may have gone during the waits.
    if (coordinator)
        coordinator->endExclusiveOperation(Exclusive::addingBooks);
    // After a cancel the numbers need not add up to the plan: five rows stopped during the third
    // can log 2 of 5 with 0 failed.
    Log::info(QStringLiteral("Library"),
              QStringLiteral("Added %1 of %2 books (%3 failed, %4 unreadable files, %5 video files left out%6)")
                  .arg(outcome.created.size())
                  .arg(n)
                  .arg(outcome.failed.size())
                  .arg(outcome.unreadableFiles)
                  .arg(outcome.videoFilesLeftOut)
                  .arg(outcome.cancelled ? QStringLiteral(", cancelled") : QString()));
    co_return outcome;
}
