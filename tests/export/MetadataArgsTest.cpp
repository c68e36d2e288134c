/*
 * Checks how tag items, chapters and file sizes become the inputs of the MP4 tagging tools:
 * argument lists, chapter text, FFMETADATA text and time limits. Most cases build items with the
 * small helpers below, pass them to a service and compare the whole result, so a changed order
 * fails as well as a changed value. A result of buildMetadataArgs splits into tool arguments, key
 * and value pairs for ffmpeg, an optional language and an optional cover file on disk. That file
 * outlives the call, so a test that gets one has to remove it.
 */
#include "export/tags/DefaultMetadataWritingService.h"
#include "export/tags/MP4MetadataItemBuilder.h"
#include "import/tags/MetadataSortKeys.h"
#include "support/TestMedia.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QBuffer>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The parameters are in a different order from makeTextItem, which takes the identifier before the
// value. All three are strings, so swapping them would still compile.
MetadataItem argsText(const QString& key, const QString& value, const QString& identifier = {})
{
    return MP4MetadataItemBuilder::makeTextItem(key, identifier, value);
}

MetadataItem argsData(const QString& key, const QByteArray& bytes)
{
    return MP4MetadataItemBuilder::makeReservedItem(key, bytes);
}

// The buffer writes straight into bytes, which is declared first so that it outlives the buffer.
QByteArray argsPng(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels, so it is filled before it is encoded.
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Removes the cover file a result names.
struct ArgsCoverCleanup {
    // Held by reference, so the result must be declared before the guard and in a scope that lasts
    // at least as long.
    const MetadataArgsResult& result;
    // Runs on early return too, so a failed ASSERT after the guard does not leave the cover file
    // behind.
    ~ArgsCoverCleanup() { DefaultMetadataWritingService::removeCoverTempFile(result, {}); }
};

} // namespace

// The message is appended untouched: a trailing newline and an inner colon survive, and a null
// message still leaves the prefix with its final space.
TEST(MetadataWritingErrorTest, DescriptionIsPrefixAndMessageExactly)
{
    EXPECT_EQ(MetadataWritingError::mp4tagsFailed(QStringLiteral("bad\n")).description(),
              QStringLiteral("mp4tags failed: bad\n"));
    EXPECT_EQ(MetadataWritingError::mp4chapsFailed(QStringLiteral("QuickTime: x")).description(),
              QStringLiteral("mp4chaps failed: QuickTime: x"));
    EXPECT_EQ(MetadataWritingError::mp4artFailed(QString()).description(), QStringLiteral("mp4art failed: "));
}

// The expected values follow one second per 2.5 MiB, held between a floor of 300 and a cap that
// depends on the local flag: 1800 if set, 5400 if not. So 3072 MiB gives 1228.8, and 5120 MiB
// gives 2048, which the local cap cuts to 1800. 750, 4500 and 13500 MiB land exactly on the
// bounds.
TEST(MetadataWritingTimeoutTest, GrowsWithTheFileWithinItsBounds)
{
    // 64 bits wide because 15360 MiB does not fit in a 32-bit integer.
    constexpr qint64 MiB = 1024 * 1024;
    struct Case {
        qint64 bytes;
        bool local;
        double seconds;
    };
    const Case cases[] = {
        {100 * MiB, true, 300},        {750 * MiB, true, 300},          {3072 * MiB, true, 1228.8},
        {5120 * MiB, true, 1800},      {5120 * MiB, false, 2048},       {4500 * MiB, true, 1800},
        {13500 * MiB, false, 5400},    {15360 * MiB, false, 5400},      {0, true, 300},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(DefaultMetadataWritingService::toolTimeoutSeconds(c.bytes, c.local), c.seconds, 1e-6)
            << c.bytes << " local=" << c.local;
}

// Every chapter takes one line, so a newline inside a title has to become a space. Times are cut
// to the millisecond, not rounded: 59.9996 stays at 59.999 and does not roll over to a minute.
// 1.001 * 1000 comes out just below 1001 in a double, so a bare cast would print .000 there. Hours
// widen past two digits, and negative or NaN starts count as 0.
TEST(ChaptersTextTest, TimesAreTruncatedAndTitlesCleaned)
{
    const DefaultMetadataWritingService service;
    struct Case {
        double start;
        QString title;
        QString line;
    };
    const Case cases[] = {
        {0.0, QStringLiteral("Opening"), QStringLiteral("00:00:00.000 Opening\n")},
        {3725.5, QStringLiteral("Middle"), QStringLiteral("01:02:05.500 Middle\n")},
        {0.0009, QStringLiteral("Tiny"), QStringLiteral("00:00:00.000 Tiny\n")},
        {59.9996, QStringLiteral("Edge"), QStringLiteral("00:00:59.999 Edge\n")},
        {1.001, QStringLiteral("Milli"), QStringLiteral("00:00:01.001 Milli\n")},
        {36000.0, QStringLiteral("Ten"), QStringLiteral("10:00:00.000 Ten\n")},
        {360000.0, QStringLiteral("Hundred"), QStringLiteral("100:00:00.000 Hundred\n")},
        {12.0, QStringLiteral("Two\nlines\u200B"), QStringLiteral("00:00:12.000 Two lines\n")},
        {-3.0, QStringLiteral("Negative"), QStringLiteral("00:00:00.000 Negative\n")},
        {std::nan(""), QStringLiteral("NaN"), QStringLiteral("00:00:00.000 NaN\n")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(service.makeChaptersText({ChapterInfo{c.title, c.start, std::nullopt}}), c.line) << c.start;
    // QString equality treats null and empty alike, so this accepts either.
    EXPECT_EQ(service.makeChaptersText({}), QString());
    EXPECT_EQ(service.makeChaptersText({{QStringLiteral("A"), 0, {}}, {QString(), 5, {}}}),
              QStringLiteral("00:00:00.000 A\n00:00:05.000 Chapter 2\n"));
}

TEST(MetadataArgsTest, TextNumberAndMediaKindRows)
{
    const DefaultMetadataWritingService service;
    const MetadataArgsResult r = service.buildMetadataArgs({
        argsText(QStringLiteral("\u00A9nam"), QStringLiteral("Title"), MetadataIdentifier::iTunesSongName),
        argsText(QStringLiteral("\u00A9ART"), QStringLiteral("Author")),
        MP4MetadataItemBuilder::makeStikItem(),
    });
    EXPECT_EQ(r.args, (QStringList{"-song", "Title", "-artist", "Author", "-type", "zedudizok"}));
    EXPECT_FALSE(r.coverFile);
    EXPECT_FALSE(r.language);
    // ASSERT rather than EXPECT, because the next line indexes the list.
    ASSERT_EQ(r.ffmpegMetadata.size(), 1);
    EXPECT_EQ(r.ffmpegMetadata[0], (std::pair<QString, QString>{QStringLiteral("\u00A9des"), QString()}));
}

TEST(MetadataArgsTest, EmptyValuesFollowTheirRow)
{
    const DefaultMetadataWritingService service;
    const MetadataArgsResult r = service.buildMetadataArgs({
        argsText(QStringLiteral("\u00A9ART"), QString()),        // option with empty argument
        argsText(QStringLiteral("\u00A9nam"), QString()),        // nothing
        argsText(QStringLiteral("\u00A9alb"), QString()),        // nothing
        argsText(QStringLiteral("\u00A9cmt"), QStringLiteral("\u0001\u0002")), // cleans to nothing
        argsText(QStringLiteral("\u00A9lan"), QString()),        // language becomes empty text
        argsText(QStringLiteral("\u00A9mvn"), QString()),        // pair with the empty value
        argsText(QStringLiteral("cprt"), QStringLiteral("\u00A9 1999")),
        argsText(QStringLiteral("\u00A9too"), QString()),        // nothing
    });
    EXPECT_EQ(r.args, (QStringList{"-artist", "", "-copyright", "(C) 1999"}));
    // Tests that the optional is set. An empty language is a different result from no language,
    // which the previous test checks.
    ASSERT_TRUE(r.language);
    EXPECT_TRUE(r.language->isEmpty());
    ASSERT_EQ(r.ffmpegMetadata.size(), 2);
    EXPECT_EQ(r.ffmpegMetadata[0].first, QStringLiteral("\u00A9mvn"));
    EXPECT_EQ(r.ffmpegMetadata[1].first, QStringLiteral("\u00A9des"));
}

// The number sits in bytes 2 and 3 and the total in bytes 4 and 5, high byte first. 300 is 0x012C,
// so reading just the low byte would give 44. Six bytes are enough and a total of 0 is still
// passed on, but five bytes cut the total short and yield no arguments at all.
TEST(MetadataArgsTest, TrackAndDiscUseSixteenBitNumbers)
{
    const DefaultMetadataWritingService service;
    struct Case {
        QByteArray bytes;
        QStringList args;
    };
    const Case cases[] = {
        {MP4MetadataItemBuilder::numberPair(3, 12), {"-track", "3", "-tracks", "12"}},
        {MP4MetadataItemBuilder::numberPair(300, 1000), {"-track", "300", "-tracks", "1000"}},
        {QByteArray::fromHex("000000030000"), {"-track", "3", "-tracks", "0"}},
        {QByteArray::fromHex("0000000300"), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(service.buildMetadataArgs({argsData(QStringLiteral("trkn"), c.bytes)}).args, c.args)
            << c.bytes.toHex().toStdString();
    EXPECT_EQ(service.buildMetadataArgs({argsData(QStringLiteral("disk"), MP4MetadataItemBuilder::numberPair(2, 3))}).args,
              (QStringList{"-disk", "2", "-disks", "3"}));
    // A stik byte of 1 adds no "-type", unlike the item from makeStikItem.
    EXPECT_TRUE(service.buildMetadataArgs({argsData(QStringLiteral("stik"), QByteArray(1, 1))}).args.isEmpty());
}

TEST(MetadataArgsTest, DescriptionAtomRepeatsTheDescriptionAndPublisherIsKept)
{
    const DefaultMetadataWritingService service;
    const MetadataArgsResult r = service.buildMetadataArgs({
        argsText(QStringLiteral("desc"), QStringLiteral("About it"), MetadataIdentifier::iTunesDescription),
        argsText(QStringLiteral("\u00A9pub"), QStringLiteral("House"), MetadataIdentifier::iTunesPublisher),
    });
    EXPECT_EQ(r.args, (QStringList{"-description", "About it"}));
    ASSERT_EQ(r.ffmpegMetadata.size(), 2);
    EXPECT_EQ(r.ffmpegMetadata[0], (std::pair<QString, QString>{QStringLiteral("\u00A9pub"), QStringLiteral("House")}));
    EXPECT_EQ(r.ffmpegMetadata[1],
              (std::pair<QString, QString>{QStringLiteral("\u00A9des"), QStringLiteral("About it")}));
}

TEST(MetadataArgsTest, CoverFileTakesTheImageTypeAndRejectedCoversAreDropped)
{
    const DefaultMetadataWritingService service;
    {
        const MetadataArgsResult r = service.buildMetadataArgs({MP4MetadataItemBuilder::makeCoverItem(argsPng(40, 30))});
        // Declared before the first ASSERT so that the file is removed even if that check fails.
        ArgsCoverCleanup cleanup{r};
        ASSERT_TRUE(r.coverFile);
        EXPECT_EQ(QFileInfo(*r.coverFile).suffix(), QStringLiteral("png"));
        EXPECT_TRUE(QFileInfo::exists(*r.coverFile));
    }
    {
        const MetadataArgsResult r =
            service.buildMetadataArgs({MP4MetadataItemBuilder::makeCoverItem(TestMedia::makeJpeg(40, 30))});
        ArgsCoverCleanup cleanup{r};
        ASSERT_TRUE(r.coverFile);
        EXPECT_EQ(QFileInfo(*r.coverFile).suffix(), QStringLiteral("jpg"));
        const QString file = *r.coverFile;
        // Removal is called by hand here, again below, and once more by the guard, so it has to
        // accept a missing file.
        DefaultMetadataWritingService::removeCoverTempFile(r, {});
        EXPECT_FALSE(QFileInfo::exists(file));
        DefaultMetadataWritingService::removeCoverTempFile(r, {}); // already gone: nothing happens
    }
    // Bytes that are no image produce no cover file, so no guard is needed.
    const MetadataArgsResult rejected =
        service.buildMetadataArgs({MP4MetadataItemBuilder::makeCoverItem(QByteArrayLiteral("not an image"))});
    EXPECT_FALSE(rejected.coverFile);
}

// The backup is used if its size matches the book's. The contents are not compared: "same" holds
// other bytes but the same 100, while 99 bytes look like an unfinished copy and fall back to the
// book.
TEST(MetadataArgsTest, WorkingCopyComesFromACompleteBackupOnly)
{
    QTemporaryDir dir;
    const QString book = dir.filePath(QStringLiteral("Book.m4b"));
    const QString same = dir.filePath(QStringLiteral("same.m4b"));
    const QString other = dir.filePath(QStringLiteral("other.m4b"));
    const QString empty = dir.filePath(QStringLiteral("empty.m4b"));
    for (const auto& [path, bytes] : {std::pair{book, QByteArray(100, 'a')}, std::pair{same, QByteArray(100, 'b')},
                                      std::pair{other, QByteArray(99, 'c')}, std::pair{empty, QByteArray()}}) {
        // Closed at the end of each pass, which flushes the data so that the sizes on disk are
        // right for the checks below.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    EXPECT_EQ(DefaultMetadataWritingService::workingCopySource(book, same), same);
    EXPECT_EQ(DefaultMetadataWritingService::workingCopySource(book, other), book);
    EXPECT_EQ(DefaultMetadataWritingService::workingCopySource(book, book), book);
    EXPECT_EQ(DefaultMetadataWritingService::workingCopySource(book, std::nullopt), book);
    EXPECT_EQ(DefaultMetadataWritingService::workingCopySource(empty, empty), empty);
}

// Plain tags keep argument order, while track and disc lines are gathered and put last, so
// "-disks" may come before "-disk". A missing total is written as 0, giving 3/0. The characters =
// ; # and newline get a backslash, and a carriage return is dropped. "-tool", the podcast type and
// a last option without a value add no line.
TEST(FFMetadataFileTest, TagLinesTrackDiscAndMediaType)
{
    EXPECT_EQ(DefaultMetadataWritingService::makeFFMetadataFile({}, {}, 0), QStringLiteral(";FFMETADATA1\n"));
    const QString text = DefaultMetadataWritingService::makeFFMetadataFile(
        {"-track", "3", "-song", "A=B;C", "-disks", "2", "-type", "zedudizok", "-tool", "T", "-disk", "1", "-comment",
         "x\r\ny#", "-type", "podcast", "-sortname", "S", "-lonely"},
        {}, 0);
    EXPECT_EQ(text, QStringLiteral(";FFMETADATA1\ntitle=A\\=B\\;C\nmedia_type=2\ncomment=x\\\ny\\#\nsort_name=S\n"
                                   "track=3/0\ndisc=1/2\n"));
}

// A chapter ends where the next one starts, and the last ends at the given duration. "One" and
// "Two" both start at 0 ms, after clamping -0.2 and cutting 0.0004, so the end of "One" is raised
// from 0 to 1.
TEST(FFMetadataFileTest, ChapterBlocksLastAtLeastOneMillisecond)
{
    const QString text = DefaultMetadataWritingService::makeFFMetadataFile(
        {}, {{QStringLiteral("One"), -0.2, {}}, {QStringLiteral("Two"), 0.0004, {}}, {QStringLiteral("a\\b"), 12.5, {}}},
        20.0);
    EXPECT_EQ(text, QStringLiteral(";FFMETADATA1\n"
                                   "\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1\ntitle=One\n"
                                   "\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=12500\ntitle=Two\n"
                                   "\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=12500\nEND=20000\ntitle=a\\\\b\n"));
    // A file whose duration cannot be read ends the last chapter a second after its start.
    EXPECT_DOUBLE_EQ(DefaultMetadataWritingService::resolveBookDuration(QStringLiteral("/nonexistent/x.m4b"),
                                                                        {{QStringLiteral("X"), 12.5, {}}}),
                     13.5);
    // With neither a readable duration nor a chapter to count from, the result is 0.
    EXPECT_DOUBLE_EQ(DefaultMetadataWritingService::resolveBookDuration(QStringLiteral("/nonexistent/x.m4b"), {}), 0);
}

// A newline survives here, whereas the chapter text turns it into a space. Tab, carriage return,
// DEL, U+0085, the zero-width space, the byte order mark and the bidirectional override and
// isolate go without a replacement.
TEST(FFMetadataFileTest, ControlAndFormattingCharactersAreStripped)
{
    EXPECT_EQ(DefaultMetadataWritingService::stripControlCharacters(
                  QStringLiteral("a\tb\rc\nd\u0085e\u200Bf\u202Eg\u2067h\uFEFFi\u007Fj")),
              QStringLiteral("abc\ndefghij"));
    EXPECT_EQ(DefaultMetadataWritingService::stripControlCharacters(QString()), QString());
    // Joiners that join and the directional marks are the text's own, as in every other tag.
    const QString joined = QStringView(u"\U0001F469\u200D\U0001F467 \u0645\u06CC\u200C\u062E 1\u200F:").toString();
    EXPECT_EQ(DefaultMetadataWritingService::stripControlCharacters(joined), joined);
}

// The result keeps argument order and skips "-song", which is written to the FFMETADATA text as
// title. "-sortname" appears in both places, and "-tool" just here.
TEST(FFMetadataFileTest, TagsTheMuxerDropsBecomeOwnAtoms)
{
    const auto items = DefaultMetadataWritingService::itemsFfmpegDrops(
        {"-song", "T", "-sortname", "S", "-encodedby", "E", "-tool", "Tool", "-sortalbumartist", "AA"});
    const QList<DefaultMetadataWritingService::Item> expected{{"sonm", "S"},
                                                             {QStringLiteral("\u00A9enc"), "E"},
                                                             {QStringLiteral("\u00A9too"), "Tool"},
                                                             {"soaa", "AA"}};
    EXPECT_EQ(items, expected);
}
