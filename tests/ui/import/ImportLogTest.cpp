#include "book/BookFixtures.h"
#include "ui/import/ImportLog.h"

#include <QBuffer>
#include <QImage>
#include <gtest/gtest.h>

using namespace ImportLog;

namespace {

// Sixty U+2550 characters. The same string stands above the title, below it and at the end of a
// block, so a change of its length breaks each whole-block comparison here.
const QString rule = QString(60, QChar(0x2550));

QString joined(const QStringList& lines)
{
    return lines.join(QLatin1Char('\n'));
}

// The values are given out of order on purpose: the expected lines list sample rates, channels and
// codecs sorted. The duration lies just under an hour, so rounding it up would show as 1h 0m.
// Bitrates stay unset, which is logged as a dash.
ZedudizokSourceInfo info()
{
    ZedudizokSourceInfo i;
    i.totalDuration = 3599.9;
    i.codecs = {QStringLiteral("aac"), QStringLiteral("alac")};
    i.sampleRates = {48000, 44100};
    i.channels = {2, 1};
    i.totalFileCount = 3;
    i.fileExtensions = {QStringLiteral("m4a"), QStringLiteral("m4b")};
    return i;
}

} // namespace

TEST(ImportLogBlocks, TimingAndElapsedFormats)
{
    // Below one second the unit is whole milliseconds; from 1.0 on it is seconds with two
    // decimals.
    EXPECT_EQ(formatElapsed(0.0424), QStringLiteral("42 ms"));
    EXPECT_EQ(formatElapsed(1.0), QStringLiteral("1.00 s"));
    // The fraction is dropped, not rounded: 3599.9 stays 59:59, and the hour field appears only
    // from 3600.
    EXPECT_EQ(formatClock(3599.9), QStringLiteral("59:59"));
    EXPECT_EQ(formatClock(3600), QStringLiteral("1:00:00"));
    // 0.0125 s is 12.5 ms and is expected as 13 ms, so milliseconds are rounded, unlike clock
    // times.
    EXPECT_EQ(joined(timingSummaryLines(3, 0.0125, 1.5, 2.25)),
              rule + "\n📥 IMPORT: Timing Summary\n" + rule
                  + "\nFiles: 3\nFile Collection: 13 ms\nMetadata Loading: 1.50 s\nTotal: 2.25 s\n" + rule);
}

TEST(ImportLogBlocks, FinalTrackOrderListsAtMost500Tracks)
{
    EXPECT_TRUE(finalTrackOrderLines({}).isEmpty());
    // 65.9 s gives 1:05, and 3725 s is 3600 + 2 × 60 + 5, so 1:02:05. The chapter suffix appears
    // only for the track that has marks.
    const QList<Track> two{track("/b/One.m4b", 65.9, {mark("A", 0)}), track("/b/Two.mp3", 3725)};
    EXPECT_EQ(joined(finalTrackOrderLines(two)),
              rule + "\n📥 IMPORT: Final Track Order (2 tracks)\n" + rule
                  + "\n  [1] One.m4b (1:05) — 1 embedded chapters\n  [2] Two.mp3 (1:02:05)\n" + rule);
    // With 501 tracks there are 4 + 500 + 1 = 505 lines, the extra one being the note just before
    // the closing rule.
    for (int count : {500, 501}) {
        QList<Track> many;
        for (int i = 0; i < count; ++i)
            many << track(QStringLiteral("/b/%1.mp3").arg(i), 1);
        const QStringList lines = finalTrackOrderLines(many);
        // Three frame lines above, one below.
        EXPECT_EQ(lines.size(), 4 + 500 + (count > 500 ? 1 : 0)) << count;
        if (count > 500) {
            EXPECT_EQ(lines[lines.size() - 2], QStringLiteral("  … +1 more tracks not listed"));
        }
    }
}

TEST(ImportLogBlocks, ChapterLayoutCountsTagsAndTotals)
{
    EXPECT_TRUE(chapterLayoutLines({}, {}, true).isEmpty());
    // B lies 0.1 s after A, closer than the 0.25 s named in the note further down.
    const Track marked = track("/b/book.m4b", 100, {mark("A", 0), mark("B", 0.1), mark("C", 50)});
    Bookmark first = chapter(QStringLiteral("A"), {marked}, 0, 50);
    // The negative length is printed as it is but moves nothing: the third chapter still starts at
    // 0:50, and the total is 50 + 50 = 100 s, or 1:40, where counting the -3 would give 1:37.
    // Quotes in the title are not escaped.
    Bookmark second = chapter(QStringLiteral("Say \"hi\""), {marked}, 50, -3);
    second.artworkData = QByteArray("x");
    Bookmark third = chapter(QStringLiteral("End"), {}, 0, 50);
    const QList<Bookmark> bookmarks{first, second, third};
    EXPECT_EQ(joined(chapterLayoutLines(bookmarks, {marked}, true)),
              rule + "\n📥 IMPORT: Chapter Layout (3 chapters, initial import)\n" + rule
                  + "\nBuilt from: 3 embedded chapter marks in 1 of 1 file(s)"
                    "\n  ch[001] 0:00 (0:50) \"A\""
                    "\n  ch[002] 0:50 (0:-3) [src+0:50, art] \"Say \"hi\"\""
                    "\n  ch[003] 0:50 (0:50) [0 parts] \"End\""
                    "\nTotal: 1:40\n"
                  + rule);
    // Two bookmarks from three marks: one mark collapsed, noted on a first import only.
    const QList<Bookmark> two{first, third};
    EXPECT_TRUE(chapterLayoutLines(two, {marked}, true)
                    .contains(QStringLiteral("Note: 1 chapter mark(s) collapsed — closer than 0.25 s to the previous one")));
    const QStringList added = chapterLayoutLines(two, {marked}, false);
    EXPECT_EQ(added[1], QStringLiteral("📥 IMPORT: Chapter Layout (2 chapters, added to existing book)"));
    EXPECT_FALSE(joined(added).contains(QStringLiteral("Note:")));
    // Sidecar chapters and video tracks.
    Bookmark side = chapter(QStringLiteral("S"), {track("/b/v.m4a", 10, {}, true)}, 0, 10);
    side.isSidecarChapter = true;
    EXPECT_EQ(chapterLayoutLines({side}, {track("/b/v.m4a", 10, {}, true)}, true)[3],
              QStringLiteral("Built from: 1 from a sidecar file · 1 video file(s) joined into one bookmark each"));
    EXPECT_EQ(chapterLayoutLines({chapter(QStringLiteral("P"), {track("/b/p.mp3", 5)}, 0, 5)}, {track("/b/p.mp3", 5)}, true)[3],
              QStringLiteral("Built from: one bookmark per file"));
}

TEST(ImportLogBlocks, SourceAnalysisVerdictsBitratesDurationAndCover)
{
    ZedudizokSourceInfo i = info();
    const QStringList lines = sourceAnalysisLines(i, std::nullopt, std::nullopt);
    EXPECT_EQ(joined(lines), rule + "\n📥 IMPORT: Source Analysis\n" + rule
                                 + "\nFiles: 3 M4A, M4B\nCodec: aac, alac (AAC-compatible)\nBitrate: —"
                                   "\nSample Rate: 44100 Hz, 48000 Hz\nChannels: mono, 2ch\nDuration: 59m\nCover: No\n"
                                 + rule);

    struct BitrateCase {
        QSet<std::int64_t> bps;
        std::optional<std::int64_t> fallback;
        QString text;
    };
    // The average is taken in bits per second and cut to whole kbps: 64000 and 128000 give 96,
    // while 128100 and 128900 give 128500, so 128. Two different rates keep the range form even
    // when both ends read alike. The fallback is already in kbps and is used when no rate is
    // known.
    const BitrateCase bitrates[] = {
        {{128000}, std::nullopt, QStringLiteral("Bitrate: 128 kbps")},
        {{64000, 128000}, std::nullopt, QStringLiteral("Bitrate: 64–128 kbps (avg: 96)")},
        {{128100, 128900}, std::nullopt, QStringLiteral("Bitrate: 128–128 kbps (avg: 128)")},
        {{}, 110, QStringLiteral("Bitrate: ~110 kbps (calculated)")},
    };
    for (const BitrateCase& c : bitrates) {
        i.bitratesBps = c.bps;
        i.avgBitrateKbpsFallback = c.fallback;
        EXPECT_EQ(sourceAnalysisLines(i, std::nullopt, std::nullopt)[5], c.text);
    }

    i.codecs = {QStringLiteral("mp3"), QStringLiteral("aac")};
    EXPECT_EQ(sourceAnalysisLines(i, std::nullopt, std::nullopt)[4], QStringLiteral("Codec: aac, mp3 (not AAC-compatible)"));
    // No codec at all still counts as AAC-compatible, and the empty list leaves two spaces in the
    // line.
    i.codecs = {};
    EXPECT_EQ(sourceAnalysisLines(i, std::nullopt, std::nullopt)[4], QStringLiteral("Codec:  (AAC-compatible)"));
    i.totalDuration = 3600;
    EXPECT_EQ(sourceAnalysisLines(i, std::nullopt, std::nullopt)[8], QStringLiteral("Duration: 1h 0m"));
    // More than two channels add a downmix line at index 8 and push the duration to 9. Going back
    // to stereo below restores the old positions, which the cover checks at index 9 rely on.
    i.channels = {2, 6};
    const QStringList surround = sourceAnalysisLines(i, std::nullopt, std::nullopt);
    EXPECT_EQ(surround[7], QStringLiteral("Channels: 2ch, 6ch"));
    EXPECT_EQ(surround[8],
              QStringLiteral("Downmix: 6ch mixed down to the book's stereo (centre and surrounds at −3 dB) or mono"));
    EXPECT_EQ(surround[9], QStringLiteral("Duration: 1h 0m"));
    i.channels = {2};
    EXPECT_EQ(sourceAnalysisLines(i, std::nullopt, std::nullopt)[8], QStringLiteral("Duration: 1h 0m"));

    // A real PNG is needed because format and size are read from the bytes. It is far smaller than
    // 1024 bytes, hence 0 KB.
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    EXPECT_EQ(sourceAnalysisLines(i, png, std::nullopt)[9], QStringLiteral("Cover: Yes (PNG 40×30, 0 KB)"));
    // Two bytes cannot be decoded, so the size passed in by the caller is printed and the format
    // stays unknown.
    EXPECT_EQ(sourceAnalysisLines(i, QByteArray("\xFF\xD8"), QSize(7, 9))[9], QStringLiteral("Cover: Yes (unknown 7×9, 0 KB)"));
    // 3000 / 1024 is 2.9 and is cut to 2 KB. With neither a readable image nor a given size, the
    // dimensions are left out.
    EXPECT_EQ(sourceAnalysisLines(i, QByteArray(3000, 'z'), std::nullopt)[9], QStringLiteral("Cover: Yes (unknown, 2 KB)"));
}
