/*
 * Keeps the list of book summaries, writes edited books through the backend and keeps the saved
 * index in step with the list. A summary is changed through `findSummary`, which first notes what
 * the index holds of it, and then announced through `bookChanged` or `listChanged`. Edits wait in
 * `m_pendingSaves` for their timer; `performAutosave` takes them to `writeState`, which refreshes
 * the summary or keeps the state for a retry, and a save ends in `saveIndex`. The coroutines give
 * up the thread at each `co_await`, so the list and the tables may differ afterwards: rows are
 * looked up again after a wait and never held across one.
 */
#include "library/LibraryStore.h"

#include "library/LibrarySummaryBuilder.h"

#include "platform/Log.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QPointer>
#include <QtConcurrent>

#include <algorithm>

namespace {

const QString storeLogArea = QStringLiteral("Library");

// One missing field is enough: `backfillSummaries` then fetches all four together, and asks this
// again after the wait, since a save in between may have filled them in.
bool lacksDerivedFields(const LibraryBookSummary& s)
{
    return !s.sourceFormats || !s.hasArtwork || !s.missingTags || !s.totalDuration;
}

} // namespace

LibraryStore::LibraryStore(std::shared_ptr<LibraryStoreBackend> backend, std::chrono::milliseconds autosaveDelay,
                           std::shared_ptr<DelayClock> clock, QObject* parent)
    : QObject(parent)
    , m_backend(std::move(backend))
    , m_autosaveDelay(autosaveDelay)
    , m_clock(clock ? std::move(clock) : std::make_shared<TimerDelayClock>())
    , m_isMounted(SourceReachability::currentMountedTest())
{
}

LibraryStore::~LibraryStore()
{
    // The timers' callbacks hold a bare `this`, so none may fire once the store is gone. States
    // still pending are not written here; `saveNow` has to be awaited before the store is
    // destroyed if they are to be kept.
    for (const DelayClock::Token token : std::as_const(m_autosaveTasks))
        m_clock->cancel(token);
}

void LibraryStore::setSummaries(std::vector<LibraryBookSummary> summaries)
{
    // The list as it was with books after it: those books are what changed.
    const std::vector<LibraryBookSummary>& before = *m_summaries;
    // Worked out before the new list is moved in, since `before` refers to the old one. If 10 rows
    // become 14 and the first 10 are equal, the 4 new ids are noted. A first load, a changed row
    // or more than `keptChanges` new rows leaves `added` empty, which `noteAdded` records as a
    // change of the whole list.
    std::vector<QUuid> added;
    if (!before.empty() && summaries.size() > before.size() && summaries.size() - before.size() <= keptChanges
        && std::equal(before.begin(), before.end(), summaries.begin()))
        for (auto it = summaries.begin() + qsizetype(before.size()); it != summaries.end(); ++it)
            added.push_back(it->id);
    m_summaries = std::make_shared<std::vector<LibraryBookSummary>>(std::move(summaries));
    // What was loaded is what the index holds.
    m_indexKnown = true;
    // The kept values described the index before this load. Left in place, they would make
    // `unchangedSinceSave` compare the loaded rows with outdated ones.
    m_savedOfChanged.clear();
    m_listChangedSinceSave = false;
    noteAdded(added);
    emit summariesChanged();
}

// Any change of the rows must go through here. With a snapshot held elsewhere the use count is
// above 1, so the rows are copied and the store moves to the copy, while the holder goes on
// reading the old list undisturbed. References and pointers taken from the old list don't follow,
// so take them from the returned list.
std::vector<LibraryBookSummary>& LibraryStore::writableSummaries()
{
    if (m_summaries.use_count() > 1) {
        auto copy = std::make_shared<std::vector<LibraryBookSummary>>();
        copy->reserve(listCapacityFor(m_summaries->size()));
        copy->assign(m_summaries->begin(), m_summaries->end());
        m_summaries = std::move(copy);
    }
    return *m_summaries;
}

void LibraryStore::setActiveBookID(const std::optional<QUuid>& id)
{
    if (m_activeBookID == id)
        return;
    m_activeBookID = id;
    emit activeBookIDChanged();
}

// Walks the list from the front, so the cost grows with the number of books. The pointer leads
// into the current list and must not be kept past a change of it; null means no book has the id.
const LibraryBookSummary* LibraryStore::summary(const QUuid& id) const
{
    for (const LibraryBookSummary& s : *m_summaries)
        if (s.id == id)
            return &s;
    return nullptr;
}

// Call this before changing a row, and only to change it: it copies the row into
// `m_savedOfChanged` on the first call since the last index write, and may copy the whole list.
// Later calls keep the first value, as that is the one the index holds.
LibraryBookSummary* LibraryStore::findSummary(const QUuid& id)
{
    const auto found = std::find_if(m_summaries->cbegin(), m_summaries->cend(),
                                    [&](const LibraryBookSummary& s) { return s.id == id; });
    if (found == m_summaries->cend())
        return nullptr;
    // What the index holds of the book, before its first change since the last write.
    if (!m_savedOfChanged.contains(id))
        m_savedOfChanged.insert(id, *found);
    // The position is taken before `writableSummaries`, which may replace the list; `found` would
    // then point into the old one.
    const auto at = found - m_summaries->cbegin();
    return &writableSummaries()[size_t(at)];
}

// For a row changed in place. It leaves `m_listChangedSinceSave` alone, so `unchangedSinceSave`
// relies on the value `findSummary` kept; a caller that adds a row must set the flag itself.
void LibraryStore::bookChanged(const QUuid& id)
{
    noteChange(id);
    emit summariesChanged();
}

void LibraryStore::listChanged()
{
    m_listChangedSinceSave = true;
    noteChange(std::nullopt);
    emit summariesChanged();
}

// Raises the revision once per book but emits nothing, so that the caller sends a single signal
// for all of them. Adding 4 books at revision 20 leads to 24 and four kept changes.
void LibraryStore::noteAdded(const std::vector<QUuid>& books)
{
    if (books.empty() || books.size() > keptChanges) {
        noteChange(std::nullopt);
        return;
    }
    for (const QUuid& book : books)
        noteChange(book);
}

// The revision goes up before the change is stored, so the kept changes carry consecutive numbers
// ending at `m_summariesRevision`. `booksChangedSince` depends on that to tell whether a change
// has been dropped.
void LibraryStore::noteChange(const std::optional<QUuid>& book)
{
    ++m_summariesRevision;
    m_changes.push_back({m_summariesRevision, book});
    while (m_changes.size() > keptChanges)
        m_changes.pop_front();
}

std::optional<std::vector<QUuid>> LibraryStore::booksChangedSince(quint64 revision, size_t most) const
{
    // Asked first, so that a listener that is up to date gets an empty list, not "unknown", even
    // before any change was noted.
    if (revision == m_summariesRevision)
        return std::vector<QUuid>();
    // The kept changes must reach back to `revision`.
    if (revision > m_summariesRevision || m_changes.empty() || m_changes.front().revision > revision + 1)
        return std::nullopt;
    std::vector<QUuid> books;
    for (const Change& change : m_changes) {
        if (change.revision <= revision)
            continue;
        if (!change.book)
            return std::nullopt;
        if (std::find(books.begin(), books.end(), *change.book) == books.end()) {
            // Checked only for a book not yet in the answer, so repeated changes of the same book
            // don't count towards `most`.
            if (books.size() == most)
                return std::nullopt;
            books.push_back(*change.book);
        }
    }
    return books;
}

// Compares values, not just whether something was touched. A book raised from revision 4 to 5 and
// put back to 4 with its old edit date equals its kept value again, and no write is needed.
bool LibraryStore::unchangedSinceSave() const
{
    if (!m_indexKnown || m_listChangedSinceSave)
        return false;
    // One pass over the list: a lookup by id walks it too.
    qsizetype seen = 0;
    for (const LibraryBookSummary& now : *m_summaries)
        if (const auto it = m_savedOfChanged.constFind(now.id); it != m_savedOfChanged.cend()) {
            if (now != it.value())
                return false;
            ++seen;
        }
    // A kept book that is no longer in the list was not counted, so the numbers differ and the
    // index is written.
    return seen == m_savedOfChanged.size();
}

// ------------------------------------------------------------------ summaries

void LibraryStore::markEdited(const QUuid& id)
{
    LibraryBookSummary* s = findSummary(id);
    if (!s)
        return;
    s->revision += 1;
    s->editedAt = QDateTime::currentDateTimeUtc();
    bookChanged(id);
}

void LibraryStore::restoreEditState(const QUuid& id, qint64 revision, const QDateTime& editedAt)
{
    LibraryBookSummary* s = findSummary(id);
    if (!s)
        return;
    s->revision = revision;
    s->editedAt = editedAt;
    bookChanged(id);
}

void LibraryStore::updateSummary(const QUuid& id, const BookStateDTO& state)
{
    if (LibraryBookSummary* s = findSummary(id)) {
        applyState(s, state);
        bookChanged(id);
    }
}

// Changes the row without a signal, so the caller must follow with `bookChanged`. Fields the state
// lacks are cleared as well: without a last build, `builtAt` becomes empty.
void LibraryStore::applyState(LibraryBookSummary* s, const BookStateDTO& state)
{
    s->title = state.metadata.title;
    s->author = state.metadata.author;
    s->narrator = state.metadata.narrator;
    s->revision = state.revision;
    s->builtRevision = state.builtRevision;
    s->builtAt = state.lastBuild ? std::optional<QDateTime>(state.lastBuild->date) : std::nullopt;
    s->editedAt = state.editedAt;
    s->sourceFormats = LibrarySummaryBuilder::sourceFormats(state.bookmarks);
    s->hasArtwork = state.metadata.artworkData.has_value();
    s->missingTags = LibrarySummaryBuilder::missingTags(state.metadata);
    s->totalDuration = Bookmark::totalDuration(state.bookmarks);
}

void LibraryStore::refreshSummary(const QUuid& id, const BookStateDTO& state, bool hasThumb)
{
    // One change for the listeners: at thousands of books each of them goes
    // over the whole list.
    if (LibraryBookSummary* s = findSummary(id)) {
        applyState(s, state);
        s->hasThumb = hasThumb;
        bookChanged(id);
    }
}

void LibraryStore::setBuiltRevision(const QUuid& id, qint64 revision)
{
    if (LibraryBookSummary* s = findSummary(id)) {
        s->builtRevision = revision;
        bookChanged(id);
    }
}

// An empty hint leaves the existing one in place and tells no one, so a state that yields no hint
// cannot wipe out a good one.
void LibraryStore::setSourceHint(const QUuid& id, const BookStateDTO& state)
{
    const QString hint = m_backend->sourceHint(state);
    if (hint.isEmpty())
        return;
    if (LibraryBookSummary* s = findSummary(id)) {
        s->sourceHint = hint;
        bookChanged(id);
    }
}

void LibraryStore::markNeedsAttention(const QUuid& id)
{
    if (LibraryBookSummary* s = findSummary(id)) {
        s->needsAttention = true;
        bookChanged(id);
    }
}

AsyncTask<std::optional<QString>> LibraryStore::saveIndex()
{
    // The index changes only with the summaries: a save that would write what
    // the last one wrote is left out.
    if (!m_writingIndex && unchangedSinceSave())
        co_return std::nullopt;
    auto waiter = std::make_shared<QPromise<std::optional<QString>>>();
    waiter->start();
    const QFuture<std::optional<QString>> written = waiter->future();
    // Queued before `writeIndexes` is started, as its loop ends at once when nobody waits.
    m_indexWaiters.push_back(std::move(waiter));
    if (!m_writingIndex)
        writeIndexes();
    co_return co_await awaitFuture(written, this);
}

AsyncTask<> LibraryStore::writeIndexes()
{
    m_writingIndex = true;
    // The store may be destroyed during the wait for the backend. `self` turns null then, and no
    // member may be touched; the waiters taken into `waiting` are still given their result.
    QPointer<LibraryStore> self(this);
    while (self && !m_indexWaiters.empty()) {
        // Takes the waiters so far as one group. Saves asked for during the write gather in the
        // emptied member and are served by the next round, which sees the later changes.
        const auto waiting = std::exchange(m_indexWaiters, {});
        std::optional<QString> error;
        if (!unchangedSinceSave()) {
            // Changes made while the index is written are kept for the next write.
            QHash<QUuid, LibraryBookSummary> savedOfChanged = std::exchange(m_savedOfChanged, {});
            const bool listChangedBefore = std::exchange(m_listChangedSinceSave, false);
            // Holding the snapshot through the write makes `writableSummaries` copy the list on a
            // change, so the backend reads rows that stay the same.
            const LibraryStoreBackend::SharedSummaries copy = sharedSummaries();
            error = co_await awaitFuture(m_backend->saveIndex(copy), this);
            if (error)
                Log::warning(storeLogArea, QStringLiteral("The library index could not be saved: %1").arg(*error));
            if (self && error) {
                // The index still holds what it held before this write.
                for (auto it = savedOfChanged.cbegin(); it != savedOfChanged.cend(); ++it)
                    m_savedOfChanged.insert(it.key(), it.value());
                m_listChangedSinceSave = m_listChangedSinceSave || listChangedBefore;
            } else if (self) {
                m_indexKnown = true;
            }
        }
        for (const auto& waiter : waiting) {
            waiter->addResult(error);
            waiter->finish();
        }
    }
    if (self)
        m_writingIndex = false;
}

// ------------------------------------------------------------------ autosave

void LibraryStore::cancelAutosaveTask(const QUuid& id)
{
    const auto it = m_autosaveTasks.find(id);
    if (it == m_autosaveTasks.end())
        return;
    m_clock->cancel(*it);
    m_autosaveTasks.erase(it);
}

// Each call replaces the pending state and starts the delay afresh. With a delay of 700 ms, edits
// at 0, 300 and 600 ms lead to one write at 1300 ms, with the last state. A removed book is
// ignored, so a late edit cannot write it again.
void LibraryStore::scheduleAutosave(const QUuid& id, const BookStateDTO& state)
{
    if (m_removedIDs.contains(id))
        return;
    m_pendingSaves.insert(id, state);
    m_failedIDs.remove(id);
    cancelAutosaveTask(id);
    const DelayClock::Token token = m_clock->after(m_autosaveDelay, [this, id]() { performAutosave(id); });
    m_autosaveTasks.insert(id, token);
}

void LibraryStore::keepFailedState(const QUuid& id, const BookStateDTO& state, const LibraryFailure& failure)
{
    const QString title = state.metadata.title.value_or(id.toString(QUuid::WithoutBraces));
    Log::warning(storeLogArea,
                 QStringLiteral("The edits of \"%1\" could not be saved: %2").arg(title, failure.message));
    // A state scheduled while the write ran is newer and has its own timer, so it is left alone.
    // Otherwise the failed state goes back without a timer, and the mark in `m_failedIDs` lets
    // `retryFailedSaves` find it.
    if (!m_removedIDs.contains(id) && !m_pendingSaves.contains(id)) {
        m_pendingSaves.insert(id, state);
        m_failedIDs.insert(id);
    }
    if (!m_warnedOfFailure) {
        m_warnedOfFailure = true;
        emit saveFailed(failure.message);
    }
}

// Run by the timer. The state is taken out of the table before the wait, so an edit made during
// the write becomes a new pending entry and is not erased with the old one.
AsyncTask<> LibraryStore::performAutosave(QUuid id)
{
    m_autosaveTasks.remove(id);
    const auto pending = m_pendingSaves.find(id);
    if (pending == m_pendingSaves.end())
        co_return;
    const BookStateDTO state = *pending;
    m_pendingSaves.erase(pending);
    m_failedIDs.remove(id);

    // A status with a value is a failure. The state has been put back by then, and the other
    // failed books are not tried until a write succeeds.
    if (co_await writeState(id, state))
        co_return;
    co_await retryFailedSaves(id);
    co_await saveIndex();
}

// The one place where an existing book's state is written, shared by autosave, flush, retry and
// `saveNow`. On success the backend's value says whether the book has a thumbnail. It does not
// write the index; callers do that once, after their last book.
AsyncTask<LibraryStatus> LibraryStore::writeState(QUuid id, BookStateDTO state)
{
    const LibraryOutcome<bool> written = co_await awaitFuture(m_backend->writeBook(state), this);
    if (!written.ok()) {
        keepFailedState(id, state, *written.failure);
        co_return written.failure;
    }
    refreshSummary(id, state, *written.value);
    co_return std::nullopt;
}

AsyncTask<> LibraryStore::retryFailedSaves(std::optional<QUuid> skip)
{
    // The ids are copied first because `writeState` may put a book back into `m_failedIDs`; going
    // over the set itself would be upset by that. Each book is thus tried once per call. Books
    // with a running timer are left to it.
    QList<QUuid> ids;
    for (const QUuid& id : std::as_const(m_failedIDs))
        if (id != skip && !m_autosaveTasks.contains(id))
            ids.append(id);
    for (const QUuid& id : ids) {
        const auto pending = m_pendingSaves.find(id);
        // Looked up again, as an earlier wait may have let a flush, an edit or a deletion deal
        // with this book.
        if (pending == m_pendingSaves.end() || !m_failedIDs.contains(id))
            continue;
        const BookStateDTO state = *pending;
        m_pendingSaves.erase(pending);
        m_failedIDs.remove(id);
        co_await writeState(id, state);
    }
}

AsyncTask<LibraryStatus> LibraryStore::flushPendingSave(QUuid id, BookStateDTO state)
{
    if (m_removedIDs.contains(id))
        co_return std::nullopt;
    // The timer, the pending state and the failure mark go before the write, or an older state
    // could be written over this one later.
    cancelAutosaveTask(id);
    m_pendingSaves.remove(id);
    m_failedIDs.remove(id);

    if (const LibraryStatus failure = co_await writeState(id, state))
        co_return failure;
    co_await retryFailedSaves(id);
    const std::optional<QString> indexError = co_await saveIndex();
    if (indexError)
        co_return LibraryFailure{*indexError, std::nullopt, true};
    co_return std::nullopt;
}

AsyncTask<> LibraryStore::saveNow()
{
    for (const DelayClock::Token token : std::as_const(m_autosaveTasks))
        m_clock->cancel(token);
    m_autosaveTasks.clear();
    // Taken out whole, so that edits arriving during the writes collect in a fresh table with
    // their own timers. States kept after a failure are in it too, which is why `m_failedIDs` can
    // be cleared.
    const QHash<QUuid, BookStateDTO> pending = std::exchange(m_pendingSaves, {});
    m_failedIDs.clear();
    if (pending.isEmpty()) {
        co_await saveIndex();
        co_return;
    }
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        const QUuid id = it.key();
        const BookStateDTO state = it.value();
        // Asked for each book, since one may be deleted while those before it are being written.
        if (m_removedIDs.contains(id))
            continue;
        co_await writeState(id, state);
    }
    co_await saveIndex();
}

AsyncTask<> LibraryStore::recordBuild(QUuid id, BuildRecord record)
{
    if (m_removedIDs.contains(id))
        co_return;
    const LibraryStatus status = co_await awaitFuture(m_backend->updateBuildRecord(id, record), this);
    if (status) {
        if (status->isQuarantine()) {
            markNeedsAttention(status->persistence->bookID());
            co_await saveIndex();
        }
        co_return;
    }
    // Looked up only after the backend has answered, as the book may have been deleted meanwhile;
    // then there is nothing to update.
    LibraryBookSummary* s = findSummary(id);
    if (!s)
        co_return;
    s->builtRevision = record.builtRevision;
    s->builtAt = record.date;
    bookChanged(id);
    co_await saveIndex();
}

AsyncTask<> LibraryStore::backfillSummaries()
{
    // Collected up front because the list may change during the waits below. Books that need
    // attention are left out.
    QList<QUuid> ids;
    for (const LibraryBookSummary& s : *m_summaries)
        if (!s.needsAttention && lacksDerivedFields(s))
            ids.append(s.id);
    if (ids.isEmpty())
        co_return;
    bool changed = false;
    for (const QUuid& id : ids) {
        const std::optional<LibraryDerivedSummary> derived = co_await awaitFuture(m_backend->summaryForBook(id), this);
        if (!derived)
            continue;
        LibraryBookSummary* s = findSummary(id);
        if (!s || !lacksDerivedFields(*s))
            continue;
        s->sourceFormats = derived->sourceFormats;
        s->hasArtwork = derived->hasArtwork;
        s->missingTags = derived->missingTags;
        s->totalDuration = derived->totalDuration;
        changed = true;
    }
    if (changed) {
        // One announcement for the whole run instead of one per book, which would send every
        // listener over the list each time.
        listChanged();
        co_await saveIndex();
    }
}

// ------------------------------------------------------------------ books

AsyncTask<LibraryOutcome<BookStateDTO>> LibraryStore::readBook(QUuid id)
{
    LibraryOutcome<BookStateDTO> read = co_await awaitFuture(m_backend->readBook(id), this);
    if (!read.ok() && read.failure->isQuarantine()) {
        // The id comes from the failure itself. The index is saved so that the mark outlasts this
        // session, and the caller gets the failure either way.
        markNeedsAttention(read.failure->persistence->bookID());
        co_await saveIndex();
    }
    co_return read;
}

namespace {

// The folder the first source is, or is in: asks the disk.
QString folderHint(const QUrl& firstSource)
{
    const QString path = firstSource.toLocalFile();
    // "/books/a/01.mp3" gives "/books/a", while the folder "/books/a" gives itself. A path that
    // doesn't exist is not a folder either, so it gives its parent.
    if (QFileInfo(path).isDir())
        return path;
    return QFileInfo(path).absolutePath();
}

// A new book's summary, but for the hint of a book with no sources. It reads
// every track of the book, so a book of thousands of files has it made on a
// worker.
LibraryBookSummary summaryOfNewBook(const BookStateDTO& state, const QList<QUrl>& sourceURLs, bool hasThumb)
{
    LibraryBookSummary s = LibrarySummaryBuilder::summary(state, {}, hasThumb);
    s.hasArtwork = state.metadata.artworkData.has_value();
    if (!sourceURLs.isEmpty())
        s.sourceHint = folderHint(sourceURLs.first());
    s.needsAttention = false;
    return s;
}

// A new book of more tracks than this has its summary made on a worker.
constexpr qsizetype summaryOnWorkerAbove = 256;

QFuture<LibraryBookSummary> summaryOfNewBookOnWorker(const BookStateDTO& state, const QList<QUrl>& sourceURLs,
                                                     bool hasThumb)
{
    // The arguments are captured by value, because the worker may still run after the references
    // given here have ended.
    return QtConcurrent::run([state, sourceURLs, hasThumb] { return summaryOfNewBook(state, sourceURLs, hasThumb); });
}

} // namespace

LibraryBookSummary LibraryStore::newSummary(const BookStateDTO& state, const QList<QUrl>& sourceURLs, bool hasThumb) const
{
    LibraryBookSummary s = summaryOfNewBook(state, sourceURLs, hasThumb);
    if (sourceURLs.isEmpty())
        s.sourceHint = m_backend->sourceHint(state);
    return s;
}

AsyncTask<LibraryOutcome<QUuid>> LibraryStore::createBook(BookStateDTO state, QList<QUrl> sourceURLs)
{
    const LibraryOutcome<bool> written = co_await awaitFuture(m_backend->writeBook(state), this);
    if (!written.ok())
        co_return LibraryOutcome<QUuid>{std::nullopt, written.failure};
    const LibraryStatus bookmarks = co_await awaitFuture(m_backend->writeSourceBookmarks(state.id, sourceURLs), this);
    if (bookmarks)
        co_return LibraryOutcome<QUuid>{std::nullopt, bookmarks};
    qsizetype tracks = 0;
    for (const Bookmark& b : state.bookmarks)
        tracks += b.tracks.size();
    LibraryBookSummary made;
    // A book of 256 tracks is summed up here, one of 257 on a worker. The backend is asked for the
    // hint afterwards, back on this side of the wait.
    if (tracks > summaryOnWorkerAbove)
        made = co_await awaitFuture(summaryOfNewBookOnWorker(state, sourceURLs, *written.value), this);
    else
        made = summaryOfNewBook(state, sourceURLs, *written.value);
    if (sourceURLs.isEmpty())
        made.sourceHint = m_backend->sourceHint(state);
    // Taken after the last wait before the change, so it refers to the list as it is now. A row
    // with the same id is removed first, which keeps ids unique.
    std::vector<LibraryBookSummary>& summaries = writableSummaries();
    const bool replaced = std::erase_if(summaries, [&](const LibraryBookSummary& s) { return s.id == state.id; }) > 0;
    summaries.push_back(std::move(made));
    // A book added at the end is a change of one book to those who list them.
    m_listChangedSinceSave = true;
    if (replaced)
        listChanged();
    else
        bookChanged(state.id);
    const std::optional<QString> indexError = co_await saveIndex();
    if (indexError)
        co_return LibraryOutcome<QUuid>{std::nullopt, LibraryFailure{*indexError, std::nullopt, true}};
    co_return LibraryOutcome<QUuid>{state.id, std::nullopt};
}

AsyncTask<LibraryStore::AddBooksResult> LibraryStore::addBooks(std::vector<NewBook> books)
{
    AddBooksResult result;
    std::vector<LibraryBookSummary> made;
    for (const NewBook& book : books) {
        const LibraryOutcome<bool> written = co_await awaitFuture(m_backend->writeBook(book.state), this);
        LibraryStatus failure = written.failure;
        if (!failure)
            failure = co_await awaitFuture(m_backend->writeSourceBookmarks(book.state.id, book.sourceURLs), this);
        if (failure) {
            // Clears away whatever was written of a book that could not be completed. The loop
            // goes on, so one failure doesn't stop the others, and `results` keeps the order of
            // `books`.
            co_await awaitFuture(m_backend->deleteBook(book.state.id), this);
            result.results.push_back({std::nullopt, failure});
            continue;
        }
        made.push_back(newSummary(book.state, book.sourceURLs, *written.value));
        result.results.push_back({book.state.id, std::nullopt});
    }
    if (made.empty())
        co_return result;
    std::vector<LibraryBookSummary>& summaries = writableSummaries();
    const bool replaced = std::erase_if(summaries, [&](const LibraryBookSummary& s) {
        return std::any_of(made.begin(), made.end(), [&](const LibraryBookSummary& m) { return m.id == s.id; });
    }) > 0;
    summaries.insert(summaries.end(), made.begin(), made.end());
    // Books added at the end are, to those who list the books, changes of those books.
    if (replaced) {
        listChanged();
    } else {
        m_listChangedSinceSave = true;
        std::vector<QUuid> added;
        for (const LibraryBookSummary& book : made)
            added.push_back(book.id);
        noteAdded(added);
        emit summariesChanged();
    }
    result.indexError = co_await saveIndex();
    co_return result;
}

AsyncTask<std::optional<QString>> LibraryStore::deleteBook(QUuid id)
{
    // Marked before the first wait, so that edits arriving while the files are being deleted are
    // turned away by `scheduleAutosave` and `flushPendingSave`.
    m_removedIDs.insert(id);
    cancelAutosaveTask(id);
    m_pendingSaves.remove(id);
    m_failedIDs.remove(id);
    if (m_reachability.remove(id) > 0) {
        m_reachabilityChangeOf = id;
        emit reachabilityChanged();
    }
    co_await awaitFuture(m_backend->deleteBook(id), this);
    // Asked before `writableSummaries`, so an unknown id neither copies the list nor sends a
    // signal.
    if (summary(id)) {
        std::erase_if(writableSummaries(), [&](const LibraryBookSummary& s) { return s.id == id; });
        listChanged();
    }
    co_return co_await saveIndex();
}

AsyncTask<LibraryStore::RelinkResult> LibraryStore::relinkBook(QUuid id, QList<LibraryPathRemapper::Move> moves)
{
    RelinkResult result;
    if (moves.isEmpty())
        co_return result;
    // The state is read back from the backend below, so edits still pending must be written first
    // or the remapped state would lack them.
    co_await saveNow();
    const LibraryOutcome<BookStateDTO> read = co_await awaitFuture(m_backend->readBook(id), this);
    if (read.ok()) {
        const BookStateDTO remapped = LibraryPathRemapper::remap(*read.value, moves);
        // Set before the flush, whose index write then carries the new hint too.
        setSourceHint(id, remapped);
        const LibraryStatus flushed = co_await flushPendingSave(id, remapped);
        // False as well when the state was written but the index was not, since the flush reports
        // both as failures. The source bookmarks are relinked in either case.
        result.stateRewritten = !flushed.has_value();
    }
    QMap<QString, QUrl> pathMap;
    // Keyed by the standardized old path; if two moves start from the same path, the later one
    // counts.
    for (const LibraryPathRemapper::Move& move : moves)
        pathMap.insert(LibraryPathRemapper::standardizedPath(move.from), move.to);
    result.relinkedEntries = co_await awaitFuture(m_backend->relinkSourceBookmarks(id, pathMap), this);
    const BookmarkVault::Resolutions resolved = co_await awaitFuture(m_backend->resolveSources(id), this);
    applyReachability(id, resolved);
    co_return result;
}

// ------------------------------------------------------------------ sources

AsyncTask<BookmarkVault::Resolutions> LibraryStore::resolveSources(QUuid id)
{
    co_return co_await awaitFuture(m_backend->resolveSources(id), this);
}

AsyncTask<QList<QUrl>> LibraryStore::startAccessingSources(QUuid id)
{
    co_return co_await awaitFuture(m_backend->startAccessingSources(id), this);
}

// The revision is raised and `m_reachabilityChangeOf` set by the caller before the signals, so
// listeners read values that belong together.
void LibraryStore::publishReachability()
{
    m_reachabilityRevision += 1;
    emit reachabilityChanged();
    emit reachabilityRevisionChanged();
}

void LibraryStore::applyReachability(const QUuid& id, const BookmarkVault::Resolutions& resolved)
{
    std::vector<SourceReachability::Probe> probes;
    for (const auto& [stored, source] : resolved)
        probes.push_back({source.url, source.isReachable, std::nullopt});
    const Status status = SourceReachability::status(probes, m_isMounted);
    // The table is copied only when it changes while a reader holds it.
    if (const auto it = m_reachability.constFind(id); it == m_reachability.cend() || *it != status)
        m_reachability.insert(id, status);
    // Published even when the status is the same as before: listeners learn that the sources were
    // checked again.
    m_reachabilityChangeOf = id;
    publishReachability();
}

AsyncTask<> LibraryStore::refreshAllReachability()
{
    QList<QUuid> ids;
    for (const LibraryBookSummary& s : *m_summaries)
        ids.append(s.id);
    QHash<QUuid, Status> result;
    result.reserve(ids.size());
    // A few hundred books per request: each comes back to this thread once,
    // not once per book, and other library work goes in between them.
    constexpr qsizetype booksPerRequest = 500;
    // For 1,200 books the requests hold 500, 500 and 200.
    for (qsizetype first = 0; first < ids.size(); first += booksPerRequest) {
        const QList<QUuid> some = ids.mid(first, booksPerRequest);
        // A backend that offers no combined request returns nothing here, and the books are then
        // probed one at a time.
        if (auto asked = m_backend->reachabilityOfBooks(some, m_isMounted)) {
            const std::vector<Status> statuses = co_await awaitFuture(*asked, this);
            for (qsizetype i = 0; i < some.size() && size_t(i) < statuses.size(); ++i)
                result.insert(some.at(i), statuses[size_t(i)]);
            continue;
        }
        for (const QUuid& id : some) {
            const std::vector<SourceReachability::Probe> probes =
                co_await awaitFuture(m_backend->probeSources(id), this);
            result.insert(id, SourceReachability::status(probes, m_isMounted));
        }
    }
    // Built aside and put in place in one step, so readers see the old table until the new one is
    // complete. The change is about no single book, hence the reset.
    m_reachability = std::move(result);
    m_reachabilityChangeOf.reset();
    publishReachability();
}
