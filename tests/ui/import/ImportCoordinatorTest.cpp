/*
 * Runs the import coordinator against a bench of stores and a fake loader that lists the batches
 * and caching passes requested from it. An import loads its files in batches, fills the track list
 * and the bookmarks, and then starts a caching pass whose updates add facts such as codec and bit
 * rate to the tracks. With autoLoad or autoCache off, a test finishes a batch or pass itself by
 * its index, which lets it place a late answer between two runs. Time is read from clockNow, which
 * the tests move by hand, and spin lets queued work run before the next check.
 */
#include "ImportTestSupport.h"
#include "ProcessBounds.h"
#include "ui/import/ImportRules.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// For comparisons where order doesn't matter. Duplicates collapse in a set, so a test that cares
// about them has to check the list's size as well.
QSet<QUrl> asSet(const QList<QUrl>& urls)
{
    return QSet<QUrl>(urls.begin(), urls.end());
}

// The tracks with a codec and the given bit rate cached.
QList<Track> withFacts(const QList<Track>& tracks, std::int64_t bitrate)
{
    // Each track is rebuilt from a changed copy of its fields, so everything but codec and bit
    // rate carries over.
    QList<Track> out;
    for (const Track& t : tracks) {
        TrackFields f = t.fields();
        f.cachedCodec = QStringLiteral("mp3");
        f.cachedBitrate = bitrate;
        out << Track(f);
    }
    return out;
}

} // namespace

TEST(ImportCoordinatorRoad, FortyFiveNewFilesLoadInBatchesOfTwentyAndKnownFilesChangeNothing)
{
    ImportBench bench;
    // Collects the first number of each progress signal. The connection is made before the start,
    // or the opening 0 would be missed.
    QList<int> doneValues;
    QObject::connect(bench.coordinator.get(), &ImportCoordinator::progressChanged,
                     [&](int done, int) { doneValues << done; });
    const QList<QUrl> urls = bench.files(QStringLiteral("part"), 45);
    bench.start(urls);
    ASSERT_TRUE(bench.coordinator->waitForIdle(30000));

    ASSERT_EQ(bench.loader->batches.size(), 3);
    EXPECT_EQ(bench.loader->batches[0].urls.size(), 20);
    EXPECT_EQ(bench.loader->batches[1].urls.size(), 20);
    EXPECT_EQ(bench.loader->batches[2].urls.size(), 5);
    // One value at the start and one after each batch: 20, 20 + 20, and 40 + 5.
    EXPECT_EQ(doneValues, (QList<int>{0, 20, 40, 45}));
    EXPECT_EQ(bench.coordinator->total(), 45);
    EXPECT_FALSE(bench.coordinator->isImporting());
    EXPECT_FALSE(bench.coordinator->hasRunningImport());
    // Natural order: "part 2" before "part 10".
    EXPECT_EQ(bench.trackURLs(), urls);
    EXPECT_EQ(bench.bookmarks->bookmarks().size(), 45);
    // A new book: no undo step, the chapter layout is the unedited state.
    EXPECT_FALSE(bench.undo->canUndo());
    EXPECT_TRUE(bench.bookmarks->originalChapterSnapshot());

    // The same files again: nothing is loaded and nothing changes.
    const QList<Track> before = bench.chapters->tracks();
    // One file from the first batch and one from the last. The batch count staying at 3 shows that
    // neither was loaded again.
    bench.start({urls[3], urls[40]});
    ASSERT_TRUE(bench.coordinator->waitForIdle(30000));
    EXPECT_EQ(bench.loader->batches.size(), 3);
    EXPECT_EQ(bench.chapters->tracks(), before);
    EXPECT_EQ(bench.bookmarks->bookmarks().size(), 45);
    EXPECT_FALSE(bench.coordinator->isImporting());
}

TEST(ImportCoordinatorRoad, AddingToABookIsOneUndoStepAndTheCompletionCallbackSeesTheWholeList)
{
    ImportBench bench;
    // The first import calls back as well, so the entry of the second import is the one at index
    // 1.
    QList<QList<QUrl>> completed;
    bench.coordinator->setOnImportCompleted([&](const QList<QUrl>& urls) { completed << urls; });
    const QList<QUrl> first = bench.files(QStringLiteral("a"), 2);
    bench.start(first);
    ASSERT_TRUE(bench.coordinator->waitForIdle(30000));
    const QList<Bookmark> chaptersBefore = bench.bookmarks->bookmarks();
    ASSERT_EQ(chaptersBefore.size(), 2);

    const QList<QUrl> more = bench.files(QStringLiteral("b"), 3);
    bench.start(more);
    ASSERT_TRUE(bench.coordinator->waitForIdle(30000));
    EXPECT_EQ(bench.chapters->tracks().size(), 5);
    EXPECT_EQ(bench.bookmarks->bookmarks().size(), 5);
    ASSERT_TRUE(bench.undo->canUndo());
    // The completion is a step of its own after the import's last one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return completed.size() >= 2; }, workBoundMs));
    ASSERT_EQ(completed.size(), 2);
    // The callback gets all five files of the book, not just the three added ones.
    EXPECT_EQ(completed[1], bench.trackURLs());

    // A single undo takes away the three tracks together with their chapters. Nothing is left to
    // undo afterwards, so the first import recorded no step and the second exactly one.
    bench.undo->undo();
    EXPECT_EQ(bench.bookmarks->bookmarks(), chaptersBefore);
    EXPECT_EQ(bench.trackURLs(), first);
    EXPECT_FALSE(bench.undo->canUndo());
}

TEST(ImportCoordinatorRoad, WithoutAnUndoManagerAddedFilesStillGetChapters)
{
    ImportBench bench;
    bench.start(bench.files(QStringLiteral("a"), 2));
    ASSERT_TRUE(bench.coordinator->waitForIdle(30000));
    // Null stands in the place of the undo manager, so the chapters of the added files must not
    // depend on an undo step being recorded.
    bench.coordinator->startImport(bench.files(QStringLiteral("b"), 2), bench.chapters, bench.metadata,
                                   bench.bookmarks, nullptr);
    ASSERT_TRUE(bench.coordinator->waitForIdle(30000));
    EXPECT_EQ(bench.bookmarks->bookmarks().size(), 4);
    EXPECT_EQ(bench.chapters->tracks().size(), 4);
}

TEST(ImportCoordinatorRoad, RefusalsStopTheRoadBeforeAnythingLoads)
{
    ImportBench bench;
    // Mixed selection into an empty book.
    bench.start({QUrl::fromLocalFile(bench.dir.filePath("x.m4b")), QUrl::fromLocalFile(bench.dir.filePath("y.mp3"))});
    ASSERT_TRUE(bench.coordinator->waitForIdle(30000));
    ASSERT_EQ(bench.alerts->shown.size(), 1);
    EXPECT_EQ(bench.alerts->shown[0].title, QStringLiteral("Cannot import M4B with other formats"));
    // No batch was requested, so the refusal came before the loader was involved.
    EXPECT_TRUE(bench.loader->batches.isEmpty());
    EXPECT_TRUE(bench.chapters->tracks().isEmpty());

    // A library operation rewrites books: the busy alert, and a running import goes on.
    bench.loader->autoLoad = false;
    // The first batch stays open, which keeps this coordinator in the middle of an import while
    // the second one is refused.
    bench.start(bench.files(QStringLiteral("a"), 3));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bench.loader->batches.size() == 1; }, workBoundMs));
    ImportCoordinator::Services busy;
    bool exclusive = true;
    // The busy check is a service of the coordinator; a second coordinator shows it.
    busy.loader = bench.loader;
    busy.alerts = bench.alerts;
    busy.settings = &bench.settings;
    busy.exclusiveOperationRunning = [&] { return exclusive; };
    ImportCoordinator refusing(busy);
    // Both coordinators share the loader, the alerts and the stores, so a refusal that touched any
    // of them would disturb the running import.
    refusing.startImport(bench.files(QStringLiteral("b"), 1), bench.chapters, bench.metadata, bench.bookmarks, bench.undo);
    // The alert of the mixed selection is still the first in the list, hence the last one is read.
    EXPECT_EQ(bench.alerts->shown.last().title, QStringLiteral("Tolvane is busy"));
    EXPECT_FALSE(refusing.hasRunningImport());
    EXPECT_TRUE(bench.coordinator->isImporting());
    // Index 0 is right although this is the second start: the refused selection never made a
    // batch.
    bench.loader->completeBatch(0);
    ASSERT_TRUE(bench.coordinator->waitForIdle(30000));
    // Three tracks are the files of the running import alone. The one file given to the refusing
    // coordinator did not get in.
    EXPECT_EQ(bench.chapters->tracks().size(), 3);
}

TEST(ImportCoordinatorRoad, VideosAreReportedAsFailuresAndTheAudioGoesOn)
{
    ImportBench bench;
    const QUrl video = QUrl::fromLocalFile(bench.dir.filePath(QStringLiteral("film.mkv")));
    const QList<QUrl> audio = bench.files(QStringLiteral("a"), 2);
    // The video comes first, so its failure must not stop the files after it.
    bench.start({video, audio[0], audio[1]});
    ASSERT_TRUE(bench.coordinator->waitForIdle(30000));
    ASSERT_EQ(bench.alerts->shown.size(), 1);
    EXPECT_EQ(bench.alerts->shown[0].title, QStringLiteral("Some videos couldn’t be imported"));
    // Only the bullet and the file name are fixed here. The reason after the colon is left open.
    EXPECT_TRUE(bench.alerts->shown[0].message.startsWith(QStringLiteral("• film.mkv: ")));
    EXPECT_EQ(bench.trackURLs(), audio);
}

TEST(ImportCoordinatorRoad, RepairedAndSkippedFilesAreReportedOnce)
{
    ImportBench bench;
    const QList<QUrl> urls = bench.files(QStringLiteral("a"), 3);
    // A repaired file still becomes a track, an unreadable one does not. That leaves the first two
    // of the three files.
    bench.loader->repaired = {urls[0]};
    bench.loader->unreadable = {urls[2]};
    QSignalSpy reports(bench.coordinator.get(), &ImportCoordinator::importReportReady);
    bench.start(urls);
    ASSERT_TRUE(bench.coordinator->waitForIdle(30000));
    // One signal and one alert cover both kinds of trouble.
    EXPECT_EQ(reports.size(), 1);
    ASSERT_EQ(bench.alerts->shown.size(), 1);
    EXPECT_EQ(bench.alerts->shown[0].title, QStringLiteral("Import finished with warnings"));
    EXPECT_EQ(bench.trackURLs(), (QList<QUrl>{urls[0], urls[1]}));

    // Every file unreadable, into an empty book: empty book, report, no callback.
    ImportBench empty;
    bool called = false;
    empty.coordinator->setOnImportCompleted([&](const QList<QUrl>&) { called = true; });
    const QList<QUrl> bad = empty.files(QStringLiteral("bad"), 2);
    empty.loader->unreadable = asSet(bad);
    empty.start(bad);
    ASSERT_TRUE(empty.coordinator->waitForIdle(30000));
    EXPECT_TRUE(empty.chapters->tracks().isEmpty());
    EXPECT_TRUE(empty.bookmarks->bookmarks().isEmpty());
    ASSERT_EQ(empty.alerts->shown.size(), 1);
    // The title differs from the one above, where some tracks did arrive.
    EXPECT_EQ(empty.alerts->shown[0].title, QStringLiteral("Some files couldn't be imported"));
    EXPECT_FALSE(called);
    // With no tracks in the book, no caching pass is started either.
    EXPECT_TRUE(empty.loader->cachings.isEmpty());
}

TEST(ImportCoordinatorRoad, ProtectedAndXHEAACTracksArePublishedAfterCaching)
{
    ImportBench bench;
    // Holds the caching pass open, so that the test can supply the codecs itself.
    bench.loader->autoCache = false;
    const QList<QUrl> urls{QUrl::fromLocalFile(bench.dir.filePath("a.m4a")), QUrl::fromLocalFile(bench.dir.filePath("b.m4a")),
                           QUrl::fromLocalFile(bench.dir.filePath("c.m4a"))};
    // The second and third file both get the codec "aac" below, so the codec can't tell them
    // apart. Only this mark puts the second one on the xHE-AAC list.
    bench.loader->xheFiles = {urls[1]};
    bench.start(urls);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bench.loader->cachings.size() == 1; }, workBoundMs));
    QList<Track> cached;
    const QStringList codecs{"paac", "aac", "aac"};
    // The tracks of the pass are in the order of the URLs, so "paac" goes to the first file, the
    // one expected as protected.
    for (int i = 0; i < 3; ++i) {
        TrackFields f = bench.loader->cachings[0].tracks[i].fields();
        f.cachedCodec = codecs[i];
        cached << Track(f);
    }
    bench.loader->completeCaching(0, cached);
    ASSERT_TRUE(bench.coordinator->waitForIdle(30000));
    ASSERT_EQ(bench.coordinator->detectedDRMFiles().size(), 1);
    EXPECT_EQ(bench.coordinator->detectedDRMFiles()[0].url(), urls[0]);
    ASSERT_EQ(bench.coordinator->detectedXHEAACFiles().size(), 1);
    EXPECT_EQ(bench.coordinator->detectedXHEAACFiles()[0].url(), urls[1]);
}

// ---------------------------------------------------------------- interleavings

class ImportInterleaving : public ::testing::Test {
protected:
    // Gives each test a book of two imported tracks and only then turns automatic loading off.
    // From here on a batch waits until the test completes it.
    void SetUp() override
    {
        old = bench.files(QStringLiteral("old"), 2);
        bench.start(old);
        ASSERT_TRUE(bench.coordinator->waitForIdle(30000));
        oldTracks = bench.chapters->tracks();
        bench.loader->autoLoad = false;
        // The number of batches so far is also the index of the next one: a test's first run loads
        // at base, its second at base + 1.
        base = bench.loader->batches.size();
    }
    ImportBench bench;
    qsizetype base = 0;
    QList<QUrl> old;
    // Whole tracks, not just URLs, so a test can tell whether the existing ones came through
    // unchanged.
    QList<Track> oldTracks;
};

TEST_F(ImportInterleaving, ACancelledRunsLateBatchNeverReachesTheNewerRun)
{
    // 25 files need two batches, so a run that ignored its cancellation would ask for another one
    // after the first.
    const QList<QUrl> a = bench.files(QStringLiteral("a"), 25);
    bench.start(a);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bench.loader->batches.size() == base + 1; }, workBoundMs));
    const qsizetype batchA = base;
    const QList<QUrl> b = bench.files(QStringLiteral("b"), 3);
    bench.start(b);
    // Starting B cancels A at once, before the event loop has run.
    ASSERT_TRUE(bench.loader->batches[batchA].token->isCancelled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return bench.loader->batches.size() == base + 2; }, workBoundMs));
    const qsizetype batchB = base + 1;

    // A's batch arrives after B began loading.
    bench.loader->completeBatch(batchA);
    // Gives A's run the chance to go on with its late batch. Without this the checks below would
    // pass before anything had happened.
    bench.spin();
    EXPECT_EQ(bench.loader->batches.size(), base + 2) << "a cancelled run starts no further batch";
    EXPECT_TRUE(bench.coordinator->hasRunningImport()) << "A must not clear B's handle";
    EXPECT_TRUE(bench.coordinator->isImporting());

    bench.loader->completeBatch(batchB);
    ASSERT_TRUE(bench.coordinator->waitForIdle(30000));
    // The set leaves the order open. The count below adds that none of the 2 + 3 tracks is there
    // twice.
    EXPECT_EQ(asSet(bench.trackURLs()), asSet(old + b));
    EXPECT_EQ(bench.chapters->tracks().size(), 5);
    for (const Track& t : oldTracks)
        EXPECT_TRUE(bench.chapters->tracks().contains(t)) << "an existing track dropped out";
    EXPECT_EQ(bench.bookmarks->bookmarks().size(), 5);
}

TEST_F(ImportInterleaving, ResetStillStopsTheNewerRunAfterTheOldOneEnds)
{
    bench.start(bench.files(QStringLiteral("a"), 25));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bench.loader->batches.size() == base + 1; }, workBoundMs));
    bench.start(bench.files(QStringLiteral("b"), 3));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bench.loader->batches.size() == base + 2; }, workBoundMs));
    bench.loader->completeBatch(base); // A's late batch
    // A's run ends here while B's is still loading, which is the state the reset has to cope with.
    bench.spin();

    bench.coordinator->reset(bench.chapters);
    // The token belongs to B, whose batch follows A's in the loader's list.
    EXPECT_TRUE(bench.loader->batches[base + 1].token->isCancelled()) << "reset must reach B";
    EXPECT_FALSE(bench.coordinator->hasRunningImport());
    EXPECT_FALSE(bench.coordinator->isImporting());
    EXPECT_EQ(bench.coordinator->total(), 0);
    EXPECT_TRUE(bench.chapters->tracks().isEmpty());

    bench.loader->completeBatch(base + 1); // B's batch after the reset
    // Waits for B's run to end, so the empty list below holds after its late batch and not only
    // right after the reset.
    ASSERT_TRUE(bench.coordinator->waitForIdle(30000));
    EXPECT_TRUE(bench.chapters->tracks().isEmpty()) << "a stopped run must not bring tracks back";
}

TEST_F(ImportInterleaving, ACancelledRunPutsItsSnapshotBack)
{
    bench.start(bench.files(QStringLiteral("a"), 3));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bench.loader->batches.size() == base + 1; }, workBoundMs));
    // A newer import that is refused (an M4B into a book of MP3 files) cancels A.
    bench.start({QUrl::fromLocalFile(bench.dir.filePath(QStringLiteral("book.m4b")))});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bench.alerts->shown.isEmpty(); }, workBoundMs));
    // A is already cancelled. Its batch is completed so that the run can end and restore the book.
    bench.loader->completeBatch(base);
    ASSERT_TRUE(bench.coordinator->waitForIdle(30000));
    EXPECT_EQ(bench.chapters->tracks(), oldTracks);
    EXPECT_EQ(bench.bookmarks->bookmarks().size(), 2);
    EXPECT_FALSE(bench.coordinator->isImporting());
    // Neither the cancelled nor the refused import leaves an undo step behind.
    EXPECT_FALSE(bench.undo->canUndo());
}

TEST_F(ImportInterleaving, ALateCachingUpdateNeitherRestoresARemovedTrackNorDropsNewTracks)
{
    // The caching pass of the first import is still running.
    ASSERT_EQ(bench.loader->cachings.size(), 1);
    // Batches load by themselves again, so the new import gets as far as its caching pass, which
    // is then held open.
    bench.loader->autoLoad = true;
    bench.loader->autoCache = false;
    const QList<QUrl> b = bench.files(QStringLiteral("b"), 2);
    bench.start(b);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bench.loader->cachings.size() == 2; }, workBoundMs));
    ASSERT_EQ(bench.chapters->tracks().size(), 4);

    // The user removes one of the new tracks while the second pass runs.
    QList<Track> kept = bench.chapters->tracks();
    const Track removed = kept.takeLast();
    bench.chapters->setTracks(kept);
    bench.chapters->tracksDidChange();

    // An update of the current pass: facts merge in, the removed track stays removed.
    FakeTrackLoader::Caching& current = bench.loader->cachings[1];
    // Built from the list the pass started with, which still holds the removed track. Three tracks
    // afterwards, not four, show that an update is merged into the current list and doesn't
    // replace it.
    QList<Track> enriched;
    for (const Track& t : current.tracks) {
        TrackFields f = t.fields();
        f.cachedCodec = QStringLiteral("mp3");
        enriched << Track(f);
    }
    current.progress(enriched, 4, 4);
    bench.spin();
    EXPECT_EQ(bench.chapters->tracks().size(), 3);
    EXPECT_FALSE(bench.chapters->tracks().contains(removed));
    for (const Track& t : bench.chapters->tracks())
        EXPECT_EQ(t.cachedCodec(), std::optional<QString>(QStringLiteral("mp3")));

    // A late update of the earlier pass (the old book of two tracks) is dropped.
    FakeTrackLoader::Caching& stale = bench.loader->cachings[0];
    // The newer import has cancelled the pass of the earlier one.
    EXPECT_TRUE(stale.token->isCancelled());
    // This list knows only the two old tracks. Written as a whole, it would drop the new ones.
    stale.progress(stale.tracks, 2, 2);
    bench.spin();
    EXPECT_EQ(bench.chapters->tracks().size(), 3);
    for (const QUrl& url : b.mid(0, 1))
        EXPECT_TRUE(bench.trackURLs().contains(url));
    // The final result names the removed track as well, and must not bring it back either.
    bench.loader->completeCaching(1, enriched);
    ASSERT_TRUE(bench.coordinator->waitForIdle(30000));
    EXPECT_EQ(bench.chapters->tracks().size(), 3);
}

TEST(ImportCachingProgress, UpdatesTenthOfASecondApartPublishOncePer035Seconds)
{
    ImportBench bench;
    bench.loader->autoCache = false;
    bench.start(bench.files(QStringLiteral("a"), 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bench.loader->cachings.size() == 1; }, workBoundMs));
    int published = 0;
    QObject::connect(bench.chapters.get(), &ChapterViewModel::tracksChanged, [&] { ++published; });
    FakeTrackLoader::Caching& pass = bench.loader->cachings[0];
    // The clock goes from 200.1 to 201.0. After the write at 0.1 the next is due from 0.45 on, so
    // the update at 0.5 publishes, then the one at 0.9. The last comes just 0.1 s later but is
    // published because done equals the total.
    for (int i = 1; i <= 10; ++i) {
        bench.clockNow = 200.0 + 0.1 * i;
        // Every update brings new facts.
        pass.progress(withFacts(pass.tracks, 1000 * i), i, 10);
        bench.spin();
    }
    // At 0.1, 0.5 and 0.9 s, and the final update.
    EXPECT_EQ(published, 4);
    // The last update carried 1000 * 10, so no facts were lost by the updates in between being
    // held back.
    for (const Track& t : bench.chapters->tracks())
        EXPECT_EQ(t.cachedBitrate(), std::optional<std::int64_t>(10000));

    // Updates that come while the window's thread is busy join into one
    // write, which carries the last facts.
    published = 0;
    // The steps of 0.5 s are longer than the interval, so time alone would let each update
    // through. The event loop doesn't run inside this loop, which is what joins them.
    for (int i = 1; i <= 10; ++i) {
        bench.clockNow = 300.0 + 0.5 * i;
        pass.progress(withFacts(pass.tracks, 20000 + 1000 * i), i, 10);
    }
    bench.spin();
    EXPECT_EQ(published, 1);
    // 20000 + 1000 * 10 is the value of the last update.
    for (const Track& t : bench.chapters->tracks())
        EXPECT_EQ(t.cachedBitrate(), std::optional<std::int64_t>(30000));
    bench.loader->completeCaching(0, pass.tracks);
    ASSERT_TRUE(bench.coordinator->waitForIdle(30000));
}

TEST(ImportCachingProgress, EachUpdateHandsOnOnlyTheTracksWhoseFactsCameSince)
{
    ImportBench bench;
    bench.loader->autoCache = false;
    bench.start(bench.files(QStringLiteral("a"), 6));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bench.loader->cachings.size() == 1; }, workBoundMs));
    FakeTrackLoader::Caching& pass = bench.loader->cachings[0];
    QList<QList<Track>> handed; // what each published update put into the track list
    // The signal comes before the list is replaced, so the view model still has the old tracks to
    // compare with. The comparison goes by index and needs both lists in the same order and of the
    // same length.
    QObject::connect(bench.chapters.get(), &ChapterViewModel::tracksWillChange, [&](const QList<Track>& next) {
        QList<Track> changed;
        for (qsizetype i = 0; i < next.size(); ++i)
            if (!next[i].hasCachedFactsOf(bench.chapters->tracks()[i]))
                changed << next[i];
        handed << changed;
    });
    int chapterWrites = 0;
    QObject::connect(bench.bookmarks.get(), &BookmarksStore::bookmarksChanged, [&] { ++chapterWrites; });

    // The pass reports the whole list each time, the facts of more files in it.
    const auto upTo = [&](qsizetype count) {
        // Facts for the first count tracks, the others as the pass got them.
        return withFacts(pass.tracks.mid(0, count), 64000) + pass.tracks.mid(count);
    };
    // The chapters' copies take the facts on a worker: each write is waited for.
    const auto report = [&](qsizetype count, int done, int writesThen) {
        // A full second is longer than the update interval, so a missing write can't be put down
        // to timing.
        bench.clockNow += 1.0;
        pass.progress(upTo(count), done, 6);
        bench.spin();
        // writesThen is the number of writes since the start, not of this report. The wait ends as
        // soon as it is reached, so a surplus write shows up in a later check.
        EXPECT_TRUE(QTest::qWaitFor([&] { return chapterWrites == writesThen; }, workBoundMs)) << chapterWrites;
    };
    // The number of tracks with facts and the number reported as done are independent: the second
    // report has facts for five tracks at done 4, so the third brings nothing new at done 5.
    report(2, 2, 1);
    report(5, 4, 2);
    report(5, 5, 2); // nothing new: nothing is written
    report(6, 6, 3);
    // Four reports, three writes: 2 tracks, then 5 - 2 = 3, none, and 6 - 5 = 1.
    ASSERT_EQ(handed.size(), 3);
    EXPECT_EQ(handed[0].size(), 2);
    EXPECT_EQ(handed[1].size(), 3);
    EXPECT_EQ(handed[2].size(), 1);
    EXPECT_EQ(chapterWrites, 3);
    for (const Track& t : bench.chapters->tracks())
        EXPECT_EQ(t.cachedBitrate(), std::optional<std::int64_t>(64000));
    // The bookmarks hold tracks of their own, so the facts have to reach them too.
    for (const Bookmark& b : bench.bookmarks->bookmarks())
        EXPECT_EQ(b.tracks.first().cachedBitrate(), std::optional<std::int64_t>(64000));
    bench.loader->completeCaching(0, upTo(6));
    ASSERT_TRUE(bench.coordinator->waitForIdle(30000));
}

TEST(ImportCachingProgress, AManyFilePassWritesTheBookInPortionsNotPerFile)
{
    // Facts arriving slower than the update interval, file by file: the
    // book is written about once per portion of the files, the event loop
    // running between the updates, and the last update carries every fact.
    constexpr int total = 400;
    ImportBench bench;
    bench.loader->autoCache = false;
    bench.start(bench.files(QStringLiteral("a"), total));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bench.loader->cachings.size() == 1; }, workBoundMs));
    int trackWrites = 0;
    int chapterWrites = 0;
    QObject::connect(bench.chapters.get(), &ChapterViewModel::tracksChanged, [&] { ++trackWrites; });
    QObject::connect(bench.bookmarks.get(), &BookmarksStore::bookmarksChanged, [&] { ++chapterWrites; });
    FakeTrackLoader::Caching& pass = bench.loader->cachings[0];
    QList<Track> reported = pass.tracks;
    for (int done = 1; done <= total; ++done) {
        // Adds the facts of one more file and keeps the earlier ones, as the pass reports its
        // whole list each time.
        reported[done - 1] = withFacts({reported[done - 1]}, 64000).first();
        // One second per file is beyond the update interval, so the interval by itself would allow
        // a write for each of the 400 files.
        bench.clockNow += 1.0;
        pass.progress(reported, done, total);
        // Updates queued between two turns of the event loop can join, so it runs once per ten
        // files and not after each one.
        if (done % 10 == 0)
            bench.spin(1);
    }
    bench.spin();
    // The chapters' copies take the last facts on a worker.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return std::all_of(bench.bookmarks->bookmarks().begin(), bench.bookmarks->bookmarks().end(),
                               [](const Bookmark& b) { return b.tracks.first().cachedBitrate() == 64000; });
        },
        workBoundMs));
    // At least two writes show that the book fills while the pass runs and not only at its end.
    // The upper bound depends on the number of portions, not on the number of files.
    EXPECT_GE(trackWrites, 2);
    EXPECT_LE(trackWrites, ImportRules::cachingUpdatePortions + 2);
    EXPECT_GE(chapterWrites, 2);
    EXPECT_LE(chapterWrites, ImportRules::cachingUpdatePortions + 2);
    for (const Track& t : bench.chapters->tracks())
        EXPECT_EQ(t.cachedBitrate(), std::optional<std::int64_t>(64000));
    for (const Bookmark& b : bench.bookmarks->bookmarks())
        EXPECT_EQ(b.tracks.first().cachedBitrate(), std::optional<std::int64_t>(64000));
    bench.loader->completeCaching(0, reported);
    ASSERT_TRUE(bench.coordinator->waitForIdle(30000));
}

TEST(ImportCoordinatorLog, BlocksOfAFixedRunAsGoldenText)
{
    ImportBench bench;
    bench.logActive = true;
    // Moves the clock while the batch loads. Two files make one batch, so loading and total both
    // read 1.50 s and collecting reads 0.
    bench.loader->onLoad = [&] { bench.clockNow += 1.5; };
    // Given in the order 10, 2. The lines about input and loading keep that order, while the final
    // track order and the chapters are sorted naturally. The files are never created, hence
    // "exists=false".
    const QList<QUrl> urls{QUrl::fromLocalFile(bench.dir.filePath("Chapter 10.mp3")),
                           QUrl::fromLocalFile(bench.dir.filePath("Chapter 2.mp3"))};
    bench.start(urls);
    ASSERT_TRUE(bench.coordinator->waitForIdle(30000));
    const QString rule(60, QChar(0x2550));
    const QString p2 = urls[1].fileName();
    // Each track lasts 2 seconds, so the second chapter starts at 0:02 and the total is 0:04.
    const QStringList expected{
        "LOG [Import] ========== IMPORT STARTED ==========",
        "LOG [Import] Input URLs: 2",
        "LOG [Import]   url[0] Chapter 10.mp3 isDir=false exists=false",
        "LOG [Import]   url[1] Chapter 2.mp3 isDir=false exists=false",
        "LOG [Import] Collected 2 files in 0.00s",
        "LOG [Import] After filter: 2 supported files (0 from video)",
        "LOG [Import] Metadata loaded: 2 tracks in 1.50s",
        "LOG [Import]   track[0] \"Chapter 10.mp3\" duration=2.0s codec=nil sr=nil chapters=0",
        "LOG [Import]   track[1] \"Chapter 2.mp3\" duration=2.0s codec=nil sr=nil chapters=0",
        "LOG [Import] Sidecar: auto-discovery next to 2 source file(s)",
        rule + "\n📥 IMPORT: Timing Summary\n" + rule
            + "\nFiles: 2\nFile Collection: 0 ms\nMetadata Loading: 1.50 s\nTotal: 1.50 s\n" + rule,
        rule + "\n📥 IMPORT: Final Track Order (2 tracks)\n" + rule
            + "\n  [1] Chapter 2.mp3 (0:02)\n  [2] Chapter 10.mp3 (0:02)\n" + rule,
        rule + "\n📥 IMPORT: Chapter Layout (2 chapters, initial import)\n" + rule
            + "\nBuilt from: one bookmark per file\n  ch[001] 0:00 (0:02) \"Chapter 2.mp3\"\n"
              "  ch[002] 0:02 (0:02) \"Chapter 10.mp3\"\nTotal: 0:04\n"
            + rule,
        "TAGS 2",
    };
    // The source analysis comes from the background pass, at no fixed place.
    QStringList got;
    // The analysis block is counted instead of compared, so it has to appear exactly once but may
    // stand anywhere.
    int analyses = 0;
    for (const QString& line : bench.logLines) {
        if (line.contains(QStringLiteral("📥 IMPORT: Source Analysis")))
            ++analyses;
        else
            got << line;
    }
    EXPECT_EQ(analyses, 1);
    // Joined into one text, the comparison also covers the order and the number of the blocks, and
    // a failure shows both texts in full.
    EXPECT_EQ(got.join("\n---\n").toStdString(), expected.join("\n---\n").toStdString());

    // Without a log session nothing is written.
    ImportBench quiet;
    // This bench leaves logActive as it is by default, and a complete import then has to log
    // nothing.
    quiet.start(quiet.files(QStringLiteral("a"), 1));
    ASSERT_TRUE(quiet.coordinator->waitForIdle(30000));
    EXPECT_TRUE(quiet.logLines.isEmpty());
}
