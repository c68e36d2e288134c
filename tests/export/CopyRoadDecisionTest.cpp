// When the copy road is taken: parts whose decoder configurations match are
// joined as they are, whatever their container's extension or average bit
// rate; parts that differ in what a decoder is set up with are transcoded.

#include "export/ExportDecision.h"

#include "TestMedia.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct Part {
    const char* file;
    const char* codec = "aac";
    int sampleRate = 44100;
    int channels = 2;
    std::int64_t bitrate = 64000;
};

struct Book {
    QList<Bookmark> bookmarks;
    QList<QUrl> unique;
    QList<Track> all;
};

Book bookOf(const QList<Part>& parts, const QString& folder = QStringLiteral("/books"), bool cached = true)
{
    Book book;
    for (const Part& p : parts) {
        TrackFields f;
        f.id = QUuid::createUuid();
        f.url = QUrl::fromLocalFile(folder + QLatin1Char('/') + QString::fromUtf8(p.file));
        f.title = QString::fromUtf8(p.file);
        f.duration = 100;
        if (cached) {
            f.cachedCodec = QString::fromUtf8(p.codec);
            f.cachedSampleRate = p.sampleRate;
            f.cachedChannels = p.channels;
            f.cachedBitrate = p.bitrate;
        }
        Bookmark b;
        b.title = QStringLiteral("Chapter");
        b.tracks = {Track(f)};
        book.bookmarks.append(b);
        book.all.append(b.tracks.first());
        book.unique.append(f.url);
    }
    return book;
}

ExportDecision decide(const Book& book)
{
    return ExportDecisionService().decide(ExportSettings{}, book.bookmarks, book.unique, book.all);
}

} // namespace

TEST(CopyRoadDecision, EqualDecoderConfigurationsAreCopiedWhateverExtensionOrBitRate)
{
    using S = ExportDecision::Strategy;
    struct Case {
        const char* name;
        QList<Part> parts;
        S strategy;
        QStringList reasons;
    };
    const QList<Case> cases{
        // One encoder setting gives parts of 95 and 96 kb/s: still one configuration.
        {"m4a parts, bit rates a kbps apart", {{"1.m4a", "aac", 44100, 2, 95000}, {"2.m4a", "aac", 44100, 2, 96000}},
         S::passthroughConcat, {}},
        {"m4a, mp4 and m4b mixed", {{"1.m4a"}, {"2.MP4", "mp4a"}, {"3.m4b", "AAC-LC"}}, S::passthroughConcat, {}},
        {"one m4a", {{"only.m4a"}}, S::passthroughEntireFile, {}},
        {"sample rates differ", {{"1.m4a"}, {"2.m4a", "aac", 48000}}, S::transcode,
         {"format mismatch", "audio normalization (48000 Hz, stereo)"}},
        {"channel counts differ", {{"1.m4a"}, {"2.m4a", "aac", 44100, 1}}, S::transcode,
         {"format mismatch", "audio normalization (44100 Hz, stereo)"}},
        {"object types differ", {{"1.m4b"}, {"2.m4b", "he-aac"}}, S::transcode, {"format mismatch"}},
        // Raw AAC streams' packets go into the book as they stand (one alone
        // is joined into one, not copied whole); beside MP4 files' packets
        // their frame headers would stay on.
        {"raw aac streams", {{"1.aac"}, {"2.aac"}}, S::passthroughConcat, {}},
        {"one raw aac stream", {{"only.aac"}}, S::passthroughConcat, {}},
        {"raw aac beside mp4", {{"1.m4b"}, {"2.aac"}}, S::transcode, {"source is not M4B (zedudizok format)"}},
    };
    for (const Case& c : cases) {
        const ExportDecision d = decide(bookOf(c.parts));
        EXPECT_EQ(d.strategy, c.strategy) << c.name;
        EXPECT_EQ(d.reasons, c.reasons) << c.name;
    }
}

// Without cached facts the configuration is read from the files themselves:
// two AAC-LC files of different bit rates match, a mono one does not.
TEST(CopyRoadDecision, UncachedFilesAreComparedByTheirOwnConfiguration)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(TestMedia::makeTone(dir.filePath("a.m4a"), 1, 44100, 2, {"-c:a", "aac", "-b:a", "64k"}));
    ASSERT_TRUE(TestMedia::makeTone(dir.filePath("b.m4a"), 1, 44100, 2, {"-c:a", "aac", "-b:a", "96k"}));
    ASSERT_TRUE(TestMedia::makeTone(dir.filePath("c.m4a"), 1, 44100, 1, {"-c:a", "aac", "-b:a", "64k"}));
    const CachedDecisionFormatChecks checks;
    const Book same = bookOf({{"a.m4a"}, {"b.m4a"}}, dir.path(), false);
    EXPECT_TRUE(checks.sourcesShareFormat(same.unique, same.all));
    const Book mixed = bookOf({{"a.m4a"}, {"c.m4a"}}, dir.path(), false);
    EXPECT_FALSE(checks.sourcesShareFormat(mixed.unique, mixed.all));
}

// The whole-book decision the export window asks for: the same rule over the
// book's distinct files, and only the copy strategies count as a copy.
TEST(CopyRoadDecision, WholeBookDecisionCountsOnlyTheCopyStrategies)
{
    using S = ExportDecision::Strategy;
    // Two chapters cut from one file and one from another: two distinct sources.
    Book book = bookOf({{"1.m4a"}, {"2.m4a", "aac", 44100, 2, 95000}});
    Bookmark second = book.bookmarks.first();
    book.bookmarks.first().duration = 40;
    second.startOffset = 40;
    second.duration = 60;
    book.bookmarks.insert(1, second);
    const ExportDecisionService service;
    struct Case {
        const char* name;
        OutputFormat format;
        ChannelSetting channels;
        S strategy;
        bool copies;
    };
    const QList<Case> cases{
        {"one configuration", OutputFormat::m4b, ChannelSetting::automatic, S::passthroughConcat, true},
        {"mono asked of stereo", OutputFormat::m4b, ChannelSetting::mono, S::transcode, false},
        // A file per chapter encodes or copies chapter by chapter; the book's audio is not copied whole.
        {"one file per chapter", OutputFormat::mp3, ChannelSetting::automatic, S::multiFile, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportSettings settings;
        settings.outputFormat = c.format;
        settings.channels = c.channels;
        const ExportDecision whole = service.decideForBook(settings, book.bookmarks);
        EXPECT_EQ(whole.strategy, c.strategy);
        EXPECT_EQ(ExportDecisionService::copiesAudio(whole), c.copies);
        const ExportDecision direct = service.decide(settings, book.bookmarks, book.unique, book.all);
        EXPECT_EQ(whole.strategy, direct.strategy);
        EXPECT_EQ(whole.reasons, direct.reasons);
    }
}
