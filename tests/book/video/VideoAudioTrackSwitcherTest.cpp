/*
 * Checks that a chapter's track can be switched between the audio streams of the video it came
 * from. The bench imports a video by probing it, extracting one stream to a file, registering that
 * file's URL and adding a chapter with the loaded track to the store. A switch is then asked for
 * by the URL of the current file and ends in a callback, which the bench turns into a plain return
 * value by running an event loop. Since a switch changes the track's URL, the tests read the track
 * again from the store after each one.
 */
#include "book/video/VideoAudioTrackSwitcher.h"

#include "book/BookFixtures.h"
#include "book/BookmarksStore.h"
#include "import/AudioMetadataService.h"
#include "media/video/VideoAudioExtraction.h"
#include "media/video/VideoAudioProbe.h"
#include "platform/SecurityScopedBookmark.h"

#include "TestMedia.h"
#include "VideoFixtures.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using VideoAudioTrackSwitcher::SwitchError;

namespace {

// A video imported as its first stream: the registry entry, the book and the folder.
struct SwitchBench {
    // Members are initialised in the order they are declared, so the directory must stay above the
    // folder path built from it.
    QTemporaryDir dir;
    QString folder = dir.filePath(QStringLiteral("ExtractedAudio"));
    VideoSourceStore registry;
    std::shared_ptr<BookmarksStore> store = std::make_shared<BookmarksStore>();

    // Returns the URL of the extracted file, which is the key for later switches. The chapter is
    // appended, so the first import is chapter 0 and the second chapter 1.
    QUrl importVideo(const QString& fixture, const QString& name, int audioIndex = 0)
    {
        const QString video = dir.filePath(name);
        VideoFixtures::copyTo(fixture, video);
        const VideoProbeResult probe = VideoAudioProbe(TestMedia::ffmpegPath()).probe(QUrl::fromLocalFile(video));
        const VideoAudioStream stream = probe.audioStreams.at(audioIndex);
        const VideoExtractionResult extracted =
            VideoAudioExtractionService(TestMedia::ffmpegPath()).extract(QUrl::fromLocalFile(video), stream, folder, 0);
        VideoSourceInfo info;
        info.id = QUuid::createUuid();
        info.bookmark = *SecurityScopedBookmark::create(QUrl::fromLocalFile(video));
        info.displayName = name;
        info.streams = probe.audioStreams;
        info.selectedAudioIndex = stream.audioIndex;
        info.variants.insert(stream.audioIndex, extracted.outputURL);
        registry.registerSource(info, extracted.outputURL);
        const QList<Track> loaded = AudioMetadataService().loadTracks({extracted.outputURL});
        QList<Bookmark> book = store->bookmarks();
        book << chapter(name, loaded);
        store->setBookmarks(book);
        return extracted.outputURL;
    }

    // The registry is handed over as a plain pointer to a member, so the bench has to outlive the
    // switches it starts.
    VideoAudioTrackSwitcher::Collaborators collaborators()
    {
        VideoAudioTrackSwitcher::Collaborators c;
        c.store = store;
        c.registry = &registry;
        c.folder = folder;
        c.ffmpegPath = TestMedia::ffmpegPath();
        return c;
    }

    std::optional<SwitchError> wait(const std::function<void(VideoAudioTrackSwitcher::Done)>& start)
    {
        QEventLoop loop;
        // Two layers: the outer one is empty until the callback has run, the inner one is empty
        // when the switch ended without an error.
        std::optional<std::optional<SwitchError>> result;
        start([&](std::optional<SwitchError> error) {
            result = error;
            loop.quit();
        });
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        // The callback may already have run inside start. Its quit would then have come before the
        // loop began and had no effect, and the loop would run on until the timer.
        if (!result)
            loop.exec();
        EXPECT_TRUE(result.has_value()) << "the switch never ended";
        // After a timeout an error is returned, so a caller that expects success fails too.
        return result.value_or(SwitchError::noSource);
    }
    std::optional<SwitchError> switchTrack(const QUrl& url, int index)
    {
        return wait([&](auto done) { VideoAudioTrackSwitcher::switchTrack(url, index, collaborators(), done); });
    }
    Track firstTrack(int chapterIndex = 0) const { return store->bookmarks().at(chapterIndex).tracks.first(); }
    int filesInFolder() const { return int(QDir(folder).entryList(QDir::Files).size()); }
};

} // namespace

TEST(VideoAudioTrackSwitcher, SwitchesThereAndBackAndWithoutTheVideo)
{
    SwitchBench bench;
    const QUrl first = bench.importVideo(VideoFixtures::movie(), QStringLiteral("Film.mkv"));
    const QString chapterTitle = bench.store->bookmarks().first().title;
    const QUuid oldID = bench.firstTrack().id();

    // The stream it carries already: nothing happens.
    EXPECT_EQ(bench.switchTrack(first, 0), std::nullopt);
    EXPECT_EQ(bench.firstTrack().id(), oldID);
    EXPECT_EQ(bench.filesInFolder(), 1);

    // To the commentary: a new file and a new track in the same chapter.
    EXPECT_EQ(bench.switchTrack(first, 1), std::nullopt);
    const Track switched = bench.firstTrack();
    EXPECT_NE(switched.id(), oldID);
    EXPECT_NE(switched.url(), first);
    EXPECT_NEAR(switched.duration(), 3.0, 0.2);
    EXPECT_FALSE(switched.fromVideo());
    EXPECT_EQ(bench.store->bookmarks().first().title, chapterTitle);
    // The registry entry follows the track: the old URL no longer has one, and the next switch
    // must be asked for by the new URL.
    EXPECT_FALSE(bench.registry.info(first));
    ASSERT_TRUE(bench.registry.info(switched.url()));
    EXPECT_EQ(bench.registry.info(switched.url())->selectedAudioIndex, 1);
    EXPECT_EQ(bench.filesInFolder(), 2);

    // Back again: the first file is reused, nothing is extracted.
    EXPECT_EQ(bench.switchTrack(switched.url(), 0), std::nullopt);
    EXPECT_EQ(bench.firstTrack().url(), first);
    EXPECT_EQ(bench.filesInFolder(), 2);

    // The video is gone: a stream with a file still switches; one without cannot.
    QFile::remove(bench.dir.filePath(QStringLiteral("Film.mkv")));
    EXPECT_EQ(bench.switchTrack(first, 1), std::nullopt);
    const QUrl commentary = bench.firstTrack().url();
    EXPECT_EQ(commentary, switched.url());
    // With this file and the video both removed, stream 0 can be neither reused nor extracted
    // again. The failed switch must leave the track on the commentary file.
    QFile::remove(first.toLocalFile());
    EXPECT_EQ(bench.switchTrack(commentary, 0), SwitchError::originalUnreachable);
    EXPECT_EQ(bench.firstTrack().url(), commentary);
    EXPECT_EQ(VideoAudioTrackSwitcher::message(SwitchError::originalUnreachable),
              QStringLiteral("The original video file is no longer available, so its audio track can’t be changed."));

    EXPECT_EQ(bench.switchTrack(QUrl::fromLocalFile(QStringLiteral("/nowhere/x.m4a")), 1), SwitchError::noSource);
    // The video is still gone here, yet the answer is noStream: an index the video does not offer
    // is reported ahead of the unreachable original.
    EXPECT_EQ(bench.switchTrack(commentary, 7), SwitchError::noStream);
    EXPECT_EQ(VideoAudioTrackSwitcher::message(SwitchError::noStream), QStringLiteral("Couldn’t switch the audio track."));
}

TEST(VideoAudioTrackSwitcher, SwitchesByLanguageAndQueuesSwitches)
{
    SwitchBench bench;
    const QUrl movie = bench.importVideo(VideoFixtures::movie(), QStringLiteral("Movie.mkv"));
    const QUrl other = bench.importVideo(VideoFixtures::twoStreamVideo(QStringLiteral("fra"), QStringLiteral("jpn")),
                                         QStringLiteral("Other.mp4"));
    // Plain audio and a track without a Japanese stream are left alone.
    const std::optional<SwitchError> error = bench.wait([&](auto done) {
        VideoAudioTrackSwitcher::switchTracks({QUrl::fromLocalFile(QStringLiteral("/plain.mp3")), movie, other},
                                              QStringLiteral("jpn"), bench.collaborators(), done);
    });
    // The unregistered file is skipped without an error in a switch by language, whereas
    // switchTrack answers noSource for such a URL.
    EXPECT_EQ(error, std::nullopt);
    // Both videos were imported on stream 0, so index 1 in each entry shows that both were
    // switched.
    EXPECT_EQ(bench.registry.info(bench.firstTrack(0).url())->selectedAudioIndex, 1);
    EXPECT_EQ(bench.registry.info(bench.firstTrack(1).url())->selectedAudioIndex, 1);

    // Two switches asked for at once run one after the other, in order.
    const QUrl movieNow = bench.firstTrack(0).url();
    QList<std::optional<SwitchError>> results;
    QEventLoop loop;
    VideoAudioTrackSwitcher::switchTrack(movieNow, 0, bench.collaborators(), [&](auto e) { results << e; });
    // Only the second callback ends the loop, so both results are in the list when the switches
    // finish in the order they were asked for.
    VideoAudioTrackSwitcher::switchTrack(movieNow, 1, bench.collaborators(), [&](auto e) {
        results << e;
        loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    // Stops the test when the timer ended the loop early, before the results are read by index.
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[0], std::nullopt);
    // The first switch moved the track to another file; the second, asked
    // for by the old name, follows it and ends on the stream asked for last.
    EXPECT_EQ(results[1], std::nullopt);
    EXPECT_EQ(bench.registry.info(bench.firstTrack(0).url())->selectedAudioIndex, 1);
    // The track went from stream 1 to 0 and back to 1, so it must end on the very file it started
    // from.
    EXPECT_EQ(bench.firstTrack(0).url(), movieNow);
}
