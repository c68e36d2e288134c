// Chapter pictures of different sizes in one picture track: every picture
// decodes with ffmpeg to its own image, whichever road wrote the track; and
// what the picture pass of a write tells of each of its outcomes.

#include "MetadataWritingFixture.h"
#include "Mp4TestSupport.h"
#include "TestMedia.h"

#include "export/tags/ChapterArtworkTrackWriter.h"
#include "export/tags/DefaultMetadataWritingService.h"
#include "export/tags/MP4MetadataItemBuilder.h"
#include "import/tags/ChapterArtworkNormalizer.h"
#include "platform/CancellationToken.h"
#include "platform/ExportDiagnosticLogger.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// A picture with a bright corner, so that one cut from another or scaled
// shows in its pixels.
QByteArray pictureOf(int width, int height, QColor fill)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(fill);
    QPainter(&image).fillRect(0, 0, width / 2, height / 2, Qt::white);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 95);
    return bytes;
}

// Whether two images have one size and pixels that differ by little on the
// whole (two decoders' colour conversions differ most at sharp edges).
::testing::AssertionResult nearlyEqual(const QImage& got, const QImage& want)
{
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << "size " << got.width() << "x" << got.height() << ", want "
                                             << want.width() << "x" << want.height();
    qint64 difference = 0;
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x) {
            const QRgb a = got.pixel(x, y);
            const QRgb b = want.pixel(x, y);
            difference += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
        }
    const double mean = double(difference) / double(3 * want.width() * want.height());
    if (mean > 8)
        return ::testing::AssertionFailure() << "pixels differ by " << mean << " on average";
    return ::testing::AssertionSuccess() << mean;
}

constexpr int canvas = 64; // larger than any picture of the test

class ChapterPictureSizesTest : public MetadataWritingFixture {
protected:
    // The pictures of the book's picture track as ffmpeg decodes them one
    // after the other: each frame's own size (ffprobe) and its pixels, laid
    // on a black canvas of one size so that one image file takes every frame.
    struct Decoded {
        QList<QSize> sizes;
        QList<QImage> pictures;
    };
    Decoded decodedPictures(const QString& path)
    {
        Decoded decoded;
        const QString frames = Mp4Test::ffprobe({QStringLiteral("-select_streams"), QStringLiteral("v"),
                                        QStringLiteral("-show_entries"), QStringLiteral("frame=width,height"),
                                        QStringLiteral("-of"), QStringLiteral("csv=p=0")},
                                       path);
        for (const QString& line : frames.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QStringList wh = line.trimmed().split(QLatin1Char(','));
            if (wh.size() == 2)
                decoded.sizes.append(QSize(wh.at(0).toInt(), wh.at(1).toInt()));
        }
        const QString out = work.filePath(QStringLiteral("frames%1").arg(++runs));
        QDir().mkpath(out);
        if (!TestMedia::runFFmpeg({QStringLiteral("-i"), path, QStringLiteral("-map"), QStringLiteral("0:v"),
                                   QStringLiteral("-vf"), QStringLiteral("pad=%1:%1:0:0:black").arg(canvas),
                                   QStringLiteral("-fps_mode"), QStringLiteral("passthrough"), QStringLiteral("-c:v"),
                                   QStringLiteral("png"), QStringLiteral("-f"), QStringLiteral("image2"),
                                   out + QStringLiteral("/%03d.png")}))
            return decoded;
        for (const QString& name : QDir(out).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name))
            decoded.pictures.append(QImage(out + QLatin1Char('/') + name).convertToFormat(QImage::Format_RGB32));
        return decoded;
    }
    int runs = 0;
};

// Pictures of three sizes (the largest neither first nor last), then the
// first again: each decodes to itself, whether the picture track was written
// on its own, after the tools wrote the tags, or in one edit with them.
TEST_F(ChapterPictureSizesTest, EveryPictureDecodesToItsOwnImage)
{
    const QList<QByteArray> sources{pictureOf(16, 16, QColor(200, 40, 40)), pictureOf(40, 24, QColor(40, 160, 40)),
                                    pictureOf(24, 32, QColor(40, 40, 200)), pictureOf(16, 16, QColor(200, 40, 40))};
    const QList<double> seconds(sources.size(), 1.5);
    QList<ChapterInfo> chapters = sampleChapters(seconds, -1);
    QList<ChapterArtworkTrackWriter::SampleRun> runs;
    for (qsizetype i = 0; i < sources.size(); ++i) {
        chapters[i].artworkData = sources.at(i);
        const auto normalized = ChapterArtworkNormalizer::normalize(sources.at(i));
        ASSERT_TRUE(normalized);
        // The last repeats the first: a run of its own, since the one between differs.
        runs.append({chapters.at(i).startTime, *normalized});
    }
    BookMetadata metadata = sampleBook();
    metadata.coverImageData.reset(); // the chapters' track is the book's only picture stream

    const auto tagged = [&](bool oneEdit) {
        return [&, oneEdit](const QString& path) {
            DefaultMetadataWritingService service;
            service.setFreshBuildsInPlace(true);
            service.setOneEditForFreshBuilds(oneEdit);
            service.writeMetadataAndChapters(MP4MetadataItemBuilder::makeItems(metadata, ExportSettings{}), chapters,
                                             path, true, nullptr);
        };
    };
    struct Road {
        const char* name;
        std::function<void(const QString&)> write;
        const char* logged;
    };
    const QList<Road> roads{
        {"the picture track alone",
         [&](const QString& path) { ChapterArtworkTrackWriter::insertImageTrack(runs, path, true); },
         "image track written: 4 samples"},
        {"after the tools", tagged(false), "image track written: 4 samples"},
        {"in one edit with the tags", tagged(true), "(one edit in place)"},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        const QString path = makeBook(QStringLiteral("%1.m4b").arg(QString::fromUtf8(road.name)), seconds);
        ExportDiagnosticLogger::shared().startSilentSession();
        Mp4Test::LogCapture log;
        road.write(path);
        const QString logged = ExportDiagnosticLogger::shared().joinedLines() + log.lines().join(QLatin1Char('\n'));
        ExportDiagnosticLogger::shared().endSession();
        EXPECT_TRUE(logged.contains(QString::fromUtf8(road.logged))) << logged.toStdString();

        EXPECT_EQ(Mp4Test::decodeErrors(path).toStdString(), "");
        // ffmpeg shows the track's first picture once more in front of them
        // all, as the book's own picture.
        QList<QByteArray> expected{sources.first()};
        expected += sources;
        const Decoded decoded = decodedPictures(path);
        ASSERT_EQ(decoded.sizes.size(), expected.size());
        ASSERT_EQ(decoded.pictures.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const QImage want = QImage::fromData(expected.at(i)).convertToFormat(QImage::Format_RGB32);
            EXPECT_EQ(decoded.sizes.at(i), want.size()) << "picture " << i;
            const QImage got = decoded.pictures.at(i);
            ASSERT_EQ(got.size(), QSize(canvas, canvas));
            EXPECT_TRUE(nearlyEqual(got.copy(QRect(QPoint(0, 0), want.size())), want)) << "picture " << i;
        }
    }
}

} // namespace

// The chapter-picture pass of a metadata write never fails the write: each
// outcome is one log line (written, cancelled before the write, any other
// error), the file is left as it was on all but the first, and a book with no
// chapter picture is not touched and nothing is logged.
TEST_F(ChapterPictureSizesTest, ThePicturePassTellsEachOutcomeInOneLine)
{
    const QList<double> seconds{1.5, 1.5};
    struct Case {
        const char* name;
        bool pictures;
        bool cancelled;
        bool notAnMp4;
        const char* line; // none: nothing logged
        bool changes;
    };
    const Case cases[] = {
        {"written", true, false, false, "[MetadataWriting] chapter artwork track OK in ", true},
        {"cancelled", true, true, false,
         "[MetadataWriting] chapter artwork: cancelled before write \u2014 file left unchanged", false},
        {"another error", true, false, true, "[MetadataWriting] chapter artwork FAILED (non-fatal): ", false},
        {"no picture", false, false, false, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString path = makeBook(QStringLiteral("%1.m4b").arg(QString::fromUtf8(c.name)), seconds);
        if (c.notAnMp4) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QByteArray(4096, 'x'));
        }
        const QList<ChapterInfo> chapters = sampleChapters(seconds, c.pictures ? 1 : -1);
        QFile read(path);
        ASSERT_TRUE(read.open(QIODevice::ReadOnly));
        const QByteArray before = read.readAll();
        read.close();
        ManualCancellationToken token;
        if (c.cancelled)
            token.cancel();
        Mp4Test::LogCapture log;
        EXPECT_NO_THROW(DefaultMetadataWritingService().writeChapterArtwork(chapters, std::nullopt, path, &token));
        const QStringList lines = log.lines().filter(QStringLiteral("chapter artwork"));
        if (c.line) {
            ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
            EXPECT_TRUE(lines[0].contains(QString::fromUtf8(c.line))) << lines[0].toStdString();
        } else {
            EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
        }
        ASSERT_TRUE(read.open(QIODevice::ReadOnly));
        EXPECT_EQ(read.readAll() != before, c.changes);
        read.close();
    }
}
