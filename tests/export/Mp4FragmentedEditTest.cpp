// Fragmented files (a moov, then movie fragments: moof and mdat, maybe
// segment indexes and a fragment index at the end): readers must meet the
// moov before the first fragment, and find each fragment's samples from the
// positions its header holds. The tools keep the moov in front, in a free box
// when one there is large enough, else by rewriting the file with every held
// position moved along; what they cannot move they refuse, leaving the file
// as it was.

#include "export/tags/ChapterArtworkTrackWriter.h"
#include "mp4/FastStartRelocator.h"
#include "mp4/MP4BoxIO.h"
#include "mp4/MP4LanguageAtomWriter.h"
#include "mp4/Mp4Chapters.h"
#include "mp4/Mp4MovieFile.h"
#include "mp4/Mp4TrackSamples.h"

#include "Mp4TestSupport.h"
#include "TestMedia.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace Mp4Test;

namespace {

struct Layout {
    const char* name;
    QStringList muxer;
};

// The ways the muxer fragments a file: the data of a fragment placed from an
// explicit base offset or from its moof, the first fragment's samples in the
// moov's own tables (an mdat between the moov and the first moof), and a
// segment index in front of every fragment.
const QList<Layout>& layouts()
{
    static const QList<Layout> all = {
        {"empty moov, explicit base offsets", {"-movflags", "+frag_keyframe+empty_moov", "-frag_duration", "1000000"}},
        {"empty moov, base at the moof",
         {"-movflags", "+frag_keyframe+empty_moov+default_base_moof", "-frag_duration", "1000000"}},
        {"first fragment in the moov", {"-frag_duration", "1000000"}},
        {"segment indexes", {"-movflags", "+dash", "-frag_duration", "1000000"}},
    };
    return all;
}

// The top-level boxes of a file: (type, offset).
QList<std::pair<QByteArray, qint64>> topLevel(const QString& path)
{
    qint64 garbage = -1;
    QList<std::pair<QByteArray, qint64>> boxes;
    for (const Mp4TopBox& b : Mp4MovieFile::scanTopLevel(path, QFileInfo(path).size(), &garbage))
        boxes.append({b.type, b.offset});
    return boxes;
}

qint64 firstOffset(const QString& path, const QByteArray& type)
{
    for (const auto& [t, offset] : topLevel(path))
        if (t == type)
            return offset;
    return -1;
}

struct Probe {
    QString title;
    int chapters = 0;
    int covers = 0;
};

Probe probe(const QString& path)
{
    const QJsonObject root =
        QJsonDocument::fromJson(
            ffprobe({"-print_format", "json", "-show_format", "-show_streams", "-show_chapters"}, path).toUtf8())
            .object();
    Probe p;
    p.title = root["format"].toObject()["tags"].toObject()["title"].toString();
    p.chapters = int(root["chapters"].toArray().size());
    for (const auto& s : root["streams"].toArray())
        p.covers += s.toObject()["disposition"].toObject()["attached_pic"].toInt();
    return p;
}

class Mp4FragmentedEditTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        if (!QFile::exists(toolPath("mp4tags")))
            GTEST_SKIP() << "the project's MP4 tools are not built";
        jpeg = dir.filePath("cover.jpg");
        ASSERT_TRUE(writeFile(jpeg, TestMedia::makeJpeg(64, 64)));
    }

    // A four-second tone muxed with `layout`, with a chapter file beside it.
    QString make(const Layout& layout, const QString& name = "book.m4b")
    {
        const QString path = dir.filePath(name);
        QFile::remove(path);
        QString error;
        EXPECT_TRUE(TestMedia::runFFmpeg(QStringList{"-f", "lavfi", "-i", "sine=frequency=440:duration=4", "-c:a",
                                                     "aac", "-b:a", "64k"}
                                             + layout.muxer + QStringList{"-f", "mp4", path},
                                         &error))
            << error.toStdString();
        EXPECT_TRUE(writeFile(Mp4Chapters::chapterFilePath(path),
                              "00:00:00.000 Opening\n00:00:01.500 Middle\n00:00:03.000 Close\n"));
        return path;
    }

    // What must hold after every edit of a fragmented file: the same audio
    // packets, a clean decode, one moov and it in front of every fragment.
    static void expectSound(const QString& path, const QStringList& packets)
    {
        EXPECT_EQ(audioPackets(path), packets);
        EXPECT_EQ(decodeErrors(path), QString());
        EXPECT_TRUE(layoutProblems(path).isEmpty()) << layoutProblems(path).join(' ').toStdString();
        qint64 lead = -1;
        for (const auto& [type, offset] : topLevel(path))
            if (lead < 0 && (type == "moof" || type == "sidx"))
                lead = offset;
        ASSERT_GT(lead, 0);
        EXPECT_LT(firstOffset(path, "moov"), lead) << "the moov follows a fragment";
        EXPECT_EQ(Mp4MovieFile::open(path).sampleDataProblem(), std::nullopt);
    }

    QTemporaryDir dir;
    QString jpeg;
};

// An edit that finds no free box in front of the fragments (as in a file
// fresh from the muxer) rewrites the file; an edit that then fits the room
// left behind the moov moves no fragment.
TEST_F(Mp4FragmentedEditTest, EditsKeepTheMoovInFrontAndTheAudioWhole)
{
    struct Edit {
        const char* name;
        QStringList args;
        std::function<void(const Probe&)> check;
    };
    const QString title = QStringLiteral("A title long enough to grow the moov");
    const QList<Edit> edits = {
        {"tags", {"mp4tags", "-song", title}, [&](const Probe& p) { EXPECT_EQ(p.title, title); }},
        {"cover", {"mp4art", "--add", jpeg}, [](const Probe& p) { EXPECT_EQ(p.covers, 1); }},
        {"QuickTime chapters", {"mp4chaps", "--import", "--chapter-qt"},
         [](const Probe& p) { EXPECT_EQ(p.chapters, 3); }},
        {"Nero chapters", {"mp4chaps", "--import", "--chapter-nero"},
         [](const Probe& p) { EXPECT_EQ(p.chapters, 3); }},
    };
    // Each layout with another kind of edit.
    for (int i = 0; i < layouts().size(); ++i) {
        const Layout& layout = layouts()[i];
        const Edit& edit = edits[i % edits.size()];
        SCOPED_TRACE(layout.name);
        SCOPED_TRACE(edit.name);
        const QString path = make(layout);
        const QStringList packets = audioPackets(path);
        ASSERT_GT(packets.size(), 100) << packets.join('\n').toStdString();
        ASSERT_GT(firstOffset(path, "moof"), 0);

        const RunResult r = runTool(edit.args.first(), edit.args.mid(1) << path);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        expectSound(path, packets);
        edit.check(probe(path));

        // A small edit now fits in front of the fragments: they stay where they are.
        const qint64 firstMoof = firstOffset(path, "moof");
        const qint64 size = QFileInfo(path).size();
        const RunResult again = runTool("mp4tags", {"-comment", "Short", path});
        ASSERT_EQ(again.exitCode, 0) << again.err.toStdString();
        EXPECT_EQ(firstOffset(path, "moof"), firstMoof);
        EXPECT_EQ(QFileInfo(path).size(), size);
        expectSound(path, packets);
        edit.check(probe(path));
    }
}

// A book that already carries chapters keeps some of its chapter samples in
// its fragments. A new chapter list replaces all of them, in the moov and in
// every fragment, whichever list the tool is asked for: a reader then lists
// exactly the new chapters, and no fragment names a track the moov lost.
TEST_F(Mp4FragmentedEditTest, NewChaptersReplaceTheChapterSamplesOfEveryFragment)
{
    const QList<std::pair<qint64, QString>> old{{0, "Old 1"},    {1000, "Old 2"}, {2000, "Old 3"},
                                                {3000, "Old 4"}, {4000, "Old 5"}, {5000, "Old 6"}};
    const QList<std::pair<qint64, QString>> expected{{0, "Opening"}, {1500, "Middle"}, {3000, "Close"}};
    for (const FragmentedLayout& layout : fragmentedChapterLayouts()) {
        SCOPED_TRACE(layout.name);
        for (const char* kind : {"--chapter-qt", "--chapter-nero"}) {
            SCOPED_TRACE(kind);
            const QString path = dir.filePath("chaptered.m4b");
            QFile::remove(path);
            ASSERT_TRUE(makeBookWithBothChapterLists(path, 6, old, layout.muxer));
            ASSERT_EQ(probedChapterMarks(path), old);
            ASSERT_GT(firstOffset(path, "moof"), 0);
            const QStringList packets = audioPackets(path);
            ASSERT_GT(packets.size(), 200);
            ASSERT_TRUE(writeFile(Mp4Chapters::chapterFilePath(path),
                                  "00:00:00.000 Opening\n00:00:01.500 Middle\n00:00:03.000 Close\n"));

            const RunResult r = runTool("mp4chaps", {"--import", kind, path});
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
            EXPECT_EQ(probedChapterMarks(path), expected);
            EXPECT_EQ(fragmentTracksMissingFromMoov(path), QList<quint32>());
            expectSound(path, packets);
        }
    }
}

// A fragmented book's moov times only what it holds itself (often nothing),
// its sound runs on in the fragments: a new chapter list still has its last
// chapter run to the end of the audio, whichever list the tool is asked for
// and whether the book had chapters before or not.
TEST_F(Mp4FragmentedEditTest, TheLastChapterRunsToTheEndOfTheAudio)
{
    for (const FragmentedLayout& layout : fragmentedChapterLayouts()) {
        SCOPED_TRACE(layout.name);
        for (const bool chaptered : {false, true}) {
            SCOPED_TRACE(chaptered ? "with chapters before" : "without chapters before");
            for (const char* kind : {"--chapter-qt", "--chapter-nero"}) {
                SCOPED_TRACE(kind);
                const QString path = dir.filePath("ends.m4b");
                QFile::remove(path);
                ASSERT_TRUE(makeBookWithBothChapterLists(
                    path, 6, chaptered ? QList<std::pair<qint64, QString>>{{0, "Old 1"}, {2000, "Old 2"}}
                                       : QList<std::pair<qint64, QString>>{},
                    layout.muxer));
                ASSERT_GT(firstOffset(path, "moof"), 0);
                const qint64 audioEnd = probedAudioEnd(path);
                ASSERT_GT(audioEnd, 5900);
                ASSERT_TRUE(writeFile(Mp4Chapters::chapterFilePath(path),
                                      "00:00:00.000 Opening\n00:00:01.500 Middle\n00:00:03.000 Close\n"));

                const RunResult r = runTool("mp4chaps", {"--import", kind, path});
                ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
                EXPECT_EQ(probedChapterMarks(path).size(), 3);
                EXPECT_NEAR(probedLastChapterEnd(path), audioEnd, 2);
                EXPECT_EQ(probedAudioEnd(path), audioEnd);
            }
        }
    }
}

// The chapters' pictures go in a track of the moov, timed like the chapter
// lists: the last picture is shown to the end of the sound the fragments
// hold, not for the moov's own (often empty) length.
TEST_F(Mp4FragmentedEditTest, TheLastChapterPictureRunsToTheEndOfTheAudio)
{
    const ChapterArtworkNormalizer::NormalizedImage first{TestMedia::makeJpeg(16, 16), 16, 16};
    ChapterArtworkNormalizer::NormalizedImage second = first;
    second.jpegData.insert(2, QByteArray::fromHex("fffe0003") + 'x'); // the same picture, with a comment
    for (const FragmentedLayout& layout : fragmentedChapterLayouts()) {
        SCOPED_TRACE(layout.name);
        const QString path = dir.filePath("pictures.m4b");
        QFile::remove(path);
        ASSERT_TRUE(makeBookWithBothChapterLists(path, 6, {{0, "One"}, {2000, "Two"}}, layout.muxer));
        ASSERT_GT(firstOffset(path, "moof"), 0);
        const qint64 audioEnd = probedAudioEnd(path);
        ASSERT_GT(audioEnd, 5900);
        const QStringList packets = audioPackets(path);

        ChapterArtworkTrackWriter::insertImageTrack({{0.0, first}, {2.0, second}}, path);
        const Mp4MovieFile written = Mp4MovieFile::open(path);
        const Mp4Box* image = nullptr;
        for (const Mp4Box& trak : written.moov().children)
            if (trak.type == "trak" && Mp4TrackSamples::handlerType(trak) == "vide")
                image = &trak;
        ASSERT_NE(image, nullptr);
        const Mp4Box* stts = image->path({"mdia", "minf", "stbl", "stts"});
        ASSERT_NE(stts, nullptr);
        ASSERT_EQ(MP4BoxIO::readUInt32(stts->payload, 4), 2u);
        EXPECT_EQ(MP4BoxIO::readUInt32(stts->payload, 12), 1200u) << "the first picture, 2 s at 600 a second";
        const qint64 lastEnd = (1200 + qint64(MP4BoxIO::readUInt32(stts->payload, 20))) * 1000 / 600;
        EXPECT_NEAR(lastEnd, audioEnd, 3);
        const QList<Mp4SampleRef> samples = Mp4TrackSamples::samples(*image);
        ASSERT_EQ(samples.size(), 2);
        const QByteArray bytes = readFile(path);
        EXPECT_EQ(bytes.mid(samples[0].offset, samples[0].size), first.jpegData);
        EXPECT_EQ(bytes.mid(samples[1].offset, samples[1].size), second.jpegData);
        expectSound(path, packets);
    }
}

// Track fragments without a base of their own follow the data of the one
// before them. With the chapters' track fragment first, taking it out would
// move the audio that follows it: the edit is refused and the file left as
// it was, though the book as it stands is sound.
TEST_F(Mp4FragmentedEditTest, ChaptersWhoseFragmentTheAudioFollowsAreRefused)
{
    const QString path = dir.filePath("chained.m4b");
    ASSERT_TRUE(makeBookWithBothChapterLists(
        path, 6, {{0, "Old"}, {3000, "A longer old title"}},
        {"-movflags", "+frag_keyframe+empty_moov+omit_tfhd_offset", "-frag_duration", "1000000"}));
    const QByteArray muxed = readFile(path);
    const QStringList packets = audioPackets(path);

    // The first fragment: the audio's track fragment, then the chapters',
    // whose data follows the audio's. Swapped, each run given the offset that
    // keeps its data where it was.
    const auto moof = MP4BoxIO::findAll(muxed, "moof", 0, muxed.size()).first();
    const auto trafs = MP4BoxIO::findAll(muxed, "traf", moof.first + 8, moof.first + moof.second);
    ASSERT_EQ(trafs.size(), 2);
    struct Run {
        QByteArray traf;
        qint64 offsetField = 0; // in `traf`
        qint32 offset = 0;
        qint64 bytes = 0;
    };
    QList<Run> runs;
    for (const auto& [at, size] : trafs) {
        const auto trun = MP4BoxIO::findChild(muxed, "trun", at + 8, at + size);
        ASSERT_TRUE(trun);
        const quint32 flags = MP4BoxIO::readUInt32(muxed, trun->contentOffset) & 0xffffff;
        ASSERT_EQ(flags, 0x201u) << "a data offset and a size for each sample (titles of other lengths)";
        Run run{muxed.mid(at, size), trun->contentOffset + 8 - at,
                qint32(MP4BoxIO::readUInt32(muxed, trun->contentOffset + 8)), 0};
        for (quint32 i = 0; i < MP4BoxIO::readUInt32(muxed, trun->contentOffset + 4); ++i)
            run.bytes += MP4BoxIO::readUInt32(muxed, trun->contentOffset + 12 + 4 * qint64(i));
        runs.append(run);
    }
    Run& audio = runs[0];
    Run& chapters = runs[1];
    ASSERT_EQ(chapters.offset, 0) << "the chapters' data follows the audio's";
    MP4BoxIO::writeUInt32(chapters.traf, chapters.offsetField, quint32(audio.offset + audio.bytes));
    MP4BoxIO::writeUInt32(audio.traf, audio.offsetField, quint32(qint32(-(audio.bytes + chapters.bytes))));
    QByteArray chained = muxed;
    chained.replace(trafs[0].first, chapters.traf.size() + audio.traf.size(), chapters.traf + audio.traf);
    ASSERT_TRUE(writeFile(path, chained));
    ASSERT_EQ(audioPackets(path), packets);
    ASSERT_EQ(Mp4MovieFile::open(path).sampleDataProblem(), std::nullopt);

    ASSERT_TRUE(writeFile(Mp4Chapters::chapterFilePath(path), "00:00:00.000 Opening\n00:00:03.000 Close\n"));
    const RunResult r = runTool("mp4chaps", {"--import", "--chapter-qt", path});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("'chained.m4b' was left unchanged")
                && r.err.contains("places the samples of a track it keeps after those of a track it removes"))
        << r.err.toStdString();
    EXPECT_EQ(readFile(path), chained);
}

// Edits one after another, each larger than the room the last one left:
// every one rewrites the file, and the file stays whole each time.
TEST_F(Mp4FragmentedEditTest, RepeatedGrowingEditsStayReadable)
{
    const Layout& layout = layouts().first();
    const QString path = make(layout);
    const QStringList packets = audioPackets(path);
    const QString larger = dir.filePath("larger.jpg");
    ASSERT_TRUE(writeFile(larger, TestMedia::makeJpeg(400, 400)));
    const QList<QStringList> runs = {
        {"mp4chaps", "--import", "--chapter-qt"},
        {"mp4art", "--add", larger},
        {"mp4tags", "-song", QString(9000, QChar(u'x'))},
        {"mp4art", "--remove"},
        {"mp4tags", "-song", ""},
    };
    for (const QStringList& run : runs) {
        SCOPED_TRACE(run.join(' ').left(60).toStdString());
        const RunResult r = runTool(run.first(), run.mid(1) << path);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        expectSound(path, packets);
    }
    const Probe p = probe(path);
    EXPECT_EQ(p.chapters, 3);
    EXPECT_EQ(p.covers, 0);
    EXPECT_EQ(p.title, QString());
}

// What the rewrite cannot promise to move is refused, the file left byte for
// byte as it was: a top-level box of a kind whose positions are not known,
// and a moov that already follows the fragments (which no reader finds first).
TEST_F(Mp4FragmentedEditTest, EditsThatCannotKeepTheFileWholeAreRefused)
{
    const QString path = make(layouts().first());
    const QByteArray sound = readFile(path);
    const Mp4MovieFile opened = Mp4MovieFile::open(path);
    const Mp4TopBox moov = opened.moovBox();

    QByteArray moovBehind = sound;
    moovBehind.replace(moov.offset + 4, 4, "free");
    moovBehind += sound.mid(moov.offset, moov.size);

    struct Case {
        const char* name;
        QByteArray bytes;
        const char* reason;
    };
    const QList<Case> cases = {
        {"an unknown box behind the fragments", sound + box("uuid", QByteArray(16, '\x5a')), "'uuid' box"},
        {"the moov behind the fragments", moovBehind, "moov follows its fragments"},
    };
    const QList<QStringList> runs = {
        {"mp4tags", "-song", "A title long enough to grow the moov"},
        {"mp4art", "--add", jpeg},
        {"mp4chaps", "--import", "--chapter-qt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QStringList& run : runs) {
            SCOPED_TRACE(run.first().toStdString());
            ASSERT_TRUE(writeFile(path, c.bytes));
            const RunResult r = runTool(run.first(), run.mid(1) << path);
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_TRUE(r.err.contains("'book.m4b' was left unchanged") && r.err.contains(c.reason))
                << r.err.toStdString();
            EXPECT_EQ(readFile(path), c.bytes) << "the file was changed";
        }
    }
}

// The writers that otherwise rewrite a whole file around a grown moov (the
// language items) and the fast-start passes (moov moved in front of the
// first mdat, free room squeezed out) leave the fragments where their
// headers say they are.
TEST_F(Mp4FragmentedEditTest, WholeFileWritersKeepTheFragmentsWhole)
{
    for (const Layout& layout : layouts()) {
        SCOPED_TRACE(layout.name);
        const QString path = make(layout);
        const QStringList packets = audioPackets(path);

        MP4LanguageAtomWriter::writeLanguage(QStringLiteral("English"), QStringLiteral("eng"), path);
        expectSound(path, packets);
        const Mp4MovieFile written = Mp4MovieFile::open(path);
        const Mp4Box* lan = written.moov().path({"udta", "meta", "ilst"});
        ASSERT_NE(lan, nullptr);
        EXPECT_NE(lan->child(code("\u00A9lan")), nullptr);

        // The language write left room behind the moov; these would squeeze it out.
        const QByteArray before = readFile(path);
        FastStartRelocator::compact(path, 0);
        FastStartRelocator::relocate(path);
        FastStartRelocator::compactBehindMedia(path);
        EXPECT_EQ(readFile(path), before);
    }
}

} // namespace
