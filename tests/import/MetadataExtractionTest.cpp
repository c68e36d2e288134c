/*
 * Checks how tags in audio files become book fields, cover bytes and chapter marks. The fixture
 * tests have ffmpeg write real files into a temporary directory and read them back through
 * loadItemSets or extractChapters. The others build MetadataItem values in memory, and extractFrom
 * groups them first. Both routes meet in BookMetadataExtractor::extract, so the in-memory tests
 * can pin down priorities and odd spellings without a media file. Expected texts such as "Russian"
 * and "Chapter 2" depend on the language held by the shared Localization object, which the fixture
 * sets to English.
 */
#include "import/tags/BookMetadataExtractor.h"
#include "import/tags/TagItemReader.h"
#include "platform/Localization.h"
#include "support/TestMedia.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QString u(const char16_t* s) { return QStringView(s).toString(); }

// Arguments for a generated 440 Hz tone, used as ffmpeg's first input. They must lead the command:
// the tests append further inputs after them and refer to the tone as input 0.
QStringList toneInput(double seconds = 1)
{
    return {"-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:sample_rate=22050:duration=%1").arg(seconds)};
}

// Turns pairs into "-metadata", "key=value" arguments. ffmpeg applies these to the next output
// file, so callers put them before the file name.
QStringList meta(std::initializer_list<std::pair<const char*, QString>> pairs)
{
    QStringList out;
    for (const auto& [k, v] : pairs)
        out << "-metadata" << QString::fromUtf8(k) + u'=' + v;
    return out;
}

// Builds an item the way a keyed tag would look: the identifier is derived from the key space and
// key, and commonKey and dataValue keep their defaults. An absent value stays distinct from an
// empty string, which the title test relies on.
MetadataItem item(const QString& keySpace, const QString& key, std::optional<QString> value,
                  std::optional<QString> info = {})
{
    MetadataItem i;
    i.keySpace = keySpace;
    i.key = key;
    i.identifier = MetadataItem::makeIdentifier(keySpace, key);
    i.stringValue = std::move(value);
    i.info = std::move(info);
    return i;
}

// A user text frame. The frame key is the same for all of them, so the description, carried in the
// info field, is what tells SERIES from NOTES.
MetadataItem txxx(const QString& description, std::optional<QString> value)
{
    return item(MetadataKeySpace::id3, "TXXX", std::move(value), description);
}

MetadataItem atom(const QString& key, std::optional<QString> value)
{
    return item(MetadataKeySpace::iTunes, key, std::move(value));
}

// Prefixes the © character (0xA9) that begins many iTunes atom names, so c("nam") gives "©nam".
// Adding it as a QChar avoids a trap in plain literals: in "\xA9alb" the hex escape would run on
// and swallow the "a".
QString c(const char* s) { return QString(QChar(0xA9)) + QString::fromLatin1(s); }

// Runs the same extraction as for a file, but on items given in memory. Grouping comes first
// because extract takes item sets, not a flat list.
ExtractedTrackTags extractFrom(const QList<MetadataItem>& items)
{
    return BookMetadataExtractor::extract(TagItemReader::group(items));
}

// Gives a test its own directory, which is deleted with the fixture object. A failed ASSERT in
// SetUp makes GoogleTest skip the test body, so no test goes on with an invalid path.
class MetadataExtraction : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        Localization::shared().setLanguage("en");
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

} // namespace

// Covers the whole ID3 route. Several values are chosen to need conversion: "&amp;" is decoded,
// "2019-05-01" is cut to "2019", "rus" becomes a language name, "3/12" keeps the 3 and " The Saga
// " is trimmed.
TEST_F(MetadataExtraction, Mp3WithUserTextFramesEndToEnd)
{
    const QString file = path("book.mp3");
    QFile::remove(file);
    const QString coverPath = path("cover.jpg");
    {
        // The scope ends the life of the QFile, which flushes and closes it before ffmpeg opens
        // the picture by path.
        QFile f(coverPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(TestMedia::makeJpeg(64, 48));
    }
    QString err;
    // The tone is input 0 and the picture input 1. Both are mapped, and the picture is copied
    // rather than encoded again, so it ends up as JPEG bytes in the tag.
    ASSERT_TRUE(TestMedia::runFFmpeg(toneInput() + QStringList{"-i", coverPath, "-map", "0", "-map", "1",
                                                                "-c:a", "libmp3lame", "-c:v", "copy",
                                                                "-id3v2_version", "3"} +
                                         meta({{"title", "Chapter One"},
                                               {"artist", "Jane Doe"},
                                               {"album_artist", "Jane Doe"},
                                               {"album", "The Long Road &amp; Beyond"},
                                               {"composer", "John Roe"},
                                               {"date", "2019-05-01"},
                                               {"genre", "Fantasy"},
                                               {"language", "rus"},
                                               {"track", "3/12"},
                                               {"disc", "1/2"},
                                               {"publisher", "Tolvane Press"},
                                               {"SERIES", " The Saga "},
                                               {"SERIES-PART", "7"},
                                               {"NOTES", "A plain sentence."}}) +
                                         QStringList{file},
                                     &err))
        << err.toStdString();

    const MetadataItemSets sets = BookMetadataExtractor::loadItemSets(file);
    // Makes sure the tags really arrived as ID3 items; otherwise the field checks below would say
    // nothing about that route.
    ASSERT_FALSE(sets.id3.isEmpty());
    const ExtractedTrackTags t = BookMetadataExtractor::extract(sets);
    EXPECT_EQ(t.title, "Chapter One");
    EXPECT_EQ(t.artist, "Jane Doe");
    EXPECT_EQ(t.albumArtist, "Jane Doe");
    EXPECT_EQ(t.album, "The Long Road & Beyond");
    EXPECT_EQ(t.composer, "John Roe");
    EXPECT_EQ(t.year, "2019");
    EXPECT_EQ(t.genre, "Fantasy");
    EXPECT_EQ(t.language, "Russian");
    EXPECT_EQ(t.trackNumber, 3);
    EXPECT_EQ(t.discNumber, 1);
    EXPECT_EQ(t.publisher, "Tolvane Press");
    EXPECT_EQ(t.seriesName, "The Saga");
    EXPECT_EQ(t.seriesIndex, 7);
    EXPECT_EQ(t.comment, "A plain sentence.");
    // No sort title was written, and the extractor must not make one up from the title or series.
    EXPECT_FALSE(t.sortTitleOverride);
    const auto art = BookMetadataExtractor::loadArtworkData(sets.common, sets.iTunes);
    ASSERT_TRUE(art);
    // FF D8 are the bytes that open a JPEG stream.
    EXPECT_TRUE(art->startsWith("\xFF\xD8"));
    // With a single picture in the file, the search for the largest and the search for the first
    // must agree.
    EXPECT_EQ(BookMetadataExtractor::loadFirstArtworkData(file), art);
}

// Several cover images in one file: the largest wins among the first common
// artwork item and every iTunes cover item, the earlier on a tie; later
// common artwork is not looked at; an empty image is an image; the first
// non-empty one, iTunes before common, is the file's first.
TEST(MetadataExtractionArtwork, SeveralCoversInOneFile)
{
    // The two builders differ in key space and in how an item is recognised: common artwork also
    // carries a common key, while the iTunes cover has its identifier alone.
    const auto common = [](const QByteArray& bytes) {
        MetadataItem item;
        item.keySpace = QStringLiteral("comn");
        item.commonKey = MetadataCommonKey::artwork;
        item.identifier = MetadataIdentifier::commonArtwork;
        item.dataValue = bytes;
        return item;
    };
    const auto covr = [](const QByteArray& bytes) {
        MetadataItem item;
        item.keySpace = QStringLiteral("itsk");
        item.identifier = MetadataIdentifier::iTunesCoverArt;
        item.dataValue = bytes;
        return item;
    };
    // The number in a name is the byte count, which is what "largest" means here, since the bytes
    // are no decodable images. Both i80 and x80 hold 80 bytes but different letters, so the tie
    // case shows which one was chosen.
    const QByteArray c50(50, 'c'), i30(30, 'i'), i80(80, 'j'), x80(80, 'x'), c99(99, 'z');
    struct Case {
        const char* name;
        QList<MetadataItem> common;
        QList<MetadataItem> iTunes;
        std::optional<QByteArray> largest;
    };
    // In the fourth case c99 is bigger than the rest, yet c50 is expected, because it is the first
    // common item and beats the 30-byte cover. The last case expects an empty array, not nullopt:
    // an item was found.
    const Case cases[] = {
        {"no artwork", {}, {}, std::nullopt},
        {"the largest of three", {common(c50)}, {covr(i30), covr(i80)}, i80},
        {"a tie goes to the earlier", {common(x80)}, {covr(i30), covr(i80)}, x80},
        {"only the first common artwork counts", {common(c50), common(c99)}, {covr(i30)}, c50},
        {"an empty image is an image", {}, {covr(QByteArray())}, QByteArray()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BookMetadataExtractor::loadArtworkData(c.common, c.iTunes), c.largest);
    }
    MetadataItemSets sets;
    // Here order decides, not size: the empty cover is passed over and i30 wins although i80 and
    // c50 are larger. The iTunes covers are looked up in sets.all, not in sets.iTunes, which stays
    // empty.
    sets.all = {covr(QByteArray()), covr(i30), covr(i80)};
    sets.common = {common(c50)};
    EXPECT_EQ(BookMetadataExtractor::firstArtworkData(sets), std::optional(i30)) << "the first non-empty cover";
    sets.all = {covr(QByteArray())};
    EXPECT_EQ(BookMetadataExtractor::firstArtworkData(sets), std::optional(c50)) << "then common artwork";
    sets.common.clear();
    EXPECT_FALSE(BookMetadataExtractor::firstArtworkData(sets)) << "an empty cover alone is none";
}

// Covers the iTunes route. The grouping "The Expanse #4" supplies both series name and number, as
// no other series tag is present.
TEST_F(MetadataExtraction, M4aWithGroupingComposerAndDescription)
{
    const QString file = path("book.m4a");
    QString err;
    ASSERT_TRUE(TestMedia::runFFmpeg(toneInput() + QStringList{"-c:a", "aac"} +
                                         meta({{"title", "The Title"},
                                               {"artist", "Jane Doe"},
                                               {"album", "The Expanse"},
                                               {"grouping", "The Expanse #4"},
                                               {"composer", "John Roe"},
                                               {"description", "Short &lt;b&gt;desc"},
                                               {"synopsis", u(u"Long summary: Ã© stays")},
                                               {"copyright", "(c) 2020"}}) +
                                         QStringList{file},
                                     &err))
        << err.toStdString();
    const ExtractedTrackTags t = BookMetadataExtractor::extract(BookMetadataExtractor::loadItemSets(file));
    EXPECT_EQ(t.title, "The Title");
    EXPECT_EQ(t.composer, "John Roe");
    // Entities are decoded, but the tag that results is not removed as markup.
    EXPECT_EQ(t.description, "Short <b>desc");
    // "Ã©" is the UTF-8 pair C3 A9 read as Latin-1. The extractor turns it back into "é" and
    // leaves the ASCII around it as it was.
    EXPECT_EQ(t.summary, u(u"Long summary: é stays"));
    EXPECT_EQ(t.copyright, "(c) 2020");
    EXPECT_EQ(t.seriesName, "The Expanse");
    EXPECT_EQ(t.seriesIndex, 4);
    // libavformat signs the file with its name followed by a version, so comparing four characters
    // keeps the test independent of the installed release.
    EXPECT_EQ(t.encodedWith.value_or("").left(4), "Lavf");
}

// Chapters are given in an FFMETADATA file. With a time base of 1/1000 the START values are
// milliseconds, so 500 and 1000 must come back as 0.5 and 1.0 seconds.
TEST_F(MetadataExtraction, ChaptersFromTimedMetadata)
{
    const QString metaFile = path("chapters.txt");
    {
        QFile f(metaFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QString::fromUtf8(";FFMETADATA1\ntitle=Book\n"
                                  "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\ntitle=  Глава первая \n"
                                  "[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1000\ntitle=   \n"
                                  "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=1500\ntitle=Tom &amp; Jerry\n")
                    .toUtf8());
    }
    QString err;
    for (const char* name : {"book.M4B", "book.mp4"}) {
        // Input 1 is the chapter file; it supplies metadata and chapters while the tone supplies
        // the audio. The tone lasts 1.5 seconds to reach the end of the third chapter. Forcing the
        // mp4 format gives both files the same container, so they differ in file name only, which
        // is what the extension check further down needs. The upper-case "M4B" shows that this
        // check ignores case.
        ASSERT_TRUE(TestMedia::runFFmpeg(toneInput(1.5) + QStringList{"-i", metaFile, "-map", "0", "-map_metadata", "1",
                                                                     "-map_chapters", "1", "-c:a", "aac", "-f", "mp4",
                                                                     path(name)},
                                         &err))
            << err.toStdString();
    }
    const QList<ChapterMarker> marks = BookMetadataExtractor::extractChapters(path("book.M4B"));
    ASSERT_EQ(marks.size(), 3);
    EXPECT_EQ(marks[0].title(), u(u"Глава первая"));
    // A title of spaces counts as missing and is replaced by the chapter's one-based position.
    EXPECT_EQ(marks[1].title(), "Chapter 2");
    EXPECT_EQ(marks[2].title(), "Tom & Jerry");
    EXPECT_NEAR(marks[1].time(), 0.5, 0.05);
    EXPECT_NEAR(marks[2].time(), 1.0, 0.05);
    // Ids are made anew on each extraction, so they can't be used to match chapters between two
    // reads of the same file.
    EXPECT_NE(marks[0].id(), BookMetadataExtractor::extractChapters(path("book.M4B"))[0].id());
    // Only M4B and M4A files are read for chapters.
    EXPECT_TRUE(BookMetadataExtractor::extractChapters(path("book.mp4")).isEmpty());
    // The extension would be accepted here, so the empty list comes from the file not existing: a
    // failure to open is reported as no chapters.
    EXPECT_TRUE(BookMetadataExtractor::extractChapters(path("missing.m4b")).isEmpty());
}

// Tests the step from timed groups to marks without a file, including start times and pictures
// that a real file would seldom hold.
TEST(MetadataChapterMarks, GroupsBecomeMarks)
{
    using Group = BookMetadataExtractor::TimedChapterGroup;
    // Passing an empty common key makes an item that has text but isn't labelled as a title.
    auto titled = [](double start, std::optional<QString> title, const QString& commonKey = MetadataCommonKey::title) {
        MetadataItem i;
        i.commonKey = commonKey;
        i.stringValue = std::move(title);
        return Group{start, {i}};
    };
    const QByteArray cover = TestMedia::makeJpeg(30, 20);
    MetadataItem sameCover;
    sameCover.commonKey = MetadataCommonKey::artwork;
    sameCover.dataValue = cover;
    MetadataItem otherPicture = sameCover;
    otherPicture.dataValue = TestMedia::makeJpeg(2000, 1000);

    // Not-a-number and negative starts both become 0. The third group holds just the book's own
    // cover, so its mark gets no picture and a numbered title. The unlabelled text of the fourth
    // still serves as its title. The last two share second 7 and stay separate marks.
    const QList<Group> groups = {
        titled(NAN, "  First \n"),
        titled(-3, std::nullopt),
        Group{5, {sameCover}},
        titled(7, "Other text", QString()),
        Group{7, {otherPicture}},
    };
    // The cover is passed in so that a chapter picture with the same bytes can be dropped as a
    // repeat, while a different picture is kept.
    const QList<ChapterMarker> marks = BookMetadataExtractor::chapterMarks(groups, ChapterPictureCover{std::nullopt, cover});
    ASSERT_EQ(marks.size(), 5);
    EXPECT_EQ(marks[0].title(), "First");
    EXPECT_EQ(marks[0].time(), 0);
    EXPECT_EQ(marks[1].title(), "Chapter 2");
    EXPECT_EQ(marks[1].time(), 0);
    EXPECT_EQ(marks[2].title(), "Chapter 3");
    EXPECT_FALSE(marks[2].artworkData());
    EXPECT_EQ(marks[3].title(), "Other text");
    ASSERT_TRUE(marks[4].artworkData());
    EXPECT_EQ(marks[4].time(), 7);
}

TEST(MetadataReaders, FieldPrioritiesAndSeries)
{
    // An empty title tag ends the title search.
    auto t = extractFrom({atom(c("nam"), ""), item(MetadataKeySpace::id3, "TIT2", "ID3 title")});
    EXPECT_EQ(t.title, "");
    // Titles are kept with their outer spaces, unlike the series name taken from SERIES.
    t = extractFrom({item(MetadataKeySpace::id3, "TIT2", " Spaced ")});
    EXPECT_EQ(t.title, " Spaced ");

    // Movement tags win over everything else; a leading space spoils the number.
    t = extractFrom({atom(c("mvn"), "Saga"), atom(c("mvi"), "3"), atom(c("grp"), "Other #9")});
    EXPECT_EQ(t.seriesName, "Saga");
    EXPECT_EQ(t.seriesIndex, 3);
    // A movement name without a number gives way to a sort title of the form "Name 02 — Title",
    // which supplies both. That sort title has then done its work and is not reported as an
    // override as well.
    t = extractFrom({atom(c("mvn"), "Saga"), atom("sonm", u(u"Other 02 — Book"))});
    EXPECT_EQ(t.seriesName, "Other");
    EXPECT_EQ(t.seriesIndex, 2);
    EXPECT_FALSE(t.sortTitleOverride);
    // Only the first grouping is consulted. It has no "#", so it is all name, and the number in
    // the second one is not borrowed.
    t = extractFrom({atom(c("grp"), "Discworld"), atom(c("grp"), "Second #2")});
    EXPECT_EQ(t.seriesName, "Discworld");
    EXPECT_FALSE(t.seriesIndex);

    struct SeriesCase {
        QList<MetadataItem> items;
        std::optional<QString> name;
        std::optional<qint64> number;
    };
    // Name and number are found independently, so either may be missing. Numbers are parsed
    // strictly: "+3" and "-2" pass, but a space on either side, as in "7 " or " 3", yields none.
    // The description "Series" is not taken for "SERIES". "Saga 7 — Title" does not match, whereas
    // "Other 02 — Book" above did: the number needs its leading zero.
    const std::vector<SeriesCase> cases = {
        {{txxx("SERIES", " Saga "), txxx("SERIES-PART", "7")}, "Saga", 7},
        {{txxx("SERIES", "Saga"), txxx("SERIES-PART", "7 ")}, "Saga", std::nullopt},
        {{txxx("Series", "Saga"), txxx("SERIES-PART", "+3")}, std::nullopt, 3},
        {{txxx("SERIES-PART", "-2")}, std::nullopt, -2},
        {{atom("sonm", u(u"Saga 7 — Title"))}, std::nullopt, std::nullopt},
        {{atom(c("mvn"), "Saga"), atom(c("mvi"), " 3")}, "Saga", std::nullopt},
    };
    for (const auto& sc : cases) {
        t = extractFrom(sc.items);
        EXPECT_EQ(t.seriesName, sc.name);
        EXPECT_EQ(t.seriesIndex, sc.number);
    }

    // Comments: excluded descriptions and links are passed over.
    t = extractFrom({txxx("Series", "x"), txxx("description", "y"), txxx("NOTES", "see https://x")});
    EXPECT_FALSE(t.comment);
    EXPECT_FALSE(t.description);
    t = extractFrom({txxx("NOTES", "A sentence.")});
    EXPECT_EQ(t.comment, "A sentence.");

    // Sort overrides.
    t = extractFrom({atom(c("nam"), "Title"), atom(c("mvn"), "Saga"), atom(c("mvi"), "7"),
                     atom("sonm", u(u"Saga 07 — Title"))});
    // The sort title merely restates series, two-digit number and title (7 is written 07), so it
    // tells the user nothing new and is no override.
    EXPECT_FALSE(t.sortTitleOverride);
    t = extractFrom({atom(c("nam"), "The Title"), atom("sonm", "Title, The")});
    EXPECT_EQ(t.sortTitleOverride, "Title, The");
    // A blank sort title is skipped and the ID3 one is used. The sort artist below behaves
    // differently: there a blank value ends the search and "Foo" is not reached.
    t = extractFrom({atom("sonm", "   "), item(MetadataKeySpace::id3, "TSOT", "Foo")});
    EXPECT_EQ(t.sortTitle, "Foo");
    t = extractFrom({atom("soar", "   "), item(MetadataKeySpace::id3, "TSOP", "Foo")});
    EXPECT_FALSE(t.sortArtist);
    // The sort author is compared with the surname-first form of the artist. "Jane" differs from
    // "Doe, Jane" and is kept; "Doe, Jane" itself is dropped two cases below. With no artist there
    // is nothing to compare with, so the value stands.
    t = extractFrom({atom(c("ART"), "Jane Doe"), atom("soar", "Jane")});
    EXPECT_EQ(t.sortAuthorOverride, "Jane");
    t = extractFrom({atom("soar", "Anyone")});
    EXPECT_EQ(t.sortAuthorOverride, "Anyone");
    t = extractFrom({atom(c("ART"), "Jane Doe"), atom("soar", "Doe, Jane")});
    EXPECT_FALSE(t.sortAuthorOverride);
    // For albums the expected sort form drops the leading article, so "Expanse" is no override but
    // "Expanse, The" is.
    t = extractFrom({atom(c("alb"), "The Expanse"), atom("soal", "Expanse")});
    EXPECT_FALSE(t.sortAlbumOverride);
    t = extractFrom({atom(c("alb"), "The Expanse"), atom("soal", "Expanse, The")});
    EXPECT_EQ(t.sortAlbumOverride, "Expanse, The");
    // The series form with nothing after the dash is still recognised, and not taken for a custom
    // title.
    t = extractFrom({atom(c("nam"), "Title"), atom("sonm", u(u"Saga 07 —"))});
    EXPECT_FALSE(t.sortTitleOverride);
}

TEST(MetadataReaders, NumbersAndYears)
{
    struct Case {
        std::optional<QString> text;
        std::optional<qint64> number;
    };
    // The first non-empty part around the slash decides, so "/12" gives 12. A first part that
    // isn't a number ends the attempt: "3a/12" does not fall back to 12. Twenty nines exceed
    // qint64 and give no number instead of a wrapped one.
    const std::vector<Case> cases = {{"3/12", 3}, {"/12", 12}, {"12/", 12}, {" 7 ", 7}, {"+5", 5},
                                     {"3a/12", {}}, {"", {}},  {"abc", {}}, {std::nullopt, {}},
                                     {"99999999999999999999", {}}};
    for (const auto& c : cases)
        EXPECT_EQ(BookMetadataExtractor::leadingNumber(c.text), c.number);
    // Texts are tried in order and absent ones are skipped, so 1998 is found before 2001 is looked
    // at.
    EXPECT_EQ(BookMetadataExtractor::firstFourDigitNumber({std::nullopt, "c. 1998", "2001"}), "1998");
    // The four digits must stand alone. A run of eight has no such group, while "2019-05-01" in
    // the MP3 test does.
    EXPECT_EQ(BookMetadataExtractor::firstFourDigitNumber({"20190501"}), std::nullopt);
    EXPECT_EQ(BookMetadataExtractor::normalizedTagText(" \n "), std::nullopt);

    // Without items the result equals a default-constructed value, so no field may gain a
    // placeholder.
    const ExtractedTrackTags empty = extractFrom({});
    EXPECT_EQ(empty, ExtractedTrackTags{});
}
