// A tool that replaces a track with media of its own (the chapter texts)
// frees the media box the old track used once the new moov is in place, so
// repeated imports do not pile up unread media; media boxes that no track
// ever used are somebody else's and stay.

#include "mp4/Mp4MovieFile.h"
#include "mp4/Mp4TrackSamples.h"

#include "Mp4TestSupport.h"
#include "TestMedia.h"

#include <QFileInfo>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace Mp4Test;

namespace {

// The media boxes of the file, and how many of them a track uses.
struct MediaBoxes {
    int all = 0;
    int used = 0;
    qint64 foreignAt = -1;   // where the box holding `foreignMark` lies
};

MediaBoxes mediaBoxes(const QString& path, const QByteArray& foreignMark)
{
    MediaBoxes m;
    const Mp4MovieFile f = Mp4MovieFile::open(path);
    const QByteArray bytes = readFile(path);
    QList<std::pair<qint64, qint64>> chunks;
    for (const Mp4Box& trak : f.moov().children) {
        QList<std::pair<qint64, qint64>> extents;
        if (trak.type == "trak" && Mp4TrackSamples::chunkExtents(trak, &extents))
            chunks += extents;
    }
    for (const Mp4TopBox& b : f.topLevel()) {
        if (b.type != "mdat")
            continue;
        ++m.all;
        m.used += std::any_of(chunks.cbegin(), chunks.cend(),
                              [&](const auto& c) { return c.first >= b.offset && c.first < b.offset + b.size; });
        if (bytes.mid(b.offset + 8, foreignMark.size()) == foreignMark)
            m.foreignAt = b.offset;
    }
    return m;
}

} // namespace

TEST(Mp4ReplacedMedia, ReimportedChaptersFreeTheOldChapterTexts)
{
    struct Layout {
        const char* name;
        QStringList muxer;
        bool moovInFront;
    };
    const QList<Layout> layouts = {
        {"moov at the end", {"-c:a", "aac", "-b:a", "64k"}, false},
        {"moov in front", {"-c:a", "aac", "-b:a", "64k", "-movflags", "+faststart"}, true},
    };
    const QByteArray mark("not a sample of any track");
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        QTemporaryDir dir;
        const QString book = dir.filePath("book.m4b");
        ASSERT_TRUE(TestMedia::makeTone(book, 2.0, 44100, 2, layout.muxer));
        // A media box no track reads, at the end of the file.
        QByteArray bytes = readFile(book);
        bytes += box("mdat", mark);
        ASSERT_TRUE(writeFile(book, bytes));
        const qint64 foreignAt = bytes.size() - mark.size() - 8;
        ASSERT_EQ(mediaBoxes(book, mark).foreignAt, foreignAt);

        qint64 firstSize = 0;
        for (int run = 1; run <= 6; ++run) {
            SCOPED_TRACE("import " + std::to_string(run));
            ASSERT_TRUE(writeFile(Mp4Chapters::chapterFilePath(book),
                                  QStringLiteral("00:00:00.000 Opening %1\n00:00:01.000 Closing %1\n").arg(run).toUtf8()));
            const RunResult r = runTool("mp4chaps", {"--import", "--chapter-qt", book});
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
            EXPECT_EQ(layoutProblems(book), QStringList());
            const MediaBoxes m = mediaBoxes(book, mark);
            // The audio, the current chapter texts and the foreign box.
            EXPECT_EQ(m.used, 2);
            EXPECT_EQ(m.all, 3);
            // A moov in front stays in front: laid out again, the media
            // behind it moves, the foreign box with it, whole and last.
            if (layout.moovInFront)
                EXPECT_EQ(m.foreignAt, QFileInfo(book).size() - mark.size() - 8) << "the box no track used was touched";
            else
                EXPECT_EQ(m.foreignAt, foreignAt) << "the box no track used was touched";
            const QList<Mp4Chapter> expected{{0, QStringLiteral("Opening %1").arg(run)},
                                             {1000, QStringLiteral("Closing %1").arg(run)}};
            EXPECT_EQ(Mp4Chapters::readQuickTimeChapters(Mp4MovieFile::open(book)), expected);
            const qint64 size = QFileInfo(book).size();
            if (run == 1)
                firstSize = size;
            // Freed room is taken again: at most one moov and its chapter
            // texts lie free at any time.
            EXPECT_LE(size, firstSize + Mp4MovieFile::open(book).moovBox().size + 256);
        }
        EXPECT_EQ(decodeErrors(book), QString());
    }
}
