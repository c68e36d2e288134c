/*
 * Drives a PlayerStore through loading, seeking, queue steps, chapter changes and failures, with a
 * fake engine in place of real sound. The fixture gives the store a bookmark list, a settings file
 * and an engine factory; a test issues a user command, then plays the engine's part by hand
 * (ready, failed, at the end, gone on by itself) and checks both the store's published state and
 * what the engine was told. Engine reports take effect only when drainPlayerTasks() runs, so a
 * test must drain between a report and the checks that depend on it. Seeks normally complete by
 * themselves; with holdSeeks their completions pile up in heldCompletions, in order, for the test
 * to call. Two tests step outside this pattern: the play/stop decision is checked as a plain
 * function, and the sample count is read from files that ffmpeg writes.
 */
#include "BookFixtures.h"
#include "FakePlaybackEngine.h"
#include "TestMedia.h"

#include "book/BookEditHooks.h"
#include "book/BookMetadataStore.h"
#include "book/BookmarksUndoManager.h"
#include "book/ChapterEditCommands.h"
#include "book/ChapterViewModel.h"
#include "book/DeleteCommands.h"
#include "book/BookmarksStore.h"
#include "book/PlaybackServices.h"
#include "book/PlayerStore.h"
#include "model/CrossFileSegmentStore.h"

#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Members are destroyed in reverse order of declaration. The store holds raw pointers to the
// bookmarks and the settings, so it must stay the last member: it then goes first, while both
// still exist, and the temporary directory goes last, after the settings file in it is closed.
class PlayerStoreFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        settings = std::make_unique<QSettings>(dir.filePath("prefs.ini"), QSettings::IniFormat);
        bookmarks.setAutoSortProvider([] { return true; });
        makeStore();
    }

    void makeStore()
    {
        // The old store goes before the new one is built. Without this line the assignment below
        // would construct the new store while the old one is still alive, and both would share the
        // settings and bookmarks for a moment.
        player.reset();
        factory = std::make_shared<FakePlaybackEngineFactory>();
        player = std::make_unique<PlayerStore>(&bookmarks, settings.get(), factory);
    }

    // Only forms a name inside the temporary directory and creates nothing. Tests that need real
    // bytes or a real modification date write the file themselves; the others name files that do
    // not exist, which the fake engine does not mind.
    QString path(const QString& name) const { return dir.filePath(name); }

    // Gives the engine the factory made most recently, so the result can change with each load. A
    // test that wants to follow one engine across loads keeps the pointer, as several below do
    // with first or item, and compares it with a later engine().
    FakePlaybackEngine* engine() const { return factory->last(); }

    // Makes the loaded item ready (file length `seconds`) and runs the tasks that follow.
    void ready(double seconds = 1000)
    {
        // A fatal assertion in a helper returns from the helper only; the calling test runs on. A
        // missing engine is therefore reported here without a crash in this function, but the
        // lines after the call still execute.
        ASSERT_NE(engine(), nullptr);
        engine()->becomeReady(seconds);
        drainPlayerTasks();
    }

    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    BookmarksStore bookmarks;
    std::shared_ptr<FakePlaybackEngineFactory> factory;
    std::unique_ptr<PlayerStore> player;
};

// Builds a track whose comment carries a chapter note on its second line, after ordinary tag text.
// The note is raw JSON, so {"chapterStart":300} on a 200-second track describes the piece from 300
// to 500 of its file.
Track trackWithNote(const QString& file, double duration, const QString& note)
{
    return track(file, duration, {}, false, QStringLiteral("tags\n__CHAPTER_META__:") + note);
}

} // namespace

// The stored rate is used only when it reads as a number above zero. A missing key, 0, -2 and the
// text "fast" all give 1.0, since a rate of zero or below would leave the player silent after
// Play.
TEST_F(PlayerStoreFixture, InitialRateComesFromStoredPreferenceWhenPositive)
{
    struct Case {
        std::optional<QVariant> stored;
        float expected;
    };
    const Case cases[] = {{std::nullopt, 1.0f}, {QVariant(0), 1.0f}, {QVariant(-2.0), 1.0f},
                          {QVariant(1.5), 1.5f}, {QVariant(QStringLiteral("fast")), 1.0f}};
    for (const Case& c : cases) {
        // Clears the value of the previous case, so that the case with nothing stored really sees
        // a missing key instead of what an earlier round left behind.
        settings->remove("PlaybackRate");
        if (c.stored)
            settings->setValue("PlaybackRate", *c.stored);
        // The preference is read when a store is constructed, so each stored value needs a new
        // store to show its effect.
        makeStore();
        EXPECT_FLOAT_EQ(player->playbackRate(), c.expected) << (c.stored ? c.stored->toString() : "nothing").toStdString();
        EXPECT_FALSE(player->playingState().item);
        EXPECT_EQ(player->player(), nullptr);
    }
}

TEST_F(PlayerStoreFixture, FullLoadPlaysOnReadyAndRateFollowsPlayingState)
{
    const QUrl url = QUrl::fromLocalFile(path("a.mp3"));
    player->loadAndPlay(url, std::nullopt, 40.0);
    EXPECT_TRUE(player->isLoading());
    ASSERT_NE(engine(), nullptr);
    // The end bound is already set on the engine before the file is ready, so playback cannot
    // start without it.
    EXPECT_EQ(engine()->forwardEndTime(), 40.0);
    EXPECT_FALSE(player->playingState().isPlaying) << "a full load does not start playback by itself";

    ready(120);
    EXPECT_FALSE(player->isLoading());
    EXPECT_DOUBLE_EQ(player->duration(), 120);
    EXPECT_TRUE(player->playingState().isPlaying);
    EXPECT_TRUE(engine()->seeks.isEmpty()) << "no start: plays without seeking";
    EXPECT_FLOAT_EQ(engine()->rate(), 1.0f);

    // Setting the rate has two effects that are tested apart. While playing, it reaches the engine
    // at once. While paused, it is only remembered: the engine's rate of 0 is what pausing means
    // here, so passing 2.0 on would start the sound. The next toggle then applies the remembered
    // 2.0.
    player->setPlaybackRate(1.75f);
    EXPECT_FLOAT_EQ(engine()->rate(), 1.75f) << "while playing the rate changes at once";
    player->togglePlayPause();
    EXPECT_FALSE(player->playingState().isPlaying);
    EXPECT_FLOAT_EQ(engine()->rate(), 0.0f);
    player->setPlaybackRate(2.0f);
    EXPECT_FLOAT_EQ(engine()->rate(), 0.0f) << "while paused the player stays paused";
    player->togglePlayPause();
    EXPECT_FLOAT_EQ(engine()->rate(), 2.0f);
}

TEST_F(PlayerStoreFixture, LoadWithStartSeeksBeforePlaying)
{
    player->loadAndPlay(QUrl::fromLocalFile(path("a.mp3")), 12.5, std::nullopt);
    // Must come before the engine is ready, because the store issues the start seek as soon as it
    // handles that report. Set later, the seek would already have completed and the wait could not
    // be seen.
    engine()->holdSeeks = true;
    engine()->becomeReady(100);
    drainPlayerTasks();
    ASSERT_EQ(engine()->seeks, QList<double>{12.5});
    EXPECT_FALSE(player->playingState().isPlaying) << "playback waits for the seek";
    // Takes the oldest held completion off the list and reports the seek as finished. Only after
    // the drain does the store act on it and set the rate.
    engine()->heldCompletions.takeFirst()(true);
    drainPlayerTasks();
    EXPECT_TRUE(player->playingState().isPlaying);
    EXPECT_FLOAT_EQ(engine()->rate(), 1.0f);
}

// A load takes the quick path when the same file is already loaded and ready: the engine and its
// asset stay, the end bound is replaced and a seek goes to the new start. Everything else builds a
// new engine. The paused state left by the toggle does not survive, as the quick path starts
// playback again.
TEST_F(PlayerStoreFixture, SecondLoadOfReadyFileTakesQuickPath)
{
    const QUrl url = QUrl::fromLocalFile(path("long.m4b"));
    player->loadAndPlay(url, 10.0, 50.0);
    ready();
    FakePlaybackEngine* first = engine();
    player->togglePlayPause();

    player->loadAndPlay(url, 50.0, 90.0);
    EXPECT_EQ(engine(), first) << "no new player";
    EXPECT_EQ(factory->engines.size(), 1);
    EXPECT_EQ(factory->assetsMade, 1);
    EXPECT_EQ(first->forwardEndTime(), 90.0);
    drainPlayerTasks();
    EXPECT_EQ(first->seeks.last(), 50.0);
    EXPECT_TRUE(player->playingState().isPlaying);
    EXPECT_FLOAT_EQ(first->rate(), 1.0f);

    // An absent start means different things on the two paths. A fresh engine is at the beginning
    // already and is not sought, but a reused one may stand anywhere, here at 50, so the quick
    // path must seek to 0 explicitly.
    player->loadAndPlay(url, std::nullopt, std::nullopt);
    EXPECT_EQ(first->forwardEndTime(), std::nullopt) << "an absent end removes the earlier one";
    drainPlayerTasks();
    EXPECT_EQ(first->seeks.last(), 0.0);

    // Another file, or the same file before it is ready, loads fully.
    player->loadAndPlay(QUrl::fromLocalFile(path("other.m4b")), std::nullopt, std::nullopt);
    EXPECT_EQ(factory->engines.size(), 2);
    EXPECT_TRUE(first == nullptr || factory->engines.first().isNull()) << "the old player is torn down";
    // The same address as the load before, yet that engine was never made ready, so the quick path
    // does not apply and a third engine appears.
    player->loadAndPlay(QUrl::fromLocalFile(path("other.m4b")), std::nullopt, std::nullopt);
    EXPECT_EQ(factory->engines.size(), 3);
}

// The store keeps the last asset beside the engine, so it outlives stop(). It is reused as long as
// the address and the file's modification date match what they were when the asset was made.
TEST_F(PlayerStoreFixture, AssetIsReusedUntilTheFileChanges)
{
    const QString file = path("book.mp3");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    const QUrl url = QUrl::fromLocalFile(file);
    player->loadAndPlay(url, std::nullopt, std::nullopt);
    player->stop();
    EXPECT_EQ(player->player(), nullptr);
    player->loadAndPlay(url, std::nullopt, std::nullopt);
    EXPECT_EQ(factory->assetsMade, 1) << "unchanged file: the asset is reused, also after stop";

    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // The date moves an hour back, not forward, which shows that a changed date is enough and need
    // not be newer. A full hour also stays clear of file systems that store times coarsely.
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
    f.close();
    player->loadAndPlay(url, std::nullopt, std::nullopt);
    EXPECT_EQ(factory->assetsMade, 2) << "a modified file gets a new asset";

    // Files whose date cannot be read count as equal to each other.
    const QUrl missing = QUrl::fromLocalFile(path("missing.mp3"));
    // The count goes from 2 to 3 over two loads: the first is a different address and makes an
    // asset, the second finds neither date readable and reuses it.
    player->loadAndPlay(missing, std::nullopt, std::nullopt);
    player->loadAndPlay(missing, std::nullopt, std::nullopt);
    EXPECT_EQ(factory->assetsMade, 3);
}

TEST_F(PlayerStoreFixture, AFileReplacedSinceItWasLoadedShowsItsNewLengthOnTheNextPlay)
{
    const QString file = path("chapter.mp3");
    const auto writeFile = [&](const QByteArray& bytes, const QDateTime& modified) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        // The buffered bytes must reach the file before its date is set. Written out later, on
        // close, they would replace the chosen date with the present one.
        ASSERT_TRUE(f.flush());
        ASSERT_TRUE(f.setFileTime(modified, QFileDevice::FileModificationTime));
    };
    // Both dates are chosen, one hour ago and 60 seconds after that, so the two versions differ by
    // a known amount however quickly the test runs.
    const QDateTime loadedAt = QDateTime::currentDateTimeUtc().addSecs(-3600);
    writeFile("ten seconds", loadedAt);
    const QUrl url = QUrl::fromLocalFile(file);
    player->loadAndPlay(url, std::nullopt, std::nullopt);
    ready(10);
    EXPECT_DOUBLE_EQ(player->duration(), 10);
    player->togglePlayPause();

    // Replaced by a shorter recording under the same name.
    writeFile("four", loadedAt.addSecs(60));
    player->loadAndPlay(url, std::nullopt, std::nullopt);
    EXPECT_EQ(factory->assetsMade, 2) << "the changed file is opened anew, not sought in the old one";
    // A new engine has reported nothing yet, so its status is unknown. Had the store taken the
    // quick path, this would be the old engine, still ready and 10 seconds long.
    ASSERT_EQ(engine()->status(), PlaybackEngine::Status::unknown);
    ready(4);
    EXPECT_DOUBLE_EQ(player->duration(), 4);
    EXPECT_TRUE(player->playingState().isPlaying);

    // Unchanged since: the quick path again.
    FakePlaybackEngine* loaded = engine();
    player->loadAndPlay(url, 1.0, std::nullopt);
    EXPECT_EQ(engine(), loaded);
    EXPECT_EQ(factory->assetsMade, 2);
}

// Playing a track shows as playing from the request on, before the file is ready, unlike a bare
// loadAndPlay. A failure must therefore take that back, while the track stays shown as the current
// one and the engine stays in place.
TEST_F(PlayerStoreFixture, FailedItemKeepsWhatPlaysButStopsPlaying)
{
    const Track t = track(path("bad.mp3"), 60);
    bookmarks.setBookmarks({chapter("One", {t})});
    player->playTrack(t.id());
    EXPECT_TRUE(player->playingState().isPlaying);
    engine()->fail();
    drainPlayerTasks();
    EXPECT_FALSE(player->isLoading());
    EXPECT_FALSE(player->playingState().isPlaying);
    EXPECT_EQ(player->playingState().playingTrackID(), t.id());
    EXPECT_NE(player->player(), nullptr);
}

// What plays failing while it plays (the sound output went away) is told,
// and the next Play loads it anew where it stopped, within the piece of the
// file it plays; a file that fails as it loads is not told.
TEST_F(PlayerStoreFixture, AnItemThatFailsWhilePlayingIsToldAndPlaysOnWhereItStopped)
{
    const Track n1 = trackWithNote(path("book.m4b"), 300, R"({"chapterStart":0})");
    // This chapter is the piece from 300 to 300 + 200 = 500 of the shared file, which gives the
    // end bound of 500 expected again after the reload.
    const Track n2 = trackWithNote(path("book.m4b"), 200, R"({"chapterStart":300})");
    const Bookmark first = chapter("First", {n1}), second = chapter("Second", {n2});
    bookmarks.setBookmarks({first, second});
    int told = 0;
    QObject::connect(player.get(), &PlayerStore::playbackInterrupted, [&] { ++told; });

    player->playBookmark(second.id);
    ready(500);
    // The place of failure lies inside the chapter's piece, 42.5 seconds after its start. The
    // reload must seek there, and not to 300, while keeping the end at 500.
    engine()->position = 342.5;
    engine()->fail();
    drainPlayerTasks();
    EXPECT_EQ(told, 1);
    EXPECT_FALSE(player->playingState().isPlaying);
    EXPECT_EQ(player->playingState().playingBookmarkID(), second.id);

    const auto before = factory->engines.size();
    player->togglePlayPause();
    ASSERT_EQ(factory->engines.size(), before + 1) << "loaded anew";
    EXPECT_EQ(engine()->forwardEndTime(), 500.0);
    ready(500);
    EXPECT_EQ(engine()->seeks.last(), 342.5) << "where it stopped";
    EXPECT_TRUE(player->playingState().isPlaying);
    EXPECT_EQ(player->playingState().playingBookmarkID(), second.id);
    // One second past the chapter's start at 300, so within the 3 seconds in which Previous goes
    // to the chapter before. Resuming at 342.5 must not have changed what the store takes as the
    // start of the step.
    engine()->position = 301;
    player->previousTrack();
    EXPECT_EQ(player->playingState().playingBookmarkID(), first.id) << "the chapter still begins where it began";

    // Failing as it loads: not told.
    player->stop();
    player->playBookmark(second.id);
    // The engine fails before it was ever ready, so this counts as a failed load and not as an
    // interruption. The counter stays at 1.
    engine()->fail();
    drainPlayerTasks();
    EXPECT_EQ(told, 1);
}

// A file the book goes on to by itself that fails to load (gone since it was
// planned) is told as skipped, and the book goes on after it, into the next
// chapter; one the user asks for fails as any load does, untold.
TEST_F(PlayerStoreFixture, AFileTheBookGoesOnToThatFailsIsSkippedAndTold)
{
    const Track a1 = track(path("a1.mp3"), 5), a2 = track(path("a2.mp3"), 5), b1 = track(path("b1.mp3"), 5);
    const Bookmark a = chapter("A", {a1, a2}), b = chapter("B", {b1});
    bookmarks.setBookmarks({a, b});
    QList<QUrl> skipped;
    QList<bool> wentOn;
    // The flag tells whether the book went on after the skipped file: true when a further step or
    // chapter was loaded, false when playback stopped for want of one.
    QObject::connect(player.get(), &PlayerStore::fileSkipped, [&](const QUrl& url, bool on) {
        skipped << url;
        wentOn << on;
    });

    player->playBookmark(a.id);
    ready();
    engine()->reachEnd();
    drainPlayerTasks();
    ASSERT_EQ(engine()->asset()->url(), a2.url());
    // The engine for a2 was loaded by the store itself after a1 ended, and it fails before it is
    // ready. That combination is what makes it a skip. As a2 is the last step of A, the step that
    // follows is the first of B.
    engine()->fail();
    drainPlayerTasks();
    EXPECT_EQ(skipped, QList<QUrl> {a2.url()});
    EXPECT_EQ(wentOn, QList<bool> {true});
    EXPECT_EQ(player->playingState().playingBookmarkID(), b.id) << "the next chapter follows";
    EXPECT_EQ(engine()->asset()->url(), b1.url());
    ready();
    EXPECT_TRUE(player->playingState().isPlaying);

    // The book's last file: told as skipped with nothing after it, and playback stops.
    player->playBookmark(a.id, a2.id());
    ready();
    engine()->reachEnd();
    drainPlayerTasks();
    ASSERT_EQ(engine()->asset()->url(), b1.url());
    engine()->fail();
    drainPlayerTasks();
    EXPECT_EQ(skipped, (QList<QUrl> {a2.url(), b1.url()}));
    EXPECT_EQ(wentOn, (QList<bool> {true, false}));
    EXPECT_FALSE(player->playingState().item) << "nothing follows the last file";

    player->playTrack(a2.id());
    engine()->fail();
    drainPlayerTasks();
    EXPECT_EQ(skipped.size(), 2) << "a file the user asked for is not skipped";
    EXPECT_FALSE(player->playingState().isPlaying);
    EXPECT_EQ(player->playingState().playingTrackID(), a2.id());
}

// A skip is 30 seconds, held within 0 and the file's length. From 100 in a file of 110 the target
// 130 becomes 110; from 20 the target -10 becomes 0; from 75 it is simply 45.
TEST_F(PlayerStoreFixture, SkipsAreBoundedByTheFile)
{
    player->loadAndPlay(QUrl::fromLocalFile(path("a.mp3")), std::nullopt, std::nullopt);
    player->skipForward(); // not ready yet: refused
    EXPECT_TRUE(engine()->seeks.isEmpty());
    ready(110);
    engine()->position = 100;
    player->skipForward();
    EXPECT_EQ(engine()->seeks.last(), 110.0);
    engine()->position = 20;
    player->skipBackward();
    EXPECT_EQ(engine()->seeks.last(), 0.0);
    engine()->position = 75;
    player->skipBackward();
    EXPECT_EQ(engine()->seeks.last(), 45.0);
    drainPlayerTasks();
    EXPECT_DOUBLE_EQ(player->currentTime(), 45.0) << "a skip refreshes the published position";
    EXPECT_NEAR(player->progress(), 45.0 / 110.0, 1e-9);

    player->stop();
    player->skipForward(); // no player: nothing happens
    EXPECT_EQ(player->player(), nullptr);
}

// With no engine, Play looks at the first track of the first chapter and nowhere else. An empty
// first chapter stops it even though the second one has a track. What it plays is a single track,
// so the queue stays empty and a2 would not follow.
TEST_F(PlayerStoreFixture, TogglePlayPauseWithoutPlayerPlaysFirstTrackAlone)
{
    player->togglePlayPause();
    EXPECT_EQ(factory->engines.size(), 0) << "empty book: nothing happens";

    bookmarks.setBookmarks({chapter("Empty", {}), chapter("Two", {track(path("b.mp3"), 5)})});
    player->togglePlayPause();
    EXPECT_EQ(factory->engines.size(), 0) << "first chapter without tracks: nothing happens";

    const Track a1 = track(path("a1.mp3"), 5);
    bookmarks.setBookmarks({chapter("One", {a1, track(path("a2.mp3"), 5)})});
    player->togglePlayPause();
    EXPECT_EQ(player->playingState().playingTrackID(), a1.id());
    EXPECT_TRUE(player->playQueue().isEmpty());
}

// There are two sources for the current track: the single track being played, or the track behind
// the current queue step. Starting the chapter after b was played alone must switch to the second,
// which gives a, its first step.
TEST_F(PlayerStoreFixture, CurrentTrackFollowsSingleTrackOrQueueStep)
{
    const Track a = track(path("a.mp3"), 5), b = track(path("b.mp3"), 5);
    const Bookmark one = chapter("One", {a, b});
    bookmarks.setBookmarks({one});
    EXPECT_EQ(player->currentTrackID(), std::nullopt);
    player->playTrack(b.id());
    EXPECT_EQ(player->currentTrackID(), b.id());
    player->playBookmark(one.id);
    EXPECT_EQ(player->currentTrackID(), a.id());
    player->nextTrack();
    EXPECT_EQ(player->currentTrackID(), b.id());
    player->stop();
    EXPECT_EQ(player->currentTrackID(), std::nullopt);
}

// A track whose comment holds a segment list takes one queue step for each segment, and the steps
// share the track's id. A segment gives a start and a length, and the step turns them into start
// and end: 40 and 20 become 40 to 60, 0 and 15 become 0 to 15.
TEST_F(PlayerStoreFixture, QueueOfCrossFileChapterHasOneStepPerSegment)
{
    const Track plain = track(path("one.mp3"), 30);
    const QList<CrossFileSegmentStore::Segment> segments = {
        {QUrl::fromLocalFile(path("two.mp3")), 40, 20, false}, {QUrl::fromLocalFile(path("three.mp3")), 0, 15, false}};
    const Track spanning = track(path("two.mp3"), 35, {}, false, CrossFileSegmentStore::encode(segments));
    const Track third = track(path("three.mp3"), 60);
    const Bookmark c = chapter("Across", {plain, spanning});
    // The second chapter makes three.mp3 a file of the book. The spanning track refers to it only
    // in its segment list, and a segment is played only if its file is known to the book.
    bookmarks.setBookmarks({c, chapter("Rest", {third})});

    player->playBookmark(c.id);
    const QList<PlayerStore::PlayQueueEntry> expected = {
        {plain.id(), plain.url(), std::nullopt, std::nullopt},
        {spanning.id(), segments[0].url, 40.0, 60.0},
        {spanning.id(), segments[1].url, 0.0, 15.0}};
    EXPECT_EQ(player->playQueue(), expected);

    player->playBookmark(c.id, spanning.id());
    EXPECT_EQ(player->currentQueueIndex(), 1) << "starts at the track's first step";
    EXPECT_EQ(engine()->asset()->url(), segments[0].url);
    EXPECT_EQ(engine()->forwardEndTime(), 60.0);

    player->playBookmark(c.id, third.id());
    EXPECT_EQ(player->currentQueueIndex(), 0) << "a start track outside the chapter starts at step 0";

    // Played alone, the spanning track uses the start of its first segment but not its end. The
    // engine runs on past 60, because no queue exists to move on to the second segment.
    player->playTrack(spanning.id());
    EXPECT_EQ(engine()->asset()->url(), segments[0].url) << "alone, the first segment plays";
    EXPECT_EQ(engine()->forwardEndTime(), std::nullopt);
    ready();
    EXPECT_EQ(engine()->seeks, QList<double>{40.0});
}

// A file named only in a segment list plays when it is one of the book's own
// files, and a file outside the book never does.
TEST_F(PlayerStoreFixture, SegmentsPlayTheBooksOwnFilesOnly)
{
    const Track two = track(path("two.mp3"), 100), three = track(path("three.mp3"), 100);
    const QUrl outside = QUrl::fromLocalFile(QStringLiteral("/etc/passwd"));
    // Of the three segments the first is the track's own file, the second is a book file that no
    // chapter holds as a track, and the third is foreign. Without a source list only the first
    // survives; with it the second joins, and the third stays out in both cases.
    const Track spanning = two.withComment(CrossFileSegmentStore::encode(
        {{two.url(), 50, 50, false}, {three.url(), 0, 100, true}, {outside, 0, 10, false}}));
    const Bookmark q = chapter("q", {spanning});
    bookmarks.setBookmarks({q});

    player->playBookmark(q.id);
    EXPECT_EQ(player->playQueue().size(), 1) << "without the book's list only the chapter's own file is known";

    // The provider is read again when the chapter is played, so the queue must be built anew by a
    // second playBookmark. The first step then ends at 50 + 50 = 100.
    bookmarks.setSourceTracksProvider([&] { return QList<Track>{two, three}; });
    player->playBookmark(q.id);
    const QList<PlayerStore::PlayQueueEntry> expected = {{spanning.id(), two.url(), 50.0, 100.0},
                                                         {spanning.id(), three.url(), 0.0, 100.0}};
    EXPECT_EQ(player->playQueue(), expected);
}

// A chapter laid across many files reads the book's file list once for its
// queue, not once for each of its tracks, and a chapter without segment
// lists never.
TEST_F(PlayerStoreFixture, AChaptersQueueReadsTheBooksFilesOnce)
{
    QList<Track> files, spanning;
    for (int i = 0; i < 50; ++i) {
        const Track file = track(path(QStringLiteral("part%1.mp3").arg(i)), 10);
        files << file;
        spanning << file.withComment(CrossFileSegmentStore::encode({{file.url(), 0, 10, true}}));
    }
    const Bookmark across = chapter("Across", spanning), plain = chapter("Plain", {track(path("plain.mp3"), 10)});
    bookmarks.setBookmarks({across, plain});
    int reads = 0;
    bookmarks.setSourceTracksProvider([&] {
        ++reads;
        return files;
    });

    player->playBookmark(across.id);
    EXPECT_EQ(player->playQueue().size(), 50);
    EXPECT_EQ(reads, 1);
    reads = 0;
    player->playBookmark(plain.id);
    EXPECT_EQ(reads, 0);
}

// Three rules give a step its bounds. A note gives the start, and the track's length gives the
// end. Tracks that share one file lie one after another from the chapter's offset. A track with a
// file of its own plays whole, without bounds. Played alone, a track keeps its start but has no
// end.
TEST_F(PlayerStoreFixture, StepBoundsFromNoteSharedFileOrWholeFile)
{
    struct Expect {
        std::optional<double> seek; // start the load seeks to on ready
        std::optional<double> end;
    };
    // The end is checked before the engine is ready and the seek after it, as that is when the
    // store issues each. A length of 5000 lies beyond every bound used below. The whole seek list
    // is compared, so an unwanted extra seek fails too.
    const auto check = [&](const char* what, const Expect& e) {
        ASSERT_NE(engine(), nullptr) << what;
        EXPECT_EQ(engine()->forwardEndTime(), e.end) << what;
        engine()->becomeReady(5000);
        drainPlayerTasks();
        EXPECT_EQ(engine()->seeks, e.seek ? QList<double>{*e.seek} : QList<double>{}) << what;
    };

    // A chapter-start note: as a step start to start + the track's length; alone to the file's end.
    const Track noted = trackWithNote(path("long.m4b"), 300, R"({"chapterStart":600})");
    const Bookmark withNote = chapter("Noted", {noted});
    // Three tracks in one file.
    const Track s1 = track(path("one.m4b"), 50), s2 = track(path("one.m4b"), 60), s3 = track(path("one.m4b"), 70);
    // The offset of 100 places the tracks at 100 to 150, 150 to 210 and 210 to 280. The third step
    // therefore starts at 100 + 50 + 60 = 210.
    const Bookmark shared = chapter("Shared", {s1, s2, s3}, 100);
    // Three files.
    const Track d1 = track(path("d1.mp3"), 50), d2 = track(path("d2.mp3"), 60), d3 = track(path("d3.mp3"), 70);
    // Same lengths and the same offset, but three files. The offset must have no effect, since
    // positions in one file say nothing about another.
    const Bookmark separate = chapter("Separate", {d1, d2, d3}, 100);
    bookmarks.setBookmarks({withNote, shared, separate});

    player->playBookmark(withNote.id);
    check("note as step", {600.0, 900.0});
    // Stopping removes the engine, so the following load makes a new one with an empty seek list.
    // Otherwise a step in the same file would take the quick path and its seek would be added to
    // the earlier ones.
    player->stop();
    player->playTrack(noted.id());
    check("note alone", {600.0, std::nullopt});

    player->stop();
    player->playBookmark(shared.id, s3.id());
    check("shared file, third step", {210.0, 280.0});
    player->stop();
    player->playBookmark(shared.id);
    check("shared file, first step starts at the offset", {100.0, 150.0});
    player->stop();
    player->playTrack(s3.id());
    check("shared file, third track alone", {210.0, std::nullopt});

    player->stop();
    player->playBookmark(separate.id, d3.id());
    check("separate files, third step", {std::nullopt, std::nullopt});
    player->stop();
    player->playTrack(d3.id());
    check("separate files, third track alone", {std::nullopt, std::nullopt});
}

// The result is a start and a length, not an end. A segment counts only when both its start and
// its length are there, and then wins over chapterStart. Otherwise chapterStart is paired with the
// track's own length, 300 here. A note that is not a JSON object, or whose number is text, gives
// nothing.
TEST_F(PlayerStoreFixture, ChapterNoteReading)
{
    struct Case {
        const char* name;
        std::optional<QString> comment;
        std::optional<std::pair<double, double>> expected;
    };
    // The marker is matched exactly, case included, and may stand in the middle of a line. The
    // note runs from it to the end of that line, and the first marker decides.
    const QString m = QStringLiteral("__CHAPTER_META__:");
    const Case cases[] = {
        {"no comment", std::nullopt, std::nullopt},
        {"no marker", QStringLiteral("just tags"), std::nullopt},
        {"chapterStart", m + R"({"chapterStart":600})", std::make_pair(600.0, 300.0)},
        {"exponent", m + R"({"chapterStart":5e-05})", std::make_pair(5e-05, 300.0)},
        {"segment wins", m + R"({"segStart":10,"segDuration":20,"chapterStart":5})", std::make_pair(10.0, 20.0)},
        {"segStart alone falls back", m + R"({"segStart":10,"chapterStart":5})", std::make_pair(5.0, 300.0)},
        {"own line only", m + "  {\"chapterStart\":12.5}\nmore text {", std::make_pair(12.5, 300.0)},
        {"first of two notes", "a" + m + R"({"chapterStart":1})" + "\n" + m + R"({"chapterStart":2})",
         std::make_pair(1.0, 300.0)},
        {"not JSON", m + "{chapterStart:1}", std::nullopt},
        {"not an object", m + "[1,2]", std::nullopt},
        {"text number", m + R"({"chapterStart":"7"})", std::nullopt},
        {"marker case matters", QStringLiteral("__chapter_meta__:{\"chapterStart\":1}"), std::nullopt},
    };
    for (const Case& c : cases) {
        const Track t = track(path("x.mp3"), 300, {}, false, c.comment);
        EXPECT_EQ(PlayerStore::parseChapterMeta(t), c.expected) << c.name;
    }
}

// The end of a step leads to the next step, then to the first step of the next chapter, then to a
// stop. Each new file needs its own ready() before its end can be reported in a way that matches
// real playback.
TEST_F(PlayerStoreFixture, EndOfStepsAndChapters)
{
    const Track a1 = track(path("a1.mp3"), 5), a2 = track(path("a2.mp3"), 5);
    const Track b1 = track(path("b1.mp3"), 5), c1 = track(path("c1.mp3"), 5);
    const Bookmark a = chapter("A", {a1, a2}), b = chapter("B", {b1}), c = chapter("C", {c1});
    bookmarks.setBookmarks({a, b, c});

    player->playBookmark(a.id);
    ready();
    engine()->reachEnd();
    drainPlayerTasks();
    EXPECT_EQ(player->currentQueueIndex(), 1);
    EXPECT_EQ(engine()->asset()->url(), a2.url());

    ready();
    engine()->reachEnd();
    drainPlayerTasks();
    EXPECT_EQ(player->playingState().playingBookmarkID(), b.id) << "the next chapter follows";
    EXPECT_EQ(player->currentQueueIndex(), 0);

    player->playBookmark(c.id);
    ready();
    engine()->reachEnd();
    drainPlayerTasks();
    EXPECT_EQ(player->playingState(), PlayingState{}) << "after the last chapter playback stops";
    EXPECT_EQ(player->player(), nullptr);

    // A chapter removed while it plays: its last step's end stops.
    player->playBookmark(b.id);
    // The list changes after B was queued, so B keeps playing but its place in the book is gone. C
    // is still there, yet the store has no position to count from, and the end of the last step
    // stops instead of guessing.
    bookmarks.setBookmarks({a, c});
    ready();
    engine()->reachEnd();
    drainPlayerTasks();
    EXPECT_EQ(player->player(), nullptr);
}

TEST_F(PlayerStoreFixture, EndOfSingleTrackRewindsAndStaysLoaded)
{
    const Track t = track(path("t.mp3"), 100);
    bookmarks.setBookmarks({chapter("One", {t})});
    player->playTrack(t.id());
    ready(100);
    // Holding the rewind makes the moment between the end and the arrival at 0 visible. During it
    // the progress must still read 1.0; it drops to 0 only when the seek is reported as done.
    engine()->holdSeeks = true;
    engine()->position = 100;
    engine()->reachEnd();
    drainPlayerTasks();
    EXPECT_FALSE(player->playingState().isPlaying);
    EXPECT_EQ(player->playingState().playingTrackID(), t.id());
    EXPECT_DOUBLE_EQ(player->progress(), 1.0);
    EXPECT_EQ(engine()->seeks.last(), 0.0);
    engine()->heldCompletions.takeFirst()(true);
    drainPlayerTasks();
    EXPECT_DOUBLE_EQ(player->currentTime(), 0.0);
    EXPECT_DOUBLE_EQ(player->progress(), 0.0);
    // The engine was kept after the end, so Play resumes it from 0. The count of one engine shows
    // that no reload took place.
    player->togglePlayPause();
    EXPECT_TRUE(player->playingState().isPlaying);
    EXPECT_EQ(factory->engines.size(), 1) << "the same item plays again";
}

// A seek that is to start playback and is overtaken by a stop or a pause
// starts nothing: the player stays paused and the store does not show it
// playing. One the player refuses starts nothing either when it was to bring
// a freshly loaded file to its start; a step within the loaded file plays on
// from where the player is, as a completed seek there always does.
TEST_F(PlayerStoreFixture, AGivenUpStartSeekNeitherPlaysNorShowsPlaying)
{
    const QString file = path("long.m4b");
    const Track first = track(file, 50), second = track(file, 50);
    const Track noted = trackWithNote(path("noted.m4b"), 60, R"({"chapterStart":12.5})");
    const Bookmark shared = chapter("Shared", {first, second}), single = chapter("Noted", {noted});
    bookmarks.setBookmarks({shared, single});

    // One way to bring about a pending start seek. Each is combined with each way of giving the
    // seek up, six runs in all, and begin() must leave exactly one held completion for the loop to
    // take.
    struct Start {
        const char* name;
        std::function<void()> begin; // leaves one start seek held
        bool playsWhenRefused;       // a step in the loaded file plays on from where the player is
    };
    const Start starts[] = {
        {"next step in the loaded file",
         [&] {
             player->playBookmark(shared.id);
             ready(100);
             ASSERT_FLOAT_EQ(engine()->rate(), 1.0f);
             // Holding starts only after the first track plays, so that the step to the second is
             // the single seek left waiting. It goes to 50, where the second track begins after
             // the 50 seconds of the first.
             engine()->holdSeeks = true;
             player->nextTrack();
             ASSERT_EQ(engine()->seeks, QList<double>{50.0});
         },
         true},
        {"start of a fresh load",
         [&] {
             player->playTrack(noted.id());
             // Set before ready(), since the seek to the noted start is issued while that report
             // is handled.
             engine()->holdSeeks = true;
             ready(60);
             ASSERT_EQ(engine()->seeks, QList<double>{12.5});
         },
         false},
    };
    // A way for the seek to lose its purpose. The pause and the stop report the seek as finished,
    // so the store cannot rely on that flag alone: it must also notice that the user has changed
    // what is wanted.
    struct GiveUp {
        const char* name;
        std::function<void()> before; // what happens while the seek is under way
        bool finished;                 // what the player reports
        bool itemKept;
    };
    const GiveUp ways[] = {
        {"refused by the player", [] {}, false, true},
        {"paused meanwhile", [&] { player->togglePlayPause(); }, true, true},
        {"stopped meanwhile", [&] { player->stop(); }, true, false},
    };
    for (const Start& start : starts) {
        for (const GiveUp& way : ways) {
            SCOPED_TRACE(testing::Message() << start.name << ", " << way.name);
            // Clears what the previous combination left, so each run starts from a new engine and
            // an idle store.
            player->stop();
            start.begin();
            ASSERT_EQ(engine()->heldCompletions.size(), 1);
            FakePlaybackEngine* item = engine();
            // Copied out before the interruption, because a stop empties the state it comes from.
            const PlayingState::PlayingItem what = *player->playingState().item;
            // The completion is taken out first, since a stop may remove the engine together with
            // its list. Called afterwards, it stands for a seek that reports late.
            auto completion = item->heldCompletions.takeFirst();
            way.before();
            completion(way.finished);
            drainPlayerTasks();
            // The one exception in the table. In a file that was already playing, a refused seek
            // leaves the player at a sensible place and it plays on. A freshly loaded file would
            // start at its beginning instead of at 12.5, so there the refusal means silence.
            if (!way.finished && start.playsWhenRefused) {
                EXPECT_TRUE(player->playingState().isPlaying);
                EXPECT_EQ(player->playingState().item, what);
                EXPECT_FLOAT_EQ(item->rate(), 1.0f);
                continue;
            }
            EXPECT_FALSE(player->playingState().isPlaying);
            if (way.itemKept) {
                EXPECT_EQ(player->playingState().item, what);
                EXPECT_FLOAT_EQ(item->rate(), 0.0f) << "no playing from where the player happens to be";
            } else {
                EXPECT_EQ(player->playingState(), PlayingState{});
            }
        }
    }
}

// A newer seek overtakes an older one that was to start playback: the older
// one's completion starts nothing, and playback starts where the newer seek
// lands, once it is there.
TEST_F(PlayerStoreFixture, ANewerSeekTakesOverTheStartOfTheOneItOvertakes)
{
    const Track noted = trackWithNote(path("noted.m4b"), 100, R"({"chapterStart":12.5})");
    bookmarks.setBookmarks({chapter("Noted", {noted})});
    player->playTrack(noted.id());
    engine()->holdSeeks = true;
    ready(100);
    player->skipForward();
    ASSERT_EQ(engine()->seeks, (QList<double>{12.5, 42.5}));

    // The older seek reports success, yet it is no longer the newest. Starting on it would let the
    // sound be heard at a place the user has already skipped away from.
    engine()->heldCompletions.takeFirst()(true);
    drainPlayerTasks();
    EXPECT_FLOAT_EQ(engine()->rate(), 0.0f) << "the player is not yet where it is to play from";
    EXPECT_DOUBLE_EQ(player->currentTime(), 0.0);

    engine()->heldCompletions.takeFirst()(true);
    drainPlayerTasks();
    EXPECT_FLOAT_EQ(engine()->rate(), 1.0f);
    EXPECT_TRUE(player->playingState().isPlaying);
    EXPECT_DOUBLE_EQ(player->currentTime(), 42.5) << "the skip's own step still follows";
}

// A skip whose seek is refused, or overtaken by a newer one, does not
// refresh the published position; the newest seek's completion does.
TEST_F(PlayerStoreFixture, AGivenUpSkipLeavesThePublishedPositionAlone)
{
    player->loadAndPlay(QUrl::fromLocalFile(path("a.mp3")), std::nullopt, std::nullopt);
    ready(200);
    engine()->holdSeeks = true;

    player->skipForward();
    engine()->position = 7; // where the player stayed
    engine()->heldCompletions.takeFirst()(false);
    drainPlayerTasks();
    EXPECT_DOUBLE_EQ(player->currentTime(), 0.0) << "refused";

    player->skipForward();
    player->skipForward();
    engine()->position = 33; // on its way to the newer target
    engine()->heldCompletions.takeFirst()(true);
    drainPlayerTasks();
    EXPECT_DOUBLE_EQ(player->currentTime(), 0.0) << "overtaken";
    engine()->position = 60;
    engine()->heldCompletions.takeFirst()(true);
    drainPlayerTasks();
    EXPECT_DOUBLE_EQ(player->currentTime(), 60.0);
}

// Previous depends on how far into the step the player is. Beyond 3 seconds it restarts the step;
// below that it goes one step back, or from a chapter's first step to the chapter before. The very
// first step of the book has nothing before it and restarts.
TEST_F(PlayerStoreFixture, PreviousAndNextRules)
{
    const Track a1 = track(path("a1.mp3"), 50), a2 = track(path("a2.mp3"), 50), a3 = track(path("a3.mp3"), 50),
                a4 = track(path("a4.mp3"), 50), b1 = track(path("b1.mp3"), 50);
    const Bookmark a = chapter("A", {a1, a2, a3, a4}), b = chapter("B", {b1});
    bookmarks.setBookmarks({a, b});

    player->playBookmark(a.id, a4.id());
    ready();
    engine()->position = 2;
    player->previousTrack();
    EXPECT_EQ(player->currentQueueIndex(), 2) << "under 3 s: the step before";

    // The step back loaded another file, and a file that is not ready refuses seeks. It must be
    // ready before the restart below can seek to 0.
    ready();
    engine()->position = 10;
    player->previousTrack();
    EXPECT_EQ(player->currentQueueIndex(), 2) << "over 3 s: restart";
    EXPECT_EQ(engine()->seeks.last(), 0.0);

    player->playBookmark(a.id);
    ready();
    engine()->position = 2;
    player->previousTrack();
    EXPECT_EQ(player->playingState().playingBookmarkID(), a.id);
    EXPECT_EQ(engine()->seeks.last(), 0.0) << "first step of the first chapter: restart the file";

    player->playBookmark(b.id);
    ready();
    engine()->position = 2;
    player->previousTrack();
    EXPECT_EQ(player->playingState().playingBookmarkID(), a.id) << "first step of a later chapter: previous chapter";
    // Going back across a chapter border lands on the first step of A, not on its last one, a4,
    // which would be the nearer in time.
    EXPECT_EQ(player->currentQueueIndex(), 0);

    player->playBookmark(b.id);
    // Compared after the call, because a reload of the same step would leave the playing chapter
    // unchanged and so pass the check above it unnoticed.
    const int enginesBefore = int(factory->engines.size());
    player->nextTrack();
    EXPECT_EQ(player->playingState().playingBookmarkID(), b.id) << "last step of the last chapter: nothing";
    EXPECT_EQ(int(factory->engines.size()), enginesBefore);

    player->playBookmark(a.id, a4.id());
    player->nextTrack();
    EXPECT_EQ(player->playingState().playingBookmarkID(), b.id);

    player->stop();
    player->previousTrack();
    player->nextTrack();
    EXPECT_EQ(player->playingState(), PlayingState{}) << "nothing plays: nothing happens";
}

// In a book of one long file every chapter is a piece of it: going back
// counts from where the chapter starts in the file, not from the file's start.
TEST_F(PlayerStoreFixture, PreviousInOneLongFileGoesByTheChapters)
{
    QList<Bookmark> list;
    // Chapter i begins at i * 300, so the five start at 0, 300, 600, 900 and 1200 and fill the
    // 1500 seconds the file is given below.
    for (int i = 0; i < 5; ++i)
        list.append(chapter(QString::number(i + 1),
                            {trackWithNote(path("book.m4b"), 300, QStringLiteral(R"({"chapterStart":%1})").arg(i * 300))}));
    bookmarks.setBookmarks(list);

    player->playBookmark(list[3].id);
    ready(1500);
    ASSERT_EQ(engine()->seeks.last(), 900.0);
    // The step starts at 900, so 901 is one second in and Previous goes to the chapter at 600.
    // Measured from the file's start it would be far beyond 3 seconds, and the chapter would
    // restart instead.
    engine()->position = 901;
    player->previousTrack();
    EXPECT_EQ(player->playingState().playingBookmarkID(), list[2].id) << "a second in: the chapter before";
    EXPECT_EQ(engine()->seeks.last(), 600.0);

    engine()->position = 610;
    player->previousTrack();
    EXPECT_EQ(player->playingState().playingBookmarkID(), list[2].id) << "ten seconds in: this chapter again";
    EXPECT_EQ(engine()->seeks.last(), 600.0);
    // The seeks are 900, 600 and 600, collected on one engine. Moving between chapters of the same
    // file stays on the quick path, which is also why the next chapter needs no ready().
    EXPECT_EQ(engine()->seeks.size(), 3);

    player->playBookmark(list[0].id);
    engine()->position = 1;
    player->previousTrack();
    EXPECT_EQ(player->playingState().playingBookmarkID(), list[0].id);
    EXPECT_EQ(engine()->seeks.last(), 0.0) << "the first chapter restarts";
}

// A request that cannot be met does not leave the earlier sound running. The unknown chapter comes
// while t plays, and the store must pause the engine and show nothing, the same result that a
// chapter without tracks gives.
TEST_F(PlayerStoreFixture, UnknownIdsLeaveThePlayerIdleAndPaused)
{
    const Track t = track(path("t.mp3"), 10);
    bookmarks.setBookmarks({chapter("One", {t}), chapter("Empty", {})});
    player->playTrack(t.id());
    ready();
    player->playBookmark(QUuid::createUuid());
    EXPECT_EQ(player->playingState(), PlayingState{});
    EXPECT_FLOAT_EQ(engine()->rate(), 0.0f);
    player->playTrack(QUuid::createUuid());
    EXPECT_EQ(player->playingState(), PlayingState{});
    player->playBookmark(bookmarks.bookmarks()[1].id);
    EXPECT_EQ(player->playingState(), PlayingState{}) << "a chapter without tracks plays nothing";
}

// The completion is moved out of the engine and called after the store is destroyed. The store's
// callbacks must detect that it is gone, both when called and when a queued task runs in the
// drain.
TEST_F(PlayerStoreFixture, LateCallbacksAfterTheStoreIsGoneDoNothing)
{
    player->loadAndPlay(QUrl::fromLocalFile(path("a.mp3")), std::nullopt, std::nullopt);
    ready(100);
    engine()->holdSeeks = true;
    player->skipForward();
    auto completion = engine()->heldCompletions.takeFirst();
    player.reset();
    completion(true);
    drainPlayerTasks(); // must not touch the destroyed store
    SUCCEED();
}

TEST_F(PlayerStoreFixture, ChapterEditsStopTheInstalledPlayer)
{
    const Track t = track(path("t.mp3"), 10);
    const Bookmark one = chapter("One", {t});
    bookmarks.setBookmarks({one});
    // The hooks are global, shared by the whole process. Installing them connects chapter edits to
    // this store, and the store must remove them in its destructor, or a later edit would call
    // into a destroyed object.
    player->installEditHooks();
    player->playBookmark(one.id);
    BookEditHooks::shared().stopPlaybackIfPlaying({one});
    drainPlayerTasks();
    EXPECT_EQ(player->playingState(), PlayingState{});
    EXPECT_EQ(player->player(), nullptr);

    player.reset();
    EXPECT_FALSE(BookEditHooks::shared().stopPlayback) << "a destroyed store leaves no hooks behind";
}

// While a track is heard (played as a track, not as its chapter), an edit
// that takes it away or moves it stops the player before the list changes;
// an edit that leaves it where it is lets it play on.
TEST_F(PlayerStoreFixture, EditsOfTheHeardTrackStopThePlayerFirst)
{
    const Track a = track(path("a.mp3"), 10), b = track(path("b.mp3"), 10), c = track(path("c.mp3"), 10);
    // The commands take a shared pointer, but the bookmarks are a plain member of the fixture. The
    // empty deleter keeps the shared pointer from deleting an object it does not own.
    const std::shared_ptr<BookmarksStore> store(&bookmarks, [](BookmarksStore*) {});
    const auto model = std::make_shared<ChapterViewModel>();
    const auto metadata = std::make_shared<BookMetadataStore>();
    // The command is made by a function and not stored ready-made, because each round builds new
    // chapters and the command needs the ids of that round.
    struct Case {
        const char* what;
        std::function<std::shared_ptr<UndoCommand>(const QList<Bookmark>&)> make;
        bool stops;
    };
    const QList<Case> cases = {
        {"delete the heard track",
         [&](const QList<Bookmark>&) {
             return std::make_shared<DeleteTracksCommand>(store, QSet<QUuid>{a.id()}, metadata, model);
         },
         true},
        {"delete another track of its chapter",
         [&](const QList<Bookmark>&) {
             return std::make_shared<DeleteTracksCommand>(store, QSet<QUuid>{b.id()}, metadata, model);
         },
         false},
        {"move the heard track to the next chapter",
         [&](const QList<Bookmark>& list) {
             return std::make_shared<MoveTracksCommand>(store, QList<QUuid>{a.id()}, list[1].id, 0);
         },
         true},
        {"move another track",
         [&](const QList<Bookmark>& list) {
             return std::make_shared<MoveTracksCommand>(store, QList<QUuid>{c.id()}, list[0].id, 0);
         },
         false},
        {"merge its chapter with the next",
         [&](const QList<Bookmark>& list) {
             return std::make_shared<MergeBookmarksCommand>(store, QList<QUuid>{list[0].id, list[1].id});
         },
         true},
        {"split its chapter",
         [&](const QList<Bookmark>& list) { return std::make_shared<SplitBookmarkCommand>(store, list[0].id); }, true},
    };
    player->installEditHooks();
    for (const Case& k : cases) {
        const QList<Bookmark> list{chapter("One", {a, b}), chapter("Two", {c})};
        bookmarks.setBookmarks(list);
        // The model and the bookmarks must describe the same tracks before a command runs, since
        // the delete commands work with both and an earlier round may have removed some.
        model->setTracks({a, b, c});
        model->tracksDidChange();
        // Played as a track, so the store knows only its id and no chapter. The edits that name
        // chapters, merging and splitting, must still be recognised as touching it.
        player->playTrack(a.id());
        ready();
        ASSERT_TRUE(player->playingState().item.has_value()) << k.what;
        BookmarksUndoManager history;
        history.execute(k.make(list));
        drainPlayerTasks();
        EXPECT_EQ(!player->playingState().item.has_value(), k.stops) << k.what;
        player->stop();
        drainPlayerTasks();
    }
}

// The newer store's hooks replace the older one's, as there is a single global set. The older
// store's destructor must then see that the installed hooks are not its own and leave them, while
// the newer one's still clears them.
TEST_F(PlayerStoreFixture, AnOlderPlayerGoingAwayLeavesTheNewerPlayersHooks)
{
    const Track t = track(path("t.mp3"), 10);
    const Bookmark one = chapter("One", {t});
    bookmarks.setBookmarks({one});
    auto older = std::make_unique<PlayerStore>(&bookmarks, settings.get(), factory);
    older->installEditHooks();
    player->installEditHooks();
    older.reset();
    ASSERT_TRUE(BookEditHooks::shared().stopPlayback);

    player->playBookmark(one.id);
    BookEditHooks::shared().stopPlaybackIfPlaying({one});
    drainPlayerTasks();
    EXPECT_EQ(player->playingState(), PlayingState{});
    player.reset();
    EXPECT_FALSE(BookEditHooks::shared().stopPlayback);
}

// Each request for playback checks for an output first. Without one, no engine is made, nothing is
// shown as playing and the signal goes out once for each request, three in all. Resuming a paused
// engine makes the same check and adds the fourth.
TEST_F(PlayerStoreFixture, WithoutAnAudioOutputNothingShowsPlayingAndTheUserIsTold)
{
    const Track a = track(path("a.mp3"), 5), b = track(path("b.mp3"), 5);
    const Bookmark one = chapter("One", {a, b});
    bookmarks.setBookmarks({one});
    QSignalSpy missing(player.get(), &PlayerStore::audioOutputMissing);
    factory->audioOutput = false;
    const std::function<void()> requests[] = {
        [&] { player->playBookmark(one.id); },
        [&] { player->playTrack(b.id()); },
        [&] { player->togglePlayPause(); },
    };
    for (const auto& request : requests) {
        request();
        EXPECT_FALSE(player->playingState().item);
        EXPECT_FALSE(player->playingState().isPlaying);
    }
    EXPECT_EQ(missing.count(), 3);
    EXPECT_TRUE(factory->engines.isEmpty());

    // The output goes away while paused: resuming stops instead.
    factory->audioOutput = true;
    player->playBookmark(one.id);
    ready();
    // Paused while an output still exists, so the item stays loaded. The next toggle finds the
    // output gone and must drop the engine and the item, instead of showing a track as playing
    // that cannot be heard.
    player->togglePlayPause();
    ASSERT_TRUE(player->playingState().item);
    factory->audioOutput = false;
    player->togglePlayPause();
    EXPECT_FALSE(player->playingState().item);
    EXPECT_EQ(player->player(), nullptr);
    EXPECT_EQ(missing.count(), 4);
}

// The player is told what the end of each item would load next, so it can
// prepare it: the queue's next step, else the next chapter's first step, with
// the bounds that step would be loaded with; nothing after the last chapter
// or for a track played alone.
TEST_F(PlayerStoreFixture, ThePlayerIsToldWhatFollowsEachItem)
{
    const Track a1 = track(path("a1.mp3"), 50), a2 = track(path("a2.mp3"), 60);
    const Track s1 = track(path("shared.m4b"), 50), s2 = track(path("shared.m4b"), 60);
    const Track n1 = trackWithNote(path("book.m4b"), 300, R"({"chapterStart":0})");
    const Track n2 = trackWithNote(path("book.m4b"), 200, R"({"chapterStart":300})");
    const Bookmark files = chapter("Files", {a1, a2}), shared = chapter("Shared", {s1, s2}, 100),
                   first = chapter("First", {n1}), second = chapter("Second", {n2});
    bookmarks.setBookmarks({files, shared, first, second});

    // The expected value is the load that the end of this item would cause, or nothing. It is
    // compared field by field with what the engine was told, since the engine receives an asset
    // and not an address.
    struct Case {
        const char* what;
        std::function<void()> play;
        std::optional<PlayerStore::LoadRequest> next;
    };
    // The bounds follow the usual step rules. Shared begins at its offset of 100, so its steps are
    // 100 to 150 and 150 to 210. The noted chapter begins at 300 and lasts 200, which gives 300 to
    // 500.
    const Case cases[] = {
        {"the queue's next file", [&] { player->playBookmark(files.id); },
         PlayerStore::LoadRequest{a2.url(), std::nullopt, std::nullopt}},
        {"the next chapter's first step", [&] { player->playBookmark(files.id, a2.id()); },
         PlayerStore::LoadRequest{s1.url(), 100.0, 150.0}},
        {"the next piece of a shared file", [&] { player->playBookmark(shared.id); },
         PlayerStore::LoadRequest{s2.url(), 150.0, 210.0}},
        {"the next chapter of one long file", [&] { player->playBookmark(first.id); },
         PlayerStore::LoadRequest{n2.url(), 300.0, 500.0}},
        {"nothing after the last chapter", [&] { player->playBookmark(second.id); }, std::nullopt},
        {"nothing after a track alone", [&] { player->playTrack(a1.id()); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        player->stop();
        c.play();
        ASSERT_NE(engine(), nullptr);
        // The engine is told when the load is issued, so this can be read without making the file
        // ready.
        const std::optional<PlaybackItem>& told = engine()->next;
        ASSERT_EQ(told.has_value(), c.next.has_value());
        if (!told)
            continue;
        ASSERT_NE(told->asset, nullptr);
        EXPECT_EQ(told->asset->url(), c.next->url);
        EXPECT_EQ(told->start, c.next->start);
        EXPECT_EQ(told->end, c.next->end);
    }
}

// When the player goes on by itself with the item it was told of, the queue,
// the chapter and what shows move with it as at the end of an item, but
// nothing is loaded, sought or paused: the sound flows on.
// A pause just before the player reports that it went on by itself (Space in
// a file's last sound): the queue moves on, the pause stays, and the next
// Space plays.
TEST_F(PlayerStoreFixture, APauseBeforeThePlayerGoesOnByItselfStays)
{
    const Track a1 = track(path("a1.mp3"), 50), a2 = track(path("a2.mp3"), 60), b1 = track(path("b1.mp3"), 70);
    const Bookmark a = chapter("A", {a1, a2}), b = chapter("B", {b1});
    bookmarks.setBookmarks({a, b});
    player->playBookmark(a.id);
    ready(50);
    FakePlaybackEngine* item = engine();
    // The two rounds are the two kinds of advance. The first goes from a1 to a2, step 1 of the
    // same chapter; the second from a2 to b1, step 0 of the next one. The expected index tells
    // them apart.
    for (const int index : {1, 0}) {
        SCOPED_TRACE(index == 1 ? "the chapter's next file" : "the next chapter");
        player->togglePlayPause();
        item->length = index == 1 ? 60 : 70;
        // The engine goes on although the user has just paused. The store has to follow with the
        // queue but must not take the advance as a wish to play.
        item->advance();
        drainPlayerTasks();
        EXPECT_EQ(player->currentQueueIndex(), index);
        EXPECT_FALSE(player->playingState().isPlaying) << "the pause stays";
        EXPECT_FLOAT_EQ(item->rate(), 0.0f);
        player->togglePlayPause();
        EXPECT_TRUE(player->playingState().isPlaying) << "the next Space plays";
        EXPECT_FLOAT_EQ(item->rate(), 1.0f);
    }
    EXPECT_EQ(player->playingState().playingBookmarkID(), b.id);
    EXPECT_EQ(factory->engines.size(), 1) << "no new player";
}

TEST_F(PlayerStoreFixture, APlayerGoingOnByItselfMovesTheQueueWithoutLoading)
{
    const Track a1 = track(path("a1.mp3"), 50), a2 = track(path("a2.mp3"), 60), b1 = track(path("b1.mp3"), 70);
    const Bookmark a = chapter("A", {a1, a2}), b = chapter("B", {b1});
    bookmarks.setBookmarks({a, b});
    player->playBookmark(a.id);
    ready(50);
    FakePlaybackEngine* item = engine();
    ASSERT_FLOAT_EQ(item->rate(), 1.0f);

    // The length changes before the advance is reported, as the store takes the new duration from
    // the engine while it handles the report. No ready() follows, since nothing is loaded.
    item->length = 60;
    item->advance();
    drainPlayerTasks();
    EXPECT_EQ(player->currentQueueIndex(), 1);
    EXPECT_EQ(player->currentTrackID(), a2.id());
    EXPECT_TRUE(player->playingState().isPlaying);
    EXPECT_FALSE(player->isLoading());
    EXPECT_EQ(factory->engines.size(), 1) << "no new player";
    EXPECT_TRUE(item->seeks.isEmpty()) << "no seek";
    EXPECT_FLOAT_EQ(item->rate(), 1.0f) << "not paused";
    EXPECT_DOUBLE_EQ(player->duration(), 60);
    // After each advance the store must name the next item again, otherwise the engine would have
    // nothing prepared for the end of a2.
    ASSERT_TRUE(item->next);
    EXPECT_EQ(item->next->asset->url(), b1.url()) << "then the next chapter";

    item->length = 70;
    item->advance();
    drainPlayerTasks();
    EXPECT_EQ(player->playingState(), (PlayingState{PlayingState::PlayingItem::bookmark(b.id), true}));
    EXPECT_EQ(player->currentQueueIndex(), 0);
    EXPECT_EQ(player->currentTrackID(), b1.id());
    EXPECT_EQ(factory->engines.size(), 1);
    EXPECT_TRUE(item->seeks.isEmpty());
    EXPECT_FLOAT_EQ(item->rate(), 1.0f);
    EXPECT_FALSE(item->next) << "nothing follows the last chapter";

    // Unlike advance(), this reports an end with nothing to go on to, so the store takes the
    // ordinary path and stops.
    item->reachEnd();
    drainPlayerTasks();
    EXPECT_EQ(player->playingState(), PlayingState{}) << "the end of the last item stops as before";
    EXPECT_EQ(player->player(), nullptr);
}

// A player that went on with an item the store no longer expects (the
// chapter list changed since it was told) is set right the ordinary way.
TEST_F(PlayerStoreFixture, APlayerGoingOnWithAnOutdatedItemIsSetRight)
{
    const Track a1 = track(path("a1.mp3"), 50), b1 = track(path("b1.mp3"), 70), c1 = track(path("c1.mp3"), 80);
    const Bookmark a = chapter("A", {a1}), b = chapter("B", {b1}), c = chapter("C", {c1});
    bookmarks.setBookmarks({a, b});
    player->playBookmark(a.id);
    ready(50);
    ASSERT_TRUE(engine()->next);
    // B was announced as the next item and is now gone from the book, with C in its place. When
    // the engine advances into b1, the store compares that with what should follow now and loads
    // c1 in a new engine.
    bookmarks.setBookmarks({a, c});

    engine()->advance();
    drainPlayerTasks();
    EXPECT_EQ(player->playingState().playingBookmarkID(), c.id);
    ASSERT_EQ(factory->engines.size(), 2) << "the chapter that follows now is loaded";
    EXPECT_EQ(engine()->asset()->url(), c1.url());
}

// A player that can take another file in place of its own (keeping its
// sound output) does so for every full load; what the earlier file reported
// late is ignored.
TEST_F(PlayerStoreFixture, OtherFilesLoadIntoTheSamePlayerWhenItCan)
{
    factory->replaceable = true;
    const Track a1 = track(path("a1.mp3"), 50), a2 = track(path("a2.mp3"), 60);
    const Bookmark a = chapter("A", {a1, a2});
    bookmarks.setBookmarks({a});
    player->playBookmark(a.id);
    ready(50);
    FakePlaybackEngine* item = engine();

    // The report is queued and waits until the drain. By then a2 is in the same engine, and taking
    // the end as a2's would stop playback, because a2 is the last step of the only chapter. With
    // one engine for both files the store cannot tell them apart by the engine itself.
    item->reachEnd(); // reported, but handled only after the user's next step
    player->nextTrack();
    EXPECT_EQ(factory->engines.size(), 1);
    EXPECT_EQ(item->replacements, 1);
    EXPECT_EQ(item->asset()->url(), a2.url());
    EXPECT_TRUE(player->isLoading());
    drainPlayerTasks();
    EXPECT_EQ(player->currentQueueIndex(), 1) << "the earlier file's end is stale";

    ready(60);
    EXPECT_FALSE(player->isLoading());
    EXPECT_TRUE(player->playingState().isPlaying);
    EXPECT_FLOAT_EQ(item->rate(), 1.0f);
    EXPECT_DOUBLE_EQ(player->duration(), 60);
}

// The decision is a plain function of four inputs, so it needs no player. Playing means pause,
// whatever is selected. A selected chapter comes before a selected track, and the track only sets
// the starting point when that chapter holds it. A track alone leads to the chapter it is in.
TEST(PlayStopDecision, PausesWhatPlaysElsePlaysTheSelectionInBookOrder)
{
    using K = PlayStopDecision::Kind;
    const Track a1 = track(QStringLiteral("/b/a1.mp3"), 5), a2 = track(QStringLiteral("/b/a2.mp3"), 5);
    const Track b1 = track(QStringLiteral("/b/b1.mp3"), 5);
    const Bookmark a = chapter("A", {a1, a2});
    const Bookmark b = chapter("B", {b1});
    const QList<Bookmark> book{a, b};
    // The chapters and tracks are sets, which have no order of their own. The choice between two
    // selected chapters must therefore come from the book: B and A selected gives A.
    struct Case {
        const char* what;
        bool playing;
        QList<Bookmark> bookmarks;
        QSet<QUuid> chapters;
        QSet<QUuid> tracks;
        PlayStopDecision expected;
    };
    const Case cases[] = {
        {"empty book", false, {}, {a.id}, {}, {K::emptyBook, {}, std::nullopt}},
        {"playing pauses whatever is selected", true, book, {b.id}, {}, {K::pause, {}, std::nullopt}},
        {"nothing selected", false, book, {}, {}, {K::nothingSelected, {}, std::nullopt}},
        {"two chapters: the first in book order", false, book, {b.id, a.id}, {}, {K::playBookmark, a.id, std::nullopt}},
        {"a selected track of the chapter starts it", false, book, {a.id}, {a2.id()}, {K::playBookmark, a.id, a2.id()}},
        {"a track of another chapter does not", false, book, {a.id}, {b1.id()}, {K::playBookmark, a.id, std::nullopt}},
        {"a track alone plays its chapter from it", false, book, {}, {b1.id()}, {K::playBookmark, b.id, b1.id()}},
        {"a track no chapter holds", false, book, {}, {QUuid::createUuid()}, {K::nothingSelected, {}, std::nullopt}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decidePlayStop(c.playing, c.bookmarks, c.chapters, c.tracks), c.expected) << c.what;
}

// An AAC file made by ffmpeg plays exactly its samples: its sample table
// counts them (the last, short frame included) where the edit list only
// gives the length to the millisecond.
TEST_F(PlayerStoreFixture, AnMp4FilePlaysExactlyTheSamplesItsTableCounts)
{
    // None of these counts is a multiple of 1024, the length of an AAC frame, so the last frame is
    // a short one each time; 54443 is 53 frames and 171 samples. Rounded to the millisecond it
    // would be 1.235 seconds, or 54463.5 samples, about 20 too many.
    for (const int samples : {54443, 100001, 44100}) {
        const QString file = path(QStringLiteral("exact%1.m4a").arg(samples));
        QProcess ffmpeg;
        ffmpeg.start(TestMedia::ffmpegPath(),
                     {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-af",
                      QStringLiteral("atrim=end_sample=%1").arg(samples), "-c:a", "aac", file});
        // The exit code means something only once the process has finished, so the wait comes
        // first. A program that cannot be started fails here too, as the wait then returns false.
        ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0) << samples;
        player->loadAndPlay(QUrl::fromLocalFile(file), std::nullopt, std::nullopt);
        ASSERT_NE(engine(), nullptr);
        const auto span = engine()->asset()->audioSpan();
        ASSERT_TRUE(span.has_value()) << samples;
        // The encoder puts one frame of 1024 samples ahead of the sound. At 44100 samples a second
        // that is about 0.0232 seconds, which the player has to leave out at the start.
        EXPECT_NEAR(span->leadIn, 1024.0 / 44100, 1e-9) << samples;
        EXPECT_NEAR(span->length * 44100, samples, 1e-6) << "not rounded to the millisecond";
    }
}

// Stopping with a follow-up: the player is asked to fade its sound out, and
// what follows runs once it has gone, or at once when nothing plays.
TEST_F(PlayerStoreFixture, StopThenRunsOnceThePlayerHasFadedOut)
{
    int ran = 0;
    player->stopThen([&] { ++ran; });
    EXPECT_EQ(ran, 1) << "nothing played";

    // Keeps the engine alive in its fading state after the store lets go of it, so that the time
    // between the stop and the end of the sound can be looked at.
    factory->holdFades = true;
    player->loadAndPlay(QUrl::fromLocalFile(path("a.mp3")), std::nullopt, std::nullopt);
    ready();
    // The engine leaves the store before it is deleted, and the factory's newest engine is no
    // longer the way to reach it. The guarded pointer follows it and turns null when it is
    // destroyed.
    QPointer<FakePlaybackEngine> faded = engine();
    ASSERT_TRUE(faded);
    player->stopThen([&] { ++ran; });
    EXPECT_EQ(player->player(), nullptr);
    EXPECT_FALSE(player->playingState().item);
    EXPECT_TRUE(faded->fadingOut);
    drainPlayerTasks();
    EXPECT_EQ(ran, 1) << "the sound still fades out";
    // The end of the engine is the signal that its sound is gone. The follow-up runs during this
    // deletion, with no drain in between.
    delete faded.data();
    EXPECT_EQ(ran, 2);
}
