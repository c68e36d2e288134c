/*
 * Keeps one library book open in the editor: its chapters, tracks and metadata live in the
 * editor's stores, while its id, revisions, export settings and build record live in members here.
 * Switching, closing and saving an import queue for a single turn, because each suspends at
 * several points and changes the same members. Opening reads a record, adjusts its paths to where
 * the files lie, loads the stores and takes a fingerprint. Later edits are measured against that
 * fingerprint, and a difference raises the revision and schedules an autosave. Adopting a built
 * file swaps the content in place and restores the former state if the record cannot be written.
 */
#include "ui/library/ActiveBookCoordinator.h"

#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "book/BookmarksUndoManager.h"
#include "book/ChapterViewModel.h"
#include "export/replace/BuildOutputOwnership.h"
#include "import/AudioMetadataService.h"
#include "import/TrackOrdering.h"
#include "library/BuildAdoption.h"
#include "library/BookmarkVault.h"
#include "library/LibraryPathRemapper.h"
#include "library/LibraryPreferences.h"
#include "platform/FreedMemory.h"
#include "platform/Log.h"
#include "ui/import/ImportCoordinator.h"

#include <QBuffer>
#include <QImage>
#include <QSet>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>
#include <cstring>

namespace {

const QString coordinatorLogArea = QStringLiteral("Library");

// A running hash over everything fed, with markers for absent values and
// lengths before contents. It lives only in memory (is this the content last
// saved?) and is made again on each edit of a book of thousands of tracks:
// what is fed is gathered in blocks that go through Qt's block hash, an id as
// its 16 bytes and an address through the address's own hash, with no text
// made of either.
class EditorFingerprint {
public:
    // Small values are gathered and large ones hashed directly, in the order fed. With 4000 bytes
    // held, a value of 200 does not fit in 4096, so the block is hashed first and the value starts
    // the next block.
    void bytes(const void* data, size_t size)
    {
        if (m_used + size > sizeof m_block)
            flush();
        // Reached with an empty block, since a value this large has just forced a flush. Hashing
        // it in place therefore keeps the order, and the copy below cannot overrun the block.
        if (size >= sizeof m_block) {
            m_hash = qHashBits(data, size, m_hash);
            return;
        }
        std::memcpy(m_block + m_used, data, size);
        m_used += size;
    }
    void feed(bool value) { feedByte(value ? 1 : 0); }
    void feed(std::int64_t value) { bytes(&value, sizeof value); }
    void feed(std::uint64_t value) { bytes(&value, sizeof value); }
    void feed(double value)
    {
        // The two zeros compare equal but differ in their sign bit, so hashing the raw bytes would
        // report a change where the value is the same.
        if (value == 0)
            value = 0; // negative zero as zero
        bytes(&value, sizeof value);
    }
    void feed(const QString& text)
    {
        // The length keeps neighbouring texts apart: "ab" then "c" feeds 2, ab, 1, c, while "a"
        // then "bc" feeds 1, a, 2, bc.
        feed(static_cast<std::int64_t>(text.size()));
        bytes(text.utf16(), size_t(text.size()) * sizeof(char16_t));
    }
    void feed(const QByteArray& data)
    {
        feed(static_cast<std::int64_t>(data.size()));
        bytes(data.constData(), size_t(data.size()));
    }
    void feed(const QUuid& id)
    {
        // The id is hashed as raw memory, which is sound only while it has no padding or further
        // members; a different size stops the build here.
        static_assert(sizeof(QUuid) == 16);
        bytes(&id, sizeof id);
    }
    void feed(const QUrl& url)
    {
        // The address's parts each hashed; an empty address apart from a set one.
        feed(url.isEmpty());
        feed(static_cast<std::uint64_t>(qHash(url)));
    }
    template <class T>
    void feed(const std::optional<T>& value)
    {
        // An absent value feeds one byte of 0. A set but empty text feeds a byte of 1 and then a
        // length of 0, so clearing a field and removing it give different input.
        feedByte(value ? 1 : 0);
        if (value)
            feed(*value);
    }
    // Whatever is still gathered has to be hashed first, or the last values fed would be missing.
    // The hash is not reset, so asking again with nothing new fed gives the same value.
    quint64 result()
    {
        flush();
        return m_hash;
    }

private:
    void feedByte(unsigned char b) { bytes(&b, 1); }
    void flush()
    {
        if (m_used > 0)
            m_hash = qHashBits(m_block, m_used, m_hash);
        m_used = 0;
    }
    std::uint64_t m_hash = 14695981039346656037ULL;
    unsigned char m_block[4096];
    size_t m_used = 0;
};

// The service and the chapters are captured by value: the shared pointer keeps the service alive
// and the list stays valid on the worker, whatever the caller does meanwhile.
QFuture<std::optional<QList<Bookmark>>> refreshSuspectProfilesLater(std::shared_ptr<const AudioMetadataService> service,
                                                                    const QList<Bookmark>& bookmarks)
{
    return QtConcurrent::run([service, bookmarks] { return service->refreshSuspectProfileCaches(bookmarks); });
}

} // namespace

// ------------------------------------------------------------------ small types

QString ActiveBookCoordinator::rawValue(ExclusiveOperation operation)
{
    switch (operation) {
    case ExclusiveOperation::adoptingBuild:
        return QStringLiteral("adoptingBuild");
    case ExclusiveOperation::addingBooks:
        return QStringLiteral("addingBooks");
    case ExclusiveOperation::revertingToImport:
        return QStringLiteral("revertingToImport");
    }
    return {};
}

// The weak pointer turns null when the coordinator is destroyed. From then on the importer reads
// as not importing, and cancelling does nothing.
ActiveBookCoordinator::Importer ActiveBookCoordinator::Importer::of(ImportCoordinator* coordinator)
{
    QPointer<ImportCoordinator> weak(coordinator);
    return Importer{[weak]() { return weak && weak->isImporting(); },
                    [weak]() {
                        if (weak)
                            weak->reset();
                    }};
}

// The edited time is copied from the created time, so the created time has to be declared first in
// the class. Without settings passed in, the object makes and owns its own; settings passed in
// stay the caller's.
ActiveBookCoordinator::ActiveBookCoordinator(LibraryStore* store, Editor editor, Importer importer,
                                             std::function<void()> onStopPlayback,
                                             std::function<void()> onCloseBookWindows, QSettings* settings,
                                             QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_editor(std::move(editor))
    , m_importer(std::move(importer))
    , m_onStopPlayback(std::move(onStopPlayback))
    , m_onCloseBookWindows(std::move(onCloseBookWindows))
    , m_settings(settings)
    , m_currentCreatedAt(QDateTime::currentDateTimeUtc())
    , m_currentEditedAt(m_currentCreatedAt)
{
    m_moveToTrash = [](const QUrl& url) { return BuildOutputOwnership::moveToTrash(url); };
    if (!m_settings) {
        m_ownSettings = std::make_unique<QSettings>();
        m_settings = m_ownSettings.get();
    }
}

ActiveBookCoordinator::~ActiveBookCoordinator() = default;

// Ties a build to the content it started from. If it starts at revision 7 and the book reaches 9
// before it ends, the build is recorded for 7 and the later edits still count as not built.
std::optional<ActiveBookCoordinator::BuildStartToken> ActiveBookCoordinator::buildStartToken() const
{
    if (!m_currentBookID)
        return std::nullopt;
    return BuildStartToken{*m_currentBookID, m_currentRevision};
}

// ------------------------------------------------------------------ primitives

std::optional<BookStateDTO> ActiveBookCoordinator::captureState() const
{
    // The result is empty exactly when no book is open. Callers that dereference it at once rely
    // on having checked the current id themselves, with no suspension in between.
    if (!m_currentBookID)
        return std::nullopt;
    BookStateDTO state;
    state.schemaVersion = 1;
    state.id = *m_currentBookID;
    state.bookmarks = m_editor.bookmarks->bookmarks();
    state.metadata = m_editor.book->makeSnapshot();
    state.settings = m_currentSettings;
    state.revision = m_currentRevision;
    state.builtRevision = m_currentBuiltRevision;
    state.lastBuild = m_currentLastBuild;
    state.createdAt = m_currentCreatedAt;
    state.editedAt = m_currentEditedAt;
    return state;
}

// Covers the content in the stores, not the export settings or the build record, which have their
// own paths for raising or restoring the revision. An editable field that is not fed here can
// change without noteEdit seeing it, so a new field of a chapter, track or book needs a line in
// this method.
quint64 ActiveBookCoordinator::fingerprint() const
{
    EditorFingerprint h;
    for (const Bookmark& b : m_editor.bookmarks->bookmarks()) {
        h.feed(b.id);
        h.feed(b.title);
        h.feed(b.startOffset);
        h.feed(b.duration);
        h.feed(b.isSidecarChapter);
        h.feed(b.artworkData);
        for (const Track& t : b.tracks) {
            h.feed(t.id());
            h.feed(t.url());
            h.feed(t.title());
            h.feed(t.duration());
            h.feed(t.trackNumber());
            h.feed(t.discNumber());
            for (const auto* text : {&t.comment(), &t.album(), &t.albumArtist(), &t.artist(), &t.narrator(), &t.year(),
                                     &t.genre(), &t.language(), &t.trackDescription(), &t.longDescription(),
                                     &t.seriesName()})
                h.feed(*text);
            h.feed(t.seriesIndex());
            for (const auto* text : {&t.publisher(), &t.copyright(), &t.encodedBy(), &t.encodedWith()})
                h.feed(*text);
            h.feed(t.fields().fromVideo);
            for (const auto* text : {&t.sortTitleOverride(), &t.sortAuthorOverride(), &t.sortAlbumOverride()})
                h.feed(*text);
            for (const ChapterMarker& mark : t.chapters()) {
                h.feed(mark.id());
                h.feed(mark.title());
                h.feed(mark.time());
                h.feed(mark.artworkData());
            }
        }
    }
    // The snapshot's fields, read from the store without encoding the cover again.
    const BookMetadataFields& m = m_editor.book->fields();
    const auto optionalText = [](const QString& text) { return std::optional<QString>(text); };
    h.feed(optionalText(m.title));
    h.feed(m.seriesName);
    h.feed(m.seriesIndex);
    h.feed(optionalText(m.author));
    for (const auto* text : {&m.narrator, &m.language, &m.year, &m.genre, &m.description, &m.summary, &m.publisher,
                             &m.copyright, &m.encodedBy, &m.encodedWith, &m.comment, &m.sortTitle, &m.sortAuthor})
        h.feed(*text);
    std::optional<QByteArray> cover = m.artworkData;
    // A cover held only as an image is encoded to PNG to get bytes to hash. Since this runs on
    // each edit, the last encoding is kept under the image's cache key, which changes when the
    // image does; another image replaces the one entry.
    if (!cover && m.artwork && !m.artwork->isNull()) {
        const qint64 key = m.artwork->cacheKey();
        if (!m_coverCache || m_coverCache->first != key) {
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            m.artwork->save(&buffer, "PNG");
            m_coverCache = std::make_pair(key, png);
        }
        cover = m_coverCache->second;
    }
    h.feed(cover);
    h.feed(m.coverSourceURL);
    return h.result();
}

namespace {

// Counts a replacement of the editor's content for as long as it lasts.
struct EditorReplacement {
    // A depth rather than a flag, so that replacements may nest: when an inner one ends the count
    // goes from 2 to 1, and noteEdit still ignores what the outer one does.
    explicit EditorReplacement(int& depth) : depth(depth) { ++depth; }
    ~EditorReplacement() { --depth; }
    EditorReplacement(const EditorReplacement&) = delete;
    EditorReplacement& operator=(const EditorReplacement&) = delete;
    int& depth;
};

} // namespace

// Works from its argument alone and touches no member, which is what lets prepareChaptersLater run
// it on a worker. The tracks of all chapters are joined in chapter order, and their natural order
// is worked out here so that loading need not do it.
ActiveBookCoordinator::LoadedChapters ActiveBookCoordinator::prepareChapters(const QList<Bookmark>& bookmarks)
{
    LoadedChapters loaded;
    for (const Bookmark& b : bookmarks)
        loaded.tracks += b.tracks;
    loaded.naturalOrder = TrackOrdering::naturalOrderPositions(loaded.tracks);
    loaded.bookmarks = BookmarksStore::prepare(bookmarks);
    return loaded;
}

void ActiveBookCoordinator::loadStores(const BookStateDTO& state)
{
    loadStores(state, prepareChapters(state.bookmarks));
}

// Fills the stores from a prepared book. The chapters must have been prepared from this state's
// bookmarks, since the tracks come from one argument and the metadata from the other.
void ActiveBookCoordinator::loadStores(const BookStateDTO& state, const LoadedChapters& chapters)
{
    const EditorReplacement replacing(m_replacingEditor);
    m_editor.book->reset();
    m_editor.chapters->clear();
    m_editor.chapters->setTracks(chapters.tracks, chapters.naturalOrder);
    m_editor.chapters->tracksDidChange();
    m_editor.book->update([&](BookMetadataFields& f) { f.chapters = chapters.tracks; });
    m_editor.book->recalculateTotalDuration();
    m_editor.bookmarks->replaceBookmarks(chapters.bookmarks);
    // Applied after the tracks and the total duration, so the stored metadata has the last word on
    // a field that both set.
    m_editor.book->applySnapshot(state.metadata);
    m_editor.book->captureOriginalFingerprint();
    // Taken last, once the stores hold everything, so that the loaded book is the baseline and
    // opening it does not count as an edit.
    m_lastFingerprint = fingerprint();
}

// There is one slot for all kinds of operation. When a book is named it must be the open one. A
// false result means nothing was taken, so the caller has nothing to end; while the slot is held,
// switching books is refused.
bool ActiveBookCoordinator::beginExclusiveOperation(ExclusiveOperation operation, const std::optional<QUuid>& bookID)
{
    if (m_exclusiveOperation)
        return false;
    if (bookID && m_currentBookID != bookID)
        return false;
    m_exclusiveOperation = operation;
    emit exclusiveOperationChanged();
    return true;
}

void ActiveBookCoordinator::endExclusiveOperation(ExclusiveOperation operation)
{
    // An end for another kind than the one running is ignored, so a late or repeated call cannot
    // release someone else's operation.
    if (m_exclusiveOperation != operation)
        return;
    m_exclusiveOperation.reset();
    emit exclusiveOperationChanged();
}

bool ActiveBookCoordinator::isImportInProgress() const
{
    // The function itself may be unset, in which case no import is taken to be running.
    return m_importer.isImporting && m_importer.isImporting();
}

// Gives the distinct files in the order they first appear. The limit is tested only when a further
// new file turns up: with a limit of 2 and files a, a, b, c it returns a and b on reaching c. A
// negative limit never matches the size and so means no limit.
QList<QUrl> ActiveBookCoordinator::currentSourceURLs(qsizetype limit) const
{
    QList<QUrl> urls;
    QSet<QUrl> seen;
    for (const Bookmark& b : m_editor.bookmarks->bookmarks())
        for (const Track& t : b.tracks)
            if (!seen.contains(t.url())) {
                if (urls.size() == limit)
                    return urls;
                seen.insert(t.url());
                urls.append(t.url());
            }
    return urls;
}

namespace active_book_coordinator {

// A stored book as its files lie now: its paths moved where its files
// moved, and the tracks its cross-file chapters need.
struct Placed {
    BookStateDTO state;
    bool moved = false;                    // `state` was remapped
    std::optional<QList<Bookmark>> pieces; // the chapters with a track per file, when any lacked one
};

// Uses its arguments alone, so it can run on a worker or directly. Paths are moved before the
// cross-file pieces are sought, so that the pieces are built from chapters that already carry the
// new addresses.
Placed placeOnDisk(BookStateDTO stored, const BookmarkVault::Resolutions& resolved)
{
    Placed placed;
    placed.state = std::move(stored);
    const QList<LibraryPathRemapper::Move> moves = LibraryPathRemapper::moves(resolved);
    if (!moves.isEmpty()) {
        placed.state = LibraryPathRemapper::remap(placed.state, moves);
        placed.moved = true;
    }
    QList<QUrl> bookFiles;
    // A source is listed under its stored address and, when it resolved, under the resolved one
    // too, so it can be matched by either. One that did not resolve is listed by its stored
    // address alone.
    for (const auto& [source, resolution] : resolved) {
        bookFiles.append(source);
        if (!resolution.url.isEmpty())
            bookFiles.append(resolution.url);
    }
    placed.pieces = BookmarksStore::withCrossFilePieces(placed.state.bookmarks, bookFiles);
    return placed;
}

QFuture<Placed> placeOnDiskLater(BookStateDTO stored, BookmarkVault::Resolutions resolved)
{
    // The lambda is mutable so that the captured record can be moved on; in a constant lambda the
    // same move would quietly copy the whole book.
    return QtConcurrent::run([stored = std::move(stored), resolved = std::move(resolved)]() mutable {
        return placeOnDisk(std::move(stored), resolved);
    });
}

QFuture<ActiveBookCoordinator::LoadedChapters> prepareChaptersLater(QList<Bookmark> bookmarks)
{
    return QtConcurrent::run(
        [bookmarks = std::move(bookmarks)] { return ActiveBookCoordinator::prepareChapters(bookmarks); });
}

// A book of this many tracks is opened with its work over every track on a
// worker; a smaller one in the same turn, as before.
constexpr qsizetype tracksWorkedOffThread = 256;

// Counts tracks over all chapters, not per chapter: four chapters of 64 tracks make 256 and go to
// a worker, while 255 in a single chapter do not.
bool isLong(const QList<Bookmark>& bookmarks)
{
    qsizetype tracks = 0;
    for (const Bookmark& b : bookmarks)
        tracks += b.tracks.size();
    return tracks >= tracksWorkedOffThread;
}

} // namespace active_book_coordinator

// ------------------------------------------------------------------ turns

bool ActiveBookCoordinator::TurnAwaiter::await_ready()
{
    // A free turn is taken here without suspending, so a lone caller runs straight on. Neither the
    // flag nor the queue is locked, so callers of waitForTurn must share one thread.
    if (owner->m_inTurn)
        return false;
    owner->m_inTurn = true;
    return true;
}

void ActiveBookCoordinator::TurnAwaiter::await_suspend(std::coroutine_handle<> handle)
{
    // Callers are resumed in the order they arrived. The in-turn flag stays set for them, and
    // their own SerialTurn releases it later.
    owner->m_waiting.push_back(handle);
}

void ActiveBookCoordinator::leaveTurn()
{
    // The flag is cleared only when nobody waits. Clearing it before a hand-over would let a
    // newcomer take the turn ahead of the caller being resumed.
    if (m_waiting.empty()) {
        m_inTurn = false;
        return;
    }
    // The turn passes straight to the next caller in line.
    const std::coroutine_handle<> next = m_waiting.front();
    // Removed before resuming, because the resumed caller may run to its end inside this call and
    // leave its own turn, which reads the queue again.
    m_waiting.pop_front();
    next.resume();
}

// Releases the turn on every way out of a coroutine. Make one only directly after waitForTurn has
// been awaited: made without holding the turn it would release another caller's, and a copy would
// release twice, hence no copying.
class ActiveBookCoordinator::SerialTurn {
public:
    explicit SerialTurn(ActiveBookCoordinator* owner) : m_owner(owner) { }
    ~SerialTurn() { m_owner->leaveTurn(); }
    SerialTurn(const SerialTurn&) = delete;
    SerialTurn& operator=(const SerialTurn&) = delete;

private:
    ActiveBookCoordinator* m_owner;
};

// ------------------------------------------------------------------ switching

void ActiveBookCoordinator::setCurrentBook(const std::optional<QUuid>& id)
{
    // The id is set before the store is told and the signal sent, so listeners that ask for the
    // current book get the new one.
    m_currentBookID = id;
    m_store->setActiveBookID(id);
    emit currentBookChanged();
}

void ActiveBookCoordinator::copyRecordFields(const BookStateDTO& state)
{
    m_currentRevision = state.revision;
    m_currentBuiltRevision = state.builtRevision;
    m_currentSettings = state.settings;
    // The baselines hold revisions of the book that was open before; kept, they could give this
    // book a foreign revision when its settings change.
    m_settingsBaselines.clear();
    m_currentLastBuild = state.lastBuild;
    m_currentCreatedAt = state.createdAt;
    m_currentEditedAt = state.editedAt;
}

void ActiveBookCoordinator::resetRecordFields()
{
    m_currentRevision = 0;
    m_currentBuiltRevision = 0;
    m_currentSettings.reset();
    m_settingsBaselines.clear();
    m_currentLastBuild.reset();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    m_currentCreatedAt = now;
    m_currentEditedAt = now;
}

AsyncTask<> ActiveBookCoordinator::stopAccess(QUuid book)
{
    // The list is emptied before suspending, so a second call made while the first still waits
    // finds nothing and does not stop the same access twice.
    const QList<QUrl> urls = std::exchange(m_accessedURLs, {});
    if (urls.isEmpty())
        co_return;
    co_await awaitFuture(m_store->backend().stopAccessingSources(book, urls), this);
}

// Code that already holds the turn has to call switchToInTurn instead, since waiting here for a
// turn it holds itself would never end.
AsyncTask<ActiveBookCoordinator::SwitchResult> ActiveBookCoordinator::switchTo(QUuid bookID)
{
    co_await waitForTurn();
    SerialTurn turn(this);
    co_return co_await switchToInTurn(bookID);
}

AsyncTask<ActiveBookCoordinator::SwitchResult> ActiveBookCoordinator::switchToInTurn(QUuid bookID)
{
    using Kind = SwitchResult::Kind;
    // The refusals come before anything is saved or closed, so a refused switch leaves the open
    // book as it was. They are tested once, after the turn is obtained, and not again after the
    // suspensions below.
    if (m_currentBookID == bookID)
        co_return SwitchResult::of(Kind::alreadyActive);
    if (isImportInProgress())
        co_return SwitchResult::of(Kind::busyImporting);
    if (m_isSingleExportActive())
        co_return SwitchResult::of(Kind::busyExporting);
    if (m_exclusiveOperation)
        co_return SwitchResult{Kind::busy, m_exclusiveOperation, std::nullopt};

    co_await m_store->saveNow();
    // The open book is written before the other one is read. With no book open this returns at
    // once.
    co_await flushPendingSave();

    LibraryOutcome<BookStateDTO> read = co_await m_store->readBook(bookID);
    if (!read.ok())
        co_return SwitchResult{Kind::loadFailed, std::nullopt, bookID};

    // The former book is let go only from here on. A failed read has returned above, leaving its
    // windows, playback and file access alone.
    m_onCloseBookWindows();
    m_onStopPlayback();
    if (m_importer.cancel)
        m_importer.cancel();
    // The current id still names the former book at this point, which is the book whose access has
    // to be stopped.
    if (m_currentBookID && !m_accessedURLs.isEmpty())
        co_await stopAccess(*m_currentBookID);
    m_accessedURLs.clear();

    m_accessedURLs = co_await m_store->startAccessingSources(bookID);
    const BookmarkVault::Resolutions resolved = co_await m_store->resolveSources(bookID);
    m_store->applyReachability(bookID, resolved);

    // The book's paths follow its moved files, and a chapter saved across
    // files with one track (its later files named only in its segment list)
    // gets a track per file of the book's own: worked out off the window's
    // thread, over every track of the book.
    const bool longBook = active_book_coordinator::isLong(read.value->bookmarks);
    // The tracks are counted before this because both branches move the record out of the read
    // result, which must not be used afterwards.
    active_book_coordinator::Placed placed;
    if (longBook)
        placed =
            co_await awaitFuture(active_book_coordinator::placeOnDiskLater(std::move(*read.value), resolved), this);
    else
        placed = active_book_coordinator::placeOnDisk(std::move(*read.value), resolved);
    BookStateDTO state = std::move(placed.state);
    // Moved paths are saved straight away, so the stored record names the files where they now
    // lie. The revision is left alone here and in the two saves below, as none of these repairs is
    // an edit by the user.
    if (placed.moved) {
        m_store->setSourceHint(bookID, state);
        co_await m_store->flushPendingSave(bookID, state);
    }
    if (placed.pieces) {
        state.bookmarks = std::move(*placed.pieces);
        co_await m_store->flushPendingSave(bookID, state);
    }
    // A profile cached by the former bit-rate guess is read again from the
    // files; the corrected facts are stored with the book, as no edit of it.
    if (AudioMetadataService::hasSuspectProfileCache(state.bookmarks)) {
        const std::shared_ptr<const AudioMetadataService> service =
            m_makeRevertMetadataService ? m_makeRevertMetadataService() : std::make_shared<const AudioMetadataService>();
        const std::optional<QList<Bookmark>> refreshed =
            co_await awaitFuture(refreshSuspectProfilesLater(service, state.bookmarks), this);
        // No result leaves the chapters as they were and saves nothing; the book still opens with
        // the cached profiles it had.
        if (refreshed) {
            state.bookmarks = *refreshed;
            co_await m_store->flushPendingSave(bookID, state);
        }
    }

    // Prepared only now, since the steps above may each have replaced the bookmarks and the tracks
    // must match the final list.
    LoadedChapters chapters;
    if (longBook)
        chapters = co_await awaitFuture(active_book_coordinator::prepareChaptersLater(state.bookmarks), this);
    else
        chapters = prepareChapters(state.bookmarks);
    // From here until the id is set there must be no suspension: the stores already hold the new
    // book while the current id still names the former one, so an edit noted in that gap would
    // save the new content under the old id.
    loadStores(state, chapters);
    m_editor.undoManager->clear();
    // Copied before the id is announced, so that listeners to the change find the new book's
    // revisions, settings and dates.
    copyRecordFields(state);
    setCurrentBook(bookID);
    LibraryPreferences::setLastActiveBookID(*m_settings, bookID);
    // The book it replaced, and a long one read, placed and summarised on
    // workers, leave their pages in the heaps: once this switch's own copies
    // are gone too, they go back to the system.
    QTimer::singleShot(0, [] { FreedMemory::release(); });
    co_return SwitchResult::of(Kind::switched);
}

// Unlike a switch, closing is not refused for a running import or export; an import is cancelled
// while the editor is cleared. The book is saved first, while the stores still hold it.
AsyncTask<> ActiveBookCoordinator::closeActiveBook()
{
    co_await waitForTurn();
    SerialTurn turn(this);
    co_await m_store->saveNow();
    co_await flushPendingSave();
    if (m_currentBookID && !m_accessedURLs.isEmpty())
        co_await stopAccess(*m_currentBookID);
    m_accessedURLs.clear();
    clearEditor();
    setCurrentBook(std::nullopt);
    resetRecordFields();
    // The baseline becomes that of the empty editor, so the closed book's fingerprint is not
    // carried on.
    m_lastFingerprint = fingerprint();
}

void ActiveBookCoordinator::clearEditor()
{
    // On closing, the current id still names the book while its stores are emptied. Without this
    // guard, a noteEdit during that time would take the emptiness for an edit and schedule it to
    // be saved over the book.
    const EditorReplacement replacing(m_replacingEditor);
    if (m_importer.cancel)
        m_importer.cancel();
    m_onStopPlayback();
    m_onCloseBookWindows();
    m_editor.bookmarks->setBookmarks({});
    m_editor.chapters->clear();
    m_editor.book->reset();
    m_editor.undoManager->clear();
}

// ------------------------------------------------------------------ saving and edits

void ActiveBookCoordinator::noteEdit()
{
    if (!m_currentBookID || m_replacingEditor > 0)
        return;
    const quint64 now = fingerprint();
    // Compared with the content last seen, not with the content last saved. Typing a letter and
    // deleting it between two calls changes nothing, but if each step is noted, revision 5 becomes
    // 6 and then 7.
    if (now == m_lastFingerprint)
        return;
    m_lastFingerprint = now;
    // Going back to earlier settings must not take a content edit back with it. With settings A at
    // revision 3, B at 4 and an edit at 5, returning to A now gives 6; a kept baseline would give
    // 3 and hide the edit.
    m_settingsBaselines.clear();
    m_currentRevision += 1;
    m_currentEditedAt = QDateTime::currentDateTimeUtc();
    m_store->markEdited(*m_currentBookID);
    m_store->scheduleAutosave(*m_currentBookID, *captureState());
}

AsyncTask<> ActiveBookCoordinator::flushPendingSave()
{
    if (!m_currentBookID)
        co_return;
    // A copy made before suspending, and saved under the id it carries, so a change of book during
    // the save cannot mix the two.
    const BookStateDTO state = *captureState();
    co_await m_store->flushPendingSave(state.id, state);
    m_lastFingerprint = fingerprint();
}

// Stores the result of a finished build, whether its book is still open or another has taken its
// place. The revision comes from the token, so edits made during the build are not counted as
// built.
AsyncTask<> ActiveBookCoordinator::recordBuildFinished(BuildStartToken token,
                                                       QList<std::pair<QUrl, BuildRecord::Output::Kind>> outputs,
                                                       OutputFormat format)
{
    BuildRecord record;
    for (const auto& [url, kind] : outputs) {
        BuildRecord::Output output;
        output.url = url;
        output.kind = kind;
        output.bookmark = BuildOutputOwnership::bookmarkOf(url);
        record.outputs.push_back(output);
    }
    record.format = format;
    record.date = QDateTime::currentDateTimeUtc();
    record.builtRevision = token.revision;

    if (m_currentBookID == token.bookID) {
        // With settings A at revision 3 and B built at 4, returning to A must not restore 3, a
        // revision below the built one. Without the baseline it counts as a new change and gives
        // 5.
        m_settingsBaselines.clear();
        m_currentLastBuild = record;
        m_currentBuiltRevision = token.revision;
        m_store->setBuiltRevision(token.bookID, token.revision);
        const BookStateDTO state = *captureState();
        co_await m_store->flushPendingSave(token.bookID, state);
        co_return;
    }
    co_await m_store->recordBuild(token.bookID, record);
    // The book may have been opened while its record was being written, and so have been read
    // without this build; the members are then brought up to date. The larger revision is kept: a
    // token of 4 does not lower a built revision of 6.
    if (m_currentBookID == token.bookID) {
        m_currentLastBuild = record;
        m_currentBuiltRevision = std::max(m_currentBuiltRevision, token.revision);
    }
}

// Replaces the build record alone. For the open book the revision and the built revision stay as
// they are, so this does not mark it as built.
AsyncTask<> ActiveBookCoordinator::rememberLastBuild(QUuid bookID, BuildRecord record)
{
    if (m_currentBookID == bookID) {
        m_currentLastBuild = record;
        // The whole state goes at once, so that no autosave queued before
        // writes the record as it was.
        const BookStateDTO state = *captureState();
        co_await m_store->flushPendingSave(bookID, state);
        co_return;
    }
    co_await m_store->recordBuild(bookID, record);
}

AsyncTask<> ActiveBookCoordinator::saveEditorAsNewBook(QList<QUrl> sourceURLs)
{
    if (m_editor.bookmarks->bookmarks().isEmpty())
        co_return;
    co_await waitForTurn();
    SerialTurn turn(this);
    // Tested again because a switch or close that held the turn may have emptied the editor while
    // this call waited.
    if (m_editor.bookmarks->bookmarks().isEmpty())
        co_return;

    // With a book open, the import has gone into that book: its files are added to the stored
    // sources and the new content is noted as an edit. If storing the sources fails, this is
    // logged and the edit is still kept.
    if (m_currentBookID) {
        const QUuid id = *m_currentBookID;
        if (!sourceURLs.isEmpty()) {
            const LibraryStatus added = co_await awaitFuture(m_store->backend().addSourceBookmarks(id, sourceURLs), this);
            if (added)
                Log::warning(coordinatorLogArea,
                             QStringLiteral("The imported files' bookmarks were not stored: %1").arg(added->message));
        }
        noteEdit();
        co_return;
    }

    const QUuid id = QUuid::createUuid();
    // Set before the state is captured, because captureState gives nothing without a current id.
    // It also means that edits made while the record is being written are noted for this book.
    setCurrentBook(id);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    m_currentCreatedAt = now;
    m_currentEditedAt = now;
    m_currentRevision = 0;
    m_currentBuiltRevision = 0;
    m_currentSettings.reset();
    m_settingsBaselines.clear();
    m_currentLastBuild.reset();
    const BookStateDTO state = *captureState();
    m_lastFingerprint = fingerprint();

    const LibraryOutcome<QUuid> made = co_await m_store->createBook(state, sourceURLs);
    // A failure marked indexSave counts as added, and the new book stays open; other failures are
    // undone below.
    if (!made.ok() && !made.failure->indexSave) {
        // The record or its bookmarks were not written: no library book exists.
        Log::warning(coordinatorLogArea,
                     QStringLiteral("The import could not be added to the library: %1").arg(made.failure->message));
        co_await m_store->deleteBook(id);
        // Another book may have become current during the deletion, and its fields must not be
        // reset. The editor keeps the imported content either way, now belonging to no library
        // book.
        if (m_currentBookID == id) {
            setCurrentBook(std::nullopt);
            resetRecordFields();
        }
        emit importNotAdded(made.failure->message);
        co_return;
    }
    LibraryPreferences::setLastActiveBookID(*m_settings, id);
}

// ------------------------------------------------------------------ settings and the built file

void ActiveBookCoordinator::storeExportSettings(const ExportSettings& settings)
{
    if (!m_currentBookID)
        return;
    // Unchanged settings return before the absorb flag is looked at, so after an adoption the flag
    // waits for the first settings that really differ.
    if (m_currentSettings && *m_currentSettings == settings)
        return;
    // Set by adoptBuild: the first differing settings after an adoption are stored without raising
    // the revision, since they follow from the adopted file and are not a change by the user.
    if (m_absorbNextSettingsUpdate) {
        m_absorbNextSettingsUpdate = false;
        m_settingsBaselines.clear();
    } else if (const auto back = std::find_if(m_settingsBaselines.begin(), m_settingsBaselines.end(),
                                              [&](const SettingsBaseline& b) { return b.settings == settings; });
               back != m_settingsBaselines.end()) {
        // Back to what the book stored: the changes since are taken back.
        m_currentRevision = back->revision;
        m_currentEditedAt = back->editedAt;
        m_store->restoreEditState(*m_currentBookID, m_currentRevision, m_currentEditedAt);
        // This baseline and the later ones go. With A at revision 3, B at 4 and C at 5, the list
        // holds A and B: returning to A restores 3 and empties it, while returning to B restores 4
        // and leaves A to go back to.
        m_settingsBaselines.erase(back, m_settingsBaselines.end());
    } else {
        // Saved before the revision is raised, so it pairs the former settings with the revision
        // and date they had. Former settings that were unset are listed too, but no later settings
        // can match them.
        m_settingsBaselines.push_back(SettingsBaseline{m_currentSettings, m_currentRevision, m_currentEditedAt});
        m_currentRevision += 1;
        m_currentEditedAt = QDateTime::currentDateTimeUtc();
        m_store->markEdited(*m_currentBookID);
    }
    m_currentSettings = settings;
    if (const auto state = captureState())
        m_store->scheduleAutosave(*m_currentBookID, *state);
}

// Puts the source bookmarks file back as it was read before; no bytes stand for a file that did
// not exist. A failure is only logged, as the caller is already giving up the adoption.
AsyncTask<> ActiveBookCoordinator::restoreSourceBookmarks(QUuid book, std::optional<QByteArray> bytes)
{
    const LibraryStatus restored = co_await awaitFuture(m_store->backend().restoreSourceBookmarksFile(book, bytes), this);
    if (restored)
        Log::warning(coordinatorLogArea,
                     QStringLiteral("The former source bookmarks could not be put back: %1").arg(restored->message));
}

// Makes the built file the open book's source, keeping the book's id. The stores change first,
// then the source bookmarks, then the record; the originals are touched last. An empty result
// means the adoption did not happen.
AsyncTask<std::optional<ActiveBookCoordinator::AdoptionResult>> ActiveBookCoordinator::adoptBuild(
    QUuid bookID, QUrl target, QList<Track> tracks, bool moveOriginalsToTrash, AdoptionKeys keys)
{
    if (m_currentBookID != bookID || tracks.isEmpty())
        co_return std::nullopt;
    // The former files and the whole former state are taken before the stores are overwritten: the
    // files are what may go to the trash later, the state is what a failed save brings back.
    const QList<QUrl> formerSources = currentSourceURLs();
    const std::optional<BookStateDTO> previous = captureState();
    if (!previous)
        co_return std::nullopt;
    m_onStopPlayback();
    const QList<Bookmark> made = BookmarksStore::makeBookmarks(tracks);
    // The stores are still untouched here, so giving up needs no restoring.
    if (made.isEmpty())
        co_return std::nullopt;

    QList<Track> newTracks;
    for (const Bookmark& b : made)
        newTracks += b.tracks;
    m_editor.chapters->setTracks(newTracks);
    m_editor.chapters->tracksDidChange();
    m_editor.chapters->setSelection({});
    m_editor.book->update([&](BookMetadataFields& f) { f.chapters = newTracks; });
    m_editor.book->recalculateTotalDuration();
    m_editor.bookmarks->replaceBookmarks(made);
    m_editor.bookmarks->setBookmarks(BookmarksStore::refreshTracks(m_editor.bookmarks->bookmarks(), tracks));
    m_editor.bookmarks->captureChapterSnapshot();
    m_editor.book->captureOriginalFingerprint();
    m_editor.book->update([](BookMetadataFields&) {});
    m_editor.undoManager->clear();
    // The adopted content becomes the baseline, so a later noteEdit measures from the built file
    // and not from the former tracks.
    m_lastFingerprint = fingerprint();
    m_absorbNextSettingsUpdate = true;

    // The stored bookmarks as they are now (or their absence), put back
    // exactly on every path that does not end in a written record.
    const std::optional<QByteArray> formerBookmarks =
        co_await awaitFuture(m_store->backend().readSourceBookmarksFile(bookID), this);
    const QList<QUrl> builtOnly{target};
    const LibraryStatus written = co_await awaitFuture(m_store->backend().writeSourceBookmarks(bookID, builtOnly), this);
    // A failed write does not stop the adoption; the record can still be saved with the built
    // file's address.
    if (written)
        Log::warning(coordinatorLogArea, QStringLiteral("The built file's bookmark was not stored: %1").arg(written->message));

    const std::optional<BookStateDTO> captured = captureState();
    // The suspensions above may have let another book become current. The editor then belongs to
    // that book and is left alone; only the bookmarks file of the book being adopted is put back.
    if (m_currentBookID != bookID || !captured || captured->id != bookID) {
        co_await restoreSourceBookmarks(bookID, formerBookmarks);
        co_return std::nullopt;
    }
    m_store->setSourceHint(bookID, *captured);
    const LibraryStatus flushed = co_await m_store->flushPendingSave(bookID, *captured);
    // An indexSave failure passes, as the record itself was written. For other failures the former
    // content returns to the stores, its state is queued for saving and the bookmarks file is
    // restored, so that editor and disk agree again.
    if (flushed && !flushed->indexSave) {
        loadStores(*previous);
        m_editor.bookmarks->captureChapterSnapshot();
        m_absorbNextSettingsUpdate = false;
        // The kept state is the former one, not the failed one.
        m_store->scheduleAutosave(bookID, *previous);
        co_await restoreSourceBookmarks(bookID, formerBookmarks);
        co_return std::nullopt;
    }

    AdoptionResult result;
    result.target = target;
    // Reached only once the record names the built file, so a failed save never costs the
    // originals. Files that other books share are reported and not moved, and a file that cannot
    // be moved is listed without undoing the adoption.
    if (moveOriginalsToTrash) {
        BuildAdoption::FormerSources former = BuildAdoption::formerSources(
            formerSources, target, keys.otherBooksKeys, keys.otherBooksFileNames, keys.ownStoredKeys);
        for (const QUrl& url : std::as_const(former.trashCandidates))
            (m_moveToTrash(url) ? result.trashed : result.trashFailed).append(url);
        result.sharedWithOtherBooks = std::move(former.sharedWithOtherBooks);
    }
    // The access held so far is for the former sources. It is given up and started anew, so that
    // it follows the source bookmarks written above.
    if (!m_accessedURLs.isEmpty())
        co_await stopAccess(bookID);
    m_accessedURLs = co_await m_store->startAccessingSources(bookID);
    const BookmarkVault::Resolutions resolved = co_await m_store->resolveSources(bookID);
    m_store->applyReachability(bookID, resolved);
    co_return result;
}

// ------------------------------------------------------------------ launch

ActiveBookCoordinator::LaunchRestoreDecision ActiveBookCoordinator::decideLaunchRestore(
    bool libraryEnabled, const std::vector<LibraryBookSummary>& summaries, bool startWithLastBook,
    const std::optional<QUuid>& remembered)
{
    // Decides from its arguments alone. An empty list returns here, which the search for the
    // latest book below relies on when it takes the first entry.
    if (!libraryEnabled || summaries.empty() || !startWithLastBook)
        return {};
    // A remembered book wins even if others were edited later. One that is no longer in the list
    // falls through to the most recently edited.
    if (remembered)
        for (const LibraryBookSummary& s : summaries)
            if (s.id == *remembered)
                return {*remembered};
    const LibraryBookSummary* latest = &summaries.front();
    // Only a strictly later time replaces the candidate, so of books edited at times 5, 9 and 9
    // the first with 9 is chosen.
    for (const LibraryBookSummary& s : summaries)
        if (s.editedAt > latest->editedAt)
            latest = &s;
    return {latest->id};
}

// Both settings count as off when they were never stored, so nothing is restored until they are
// turned on. The outcome of the switch is not looked at: if the book cannot be read, the program
// starts with none open.
AsyncTask<> ActiveBookCoordinator::restoreLastActiveBook()
{
    const bool enabled = m_settings->value(QStringLiteral("library.enabled"), false).toBool();
    // Shared, not copied: a list of 100,000 books is not copied on the window's thread.
    const LibraryStoreBackend::SharedSummaries summaries = m_store->sharedSummaries();
    const bool startWithLast = m_settings->value(QStringLiteral("library.startWithLastBook"), false).toBool();
    const std::optional<QUuid> remembered = LibraryPreferences::lastActiveBookID(*m_settings);
    const LaunchRestoreDecision decision = decideLaunchRestore(enabled, *summaries, startWithLast, remembered);
    if (decision.restore)
        co_await switchTo(*decision.restore);
}
