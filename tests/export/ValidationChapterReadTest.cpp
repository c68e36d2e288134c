// The validation reads a built book's chapters in process, as ffmpeg's
// printed input description listed them.

#include "export/validation/ExportValidationService.h"

#include "TestMedia.h"

#include "media/ProcessSupervision.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Reads the same book twice, once from the text ffmpeg prints and once through readChapterDump(),
// and wants equal lists.
TEST(ValidationChapterRead, InProcessChaptersEqualThePrintedList)
{
    QTemporaryDir dir;
    QFile meta(dir.filePath("chapters.txt"));
    ASSERT_TRUE(meta.open(QIODevice::WriteOnly));
    // Covers padding around a title, a chapter with no title, and a second time base: 110250 /
    // 44100 = 2.5 s, where the chapter before ends.
    meta.write(";FFMETADATA1\n"
               "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1234\ntitle=  Opening\\ Credits\t\n"
               "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1234\nEND=2500\n"
               "[CHAPTER]\nTIMEBASE=1/44100\nSTART=110250\nEND=132300\ntitle=Caf\xc3\xa9\n");
    meta.close();
    const QString book = dir.filePath("book.m4b");
    ASSERT_TRUE(TestMedia::runFFmpeg({"-f", "lavfi", "-i", "sine=duration=3", "-i", meta.fileName(), "-map", "0:a",
                                      "-map_chapters", "1", "-c:a", "aac", "-f", "mp4", book}));
    // With no output file ffmpeg prints its description to standard error and exits with an error,
    // so the exit code is not checked.
    QProcess p;
    p.start(TestMedia::ffmpegPath(), {"-nostdin", "-i", book});
    p.waitForFinished(30000);
    const QList<ParsedChapter> printed =
        ExportValidationService::parseChapterDump(QString::fromUtf8(p.readAllStandardError()));
    ASSERT_EQ(printed.size(), 3);

    // An unchanged count of started processes shows that the read launched none through
    // ProcessSupervision.
    const int starts = ProcessSupervision::startedCount();
    const QList<ParsedChapter> read = ExportValidationService::readChapterDump(book);
    EXPECT_EQ(ProcessSupervision::startedCount(), starts);
    ASSERT_EQ(read.size(), printed.size());
    for (qsizetype i = 0; i < read.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read[i].index, printed[i].index);
        EXPECT_DOUBLE_EQ(read[i].startTime, printed[i].startTime);
        EXPECT_DOUBLE_EQ(read[i].endTime, printed[i].endTime);
        EXPECT_EQ(read[i].title, printed[i].title);
    }
    // A missing file gives an empty list, not an error.
    EXPECT_TRUE(ExportValidationService::readChapterDump(dir.filePath("missing.m4b")).isEmpty());
}
