// A whole transcode build of a tone-coded book of MP3 chapters, cut into
// several parts: the book lasts its sources plus at most one frame, and every
// chapter mark sits on its tone change.

#include "BookChecks.h"
#include "ExportRoadSupport.h"
#include "MetadataWritingFixture.h"
#include "TestMedia.h"
#include "ToneChecks.h"
#include "export/encoding/FFmpegAudioEncoder.h"
#include "export/service/DefaultExportService.h"
#include "media/FFprobeInspector.h"
#include "media/FFmpegWrapper.h"
#include "model/ExportError.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QThread>
#include <QUuid>

// Builds a book from eight generated MP3 chapters, each a sine tone of its own pitch, and checks
// the finished M4B from the outside. The sources' lengths are summed as they are made, and that
// sum is the yardstick for the book's duration and for every chapter mark. The decoded audio then
// gives a second, independent measure: where each new tone is heard to begin. Last, the temp
// folder is checked for leftovers.
class GaplessBuildEndToEndTest : public MetadataWritingFixture {};

TEST_F(GaplessBuildEndToEndTest, SeveralPartsMakeABookWithoutGapsAndMarksOnTheToneChanges)
{
    const auto frequency = [](int chapter) { return 300.0 + 150.0 * chapter; };
    QList<Bookmark> bookmarks;
    QList<double> lengths;
    double total = 0;
    for (int i = 0; i < 8; ++i) {
        // Lengths cycle through 1.7, 1.83 and 1.96 s, 14.51 s in all. 1.7 s is 74970 samples, or
        // about 73.2 frames of 1024, so chapter changes don't simply fall on frame boundaries.
        const double seconds = 1.7 + 0.13 * (i % 3);
        const QString path = work.filePath(QStringLiteral("%1.mp3").arg(i + 1, 2, 10, QLatin1Char('0')));
        ASSERT_TRUE(TestMedia::runFFmpeg({"-f", "lavfi", "-i",
                                          QStringLiteral("sine=frequency=%1:sample_rate=44100:duration=%2").arg(frequency(i)).arg(seconds),
                                          "-ac", "2", "-c:a", "libmp3lame", "-b:a", "96k", path}));
        TrackFields f;
        f.id = QUuid::createUuid();
        f.url = QUrl::fromLocalFile(path);
        f.duration = seconds;
        f.cachedCodec = QStringLiteral("mp3");
        Bookmark b;
        b.title = QStringLiteral("Chapter %1").arg(i + 1);
        b.tracks = {Track(f)};
        bookmarks.append(b);
        lengths.append(seconds);
        total += seconds;
    }
    const QString output = work.filePath(QStringLiteral("Book.m4b"));

    DefaultExportService::Parts parts;
    // The lock is always refused here, so the success expected below also shows that a build goes
    // on without one.
    parts.inhibit = [](const QString&, QString* error) {
        *error = QStringLiteral("no sleep lock in tests");
        return -1;
    };
    const QString prefs = work.filePath(QStringLiteral("prefs.ini"));
    // Each call opens a fresh QSettings on an ini file in the work folder, which keeps the user's
    // own preferences out of the result.
    parts.preferences = [prefs] { return std::make_unique<QSettings>(prefs, QSettings::IniFormat); };
    auto encoder = std::make_shared<FFmpegAudioEncoder>(std::make_shared<FFmpegWrapper>(), std::make_shared<FFprobeInspector>());
    encoder->setMinimumPartSeconds(2.5); // several parts even on a two-core machine
    parts.encoder = encoder;
    const auto service = DefaultExportService::create(parts);
    const std::optional<ExportOutcome> outcome
        = ExportRoadSupport::build(*service, bookmarks, sampleBook(), QUrl::fromLocalFile(output), ExportSettings{});
    ASSERT_TRUE(outcome);
    if (!outcome->succeeded())
        FAIL() << localizedDescription(outcome->error).toStdString();

    EXPECT_EQ(BookChecks::decodeErrors(output), QString());
    const BookChecks::Book out = BookChecks::read(output);
    // Fatal on a mismatch, because the loop below indexes the marks by chapter.
    ASSERT_EQ(out.quickTime.size(), bookmarks.size());
    const double frame = 1024.0 / 44100;
    const double duration = BookChecks::probedDuration(output);
    EXPECT_GE(duration, total - 0.001);
    EXPECT_LE(duration, total + frame + 0.001);

    const QVector<float> samples = ToneChecks::decode(output, 22050);
    double start = 0;
    for (qsizetype i = 0; i < bookmarks.size(); ++i) {
        const double mark = out.quickTime.at(i).start;
        EXPECT_NEAR(mark, start, 0.001) << "chapter " << i + 1;
        // The first chapter has no earlier tone to change from.
        if (i > 0) {
            const double begins = ToneChecks::onset(samples, 22050, frequency(int(i)), frequency(int(i - 1)), mark,
                                                    mark + lengths[i] / 2);
            ASSERT_GE(begins, 0) << "chapter " << i + 1;
            // 0.023 s is about one frame: 1024 / 44100 = 0.0232.
            EXPECT_NEAR(mark, begins, 0.023) << "chapter " << i + 1;
        }
        // Expected marks are running sums (0, 1.7, 3.53, ...), so small errors at each join would
        // add up and show in later chapters.
        start += lengths[i];
    }
    QStringList leftInTemp = BookChecks::entries(temp.path());
    leftInTemp.removeIf([](const QString& n) { return n.startsWith(QLatin1String("picture")); });
    EXPECT_EQ(leftInTemp, QStringList());
}
