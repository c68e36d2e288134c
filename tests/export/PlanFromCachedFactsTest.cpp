/*
 * Checks how an export plan is drawn from the codec, sample rate and channel count stored on each
 * track. The helpers make a track with chosen cached values and wrap it in a one-track bookmark.
 * The tests hand such bookmarks to ExportPlanBuilder::build, with callbacks that record each
 * question about a file. No audio file is created, so the paths serve only as names.
 */
#include "export/encoding/ExportPlanBuilder.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

// std::nullopt stands for a value the cache lacks, while 0 counts as cached and is judged without
// opening the file. Each call makes a new id, so two tracks with one path share the URL but not
// the id.
Track cachedTrack(const QString& path, std::optional<QString> codec, std::optional<std::int64_t> rate = 44100,
                  std::optional<std::int64_t> channels = 2)
{
    TrackFields f;
    f.id = QUuid::createUuid();
    f.url = QUrl::fromLocalFile(path);
    f.title = QStringLiteral("t");
    f.duration = 10;
    f.cachedCodec = std::move(codec);
    f.cachedSampleRate = rate;
    f.cachedChannels = channels;
    return Track(f);
}

Bookmark bookmarkOf(const Track& track)
{
    Bookmark b;
    b.title = QStringLiteral("Chapter");
    b.tracks = {track};
    return b;
}

} // namespace

// The plan answers from what the import cached and opens only the files whose
// cache lacks codec, sample rate or channel count.
TEST(ExportPlanCachedFacts, OpensOnlyFilesWithoutCachedFacts)
{
    const QList<Bookmark> bookmarks{
        bookmarkOf(cachedTrack("/b/a.m4b", QStringLiteral("aac"))),
        bookmarkOf(cachedTrack("/b/b.m4a", QStringLiteral("AAC-LC"))),
        bookmarkOf(cachedTrack("/b/c.mp3", QStringLiteral("mp3"))),
        bookmarkOf(cachedTrack("/b/d.m4b", QStringLiteral("aac"), 0)),
        bookmarkOf(cachedTrack("/b/e.m4b", std::nullopt)),
        bookmarkOf(cachedTrack("/b/f.m4b", QStringLiteral("aac"), 44100, std::nullopt)),
        bookmarkOf(cachedTrack("/b/a.m4b", QStringLiteral("aac"))),
    };
    // Both callbacks append here, so the list shows how often and in what order files are asked
    // about, not which check asked.
    QList<QString> asked;
    ExportPlanBuilder::SourceChecks checks;
    checks.isAACSource = [&](const QUrl& url) {
        asked.append(url.fileName());
        return true;
    };
    checks.formatReadable = [&](const QUrl& url) {
        asked.append(url.fileName());
        return url.fileName() != QLatin1String("f.m4b");
    };
    const auto plan = ExportPlanBuilder::build(bookmarks, ExportSettings{}, checks);
    // Seven bookmarks name six files, as a.m4b comes twice.
    EXPECT_EQ(plan.uniqueURLs.size(), 6);
    EXPECT_EQ(asked, (QList<QString>{"e.m4b", "e.m4b", "f.m4b", "f.m4b"}));
    EXPECT_FALSE(plan.canPassthrough);
    // d.m4b fails on its cached rate of 0, f.m4b on the callback's answer; the reasons follow
    // bookmark order.
    EXPECT_EQ(plan.reasons, (QStringList{QStringLiteral("Not AAC format: c.mp3"),
                                         QStringLiteral("Incompatible for passthrough: d.m4b"),
                                         QStringLiteral("Incompatible for passthrough: f.m4b")}));
}

// A book whose every track is cached is planned without a single file check,
// and a missing file does not matter then.
TEST(ExportPlanCachedFacts, FullyCachedBookNeedsNoFile)
{
    QList<Bookmark> bookmarks;
    for (int i = 0; i < 40; ++i)
        bookmarks.append(bookmarkOf(cachedTrack(QStringLiteral("/nowhere/part%1.m4b").arg(i), QStringLiteral("mp4a"))));
    int asked = 0;
    ExportPlanBuilder::SourceChecks checks;
    // The comma expression counts the call and still answers false.
    checks.isAACSource = [&](const QUrl&) { return ++asked, false; };
    checks.formatReadable = [&](const QUrl&) { return ++asked, false; };
    const auto plan = ExportPlanBuilder::build(bookmarks, ExportSettings{}, checks);
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(plan.canPassthrough);
    EXPECT_EQ(plan.uniqueURLs.size(), 40);
    // The standard checks, too, never open a fully cached book's files.
    const auto standard = ExportPlanBuilder::build(bookmarks, ExportSettings{});
    EXPECT_TRUE(standard.canPassthrough);
}
