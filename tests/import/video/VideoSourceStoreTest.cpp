/*
 * Covers the store that links an extracted track to the video it came from. One long test
 * registers a source, then looks it up, adds a variant, moves the track back and forth and
 * resolves the original video; its steps build on each other, so their order matters. The second
 * test covers which audio languages a set of videos has in common.
 */
#include "import/video/VideoSourceStore.h"

#include "platform/SecurityScopedBookmark.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

VideoAudioStream stream(int index, const char* language)
{
    VideoAudioStream s;
    s.audioIndex = index;
    // A null language stands for a stream without a language tag and leaves the field as
    // constructed.
    if (language)
        s.language = QString::fromLatin1(language);
    return s;
}

} // namespace

TEST(VideoSourceStore, RegistrationLookupVariantsAndMoves)
{
    VideoSourceStore store;
    QTemporaryDir dir;
    const QString videoPath = dir.filePath(QStringLiteral("film.mkv"));
    QFile video(videoPath);
    ASSERT_TRUE(video.open(QIODevice::WriteOnly));
    video.write("not really a video");
    video.close();

    VideoSourceInfo info;
    info.id = QUuid::createUuid();
    info.bookmark = *SecurityScopedBookmark::create(QUrl::fromLocalFile(videoPath));
    info.streams = {stream(0, "eng"), stream(1, "jpn")};
    info.selectedAudioIndex = 0;
    // Nothing is created under out/, so the lookups below have to work from the path alone,
    // without asking the file system.
    const QUrl track = QUrl::fromLocalFile(dir.filePath(QStringLiteral("out/film.m4a")));
    info.variants.insert(0, track);
    store.registerSource(info, track);

    // Dot segments find the same source.
    EXPECT_TRUE(store.info(QUrl::fromLocalFile(dir.filePath(QStringLiteral("out/./x/../film.m4a")))));
    EXPECT_FALSE(store.info(QUrl::fromLocalFile(dir.filePath(QStringLiteral("out/other.m4a")))));

    const QUrl second = QUrl::fromLocalFile(dir.filePath(QStringLiteral("out/film (2).m4a")));
    // Set through "./" but expected back as the plain path, so the store must clean paths when it
    // writes as well as when it looks up.
    store.setVariant(QUrl::fromLocalFile(dir.filePath(QStringLiteral("out/./film (2).m4a"))), 1, info.id);
    store.setVariant(second, 1, QUuid::createUuid()); // unknown source: nothing
    EXPECT_EQ(store.allVariantURLs(), (QSet<QUrl>{track, second}));

    store.moveTrackPath(track, second, info.id);
    EXPECT_FALSE(store.info(track));
    ASSERT_TRUE(store.info(second));
    // A request made with the old name follows the move; moving back ends the trail.
    EXPECT_EQ(store.currentTrackURL(track).toLocalFile(), second.toLocalFile());
    // Moving back must not leave a circle of old names: track now stands for itself, and second
    // leads to track.
    store.moveTrackPath(second, track, info.id);
    EXPECT_EQ(store.currentTrackURL(track), track);
    EXPECT_EQ(store.currentTrackURL(second).toLocalFile(), track.toLocalFile());
    // Moves once more so that the source sits at second, where the check after clear() expects it
    // to be gone.
    store.moveTrackPath(track, second, info.id);

    // The original is found while it exists; gone, nothing.
    const auto original = store.resolveOriginal(info.id);
    ASSERT_TRUE(original);
    EXPECT_EQ(original->url.toLocalFile(), videoPath);
    // Gives up the access obtained by resolving before the file is removed.
    original->release();
    QFile::remove(videoPath);
    EXPECT_FALSE(store.resolveOriginal(info.id));
    EXPECT_FALSE(store.resolveOriginal(QUuid::createUuid()));

    store.clear();
    EXPECT_FALSE(store.info(second));
}

TEST(VideoSourceStore, CommonLanguages)
{
    using Lists = QList<QList<VideoAudioStream>>;
    // The result is an intersection by language, whatever the stream index or order. The untagged
    // stream adds nothing and does not spoil the result.
    EXPECT_EQ(VideoSourceStore::commonLanguages(Lists{{stream(0, "eng"), stream(1, "jpn")},
                                                      {stream(0, "jpn"), stream(1, "eng"), stream(2, nullptr)}}),
              (QSet<QString>{"eng", "jpn"}));
    EXPECT_TRUE(VideoSourceStore::commonLanguages(Lists{{stream(0, "eng")}, {stream(0, nullptr)}}).isEmpty());
    // A single video shares all its languages with itself. Codes are compared as written, so "eng"
    // and "en" remain two entries here and have nothing in common in the next check.
    EXPECT_EQ(VideoSourceStore::commonLanguages(Lists{{stream(0, "eng"), stream(1, "en")}}),
              (QSet<QString>{"eng", "en"}));
    EXPECT_TRUE(VideoSourceStore::commonLanguages(Lists{{stream(0, "eng")}, {stream(0, "en")}}).isEmpty());
    EXPECT_TRUE(VideoSourceStore::commonLanguages({}).isEmpty());
}
