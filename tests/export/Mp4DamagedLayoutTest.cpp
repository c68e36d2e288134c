// The MP4 tools on files whose boxes and sample tables disagree: they refuse
// and leave every byte as it was, instead of writing over audio.

#include "mp4/MP4BoxIO.h"
#include "mp4/Mp4Chapters.h"
#include "mp4/Mp4MovieFile.h"

#include "Mp4TestSupport.h"
#include "TestMedia.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace Mp4Test;

namespace {

class Mp4DamagedLayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        source = dir.filePath("source.m4b");
        ASSERT_TRUE(TestMedia::makeTone(source, 3.0, 44100, 2, {"-c:a", "aac", "-b:a", "64k", "-movflags", "+faststart"}));
        bytes = readFile(source);
        const Mp4MovieFile f = Mp4MovieFile::open(source);
        for (const Mp4TopBox& b : f.topLevel()) {
            if (b.type == "free" && b.offset > f.moovBox().offset && freeAt < 0)
                freeAt = b.offset;
            if (b.type == "mdat")
                mdatAt = b.offset;
        }
    }

    // A run of each tool that would change the file (a cover to add beside it).
    QList<QStringList> everyTool()
    {
        const QString jpeg = dir.filePath("cover.jpg");
        EXPECT_TRUE(writeFile(jpeg, TestMedia::makeJpeg(64, 64)));
        return {
            {"mp4tags", "-song", "Hello"},
            {"mp4art", "--add", jpeg},
            {"mp4chaps", "--import", "--chapter-qt"},
            {"mp4chaps", "--import", "--chapter-nero"},
        };
    }

    // Each damaged file is one the reader names a problem for, with `reason`
    // in it, and every run refuses it and leaves every byte.
    struct Damage {
        const char* name;
        QByteArray bytes;
    };
    void expectEachRefused(const QList<Damage>& cases, const QList<QStringList>& runs, const char* reason)
    {
        const QString path = dir.filePath("damaged.m4b");
        for (const Damage& c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_TRUE(writeFile(path, c.bytes));
            const auto problem = Mp4MovieFile::open(path).sampleDataProblem();
            ASSERT_TRUE(problem.has_value());
            EXPECT_TRUE(problem->contains(QLatin1String(reason))) << problem->toStdString();
            expectEveryToolRefuses(path, c.bytes, runs, reason);
        }
    }

    QTemporaryDir dir;
    QString source;
    QByteArray bytes;
    qint64 freeAt = -1;
    qint64 mdatAt = -1;
};

} // namespace

TEST_F(Mp4DamagedLayoutTest, ToolsRefuseFilesWhoseTablesPointOutsideTheMedia)
{
    ASSERT_GT(mdatAt, 0);
    ASSERT_GT(freeAt, 0) << "the muxer writes a free box between moov and mdat";
    const auto withSize = [&](qint64 at, quint32 size) {
        QByteArray b = bytes;
        b.replace(at, 4, u32(size));
        return b;
    };
    const quint32 mdatSize = quint32(bytes.size() - mdatAt);
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const QList<Case> cases = {
        {"free box claiming 2 GiB", withSize(freeAt, 0x7FFFFFFF)},
        {"free box of size 0 swallowing the media", withSize(freeAt, 0)},
        {"media box one byte short", withSize(mdatAt, mdatSize - 1)},
    };
    const QList<QStringList> runs = everyTool();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectEveryToolRefuses(dir.filePath("damaged.m4b"), c.bytes, runs, "");
    }
    // The sound file itself is tagged as usual.
    EXPECT_EQ(runTool("mp4tags", {"-song", "Hello", source}).exitCode, 0);
    EXPECT_EQ(layoutProblems(source), QStringList());
}

// A box on the way to a track's sample tables that does not parse (a size
// larger than its parent holds) hides where the track's samples lie, even a
// sample that runs far past the end of the file: what cannot be checked is
// refused like what is wrong, by every tool, with every byte left as it was.
TEST_F(Mp4DamagedLayoutTest, ToolsRefuseATrackWhoseTablesCannotBeChecked)
{
    const auto at = [&](const QStringList& path) {
        const auto found = MP4BoxIO::findPath(bytes, path);
        EXPECT_TRUE(found.has_value()) << path.join('/').toStdString();
        return found ? found->last() : BoxRef{};
    };
    const BoxRef minf = at({"moov", "trak", "mdia", "minf"});
    const BoxRef stbl = at({"moov", "trak", "mdia", "minf", "stbl"});
    const BoxRef stsz = at({"moov", "trak", "mdia", "minf", "stbl", "stsz"});
    ASSERT_GT(minf.offset, 0);
    ASSERT_EQ(MP4BoxIO::readUInt32(bytes, stsz.contentOffset + 4), 0u) << "one size per sample";
    const auto raised = [](QByteArray b, qint64 field, quint32 by) {
        MP4BoxIO::writeUInt32(b, field, MP4BoxIO::readUInt32(b, field) + by);
        return b;
    };
    const qint64 firstSize = stsz.contentOffset + 12;
    const QList<Damage> cases = {
        {"a sample past the end, its minf larger than its mdia",
         raised(raised(bytes, firstSize, 0x10000000), minf.offset, 0x40000)},
        {"a sample past the end, its stbl larger than its minf",
         raised(raised(bytes, firstSize, 0x10000000), stbl.offset, 0x40000)},
        {"its minf larger than its mdia", raised(bytes, minf.offset, 0x40000)},
    };
    const QList<QStringList> runs = everyTool();
    expectEachRefused(cases, runs, "cannot be checked");
}

// The audio's setup (the AAC sample description, its esds box and the
// descriptors in it) claims more bytes than the box that holds it. Readers
// take such a claim at its word and read past the box, which a moov moved to
// the end of the file turns into a read past the end: every tool refuses,
// --remove included, and leaves every byte.
TEST_F(Mp4DamagedLayoutTest, ToolsRefuseAnAudioSetupThatOverrunsItsBox)
{
    const qint64 stsd = bytes.indexOf("stsd") - 4;
    const qint64 mp4a = bytes.indexOf("mp4a", stsd) - 4;
    const qint64 esds = bytes.indexOf("esds", mp4a) - 4;
    ASSERT_GT(stsd, 0);
    ASSERT_GT(mp4a, stsd);
    ASSERT_GT(esds, mp4a);
    ASSERT_EQ(quint8(bytes.at(esds + 12)), 0x03) << "the ES descriptor opens the esds";
    const auto sized = [&](qint64 field, quint32 size) {
        QByteArray b = bytes;
        MP4BoxIO::writeUInt32(b, field, size);
        return b;
    };
    // The ES descriptor's length, in the four-byte form the muxer writes:
    // 16,389 bytes inside an esds of a few dozen.
    QByteArray descriptor = bytes;
    const qint64 lengthAt = esds + 13;
    ASSERT_EQ(quint8(descriptor.at(lengthAt)), 0x80) << "a four-byte length field";
    descriptor.replace(lengthAt, 4, QByteArray("\x80\x81\x80\x05", 4));
    const QList<Damage> cases = {
        {"its ES descriptor claims 16,389 bytes", descriptor},
        {"its esds claims 16,389 bytes", sized(esds, 16389)},
        {"its sample description claims more than the stsd holds", sized(mp4a, 16389)},
    };
    QList<QStringList> runs = everyTool();
    runs.append(QStringList{"mp4art", "--remove"});
    expectEachRefused(cases, runs, "cannot be read");
    // The sound file is edited as before.
    const QString path = dir.filePath("damaged.m4b");
    ASSERT_TRUE(writeFile(path, bytes));
    EXPECT_FALSE(Mp4MovieFile::open(path).sampleDataProblem());
    EXPECT_EQ(runTool("mp4tags", {"-song", "Fine", path}).exitCode, 0);
}

// A copy of the audio track (or a bare sample table) outside the movie box.
// Players read it as a track of the movie, with offsets into the media as it
// lies now; a tool that moved the media would leave them pointing at other
// bytes, so every tool refuses and leaves every byte.
TEST_F(Mp4DamagedLayoutTest, ToolsRefuseATrackOutsideTheMovieBox)
{
    const qint64 trak = bytes.indexOf("trak") - 4;
    const qint64 stco = bytes.indexOf("stco", trak) - 4;
    ASSERT_GT(trak, 0);
    ASSERT_GT(stco, trak);
    const auto copied = [&](qint64 at) {
        const quint32 size = MP4BoxIO::readUInt32(bytes, at);
        return bytes + bytes.mid(at, size);
    };
    const QList<Damage> cases = {
        {"a track after the movie", copied(trak)},
        {"a chunk offset table after the movie", copied(stco)},
    };
    QList<QStringList> runs = everyTool();
    runs.append(QStringList{"mp4art", "--remove"});
    expectEachRefused(cases, runs, "outside its movie box");
}

// Many empty free boxes are merged in one pass, and the book stays sound.
TEST(Mp4FreeBoxes, ManyFreeBoxesAreMergedIntoOne)
{
    QTemporaryDir dir;
    const QString book = dir.filePath("book.m4b");
    ASSERT_TRUE(TestMedia::makeTone(book, 2.0, 44100, 2, {"-c:a", "aac", "-b:a", "64k"}));
    const Mp4MovieFile f = Mp4MovieFile::open(book);
    ASSERT_EQ(f.topLevel().last().type, QByteArray("moov")) << "the muxer writes the moov last";
    // 100,000 empty free boxes in front of the moov: no chunk offset moves.
    QByteArray bytes = readFile(book);
    const qint64 moovAt = f.moovBox().offset;
    QByteArray frees;
    frees.reserve(100000 * 8);
    for (int i = 0; i < 100000; ++i)
        frees += box("free", QByteArray());
    bytes.insert(moovAt, frees);
    ASSERT_TRUE(writeFile(book, bytes));

    const RunResult r = runTool("mp4tags", {"-song", "Hello", book});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(layoutProblems(book), QStringList());
    const Mp4MovieFile after = Mp4MovieFile::open(book);
    int frees_ = 0;
    for (int i = 0; i + 1 < after.topLevel().size(); ++i)
        if (after.topLevel()[i].type == "free" && after.topLevel()[i + 1].type == "free")
            ++frees_;
    EXPECT_EQ(frees_, 0) << "neighbouring free boxes left unmerged";
    EXPECT_EQ(decodeErrors(book), QString());
}
