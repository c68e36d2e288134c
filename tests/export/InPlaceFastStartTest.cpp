// An update in place of a book whose moov leads its media (fast start) keeps
// it that way: the moov stays in front, the file grows by about what was
// added and the room kept for the next edit, which reuses it, and the audio
// bytes are the same.

#include "MetadataWritingFixture.h"
#include "TestMedia.h"

#include "export/tags/MP4MetadataItemBuilder.h"
#include "mp4/FastStartRelocator.h"
#include "mp4/MoovReserve.h"
#include "mp4/Mp4MovieFile.h"
#include "platform/ExportDiagnosticLogger.h"

#include <QFile>
#include <QFileInfo>

namespace {

// The payload of the largest top-level mdat: the book's audio as stored (the
// small ones the tools add hold chapter texts and pictures).
QByteArray mediaBytes(const QString& path)
{
    QByteArray out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return out;
    qint64 garbage = -1;
    Mp4TopBox largest;
    for (const Mp4TopBox& box : Mp4MovieFile::scanTopLevel(path, file.size(), &garbage))
        if (box.type == "mdat" && box.size > largest.size)
            largest = box;
    if (largest.size > 0 && file.seek(largest.offset + largest.headerLength))
        out = file.read(largest.size - largest.headerLength);
    return out;
}

// The moov and the media boxes in front of the audio's (chapter texts and pictures).
qint64 boxesInFront(const QString& path)
{
    qint64 total = 0;
    qint64 garbage = -1;
    for (const Mp4TopBox& box : Mp4MovieFile::scanTopLevel(path, QFileInfo(path).size(), &garbage)) {
        if (box.type == "mdat" && box.size > 1024 * 1024)
            break;
        if (box.type == "moov" || box.type == "mdat")
            total += box.size;
    }
    return total;
}

qint64 freeBytes(const QString& path)
{
    qint64 total = 0;
    qint64 garbage = -1;
    for (const Mp4TopBox& box : Mp4MovieFile::scanTopLevel(path, QFileInfo(path).size(), &garbage))
        if (box.type == "free" || box.type == "skip")
            total += box.size;
    return total;
}

} // namespace

class InPlaceFastStartTest : public MetadataWritingFixture {};

TEST_F(InPlaceFastStartTest, AnUpdateKeepsTheMoovInFrontAndTheFileTight)
{
    const QList<double> seconds{20.0, 20.0, 20.0};
    const QString plain = makeBook(QStringLiteral("plain.m4b"), seconds);
    const QString book = work.filePath(QStringLiteral("fast.m4b"));
    ASSERT_TRUE(TestMedia::runFFmpeg({"-i", plain, "-c", "copy", "-movflags", "+faststart", "-f", "ipod", book}));
    ASSERT_TRUE(MoovReserve::moovLeadsMedia(book));
    const qint64 sizeBefore = QFileInfo(book).size();
    const QByteArray audioBefore = mediaBytes(book);
    ASSERT_FALSE(audioBefore.isEmpty());

    // A cover of about 40 KB makes the moov outgrow any room at the front.
    BookMetadata metadata = sampleBook();
    metadata.coverImageData = TestMedia::makeJpeg(600, 600);
    const qint64 added = metadata.coverImageData->size();
    DefaultMetadataWritingService service;
    ExportDiagnosticLogger::shared().startSilentSession();
    service.writeMetadataAndChapters(MP4MetadataItemBuilder::makeItems(metadata, ExportSettings{}),
                                     sampleChapters(seconds, -1), book, false, nullptr);
    const QString log = ExportDiagnosticLogger::shared().joinedLines();
    ExportDiagnosticLogger::shared().endSession();

    EXPECT_TRUE(MoovReserve::moovLeadsMedia(book)) << log.toStdString();
    EXPECT_LE(freeBytes(book), FastStartRelocator::editRoom(boxesInFront(book)));
    // Tags, chapter lists and texts are a few KB, beside the room kept.
    EXPECT_LT(QFileInfo(book).size() - freeBytes(book) - sizeBefore, added + 32 * 1024);
    EXPECT_EQ(mediaBytes(book), audioBefore);
    EXPECT_FALSE(Mp4MovieFile::open(book).sampleDataProblem());

    // A second update goes into the room: the file keeps its size.
    metadata.title = QStringLiteral("Another title, a little longer than before");
    const qint64 sizeAfterFirst = QFileInfo(book).size();
    service.writeMetadataAndChapters(MP4MetadataItemBuilder::makeItems(metadata, ExportSettings{}),
                                     sampleChapters(seconds, -1), book, false, nullptr);
    EXPECT_TRUE(MoovReserve::moovLeadsMedia(book));
    EXPECT_EQ(QFileInfo(book).size(), sizeAfterFirst);
    EXPECT_EQ(mediaBytes(book), audioBefore);
}
