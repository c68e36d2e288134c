/*
 * Exercises the coordinator that opens, edits, saves and closes one library book at a time, over a
 * fake backend and a clock moved by hand. The fixture builds the store on the backend and the
 * coordinator on the store and a shared set of editor models, then puts two books, A and B, in
 * both the backend and the store's summaries. A typical test changes the editor, calls noteEdit,
 * moves the clock past the store's 700 ms save delay and reads what the backend holds. Backend
 * calls are held only where holdCalls is set, and the test then releases them itself to fix how
 * operations overlap.
 */
#include "Eventually.h"
#include "FakeLibraryBackend.h"
#include "HeldWorkers.h"

#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "book/BookmarksUndoManager.h"
#include "book/ChapterViewModel.h"
#include "export/replace/BuildOutputOwnership.h"
#include "library/LibraryPreferences.h"
#include "library/LibrarySummaryBuilder.h"
#include "platform/DelayClock.h"
#include "ui/library/ActiveBookCoordinator.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The title is the file's base name, so "/Audio/A/01.mp3" gives "01"; no file has to exist for
// that. The id is new on each call, so two tracks made from one path are still different tracks.
Track coordinatorTrack(const QString& path, double duration)
{
    return Track(TrackFields{.id = QUuid::createUuid(), .url = QUrl::fromLocalFile(path), .title = QFileInfo(path).baseName(), .duration = duration});
}

// Makes two one-track chapters laid end to end: the first covers 0 to 60 seconds and the second
// starts at 60 and runs 30, so the offsets agree with the durations.
BookStateDTO coordinatorBook(const QString& title)
{
    // The title becomes part of the path, so books A and B share no file and a list of URLs shows
    // which book it came from.
    const QString folder = QStringLiteral("/Audio/") + title;
    Bookmark one;
    one.title = QStringLiteral("One");
    one.tracks = {coordinatorTrack(folder + QStringLiteral("/01.mp3"), 60)};
    one.duration = 60;
    Bookmark two;
    two.title = QStringLiteral("Two");
    two.tracks = {coordinatorTrack(folder + QStringLiteral("/02.mp3"), 30)};
    two.startOffset = 60;
    two.duration = 30;
    BookSnapshot metadata;
    metadata.title = title;
    metadata.author = QStringLiteral("Author");
    // A fixed creation time in UTC keeps the book the same on each run, apart from its random ids.
    return BookStateDTO::makeNew({one, two}, metadata, QDateTime::fromSecsSinceEpoch(1735689600, Qt::UTC));
}

// Owns everything the coordinator points at. Tests reach the same editor models, backend and clock
// that the coordinator and store use, so they can play the part of the window, the importer and
// the disk.
class ActiveBookCoordinatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A settings file in the temporary folder starts each test with no remembered book and
        // leaves the user's own preferences alone.
        settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
        backend = std::make_shared<FakeLibraryBackend>();
        clock = std::make_shared<ManualDelayClock>();
        // The save delay runs on the manual clock, so a scheduled autosave waits until a test
        // advances it and no test has to sleep.
        store = std::make_unique<LibraryStore>(backend, 700ms, clock);
        // Each path counts as mounted, so the made-up /Audio files behave alike on every machine.
        store->setMountedTest([](const QString&) { return true; });
        editor = ActiveBookCoordinator::Editor{std::make_shared<BookmarksStore>(), std::make_shared<BookMetadataStore>(),
                                               std::make_shared<ChapterViewModel>(), std::make_shared<BookmarksUndoManager>()};
        // Both functions go through this, so a test can turn importing on or off after the
        // coordinator is built and the next switch sees it.
        ActiveBookCoordinator::Importer importer{[this] { return importing; }, [this] { ++importCancels; }};
        // The two callbacks write to one log, which keeps their order as well as their number. The
        // store and the settings are passed as plain pointers, so the fixture must keep both alive
        // as long as the coordinator.
        coordinator = std::make_unique<ActiveBookCoordinator>(
            store.get(), editor, importer, [this] { log += QStringLiteral("stop;"); },
            [this] { log += QStringLiteral("close;"); }, settings.get());
        bookA = coordinatorBook(QStringLiteral("A"));
        bookB = coordinatorBook(QStringLiteral("B"));
        // A book must be in both places: the backend's record is what a switch reads, while the
        // summary is the row that edits and builds update in the store.
        backend->stored.insert(bookA.id, bookA);
        backend->stored.insert(bookB.id, bookB);
        store->setSummaries({LibrarySummaryBuilder::summary(bookA, {}, false), LibrarySummaryBuilder::summary(bookB, {}, false)});
    }

    // Only for switches that finish before switchTo returns, which means a short book and no held
    // backend calls. Tests that hold calls or workers keep the task themselves and read its result
    // later.
    ActiveBookCoordinator::SwitchResult open(const QUuid& id)
    {
        auto task = coordinator->switchTo(id);
        EXPECT_TRUE(task.isDone());
        return task.result();
    }

    // Changes the editor only. The coordinator is not told, so a test that wants an edit counted
    // calls noteEdit afterwards, and one that does not can see what a flush finds by itself.
    void renameFirstChapter(const QString& title)
    {
        QList<Bookmark> list = editor.bookmarks->bookmarks();
        list[0].title = title;
        editor.bookmarks->setBookmarks(list);
    }

    // Members are destroyed from last to first: the coordinator goes before the store and settings
    // it points at, and the temporary folder goes last.
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    std::shared_ptr<FakeLibraryBackend> backend;
    std::shared_ptr<ManualDelayClock> clock;
    std::unique_ptr<LibraryStore> store;
    ActiveBookCoordinator::Editor editor;
    std::unique_ptr<ActiveBookCoordinator> coordinator;
    bool importing = false;
    int importCancels = 0;
    QString log;
    BookStateDTO bookA;
    BookStateDTO bookB;
};

using Kind = ActiveBookCoordinator::SwitchResult::Kind;

TEST_F(ActiveBookCoordinatorTest, OpeningABookLoadsItAndRemembersIt)
{
    EXPECT_EQ(open(bookA.id).kind, Kind::switched);
    EXPECT_EQ(coordinator->currentBookID(), std::optional<QUuid>(bookA.id));
    EXPECT_EQ(store->activeBookID(), std::optional<QUuid>(bookA.id));
    EXPECT_EQ(editor.bookmarks->bookmarks().size(), 2);
    EXPECT_EQ(editor.chapters->tracks().size(), 2);
    EXPECT_EQ(editor.book->fields().title, QStringLiteral("A"));
    // The fingerprint of the editor's content equals the one kept at opening, so a noteEdit that
    // follows finds nothing new to count.
    EXPECT_EQ(coordinator->fingerprint(), coordinator->lastFingerprint());
    EXPECT_EQ(LibraryPreferences::lastActiveBookID(*settings), std::optional<QUuid>(bookA.id));
    // Opening runs the close callback before the stop callback; closeActiveBook runs them the
    // other way round.
    EXPECT_EQ(log, QStringLiteral("close;stop;"));
    EXPECT_EQ(store->reachabilityRevision(), 1);
    // No move: the book is not written while it opens.
    EXPECT_TRUE(backend->writesOf(bookA.id).empty());
    EXPECT_EQ(coordinator->captureState()->metadata.title, QStringLiteral("A"));
}

// A book of hundreds of tracks or more is opened with the work over all of
// them (the tracks put in their natural order, the chapters summarised and
// captured) on a worker: the switch waits for it without holding the window,
// and the editor then holds the book as a short book's switch leaves it.
TEST_F(ActiveBookCoordinatorTest, ALongBookIsPreparedOnAWorkerAndOpensAsAShortOneDoes)
{
    QList<Bookmark> chapters;
    double start = 0;
    // Stored in the reverse of their natural order.
    for (int i = 300; i >= 1; --i) {
        Bookmark b;
        b.title = QString("Part %1").arg(i);
        b.tracks = {coordinatorTrack(QString("/Audio/Long/Part %1.mp3").arg(i), 10)};
        // Offsets follow the stored order, not the natural one: Part 300 starts at 0, Part 299 at
        // 10, and Part 1 at 2990.
        b.startOffset = start;
        b.duration = 10;
        start += 10;
        chapters.append(b);
    }
    BookSnapshot metadata;
    metadata.title = QStringLiteral("Long");
    const BookStateDTO longBook = BookStateDTO::makeNew(chapters, metadata, QDateTime::fromSecsSinceEpoch(1735689600, Qt::UTC));
    backend->stored.insert(longBook.id, longBook);
    store->setSummaries({LibrarySummaryBuilder::summary(bookA, {}, false), LibrarySummaryBuilder::summary(longBook, {}, false)});

    // Keeps the workers from running until release, so the state in the middle of the switch can
    // be looked at without a race.
    HeldWorkers held;
    auto task = coordinator->switchTo(longBook.id);
    // Twenty rounds of events give a switch that did not wait for its worker the chance to finish,
    // which makes the next check mean something.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_FALSE(task.isDone());
    // The editor is not filled piece by piece: it stays empty until the prepared book is ready.
    EXPECT_TRUE(editor.bookmarks->bookmarks().isEmpty());
    held.release();
    // The result comes back from another thread, so it is waited for with events running. A fatal
    // check is used because result() is read next.
    ASSERT_EVENTUALLY(task.isDone());
    EXPECT_EQ(task.result().kind, Kind::switched);

    EXPECT_EQ(coordinator->currentBookID(), std::optional<QUuid>(longBook.id));
    ASSERT_EQ(editor.bookmarks->bookmarks().size(), 300);
    // Two orders live side by side. The chapters keep the stored order, with Part 300 first, while
    // the sorted tracks run from Part 1 to Part 300; comparing the titles as plain text would put
    // Part 99 last.
    EXPECT_EQ(editor.bookmarks->bookmarks().first().title, QStringLiteral("Part 300"));
    const QList<Track>& sorted = editor.chapters->sortedTracks();
    ASSERT_EQ(sorted.size(), 300);
    EXPECT_EQ(sorted.first().title(), QStringLiteral("Part 1"));
    EXPECT_EQ(sorted.last().title(), QStringLiteral("Part 300"));
    // The snapshot and source summary made on the worker must describe the chapters now in the
    // editor, or the book would look changed as soon as it opened.
    EXPECT_FALSE(editor.bookmarks->chaptersChangedSinceSnapshot());
    ASSERT_TRUE(editor.bookmarks->cachedSourceInfo().has_value());
    EXPECT_EQ(editor.bookmarks->cachedSourceInfo()->chapterCount, 300);
    EXPECT_EQ(coordinator->fingerprint(), coordinator->lastFingerprint());
    // 300 chapters of 10 seconds make 3000. A missing total reads as 0 and fails the comparison
    // instead of being dereferenced.
    EXPECT_DOUBLE_EQ(editor.book->fields().totalDuration.value_or(0), 3000);
    EXPECT_TRUE(backend->writesOf(longBook.id).empty());
}

// Each step keeps a later reason to refuse in force while an earlier one answers, so the results
// show the priority: already active, importing, exporting, then an exclusive operation.
TEST_F(ActiveBookCoordinatorTest, TheTestsComeFirstInTheirOrder)
{
    open(bookA.id);
    importing = true;
    // An import is running, yet asking for the book that is already open is not refused as busy.
    EXPECT_EQ(open(bookA.id).kind, Kind::alreadyActive);
    coordinator->setSingleExportTest([] { return true; });
    // Importing and exporting both hold here, and importing is the one reported.
    EXPECT_EQ(open(bookB.id).kind, Kind::busyImporting);
    importing = false;
    // The claim is granted because A is the open book. It stays in force to the end of the test,
    // hidden behind the export until that test function returns false.
    ASSERT_TRUE(coordinator->beginExclusiveOperation(ActiveBookCoordinator::ExclusiveOperation::revertingToImport, bookA.id));
    EXPECT_EQ(open(bookB.id).kind, Kind::busyExporting);
    coordinator->setSingleExportTest([] { return false; });
    const auto busy = open(bookB.id);
    EXPECT_EQ(busy.kind, Kind::busy);
    // The plain busy result also names the operation in the way, so a caller can say what is being
    // waited for.
    EXPECT_EQ(busy.operation, ActiveBookCoordinator::ExclusiveOperation::revertingToImport);
    EXPECT_EQ(coordinator->currentBookID(), std::optional<QUuid>(bookA.id));
}

// A switch gives up the old book only once the new one has been read. After the failure A still
// has its chapters, its file access and its place as the remembered book.
TEST_F(ActiveBookCoordinatorTest, AFailedReadLeavesTheOpenBookInPlace)
{
    backend->accessible.insert(bookA.id, {QUrl::fromLocalFile(QStringLiteral("/Audio/A/01.mp3"))});
    open(bookA.id);
    // This id is in neither the backend nor the summaries, so the read has nothing to return.
    const QUuid missing = QUuid::createUuid();
    const auto result = open(missing);
    EXPECT_EQ(result.kind, Kind::loadFailed);
    EXPECT_EQ(result.bookID, std::optional<QUuid>(missing));
    EXPECT_EQ(coordinator->currentBookID(), std::optional<QUuid>(bookA.id));
    EXPECT_EQ(coordinator->accessedURLs().size(), 1);
    EXPECT_EQ(LibraryPreferences::lastActiveBookID(*settings), std::optional<QUuid>(bookA.id));
    EXPECT_EQ(editor.bookmarks->bookmarks().size(), 2);
}

TEST_F(ActiveBookCoordinatorTest, OverlappingSwitchesRunInArrivalOrderWithBalancedAccess)
{
    backend->accessible.insert(bookA.id, {QUrl::fromLocalFile(QStringLiteral("/Audio/A/01.mp3"))});
    backend->accessible.insert(bookB.id, {QUrl::fromLocalFile(QStringLiteral("/Audio/B/01.mp3"))});
    // Holding the calls leaves the first switch unfinished when the second is asked for; otherwise
    // each would be done before the next began.
    backend->holdCalls = true;
    auto first = coordinator->switchTo(bookA.id);
    auto second = coordinator->switchTo(bookB.id);
    // The first switch waits at its read; the second has not begun.
    EXPECT_EQ(backend->count(QStringLiteral("readBook")), 1);
    // A released call can lead the switch to make another, which is held in turn, so calls are
    // released until none is waiting.
    while (backend->releaseNext()) { }
    ASSERT_TRUE(first.isDone());
    ASSERT_TRUE(second.isDone());
    EXPECT_EQ(first.result().kind, Kind::switched);
    EXPECT_EQ(second.result().kind, Kind::switched);
    EXPECT_EQ(coordinator->currentBookID(), std::optional<QUuid>(bookB.id));
    EXPECT_EQ(editor.book->fields().title, QStringLiteral("B"));
    // Access to A was opened by the first switch and must be given back by the second, which
    // brings its count to 0. B is open, so exactly one access to it remains.
    EXPECT_EQ(backend->openAccess.value(bookA.id), 0);
    EXPECT_EQ(backend->openAccess.value(bookB.id), 1);

    auto close = coordinator->closeActiveBook();
    // Calls are still held, so closing needs the same loop before its task can finish.
    while (backend->releaseNext()) { }
    ASSERT_TRUE(close.isDone());
    EXPECT_EQ(backend->openAccess.value(bookB.id), 0);
    EXPECT_TRUE(coordinator->accessedURLs().isEmpty());
}

TEST_F(ActiveBookCoordinatorTest, ClosingEmptiesTheEditorAndKeepsTheRememberedBook)
{
    open(bookA.id);
    // Opening A has already written to the log; clearing it leaves just the callbacks of the
    // close.
    log.clear();
    auto close = coordinator->closeActiveBook();
    ASSERT_TRUE(close.isDone());
    EXPECT_FALSE(coordinator->currentBookID().has_value());
    EXPECT_FALSE(store->activeBookID().has_value());
    EXPECT_TRUE(editor.bookmarks->bookmarks().isEmpty());
    EXPECT_TRUE(editor.chapters->tracks().isEmpty());
    EXPECT_EQ(coordinator->currentRevision(), 0);
    // With no book open, the created and edited times read as one and the same value.
    EXPECT_EQ(coordinator->currentCreatedAt(), coordinator->currentEditedAt());
    // Closing does not forget the book, so a later launch can still restore it.
    EXPECT_EQ(LibraryPreferences::lastActiveBookID(*settings), std::optional<QUuid>(bookA.id));
    EXPECT_EQ(log, QStringLiteral("stop;close;"));
    // The count runs from the start of the test, so it covers the opening as well as the closing.
    EXPECT_GE(importCancels, 2);
}

// The main window counts every change of the editor as an edit of the open
// book, at once. Emptying or refilling the editor while a book is closed or
// another one opens is no edit: closing A must not save A empty, and opening B
// must not save B's chapters into A.
TEST_F(ActiveBookCoordinatorTest, EmptyingOrRefillingTheEditorIsNoEditOfTheBookThatWasOpen)
{
    // Connected directly on one thread, noteEdit runs inside the change itself, while the editor
    // may be only partly emptied or filled. That is the moment at which a wrong edit would be
    // counted.
    QObject::connect(editor.bookmarks.get(), &BookmarksStore::bookmarksChanged, coordinator.get(),
                     [this] { coordinator->noteEdit(); });
    QObject::connect(editor.chapters.get(), &ChapterViewModel::tracksChanged, coordinator.get(),
                     [this] { coordinator->noteEdit(); });
    // A is left in two ways: first by closing it, then by switching to B.
    for (const bool viaSwitch : {false, true}) {
        open(bookA.id);
        if (viaSwitch)
            ASSERT_TRUE(coordinator->switchTo(bookB.id).isDone());
        else
            ASSERT_TRUE(coordinator->closeActiveBook().isDone());
        // The whole save delay passes, so a save wrongly scheduled during the change would reach
        // the backend before the checks.
        clock->advance(700ms);
        EXPECT_EQ(backend->stored.value(bookA.id).bookmarks.size(), 2) << viaSwitch;
        EXPECT_EQ(backend->stored.value(bookA.id).metadata.title, QStringLiteral("A")) << viaSwitch;
        EXPECT_EQ(backend->stored.value(bookA.id).revision, bookA.revision) << viaSwitch;
        // After a switch the revision is B's own, and after a close it is 0; one more than either
        // would mean the refill was counted.
        EXPECT_EQ(coordinator->currentRevision(), viaSwitch ? bookB.revision : 0) << viaSwitch;
    }
}

TEST_F(ActiveBookCoordinatorTest, OnlyRealContentChangesCountAsEdits)
{
    open(bookA.id);
    coordinator->noteEdit();
    EXPECT_EQ(coordinator->currentRevision(), 0);

    // Cached format facts and a chapter's artwork source are not content.
    QList<Bookmark> list = editor.bookmarks->bookmarks();
    // A track is changed by copying its fields, editing the copy and building a new Track from it.
    TrackFields fields = list[0].tracks[0].fields();
    fields.cachedCodec = QStringLiteral("aac");
    fields.cachedBitrate = 64000;
    list[0].tracks[0] = Track(fields);
    list[1].artworkSourceURL = QUrl::fromLocalFile(QStringLiteral("/tmp/cover.png"));
    editor.bookmarks->setBookmarks(list);
    coordinator->noteEdit();
    EXPECT_EQ(coordinator->currentRevision(), 0);

    renameFirstChapter(QStringLiteral("Renamed"));
    coordinator->noteEdit();
    // The second call sees the same content as the first and adds nothing, so one rename makes
    // revision 1.
    coordinator->noteEdit();
    EXPECT_EQ(coordinator->currentRevision(), 1);
    // The summary in the store follows each edit at once, before anything has been written.
    EXPECT_EQ(store->summary(bookA.id)->revision, 1);

    // The book's own fields count as content just as the chapters do.
    editor.book->update([](BookMetadataFields& f) { f.title = QStringLiteral("New title"); });
    coordinator->noteEdit();
    EXPECT_EQ(coordinator->currentRevision(), 2);
    // Both edits fall within one delay, so they are saved together: one write, holding revision 2.
    clock->advance(700ms);
    ASSERT_EQ(backend->writesOf(bookA.id).size(), 1u);
    EXPECT_EQ(backend->stored.value(bookA.id).revision, 2);
    EXPECT_EQ(backend->stored.value(bookA.id).metadata.title, QStringLiteral("New title"));
}

TEST_F(ActiveBookCoordinatorTest, EachChangeOfATracksContentCountsAsAnEdit)
{
    // What the book's saved form holds, changed one field or place at a time,
    // including text moved from one field to the next and a swap of places.
    using Change = std::function<void(QList<Bookmark>&)>;
    // Turns a change of track fields into a change of the whole chapter list, so that rows about a
    // track and rows about a chapter fit one table.
    const auto onFirstTrack = [](std::function<void(TrackFields&)> change) -> Change {
        // The change is captured by copy because the returned function is called after this
        // parameter has gone.
        return [change](QList<Bookmark>& list) {
            TrackFields fields = list[0].tracks[0].fields();
            change(fields);
            list[0].tracks[0] = Track(fields);
        };
    };
    const ChapterMarker mark(QUuid::fromString(QStringLiteral("{8f6bd3a4-71b2-4c36-9d3e-0d5c1f2a9e11}")),
                             QStringLiteral("Mark"), 12.5, QByteArray("art"));
    const struct {
        const char* name;
        Change change;
    } rows[] = {
        {"the track's id", onFirstTrack([](TrackFields& f) { f.id = QUuid::createUuid(); })},
        {"the track's file",
         onFirstTrack([](TrackFields& f) { f.url = QUrl::fromLocalFile(QStringLiteral("/Audio/A/01 (2).mp3")); })},
        {"the file to no file", onFirstTrack([](TrackFields& f) { f.url = QUrl(); })},
        {"a letter of the title", onFirstTrack([](TrackFields& f) { f.title = QStringLiteral("02"); })},
        {"text moved from the artist to the album", onFirstTrack([](TrackFields& f) {
             // The starting point is "a" and "bc", and this makes it "ab" and "c". Both join to
             // "abc", so a fingerprint that ran the fields together without marking where each
             // ends would miss the change.
             f.artist = QStringLiteral("ab");
             f.album = QStringLiteral("c");
         })},
        {"a chapter mark added", onFirstTrack([mark](TrackFields& f) { f.chapters = {mark}; })},
        {"the two chapters' tracks swapped",
         [](QList<Bookmark>& list) { std::swap(list[0].tracks, list[1].tracks); }},
        {"a chapter's picture", [](QList<Bookmark>& list) { list[1].artworkData = QByteArray("png"); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // From the second row on A is still open, and asking for it would answer alreadyActive
        // without loading it. Going through B makes each row begin with a real load.
        open(bookB.id);
        open(bookA.id);
        QList<Bookmark> list = editor.bookmarks->bookmarks();
        // A starting point with text in both fields and a mark, for the rows that move or change them.
        TrackFields fields = list[0].tracks[0].fields();
        fields.artist = QStringLiteral("a");
        fields.album = QStringLiteral("bc");
        list[0].tracks[0] = Track(fields);
        editor.bookmarks->setBookmarks(list);
        coordinator->noteEdit();
        // Read here instead of assumed, since earlier rows and the starting point above may have
        // raised the revision already.
        const qint64 before = coordinator->currentRevision();
        coordinator->noteEdit();
        EXPECT_EQ(coordinator->currentRevision(), before) << "the same content again";

        list = editor.bookmarks->bookmarks();
        row.change(list);
        editor.bookmarks->setBookmarks(list);
        coordinator->noteEdit();
        // Exactly one more: the change is noticed, and it is not counted twice.
        EXPECT_EQ(coordinator->currentRevision(), before + 1);
    }
}

// The rename is never announced with noteEdit. The flush takes the editor's content as it stands,
// writes it without the clock moving and keeps its fingerprint, so the later noteEdit finds no
// difference and the revision stays 0.
TEST_F(ActiveBookCoordinatorTest, AFlushSetsTheFingerprintSoNothingIsCountedAfter)
{
    open(bookA.id);
    renameFirstChapter(QStringLiteral("X"));
    auto flush = coordinator->flushPendingSave();
    ASSERT_TRUE(flush.isDone());
    EXPECT_EQ(backend->writesOf(bookA.id).size(), 1u);
    coordinator->noteEdit();
    EXPECT_EQ(coordinator->currentRevision(), 0);
}

// A build can finish after further edits. The book is at revision 7 when the build of revision 5
// reports, and built stays at 5, so the two later edits still show as not built.
TEST_F(ActiveBookCoordinatorTest, ABuildOfTheOpenBookKeepsItsOwnRevision)
{
    open(bookA.id);
    // The titles R0 to R6 all differ, so each pass counts as one edit and the revision reaches 7.
    for (int i = 0; i < 7; ++i) {
        renameFirstChapter(QStringLiteral("R%1").arg(i));
        coordinator->noteEdit();
    }
    ASSERT_EQ(coordinator->currentRevision(), 7);
    // The pair names the book and the revision the build was made from, not the revision the book
    // has now.
    auto done = coordinator->recordBuildFinished({bookA.id, 5}, {{QUrl::fromLocalFile(QStringLiteral("/nowhere/A.m4b")),
                                                                  BuildRecord::Output::Kind::file}},
                                                 OutputFormat::m4b);
    ASSERT_TRUE(done.isDone());
    EXPECT_EQ(coordinator->currentBuiltRevision(), 5);
    EXPECT_EQ(store->summary(bookA.id)->builtRevision, 5);
    EXPECT_EQ(store->summary(bookA.id)->revision, 7);
    ASSERT_TRUE(coordinator->currentLastBuild().has_value());
    ASSERT_EQ(coordinator->currentLastBuild()->outputs.size(), 1u);
    // Nothing exists at this path, so no file bookmark is held for the output, but the output
    // itself is still recorded.
    EXPECT_FALSE(coordinator->currentLastBuild()->outputs[0].bookmark.has_value());
    // The build record reaches the backend without the clock moving, so it does not wait for the
    // autosave delay.
    EXPECT_EQ(backend->stored.value(bookA.id).builtRevision, 5);
}

// The application rewrote the open book's last build in place: the record
// that remembers the file anew replaces the stored one at once, its build
// revision kept, so a build of the queue (which reads the stored record) finds
// its own file.
TEST_F(ActiveBookCoordinatorTest, ALastBuildRewrittenInPlaceIsRememberedAnew)
{
    open(bookA.id);
    const QString built = dir.filePath(QStringLiteral("A.m4b"));
    // Truncating replaces the old bytes at the same path, as a rewrite in place does.
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    // The file must exist before the build is recorded, so that the record describes these first
    // bytes.
    write(built, "built");
    auto done = coordinator->recordBuildFinished({bookA.id, 5}, {{QUrl::fromLocalFile(built),
                                                                  BuildRecord::Output::Kind::file}},
                                                 OutputFormat::m4b);
    ASSERT_TRUE(done.isDone());
    // The new text is 29 bytes against 5, so the file differs in length as well as in content from
    // what the record remembers.
    write(built, "built, then retitled in place");
    // A copy of the record, taken before it is replaced.
    const BuildRecord before = *coordinator->currentLastBuild();
    // The old record must no longer match the file; otherwise the checks after rememberLastBuild
    // would pass without it having done anything.
    ASSERT_FALSE(BuildOutputOwnership::isAsBuilt(before.outputs.at(0)));

    auto remembered = coordinator->rememberLastBuild(
        bookA.id, BuildOutputOwnership::rememberedAfterRewrite(before, {QUrl::fromLocalFile(built)}));
    ASSERT_TRUE(remembered.isDone());
    ASSERT_TRUE(coordinator->currentLastBuild().has_value());
    EXPECT_TRUE(BuildOutputOwnership::isAsBuilt(coordinator->currentLastBuild()->outputs.at(0)));
    const BookStateDTO stored = backend->stored.value(bookA.id);
    ASSERT_TRUE(stored.lastBuild.has_value());
    EXPECT_TRUE(BuildOutputOwnership::isAsBuilt(stored.lastBuild->outputs.at(0)));
    // The rewrite is not a new build, so the record and the book both stay at revision 5.
    EXPECT_EQ(stored.lastBuild->builtRevision, 5);
    EXPECT_EQ(stored.builtRevision, 5);
}

TEST_F(ActiveBookCoordinatorTest, ABuildRecordArrivingWhileItsBookOpensKeepsTheGreaterRevision)
{
    // B was already built at revision 9, and the record that arrives late comes from a build of
    // revision 4.
    bookB.builtRevision = 9;
    bookB.revision = 9;
    backend->stored.insert(bookB.id, bookB);
    backend->holdCalls = true;
    // The record's write starts before the switch and is held, so B is opened from a stored state
    // that does not have it yet.
    auto record = coordinator->recordBuildFinished({bookB.id, 4}, {}, OutputFormat::m4b);
    ASSERT_EQ(backend->count(QStringLiteral("updateBuildRecord")), 1);
    auto opening = coordinator->switchTo(bookB.id);
    // Let the switch finish while the record's write still waits.
    for (bool released = true; released && !opening.isDone();) {
        released = false;
        // Calls are released by name, leaving updateBuildRecord waiting. releaseNext stands before
        // the || so that it runs for each name even after one has been released. The rounds go on
        // because one release can lead to another call, and stop when a round releases nothing.
        for (const char* op : {"saveIndex", "writeBook", "readBook", "startAccessingSources", "resolveSources"})
            released = backend->releaseNext(QString::fromLatin1(op)) || released;
    }
    ASSERT_TRUE(opening.isDone());
    EXPECT_FALSE(record.isDone());
    backend->releaseAll();
    ASSERT_TRUE(record.isDone());
    // The greater of 9 and 4 is kept as the built revision, while the last build is the record
    // that arrived, with its own revision 4.
    EXPECT_EQ(coordinator->currentBuiltRevision(), 9);
    ASSERT_TRUE(coordinator->currentLastBuild().has_value());
    EXPECT_EQ(coordinator->currentLastBuild()->builtRevision, 4);
}

TEST_F(ActiveBookCoordinatorTest, AnImportWithNoBookOpenBecomesALibraryBook)
{
    // Fills the editor by hand, as a finished import would leave it, with no book open.
    editor.bookmarks->setBookmarks(bookA.bookmarks);
    auto made = coordinator->saveEditorAsNewBook({QUrl::fromLocalFile(QStringLiteral("/Audio/A/01.mp3"))});
    ASSERT_TRUE(made.isDone());
    ASSERT_TRUE(coordinator->currentBookID().has_value());
    const QUuid id = *coordinator->currentBookID();
    // The new book gets an id of its own, although its chapters are those of A.
    EXPECT_NE(id, bookA.id);
    EXPECT_EQ(coordinator->currentRevision(), 0);
    EXPECT_EQ(coordinator->currentCreatedAt(), coordinator->currentEditedAt());
    EXPECT_NE(store->summary(id), nullptr);
    EXPECT_EQ(LibraryPreferences::lastActiveBookID(*settings), std::optional<QUuid>(id));

    // An import into the open book adds its files and counts one edit.
    QList<Bookmark> more = editor.bookmarks->bookmarks();
    more.append(bookB.bookmarks[0]);
    editor.bookmarks->setBookmarks(more);
    // The same call now takes another path: since a book is open, its files are added to that book
    // and no second one is made.
    coordinator->saveEditorAsNewBook({QUrl::fromLocalFile(QStringLiteral("/Audio/B/01.mp3"))});
    EXPECT_EQ(backend->count(QStringLiteral("addSourceBookmarks")), 1);
    EXPECT_EQ(coordinator->currentRevision(), 1);
}

// With an empty editor and no files the call ends before it reaches the backend, so not even a
// failed attempt is left behind.
TEST_F(ActiveBookCoordinatorTest, AnEmptyImportMakesNoBook)
{
    coordinator->saveEditorAsNewBook({});
    EXPECT_FALSE(coordinator->currentBookID().has_value());
    EXPECT_TRUE(backend->calls.empty());
}

TEST_F(ActiveBookCoordinatorTest, AnImportWhoseRecordCannotBeWrittenIsNotKeptAsABook)
{
    QSignalSpy told(coordinator.get(), &ActiveBookCoordinator::importNotAdded);
    editor.bookmarks->setBookmarks(bookA.bookmarks);
    backend->holdCalls = true;
    auto made = coordinator->saveEditorAsNewBook({QUrl::fromLocalFile(QStringLiteral("/Audio/A/01.mp3"))});
    // The book is already current while its creation waits at the backend, so its id can be read
    // here.
    const QUuid id = *coordinator->currentBookID();
    // Set while the creation is still held, so that very write is the one that fails.
    backend->failingBookmarkWrites.insert(id);
    // An edit while the book is being made schedules an autosave of it.
    renameFirstChapter(QStringLiteral("edited meanwhile"));
    coordinator->noteEdit();
    backend->releaseAll();
    // Two seconds is well past the 700 ms delay. If the autosave scheduled above had survived the
    // failure it would start now, and the second release would let it write.
    clock->advance(2s);
    backend->releaseAll();
    ASSERT_TRUE(made.isDone());
    EXPECT_FALSE(coordinator->currentBookID().has_value());
    EXPECT_FALSE(store->activeBookID().has_value());
    EXPECT_FALSE(LibraryPreferences::lastActiveBookID(*settings).has_value());
    EXPECT_EQ(told.count(), 1);
    EXPECT_EQ(backend->count(QStringLiteral("deleteBook")), 1);
    // The half-made book is taken back everywhere: from the coordinator, the store, the remembered
    // id and the backend.
    EXPECT_FALSE(backend->stored.contains(id));
    EXPECT_EQ(backend->writesOf(id).size(), 1u); // the failed creation only, no later autosave
    // The imported chapters stay in the editor; only their place in the library is given up.
    EXPECT_EQ(editor.bookmarks->bookmarks().size(), 2);
}

// Unlike a failed record, a failed index save does not undo the book: it stays open and listed in
// the store.
TEST_F(ActiveBookCoordinatorTest, AnImportWhoseIndexSaveFailsStaysABook)
{
    editor.bookmarks->setBookmarks(bookA.bookmarks);
    backend->failIndex = true;
    // No files are named, but the editor has chapters, and that is enough for a book to be made.
    auto made = coordinator->saveEditorAsNewBook({});
    ASSERT_TRUE(made.isDone());
    ASSERT_TRUE(coordinator->currentBookID().has_value());
    EXPECT_NE(store->summary(*coordinator->currentBookID()), nullptr);
}

TEST_F(ActiveBookCoordinatorTest, ExclusiveClaims)
{
    using Op = ActiveBookCoordinator::ExclusiveOperation;
    // Reverting concerns the open book, and none is open, so the claim is refused.
    EXPECT_FALSE(coordinator->beginExclusiveOperation(Op::revertingToImport, bookA.id));
    EXPECT_TRUE(coordinator->beginExclusiveOperation(Op::addingBooks, std::nullopt));
    // One claim at a time: a different operation is refused while addingBooks holds it.
    EXPECT_FALSE(coordinator->beginExclusiveOperation(Op::adoptingBuild, std::nullopt));
    // Ending an operation that does not hold the claim changes nothing, so a refused caller cannot
    // free another's claim.
    coordinator->endExclusiveOperation(Op::adoptingBuild);
    EXPECT_EQ(coordinator->exclusiveOperation(), Op::addingBooks);
    coordinator->endExclusiveOperation(Op::addingBooks);
    EXPECT_FALSE(coordinator->exclusiveOperation().has_value());
    open(bookA.id);
    // With A open, a claim to revert B is refused and one for A is granted.
    EXPECT_FALSE(coordinator->beginExclusiveOperation(Op::revertingToImport, bookB.id));
    EXPECT_TRUE(coordinator->beginExclusiveOperation(Op::revertingToImport, bookA.id));
}

TEST_F(ActiveBookCoordinatorTest, SourceURLsAreListedOnceInFirstSeenOrder)
{
    QList<Bookmark> list = bookA.bookmarks;
    // The chapters now hold 01, then 01 and 02. Three tracks over two files must give two URLs,
    // with 01 first.
    list[1].tracks.prepend(list[0].tracks[0]);
    editor.bookmarks->setBookmarks(list);
    const QList<QUrl> urls = coordinator->currentSourceURLs();
    ASSERT_EQ(urls.size(), 2);
    EXPECT_EQ(urls[0], list[0].tracks[0].url());
    // With a limit (the build verdict's two files), the first files in the same order.
    EXPECT_EQ(coordinator->currentSourceURLs(1), QList<QUrl>{urls[0]});
    EXPECT_EQ(coordinator->currentSourceURLs(2), urls);
    // A limit above the number of files returns them all.
    EXPECT_EQ(coordinator->currentSourceURLs(5), urls);
}

// Checks the launch decision by itself, without store or coordinator: the switches and the list
// come first, then the remembered book, then the one edited last.
TEST(ActiveBookLaunchRestoreTest, DecisionTable)
{
    // Fills in just the id and the edited time, leaving the rest at its defaults.
    auto summary = [](const char* uuid, qint64 edited) {
        LibraryBookSummary s;
        s.id = QUuid::fromString(QString::fromLatin1(uuid));
        s.editedAt = QDateTime::fromSecsSinceEpoch(edited, Qt::UTC);
        return s;
    };
    // The oldest book is listed first, so when b is expected for a deleted book, taking the first
    // row would give the wrong answer.
    const auto a = summary("aaaaaaaa-0000-0000-0000-000000000000", 100);
    const auto b = summary("bbbbbbbb-0000-0000-0000-000000000000", 200);
    // Edited at the same moment as b, so only the place in the list can decide between them.
    const auto c = summary("cccccccc-0000-0000-0000-000000000000", 200);
    const QUuid gone = QUuid::createUuid();
    struct Case {
        const char* name;
        bool enabled;
        std::vector<LibraryBookSummary> rows;
        bool startWithLast;
        std::optional<QUuid> remembered;
        std::optional<QUuid> expected;
    } cases[] = {
        {"library off", false, {a, b}, true, a.id, std::nullopt},
        {"empty library", true, {}, true, a.id, std::nullopt},
        {"not asked for", true, {a, b}, false, a.id, std::nullopt},
        {"remembered book", true, {a, b}, true, a.id, a.id},
        {"remembered book deleted", true, {a, b}, true, gone, b.id},
        {"nothing remembered, tie goes to the first listed", true, {a, b, c}, true, std::nullopt, b.id},
    };
    // The loop's c hides the summary c above; the rows already hold their own copies of it.
    for (const auto& c : cases)
        EXPECT_EQ(ActiveBookCoordinator::decideLaunchRestore(c.enabled, c.rows, c.startWithLast, c.remembered).restore,
                  c.expected)
            << c.name;
}

TEST_F(ActiveBookCoordinatorTest, LaunchRestoreOpensTheRememberedBook)
{
    // Written after the coordinator was built, so the restore must read the preferences when it is
    // called.
    settings->setValue(QStringLiteral("library.enabled"), true);
    settings->setValue(QStringLiteral("library.startWithLastBook"), true);
    // B is the second summary, so taking the first row would open A instead.
    LibraryPreferences::setLastActiveBookID(*settings, bookB.id);
    auto restore = coordinator->restoreLastActiveBook();
    ASSERT_TRUE(restore.isDone());
    EXPECT_EQ(coordinator->currentBookID(), std::optional<QUuid>(bookB.id));
}

} // namespace
