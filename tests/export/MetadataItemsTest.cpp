/*
 * Checks the steps that turn a book and its export settings into tag items, covers, output paths
 * and tool arguments. Cover bytes are scaled and converted first, then embedded as an item or
 * written as cover.jpg. Chapter pictures are merged into runs, the runs get durations, and both
 * shape the bytes of an artwork track. Images are generated in memory and files live in temporary
 * folders, so the tests need no fixtures on disk. Several tests change one object or folder step
 * by step, so the order of their statements matters.
 */
#include "export/tags/ChapterArtworkTrackWriter.h"
#include "Unprivileged.h"
#include "mp4/MP4BoxIO.h"
#include "export/tags/CoverImageProcessor.h"
#include "export/tags/ExportDestination.h"
#include "export/tags/MP3MetadataWritingService.h"
#include "export/tags/MP4MetadataItemBuilder.h"
#include "export/tags/MP4ToolServices.h"
#include "import/tags/MetadataSortKeys.h"
#include "support/TestMedia.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// One flat colour is enough, because the tests look at the format, the pixel size and whether
// bytes changed. Quality is fixed at 95 so that re-encoding at a lower setting gives different
// bytes.
QByteArray itemsImage(int w, int h, const char* format)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 95);
    return bytes;
}

// Asks the reader for the size without decoding the pixels. Data it does not recognise gives an
// invalid QSize, which fails the comparison.
QSize itemsSize(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader(&buffer).size();
}

// Returns the first match as a pointer into the list, so it is valid only while that list lives
// and is unchanged. Null means the key is absent; callers that dereference at once rely on the key
// being there.
const MetadataItem* itemByKey(const QList<MetadataItem>& items, const QString& key)
{
    for (const MetadataItem& item : items)
        if (item.keyText() == key)
            return &item;
    return nullptr;
}

// The bytes are no real JPEG, just 20 copies of one character, so the first byte tells which
// picture ended up in a run. Width and height are stated separately and need not match any data.
ChapterArtworkNormalizer::NormalizedImage itemsPicture(char fill, int w = 10, int h = 10)
{
    return {QByteArray(20, fill), w, h};
}

} // namespace

// A leading article is dropped only as a whole, capitalised word: "Theory" and the lower-case
// "the" stay. A title already in series form, with a number and a dash, keeps its article. Series
// numbers are padded to two digits, so 3 becomes 03 and 123 stays. Without a series name,
// seriesTitle falls back to the sortable title.
TEST(MetadataSortKeysTest, SortableAndSeriesTitles)
{
    using namespace MetadataSortKeys;
    EXPECT_EQ(sortableTitle(QStringLiteral("  The Long Road ")), QStringLiteral("Long Road"));
    EXPECT_EQ(sortableTitle(QStringLiteral("Theory of Tides")), QStringLiteral("Theory of Tides"));
    EXPECT_EQ(sortableTitle(QStringLiteral("the Long Road")), QStringLiteral("the Long Road"));
    EXPECT_EQ(sortableTitle(QStringLiteral("An Ode")), QStringLiteral("Ode"));
    EXPECT_EQ(sortableTitle(QStringLiteral("The Harbor 01 \u2014 First Light")),
              QStringLiteral("The Harbor 01 \u2014 First Light"));
    EXPECT_EQ(seriesTitle(QStringLiteral("First Light"), QStringLiteral("Harbor"), 3),
              QStringLiteral("Harbor 03 \u2014 First Light"));
    EXPECT_EQ(seriesTitle(QStringLiteral("First Light"), QStringLiteral("Harbor"), 123),
              QStringLiteral("Harbor 123 \u2014 First Light"));
    EXPECT_EQ(seriesTitle(QStringLiteral("The Light"), QString(), 3), QStringLiteral("Light"));
}

// The title's sort form is empty when it would equal the title itself, while the album form is
// filled in regardless. The author is trimmed and turned round to put the surname first, and no
// author gives an empty form.
TEST(MetadataSortKeysTest, BookSortForms)
{
    using namespace MetadataSortKeys;
    BookMetadata plain;
    plain.title = QStringLiteral("Tides");
    EXPECT_EQ(sortTitle(plain), QString());
    EXPECT_EQ(sortAlbum(plain), QStringLiteral("Tides"));
    EXPECT_EQ(sortArtist(plain), QString());

    BookMetadata book;
    book.title = QStringLiteral("The Long Road");
    book.author = QStringLiteral("  Ada Lovelace ");
    EXPECT_EQ(sortTitle(book), QStringLiteral("Long Road"));
    EXPECT_EQ(sortArtist(book), QStringLiteral("Lovelace, Ada"));
    EXPECT_EQ(sortAlbumArtist(book), QStringLiteral("Lovelace, Ada"));
    // From here the series form takes over, and it keeps the article of the title that follows the
    // dash.
    book.seriesName = QStringLiteral("Roads");
    book.seriesIndex = 2;
    EXPECT_EQ(sortTitle(book), QStringLiteral("Roads 02 \u2014 The Long Road"));
    // Explicit sort fields beat every derived form, the series included. The title override serves
    // the album as well.
    book.sortTitle = QStringLiteral("Override");
    book.sortAuthor = QStringLiteral("Byron");
    book.sortAlbumArtist = QStringLiteral("Album Artist");
    EXPECT_EQ(sortTitle(book), QStringLiteral("Override"));
    EXPECT_EQ(sortAlbum(book), QStringLiteral("Override"));
    EXPECT_EQ(sortArtist(book), QStringLiteral("Byron"));
    EXPECT_EQ(sortAlbumArtist(book), QStringLiteral("Album Artist"));
}

// The build goes in brackets only if it differs from the version. Empty arguments fall back to a
// default name and to 1.0.0, and an empty build adds no brackets.
TEST(EncodingToolTagTest, BuildOnlyWhenItDiffersFromTheVersion)
{
    using EncodingToolTag::compose;
    const QString web = QString::fromLatin1(EncodingToolTag::webPage);
    EXPECT_EQ(compose("Tolvane", "2.1", "2.1"), QStringLiteral("Tolvane | 2.1 | ") + web);
    EXPECT_EQ(compose("Tolvane", "2.1", "57"), QStringLiteral("Tolvane | 2.1 (57) | ") + web);
    EXPECT_EQ(compose({}, {}, {}), QStringLiteral("Tolvane | 1.0.0 | ") + web);
}

TEST(MP4MetadataItemBuilderTest, EmptyBookGivesTheFixedItems)
{
    const QList<MetadataItem> items = MP4MetadataItemBuilder::makeItems(BookMetadata{}, ExportSettings{});
    // Pins the number of fixed items, so adding or dropping one means changing this figure.
    EXPECT_EQ(items.size(), 24);
    EXPECT_FALSE(itemByKey(items, QStringLiteral("\u00A9nam")));
    EXPECT_FALSE(itemByKey(items, QStringLiteral("\u00A9pub")));
    EXPECT_FALSE(itemByKey(items, QStringLiteral("covr")));
    for (const MetadataItem& item : items) {
        EXPECT_EQ(item.keySpace, MetadataKeySpace::iTunes);
        if (item.keyText() == QStringLiteral("\u00A9too")) {
            EXPECT_FALSE(item.stringValue->isEmpty());
        } else if (item.stringValue) {
            EXPECT_TRUE(item.stringValue->isEmpty()) << item.keyText()->toStdString();
        }
    }
    // Number 1 of 1: after two zero bytes come 0001 for the number and 0001 for the total, then
    // two more zero bytes.
    EXPECT_EQ(itemByKey(items, QStringLiteral("trkn"))->dataValue, QByteArray::fromHex("0000000100010000"));
    EXPECT_EQ(itemByKey(items, QStringLiteral("disk"))->dataValue, QByteArray::fromHex("0000000100010000"));
    EXPECT_EQ(itemByKey(items, QStringLiteral("stik"))->dataValue, QByteArray(1, 2));
}

TEST(MP4MetadataItemBuilderTest, SeriesPublisherAndCover)
{
    BookMetadata book;
    book.title = QStringLiteral("Book");
    book.seriesName = QStringLiteral("Saga");
    book.publisher = QStringLiteral("House");
    book.coverImageData = TestMedia::makeJpeg(1200, 600);
    ExportSettings settings;
    settings.coverSize = CoverSize::px600;
    const QList<MetadataItem> items = MP4MetadataItemBuilder::makeItems(book, settings);
    EXPECT_EQ(itemByKey(items, QStringLiteral("\u00A9mvn"))->stringValue, QStringLiteral("Saga"));
    EXPECT_EQ(itemByKey(items, QStringLiteral("\u00A9mvi"))->stringValue, QString());
    EXPECT_EQ(itemByKey(items, QStringLiteral("\u00A9grp"))->stringValue, QStringLiteral("Saga"));
    const MetadataItem* publisher = itemByKey(items, QStringLiteral("\u00A9pub"));
    ASSERT_TRUE(publisher);
    EXPECT_EQ(publisher->identifier, MetadataIdentifier::iTunesPublisher);
    const MetadataItem* cover = itemByKey(items, QStringLiteral("covr"));
    ASSERT_TRUE(cover);
    EXPECT_EQ(itemsSize(*cover->dataValue), QSize(600, 300));
    book.seriesIndex = 4;
    // The list is a temporary that lives to the end of the full expression, so the pointer into it
    // is still valid during the comparison.
    EXPECT_EQ(itemByKey(MP4MetadataItemBuilder::makeItems(book, settings), QStringLiteral("\u00A9grp"))->stringValue,
              QStringLiteral("Saga #4"));
}

// The limit applies to the longer side and the other follows in proportion: 1000 * 1000 / 1001
// gives 999. A side that would shrink to nothing, such as 1 * 600 / 5000, is held at 1. Pictures
// within the limit are not enlarged, and no limit leaves the size alone.
TEST(CoverImageProcessorTest, FittedSizes)
{
    using CoverImageProcessor::fittedSize;
    EXPECT_EQ(fittedSize(1001, 1000, 1000), std::make_pair(1000, 999));
    EXPECT_EQ(fittedSize(1, 5000, 600), std::make_pair(1, 600));
    EXPECT_EQ(fittedSize(1000, 1000, 600), std::make_pair(600, 600));
    EXPECT_EQ(fittedSize(800, 400, std::nullopt), std::make_pair(800, 400));
    EXPECT_EQ(fittedSize(800, 400, 900), std::make_pair(800, 400));
}

TEST(CoverImageProcessorTest, EmbeddedAndFileCovers)
{
    ExportSettings original;
    ExportSettings small;
    small.coverSize = CoverSize::px600;
    small.coverQuality = CoverQuality::q80;
    // Quality stays at its default until it is lowered further down, so the first checks with this
    // object cover an untouched JPEG.
    ExportSettings larger;
    larger.coverSize = CoverSize::px1000;

    const QByteArray png = itemsImage(500, 500, "PNG");
    const auto embeddedPng = CoverImageProcessor::processCover(png, original);
    ASSERT_TRUE(embeddedPng);
    EXPECT_TRUE(CoverImageProcessor::isJPEG(*embeddedPng));
    EXPECT_EQ(itemsSize(*embeddedPng), QSize(500, 500));
    // "cover.jpg" holds JPEG whatever the cover is: a PNG that fits is
    // converted at the best quality, at its own size.
    const QByteArray pngFile = CoverFileExporter::jpegData(png, CoverSize::original, CoverQuality::original);
    EXPECT_TRUE(CoverImageProcessor::isJPEG(pngFile));
    EXPECT_EQ(itemsSize(pngFile), QSize(500, 500));

    // Scaled by 0.3, both for the embedded cover and for the file.
    const QByteArray wide = itemsImage(2000, 1000, "JPEG");
    EXPECT_EQ(itemsSize(*CoverImageProcessor::processCover(wide, small)), QSize(600, 300));
    EXPECT_EQ(itemsSize(CoverFileExporter::jpegData(wide, CoverSize::px600, CoverQuality::q80)), QSize(600, 300));

    // A JPEG within the size limit comes back byte for byte, which avoids a second lossy pass.
    const QByteArray fits = itemsImage(800, 800, "JPEG");
    EXPECT_EQ(CoverImageProcessor::processCover(fits, larger), fits);
    EXPECT_EQ(CoverFileExporter::jpegData(fits, CoverSize::px1000, CoverQuality::original), fits);
    // A lower quality forces re-encoding even though the size already fits.
    larger.coverQuality = CoverQuality::q60;
    EXPECT_NE(CoverImageProcessor::processCover(fits, larger), fits);

    // Unreadable data is treated differently on the two paths: the embedded cover passes it
    // through unchanged, while the file export throws, since cover.jpg must hold a JPEG.
    const QByteArray junk("no picture here");
    EXPECT_EQ(CoverImageProcessor::processCover(junk, small), junk);
    try {
        CoverFileExporter::jpegData(junk, CoverSize::px600, CoverQuality::q80);
        FAIL() << "junk became a cover";
    } catch (const CoverExportError& e) {
        EXPECT_EQ(e.description(), QStringLiteral("Failed to create image from data"));
    }

    QTemporaryDir dir;
    BookMetadata book;
    // The book has no cover yet, so nothing may be written. This has to run before the cover is
    // set, because both calls use the same folder.
    CoverFileExporter::writeCoverFile(dir.path(), book, small);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("cover.jpg"))));
    book.coverImageData = wide;
    CoverFileExporter::writeCoverFile(dir.path(), book, small);
    QFile cover(dir.filePath(QStringLiteral("cover.jpg")));
    ASSERT_TRUE(cover.open(QIODevice::ReadOnly));
    EXPECT_EQ(itemsSize(cover.readAll()), QSize(600, 300));
}

// The wanted name is tried first, then " 2", " 3" and so on before the extension, up to the limit.
// Files are added between the checks, so each expectation builds on those before it.
TEST(ExportDestinationTest, FirstFreeName)
{
    QTemporaryDir dir;
    // ASSERT returns from the lambda alone, so a failed touch is reported but the test goes on.
    auto touch = [&](const QString& name) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    };
    const QString book = dir.filePath(QStringLiteral("Book.m4b"));
    EXPECT_EQ(ExportDestination::firstFreeURL(book, 999, {}), book);
    touch(QStringLiteral("Book.m4b"));
    touch(QStringLiteral("Book 2.m4b"));
    EXPECT_EQ(ExportDestination::firstFreeURL(book, 999, {}), dir.filePath(QStringLiteral("Book 3.m4b")));

    // A protected source is skipped even though nothing exists there.
    const QSet<QString> protectedPaths{ExportDestination::pathIdentity(dir.filePath(QStringLiteral("Book 3.m4b")))};
    // Existing files rule out the plain name and 2, and the protected set rules out 3, which
    // leaves 4.
    EXPECT_EQ(ExportDestination::firstFreeURL(book, 999, protectedPaths), dir.filePath(QStringLiteral("Book 4.m4b")));

    // Without an extension the number simply goes at the end.
    touch(QStringLiteral("Book"));
    EXPECT_EQ(ExportDestination::firstFreeURL(dir.filePath(QStringLiteral("Book")), 999, {}),
              dir.filePath(QStringLiteral("Book 2")));
    // A limit of 1 or less still tries 2, and nothing beyond it.
    EXPECT_EQ(ExportDestination::firstFreeURL(book, 0, {}), std::nullopt);
    // The limit is inclusive: with 3, "Book 3" is still offered, and once it exists there is no
    // name left.
    EXPECT_EQ(ExportDestination::firstFreeURL(book, 3, {}), dir.filePath(QStringLiteral("Book 3.m4b")));
    touch(QStringLiteral("Book 3.m4b"));
    EXPECT_EQ(ExportDestination::firstFreeURL(book, 3, {}), std::nullopt);
}

// The probe tells three cases apart: the folder can be written, just the existing file can, or
// neither. It accepts either a file path or a folder.
TEST(ExportDestinationTest, WritabilityProbe)
{
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("Out.m4b"));
    EXPECT_EQ(ExportDestination::probeWritability(output), DestinationWritability::folder);
    EXPECT_EQ(ExportDestination::probeWritability(dir.path()), DestinationWritability::folder);
    // Hidden entries are listed too, so any file the probe created and left behind would show up.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    EXPECT_EQ(ExportDestination::logText(DestinationWritability::fileOnly),
              QStringLiteral("file only (grant covers the output path, NOT its folder)"));

    // Permission bits do not bind the superuser: an ordinary user checks them.
    if (Unprivileged::ranInChild())
        return;
    const QString locked = dir.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(locked));
    const QString existing = locked + QStringLiteral("/Existing.m4b");
    {
        // The inner scope closes the file before the folder's permissions change.
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    // Without write permission no file can be created in the folder, but execute permission still
    // lets the existing one be reached and opened.
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
    EXPECT_EQ(ExportDestination::probeWritability(existing), DestinationWritability::fileOnly);
    EXPECT_EQ(ExportDestination::probeWritability(locked + QStringLiteral("/New.m4b")),
              DestinationWritability::refused);
    EXPECT_EQ(ExportDestination::probeWritability(locked), DestinationWritability::refused);
    // Write permission is given back so that the temporary folder can be removed with its
    // contents.
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Probing an existing file must not truncate or change it.
    EXPECT_EQ(f.readAll(), QByteArray("keep"));
}

// A chapter without a picture takes the fallback cover, or the previous picture if there is no
// fallback. Neighbours with equal pictures merge, so in the second case the gaps at 10 and 20 and
// the real cover at 30 form one run from 10. If leading chapters are skipped, the first run moves
// to 0: picture b belongs to 10 but starts at 0. Different pictures stay separate runs even when
// both starts are clamped to 0.
TEST(ChapterArtworkRunsTest, PicturesFallbacksAndMerging)
{
    using ChapterArtworkTrackWriter::makeSampleRuns;
    const auto a = itemsPicture('a');
    const auto b = itemsPicture('b');
    const auto cover = itemsPicture('c');
    using P = std::optional<ChapterArtworkNormalizer::NormalizedImage>;
    struct Case {
        const char* name;
        QList<std::pair<double, P>> pictures;
        P fallback;
        QList<std::pair<double, char>> runs;
    };
    const Case cases[] = {
        {"later chapters keep the earlier picture", {{0, a}, {10, P()}, {20, P()}}, P(), {{0, 'a'}}},
        {"cover fills gaps", {{0, a}, {10, P()}, {20, P()}, {30, cover}, {40, b}}, cover,
         {{0, 'a'}, {10, 'c'}, {40, 'b'}}},
        {"leading chapters without art are skipped", {{5, P()}, {10, b}, {20, a}}, P(), {{0, 'b'}, {20, 'a'}}},
        {"equal pictures form one run", {{0, a}, {1, a}, {2, a}, {3, a}}, P(), {{0, 'a'}}},
        {"negative starts become 0", {{-4, a}, {-2, b}}, P(), {{0, 'a'}, {0, 'b'}}},
    };
    for (const Case& c : cases) {
        const auto runs = makeSampleRuns(c.pictures, c.fallback);
        // The loop indexes both lists, so a different length has to stop the test here.
        ASSERT_EQ(runs.size(), c.runs.size()) << c.name;
        for (qsizetype i = 0; i < runs.size(); ++i) {
            EXPECT_DOUBLE_EQ(runs[i].startTime, c.runs[i].first) << c.name;
            EXPECT_EQ(runs[i].image.jpegData.at(0), c.runs[i].second) << c.name;
        }
    }
}

// Durations are in units of 1/600 second: 10.5 s gives 6300 and the remaining 9.5 s gives 5700. A
// sample lasts at least one unit, which covers both a start 0.0001 s after the last one and a
// start at 30 s in a book of 20 s.
TEST(ChapterArtworkRunsTest, DurationsAndTrackLayout)
{
    using namespace ChapterArtworkTrackWriter;
    const auto a = itemsPicture('a', 300, 100);
    const auto b = itemsPicture('b', 200, 400);
    EXPECT_EQ(sampleDurations({{0, a}}, 3600.0004), QList<quint32>{2160000});
    EXPECT_EQ(sampleDurations({{0, a}, {10.5, b}}, 20), (QList<quint32>{6300, 5700}));
    EXPECT_EQ(sampleDurations({{0, a}, {0.0001, b}}, 20), (QList<quint32>{1, 12000}));
    EXPECT_EQ(sampleDurations({{0, a}, {30, b}}, 20), (QList<quint32>{18000, 1}));

    const QByteArray trak = makeImageTrak(7, 20000, {{0, a}, {10, b}}, 4096, 20);
    // The expected length is 446 bytes plus 12 for each run, so 470 for the two runs here.
    EXPECT_EQ(trak.size(), 446 + 12 * 2);
    // A box begins with its own size, which must match the bytes actually produced.
    EXPECT_EQ(MP4BoxIO::readUInt32(trak, 0), quint32(trak.size()));
    // The explicit length of 16 makes the terminating zero part of the search.
    EXPECT_TRUE(trak.contains(QByteArray("Chapter Artwork\0", 16)));
    // The name is preceded by its length, 0x0C for 12 characters.
    EXPECT_TRUE(trak.contains(QByteArray("\x0CPhoto - JPEG", 13)));
    // tkhd: flags 6 (not enabled), track 7, width 300 and height 400 as 16.16.
    const qint64 tkhd = trak.indexOf("tkhd") - 4;
    // The search finds the type field, and stepping back 4 bytes reaches the size field where the
    // box starts. The offsets below count from there.
    EXPECT_EQ(MP4BoxIO::readUInt32(trak, tkhd + 8), 6u);
    EXPECT_EQ(MP4BoxIO::readUInt32(trak, tkhd + 20), 7u);
    // Width and height are each the largest over the pictures, so 300 comes from the first and 400
    // from the second, and no single picture has that shape.
    EXPECT_EQ(MP4BoxIO::readUInt32(trak, tkhd + 84), 300u << 16);
    EXPECT_EQ(MP4BoxIO::readUInt32(trak, tkhd + 88), 400u << 16);
    // The JPEG sample description: the first picture's own 300 by 100.
    const qint64 entry = trak.indexOf("jpeg") - 4;
    EXPECT_EQ(MP4BoxIO::readUInt16(trak, entry + 32), 300u);
    EXPECT_EQ(MP4BoxIO::readUInt16(trak, entry + 34), 100u);
    const qint64 stco = trak.indexOf("stco") - 4;
    // The first chunk offset follows size, type, version with flags, and entry count, four bytes
    // apiece. It is the data position passed in above.
    EXPECT_EQ(MP4BoxIO::readUInt32(trak, stco + 16), 4096u);
}

// Compares complete argument lists, because ffmpeg applies options by position. A cover is a
// second input with its own map. The ID3 version is set for MP3 and AIFF, not for FLAC or Ogg.
TEST(TagToolArgumentsTest, FfmpegTagWriterPerContainer)
{
    using S = MP3MetadataWritingService;
    const QStringList meta{"-metadata", "title=T"};
    struct Case {
        const char* name;
        std::optional<QString> cover;
        // Says that a cover was refused, which differs from having none: the old picture is then
        // mapped from the input. The question mark in "0:v?" keeps ffmpeg from failing if there is
        // no picture.
        bool refused;
        int kind;
        // Used by the Ogg case, where the picture arrives as metadata from a second input and not
        // as a video stream.
        std::optional<QString> pictureFile;
        QStringList expected;
    };
    const Case cases[] = {
        {"mp3 with a cover", QStringLiteral("c.png"), false, S::mp3, std::nullopt,
         {"-i", "in", "-i", "c.png", "-map", "0:a", "-map", "1", "-c:a", "copy", "-metadata", "title=T", "-c:v",
          "copy", "-disposition:v", "attached_pic", "-id3v2_version", "3", "-y", "out"}},
        {"flac with a cover marks the picture too", QStringLiteral("c.jpg"), false, S::flac, std::nullopt,
         {"-i", "in", "-i", "c.jpg", "-map", "0:a", "-map", "1", "-c:a", "copy", "-metadata", "title=T", "-c:v",
          "copy", "-disposition:v", "attached_pic", "-y", "out"}},
        {"mp3 without a cover", std::nullopt, false, S::mp3, std::nullopt,
         {"-i", "in", "-map", "0:a", "-c:a", "copy", "-metadata", "title=T", "-id3v2_version", "3", "-y", "out"}},
        {"a refused cover keeps the old picture", std::nullopt, true, S::mp3, std::nullopt,
         {"-i", "in", "-map", "0:a", "-map", "0:v?", "-c:v", "copy", "-disposition:v", "attached_pic", "-c:a",
          "copy", "-metadata", "title=T", "-id3v2_version", "3", "-y", "out"}},
        {"aiff writes its ID3 chunk", std::nullopt, false, S::aiff, std::nullopt,
         {"-i", "in", "-map", "0:a", "-c:a", "copy", "-metadata", "title=T", "-id3v2_version", "3", "-write_id3v2",
          "1", "-y", "out"}},
        {"ogg takes the cover as a comment", std::nullopt, false, S::oggVorbis, QStringLiteral("p.ffmeta"),
         {"-i", "in", "-i", "p.ffmeta", "-map", "0:a", "-map_metadata", "1", "-map_metadata", "0", "-c:a", "copy",
          "-metadata", "title=T", "-y", "out"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(S::arguments("in", c.cover, c.refused, meta, c.kind, "out", c.pictureFile), c.expected) << c.name;
}

// Fields that are unset add no arguments, and neither does encodedBy when set to empty text, so
// four arguments remain for two fields. The long description comes first although it is assigned
// last. Tab and newline become spaces and a carriage return is dropped.
TEST(TagToolArgumentsTest, ExtendedTagsAndCoverRemux)
{
    MP4TagsService::ExtendedMetadata only;
    only.mediaType = MP4TagsService::ExtendedMetadata::MediaType::podcast;
    EXPECT_EQ(MP4TagsService::arguments(only), (QStringList{"-type", "podcast"}));
    MP4TagsService::ExtendedMetadata m;
    m.encodedBy = QString();
    m.sortTitle = QStringLiteral("a\tb\nc\rd");
    m.longDescription = QString(5000, QLatin1Char('x'));
    const QStringList args = MP4TagsService::arguments(m);
    ASSERT_EQ(args.size(), 4);
    EXPECT_EQ(args[0], QStringLiteral("-longdesc"));
    EXPECT_EQ(args[1].size(), 4096);
    EXPECT_EQ(args[3], QStringLiteral("a b cd"));
    // The cut at the limit falls between whole characters.
    const QString filler(4095, QLatin1Char('a'));
    // The limit of 4096 counts characters as a reader sees them. The emoji takes two UTF-16 units
    // and the letter with two marks takes three, yet each is the 4096th character and is kept
    // whole, while "tail" is cut.
    for (const QString& last : {QStringView(u"\U0001F3A7").toString(), QStringView(u"q\u0323\u0307").toString()}) {
        MP4TagsService::ExtendedMetadata cut;
        cut.longDescription = filler + last + QStringLiteral("tail");
        EXPECT_EQ(MP4TagsService::arguments(cut).value(1), filler + last);
    }
    // An unknown media type gives an empty optional, not a default.
    EXPECT_FALSE(MP4TagsService::ExtendedMetadata::mediaTypeFromRaw(QStringLiteral("radio")));
    EXPECT_EQ(MP4TagsService::Error::operationFailed(3).description(), QStringLiteral("mp4tags failed with status 3"));
    EXPECT_EQ(MP4ArtService::ffmpegCoverArguments("w", "c", "o").size(), 18);
}
