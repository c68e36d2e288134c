// Chapters whose audio runs on from one source file into the next, built on
// every road that cuts pieces out of files (the chapter road, the chapter
// files of their own, the segment encode) and measured against the sources
// per channel: a continuous tone split over files of three codecs keeps its
// level across every join inside a chapter, and a chapter that runs from a
// file of one channel layout into a file of another mixes each piece from
// its own layout, at the standard levels and under full scale.

#include "ExportRoadSupport.h"
#include "SmallPartEncoderTest.h"
#include "export/encoding/FFmpegAudioEncoder.h"
#include "export/encoding/SourceSampleScan.h"
#include "export/strategies/MultiFileExportStrategy.h"
#include "media/FFprobeInspector.h"
#include "model/ExportError.h"
#include "model/RawValue.h"
#include "support/TestMedia.h"
#include "support/ToneChecks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <gtest/gtest.h>

#include <cmath>

namespace chapter_pieces_test {

using ToneChecks::decodeRaw;

constexpr int mixedRate = 48000;

// Channel `channel` of a decoded file, as ffmpeg decodes it.
QVector<float> channelOf(const QString& path, int channel)
{
    return decodeRaw({"-i", path, "-af", QStringLiteral("pan=mono|c0=c%1").arg(channel)});
}

int channelCount(const QString& path)
{
    const auto scan = SourceSampleScan::read(path);
    return scan ? scan->channels : 0;
}

// Root mean square of `count` samples from `from`, in dB.
double levelAt(const QVector<float>& s, qsizetype from, qsizetype count)
{
    const QVector<float> silence(s.size(), 0.0f);
    return 20 * std::log10(std::max(ToneChecks::rms(s, silence, from, count), 1e-9));
}

// dB of `frequency` in `count` samples of `s` from `from`, against a tone of 0.1.
double toneLevel(const QVector<float>& s, int rate, qsizetype from, qsizetype count, double frequency)
{
    QVector<float> tone(count);
    for (qsizetype i = 0; i < count; ++i)
        tone[i] = float(0.1 * std::sin(2 * M_PI * frequency * double(i) / rate));
    return 10 * std::log10(std::max(ToneChecks::tonePower(s, rate, from, count, frequency), 1e-20)
                           / ToneChecks::tonePower(tone, rate, 0, count, frequency));
}

class ChapterPiecesTest : public SmallPartEncoderTest {
protected:
    // A file of `seconds` of `expression` (one per channel, "|" between), at `rate`.
    QString sourceFile(const QString& name, const QString& expression, const QString& layout, int rate,
                       double seconds, const QStringList& codec)
    {
        const QString path = m_root.filePath(name);
        EXPECT_TRUE(TestMedia::runFFmpeg(
            QStringList{"-f", "lavfi", "-i",
                        QStringLiteral("aevalsrc=%1:s=%2:c=%3:d=%4").arg(expression).arg(rate).arg(layout).arg(seconds)}
            + codec + QStringList{path}));
        return path;
    }

    // Every road a chapter of pieces takes, each output named after it:
    // the chapter road's book, a chapter file of each format, and the
    // segment encode of the fallback road.
    struct Output {
        QString road;
        QString path;
    };
    QList<Output> buildEveryRoad(const ChapterInput& chapter, const ExportSettings& settings, const QString& stem)
    {
        QList<Output> outputs;
        const QString book = m_root.filePath(stem + "-book.m4b");
        EXPECT_TRUE(m_encoder->encodeChapterBook({chapter}, settings, 2, QUrl::fromLocalFile(book), {}, {}));
        outputs.append({"chapter road", book});
        for (const auto& [format, ext] : {std::pair{OutputFormat::m4a, "m4a"}, std::pair{OutputFormat::mp3, "mp3"}}) {
            const QString file = m_root.filePath(stem + "-chapter." + ext);
            m_encoder->encodeChapterFile(chapter, QUrl::fromLocalFile(file), format, settings, 1, 1, {}, std::nullopt,
                                         {}, FFmpegCancellationToken());
            outputs.append({QStringLiteral("chapter file (%1)").arg(ext), file});
        }
        const QList<QUrl> segments = m_encoder->batchEncodeChapters({chapter}, settings, 2, {}, {});
        EXPECT_EQ(segments.size(), 1);
        if (!segments.isEmpty()) {
            const QString segment = m_root.filePath(stem + "-segment.m4a");
            EXPECT_TRUE(QFile::rename(segments.first().toLocalFile(), segment));
            QDir(QFileInfo(segments.first().toLocalFile()).path()).removeRecursively();
            outputs.append({"segment encode", segment});
        }
        for (const Output& output : outputs)
            EXPECT_TRUE(QFile::exists(output.path)) << output.road.toStdString();
        return outputs;
    }

    // The last second of a stereo file (600 Hz left, 800 Hz right) and the
    // first of a 5.1 file (FL FR FC LFE BL BR at 500, 700, 1000, 60, 1500
    // and 1700 Hz, the LFE silent unless `amplitude` is loud), in both
    // orders, built on every road for each channel setting, and decoded per
    // channel; each piece's middle half second starts at `stereoAt` and
    // `surroundAt`.
    struct MixedOutput {
        QString name;
        QList<QVector<float>> channels;
        qsizetype stereoAt = 0;
        qsizetype surroundAt = 0;
    };
    QList<MixedOutput> mixedChapterOutputs(double amplitude, const QList<ChannelSetting>& settingsList)
    {
        constexpr int R = mixedRate;
        const bool loud = amplitude > 0.5;
        const auto expression = [&](const QList<double>& tones) {
            QStringList channels;
            for (const double f : tones)
                channels << (f > 100 || loud ? QStringLiteral("%1*sin(2*PI*%2*t)").arg(amplitude).arg(f)
                                             : QStringLiteral("0"));
            return channels.join('|');
        };
        const QStringList flac{"-c:a", "flac", "-sample_fmt", "s32"};
        const QString prefix = loud ? "loud-" : "quiet-";
        const QString stereo = sourceFile(prefix + "stereo.flac", expression({600, 800}), "stereo", R, 1.5, flac);
        const QString surround = sourceFile(prefix + "surround.flac", expression({500, 700, 1000, 60, 1500, 1700}),
                                            "5.1", R, 1.5, flac);
        QList<MixedOutput> outputs;
        for (const bool stereoFirst : {true, false}) {
            ChapterInput chapter;
            chapter.title = "Mixed";
            chapter.files = stereoFirst ? QList<QUrl>{QUrl::fromLocalFile(stereo), QUrl::fromLocalFile(surround)}
                                        : QList<QUrl>{QUrl::fromLocalFile(surround), QUrl::fromLocalFile(stereo)};
            chapter.segmentRanges
                = QList<MediaTimeRange>{MediaTimeRange::fromSeconds(0.5, 1), MediaTimeRange::fromSeconds(0, 1)};
            chapter.segmentFullTrack = QList<bool>{false, false};
            for (const ChannelSetting channels : settingsList) {
                ExportSettings settings;
                settings.cbrBitrateKbps = 128;
                settings.channels = channels;
                settings.sampleRate = SampleRateOption::hz48000;
                const QString stem = prefix + (stereoFirst ? "stereo-first-" : "surround-first-")
                    + rawValue(channels);
                const int count = channels == ChannelSetting::mono ? 1 : 2;
                for (const auto& built : buildEveryRoad(chapter, settings, stem)) {
                    MixedOutput output;
                    output.name = stem + ", " + built.road;
                    EXPECT_EQ(channelCount(built.path), count) << output.name.toStdString();
                    if (channelCount(built.path) != count)
                        continue;
                    for (int c = 0; c < count; ++c)
                        output.channels.append(channelOf(built.path, c));
                    output.stereoAt = stereoFirst ? R / 4 : R + R / 4;
                    output.surroundAt = stereoFirst ? R + R / 4 : R / 4;
                    outputs.append(output);
                }
            }
        }
        return outputs;
    }
};

} // namespace chapter_pieces_test

using chapter_pieces_test::ChapterPiecesTest;

// One continuous tone, cut into files of other codecs (and rates), and a
// chapter over them: from inside the first file, through the next whole,
// to inside the last, or of whole files. Where two pieces meet, no
// millisecond of any output lies more than 1 dB below the sources there, in
// either channel (short fades out of one piece and into the next dip some
// 20 dB for a few milliseconds; an encoder's padding left at the end of a
// piece, or a mix chosen for another file, would dip too).
TEST_F(ChapterPiecesTest, AToneSplitOverFilesOfOtherFormatsKeepsItsLevelAcrossTheJoinsInsideAChapter)
{
    using namespace chapter_pieces_test;
    constexpr int R = 44100; // the book's rate
    struct File {
        const char* name;
        double seconds;
        QStringList codec;
        int rate = R;
    };
    struct Case {
        const char* name;
        QList<File> files;
        bool cut; // from 0.6 s into the first file to 0.9 s into the last, else whole files
    };
    const QList<Case> cases{
        {"FLAC, MP3 and WAV",
         {{"one.flac", 1.3, {"-c:a", "flac"}},
          {"two.mp3", 1.2, {"-c:a", "libmp3lame", "-b:a", "192k"}},
          {"three.wav", 1.5, {"-c:a", "pcm_s16le"}}},
         true},
        {"FLAC, M4A and WAV",
         {{"four.flac", 1.3, {"-c:a", "flac"}},
          {"five.m4a", 1.2, {"-c:a", "aac", "-b:a", "192k"}},
          {"six.wav", 1.5, {"-c:a", "pcm_s16le"}}},
         true},
        {"whole FLAC, M4A and WAV files",
         {{"nine.flac", 1.3, {"-c:a", "flac"}},
          {"ten.m4a", 1.2, {"-c:a", "aac", "-b:a", "192k"}},
          {"eleven.wav", 1.5, {"-c:a", "pcm_s16le"}}},
         false},
        {"whole files at 48 kHz and 44.1 kHz",
         {{"seven.flac", 1.3, {"-c:a", "flac"}, 48000}, {"eight.wav", 1.2, {"-c:a", "pcm_s16le"}}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChapterInput chapter;
        chapter.title = "Across";
        QList<MediaTimeRange> ranges;
        QVector<float> reference[2]; // what the sources play at the book's rate, one after another
        QList<qsizetype> joins;      // where each piece after the first begins in the chapter
        double at = 0;
        for (const File& file : c.files) {
            const QString expression = QStringLiteral("0.3*sin(2*PI*1000*(t+%1))").arg(at, 0, 'f', 6);
            const QString path
                = sourceFile(file.name, expression + "|" + expression, "stereo", file.rate, file.seconds, file.codec);
            const auto scan = SourceSampleScan::read(path);
            ASSERT_TRUE(scan) << file.name;
            chapter.files.append(QUrl::fromLocalFile(path));
            const double length = double(scan->samples) / file.rate;
            const double start = c.cut && chapter.files.size() == 1 ? 0.6 : 0;
            const double end = c.cut && chapter.files.size() == c.files.size() ? 0.9 : length;
            ranges.append(MediaTimeRange::fromSeconds(start, end - start));
            if (!reference[0].isEmpty())
                joins.append(reference[0].size());
            for (int k = 0; k < 2; ++k) {
                QVector<float> plays = decodeRaw({"-i", path, "-af",
                                                  QStringLiteral("atrim=end_sample=%1,pan=mono|c0=c%2,aresample=%3")
                                                      .arg(scan->samples)
                                                      .arg(k)
                                                      .arg(R)});
                reference[k] += plays.mid(std::llround(start * R), std::llround((end - start) * R));
            }
            at += length;
        }
        if (c.cut) {
            chapter.segmentRanges = ranges;
            chapter.segmentFullTrack = QList<bool>{false, true, false};
        }

        ExportSettings settings;
        settings.cbrBitrateKbps = 128;
        settings.channels = ChannelSetting::stereo;
        settings.sampleRate = SampleRateOption::hz44100;
        constexpr qsizetype window = R / 1000;
        for (const auto& output : buildEveryRoad(chapter, settings, QFileInfo(c.files.first().name).baseName())) {
            SCOPED_TRACE(output.road.toStdString());
            for (int k = 0; k < 2; ++k) {
                const QVector<float> built = channelOf(output.path, k);
                ASSERT_GE(built.size(), reference[k].size() - 1024) << "channel " << k;
                for (const qsizetype join : joins) {
                    double deepest = 0; // the most a window lies below the sources
                    qsizetype where = 0;
                    for (qsizetype from = join - R / 50; from < join + R / 50; from += window / 4) {
                        const double below = levelAt(reference[k], from, window) - levelAt(built, from, window);
                        if (below > deepest) {
                            deepest = below;
                            where = from;
                        }
                    }
                    EXPECT_LT(deepest, 1.0) << "channel " << k << ", join at sample " << join << ": " << deepest
                                            << " dB below at sample " << where;
                }
            }
        }
    }
}

// A chapter from a stereo file into a 5.1 file, and one the other way round,
// on a stereo, a mono and an automatic book, each piece mixed from its own
// layout: the stereo piece keeps its sides (half each into mono); the 5.1
// piece has its fronts at full level and its centre and surrounds at -3 dB
// on a stereo book, its centre at full level, its fronts at -3 dB and its
// surrounds at -6 dB on a mono one.
TEST_F(ChapterPiecesTest, EachPieceIsMixedFromItsOwnLayoutAtTheStandardLevels)
{
    using namespace chapter_pieces_test;
    struct Expected {
        int channel;
        double frequency;
        double dB;
    };
    const QList<Expected> stereoOnStereo{{0, 600, 0}, {1, 800, 0}};
    const QList<Expected> surroundOnStereo{{0, 500, 0}, {0, 1000, -3}, {0, 1500, -3},
                                           {1, 700, 0}, {1, 1000, -3}, {1, 1700, -3}};
    const QList<Expected> stereoOnMono{{0, 600, -6}, {0, 800, -6}};
    const QList<Expected> surroundOnMono{{0, 1000, 0}, {0, 500, -3}, {0, 700, -3}, {0, 1500, -6}, {0, 1700, -6}};
    for (const MixedOutput& output : mixedChapterOutputs(0.1, {ChannelSetting::stereo, ChannelSetting::mono,
                                                               ChannelSetting::automatic})) {
        SCOPED_TRACE(output.name.toStdString());
        const bool mono = output.channels.size() == 1;
        for (const auto& [at, expected] : {std::pair{output.stereoAt, mono ? stereoOnMono : stereoOnStereo},
                                           std::pair{output.surroundAt, mono ? surroundOnMono : surroundOnStereo}})
            for (const Expected& e : expected)
                EXPECT_NEAR(toneLevel(output.channels[e.channel], mixedRate, at, mixedRate / 2, e.frequency), e.dB,
                            0.5)
                    << "channel " << e.channel << ", " << e.frequency << " Hz";
    }
}

// The same chapters at -1 dBFS in every channel: no sample of any road
// reaches full scale, onsets included; the 5.1 mix is held under it (a mix
// clipped there decodes with its flat tops within 0.5 dB of it), and the
// stereo piece, not mixed, keeps its level but for what the encoder's
// headroom takes where an encode of tones this loud would overshoot (a few
// dB; never the 6 dB of a mix into mono).
TEST_F(ChapterPiecesTest, EachPieceIsMixedFromItsOwnLayoutUnderFullScale)
{
    using namespace chapter_pieces_test;
    constexpr int R = mixedRate;
    const double amplitude = std::pow(10.0, -1.0 / 20);
    for (const MixedOutput& output : mixedChapterOutputs(amplitude, {ChannelSetting::stereo, ChannelSetting::mono})) {
        SCOPED_TRACE(output.name.toStdString());
        const auto peakOf = [&](const QVector<float>& s, qsizetype from, qsizetype to) {
            float peak = 0;
            for (qsizetype i = std::max<qsizetype>(from, 0); i < to && i < s.size(); ++i)
                peak = std::max(peak, std::abs(s[i]));
            return 20 * std::log10(peak);
        };
        const bool mono = output.channels.size() == 1;
        for (qsizetype c = 0; c < output.channels.size(); ++c) {
            EXPECT_LT(peakOf(output.channels[c], 0, output.channels[c].size()), 0) << "channel " << c;
            // Past the first tenth of a second of the 5.1 piece, where the
            // mix of tones this loud starting at once is still settling.
            EXPECT_LT(peakOf(output.channels[c], output.surroundAt - R / 4 + R / 10, output.surroundAt + 3 * R / 4 - 1024),
                      -0.5)
                << "5.1 piece, channel " << c;
            // Each side's tone, or half of each in mono.
            for (const double frequency : mono ? QList<double>{600, 800} : QList<double>{c == 0 ? 600.0 : 800.0}) {
                const double level = toneLevel(output.channels[c], R, output.stereoAt, R / 2, frequency);
                const double own = 20 * std::log10(amplitude / 0.1) - (mono ? 6 : 0);
                EXPECT_LT(level, own + 0.5) << "channel " << c << ", " << frequency << " Hz";
                EXPECT_GT(level, own - 3.5) << "channel " << c << ", " << frequency << " Hz";
            }
        }
    }
}

// A book of one AAC 5.1 file, built as it is at Auto: as chapter files
// (M4A and MP3) and as an M4B, through the export service. Each is a stereo
// file at the standard levels, not a copy of the six channels (the window
// and the import log say the book is stereo); a loud one is held under full
// scale.
TEST_F(ChapterPiecesTest, AFivePointOneBookAtAutoIsMadeStereoOnEveryOutput)
{
    using namespace chapter_pieces_test;
    constexpr int R = 48000;
    const double tones[] = {500, 700, 1000, 60, 1500, 1700};
    const QList<std::pair<double, double>> levels{{500, 0}, {1000, -3}, {1500, -3}};
    const QList<std::pair<double, double>> rightLevels{{700, 0}, {1000, -3}, {1700, -3}};
    const auto service = ExportRoadSupport::makeService(m_root.filePath("prefs.ini"));
    for (const bool loud : {false, true}) {
        QStringList channels;
        for (const double f : tones)
            channels << (f > 100 || loud ? QStringLiteral("%1*sin(2*PI*%2*t)").arg(loud ? 0.9 : 0.1).arg(f)
                                         : QStringLiteral("0"));
        for (const char* ext : {"m4a", "m4b"}) {
            const QString name = QStringLiteral("%1-surround.%2").arg(loud ? "loud" : "quiet", ext);
            // At the build's own bit rate: a copy of it would do.
            const QString source = sourceFile(name, channels.join('|'), "5.1", R, 2,
                                              {"-c:a", "aac", "-b:a", "320k"});
            TrackFields f;
            f.id = QUuid::createUuid();
            f.url = QUrl::fromLocalFile(source);
            f.duration = 2;
            f.cachedCodec = QStringLiteral("aac");
            f.cachedBitrate = 320000;
            f.cachedSampleRate = R;
            f.cachedChannels = 6;
            Bookmark chapter;
            chapter.title = QStringLiteral("Surround");
            chapter.tracks = {Track(f)};
            const QList<OutputFormat> formats = QString(ext) == "m4a"
                ? QList<OutputFormat>{OutputFormat::m4a, OutputFormat::mp3}
                : QList<OutputFormat>{OutputFormat::m4b};
            for (const OutputFormat format : formats) {
                ExportSettings settings;
                settings.outputFormat = format;
                settings.cbrBitrateKbps = 320;
                const QString out = m_root.filePath(name + "-out-" + QString::number(int(format))
                                                    + (format == OutputFormat::m4b ? ".m4b" : ""));
                const auto outcome
                    = ExportRoadSupport::build(*service, {chapter}, BookMetadata{}, QUrl::fromLocalFile(out), settings);
                ASSERT_TRUE(outcome && outcome->succeeded())
                    << (outcome ? localizedDescription(outcome->error).toStdString() : "no outcome");
                const QString built = format == OutputFormat::m4b
                    ? out
                    : QDir(out).filePath(MultiFileExportStrategy::chapterFileName(1, chapter.title, format));
                SCOPED_TRACE(built.toStdString());
                ASSERT_EQ(channelCount(built), 2);
                for (int c = 0; c < 2; ++c) {
                    const QVector<float> s = channelOf(built, c);
                    ASSERT_GE(s.size(), 2 * R - 2048);
                    if (!loud) {
                        for (const auto& [frequency, dB] : c == 0 ? levels : rightLevels)
                            EXPECT_NEAR(toneLevel(s, R, R / 2, R, frequency), dB, 0.5)
                                << "channel " << c << ", " << frequency << " Hz";
                        continue;
                    }
                    float peak = 0;
                    for (qsizetype i = R / 10; i < 2 * R - 2048; ++i)
                        peak = std::max(peak, std::abs(s[i]));
                    EXPECT_LT(20 * std::log10(peak), -0.5) << "channel " << c;
                }
            }
        }
    }
}
