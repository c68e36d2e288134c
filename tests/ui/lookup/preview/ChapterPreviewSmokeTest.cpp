// A preview across a file boundary through the book's real player and the
// platform's audio engine.

#include "PreviewTestSupport.h"
#include "TestMedia.h"
#include "TestSoundServer.h"
#include "book/BookmarksStore.h"
#include "book/PlayerStore.h"

#include <QAudioDevice>
#include <QElapsedTimer>
#include <QMediaDevices>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace PreviewTest;

namespace {

// Passes every call to the store's player and keeps the loads.
class RecordingPlayer : public PlayerStorePreviewPlayer {
public:
    using PlayerStorePreviewPlayer::PlayerStorePreviewPlayer;
    // The call is noted before it is forwarded, so the list keeps the order of the requests even
    // if the store's player reacts at once.
    void loadAndPlay(const QUrl& file, std::optional<double> start, std::optional<double> end) override
    {
        loads.append({PlayerCall::Kind::loadAndPlay, file, start, end, {}});
        PlayerStorePreviewPlayer::loadAndPlay(file, start, end);
    }
    QList<PlayerCall> loads;
};

} // namespace

// Starts at 0, 2 and 4 s are laid over two files of 3 s each. Chapter index 1 therefore needs two
// loads: the first file from 2.0 s, then the second up to 4 - 3 = 1.0 s.
TEST(ChapterPreviewSmoke, PreviewCrossesIntoTheNextFileOnTheRealPlayer)
{
    TestSoundServer::ensure();
    if (QMediaDevices::audioOutputs().isEmpty() || !makeDefaultPlaybackEngineFactory()->hasAudioOutput())
        GTEST_SKIP() << "no audio output device on this machine, so nothing can be played";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString one = dir.filePath(QStringLiteral("one.wav"));
    const QString two = dir.filePath(QStringLiteral("two.wav"));
    ASSERT_TRUE(TestMedia::makeTone(one, 3));
    ASSERT_TRUE(TestMedia::makeTone(two, 3));

    QSettings settings(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    BookmarksStore bookmarks;
    PlayerStore store(&bookmarks, &settings);
    // Holds a plain pointer to the store, so it is declared after the store and goes before it.
    auto player = std::make_shared<RecordingPlayer>(&store);
    const QList<Bookmark> book = {chapter(QStringLiteral("One"), {track(one, 3)}, 0, 3),
                                  chapter(QStringLiteral("Two"), {track(two, 3)}, 0, 3)};
    const QList<LookupTrack> tracks = startsOnly({0, 2'000, 4'000});
    // The callbacks read the local lists by reference, so both lists must outlive the preview.
    // Three looked-up chapters against two in the book give the count mismatch.
    ChapterPreviewPlayback preview({[&] { return tracks; },
                                    [] { return matchOf(ChapterMatchResult::Kind::countMismatch); },
                                    [&] { return book; }},
                                   player);

    // The second looked-up chapter: 2 s to 4 s of the book, the last second
    // of the first file and the first second of the second.
    preview.toggleChapterPreview(1);
    ASSERT_EQ(player->loads.size(), 1);
    QElapsedTimer clock;
    clock.start();
    // Waiting in short steps keeps the event loop running, which the player needs to get on. The
    // 15 s limit stops a silent backend from hanging the test.
    while (preview.playingChapterIndex() && clock.elapsed() < 15'000)
        QTest::qWait(50);
    // Skips only if the wait ran out with no item in the store, no second load and the preview
    // still on; other outcomes reach the checks below.
    if (store.playingState().item == std::nullopt && player->loads.size() == 1 && preview.playingChapterIndex())
        GTEST_SKIP() << "the media backend could not play the tone files here";
    EXPECT_EQ(preview.playingChapterIndex(), std::nullopt) << "the preview ended by itself";
    ASSERT_EQ(player->loads.size(), 2);
    EXPECT_EQ(player->loads[0].file, QUrl::fromLocalFile(one));
    EXPECT_EQ(player->loads[0].start, 2.0);
    EXPECT_EQ(player->loads[1].file, QUrl::fromLocalFile(two));
    EXPECT_EQ(player->loads[1].end, 1.0);
    // The clock starts after the first load was requested; 1.5 s leaves half a second of slack.
    EXPECT_GE(clock.elapsed(), 1'500) << "about two seconds of audio were played";
}
