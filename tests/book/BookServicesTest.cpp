/*
 * Exercises the services and view models around a book without a user interface: the two
 * autosavers, the metadata store with its service and file, the chapters adapter, and the models
 * behind the chapter and track lists. Time is driven by ManualClock, saves land in a
 * RecordingPersistence, and dialogs are answered by a ScriptedPresenter, so each step can be
 * checked right after it is made. Saves of metadata may run on the global thread pool, and the
 * tests that expect one wait for the pool before they look. The interface language is shared by
 * the whole process, so the test that switches it ends by setting English again.
 */
#include "BookFixtures.h"
#include "ManualDebounceClock.h"

#include "book/AutoSavers.h"
#include "book/BookMetadataService.h"
#include "book/BookMetadataStore.h"
#include "book/BookmarksViewModel.h"
#include "book/ChapterViewModel.h"
#include "book/ChaptersService.h"
#include "import/TrackOrdering.h"
#include "platform/JsonCoding.h"
#include "platform/Localization.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <functional>
#include <mutex>

namespace {

// The second pass picks up work that the first one queued and left pending.
void drainEvents()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// Keeps each snapshot in memory in place of a file. save() may run on a pool thread, hence the
// lock; tests that expect a save wait for the pool to finish and then read the list without
// locking.
struct RecordingPersistence : MetadataPersistence {
    std::mutex lock;
    QList<BookSnapshot> saved;
    void save(const BookSnapshot& s) override
    {
        std::lock_guard guard(lock);
        saved.append(s);
    }
    void clear() override {}
};

} // namespace

TEST(BookmarksAutoSaver, DebouncesAndFiltersDuplicates)
{
    BookmarksStore store;
    const Bookmark a = chapter("A", {track("/b/a.mp3", 1)}), b = chapter("B", {track("/b/b.mp3", 1)}),
                   c = chapter("C", {track("/b/c.mp3", 1)});
    store.setBookmarks({a});
    ManualClock clock;
    QList<QStringList> saves;
    BookmarksAutoSaver saver(&store, true, true, [&](const QList<Bookmark>& list) { saves.append(titles(list)); },
                             std::make_unique<ManualTimer>(clock));
    // The list was set before the saver existed, yet it is saved after one quiet period: the saver
    // also takes up what the store already holds.
    clock.advance(400);
    drainEvents();
    EXPECT_EQ(saves, QList<QStringList>{{"A"}});

    // Each rename comes 60 ms after the one before and starts the quiet period again, so the five
    // together must give a single save.
    for (int i = 0; i < 5; ++i) {
        Bookmark renamed = a;
        renamed.title = QStringLiteral("A%1").arg(i);
        store.setBookmarks({renamed});
        clock.advance(60);
    }
    drainEvents();
    EXPECT_EQ(saves.size(), 1);
    // 60 ms have already passed since the fifth rename; 339 more make 399, one short of the save.
    clock.advance(399 - 60);
    drainEvents();
    EXPECT_EQ(saves.size(), 1);
    clock.advance(1);
    drainEvents();
    EXPECT_EQ(saves.last(), QStringList{"A4"});

    // Built from the stored "A4" chapter, so only the artwork and the start offset differ from the
    // list saved last.
    Bookmark art = store.bookmarks().first();
    art.artworkData = QByteArray("x");
    art.startOffset = 3;
    store.setBookmarks({art});
    clock.advance(400);
    drainEvents();
    EXPECT_EQ(saves.size(), 2) << "artwork and times alone do not save";

    // Each of the three lists differs from the one just before it, so the count goes from 2 to 5.
    // The third equals the first, which shows that a list is compared with its predecessor and not
    // with every list saved so far.
    for (const QList<Bookmark>& list : {QList<Bookmark>{a, b}, QList<Bookmark>{a, b, c}, QList<Bookmark>{a, b}}) {
        store.setBookmarks(list);
        clock.advance(400);
    }
    drainEvents();
    EXPECT_EQ(saves.size(), 5);

    store.setBookmarks({});
    clock.advance(400);
    drainEvents();
    EXPECT_EQ(saves.size(), 5) << "an empty list is never saved";
}

TEST(BookMetadataAutoSaver, OneSavePerBurstToLibraryOrFile)
{
    ManualClock clock;
    auto persistence = std::make_shared<RecordingPersistence>();
    BookMetadataStore store;
    // With an empty callback the saver writes through the persistence.
    BookMetadataAutoSaver saver(&store, {}, persistence, std::make_unique<ManualTimer>(clock));
    // The clock stands still during the ten updates, so they form one burst, and the one snapshot
    // saved carries the last title, "9".
    for (int i = 0; i < 10; ++i)
        store.update([i](BookMetadataFields& f) { f.title = QString::number(i); });
    clock.advance(400);
    // The save runs on the global pool; without this wait the list could still be empty or in the
    // middle of being written.
    QThreadPool::globalInstance()->waitForDone();
    ASSERT_EQ(persistence->saved.size(), 1);
    EXPECT_EQ(persistence->saved[0].title, QStringLiteral("9"));

    ManualClock libraryClock;
    int librarySaves = 0;
    auto files = std::make_shared<RecordingPersistence>();
    // Given a callback, the saver calls it instead of the persistence, so files has to stay empty.
    BookMetadataAutoSaver library(&store, [&] { ++librarySaves; }, files, std::make_unique<ManualTimer>(libraryClock));
    for (int i = 0; i < 10; ++i)
        store.update([](BookMetadataFields& f) { f.genre = "g"; });
    libraryClock.advance(400);
    drainEvents();
    EXPECT_EQ(librarySaves, 1);
    EXPECT_TRUE(files->saved.isEmpty());

    ManualClock goneClock;
    auto goneFiles = std::make_shared<RecordingPersistence>();
    // On the heap, so that it can be destroyed before the saver that was given its pointer, with a
    // save still pending. When the quiet period ends there is no store left to take a snapshot of,
    // and nothing is written.
    auto* shortLived = new BookMetadataStore;
    BookMetadataAutoSaver gone(shortLived, {}, goneFiles, std::make_unique<ManualTimer>(goneClock));
    shortLived->update([](BookMetadataFields& f) { f.title = "t"; });
    delete shortLived;
    goneClock.advance(400);
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(goneFiles->saved.isEmpty());
}

TEST(BookMetadataStore, SnapshotMergeResetAndFingerprint)
{
    BookMetadataStore store;
    // Before anything has been captured there is nothing to compare with, and the store reports no
    // change.
    EXPECT_FALSE(store.metadataChangedSinceCapture());
    EXPECT_FALSE(store.fields().totalDuration.has_value());

    BookSnapshot s;
    // A title that is present but empty is still a value: it replaces "Old" below.
    s.title = QString();
    s.author = QStringLiteral("  Jane Doe \n");
    s.narrator = QStringLiteral("");
    s.artworkData = QByteArray("not an image");
    store.update([](BookMetadataFields& f) { f.title = "Old"; });
    store.applySnapshot(s);
    EXPECT_EQ(store.fields().title, QString());
    EXPECT_EQ(store.fields().author, QStringLiteral("Jane Doe"));
    EXPECT_EQ(store.fields().narrator, QStringLiteral(""));
    // Bytes that cannot be read as a picture are kept as they are, while the decoded artwork stays
    // without a value.
    EXPECT_EQ(store.fields().artworkData, QByteArray("not an image"));
    EXPECT_FALSE(store.fields().artwork.has_value());

    BookSnapshot blank;
    // An author that is blank once trimmed is passed over, so the one applied before stays.
    blank.author = QStringLiteral(" \n ");
    store.applySnapshot(blank);
    EXPECT_EQ(store.fields().author, QStringLiteral("Jane Doe"));

    store.captureOriginalFingerprint();
    store.update([](BookMetadataFields& f) {
        f.encodedBy = "x";
        f.coverSourceURL = QUrl("https://example.invalid/c.jpg");
    });
    // encodedBy and coverSourceURL take no part in the fingerprint, so setting both is not a
    // change.
    EXPECT_FALSE(store.metadataChangedSinceCapture());
    // A different cover of the same size is a change.
    store.update([](BookMetadataFields& f) { f.artworkData = QByteArray("not an imagf"); });
    // Both byte strings are 12 bytes long and differ in the last one only, so a comparison by size
    // would miss the new cover.
    EXPECT_TRUE(store.metadataChangedSinceCapture());

    const BookMetadata book = store.makeBookMetadata();
    EXPECT_EQ(book.author, QStringLiteral("Jane Doe"));
    // encodedBy was set to "x" above, and it does not turn up as encodedWith.
    EXPECT_FALSE(book.encodedWith.has_value());

    // A reset store is not quite a new one: its total duration is 0.0, where a new store has none.
    // The captured fingerprint goes too, so emptying the fields is not reported as a change.
    store.reset();
    EXPECT_EQ(store.fields().totalDuration, 0.0);
    EXPECT_FALSE(store.metadataChangedSinceCapture());
    EXPECT_FALSE(store.hasAnyMetadata());
    // A sort title and a series index alone do not count as metadata.
    store.update([](BookMetadataFields& f) { f.sortTitle = "s"; f.seriesIndex = 2; });
    EXPECT_FALSE(store.hasAnyMetadata());
    // An artwork value that is present counts even when it holds no bytes.
    store.update([](BookMetadataFields& f) { f.artworkData = QByteArray(); });
    EXPECT_TRUE(store.hasAnyMetadata());
}

TEST(DefaultBookMetadataService, OverwritesEveryFieldAndSavesTheSnapshot)
{
    auto store = std::make_shared<BookMetadataStore>();
    store->update([](BookMetadataFields& f) {
        f.author = "Old";
        f.narrator = "Someone";
        f.coverSourceURL = QUrl("https://example.invalid/x.png");
    });
    auto persistence = std::make_shared<RecordingPersistence>();
    DefaultBookMetadataService service(store, persistence);
    BookMetadata m;
    m.title = "New";
    // Applying metadata clears what m lacks, unlike applySnapshot, which leaves an author in place
    // when the new one is blank. The author becomes an empty string and the narrator loses its
    // value; coverSourceURL is left alone.
    service.applyMetadata(m, QByteArray("junk"));
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(store->fields().author, QString());
    EXPECT_FALSE(store->fields().narrator.has_value());
    EXPECT_EQ(store->fields().artworkData, QByteArray("junk"));
    EXPECT_FALSE(store->fields().artwork.has_value());
    EXPECT_EQ(store->fields().coverSourceURL, QUrl("https://example.invalid/x.png"));
    ASSERT_EQ(persistence->saved.size(), 1);
    // The saved snapshot equals one made now, so it must have been taken after the new fields were
    // in the store.
    EXPECT_EQ(persistence->saved[0], store->makeSnapshot());
}

TEST(FileMetadataPersistence, WritesAndClearsTheSnapshotFile)
{
    QTemporaryDir dir;
    // The folder "data" is not made by the test, so the persistence has to manage without finding
    // it there.
    FileMetadataPersistence persistence(dir.filePath("data"));
    // What the file holds reads back as the snapshot saved; a second save
    // replaces it whole.
    const auto stored = [&] {
        // Opened again on each call, so the comparison is with what is on disk and not with
        // anything the persistence remembers.
        QFile file(persistence.filePath());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return BookSnapshot::fromJson(JsonCoding::parse(file.readAll()));
    };
    BookSnapshot s;
    s.title = QStringLiteral("T");
    // The letter outside ASCII shows that the text encoding survives the way to the file and back.
    s.author = QStringLiteral("Ann \u00c9crivain");
    s.narrator = QStringLiteral("N");
    persistence.save(s);
    ASSERT_TRUE(QFile::exists(persistence.filePath()));
    EXPECT_EQ(stored(), s);
    BookSnapshot second;
    second.title = QStringLiteral("Second");
    persistence.save(second);
    EXPECT_EQ(stored(), second);
    // The first snapshot had a narrator and the second has none; a merge of the two would have
    // kept it.
    EXPECT_FALSE(stored().narrator.has_value());
    persistence.clear();
    EXPECT_FALSE(QFile::exists(persistence.filePath()));
    DefaultBookmarksPersistence session(QStringLiteral("LastSession.json"), dir.path());
    session.clearSnapshot(); // missing file: nothing happens
}

TEST(StoreChaptersServiceAdapter, ForwardsAndTurnsInertWithoutStore)
{
    // On the heap, so that it can be deleted while the adapter still refers to it.
    auto* store = new BookmarksStore;
    const Bookmark one = chapter("one", {track("/b/a.mp3", 1)}), two = chapter("two", {track("/b/b.mp3", 1), track("/b/c.mp3", 1)});
    store->setBookmarks({one, two});
    StoreChaptersServiceAdapter adapter(store);
    // Splitting needs more than one track: "one" has a single track and "two" has two. An id the
    // store does not know cannot be split either.
    EXPECT_FALSE(adapter.canSplitBookmark(one.id));
    EXPECT_TRUE(adapter.canSplitBookmark(two.id));
    EXPECT_FALSE(adapter.canSplitBookmark(QUuid::createUuid()));
    adapter.renameBookmark(one.id, "uno");
    EXPECT_EQ(store->bookmarks()[0].title, "uno");
    delete store;
    // The ids come from the test's own copies, which stay valid after the store is gone. Each call
    // now has to give its empty result without reaching for the store.
    EXPECT_FALSE(adapter.joinBookmarks({one.id, two.id}).has_value());
    EXPECT_TRUE(adapter.splitBookmark(two.id).isEmpty());
    EXPECT_FALSE(adapter.canSplitBookmark(two.id));
}

namespace {
// Answers inside confirm() itself with the two flags set beforehand, so the whole flow is over
// when the model's call returns. shown counts the requests, which tells a dialog that was skipped
// from one that was answered.
struct ScriptedPresenter : ConfirmationPresenter {
    bool confirmed = true;
    bool checkbox = false;
    int shown = 0;
    QString lastMessage;
    void confirm(const ConfirmationRequest& r, std::function<void(bool, bool)> done) override
    {
        ++shown;
        lastMessage = r.message;
        done(confirmed, checkbox);
    }
};
} // namespace

TEST(BookmarksViewModel, FlagsAndConfirmedFlows)
{
    QTemporaryDir dir;
    auto settings = std::make_shared<QSettings>(dir.filePath("s.ini"), QSettings::IniFormat);
    BookmarksStore store;
    const Bookmark a = chapter("A", {track("/b/a.mp3", 1)}), b = chapter("B", {track("/b/b.mp3", 1), track("/b/c.mp3", 1)}),
                   c = chapter("C", {track("/b/d.mp3", 1)});
    store.setBookmarks({a, b, c});
    BookmarksViewModel model({}, std::make_shared<StoreChaptersServiceAdapter>(&store));
    auto presenter = std::make_shared<ScriptedPresenter>();
    model.setBookmarksStore(&store);
    model.setConfirmationPresenter(presenter);
    model.setSettings(settings);

    struct FlagCase {
        QSet<QUuid> chapters;
        QSet<QUuid> tracks;
        bool join, split, del, rename;
    };
    const QUuid someTrack = QUuid::createUuid();
    // A chapter and a track selected together switch everything off. Two chapters can be joined
    // and batch renamed, which is why the join flag is expected for both. Only b can be split,
    // having two tracks, and a track alone can be deleted but not renamed.
    for (const FlagCase& f : {FlagCase{{a.id}, {someTrack}, false, false, false, false},
                              FlagCase{{a.id, c.id}, {}, true, false, true, true},
                              FlagCase{{a.id}, {}, false, false, true, true}, FlagCase{{b.id}, {}, false, true, true, true},
                              FlagCase{{}, {someTrack}, false, false, true, false}}) {
        model.setSelection(f.chapters);
        model.setTrackSelection(f.tracks);
        EXPECT_EQ(model.canJoin(), f.join);
        EXPECT_EQ(model.canBatchRename(), f.join);
        EXPECT_EQ(model.canSplit(), f.split);
        EXPECT_EQ(model.canDelete(), f.del);
        EXPECT_EQ(model.canRename(), f.rename);
    }

    QList<QUuid> joined;
    model.onJoin = [&](const QList<QUuid>& ids) { joined = ids; return std::optional<QUuid>(ids.first()); };
    // Drops the track left selected by the last flag case; together with chapters it would turn
    // joining off.
    model.clearSelection();
    // A set has no order, so the model has to put the ids into book order before onJoin sees them:
    // a, then c. Afterwards the id that onJoin returned becomes the selection.
    model.setSelection({c.id, a.id});
    model.joinSelectedBookmarks();
    EXPECT_EQ(joined, (QList<QUuid>{a.id, c.id}));
    EXPECT_EQ(model.selection(), QSet<QUuid>{a.id});

    QSet<QUuid> deleted;
    model.onDelete = [&](const QSet<QUuid>& ids) { deleted = ids; };
    // Declined with the checkbox ticked: nothing is deleted, and the wish to see no more dialogs
    // is not stored either.
    presenter->confirmed = false;
    presenter->checkbox = true;
    model.removeSelectedBookmarks();
    EXPECT_TRUE(deleted.isEmpty());
    EXPECT_FALSE(settings->value("suppressAlert_removeBookmarks").toBool());
    // The join left only a selected, hence a count of 1.
    EXPECT_EQ(presenter->lastMessage, QStringLiteral("Remove 1 bookmark?"));

    presenter->confirmed = true;
    model.removeSelectedBookmarks();
    EXPECT_EQ(deleted, QSet<QUuid>{a.id});
    EXPECT_TRUE(settings->value("suppressAlert_removeBookmarks").toBool());
    // The stored setting now skips the dialog, so the count must stay as it is while the deletion
    // still goes through. The onDelete stub removes nothing from the store, and so a is still
    // there to be removed once more.
    const int shown = presenter->shown;
    deleted.clear();
    model.removeSelectedBookmarks();
    EXPECT_EQ(presenter->shown, shown);
    EXPECT_EQ(deleted, QSet<QUuid>{a.id});

    QList<ChapterRename> renames;
    model.onBatchRename = [&](const QList<ChapterRename>& r) { renames = r; };
    model.setBatchRenameWindow([&](const QList<Bookmark>& chapters, const BookMetadata&, BookmarksViewModel::BatchRenameResult done) {
        EXPECT_EQ(chapters.size(), 1);
        // The window answers for two chapters, but only a is selected, so the entry for c is
        // dropped and one rename is left.
        done({{a.id, "New A"}, {c.id, "not selected"}});
    });
    model.batchRenameSelectedBookmarks(store.bookmarks(), BookMetadata{});
    ASSERT_EQ(renames.size(), 1);
    EXPECT_EQ(renames[0].oldTitle, "A");
    EXPECT_EQ(renames[0].newTitle, "New A");
}

namespace {

// The ids of `list`, in order.
QList<QUuid> trackIDs(const QList<Track>& list)
{
    QList<QUuid> out;
    for (const Track& t : list)
        out << t.id();
    return out;
}

} // namespace

TEST(ChapterViewModel, SortsOncePerVersionAndClearsSelectionWhenEmpty)
{
    ChapterViewModel model;
    const Track b = track("/b/2.mp3", 1), a = track("/b/1.mp3", 1);
    // Handed over as 2.mp3, 1.mp3, so the order given and the sorted order differ.
    model.setTracks({b, a});
    model.tracksDidChange();
    model.setSelection({QUuid::createUuid()});
    EXPECT_EQ(model.sortedTracks().first().id(), a.id());
    model.setTracks({b});
    EXPECT_EQ(model.sortedTracks().size(), 2) << "cache stays until tracksDidChange";
    model.tracksDidChange();
    EXPECT_EQ(model.sortedTracks().size(), 1);
    // The selected id belongs to no track of either list and still outlasts the change of tracks;
    // it is clear() that empties the selection and drops the cached order.
    EXPECT_FALSE(model.selection().isEmpty());
    model.clear();
    EXPECT_TRUE(model.selection().isEmpty());
    EXPECT_FALSE(model.hasSortedTracksCache());
}

// Each new version is in natural order: one that only adds facts keeps the
// order worked out before, one that changes what the order reads is sorted again.
TEST(ChapterViewModel, EachVersionIsInNaturalOrder)
{
    ChapterViewModel model;
    QList<Track> tracks = {track("/b/3.mp3", 1), track("/b/1.mp3", 1), track("/b/2.mp3", 1), track("/a/9.mp3", 1)};
    model.setTracks(tracks);
    model.tracksDidChange();
    // TrackOrdering is the reference here and below: the model may reuse an order, but the result
    // must equal a full sort.
    ASSERT_EQ(trackIDs(model.sortedTracks()), trackIDs(TrackOrdering::naturalOrder(tracks)));

    const std::vector<std::pair<const char*, std::function<void(TrackFields&)>>> edits = {
        {"facts only", [](TrackFields& f) { f.cachedCodec = QStringLiteral("aac"); }},
        {"track number", [](TrackFields& f) { f.trackNumber = 7; }},
        {"disc number", [](TrackFields& f) { f.discNumber = 0; }},
        {"file", [](TrackFields& f) { f.url = QUrl::fromLocalFile(QStringLiteral("/b/0.mp3")); }},
        {"series", [](TrackFields& f) { f.seriesName = QStringLiteral("A"); }},
        {"title", [](TrackFields& f) {
             f.url = QUrl::fromLocalFile(QStringLiteral("/b/x.mp3"));
             f.title = QStringLiteral("0 First");
         }},
    };
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        // Starts from the fields that the earlier edits left, so the changes add up from case to
        // case. The id stays the same, which lets the loop below find the new version.
        TrackFields f = tracks[0].fields();
        edit(f);
        tracks[0] = Track(f);
        model.setTracks(tracks);
        model.tracksDidChange();
        const QList<Track>& sorted = model.sortedTracks();
        EXPECT_EQ(trackIDs(sorted), trackIDs(TrackOrdering::naturalOrder(tracks)));
        for (const Track& t : sorted)
            if (t.id() == tracks[0].id()) {
                EXPECT_EQ(t.fields().cachedCodec, tracks[0].fields().cachedCodec) << "the new version is shown";
            }
    }
}

// Tracks updated by id: one change however many, in place, the order kept;
// ids the list does not hold are passed over.
TEST(ChapterViewModel, UpdatesTracksInPlaceByID)
{
    ChapterViewModel model;
    const QList<Track> tracks = {track("/b/3.mp3", 1), track("/b/1.mp3", 1), track("/b/2.mp3", 1)};
    model.setTracks(tracks);
    model.tracksDidChange();
    ASSERT_EQ(model.sortedTracks().first().id(), tracks[1].id());
    int changes = 0;
    QObject::connect(&model, &ChapterViewModel::tracksChanged, [&] { ++changes; });

    // The copy keeps its id, which is what updateTracks matches by.
    const auto withCodec = [](const Track& t) {
        TrackFields f = t.fields();
        f.cachedCodec = QStringLiteral("mp3");
        return Track(f);
    };
    // Given as third, first and one track not in the list: the two known ones are replaced at
    // their places and a single signal goes out.
    model.updateTracks({withCodec(tracks[2]), withCodec(tracks[0]), track("/elsewhere.mp3", 1)});
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(model.tracks().size(), 3);
    EXPECT_EQ(model.tracks()[0].cachedCodec(), std::optional<QString>(QStringLiteral("mp3")));
    EXPECT_FALSE(model.tracks()[1].cachedCodec());
    EXPECT_EQ(model.tracks()[2].cachedCodec(), std::optional<QString>(QStringLiteral("mp3")));
    EXPECT_EQ(model.track(tracks[2].id())->cachedCodec(), std::optional<QString>(QStringLiteral("mp3")));
    // The lookup by id gives a null pointer for an id not in the list, so callers have to check
    // it.
    EXPECT_EQ(model.track(QUuid::createUuid()), nullptr);
    // The natural order shows the new versions.
    const QList<Track>& sorted = model.sortedTracks();
    // tracksDidChange was not called after the update, yet the sorted list already holds the new
    // versions: 1.mp3, 2.mp3, 3.mp3, with tracks[0] last.
    ASSERT_EQ(sorted.size(), 3);
    EXPECT_EQ(sorted[0].id(), tracks[1].id());
    EXPECT_EQ(sorted[2].id(), tracks[0].id());
    EXPECT_EQ(sorted[2].cachedCodec(), std::optional<QString>(QStringLiteral("mp3")));

    model.updateTracks({track("/elsewhere.mp3", 1)});
    EXPECT_EQ(changes, 1) << "nothing of the list: no change";
    // A new list: its tracks are found, the old ones no more.
    model.setTracks({tracks[1]});
    EXPECT_EQ(model.track(tracks[0].id()), nullptr);
    EXPECT_NE(model.track(tracks[1].id()), nullptr);
}

// A list handed over with its natural order worked out (on a worker) is not
// sorted again: the order given is the one shown.
TEST(ChapterViewModel, TakesANaturalOrderWorkedOutElsewhere)
{
    ChapterViewModel model;
    const QList<Track> tracks = {track("/b/3.mp3", 1), track("/b/1.mp3", 1), track("/b/2.mp3", 1)};
    model.setTracks(tracks, TrackOrdering::naturalOrderPositions(tracks));
    model.tracksDidChange();
    EXPECT_EQ(trackIDs(model.sortedTracks()), trackIDs(TrackOrdering::naturalOrder(tracks)));
    // The order is taken as given (here one that is not the natural one).
    model.setTracks(tracks, {2, 0, 1});
    model.tracksDidChange();
    // Entry k of the order is the index of the track shown at place k: {2, 0, 1} shows 2.mp3,
    // 3.mp3, 1.mp3. The natural order would be {1, 2, 0}.
    EXPECT_EQ(trackIDs(model.sortedTracks()), (QList<QUuid>{tracks[2].id(), tracks[0].id(), tracks[1].id()}));
    // An order of another length is not taken: the list is sorted.
    const QList<Track> other = {tracks[2], tracks[1], tracks[0]};
    model.setTracks(other, {0});
    model.tracksDidChange();
    EXPECT_EQ(trackIDs(model.sortedTracks()), trackIDs(TrackOrdering::naturalOrder(tracks)));
}

// The book's language, stored as a code of either ISO form or as a name in
// another language, is shown by its name in each interface language the user
// switches to; the store follows every switch by itself.
TEST(BookMetadataStore, TheBooksLanguageFollowsEverySwitchOfTheInterfaceLanguage)
{
    struct Row {
        // A row with an empty shown list expects the stored value to come through each switch
        // unchanged.
        std::optional<QString> stored;
        QStringList shown; // after switching to de, ja, ru, en in turn
    };
    const std::vector<Row> rows = {
        {QStringLiteral("ger"), {QStringLiteral("Deutsch"), QString::fromUtf8("ドイツ語"), QString::fromUtf8("Немецкий"),
                                 QStringLiteral("German")}},
        {QStringLiteral("German"), {QStringLiteral("Deutsch"), QString::fromUtf8("ドイツ語"),
                                    QString::fromUtf8("Немецкий"), QStringLiteral("German")}},
        {QStringLiteral("fra"), {QString::fromUtf8("Französisch"), QString::fromUtf8("フランス語"),
                                 QString::fromUtf8("Французский"), QStringLiteral("French")}},
        {std::nullopt, {}},
        {QStringLiteral("Klingonish"), {}},
    };
    // Entry i belongs to entry i of each row's shown list, so the two must be kept in step.
    const QStringList switches {"de", "ja", "ru", "en"};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored.value_or(QStringLiteral("(none)")).toStdString());
        BookMetadataStore store;
        store.update([&](BookMetadataFields& f) { f.language = row.stored; });
        QCoreApplication::processEvents();
        EXPECT_EQ(store.fields().language, row.stored) << "made, the store waits for a switch";
        for (qsizetype i = 0; i < switches.size(); ++i) {
            Localization::shared().setLanguage(switches.at(i));
            const std::optional<QString> expected = row.shown.isEmpty() ? row.stored : std::optional(row.shown.at(i));
            // The store takes up the new language through the event loop, so the test keeps it
            // running until the value fits, for 5 s at most.
            EXPECT_TRUE(QTest::qWaitFor([&] { return store.fields().language == expected; }, 5000))
                << switches.at(i).toStdString() << ": " << store.fields().language.value_or("(none)").toStdString();
        }
    }
    // The language is a setting of the whole process; tests that compare English texts, such as
    // the removal message, depend on it.
    Localization::shared().setLanguage(QStringLiteral("en"));
}
