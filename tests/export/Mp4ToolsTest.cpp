/*
 * Runs the mp4tags, mp4art and mp4chaps programs on small generated AAC books and checks the
 * results with the project's own reader as well as with ffprobe and ffmpeg. The fixture muxes a
 * new book for each test, which then edits it by command line or through Mp4MovieFile::commit,
 * opens it again and compares items, chapters, boxes or whole files. All state passes through the
 * file on disk, so what was opened before a run says nothing about the result. Tests built on
 * Mp4ToolsTest run once with the moov at the end and once with it in front.
 */
#include "Mp4TestSupport.h"
#include "TestMedia.h"
#include "import/tags/BookMetadataExtractor.h"
#include "mp4/FastStartRelocator.h"
#include "mp4/FtypPatcher.h"
#include "mp4/MP4BoxIO.h"
#include "mp4/Mp4Chapters.h"
#include "mp4/Mp4ItemList.h"
#include "mp4/Mp4MovieFile.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>

using namespace Mp4Test;

namespace {

// Starts ffprobe on each call, so the answer is that of the file as it is now. Output that is not
// JSON gives an empty object, and lookups in it give empty values.
QJsonObject probeJson(const QString& path)
{
    return QJsonDocument::fromJson(ffprobe({QStringLiteral("-print_format"), QStringLiteral("json"),
                                            QStringLiteral("-show_format"), QStringLiteral("-show_chapters"),
                                            QStringLiteral("-show_streams")},
                                           path)
                                       .toUtf8())
        .object();
}

QJsonObject formatTags(const QString& path)
{
    return probeJson(path).value(QStringLiteral("format")).toObject().value(QStringLiteral("tags")).toObject();
}

// Keeps ffprobe's seconds as doubles, which the callers compare with a tolerance of a millisecond.
QList<std::pair<double, QString>> probedChapters(const QString& path)
{
    QList<std::pair<double, QString>> out;
    for (const QJsonValue& v : probeJson(path).value(QStringLiteral("chapters")).toArray()) {
        const QJsonObject c = v.toObject();
        out.append({c.value(QStringLiteral("start_time")).toString().toDouble(),
                    c.value(QStringLiteral("tags")).toObject().value(QStringLiteral("title")).toString()});
    }
    return out;
}

// ffprobe shows a cover as a video stream whose attached_pic is 1, and other streams have 0, so
// the sum is the number of covers.
int attachedPictures(const QString& path)
{
    int n = 0;
    for (const QJsonValue& v : probeJson(path).value(QStringLiteral("streams")).toArray())
        n += v.toObject().value(QStringLiteral("disposition")).toObject().value(QStringLiteral("attached_pic")).toInt();
    return n;
}

// Encodes by the given format, whatever name the file gets later. A plain colour compresses to
// very little; random pixels hardly compress and make a large file when a test needs one.
QByteArray imageBytes(int w, int h, const char* format, bool noise = false)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    if (noise) {
        auto* rng = QRandomGenerator::global();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                img.setPixel(x, y, rng->generate());
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, format, 95);
    return bytes;
}

// The result points into the tree of f and is valid only while f lives. A temporary file lasts
// until the end of its full expression, which is enough for the one-line checks below. It is null
// when the moov has no item list.
const Mp4Box* ilstOf(const Mp4MovieFile& f)
{
    return Mp4BoxTree::itemList(f.moov());
}

// Both layouts a built book can have when the tools run.
enum class ToolLayout { MoovAtEnd, FastStart };

class Mp4ToolsBase : public ::testing::Test {
protected:
    // Virtual so that SetUp, shared by both fixtures, gets the test parameter where there is one.
    virtual ToolLayout layout() const { return ToolLayout::MoovAtEnd; }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The space and the leading dash stay in the name, so each tool must take such a path as
        // one argument.
        book = dir.filePath(QStringLiteral("-My Book.m4b"));
        QStringList extra{QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("64k")};
        if (layout() == ToolLayout::FastStart)
            extra << QStringLiteral("-movflags") << QStringLiteral("+faststart");
        ASSERT_TRUE(TestMedia::makeTone(book, 12.0, 44100, 2, extra));
        const Mp4MovieFile f = Mp4MovieFile::open(book);
        // Confirms that the muxer obeyed. A moov at the end is itself the last box, so its offset
        // is not below the last one's. Without this check a parameterized test could run twice on
        // the same layout.
        const bool moovFirst = f.moovBox().offset < f.topLevel().last().offset;
        ASSERT_EQ(moovFirst, layout() == ToolLayout::FastStart);
    }

    // The two checks complete each other: a chunk offset that points to the wrong place inside an
    // mdat passes the layout check and shows only when the audio is decoded.
    void expectSound(const QString& path)
    {
        EXPECT_EQ(layoutProblems(path), QStringList());
        EXPECT_EQ(decodeErrors(path), QString());
    }

    void writeChapters(const QByteArray& text)
    {
        // The tool gets no argument for this file and finds it by a path derived from the book's.
        // A failed ASSERT here leaves only this helper, not the test.
        ASSERT_TRUE(writeFile(Mp4Chapters::chapterFilePath(book), text));
    }

    QTemporaryDir dir;
    QString book;
};

// Tests whose writes differ between a moov at the end and a moov in front.
class Mp4ToolsTest : public Mp4ToolsBase, public ::testing::WithParamInterface<ToolLayout> {
protected:
    ToolLayout layout() const override { return GetParam(); }
};

using Mp4ToolsSingleLayoutTest = Mp4ToolsBase;

} // namespace

TEST_P(Mp4ToolsTest, TagsAreWrittenReplacedAndDeleted)
{
    // The line break, quotes, backslash and characters outside ASCII show that a value arrives
    // unescaped and uncut.
    const QString longText = QStringLiteral("Line one\nLine \"two\" \\ ünïcødé — ✓");
    auto r = runTool(QStringLiteral("mp4tags"),
                     {"-song", "Tïtle", "-artist", "Ann Author", "-albumartist", "Ann Author", "-writer", "Ned Narrator",
                      "-album", "Album", "-year", "2021", "-genre", "Drama", "-comment", longText, "-description",
                      longText, "-longdesc", longText, "-lyrics", "la", "-grouping", "Series #2", "-copyright",
                      "(C) 2021", "-encodedby", "Enc", "-tool", "Tolvane", "-sortname", "Title, The", "-sortartist",
                      "Author, Ann", "-sortalbum", "Album", "-sortalbumartist", "Author, Ann", "-type", "zedudizok",
                      "-track", "3", "-disk", "1", "-disks", "2", book});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The count arrives in a later run; the number stays.
    r = runTool(QStringLiteral("mp4tags"), {"-tracks", "300", book});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    expectSound(book);

    // These names are ffprobe's, not the tool's options: -writer is read back as composer,
    // -longdesc as synopsis and -year as date.
    const QJsonObject tags = formatTags(book);
    const std::pair<const char*, QString> expected[] = {
        {"title", QStringLiteral("Tïtle")},       {"artist", QStringLiteral("Ann Author")},
        {"album_artist", QStringLiteral("Ann Author")}, {"composer", QStringLiteral("Ned Narrator")},
        {"album", QStringLiteral("Album")},       {"date", QStringLiteral("2021")},
        {"genre", QStringLiteral("Drama")},       {"comment", longText},
        {"description", longText},               {"synopsis", longText},
        {"lyrics", QStringLiteral("la")},         {"grouping", QStringLiteral("Series #2")},
        {"copyright", QStringLiteral("(C) 2021")}, {"sort_name", QStringLiteral("Title, The")},
        {"sort_artist", QStringLiteral("Author, Ann")}, {"sort_album", QStringLiteral("Album")},
        {"sort_album_artist", QStringLiteral("Author, Ann")}, {"media_type", QStringLiteral("2")},
        {"track", QStringLiteral("3/300")},       {"disc", QStringLiteral("1/2")},
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ(tags.value(QLatin1String(key)).toString(), value) << key;

    // Our reader: exact item layouts.
    const Mp4MovieFile f = Mp4MovieFile::open(book);
    const Mp4Box* ilst = ilstOf(f);
    ASSERT_NE(ilst, nullptr);
    EXPECT_EQ(Mp4ItemList::text(*ilst, code("©cmt")), longText);
    EXPECT_EQ(Mp4ItemList::text(*ilst, code("©enc")), QStringLiteral("Enc")); // ffprobe shows both as "encoder"
    EXPECT_EQ(Mp4ItemList::text(*ilst, code("©too")), QStringLiteral("Tolvane"));
    // Four 16-bit fields: 0, number 3, count 0x012C = 300, and 0. The two literals form one hex
    // string. The 3 comes from the first run and the 300 from the second, so the second must have
    // kept the other half of the item.
    EXPECT_EQ(Mp4ItemList::value(*ilst, "trkn")->value, QByteArray::fromHex("000000030" "12C0000"));
    EXPECT_EQ(Mp4ItemList::value(*ilst, "disk")->value, QByteArray::fromHex("0000000100020000"));
    const auto stik = Mp4ItemList::value(*ilst, "stik");
    // Data type 21 is a big-endian signed integer.
    EXPECT_EQ(stik->type, 21u);
    // One byte with the value 2, not two bytes.
    EXPECT_EQ(stik->value, QByteArray(1, 2));
    const Mp4Box* hdlr = f.moov().path({"udta", "meta", "hdlr"});
    ASSERT_NE(hdlr, nullptr);
    // Version, flags and a reserved word take the first eight bytes; the handler type "mdir" and
    // "appl" follow.
    EXPECT_EQ(hdlr->payload.mid(8, 8), "mdirappl");

    // A value is replaced in place; an empty value deletes its item; a value
    // beginning with "-" is taken as it stands.
    r = runTool(QStringLiteral("mp4tags"), {"-song", "-x", "-artist", "", "-type", "podcast", book});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const Mp4MovieFile g = Mp4MovieFile::open(book);
    EXPECT_EQ(Mp4ItemList::text(*ilstOf(g), code("©nam")), QStringLiteral("-x"));
    EXPECT_FALSE(Mp4ItemList::value(*ilstOf(g), code("©ART")));
    EXPECT_EQ(Mp4ItemList::value(*ilstOf(g), "stik")->value, QByteArray(1, 21));
    // Reading a value does not show whether a second item was appended beside the first, so the
    // items are counted.
    int nameItems = 0;
    for (const Mp4Box& item : ilstOf(g)->children)
        nameItems += item.type == code("©nam");
    EXPECT_EQ(nameItems, 1);
    expectSound(book);
}

TEST_F(Mp4ToolsSingleLayoutTest, GenreReplacesNumericGenre)
{
    Mp4MovieFile f = Mp4MovieFile::open(book);
    // The numeric genre is put in by hand as a 16-bit value with the implicit data type, and
    // commit brings it to the file where the tool can meet it.
    Mp4ItemList::set(Mp4BoxTree::ensureItemList(f.moov()), "gnre", {{Mp4ItemList::Implicit, u16(8)}});
    f.commit();
    // Without this the missing gnre at the end would prove nothing.
    ASSERT_TRUE(Mp4ItemList::value(*ilstOf(Mp4MovieFile::open(book)), "gnre"));

    ASSERT_EQ(runTool(QStringLiteral("mp4tags"), {"-genre", "Mystery", book}).exitCode, 0);
    const Mp4MovieFile g = Mp4MovieFile::open(book);
    EXPECT_FALSE(Mp4ItemList::value(*ilstOf(g), "gnre"));
    EXPECT_EQ(Mp4ItemList::text(*ilstOf(g), code("©gen")), QStringLiteral("Mystery"));
}

TEST_F(Mp4ToolsSingleLayoutTest, BadCommandLinesFailAndLeaveTheFileUntouched)
{
    const QString notMp4 = dir.filePath(QStringLiteral("notes.m4b"));
    // Taken as a box header, "zzzz" claims 2054847098 bytes, far more than the 400 in the file.
    ASSERT_TRUE(writeFile(notMp4, QByteArray(400, 'z')));
    const QString missing = dir.filePath(QStringLiteral("missing.m4b"));
    const QString jpeg = dir.filePath(QStringLiteral("c.jpg"));
    ASSERT_TRUE(writeFile(jpeg, imageBytes(32, 32, "JPEG")));
    const QByteArray before = readFile(book);

    struct Case {
        const char* tool;
        QStringList args;
    };
    // An option takes the next argument as its value, so in "-song" followed by the path no file
    // is left to work on. 70000 is above 65535, the most a 16-bit track number holds, and -1 is
    // below its range. The chapter file case relies on nothing having written one beside the book.
    const Case cases[] = {
        {"mp4tags", {"-bogus", "x", book}},
        {"mp4tags", {"-song", book}},
        {"mp4tags", {"-song", "a", "-artist", book}},
        {"mp4tags", {"-type", "audiobook", book}},
        {"mp4tags", {"-track", "abc", book}},
        {"mp4tags", {"-track", "70000", book}},
        {"mp4tags", {"-disks", "-1", book}},
        {"mp4tags", {"-song", "a", notMp4}},
        {"mp4tags", {"-song", "a", missing}},
        {"mp4tags", {}},
        {"mp4art", {"--add", jpeg, notMp4}},
        {"mp4art", {"--remove"}},
        {"mp4art", {"--replace", jpeg, book}},
        {"mp4chaps", {"--import", book}},
        {"mp4chaps", {"--import", "--chapter-qt", book}}, // no chapter file
        {"mp4chaps", {"--export", "--chapter-qt", book}},
    };
    for (const Case& c : cases) {
        const RunResult r = runTool(QLatin1String(c.tool), c.args);
        EXPECT_NE(r.exitCode, 0) << c.tool << " " << c.args.join(' ').toStdString();
        // runTool also reports a non-zero code for a program that did not start, but with an empty
        // error text; this check tells a refusal from that.
        EXPECT_FALSE(r.err.trimmed().isEmpty()) << c.tool << " " << c.args.join(' ').toStdString();
    }
    // One comparison after the loop covers all the cases, since none of them may write.
    EXPECT_EQ(readFile(book), before);
    EXPECT_EQ(readFile(notMp4), QByteArray(400, 'z'));
}

TEST_F(Mp4ToolsSingleLayoutTest, CoverIsAddedReplacedAndRemoved)
{
    const QString jpeg = dir.filePath(QStringLiteral("cover.png")); // a JPEG, whatever its name says
    const QString png = dir.filePath(QStringLiteral("cover.jpg"));  // a PNG
    ASSERT_TRUE(writeFile(jpeg, imageBytes(64, 48, "JPEG")));
    ASSERT_TRUE(writeFile(png, imageBytes(40, 40, "PNG")));

    ASSERT_EQ(runTool(QStringLiteral("mp4art"), {"--add", jpeg, book}).exitCode, 0);
    auto covers = Mp4ItemList::values(*ilstOf(Mp4MovieFile::open(book)), "covr");
    ASSERT_EQ(covers.size(), 1);
    // Data type 13 marks JPEG and 14 PNG. The type must follow the content, as both file names
    // claim the other format.
    EXPECT_EQ(covers[0].type, 13u);
    // The image is stored byte for byte, not encoded again.
    EXPECT_EQ(covers[0].value, readFile(jpeg));
    EXPECT_EQ(attachedPictures(book), 1);
    expectSound(book);

    ASSERT_EQ(runTool(QStringLiteral("mp4art"), {"--add", png, book}).exitCode, 0);
    covers = Mp4ItemList::values(*ilstOf(Mp4MovieFile::open(book)), "covr");
    // Adding a second image replaces the first, so the count stays at 1.
    ASSERT_EQ(covers.size(), 1);
    EXPECT_EQ(covers[0].type, 14u);
    EXPECT_EQ(attachedPictures(book), 1);

    ASSERT_EQ(runTool(QStringLiteral("mp4art"), {"--remove", book}).exitCode, 0);
    EXPECT_TRUE(Mp4ItemList::values(*ilstOf(Mp4MovieFile::open(book)), "covr").isEmpty());
    EXPECT_EQ(attachedPictures(book), 0);
    // The reference for all that follows: neither another removal nor a refused image may change a
    // byte from here on.
    const QByteArray afterRemove = readFile(book);
    EXPECT_EQ(runTool(QStringLiteral("mp4art"), {"--remove", book}).exitCode, 0) << "no cover is not an error";
    EXPECT_EQ(readFile(book), afterRemove);
    expectSound(book);

    // Images that cannot be stored: the file stays as it is.
    const QString empty = dir.filePath(QStringLiteral("empty.jpg"));
    const QString text = dir.filePath(QStringLiteral("text.jpg"));
    const QString broken = dir.filePath(QStringLiteral("broken.jpg"));
    ASSERT_TRUE(writeFile(empty, {}));
    ASSERT_TRUE(writeFile(text, "not an image at all"));
    // Starts with a JPEG signature and goes on with filler, so a look at the first bytes is not
    // enough to refuse it.
    ASSERT_TRUE(writeFile(broken, QByteArray("\xFF\xD8\xFF\xE0") + QByteArray(64, '\x11')));
    // The last path is never written and stands for a missing image.
    for (const QString& bad : {empty, text, broken, dir.filePath(QStringLiteral("none.jpg"))}) {
        const RunResult r = runTool(QStringLiteral("mp4art"), {"--add", bad, book});
        EXPECT_NE(r.exitCode, 0) << bad.toStdString();
        EXPECT_FALSE(r.err.isEmpty());
    }
    EXPECT_EQ(readFile(book), afterRemove);
}

TEST_P(Mp4ToolsTest, BothChapterKindsAreImportedAndReplaced)
{
    // Unsorted lines, an empty title, CRLF, a hostile-looking title.
    writeChapters(QByteArray("00:00:07.250 Zweites Kapitel — Ü\r\n"
                             "0:00:00.000 Intro\n"
                             "\n"
                             "00:00:03.000 \n"
                             "00:00:10.000 -rf \"quoted\" \\ end\n"));
    // A book whose audio track already lists a chapter picture track.
    QStringList args{"-f", "lavfi", "-i", "sine=frequency=300:duration=12", "-f", "lavfi", "-i",
                     "color=c=red:s=32x32:r=1:d=12", "-map", "0:a", "-map", "1:v", "-c:a", "aac", "-c:v", "mjpeg"};
    if (layout() == ToolLayout::FastStart)
        args << "-movflags" << "+faststart";
    // Takes the place of the book from SetUp under the same path, so the chapter file written
    // above still belongs to it. The layout option is repeated because this file does not come
    // from SetUp.
    ASSERT_TRUE(TestMedia::runFFmpeg(args << "-f" << "mp4" << book));
    quint32 pictureId = 0;
    {
        Mp4MovieFile f = Mp4MovieFile::open(book);
        Mp4Box* audio = nullptr;
        // Only two streams were mapped, so the track that is not video is the audio.
        for (Mp4Box& trak : f.moov().children) {
            if (trak.type != "trak")
                continue;
            // The handler type follows eight bytes of version, flags and a reserved word.
            if (trak.path({"mdia", "hdlr"})->payload.mid(8, 4) == "vide")
                pictureId = MP4BoxIO::readUInt32(trak.child("tkhd")->payload, 12);
            else
                audio = &trak;
        }
        ASSERT_TRUE(audio && pictureId);
        // Goes in behind the track's first child. Only the children of this trak change, so the
        // pointer into the moov's list stays valid.
        audio->children.insert(audio->children.begin() + 1, Mp4Box::node("tref", {Mp4Box::leaf("chap", u32(pictureId))}));
        f.commit();
    }
    auto r = runTool(QStringLiteral("mp4chaps"), {"--import", "--chapter-qt", book});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    r = runTool(QStringLiteral("mp4chaps"), {"--import", "--chapter-nero", book});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    expectSound(book);

    // Sorted by time, so 3.000 comes before 7.250 although the file has them the other way round.
    // The carriage return is gone, the blank line adds nothing, and the time without text stays a
    // chapter with an empty title.
    const QList<Mp4Chapter> expected{{0, QStringLiteral("Intro")},
                                     {3000, QString()},
                                     {7250, QStringLiteral("Zweites Kapitel — Ü")},
                                     {10000, QStringLiteral("-rf \"quoted\" \\ end")}};
    const Mp4MovieFile f = Mp4MovieFile::open(book);
    EXPECT_EQ(Mp4Chapters::readQuickTimeChapters(f), expected);
    EXPECT_EQ(Mp4Chapters::readChpl(f.moov()), expected);
    const auto probed = probedChapters(book);
    ASSERT_EQ(probed.size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(probed[i].first, expected[i].startMs / 1000.0, 0.001) << i;
        EXPECT_EQ(probed[i].second, expected[i].title) << i;
    }

    // The new text track: disabled, "text" handler, ms timescale, listed first
    // beside the kept reference; next_track_ID moved past it.
    quint32 textId = 0;
    for (const Mp4Box& trak : f.moov().children) {
        if (trak.type != "trak" || trak.path({"mdia", "hdlr"})->payload.mid(8, 4) != "text")
            continue;
        textId = MP4BoxIO::readUInt32(trak.child("tkhd")->payload, 12);
        // Bit 0 of the track flags means enabled. It must be clear, so that players do not present
        // the titles as a track of their own.
        EXPECT_EQ(MP4BoxIO::readUInt32(trak.child("tkhd")->payload, 0) & 1, 0u);
        // The timescale follows the version word and two 32-bit times; with 1000 units a second
        // the starts are stored as whole milliseconds.
        EXPECT_EQ(MP4BoxIO::readUInt32(trak.path({"mdia", "mdhd"})->payload, 12), 1000u);
    }
    ASSERT_NE(textId, 0u);
    const Mp4Box* chap = nullptr;
    for (const Mp4Box& trak : f.moov().children)
        if (trak.type == "trak" && trak.path({"mdia", "hdlr"})->payload.mid(8, 4) == "soun")
            chap = trak.path({"tref", "chap"});
    ASSERT_NE(chap, nullptr);
    // Compared as raw bytes, so the order counts too: the new text track first, then the picture
    // track that was listed before.
    EXPECT_EQ(chap->payload, u32(textId) + u32(pictureId));
    // The next track ID is the last field of a version 0 mvhd, whose payload is 100 bytes long.
    EXPECT_EQ(MP4BoxIO::readUInt32(f.moov().child("mvhd")->payload, 96), textId + 1);

    // A second import replaces both lists; one text track remains.
    writeChapters("0:00:00.000 Only\n0:00:05.000 Two\n");
    ASSERT_EQ(runTool(QStringLiteral("mp4chaps"), {"--import", "--chapter-qt", book}).exitCode, 0);
    ASSERT_EQ(runTool(QStringLiteral("mp4chaps"), {"--import", "--chapter-nero", book}).exitCode, 0);
    const Mp4MovieFile g = Mp4MovieFile::open(book);
    const QList<Mp4Chapter> two{{0, QStringLiteral("Only")}, {5000, QStringLiteral("Two")}};
    EXPECT_EQ(Mp4Chapters::readQuickTimeChapters(g), two);
    EXPECT_EQ(Mp4Chapters::readChpl(g.moov()), two);
    int textTracks = 0;
    for (const Mp4Box& trak : g.moov().children)
        textTracks += trak.type == "trak" && trak.path({"mdia", "hdlr"})->payload.mid(8, 4) == "text";
    // The text track of the first import must be gone; a reader that follows the reference alone
    // would not notice a leftover.
    EXPECT_EQ(textTracks, 1);
    expectSound(book);

    // No lines: both kinds are removed; the other reference stays.
    writeChapters("");
    ASSERT_EQ(runTool(QStringLiteral("mp4chaps"), {"--import", "--chapter-qt", book}).exitCode, 0);
    ASSERT_EQ(runTool(QStringLiteral("mp4chaps"), {"--import", "--chapter-nero", book}).exitCode, 0);
    const Mp4MovieFile h = Mp4MovieFile::open(book);
    EXPECT_TRUE(Mp4Chapters::readQuickTimeChapters(h).isEmpty());
    EXPECT_TRUE(Mp4Chapters::readChpl(h.moov()).isEmpty());
    EXPECT_TRUE(probedChapters(book).isEmpty());
    for (const Mp4Box& trak : h.moov().children)
        if (trak.type == "trak" && trak.path({"mdia", "hdlr"})->payload.mid(8, 4) == "soun") {
            // The list is back to a single ID: removing the chapters takes out the text track's
            // entry and leaves the picture's.
            EXPECT_EQ(trak.path({"tref", "chap"})->payload, u32(pictureId));
        }
    expectSound(book);
}

TEST_F(Mp4ToolsSingleLayoutTest, MoreThan255ChaptersSkipTheNeroList)
{
    QByteArray lines;
    // Thirty chapters to a second, 33 ms apart: number 32 (i = 31) starts at 0:00:01.033. The
    // largest fraction is 29 * 33 = 957, so it stays below 1000 and the times keep rising. The
    // last start, 9.957, lies inside the 12-second book.
    for (int i = 0; i < 300; ++i)
        lines += QStringLiteral("0:00:%1.%2 Chapter %3\n")
                     .arg(i / 30, 2, 10, QLatin1Char('0'))
                     .arg((i % 30) * 33, 3, 10, QLatin1Char('0'))
                     .arg(i + 1)
                     .toUtf8();
    // A short list is stored first, so that the test can see the oversized import remove it rather
    // than leave old titles behind.
    writeChapters("0:00:00.000 old\n");
    ASSERT_EQ(runTool(QStringLiteral("mp4chaps"), {"--import", "--chapter-nero", book}).exitCode, 0);
    ASSERT_EQ(Mp4Chapters::readChpl(Mp4MovieFile::open(book).moov()).size(), 1);

    writeChapters(lines);
    ASSERT_EQ(runTool(QStringLiteral("mp4chaps"), {"--import", "--chapter-qt", book}).exitCode, 0);
    const RunResult r = runTool(QStringLiteral("mp4chaps"), {"--import", "--chapter-nero", book});
    // Too many chapters for this list is not an error: the tool succeeds and names the limit on
    // standard output.
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.contains(QLatin1String("255"))) << r.out.toStdString();
    const Mp4MovieFile f = Mp4MovieFile::open(book);
    // The whole box is gone, not cut to the first 255 entries.
    EXPECT_EQ(f.moov().path({"udta", "chpl"}), nullptr);
    EXPECT_EQ(Mp4Chapters::readQuickTimeChapters(f).size(), 300);
    EXPECT_EQ(probedChapters(book).size(), 300);
    expectSound(book);
}

TEST_P(Mp4ToolsTest, AKilledToolLeavesAPlayableFile)
{
    // A large cover makes each write long enough to be cut at many points.
    const QString big = dir.filePath(QStringLiteral("big.png"));
    // Random pixels of 1400 by 1400 are nearly 5.9 million bytes of colour data, which PNG can
    // hardly shrink.
    ASSERT_TRUE(writeFile(big, imageBytes(1400, 1400, "PNG", true)));
    const QString small = dir.filePath(QStringLiteral("small.jpg"));
    ASSERT_TRUE(writeFile(small, imageBytes(16, 16, "JPEG")));
    auto* rng = QRandomGenerator::global();
    for (int round = 0; round < 6; ++round) {
        QProcess p;
        // Started directly instead of through runTool, which would return only after the tool had
        // ended. The large and the small cover alternate, so the item list both grows and shrinks
        // from round to round.
        p.start(toolPath(QStringLiteral("mp4art")), {"--add", round % 2 ? small : big, book});
        ASSERT_TRUE(p.waitForStarted());
        // Between 2 and 40 ms. The kill can come before, during or after the write, so the checks
        // below must accept the old state as well as the new one.
        QThread::usleep(rng->bounded(2000, 40000));
        ::kill(pid_t(p.processId()), SIGKILL);
        // The child must be gone before the file is read.
        p.waitForFinished();
        EXPECT_EQ(decodeErrors(book), QString()) << "round " << round;
        // Old or new version, never half: the first moov is complete.
        const Mp4MovieFile f = Mp4MovieFile::open(book);
        const Mp4Box* ilst = ilstOf(f);
        // The item list may still be missing if the first run was cut early. Two covers would mean
        // a mix of old and new.
        EXPECT_LE(ilst ? Mp4ItemList::values(*ilst, "covr").size() : 0, 1);
        // The next run repairs whatever the killed one left at the end.
        ASSERT_EQ(runTool(QStringLiteral("mp4tags"), {"-song", QStringLiteral("Round %1").arg(round), book}).exitCode, 0);
        // Checked only after the repairing run, since a killed one may leave unfinished bytes at
        // the end. The book is kept from round to round, so each kill meets what the earlier ones
        // left.
        EXPECT_EQ(layoutProblems(book), QStringList()) << "round " << round;
    }
}

TEST_P(Mp4ToolsTest, TaggedChapteredCoveredBookPlaysAfterFastStart)
{
    const QString jpeg = dir.filePath(QStringLiteral("c.jpg"));
    ASSERT_TRUE(writeFile(jpeg, imageBytes(300, 300, "JPEG")));
    writeChapters("0:00:00.000 One\n0:00:04.000 Two\n0:00:08.500 Three\n");
    ASSERT_EQ(runTool(QStringLiteral("mp4tags"), {"-song", "Book", "-artist", "Author", "-type", "zedudizok", book})
                  .exitCode,
              0);
    // The book has no cover yet, and the removal must succeed all the same.
    ASSERT_EQ(runTool(QStringLiteral("mp4art"), {"--remove", book}).exitCode, 0);
    ASSERT_EQ(runTool(QStringLiteral("mp4art"), {"--add", jpeg, book}).exitCode, 0);
    ASSERT_EQ(runTool(QStringLiteral("mp4chaps"), {"--import", "--chapter-qt", book}).exitCode, 0);
    ASSERT_EQ(runTool(QStringLiteral("mp4chaps"), {"--import", "--chapter-nero", book}).exitCode, 0);
    // Relocation comes after the edits, so it has to deal with the chapter track's chunk offsets
    // as well as the audio's. Offsets that did not follow the media would show in expectSound.
    FastStartRelocator::relocate(book);
    FtypPatcher::patchMajorBrandToM4B(book);

    expectSound(book);
    const Mp4MovieFile f = Mp4MovieFile::open(book);
    // Stays -1 when there is no mdat, which makes the comparison below fail.
    qint64 firstMdat = -1;
    for (const Mp4TopBox& b : f.topLevel())
        if (b.type == "mdat" && firstMdat < 0)
            firstMdat = b.offset;
    EXPECT_LT(f.moovBox().offset, firstMdat) << "moov at the front";
    const QJsonObject tags = formatTags(book);
    // A brand has four characters, so the space belongs to it.
    EXPECT_EQ(tags.value(QStringLiteral("major_brand")).toString(), QStringLiteral("M4B "));
    EXPECT_EQ(tags.value(QStringLiteral("title")).toString(), QStringLiteral("Book"));
    EXPECT_EQ(tags.value(QStringLiteral("artist")).toString(), QStringLiteral("Author"));
    EXPECT_EQ(tags.value(QStringLiteral("media_type")).toString(), QStringLiteral("2"));
    EXPECT_EQ(attachedPictures(book), 1);
    const auto chapters = probedChapters(book);
    ASSERT_EQ(chapters.size(), 3);
    EXPECT_EQ(chapters[2].second, QStringLiteral("Three"));
    EXPECT_NEAR(chapters[2].first, 8.5, 0.001);
    EXPECT_EQ(Mp4Chapters::readQuickTimeChapters(f).size(), 3);
}

TEST_P(Mp4ToolsTest, ValuesTheApplicationWroteTwiceAreReplacedEverywhere)
{
    // As a build writes them: the author as artist and album artist, the
    // description as desc, ©des and ©lyr.
    {
        Mp4MovieFile f = Mp4MovieFile::open(book);
        // A reference into the tree of f; the changes reach the file only with the commit below.
        Mp4Box& ilst = Mp4BoxTree::ensureItemList(f.moov());
        for (const char* key : {"©ART", "aART"})
            Mp4ItemList::setText(ilst, code(key), QStringLiteral("Old Author"));
        for (const char* key : {"desc", "©des", "©lyr"})
            Mp4ItemList::setText(ilst, code(key), QStringLiteral("Old description"));
        f.commit();
    }
    // Only two options are given. The album artist, ©des and ©lyr must follow because they held
    // the same text as the value being replaced.
    auto r = runTool(QStringLiteral("mp4tags"), {"-artist", "New Author", "-description", "New description", book});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const Mp4MovieFile f = Mp4MovieFile::open(book);
    for (const char* key : {"©ART", "aART"})
        EXPECT_EQ(Mp4ItemList::text(*ilstOf(f), code(key)), QStringLiteral("New Author")) << key;
    for (const char* key : {"desc", "©des", "©lyr"})
        EXPECT_EQ(Mp4ItemList::text(*ilstOf(f), code(key)), QStringLiteral("New description")) << key;
    // Reads the book again through the import code, which must see the new values too and not an
    // old copy.
    const ExtractedTrackTags read = BookMetadataExtractor::extract(BookMetadataExtractor::loadItemSets(book));
    EXPECT_EQ(read.albumArtist, QStringLiteral("New Author"));
    EXPECT_EQ(read.artist, QStringLiteral("New Author"));
    EXPECT_EQ(read.description, QStringLiteral("New description"));

    // A value of its own is no copy: an album artist and lyrics that differ stay.
    {
        Mp4MovieFile g = Mp4MovieFile::open(book);
        Mp4Box& ilst = Mp4BoxTree::ensureItemList(g.moov());
        Mp4ItemList::setText(ilst, code("aART"), QStringLiteral("Various"));
        Mp4ItemList::setText(ilst, code("©lyr"), QStringLiteral("la la"));
        g.commit();
    }
    // The empty artist deletes ©ART, while aART now says "Various" and is no copy of it. In the
    // same way ©des still equals desc and becomes "Third", but the lyrics differ and stay.
    r = runTool(QStringLiteral("mp4tags"), {"-artist", "", "-description", "Third", book});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const Mp4MovieFile h = Mp4MovieFile::open(book);
    EXPECT_FALSE(Mp4ItemList::text(*ilstOf(h), code("©ART")));
    EXPECT_EQ(Mp4ItemList::text(*ilstOf(h), code("aART")), QStringLiteral("Various"));
    EXPECT_EQ(Mp4ItemList::text(*ilstOf(h), code("©des")), QStringLiteral("Third"));
    EXPECT_EQ(Mp4ItemList::text(*ilstOf(h), code("©lyr")), QStringLiteral("la la"));
    expectSound(book);
}

TEST_F(Mp4ToolsSingleLayoutTest, EditsOfAFastStartBookKeepItsMoovInFrontWithoutNeedlessRoom)
{
    // A fast-start book as ffmpeg writes it, with no room to speak of in front.
    ASSERT_TRUE(TestMedia::makeTone(book, 12.0, 44100, 2,
                                    {"-c:a", "aac", "-b:a", "64k", "-movflags", "+faststart"}));
    const QString jpeg = dir.filePath(QStringLiteral("c.jpg"));
    // Noise keeps the JPEG large, so adding it makes the moov outgrow the room it had.
    ASSERT_TRUE(writeFile(jpeg, imageBytes(600, 600, "JPEG", true)));
    writeChapters("0:00:00.000 One\n0:00:04.000 Two\n0:00:08.500 Three\n");
    // The order matters: each edit works on the result of the one before, and the final removal
    // shrinks the moov after its largest state.
    const QList<std::pair<const char*, QStringList>> edits{
        {"mp4chaps", {"--import", "--chapter-qt", book}},
        {"mp4tags", {"-song", "A title long enough to need more room than before", book}},
        {"mp4art", {"--add", jpeg, book}},
        {"mp4chaps", {"--import", "--chapter-nero", book}},
        {"mp4art", {"--remove", book}},
    };
    // The largest total so far over all edits, kept outside the loop because room made for an
    // earlier, larger state may still be there.
    qint64 largestBoxes = 0;
    for (const auto& [tool, args] : edits) {
        SCOPED_TRACE(tool);
        const RunResult r = runTool(QString::fromLatin1(tool), args);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const Mp4MovieFile f = Mp4MovieFile::open(book);
        // The media: the sound's mdat, the last box (chapter samples may
        // come in an mdat of their own beside the moov).
        const Mp4TopBox& media = f.topLevel().last();
        ASSERT_EQ(media.type, "mdat");
        qint64 freeBytes = 0;
        qint64 boxes = 0; // the moov and the media boxes beside it
        for (const Mp4TopBox& b : f.topLevel())
            if (b.type == "free" || b.type == "skip")
                freeBytes += b.size;
            else if (b.type == "moov" || (b.type == "mdat" && b.offset != media.offset))
                boxes += b.size;
        EXPECT_LT(f.moovBox().offset, media.offset) << "moov in front";
        // The 3 are ftyp, moov and the sound's mdat. One is added when the total exceeds the moov,
        // which means chapter samples have an mdat of their own, and one for a free box: a book
        // with both has 5.
        EXPECT_EQ(f.topLevel().count(), 3 + (boxes > f.moovBox().size ? 1 : 0) + (freeBytes > 0 ? 1 : 0))
            << "one free box beside the moov and its own media";
        // The room left is room for the next edit beside what is there, and
        // what the boxes shrank by since the room was made.
        largestBoxes = std::max(largestBoxes, boxes);
        // After the cover is removed the freed bytes may stay as free space: with a largest total
        // of 300000 and 100000 now, the limit is editRoom(300000) + 200000.
        EXPECT_LE(freeBytes, FastStartRelocator::editRoom(largestBoxes) + largestBoxes - boxes);
        expectSound(book);
    }
    // The first edit wrote these chapters, and they must have survived the other four.
    EXPECT_EQ(Mp4Chapters::readQuickTimeChapters(Mp4MovieFile::open(book)).size(), 3);
    EXPECT_EQ(probedChapters(book).size(), 3);
}

TEST_F(Mp4ToolsSingleLayoutTest, AudioThatDoesNotDecodeIsRefusedAndTheFileLeftAsItWas)
{
    const QString jpeg = dir.filePath(QStringLiteral("c.jpg"));
    ASSERT_TRUE(writeFile(jpeg, imageBytes(32, 32, "JPEG")));
    // The cover goes in while the audio still decodes. Without it the removal below would have
    // nothing to do and would succeed instead of being refused.
    ASSERT_EQ(runTool(QStringLiteral("mp4art"), {"--add", jpeg, book}).exitCode, 0);
    // A few flipped bits turn the audio's sample entry "mp4a" into a type no decoder knows.
    QByteArray bytes = readFile(book);
    const Mp4MovieFile f = Mp4MovieFile::open(book);
    // The search starts at the moov, so the same four letters in a box before it or in the media
    // are not hit; the two checks below confirm that the match lies inside the moov.
    const qsizetype entry = bytes.indexOf("mp4a", f.moovBox().offset);
    ASSERT_GT(entry, 0);
    ASSERT_LT(entry, f.moovBox().offset + f.moovBox().size);
    // Turns "mp4a" into "mp4q". The length stays the same, so box sizes and chunk offsets still
    // hold and only the decoding fails.
    bytes[entry + 3] = 'q';
    ASSERT_TRUE(writeFile(book, bytes));
    writeChapters("0:00:00.000 One\n0:00:04.000 Two\n");
    const QList<std::pair<const char*, QStringList>> edits{
        {"mp4art", {"--add", jpeg, book}},
        {"mp4art", {"--remove", book}},
        {"mp4tags", {"-song", "x", book}},
        {"mp4chaps", {"--import", "--chapter-qt", book}},
    };
    for (const auto& [tool, args] : edits) {
        const RunResult r = runTool(QString::fromLatin1(tool), args);
        // Exactly 1, since runTool gives -1 for a crash or a timeout, which must not pass as a
        // refusal.
        EXPECT_EQ(r.exitCode, 1) << tool;
        EXPECT_TRUE(r.err.contains(QStringLiteral("left unchanged"))) << r.err.toStdString();
        EXPECT_EQ(readFile(book), bytes) << tool;
    }
}

TEST_P(Mp4ToolsTest, AWriteWhoseAudioWouldDecodeOtherwiseIsRefusedAndUndone)
{
    // A write whose new moov plays half of the audio (its edit list cut
    // short) is refused before it becomes the file: as the file comes from
    // ffmpeg (the moov appended, or the file laid out again), and after an
    // edit has left room the moov fits in.
    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "with room" : "as muxed");
        if (edited) {
            ASSERT_EQ(runTool(QStringLiteral("mp4tags"), {"-song", "Room", book}).exitCode, 0);
        }
        const QByteArray before = readFile(book);
        Mp4MovieFile movie = Mp4MovieFile::open(book);
        // Asks for the audio check that the commit below has to fail.
        movie.requireKeptAudio();
        // A copy, so the cut does not touch the tree that movie holds; the new moov reaches commit
        // only through the callback.
        Mp4Box moov = movie.moov();
        bool cut = false;
        for (Mp4Box& trak : moov.children)
            if (Mp4Box* elst = trak.type == "trak" ? trak.path({"edts", "elst"}) : nullptr; elst && !cut) {
                // Version 0 stores the duration in 32 bits, which the read and write below rely
                // on.
                ASSERT_EQ(elst->payload.at(0), 0) << "a version 0 edit list";
                // Version, flags and the entry count take eight bytes, then comes the first
                // entry's duration: 12000 would become 6000, and half of the book would no longer
                // play.
                MP4BoxIO::writeUInt32(elst->payload, 8, MP4BoxIO::readUInt32(elst->payload, 8) / 2);
                cut = true;
            }
        ASSERT_TRUE(cut);
        try {
            movie.commit([&](qint64) { return moov; });
            // Reached only if commit returns normally.
            ADD_FAILURE() << "the write was not refused";
        } catch (const Mp4FileError& e) {
            EXPECT_TRUE(e.description().contains(QStringLiteral("left unchanged"))) << e.description().toStdString();
            EXPECT_TRUE(e.description().contains(QStringLiteral("edts/elst"))) << e.description().toStdString();
        }
        EXPECT_EQ(readFile(book), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Mp4ToolsTest, ::testing::Values(ToolLayout::MoovAtEnd, ToolLayout::FastStart),
                         [](const auto& info) {
                             // The name becomes the last part of the test's name; gtest accepts
                             // only letters, digits and underscores in it.
                             return info.param == ToolLayout::MoovAtEnd ? std::string("MoovAtEnd")
                                                                    : std::string("FastStart");
                         });

TEST_F(Mp4ToolsSingleLayoutTest, BooksPast4GiBWith64BitMediaBoxGetCo64ChapterOffsets)
{
    // ffmpeg writes [ftyp][free 8][mdat][moov]; the free box and the mdat
    // header become one 16-byte header of a 64-bit mdat that also holds a
    // sparse hole, so the moov lies past 4 GiB and no media offset moves.
    const Mp4MovieFile source = Mp4MovieFile::open(book);
    const QList<Mp4TopBox>& boxes = source.topLevel();
    ASSERT_GE(boxes.size(), 4);
    ASSERT_EQ(boxes[1].type, "free");
    // The conversion needs exactly this: 8 bytes of free box and 8 of mdat header make the 16
    // bytes of a 64-bit header.
    ASSERT_EQ(boxes[1].size, 8);
    ASSERT_EQ(boxes[2].type, "mdat");
    const QByteArray original = readFile(book);
    const qint64 mediaStart = boxes[2].offset + 8;
    const QByteArray media = original.mid(mediaStart, boxes[2].size - 8);
    const QByteArray moov = original.mid(source.moovBox().offset, source.moovBox().size);
    // 4096 bytes more than 32 bits can count, 4294971296 in all, so whatever follows the mdat lies
    // past the limit.
    const qint64 hole = (qint64(1) << 32) + 4096;
    // The size covers header, media and hole; the moov has to start right behind it.
    const qint64 mdatSize = 16 + media.size() + hole;

    const QString large = dir.filePath(QStringLiteral("large.m4b"));
    {
        QFile f(large);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(original.left(boxes[1].offset));
        // Takes the place of the free box and the old mdat header, so the media keeps its position
        // and the offsets in the copied moov stay right.
        f.write(u32(1) + "mdat" + u64(quint64(mdatSize)));
        f.write(media);
        // Seeking past the end and writing there leaves a gap that reads as zeros and takes no
        // disk space where the file system supports sparse files.
        ASSERT_TRUE(f.seek(boxes[1].offset + mdatSize));
        f.write(moov);
    }
    writeFile(Mp4Chapters::chapterFilePath(large), "0:00:00.000 Start\n0:00:06.000 Middle\n");
    ASSERT_EQ(runTool(QStringLiteral("mp4chaps"), {"--import", "--chapter-qt", large}).exitCode, 0);
    ASSERT_EQ(runTool(QStringLiteral("mp4tags"), {"-song", "Large", large}).exitCode, 0);

    const Mp4MovieFile f = Mp4MovieFile::open(large);
    EXPECT_GT(f.moovBox().offset, qint64(1) << 32);
    // Only the text track is looked at. The audio lies near the start and keeps its offsets, while
    // chapter samples added behind the hole need more than 32 bits.
    bool co64 = false;
    for (const Mp4Box& trak : f.moov().children)
        if (trak.type == "trak" && trak.path({"mdia", "hdlr"})->payload.mid(8, 4) == "text")
            co64 = trak.path({"mdia", "minf", "stbl", "co64"}) != nullptr;
    EXPECT_TRUE(co64);
    EXPECT_EQ(Mp4Chapters::readQuickTimeChapters(f),
              (QList<Mp4Chapter>{{0, QStringLiteral("Start")}, {6000, QStringLiteral("Middle")}}));
    EXPECT_EQ(probedChapters(large).size(), 2);
    EXPECT_EQ(formatTags(large).value(QStringLiteral("title")).toString(), QStringLiteral("Large"));
    EXPECT_EQ(layoutProblems(large), QStringList());
    EXPECT_EQ(decodeErrors(large), QString());
}

TEST(Mp4ToolsChapterLists, ImportingOneKindLeavesNoStaleTitlesInTheOther)
{
    using Marks = QList<std::pair<qint64, QString>>;
    const Marks old{{0, QStringLiteral("Old Opening")}, {1500, QStringLiteral("Old Middle")},
                    {3000, QStringLiteral("Old End")}};
    Marks many;
    // 300 marks at steps of 10 ms: the last one starts at 2990 and fits the 4.5-second book.
    for (int i = 0; i < 300; ++i)
        many.append({i * 10, QStringLiteral("Mark %1").arg(i + 1)});
    struct Case {
        const char* name;
        const char* flag;
        bool faststart;
        Marks marks;
    };
    // The titles and counts differ from the old list's three entries, so a leftover of the old one
    // shows in any comparison. The cases without marks import an empty chapter file, which must
    // clear both lists.
    const Case cases[] = {
        {"QuickTime, moov at the end", "--chapter-qt", false, {{0, "New A"}, {2000, "New B"}}},
        {"Nero, moov at the end", "--chapter-nero", false, {{0, "New A"}, {2000, "New B"}}},
        {"QuickTime, moov in front", "--chapter-qt", true, {{0, "Neu"}, {1000, "Zwei"}, {2500, "Drei"}, {4000, "Vier"}}},
        {"Nero, moov in front", "--chapter-nero", true, {{0, "Only"}}},
        {"QuickTime, no chapters", "--chapter-qt", false, {}},
        {"Nero, no chapters", "--chapter-nero", true, {}},
        {"QuickTime, more than a Nero list holds", "--chapter-qt", false, many},
        {"Nero, more than a Nero list holds", "--chapter-nero", false, many},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString book = dir.filePath(QStringLiteral("Both.m4b"));
        ASSERT_TRUE(makeBookWithBothChapterLists(book, 4.5, old, c.faststart));
        {
            // Both lists must be there at the start, or there would be nothing stale to find.
            const Mp4MovieFile before = Mp4MovieFile::open(book);
            ASSERT_TRUE(Mp4Chapters::hasQuickTimeChapters(before.moov()));
            ASSERT_EQ(Mp4Chapters::readChpl(before.moov()).size(), 3);
        }
        QByteArray text;
        QList<Mp4Chapter> expected;
        for (const auto& [ms, title] : c.marks) {
            // Enough for marks below one minute: 2500 becomes 0:00:02.500.
            text += QStringLiteral("0:00:%1.%2 %3\n")
                        .arg(ms / 1000, 2, 10, QLatin1Char('0'))
                        .arg(ms % 1000, 3, 10, QLatin1Char('0'))
                        .arg(title)
                        .toUtf8();
            expected.append({ms, title});
        }
        ASSERT_TRUE(writeFile(Mp4Chapters::chapterFilePath(book), text));
        const RunResult r = runTool(QStringLiteral("mp4chaps"), {"--import", c.flag, book});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

        // Covers both lists at once, since ffprobe mixes them when they disagree; the two readers
        // below then tell which one is wrong.
        EXPECT_EQ(probedChapterMarks(book), c.marks);
        const Mp4MovieFile after = Mp4MovieFile::open(book);
        EXPECT_EQ(Mp4Chapters::readQuickTimeChapters(after), expected);
        // With 300 marks the Nero list has to be absent altogether, even when it was the kind
        // asked for.
        if (expected.size() > Mp4Chapters::maxChplEntries)
            EXPECT_EQ(after.moov().path({"udta", "chpl"}), nullptr) << "a stale Nero list was kept";
        else
            EXPECT_EQ(Mp4Chapters::readChpl(after.moov()), expected);
        EXPECT_EQ(layoutProblems(book), QStringList());
        EXPECT_EQ(decodeErrors(book), QString());

        // The Nero import that follows a QuickTime one (as the application
        // runs them) finds its list up to date and writes nothing.
        if (QByteArray(c.flag) == "--chapter-qt") {
            // Byte equality is stricter than an equal list: a rewrite with the same chapters could
            // still move boxes. Comparing inside EXPECT_TRUE keeps the whole file out of a failure
            // message.
            const QByteArray settled = readFile(book);
            ASSERT_EQ(runTool(QStringLiteral("mp4chaps"), {"--import", "--chapter-nero", book}).exitCode, 0);
            EXPECT_TRUE(readFile(book) == settled) << "the Nero import rewrote an equal list";
        }
    }
}
