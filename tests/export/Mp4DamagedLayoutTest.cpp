// The MP4 tools on files whose boxes and sample tables disagree: they refuse
// and leave every byte as it was, instead of writing over audio.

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
    const QString jpeg = dir.filePath("cover.jpg");
    ASSERT_TRUE(writeFile(jpeg, TestMedia::makeJpeg(64, 64)));
    const QList<QStringList> runs = {
        {"mp4tags", "-song", "Hello"},
        {"mp4art", "--add", jpeg},
        {"mp4chaps", "--import", "--chapter-qt"},
    };
    for (const Case& c : cases) {
        for (const QStringList& run : runs) {
            SCOPED_TRACE(std::string(c.name) + " / " + run.first().toStdString());
            const QString path = dir.filePath("damaged.m4b");
            ASSERT_TRUE(writeFile(path, c.bytes));
            ASSERT_TRUE(writeFile(Mp4Chapters::chapterFilePath(path), "00:00:00.000 One\n00:00:01.000 Two\n"));
            const RunResult r = runTool(run.first(), run.mid(1) << path);
            EXPECT_NE(r.exitCode, 0) << r.err.toStdString();
            EXPECT_TRUE(r.err.contains("left unchanged")) << r.err.toStdString();
            EXPECT_EQ(readFile(path), c.bytes) << "the file was changed";
        }
    }
    // The sound file itself is tagged as usual.
    EXPECT_EQ(runTool("mp4tags", {"-song", "Hello", source}).exitCode, 0);
    EXPECT_EQ(layoutProblems(source), QStringList());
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
