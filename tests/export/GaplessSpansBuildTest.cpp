// Whole transcode builds of books whose chapters are spans of continuous
// MP3s (a single-file book with a chapter sheet, or such files after whole
// ones): each file is read once and the book joins its parts without gaps, so
// the audio around every chapter mark is what one continuous encode of the
// sources gives. Spans that do not tile their file still build, each
// chapter decoded on its own first.

#include "BookChecks.h"
#include "MetadataWritingFixture.h"
#include "ExportRoadSupport.h"
#include "TestMedia.h"
#include "ToneChecks.h"
#include "export/encoding/FFmpegAudioEncoder.h"
#include "export/service/DefaultExportService.h"
#include "media/FFmpegConfigurationService.h"
#include "media/FFprobeInspector.h"
#include "media/FFmpegWrapper.h"
#include "model/ExportError.h"
#include "platform/ExportDiagnosticLogger.h"
#include "ui/library/HeadlessBookImporter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTest>
#include <QThread>
#include <QUuid>

#include <cmath>
#include <cstring>

namespace gapless_spans_test {

constexpr int rate = 44100;
constexpr int F = 1024;

double frequency(int chapter) { return 330.0 + 110.0 * chapter; }

// Stereo MP3s, one of each of `lengths` samples, that are one continuous
// stretch of tones cut in pieces: the tone changes at each of `changes` (in
// samples of the whole stretch), its phase running on across every change
// and every file. The stretch's last 50 ms fade out (a tone that stops
// mid-wave would be the loudest coding noise of the book). The files are
// "part1.mp3", "part2.mp3", ... in `folder`; none when ffmpeg fails.
QStringList toneCodedMp3s(const QString& folder, const QList<std::int64_t>& changes, const QList<std::int64_t>& lengths)
{
    std::int64_t total = 0;
    for (std::int64_t length : lengths)
        total += length;
    QList<double> phases{0}; // in turns, at each change
    for (qsizetype i = 0; i < changes.size(); ++i) {
        const std::int64_t from = i == 0 ? 0 : changes[i - 1];
        phases.append(std::fmod(phases.last() + frequency(int(i)) * double(changes[i] - from) / rate, 1.0));
    }
    const auto turns = [&](qsizetype i) {
        const std::int64_t from = i == 0 ? 0 : changes[i - 1];
        return QString::asprintf("(%.12f+%.1f*(t-%.12f))", phases[i], frequency(int(i)), double(from) / rate);
    };
    QString pick = turns(changes.size());
    for (qsizetype i = changes.size() - 1; i >= 0; --i)
        pick = QStringLiteral("if(lt(n\\,%1)\\,%2\\,%3)").arg(changes[i]).arg(turns(i), pick);
    const QString source = QStringLiteral("aevalsrc=exprs=0.5*sin(2*PI*%1):s=%2:d=%3")
                               .arg(pick)
                               .arg(rate)
                               .arg(double(total) / rate + 1);
    const QString trim = QStringLiteral("atrim=end_sample=%1,afade=t=out:start_sample=%2:nb_samples=%3")
                             .arg(total)
                             .arg(total - rate / 20)
                             .arg(rate / 20);
    const QString tones = folder + QStringLiteral("/tones.wav");
    if (!TestMedia::runFFmpeg({"-f", "lavfi", "-i", source, "-af", trim, "-ac", "2", "-c:a", "pcm_f32le", "-y", tones}))
        return {};
    QStringList paths;
    std::int64_t from = 0;
    for (qsizetype k = 0; k < lengths.size(); ++k) {
        paths.append(folder + QStringLiteral("/part%1.mp3").arg(k + 1));
        const QString cut = QStringLiteral("atrim=start_sample=%1:end_sample=%2").arg(from).arg(from + lengths[k]);
        if (!TestMedia::runFFmpeg({"-i", tones, "-af", cut, "-c:a", "libmp3lame", "-b:a", "128k", "-y", paths.last()}))
            return {};
        from += lengths[k];
    }
    QFile::remove(tones);
    return paths;
}

using ToneChecks::decodeRaw;
using ToneChecks::largestFrameRms;
using ToneChecks::rms;

// A chapter as an import makes it: the file's track, cut to the span when
// the chapter comes from a chapter sheet.
Bookmark spanChapter(const QString& path, int index, double start, double duration, bool fromSheet = true)
{
    TrackFields f;
    f.id = QUuid::createUuid();
    f.url = QUrl::fromLocalFile(path);
    f.title = QStringLiteral("Chapter %1").arg(index + 1);
    f.duration = duration;
    f.cachedCodec = QStringLiteral("mp3");
    f.cachedSampleRate = rate;
    f.cachedChannels = 2;
    Bookmark b;
    b.title = f.title;
    b.tracks = {Track(f)};
    b.startOffset = start;
    b.duration = duration;
    b.isSidecarChapter = fromSheet;
    return b;
}

class GaplessSpansBuildTest : public MetadataWritingFixture {
protected:
    // The ffmpeg the wrappers find is looked up once per configuration
    // service: a fresh one finds this test's tools folder.
    void SetUp() override
    {
        MetadataWritingFixture::SetUp();
        m_configuration = FFmpegConfigurationService::current();
        FFmpegConfigurationService::setCurrent(std::make_shared<DefaultFFmpegConfigurationService>());
    }
    void TearDown() override
    {
        FFmpegConfigurationService::setCurrent(m_configuration);
        MetadataWritingFixture::TearDown();
    }

    // Builds `bookmarks` into `output` through the export service (AAC at 96 kb/s);
    // the build's log comes back in `log`.
    std::optional<ExportOutcome> build(const QList<Bookmark>& bookmarks, const QString& output, QString* log)
    {
        DefaultExportService::Parts parts;
        parts.inhibit = [](const QString&, QString* error) {
            *error = QStringLiteral("no sleep lock in tests");
            return -1;
        };
        const QString prefs = work.filePath(QStringLiteral("prefs.ini"));
        parts.preferences = [prefs] { return std::make_unique<QSettings>(prefs, QSettings::IniFormat); };
        auto encoder = std::make_shared<FFmpegAudioEncoder>(std::make_shared<FFmpegWrapper>(),
                                                            std::make_shared<FFprobeInspector>());
        encoder->setMinimumPartSeconds(1.5); // several parts even on a two-core machine
        parts.encoder = encoder;
        const auto service = DefaultExportService::create(parts);
        ExportSettings settings;
        settings.cbrBitrateKbps = 96;
        ExportDiagnosticLogger::shared().startSilentSession();
        const std::optional<ExportOutcome> outcome
            = ExportRoadSupport::build(*service, bookmarks, sampleBook(), QUrl::fromLocalFile(output), settings);
        *log = ExportDiagnosticLogger::shared().joinedLines();
        ExportDiagnosticLogger::shared().endSession();
        return outcome;
    }

    QList<Bookmark> importWithSheet(const QString& audio, const QString& sheet)
    {
        QFile cue(QFileInfo(audio).path() + QStringLiteral("/") + QFileInfo(audio).completeBaseName()
                  + QStringLiteral(".cue"));
        EXPECT_TRUE(cue.open(QIODevice::WriteOnly));
        cue.write(sheet.toUtf8());
        cue.close();
        const std::optional<HeadlessBookImporter::MadeBook> made = ExportRoadSupport::importBook({audio});
        return made ? made->state.bookmarks : QList<Bookmark>{};
    }

    std::shared_ptr<FFmpegConfigurationService> m_configuration;
};

} // namespace gapless_spans_test

using gapless_spans_test::GaplessSpansBuildTest;

TEST_F(GaplessSpansBuildTest, ChaptersCutFromOneMp3JoinLikeOneContinuousEncode)
{
    using namespace gapless_spans_test;
    struct Source {
        std::int64_t samples;
        QList<std::int64_t> changes; // samples into the file where its chapters 2, 3, ... begin
    };
    struct Case {
        const char* name;
        QList<Source> sources; // a file without changes is one chapter of its own
        bool fromSheet;        // imported with a chapter sheet, else chapters made in the import's shape
    };
    // The sheet counts in 1/75 s (588 samples here). The made chapters start
    // one sample after a frame boundary (59 frames), one sample before one
    // (88 frames), on one (147 frames), off the grid, and on one again (294
    // frames); each is a whole number of 1/600 s, as chapter spans are kept.
    const QList<Case> cases{
        {"chapter sheet beside the file", {{8 * rate, {115 * 588, 232 * 588, 425 * 588}}}, true},
        {"spans at, before and after frame boundaries", {{451000, {59 * F + 1, 88 * F - 1, 147 * F, 198450, 294 * F}}},
         false},
        {"a whole file, then two files cut into chapters",
         {{100000, {}}, {5 * rate, {66150, 141120}}, {3 * rate, {rate}}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = work.filePath(QString::number(&c - cases.data()));
        QDir().mkpath(folder);
        QList<std::int64_t> changes; // book samples where chapters 2, 3, ... begin
        QList<std::int64_t> lengths;
        std::int64_t total = 0;
        for (int k = 0; k < c.sources.size(); ++k) {
            if (k > 0)
                changes.append(total);
            for (std::int64_t change : c.sources[k].changes)
                changes.append(total + change);
            lengths.append(c.sources[k].samples);
            total += c.sources[k].samples;
        }
        const QStringList paths = toneCodedMp3s(folder, changes, lengths);
        ASSERT_EQ(paths.size(), c.sources.size());
        QList<Bookmark> bookmarks;
        QString list; // the sources as one concat list
        for (int k = 0; k < c.sources.size(); ++k) {
            const Source& source = c.sources[k];
            const QString& path = paths[k];
            list += QStringLiteral("file '%1'\n").arg(path);
            if (c.fromSheet) {
                QString sheet = QStringLiteral("TITLE \"Book\"\nFILE \"%1\" MP3\n").arg(QFileInfo(path).fileName());
                for (int i = 0; i <= source.changes.size(); ++i) {
                    const std::int64_t frames = i == 0 ? 0 : source.changes[i - 1] / 588;
                    sheet += QStringLiteral("  TRACK %1 AUDIO\n    TITLE \"Chapter %2\"\n    INDEX 01 %3:%4:%5\n")
                                 .arg(i + 1, 2, 10, QLatin1Char('0'))
                                 .arg(i + 1)
                                 .arg(frames / 75 / 60, 2, 10, QLatin1Char('0'))
                                 .arg(frames / 75 % 60, 2, 10, QLatin1Char('0'))
                                 .arg(frames % 75, 2, 10, QLatin1Char('0'));
                }
                bookmarks += importWithSheet(path, sheet);
            } else {
                for (int i = 0; i <= source.changes.size(); ++i) {
                    const std::int64_t from = i == 0 ? 0 : source.changes[i - 1];
                    const std::int64_t to = i < source.changes.size() ? source.changes[i] : source.samples;
                    bookmarks.append(spanChapter(path, int(bookmarks.size()), double(from) / rate,
                                                 double(to - from) / rate, !source.changes.isEmpty()));
                }
            }
        }
        ASSERT_EQ(bookmarks.size(), changes.size() + 1);
        const QString listPath = folder + QStringLiteral("/sources.txt");
        {
            QFile file(listPath);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(list.toUtf8());
        }

        const QString output = folder + QStringLiteral("/Book.m4b");
        QString log;
        const auto outcome = build(bookmarks, output, &log);
        ASSERT_TRUE(outcome);
        if (!outcome->succeeded())
            FAIL() << localizedDescription(outcome->error).toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("Encoded and joined"))) << log.toStdString();
        EXPECT_EQ(BookChecks::decodeErrors(output), QString());

        // The sources decoded, and those samples encoded in one run.
        const QStringList sources{"-f", "concat", "-safe", "0", "-i", listPath};
        const QString decoded = folder + QStringLiteral("/sources.wav");
        const QString continuous = folder + QStringLiteral("/continuous.m4a");
        ASSERT_TRUE(TestMedia::runFFmpeg(sources + QStringList{"-c:a", "pcm_f32le", "-y", decoded}));
        ASSERT_TRUE(TestMedia::runFFmpeg({"-i", decoded, "-c:a", "aac", "-b:a", "96k", "-y", continuous}));
        const QVector<float> samples = decodeRaw(sources);
        const QVector<float> reference = decodeRaw({"-i", continuous});
        const QVector<float> built = decodeRaw({"-i", output});
        ASSERT_EQ(samples.size(), total);

        // The book lasts its sources, padded to at most one whole frame.
        EXPECT_GE(built.size(), total);
        EXPECT_LE(built.size(), total + F);

        // The measure: RMS of the difference over one frame (1024 samples,
        // mono, full scale 1; the tones are at half scale). The continuous
        // encode's own coding noise is its largest frame RMS against the
        // sources anywhere in the file (0.0085 to 0.0095 here). Around every
        // mark (two frames either side) the book differs from the continuous
        // encode by no more than that (0 to 0.0067 here); chapters encoded
        // one by one, with a priming gap at every mark, differ by 0.2 and
        // more. Nowhere else, the joins of the parts included, does the book
        // stray from the sources further than half as much again.
        const double noise = largestFrameRms(reference, samples, total, F);
        EXPECT_GT(noise, 0.0);
        EXPECT_LT(noise, 0.02) << "the continuous encode itself is off";
        for (std::int64_t change : changes) {
            const double around = rms(built, reference, change - 2 * F, 4 * F);
            EXPECT_LE(around, noise) << "mark at " << change << " (coding noise " << noise << ")";
        }
        const double worst = largestFrameRms(built, samples, total, F);
        EXPECT_LE(worst, 1.5 * noise);

        // Every mark where its span begins (the sheet's times are whole
        // milliseconds once imported), and within a frame of its tone change.
        const BookChecks::Book out = BookChecks::read(output);
        ASSERT_EQ(out.quickTime.size(), bookmarks.size());
        EXPECT_EQ(out.quickTime.first().start, 0.0);
        const QVector<float> heard = ToneChecks::decode(output, 22050);
        for (int i = 1; i < bookmarks.size(); ++i) {
            const double mark = out.quickTime.at(i).start;
            const double expected = double(changes[i - 1]) / rate;
            EXPECT_NEAR(mark, expected, 0.0015) << "chapter " << i + 1;
            const double begins = ToneChecks::onset(heard, 22050, frequency(i), frequency(i - 1), mark, mark + 0.2);
            ASSERT_GE(begins, 0) << "chapter " << i + 1;
            EXPECT_NEAR(mark, begins, 0.023) << "chapter " << i + 1;
        }
    }
}

TEST_F(GaplessSpansBuildTest, SpansWithAGapBetweenThemBuildChapterByChapter)
{
    using namespace gapless_spans_test;
    // Three tones; the chapters are the first (0 to 2 s) and the third (from
    // 2.5 s on): the half second between them is left out of the book.
    const std::int64_t total = 5 * rate;
    const QStringList paths = toneCodedMp3s(work.path(), {2 * rate, 5 * rate / 2}, {total});
    ASSERT_EQ(paths.size(), 1);
    const QString& source = paths.first();
    const QList<Bookmark> bookmarks{spanChapter(source, 0, 0, 2), spanChapter(source, 1, 2.5, 2.5)};
    const QString output = work.filePath(QStringLiteral("Book.m4b"));
    QString log;
    const auto outcome = build(bookmarks, output, &log);
    ASSERT_TRUE(outcome);
    if (!outcome->succeeded())
        FAIL() << localizedDescription(outcome->error).toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("spans that tile their file"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("[ChapterBook] Decoding 2 chapters"))) << log.toStdString();
    EXPECT_EQ(BookChecks::decodeErrors(output), QString());

    // Each chapter decoded on its own and the two encoded as one book: as
    // long as their spans, without an encoder's priming or padding between.
    const double duration = BookChecks::probedDuration(output);
    EXPECT_GE(duration, 4.5 - 0.001);
    EXPECT_LE(duration, 4.5 + double(F) / rate);
    const BookChecks::Book out = BookChecks::read(output);
    ASSERT_EQ(out.quickTime.size(), 2);
    const double mark = out.quickTime.at(1).start;
    EXPECT_NEAR(mark, 2.0, 0.0015);
    // The second chapter opens on the third tone: the left-out tone is not in the book.
    const QVector<float> heard = ToneChecks::decode(output, 22050);
    const double begins = ToneChecks::onset(heard, 22050, frequency(2), frequency(0), mark, mark + 1.0);
    ASSERT_GE(begins, 0);
    EXPECT_NEAR(mark, begins, 0.05);
    const qsizetype at = qsizetype((mark + 0.1) * 22050);
    EXPECT_LT(ToneChecks::tonePower(heard, 22050, at, 2205, frequency(1)),
              0.01 * ToneChecks::tonePower(heard, 22050, at, 2205, frequency(2)));
}
