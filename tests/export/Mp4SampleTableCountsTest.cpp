// Sample tables whose counts disagree (how many samples stsc puts into the
// chunks of stco/co64, how many sizes stsz holds, how many durations stts
// gives): players would each read other bytes for the same sample, so the
// tools refuse such a file, say why and leave every byte as it was, and the
// shared sample reader lists nothing.

#include "mp4/MP4BoxIO.h"
#include "mp4/Mp4Chapters.h"
#include "mp4/Mp4MovieFile.h"
#include "mp4/Mp4TrackSamples.h"

#include "Mp4TestSupport.h"
#include "TestMedia.h"

#include <QFile>
#include <gtest/gtest.h>

#include <bit>
#include <functional>

using namespace Mp4Test;

namespace {

using MP4BoxIO::readUInt32;
using MP4BoxIO::writeUInt32;

class Mp4SampleTableCountsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        source = dir.filePath("source.m4b");
        // The muxer puts the moov last: a changed moov moves no media.
        ASSERT_TRUE(TestMedia::makeTone(source, 3.0, 44100, 2, {"-c:a", "aac", "-b:a", "64k"}));
        bytes = readFile(source);
        const Mp4MovieFile f = Mp4MovieFile::open(source);
        ASSERT_EQ(f.moovBox().offset + f.moovBox().size, bytes.size());
        moov = f.moov();
        const Mp4Box* stbl = audioTables(moov);
        ASSERT_NE(stbl, nullptr);
        ASSERT_NE(stbl->child("stco"), nullptr);
        ASSERT_GE(readUInt32(stbl->child("stsc")->payload, 4), 1u);
        ASSERT_GE(readUInt32(stbl->child("stco")->payload, 4), 1u);
    }

    static Mp4Box* audioTables(Mp4Box& moov)
    {
        for (Mp4Box& trak : moov.children)
            if (trak.type == "trak" && Mp4TrackSamples::handlerType(trak) == "soun")
                return trak.path({"mdia", "minf", "stbl"});
        return nullptr;
    }
    static const Mp4Box* audioTrack(const Mp4Box& moov)
    {
        for (const Mp4Box& trak : moov.children)
            if (trak.type == "trak" && Mp4TrackSamples::handlerType(trak) == "soun")
                return &trak;
        return nullptr;
    }

    // The source with its audio track's tables edited by `edit`.
    QByteArray edited(const std::function<void(Mp4Box& stbl)>& edit) const
    {
        Mp4Box changed = moov;
        edit(*audioTables(changed));
        const Mp4MovieFile f = Mp4MovieFile::open(source);
        return bytes.left(f.moovBox().offset) + changed.serialize();
    }

    QTemporaryDir dir;
    QString source;
    QByteArray bytes;
    Mp4Box moov;
};

QByteArray& table(Mp4Box& stbl, const char* type)
{
    return stbl.child(type)->payload;
}

quint32 count(const QByteArray& payload)
{
    return readUInt32(payload, 4);
}

// Offset of the last stsc entry's samples-per-chunk field.
qint64 lastRunSamples(const QByteArray& stsc)
{
    return 8 + 12 * qint64(count(stsc) - 1) + 4;
}

} // namespace

TEST_F(Mp4SampleTableCountsTest, ToolsRefuseTablesWhoseCountsDoNotAddUp)
{
    struct Case {
        const char* name;
        std::function<void(Mp4Box&)> edit;
    };
    const QList<Case> cases = {
        {"stsc: 0xFFFFFFFF samples per chunk",
         [](Mp4Box& s) { writeUInt32(table(s, "stsc"), lastRunSamples(table(s, "stsc")), 0xFFFFFFFFu); }},
        {"stsc: one sample more in the last run",
         [](Mp4Box& s) {
             QByteArray& t = table(s, "stsc");
             writeUInt32(t, lastRunSamples(t), readUInt32(t, lastRunSamples(t)) + 1);
         }},
        {"stsc: no samples per chunk", [](Mp4Box& s) { writeUInt32(table(s, "stsc"), lastRunSamples(table(s, "stsc")), 0); }},
        {"stsc: first run starts at chunk 2", [](Mp4Box& s) { writeUInt32(table(s, "stsc"), 8, 2); }},
        {"stsc: first run starts at chunk 0", [](Mp4Box& s) { writeUInt32(table(s, "stsc"), 8, 0); }},
        {"stsc: a run that starts where the one before it does",
         [](Mp4Box& s) {
             QByteArray& t = table(s, "stsc");
             t.append(t.mid(8 + 12 * qint64(count(t) - 1), 12));
             writeUInt32(t, 4, count(t) + 1);
         }},
        {"stsc: a run that starts after the last chunk",
         [](Mp4Box& s) {
             QByteArray& t = table(s, "stsc");
             t.append(u32(count(table(s, "stco")) + 1) + u32(1) + u32(1));
             writeUInt32(t, 4, count(t) + 1);
         }},
        {"stsc: no runs at all", [](Mp4Box& s) { table(s, "stsc") = u32(0) + u32(0); }},
        {"stsc: more runs claimed than held", [](Mp4Box& s) { writeUInt32(table(s, "stsc"), 4, count(table(s, "stsc")) + 1); }},
        {"stsz: one sample fewer (stts and stsc still count it)",
         [](Mp4Box& s) {
             QByteArray& t = table(s, "stsz");
             t.chop(4);
             writeUInt32(t, 8, readUInt32(t, 8) - 1);
         }},
        {"stsz: more sizes claimed than held", [](Mp4Box& s) { writeUInt32(table(s, "stsz"), 8, readUInt32(table(s, "stsz"), 8) + 1); }},
        {"stts: one duration more than there are samples",
         [](Mp4Box& s) { writeUInt32(table(s, "stts"), 8, readUInt32(table(s, "stts"), 8) + 1); }},
        {"stts: missing", [](Mp4Box& s) { s.removeChildren("stts"); }},
        {"stco: one chunk fewer",
         [](Mp4Box& s) {
             QByteArray& t = table(s, "stco");
             t.chop(4);
             writeUInt32(t, 4, count(t) - 1);
         }},
        {"co64: one chunk more",
         [](Mp4Box& s) {
             Mp4Box* stco = s.child("stco");
             QByteArray wide = stco->payload.left(8);
             for (quint32 i = 0; i < count(stco->payload); ++i)
                 wide += u64(readUInt32(stco->payload, 8 + 4 * qint64(i)));
             wide += wide.right(8);
             writeUInt32(wide, 4, count(stco->payload) + 1);
             stco->type = "co64";
             stco->payload = wide;
         }},
    };
    const QString jpeg = dir.filePath("cover.jpg");
    ASSERT_TRUE(writeFile(jpeg, TestMedia::makeJpeg(32, 32)));
    const QList<QStringList> runs = {
        {"mp4tags", "-song", "Hello"},
        {"mp4art", "--add", jpeg},
        {"mp4chaps", "--import", "--chapter-qt"},
        {"mp4chaps", "--import", "--chapter-nero"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray damaged = edited(c.edit);
        const QString path = dir.filePath("damaged.m4b");
        ASSERT_TRUE(writeFile(path, damaged));

        // The shared reader: a reason, and no samples from such tables.
        const Mp4MovieFile opened = Mp4MovieFile::open(path);
        const Mp4Box* trak = audioTrack(opened.moov());
        ASSERT_NE(trak, nullptr);
        EXPECT_TRUE(Mp4TrackSamples::tableProblem(*trak).has_value());
        EXPECT_TRUE(Mp4TrackSamples::samples(*trak).isEmpty());
        ASSERT_TRUE(opened.sampleDataProblem().has_value());
        EXPECT_TRUE(opened.sampleDataProblem()->contains("do not add up")) << opened.sampleDataProblem()->toStdString();

        expectEveryToolRefuses(path, damaged, runs, "do not add up");
    }

    // The tables as the muxer wrote them add up, and every tool edits the file.
    const Mp4Box* trak = audioTrack(moov);
    EXPECT_EQ(Mp4TrackSamples::tableProblem(*trak), std::nullopt);
    EXPECT_EQ(Mp4TrackSamples::samples(*trak).size(), qsizetype(readUInt32(audioTables(moov)->child("stsz")->payload, 8)));
    ASSERT_TRUE(writeFile(Mp4Chapters::chapterFilePath(source), "00:00:00.000 One\n00:00:01.000 Two\n"));
    for (const QStringList& run : runs) {
        const RunResult r = runTool(run.first(), run.mid(1) << source);
        EXPECT_EQ(r.exitCode, 0) << run.join(' ').toStdString() << ": " << r.err.toStdString();
    }
    EXPECT_EQ(layoutProblems(source), QStringList());
    EXPECT_EQ(decodeErrors(source), QString());
}

// A refusal comes before any other work: an edit that would change nothing
// is refused too, so a damaged file never passes for a sound one.
TEST_F(Mp4SampleTableCountsTest, AnEditThatChangesNothingStillReportsTheDamage)
{
    const QByteArray damaged
        = edited([](Mp4Box& s) { writeUInt32(table(s, "stsc"), lastRunSamples(table(s, "stsc")), 0xFFFFFFFFu); });
    const QString path = dir.filePath("damaged.m4b");
    ASSERT_TRUE(writeFile(path, damaged));
    const RunResult r = runTool("mp4art", {"--remove", path}); // there is no cover to remove
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("stsc")) << r.err.toStdString();
    EXPECT_EQ(readFile(path), damaged);
}

// Tables whose counts add up but that place a sample past the end of the
// file: every tool refuses the file and leaves its bytes as they were (an
// edit would write the moov over that sample's bytes).
TEST_F(Mp4SampleTableCountsTest, ToolsRefuseASamplePastTheEndOfTheFile)
{
    const qint64 end = bytes.size();
    // The last chunk's offset, and the last sample's size field, in the tables.
    const auto lastChunk = [](Mp4Box& s) { return 8 + 4 * qint64(count(table(s, "stco")) - 1); };
    const auto lastSize = [](Mp4Box& s) { return 12 + 4 * qint64(readUInt32(table(s, "stsz"), 8) - 1); };
    const auto lastSampleAt = [&](Mp4Box& s) {
        Mp4Box trak = Mp4Box::node("trak", {Mp4Box::node("mdia", {Mp4Box::node("minf", {s})})});
        return Mp4TrackSamples::samples(trak).last().offset;
    };
    struct Case {
        const char* name;
        std::function<void(Mp4Box&)> edit;
    };
    const QList<Case> cases = {
        {"the last sample one byte longer than the file holds",
         [&](Mp4Box& s) { writeUInt32(table(s, "stsz"), lastSize(s), quint32(end - lastSampleAt(s) + 1)); }},
        {"the last chunk starting past the end",
         [&](Mp4Box& s) { writeUInt32(table(s, "stco"), lastChunk(s), quint32(end + 100)); }},
        {"the last chunk starting on the file's last byte",
         [&](Mp4Box& s) { writeUInt32(table(s, "stco"), lastChunk(s), quint32(end - 1)); }},
    };
    const QString jpeg = dir.filePath("cover.jpg");
    ASSERT_TRUE(writeFile(jpeg, TestMedia::makeJpeg(32, 32)));
    const QList<QStringList> runs = {
        {"mp4tags", "-song", "Hello"},
        {"mp4art", "--add", jpeg},
        {"mp4art", "--remove"},
        {"mp4chaps", "--import", "--chapter-qt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray damaged = edited(c.edit);
        ASSERT_EQ(damaged.size(), end);
        const QString path = dir.filePath("damaged.m4b");
        ASSERT_TRUE(writeFile(path, damaged));
        // The counts add up; the place does not.
        const Mp4MovieFile opened = Mp4MovieFile::open(path);
        EXPECT_EQ(Mp4TrackSamples::tableProblem(*audioTrack(opened.moov())), std::nullopt);
        ASSERT_TRUE(opened.sampleDataProblem().has_value());
        expectEveryToolRefuses(path, damaged, runs, "outside its media data");
    }
}

// A fragmented file places its samples with the track runs of its fragments
// (moof/traf/trun) rather than with the moov's tables. A run that reaches
// past the end of the file is refused like a chunk that does, the file left
// as it was (an edit appends the moov where that run's bytes would be); the
// files as the muxer wrote them, with either kind of base offset, are sound.
TEST_F(Mp4SampleTableCountsTest, ToolsRefuseAFragmentRunPastTheEndOfTheFile)
{
    const QString jpeg = dir.filePath("cover.jpg");
    ASSERT_TRUE(writeFile(jpeg, TestMedia::makeJpeg(32, 32)));
    const QList<QStringList> runs = {
        {"mp4tags", "-song", "Hello"},
        {"mp4art", "--add", jpeg},
        {"mp4chaps", "--import", "--chapter-qt"},
    };
    for (const char* base : {"", "+default_base_moof"}) {
        SCOPED_TRACE(base);
        const QString fragmented = dir.filePath("fragmented.m4a");
        ASSERT_TRUE(TestMedia::runFFmpeg({"-i", source, "-c", "copy", "-movflags",
                                          QString("frag_keyframe+empty_moov") + base, "-frag_duration", "500000",
                                          fragmented}));
        const QByteArray sound = readFile(fragmented);
        const QList<std::pair<qint64, qint64>> moofs = MP4BoxIO::findAll(sound, "moof", 0, sound.size());
        ASSERT_GE(moofs.size(), 3);
        EXPECT_EQ(Mp4MovieFile::open(fragmented).sampleDataProblem(), std::nullopt);

        // The last fragment's run: its data offset, and the last sample's size.
        const auto [moofAt, moofSize] = moofs.last();
        const auto traf = MP4BoxIO::findChild(sound, "traf", moofAt + 8, moofAt + moofSize);
        ASSERT_TRUE(traf);
        const auto trun = MP4BoxIO::findChild(sound, "trun", traf->contentOffset, traf->offset + traf->size);
        ASSERT_TRUE(trun);
        const quint32 flags = readUInt32(sound, trun->contentOffset) & 0xffffff;
        ASSERT_EQ(flags & 0x201, 0x201u) << "a data offset and a size for each sample";
        const qint64 dataOffset = trun->contentOffset + 8;
        const qint64 perSample = 4 * qint64(std::popcount(flags & 0xf00));
        const qint64 lastSize = trun->contentOffset + 12 + ((flags & 0x4) ? 4 : 0) + ((flags & 0x100) ? 4 : 0)
            + perSample * (qint64(readUInt32(sound, trun->contentOffset + 4)) - 1);
        struct Case {
            const char* name;
            qint64 field;
            quint32 grow;
        };
        const QList<Case> cases = {
            {"the last sample longer than the file holds", lastSize, quint32(sound.size())},
            {"the last run starting past the end", dataOffset, quint32(sound.size())},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            QByteArray damaged = sound;
            writeUInt32(damaged, c.field, readUInt32(damaged, c.field) + c.grow);
            const QString path = dir.filePath("damaged.m4a");
            ASSERT_TRUE(writeFile(path, damaged));
            const auto problem = Mp4MovieFile::open(path).sampleDataProblem();
            ASSERT_TRUE(problem.has_value());
            EXPECT_TRUE(problem->contains("outside its media data")) << problem->toStdString();
            expectEveryToolRefuses(path, damaged, runs, "outside its media data");
        }
    }
}

namespace {

// One movie fragment of track 1 (its data counted from the moof) whose track
// run box holds `trunContent`, the last bytes of the fragment.
QByteArray fragmentWithRun(const QByteArray& trunContent)
{
    const QByteArray tfhd = fullBox("tfhd", u32(1));
    QByteArray trun = u32(quint32(8 + trunContent.size())) + "trun" + trunContent;
    return box("moof", {box("traf", tfhd + trun)});
}

} // namespace

// A track run is read only as far as its box goes: one too short for its
// flags and sample count, or for the samples it counts, is refused with the
// box named, also when it ends the fragment.
TEST(FragmentRunBounds, ARunShorterThanItsFieldsIsRefused)
{
    const Mp4Box moov = Mp4Box::node("moov", {});
    const qint64 moofOffset = 4096;
    const QByteArray sizeFlags = u32(0x000200);
    struct Case {
        const char* name;
        QByteArray content;
    };
    const QList<Case> cases = {
        {"no fields at all", {}},
        {"its flags only", sizeFlags},
        {"its flags and part of its count", sizeFlags + QByteArray("\xff\xff\xff", 3)},
        {"a count of samples it does not hold", sizeFlags + u32(1000) + u32(10) + u32(10)},
        {"a count far past any box", sizeFlags + u32(0xffffffff)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<Mp4TrackSamples::FragmentRun> runs;
        QString why;
        EXPECT_FALSE(Mp4TrackSamples::fragmentRuns(fragmentWithRun(c.content), moofOffset, moov, &runs, &why));
        EXPECT_EQ(why, "the trun box of its fragment at byte 4096 cannot be read");
    }

    // The same run whole: two samples of 10 and 12 bytes from the fragment's first byte.
    const QByteArray whole = fragmentWithRun(sizeFlags + u32(2) + u32(10) + u32(12));
    QList<Mp4TrackSamples::FragmentRun> runs;
    ASSERT_TRUE(Mp4TrackSamples::fragmentRuns(whole, moofOffset, moov, &runs));
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs.first().offset, moofOffset);
    EXPECT_EQ(runs.first().length, 22);
}
