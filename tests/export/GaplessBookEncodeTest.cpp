// Real encodes of small tone-coded books through the gapless parallel road,
// compared with one continuous encode of the same sources: the same length,
// joins that sound like the continuous encode, marks where the tones change,
// and a clean stop on cancel or on a source that cannot be read.

#include "BookChecks.h"
#include "Mp4TestSupport.h"
#include "SmallPartEncoderTest.h"
#include "export/encoding/FFmpegAudioEncoder.h"
#include "export/encoding/GaplessJoin.h"
#include "export/encoding/SourceSampleScan.h"
#include "export/strategies/StrategySupport.h"
#include "import/AudioMetadataService.h"
#include "media/FFprobeInspector.h"
#include "media/MediaAsset.h"
#include "media/video/VideoAudioExtraction.h"
#include "media/video/VideoAudioProbe.h"
#include "mp4/MoovReserve.h"
#include "platform/ExportDiagnosticLogger.h"
#include "support/TestMedia.h"
#include "support/ToneChecks.h"

#include <QCryptographicHash>
#include <QtEndian>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>

namespace gapless_test {

constexpr int rate = 44100;
constexpr int F = 1024;

double toneFrequency(int chapter) { return 330.0 + 110.0 * chapter; }

// What an M4A file plays: its audio track's edit list, as ffprobe reads it.
std::int64_t editSamples(const QString& path, int sampleRate)
{
    const QString seconds
        = Mp4Test::ffprobe({"-select_streams", "a:0", "-show_entries", "stream=duration", "-of", "csv=p=0"}, path);
    return std::llround(seconds.trimmed().toDouble() * sampleRate);
}

using ToneChecks::decodeRaw;
using ToneChecks::largestFrameRms;
using ToneChecks::rms;

class GaplessBookEncodeTest : public SmallPartEncoderTest {
protected:
    // A tone that plays exactly `samples` samples at `sampleRate` (an M4A
    // source's edit list ends there, inside its last frame).
    QString tone(const QString& name, double frequency, std::int64_t samples, int sampleRate = rate, int channels = 2)
    {
        const QString path = m_root.filePath(name);
        const bool mp3 = name.endsWith(".mp3");
        const bool m4a = name.endsWith(".m4a");
        QStringList codec{"-c:a", "pcm_s16le"};
        if (mp3)
            codec = {"-c:a", "libmp3lame", "-b:a", "128k"};
        if (name.endsWith(".vbr.mp3"))
            codec = {"-c:a", "libmp3lame", "-q:a", "5"};
        if (name.endsWith(".bare.mp3")) // VBR without any header stating its frames
            codec = {"-c:a", "libmp3lame", "-q:a", "2", "-write_xing", "0"};
        if (m4a)
            codec = {"-c:a", "aac", "-b:a", "128k"};
        if (name.endsWith(".aac") || name.endsWith(".mka"))
            codec = {"-c:a", "aac", "-b:a", "128k"};
        if (name.contains(".nonoise."))
            codec += QStringList{"-aac_pns", "0"};
        if (name.endsWith(".flac"))
            codec = {"-c:a", "flac"};
        if (name.endsWith(".alac.m4a"))
            codec = {"-c:a", "alac"};
        if (name.endsWith(".opus"))
            codec = {"-c:a", "libopus", "-b:a", "96k"};
        if (name.endsWith(".ogg"))
            codec = {"-c:a", "libvorbis", "-q:a", "5"};
        if (name.endsWith(".webm"))
            codec = {"-c:a", "libopus", "-b:a", "48k"};
        if (name.endsWith(".short-frames.webm"))
            codec += QStringList{"-frame_duration", "2.5"};
        if (name.contains(".vorbis."))
            codec = {"-c:a", "libvorbis", "-q:a", "4"};
        if (name.endsWith(".weba")) // WebM audio, a name the muxer is not chosen by
            codec += QStringList{"-f", "webm"};
        EXPECT_TRUE(TestMedia::runFFmpeg(QStringList{"-f", "lavfi", "-i",
                                                     QStringLiteral("sine=frequency=%1:sample_rate=%2").arg(frequency).arg(sampleRate),
                                                     "-af", QStringLiteral("atrim=end_sample=%1,volume=0.5").arg(samples), "-ac",
                                                     QString::number(channels)}
                                         + codec + QStringList{path}));
        return path;
    }

    // An AAC file of `frames` whole frames of a 440 Hz tone (the encoder
    // writes its priming and those frames); empty when it cannot be made.
    QString aacFrames(int frames)
    {
        const QString path = m_root.filePath(QStringLiteral("part-%1.m4a").arg(frames));
        const bool made = TestMedia::runFFmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-af",
                                                QStringLiteral("atrim=end_sample=%1").arg(frames * F), "-c:a", "aac",
                                                "-b:a", "96k", path});
        return made ? path : QString();
    }

    // A copy of the M4A file `path` whose cover is its first stream: its
    // moov's item list (the cover among its items) moved before its track.
    QString coverFirst(const QString& path)
    {
        const QString withCover = path + QStringLiteral(".cover.m4a");
        const QString picture = m_root.filePath("cover.png");
        if (!QFile::exists(picture)
            && !TestMedia::runFFmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x64", "-frames:v", "1", picture}))
            return {};
        const QString moved = path + QStringLiteral(".first.m4a");
        if (!TestMedia::runFFmpeg({"-i", path, "-i", picture, "-map", "0:a", "-map", "1:v", "-c", "copy",
                                   "-disposition:v", "attached_pic", withCover}))
            return {};
        QFile in(withCover);
        if (!in.open(QIODevice::ReadOnly))
            return {};
        QByteArray bytes = in.readAll();
        auto sizeAt = [&](qsizetype at) { return qsizetype(qFromBigEndian<quint32>(bytes.constData() + at)); };
        for (qsizetype at = 0; at + 8 <= bytes.size() && sizeAt(at) >= 8; at += sizeAt(at)) {
            if (bytes.mid(at + 4, 4) != "moov")
                continue;
            QByteArray front, rest;
            for (qsizetype child = at + 8; child + 8 <= at + sizeAt(at) && sizeAt(child) >= 8; child += sizeAt(child)) {
                const QByteArray box = bytes.mid(child, sizeAt(child));
                (box.mid(4, 4) == "mvhd" || box.mid(4, 4) == "udta" ? front : rest) += box;
            }
            if (front.size() + rest.size() != sizeAt(at) - 8)
                return {};
            bytes.replace(at + 8, front.size() + rest.size(), front + rest);
            QFile out(moved);
            if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
                return {};
            return moved;
        }
        return {};
    }

    // A copy of `path` in an .m4a file whose first track is a video.
    QString videoFirst(const QString& path, const QString& name)
    {
        const QString moved = m_root.filePath(name + QStringLiteral(".video.m4a"));
        const bool made = TestMedia::runFFmpeg({"-f", "lavfi", "-i", "color=c=blue:s=64x48:r=5:d=2", "-i", path, "-map",
                                                "0:v", "-map", "1:a", "-c:v", "mpeg4", "-c:a", "copy", "-f", "mp4",
                                                moved});
        return made ? moved : QString();
    }

    QString concatList(const QList<ChapterInput>& chapters)
    {
        QString text;
        for (const ChapterInput& chapter : chapters)
            for (const QUrl& file : chapter.files)
                text += QStringLiteral("file '%1'\n").arg(file.toLocalFile());
        const QString path = m_root.filePath("all.txt");
        QFile list(path);
        list.open(QIODevice::WriteOnly | QIODevice::Truncate);
        list.write(text.toUtf8());
        return path;
    }

    // The book's sources decoded, and the same samples in one continuous encode, decoded.
    struct Continuous {
        QVector<float> source;
        QVector<float> reference;
    };
    Continuous continuousEncode(const QList<ChapterInput>& chapters, const QString& name)
    {
        // Each source decoded on its own, an M4A file to the end of its
        // edit list (the decoder gives its last frame whole), end to end.
        QStringList inputs;
        QString graph, joined;
        int n = 0;
        for (const ChapterInput& chapter : chapters)
            for (const QUrl& file : chapter.files) {
                const QString path = file.toLocalFile();
                inputs << "-i" << path;
                QString chain = QStringLiteral("[%1:a:0]anull").arg(n);
                if (path.endsWith(QLatin1String(".m4a")))
                    chain += QStringLiteral(",atrim=end_sample=%1").arg(editSamples(path, rate));
                graph += chain + QStringLiteral("[s%1];").arg(n);
                joined += QStringLiteral("[s%1]").arg(n);
                ++n;
            }
        const QString decoded = m_root.filePath(name + QStringLiteral("-sources.wav"));
        const QString continuous = m_root.filePath(name + QStringLiteral("-continuous.m4a"));
        EXPECT_TRUE(TestMedia::runFFmpeg(inputs + QStringList{"-filter_complex",
                                                              graph + joined + QStringLiteral("concat=n=%1:v=0:a=1[out]").arg(n),
                                                              "-map", "[out]", "-c:a", "pcm_f32le", "-y", decoded}));
        EXPECT_TRUE(TestMedia::runFFmpeg({"-i", decoded, "-c:a", "aac", "-b:a", "96k", "-y", continuous}));
        return {decodeRaw({"-i", decoded}), decodeRaw({"-i", continuous})};
    }

    QStringList leftovers() const { return BookChecks::entries(m_tmp); }
};

} // namespace gapless_test

using GaplessBookEncodeTest = gapless_test::GaplessBookEncodeTest;

// A source counts what it plays: what its decoder gives, less what the
// file itself cuts (the end trim of an Ogg file's last page, counted once;
// the end of an MP4 edit list inside the last frame, which the decoder still
// gives and the scan names apart).
TEST_F(GaplessBookEncodeTest, SourceCountsMatchWhatTheDecoderGives)
{
    using namespace gapless_test;
    struct Case {
        const char* name;
        int sampleRate;
        std::int64_t made;   // samples the tone was made of
        bool decodesPastEnd; // the decoder gives the rest of the last frame too
        bool playsAsMade;    // ffmpeg's decoder gives every sample made
    };
    // The Vorbis decoder gives nothing for a stream's first packet, which
    // the short file counts in its length and the longer one times before 0.
    for (const Case& c : {Case{"a.mp3", rate, 39690, false, true}, Case{"b.m4a", rate, 39690, true, true},
                          Case{"c.wav", rate, 39690, false, true}, Case{"d.flac", rate, 39690, false, true},
                          Case{"e.alac.m4a", rate, 39690, false, true}, Case{"f.opus", 48000, 39690, false, true},
                          Case{"g.ogg", rate, 39690, false, false}, Case{"h.ogg", rate, 101430, false, true}}) {
        SCOPED_TRACE(c.name);
        const QString path = tone(c.name, 440, c.made, c.sampleRate);
        const auto scan = SourceSampleScan::read(path);
        ASSERT_TRUE(scan);
        EXPECT_EQ(scan->sampleRate, c.sampleRate);
        EXPECT_EQ(scan->channels, 2);
        EXPECT_EQ(scan->stream, 0);
        EXPECT_EQ(scan->samples + scan->decodedPastEnd, decodeRaw({"-i", path}).size());
        EXPECT_EQ(scan->decodedPastEnd > 0, c.decodesPastEnd);
        if (c.playsAsMade) {
            EXPECT_EQ(scan->samples, c.made);
        }
    }
    QString why;
    const QString garbage = m_root.filePath("noise.mp3");
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, '\x17'));
    file.close();
    EXPECT_FALSE(SourceSampleScan::read(garbage, &why));
    EXPECT_FALSE(why.isEmpty());
}

// Opus in WebM plays what its decoder gives: the pre-skip its OpusHead states
// (the Matroska codec delay of a file encoded from 16 or 24 kHz is counted
// at that rate, a third or half of it), and an end that the last block's
// discard padding marks, not its duration in whole milliseconds. A book of
// such talks starts each chapter where the one before it ends.
TEST_F(GaplessBookEncodeTest, OpusInWebMCountsWhatItsDecoderGives)
{
    using namespace gapless_test;
    struct Case {
        const char* name;
        int sampleRate; // of the tone the encoder was given
        std::int64_t made;
    };
    QList<ChapterInput> chapters;
    QList<double> starts; // where each source begins in what the decoder gives of them all
    std::int64_t played = 0;
    for (const Case& c : {Case{"speech.webm", 16000, 32123}, Case{"talk.webm", 22050, 44321},
                          Case{"lecture.short-frames.webm", 48000, 96590}}) {
        SCOPED_TRACE(c.name);
        const QString path = tone(c.name, toneFrequency(int(chapters.size())), c.made, c.sampleRate);
        QString why;
        const auto scan = SourceSampleScan::read(path, &why);
        ASSERT_TRUE(scan) << why.toStdString();
        const std::int64_t decoded = decodeRaw({"-i", path}).size();
        EXPECT_EQ(scan->sampleRate, 48000);
        EXPECT_EQ(scan->samples, decoded);
        EXPECT_EQ(scan->decodedPastEnd, 0);
        EXPECT_NEAR(double(scan->samples), double(c.made) * 48000 / c.sampleRate, 1.0);
        ChapterInput chapter;
        chapter.files = {QUrl::fromLocalFile(path)};
        chapters << chapter;
        starts << double(played) / 48000;
        played += decoded;
    }
    const QString output = m_root.filePath("talks.m4b");
    const auto book = m_encoder->encodeGaplessBook(chapters, ExportSettings{}, 2, QUrl::fromLocalFile(output), {}, {});
    ASSERT_TRUE(book);
    ASSERT_EQ(book->chapterStarts.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(book->chapterStarts[i], starts[i], 0.5 / 48000) << i;
    EXPECT_NEAR(book->audioSeconds, double(played) / 48000, 0.5 / 48000);
    const QVector<float> decoded = ToneChecks::decode(output, 48000);
    for (int i = 1; i < 3; ++i) {
        const double change = ToneChecks::giveWay(decoded, 48000, toneFrequency(i - 1), toneFrequency(i),
                                                  book->chapterStarts[i], book->chapterStarts[i] - 0.3);
        EXPECT_NEAR(change, book->chapterStarts[i], double(F) / 48000) << i;
    }
}

// Vorbis in WebM or Matroska is counted as its decoder gives it, by the
// blocks its packets hold: a quarter of each packet's block and of the one
// before it, the first packet giving nothing. The block durations the file
// lists are whole milliseconds and its last one whatever the muxer had;
// counted from them these files lay up to 1,400 samples off. The build's
// count and the import's length agree with the decoder to the sample, and a
// book of such files starts each chapter where the one before it ends.
TEST_F(GaplessBookEncodeTest, VorbisInMatroskaCountsWhatItsDecoderGives)
{
    using namespace gapless_test;
    struct Case {
        const char* name;
        int sampleRate;
        int channels;
        std::int64_t made;
    };
    for (const Case& c : {Case{"a.vorbis.webm", 22050, 1, 50001}, Case{"b.vorbis.webm", 22050, 2, 66227},
                          Case{"c.vorbis.mka", 44100, 2, 101431}, Case{"d.vorbis.mka", 44100, 1, 132111},
                          Case{"e.vorbis.weba", 48000, 2, 120007}, Case{"f.vorbis.weba", 48000, 1, 96333}}) {
        SCOPED_TRACE(c.name);
        const QString path = tone(c.name, 440, c.made, c.sampleRate, c.channels);
        const std::int64_t decoded = decodeRaw({"-i", path}).size();
        EXPECT_GT(decoded, c.made - F);
        QString why;
        const auto scan = SourceSampleScan::read(path, &why);
        ASSERT_TRUE(scan) << why.toStdString();
        EXPECT_EQ(scan->codec, "vorbis");
        EXPECT_EQ(scan->sampleRate, c.sampleRate);
        EXPECT_EQ(scan->channels, c.channels);
        EXPECT_EQ(scan->samples, decoded);
        EXPECT_EQ(scan->decodedPastEnd, 0);
        const TrackLoadOutcome imported = AudioMetadataService().loadBatch({QUrl::fromLocalFile(path)}, false);
        ASSERT_EQ(imported.tracks.size(), 1);
        EXPECT_NEAR(imported.tracks.first().duration(), double(decoded) / c.sampleRate, 0.5 / c.sampleRate);
        // A reader that wants no length (tags, the format summary) takes the
        // container's and leaves the file's blocks unread.
        const auto listed = MediaAsset::open(path, MediaAsset::Clock::now() + std::chrono::seconds(10), nullptr,
                                             std::nullopt, MediaAsset::Length::listed);
        ASSERT_TRUE(listed->containerDurationMicroseconds());
        EXPECT_DOUBLE_EQ(listed->duration(), double(*listed->containerDurationMicroseconds()) / 1e6);
        EXPECT_GT(std::abs(listed->duration() - double(decoded) / c.sampleRate), 0.5 / c.sampleRate);
    }

    QList<ChapterInput> chapters;
    QList<std::int64_t> changes; // where each chapter's source begins in them all, decoded one after another
    QVector<float> source;
    const QList<std::pair<const char*, std::int64_t>> files{
        {"one.vorbis.webm", 73333}, {"two.vorbis.mka", 61234}, {"three.vorbis.weba", 69999}, {"four.vorbis.mka", 66667}};
    for (const auto& [name, made] : files) {
        const QString path = tone(name, toneFrequency(int(chapters.size())), made);
        changes << source.size();
        source += decodeRaw({"-i", path});
        ChapterInput chapter;
        chapter.files = {QUrl::fromLocalFile(path)};
        chapters << chapter;
    }
    const std::int64_t total = source.size();
    const QString output = m_root.filePath("vorbis.m4b");
    const auto book = m_encoder->encodeGaplessBook(chapters, ExportSettings{}, 3, QUrl::fromLocalFile(output), {}, {});
    ASSERT_TRUE(book) << "left to the chapter road";
    ASSERT_EQ(book->chapterStarts.size(), chapters.size());
    for (int i = 0; i < chapters.size(); ++i)
        EXPECT_DOUBLE_EQ(book->chapterStarts[i], double(changes[i]) / rate) << "chapter " << i + 1;
    EXPECT_DOUBLE_EQ(book->audioSeconds, double(total) / rate);
    // Every frame near the sources laid end to end: a source's end cut or
    // padded moves all after it (coding noise stays below 0.02).
    const QVector<float> built = decodeRaw({"-i", output});
    EXPECT_GE(built.size(), total);
    EXPECT_LE(built.size(), total + F);
    EXPECT_LT(largestFrameRms(built, source, total, F), 0.02);
}

TEST_F(GaplessBookEncodeTest, JoinsMatchOneContinuousEncode)
{
    using namespace gapless_test;
    struct Case {
        const char* name;
        const char* extension;
        QList<QList<std::int64_t>> chapters; // samples of each source, per chapter
        int workers;
    };
    // Six chapters of about 40 frames, cut for three parts at 80 and 160
    // frames: the chapter change lies on the cut, a sample before it or a
    // sample after it. Then one long chapter of many files, split inside its files.
    const std::int64_t n = 40 * F;
    const QList<Case> cases{
        {"tone change on the cut", "m4a", {{n - 100}, {n - 300}, {n - 5}, {n - 1}, {n - 700}, {n - 40}}, 3},
        {"tone change a sample before the cut", "mp3", {{n - 1}, {n}, {n + 1}, {n - 1}, {n}, {n + 1}}, 3},
        {"tone change a sample after the cut", "mp3", {{n + 1}, {n}, {n - 1}, {n + 1}, {n}, {n - 1}}, 3},
        {"long chapter split into groups",
         "mp3",
         {{17000, 23001, 9999, 30000, 12345, 28000, 21111, 15000, 26000, 19999}, {60000}},
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<ChapterInput> chapters;
        std::int64_t total = 0;
        QList<std::int64_t> changes; // book samples where a chapter begins
        for (int i = 0; i < c.chapters.size(); ++i) {
            ChapterInput chapter;
            chapter.title = QStringLiteral("Chapter %1").arg(i + 1);
            changes.append(total);
            QList<MediaTimeRange> ranges;
            for (int j = 0; j < c.chapters[i].size(); ++j) {
                const QString path = tone(QStringLiteral("%1-%2-%3.%4").arg(&c - cases.data()).arg(i).arg(j).arg(c.extension),
                                          toneFrequency(i), c.chapters[i][j]);
                const auto scan = SourceSampleScan::read(path);
                ASSERT_TRUE(scan);
                total += scan->samples;
                chapter.files.append(QUrl::fromLocalFile(path));
                ranges.append(MediaTimeRange::fromSeconds(0, double(scan->samples) / rate));
            }
            if (chapter.files.size() > 1) {
                chapter.segmentRanges = ranges;
                chapter.segmentFullTrack = QList<bool>(ranges.size(), true);
            }
            chapters.append(chapter);
        }
        ExportSettings settings;
        settings.cbrBitrateKbps = 96;
        const QString output = m_root.filePath(QStringLiteral("book%1.m4b").arg(&c - cases.data()));
        const auto book = m_encoder->encodeGaplessBook(chapters, settings, c.workers, QUrl::fromLocalFile(output), {}, {});
        ASSERT_TRUE(book);
        EXPECT_EQ(book->parts, c.workers);
        EXPECT_EQ(leftovers(), QStringList());
        ASSERT_EQ(book->chapterStarts.size(), chapters.size());
        for (int i = 0; i < chapters.size(); ++i)
            EXPECT_DOUBLE_EQ(book->chapterStarts[i], double(changes[i]) / rate);

        // The same sources decoded, and those samples encoded in one run.
        const auto [source, reference] = continuousEncode(chapters, QStringLiteral("joins"));
        const QVector<float> built = decodeRaw({"-i", output});
        ASSERT_EQ(source.size(), total);

        // The book lasts its sources, padded to at most one whole frame.
        EXPECT_GE(built.size(), total);
        EXPECT_LE(built.size(), total + F);

        // The measure: RMS of the difference over one frame (1024 samples,
        // mono, full scale 1; the tones are at half scale). The continuous
        // encode's own coding noise is its largest frame RMS against the
        // sources anywhere in the file (0.004 to 0.007 here, at the chapter
        // changes). Around every join (two frames either side) the book
        // differs from the continuous encode by no more than that (0.0003 to
        // 0.0034 here). A join that dropped or doubled one sample would
        // differ by about 0.03 from there on, a kept priming frame by far more.
        const std::int64_t share = total / c.workers;
        QList<std::int64_t> joins;
        for (int k = 1; k < c.workers; ++k)
            joins.append((share * k + F / 2) / F * F);
        const double noise = largestFrameRms(reference, source, total, F);
        EXPECT_GT(noise, 0.0);
        EXPECT_LT(noise, 0.02) << "the continuous encode itself is off";
        for (std::int64_t join : joins) {
            const double around = rms(built, reference, join - 2 * F, 4 * F);
            EXPECT_LE(around, noise) << "join at " << join << " (coding noise " << noise << ")";
        }
        // And nowhere else does the book stray further from its sources than that noise allows.
        const double worst = largestFrameRms(built, source, total, F);
        EXPECT_LE(worst, 1.5 * noise);

        // Every mark within a frame (23 ms) of its tone change.
        const QVector<float> heard = ToneChecks::decode(output, 22050);
        for (int i = 1; i < chapters.size(); ++i) {
            const double mark = book->chapterStarts[i];
            const double begins = ToneChecks::onset(heard, 22050, toneFrequency(i), toneFrequency(i - 1), mark, mark + 0.2);
            ASSERT_GE(begins, 0) << "chapter " << i + 1;
            EXPECT_NEAR(mark, begins, 0.023) << "chapter " << i + 1;
        }
    }
}

// Books whose sources a decode does not simply lay end to end: Ogg files
// whose last page trims samples, M4A files whose edit list ends inside their
// last frame (which the decoder gives whole), files whose audio is not their
// first stream or is shorter than their video, and VBR MP3 files without a
// header stating their length. The import shows each source as long as it
// plays, and each chapter spans its files by those lengths, as a book made
// by the import does. Each is built on the gapless road into its
// sources as they play, each decoded alone and laid end to end: every mark
// where its source begins, the book as long as they are (to its last frame),
// every frame near them (a sample dropped, doubled or of padding moves all
// after it), and nowhere a stretch of near-silence.
TEST_F(GaplessBookEncodeTest, EverySourceBuildsAsItPlays)
{
    using namespace gapless_test;
    enum class Layout { audioOnly, coverFirst, videoFirst };
    struct Source {
        const char* extension;
        std::int64_t samples;
        Layout layout = Layout::audioOnly;
    };
    struct Case {
        const char* name;
        int sampleRate;
        QList<QList<Source>> chapters;
    };
    const int r = rate;
    const QList<Case> cases{
        {"Ogg Opus", 48000, {{{"opus", 77777}}, {{"opus", 65432}}, {{"opus", 70001}, {"opus", 40123}}, {{"opus", 71111}}}},
        {"Ogg Vorbis", r, {{{"ogg", 73333}}, {{"ogg", 61234}}, {{"ogg", 69999}, {"ogg", 38888}}, {{"ogg", 66666}}}},
        // Its decoder times its first samples at the second block, a few
        // milliseconds in.
        {"Vorbis in WebM and Matroska",
         r,
         {{{"vorbis.webm", 73333}},
          {{"vorbis.mka", 61234}},
          {{"vorbis.weba", 69999}, {"vorbis.mka", 38888}},
          {{"vorbis.webm", 66666}}}},
        // Its decoder times its first samples after the codec delay.
        {"Opus in WebM", 48000, {{{"webm", 77777}}, {{"webm", 65432}}, {{"webm", 70001}, {"webm", 40123}}, {{"webm", 71111}}}},
        {"M4A edit lists ending inside the last frame",
         r,
         {{{"m4a", 72000}}, {{"m4a", 61001}}, {{"m4a", 50500}, {"m4a", 30333}, {"m4a", 22222}}, {{"m4a", 65537}}}},
        {"an M4A whose cover comes first",
         r,
         {{{"m4a", 70000}}, {{"m4a", 60000, Layout::coverFirst}}, {{"m4a", 64000}}, {{"m4a", 50000, Layout::coverFirst}}}},
        // The video (2 s) outlasts the audio.
        {"an M4A with a video track first",
         r,
         {{{"m4a", 70000}},
          {{"m4a", 60000, Layout::videoFirst}, {"m4a", 64000}},
          {{"m4a", 50000, Layout::videoFirst}},
          {{"m4a", 50000}}}},
        // The bit rate of the first frames puts each file some 2 % off its length.
        {"VBR MP3 without a header",
         r,
         {{{"bare.mp3", 300000}}, {{"bare.mp3", 250001}, {"bare.mp3", 280000}}, {{"bare.mp3", 260000}}}},
        {"AAC-LC at 22.05 kHz",
         22050,
         {{{"m4a", 44100}}, {{"m4a", 44100}, {"m4a", 40000}}, {{"m4a", 44100}}, {{"m4a", 30001}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int at = int(&c - cases.data());
        QList<ChapterInput> chapters;
        QList<std::int64_t> changes;
        QList<std::int64_t> chapterSamples;
        QList<Track> tracks;
        QVector<float> source;
        for (int i = 0; i < c.chapters.size(); ++i) {
            ChapterInput chapter;
            changes.append(source.size());
            chapterSamples.append(0);
            QList<MediaTimeRange> ranges;
            for (int j = 0; j < c.chapters[i].size(); ++j) {
                const Source& s = c.chapters[i][j];
                const QString name = QStringLiteral("plays%1-%2-%3").arg(at).arg(i).arg(j);
                QString path = tone(name + QLatin1Char('.') + s.extension, toneFrequency(i), s.samples, c.sampleRate);
                if (s.layout == Layout::coverFirst)
                    path = coverFirst(path);
                if (s.layout == Layout::videoFirst)
                    path = videoFirst(path, name);
                ASSERT_FALSE(path.isEmpty());
                // An M4A source plays its edit list; the others all their decoder gives.
                const QVector<float> decoded = decodeRaw({"-i", path});
                std::int64_t plays = decoded.size();
                if (path.endsWith(QLatin1String(".m4a"))) {
                    plays = editSamples(path, c.sampleRate);
                    ASSERT_LT(plays, decoded.size()) << "the edit list ends inside the last frame";
                }
                ASSERT_GT(plays, s.samples - F);
                source += decoded.mid(0, plays);
                chapter.files.append(QUrl::fromLocalFile(path));
                // What the import shows, to the sample (a short Vorbis file
                // times the first packet, which its decoder does not give, in
                // its length: 128 samples here; Opus in WebM is timed in
                // whole milliseconds).
                const TrackLoadOutcome imported = AudioMetadataService().loadBatch({chapter.files.last()}, false);
                ASSERT_EQ(imported.tracks.size(), 1);
                tracks += AudioMetadataService().refreshCachedFormats(imported.tracks);
                chapterSamples.last() += plays;
                const double shown = imported.tracks.first().duration();
                const bool opusInWebM = path.endsWith(QLatin1String(".webm")) && !path.contains(QLatin1String(".vorbis."));
                const double off = path.endsWith(QLatin1String(".ogg")) ? 128.5 : opusInWebM ? c.sampleRate / 1000.0 : 0.5;
                EXPECT_NEAR(shown, double(plays) / c.sampleRate, off / c.sampleRate) << name.toStdString();
                ranges.append(MediaTimeRange::fromSeconds(0, shown));
            }
            if (chapter.files.size() > 1) {
                chapter.segmentRanges = ranges;
                chapter.segmentFullTrack = QList<bool>(ranges.size(), true);
            } else {
                chapter.timeRange = ranges.first(); // a chapter of one file spans what the import shows
            }
            chapters.append(chapter);
        }
        const std::int64_t total = source.size();

        ExportSettings settings;
        settings.cbrBitrateKbps = 96;
        const QString output = m_root.filePath(QStringLiteral("plays%1.m4b").arg(at));
        const auto book = m_encoder->encodeGaplessBook(chapters, settings, 3, QUrl::fromLocalFile(output), {}, {});
        ASSERT_TRUE(book) << "left to the chapter road";
        EXPECT_EQ(book->parts, 3);
        EXPECT_EQ(leftovers(), QStringList());
        ASSERT_EQ(book->chapterStarts.size(), chapters.size());
        for (int i = 0; i < chapters.size(); ++i)
            EXPECT_DOUBLE_EQ(book->chapterStarts[i], double(changes[i]) / c.sampleRate) << "chapter " << i + 1;
        EXPECT_DOUBLE_EQ(book->audioSeconds, double(total) / c.sampleRate);

        const QVector<float> built = decodeRaw({"-i", output});
        EXPECT_GE(built.size(), total);
        EXPECT_LE(built.size(), total + F);
        // Coding noise, up to about 0.014 where a source's tone stops and
        // the next one's starts in another phase; a sample dropped or doubled
        // is 0.03 off from there on, a frame of padding kept far more.
        EXPECT_LT(largestFrameRms(built, source, total, F), 0.02);
        // The tones never rest: no 2 ms below a twentieth of their height
        // (beyond what the sources hold: an MP3 without a header plays its
        // encoder's delay and padding).
        const auto longestQuiet = [&](const QVector<float>& samples) {
            qsizetype quiet = 0, longest = 0;
            for (qsizetype k = 0; k < std::min<qsizetype>(samples.size(), total); ++k) {
                quiet = std::abs(samples[k]) < 0.025f ? quiet + 1 : 0;
                longest = std::max(longest, quiet);
            }
            return longest;
        };
        EXPECT_LE(longestQuiet(built), longestQuiet(source) + c.sampleRate * 2 / 1000)
            << "a stretch of near-silence inside the book";

        // The same chapters encoded one by one and joined (the road a book
        // takes that the gapless one declines): each chapter's mark where its
        // audio begins, its files joined without a gap, and each as long as
        // its sources, to its last frame and the next chapter's priming (an
        // encode of its own begins with a frame of it, and hides it only
        // where it is the book's first).
        const QString byChapter = m_root.filePath(QStringLiteral("chapters%1.m4b").arg(at));
        const QList<QUrl> segments = m_encoder->batchEncodeChapters(chapters, settings, 3, {}, {}, tracks);
        ASSERT_EQ(segments.size(), chapters.size());
        m_encoder->muxChapterFiles(segments, QUrl::fromLocalFile(byChapter), settings, {}, {}, false, true,
                                   double(total) / c.sampleRate);
        const QList<double> marks = StrategySupport::joinedPartStarts(segments, QUrl::fromLocalFile(byChapter));
        ASSERT_EQ(marks.size(), chapters.size());
        const QVector<float> joined = decodeRaw({"-i", byChapter});
        for (int i = 0; i < chapters.size(); ++i) {
            SCOPED_TRACE(QStringLiteral("chapter %1 on the chapter road").arg(i + 1).toStdString());
            const auto mark = std::int64_t(std::llround(marks[i] * c.sampleRate));
            const std::int64_t next = i + 1 < chapters.size() ? std::llround(marks[i + 1] * c.sampleRate) : joined.size();
            EXPECT_GE(next - mark, chapterSamples[i]);
            EXPECT_LE(next - mark, chapterSamples[i] + 2 * F);
            ASSERT_LE(mark + chapterSamples[i], joined.size());
            const QVector<float> own = source.mid(changes[i], chapterSamples[i]);
            const QVector<float> got = joined.mid(mark, chapterSamples[i]);
            EXPECT_LT(largestFrameRms(got, own, chapterSamples[i], F), 0.02);
            EXPECT_LE(longestQuiet(got), longestQuiet(own) + c.sampleRate * 2 / 1000) << "a stretch of near-silence";
        }
        QDir(QFileInfo(segments.first().toLocalFile()).path()).removeRecursively();
    }
}

// A part's sources share an input while their audio sits in the same place
// and their decoder may run on; each input knows what its sources decode
// to and what of it they do not play.
TEST(GaplessPartInputs, SourcesShareAnInputOnlyWhereOneDecoderReadsThemAsTheyPlay)
{
    auto scan = [](const char* codec, int stream, std::int64_t samples, std::int64_t pastEnd = 0) {
        SourceSampleScan s;
        s.codec = QString::fromLatin1(codec);
        s.stream = stream;
        s.samples = samples;
        s.decodedPastEnd = pastEnd;
        return s;
    };
    struct Case {
        const char* name;
        QList<SourceSampleScan> sources;
        std::optional<SourceSampleScan::SeekStart> from;
        QList<QList<std::int64_t>> decoded; // per input, per source
        QList<int> streams;                 // per input
    };
    const QList<Case> cases{
        {"one layout", {scan("mp3", 0, 100), scan("mp3", 0, 200), scan("mp3", 0, 300)}, {}, {{100, 200, 300}}, {0}},
        {"padding past the edit lists",
         {scan("aac", 0, 100, 20), scan("aac", 0, 200, 30)},
         {},
         {{120, 230}},
         {0}},
        {"a cover first in the middle",
         {scan("aac", 0, 100), scan("aac", 1, 200), scan("aac", 0, 300), scan("aac", 0, 50)},
         {},
         {{100}, {200}, {300, 50}},
         {0, 1, 0}},
        {"Opus and Vorbis start afresh", {scan("opus", 0, 100), scan("opus", 0, 200)}, {}, {{100}, {200}}, {0, 0}},
        {"read from a seek point",
         {scan("aac", 0, 1000, 10), scan("aac", 0, 200)},
         SourceSampleScan::SeekStart{{300, 8000}, {400, 9000}},
         {{610, 200}},
         {0}},
        {"a source that plays nothing", {scan("mp3", 0, 100), scan("mp3", 0, 0), scan("mp3", 0, 50)}, {}, {{100, 50}}, {0}},
        {"codecs of a chapter's whole files",
         {scan("flac", 0, 100), scan("aac", 0, 200, 30), scan("aac", 0, 50), scan("pcm_s16le", 0, 300)},
         {},
         {{100}, {230, 50}, {300}},
         {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<FFmpegAudioEncoder::GaplessSource> sources;
        for (const SourceSampleScan& s : c.sources)
            sources.append({QStringLiteral("/books/%1.x").arg(sources.size()), s});
        const QList<FFmpegAudioEncoder::GaplessInput> inputs = FFmpegAudioEncoder::gaplessPartInputs(sources, c.from);
        ASSERT_EQ(inputs.size(), c.decoded.size());
        for (qsizetype k = 0; k < inputs.size(); ++k) {
            EXPECT_EQ(inputs[k].decoded, c.decoded[k]) << "input " << k;
            EXPECT_EQ(inputs[k].stream, c.streams[k]) << "input " << k;
            EXPECT_EQ(inputs[k].paths.size(), inputs[k].decoded.size());
            EXPECT_EQ(inputs[k].fromSeekPoint, k == 0 && c.from.has_value());
            // Read from the landing point, kept from the keep point on.
            EXPECT_EQ(inputs[k].keepFrom, k == 0 && c.from ? c.from->keep.sample - c.from->landing.sample : 0);
        }
    }
}

TEST_F(GaplessBookEncodeTest, BooksThatDoNotSuitItAreLeftToTheChapterRoad)
{
    using namespace gapless_test;
    ChapterInput mp3;
    mp3.files = {QUrl::fromLocalFile(tone("x.mp3", 440, 60000))};
    ChapterInput m4a;
    m4a.files = {QUrl::fromLocalFile(tone("y.m4a", 550, 60000))};
    ChapterInput span = mp3;
    span.timeRange = MediaTimeRange::fromSeconds(0.3, 0.5);
    const QString output = m_root.filePath("book.m4b");
    ExportSettings settings;
    ExportSettings resampled;
    resampled.sampleRate = SampleRateOption::hz22050;
    const QList<std::pair<QList<ChapterInput>, ExportSettings>> cases{
        {{mp3, m4a}, settings},  // codecs differ
        {{mp3, span}, settings}, // a span of a file
        {{mp3}, resampled},      // another output rate
    };
    for (const auto& [chapters, s] : cases) {
        EXPECT_FALSE(m_encoder->encodeGaplessBook(chapters, s, 2, QUrl::fromLocalFile(output), {}, {}));
        EXPECT_FALSE(QFile::exists(output));
        EXPECT_EQ(leftovers(), QStringList());
    }
}

TEST_F(GaplessBookEncodeTest, AnUnreadableSourceOrACancelStopsCleanly)
{
    using namespace gapless_test;
    QList<ChapterInput> chapters;
    QMap<QString, QByteArray> before;
    for (int i = 0; i < 5; ++i) {
        ChapterInput chapter;
        const QString path = tone(QStringLiteral("part %1.mp3").arg(i), toneFrequency(i), 44100 * 6);
        chapter.files = {QUrl::fromLocalFile(path)};
        chapters.append(chapter);
    }
    const QString broken = chapters[2].files.first().toLocalFile();
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray(8192, '\x5a'));
    }
    for (const ChapterInput& chapter : chapters) {
        QFile file(chapter.files.first().toLocalFile());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        before.insert(file.fileName(), QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1));
    }
    const QString output = m_root.filePath("book.m4b");
    try {
        m_encoder->encodeGaplessBook(chapters, ExportSettings{}, 3, QUrl::fromLocalFile(output), {}, {});
        ADD_FAILURE() << "a source that cannot be read was encoded";
    } catch (const FFmpegEncoderError& error) {
        EXPECT_TRUE(error.errorDescription().contains(QStringLiteral("part 2.mp3"))) << error.errorDescription().toStdString();
    }
    EXPECT_FALSE(QFile::exists(output));
    EXPECT_EQ(leftovers(), QStringList());

    // Cancelled while the parts run: the cancel error, nothing left behind.
    chapters[2].files = {QUrl::fromLocalFile(tone("part 2b.mp3", toneFrequency(2), 44100 * 6))};
    std::atomic<bool> cancel{false};
    bool cancelled = false;
    try {
        m_encoder->encodeGaplessBook(chapters, ExportSettings{}, 3, QUrl::fromLocalFile(output),
                                     [&](double f) {
                                         if (f > 0)
                                             cancel = true;
                                     },
                                     [&] { return cancel.load(); });
    } catch (const FFmpegEncoderError& error) {
        cancelled = error.kind() == FFmpegEncoderError::Kind::cancelled;
    }
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(QFile::exists(output));
    EXPECT_EQ(leftovers(), QStringList());
    // The sources are untouched.
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        QFile file(it.key());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1), it.value()) << it.key().toStdString();
    }
}

TEST_F(GaplessBookEncodeTest, APartOfAnotherLengthThanPlannedIsRefused)
{
    using namespace gapless_test;
    // 10 frames of audio: the encoder writes its priming and 10 frames.
    const QString part = aacFrames(10);
    ASSERT_FALSE(part.isEmpty());
    const QString output = m_root.filePath("joined.m4a");
    bool mismatch = false;
    EXPECT_EQ(GaplessJoin::join({{part, 0, 11, 11}}, output, {}, &mismatch), QString());
    EXPECT_FALSE(mismatch);
    EXPECT_EQ(decodeRaw({"-i", output}).size(), 10 * F);
    // Two parts of it: the second one's first three frames dropped.
    EXPECT_EQ(GaplessJoin::join({{part, 0, 5, 11}, {part, 4, 7, 11}}, output, {}, &mismatch), QString());
    EXPECT_EQ(decodeRaw({"-i", output}).size(), (4 + 7) * F);

    for (std::int64_t expected : {10, 12}) {
        EXPECT_FALSE(GaplessJoin::join({{part, 0, 5, 11}, {part, 0, 11, expected}}, output, {}, &mismatch).isEmpty());
        EXPECT_TRUE(mismatch);
        EXPECT_FALSE(QFile::exists(output));
    }
}

// The join can keep a room for the finished moov at the front of the book; a
// room too small for the muxer's own moov fails the join and says so, so the
// book can be joined again without one.
TEST_F(GaplessBookEncodeTest, TheJoinKeepsARoomForTheMoovWhenItFits)
{
    using namespace gapless_test;
    const QString part = aacFrames(100);
    ASSERT_FALSE(part.isEmpty());
    struct Case {
        const char* name;
        qint64 room;
        bool joined;
        bool roomAfter;          // the file holds a room of at least `room` bytes at its front
    };
    const QList<Case> cases{
        {"no room asked", 0, true, false},
        {"ample room", 64 * 1024, true, true},
        {"too small for the muxer's moov", 200, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString output = m_root.filePath(QStringLiteral("joined-%1.m4a").arg(c.room));
        bool mismatch = false;
        bool tooSmall = false;
        const QString error = GaplessJoin::join({{part, 0, 101, 101}}, output, {}, &mismatch, c.room, &tooSmall);
        EXPECT_EQ(error.isEmpty(), c.joined) << error.toStdString();
        EXPECT_EQ(tooSmall, !c.joined);
        EXPECT_FALSE(mismatch);
        if (!c.joined) {
            EXPECT_FALSE(QFile::exists(output));
            continue;
        }
        const std::optional<qint64> room = MoovReserve::room(output);
        EXPECT_EQ(room.has_value(), c.roomAfter);
        if (room) {
            EXPECT_GE(*room, c.room);
        }
        EXPECT_EQ(decodeRaw({"-i", output}).size(), 100 * F);
    }
}

// The join can run while the parts are still being encoded: it asks for each
// part before it opens it and waits there, and stops when told to, leaving no
// output behind.
TEST_F(GaplessBookEncodeTest, TheJoinTakesEachPartOnlyOnceItIsThereAndStopsWhenTold)
{
    using namespace gapless_test;
    const QString part = aacFrames(10);
    ASSERT_FALSE(part.isEmpty());
    // The second part's file does not exist until the join asks for it.
    const QString later = m_root.filePath("later.m4a");
    const QList<GaplessJoin::Part> parts{{part, 0, 5, 11}, {later, 4, 7, 11}};
    struct Case {
        const char* name;
        qsizetype refused; // the part the join is told to stop at; -1: none
    };
    for (const Case& c : {Case{"every part comes", -1}, Case{"stopped before the second part", 1},
                          Case{"stopped before the first part", 0}}) {
        SCOPED_TRACE(c.name);
        QFile::remove(later);
        const QString output = m_root.filePath("joined.m4a");
        QList<qsizetype> asked;
        GaplessJoin::Options options;
        options.waitForPart = [&](qsizetype k) {
            asked.append(k);
            if (k == c.refused)
                return false;
            if (k == 1) {
                EXPECT_TRUE(QFile::copy(part, later));
            }
            return true;
        };
        bool mismatch = false;
        const QString error = GaplessJoin::join(parts, output, {}, &mismatch, 0, nullptr, options);
        EXPECT_FALSE(mismatch);
        if (c.refused < 0) {
            EXPECT_EQ(error, QString());
            EXPECT_EQ(asked, (QList<qsizetype>{0, 1}));
            EXPECT_EQ(decodeRaw({"-i", output}).size(), (4 + 7) * F);
        } else {
            EXPECT_EQ(error, QStringLiteral("stopped"));
            EXPECT_EQ(asked.last(), c.refused);
            EXPECT_FALSE(QFile::exists(output));
        }
    }
}

// A part that begins inside a source reads it from a seek point shortly
// before its first sample, and what it keeps is, sample for sample, what
// decoding the sources from their start gives, on into the next source: for
// every format that can be read from the middle, PCM, FLAC, MP3, AAC in MP4
// and in ADTS, Vorbis and Opus in Ogg (whose fresh decoder drops its
// pre-skip, wherever it begins). A part that begins too near the start for a
// seek point reads the source whole. A landing point timed a hair before its
// packet (its timestamp rounded down to the microsecond) lands on the packet
// before it, which must not move the samples. AAC in Matroska, timed in
// whole milliseconds, has no seek points.
TEST_F(GaplessBookEncodeTest, APartReadFromASeekPointKeepsTheSamplesOfADecodeFromTheStart)
{
    using namespace gapless_test;
    auto decodeBytes = [&](const QStringList& input, const QString& name) {
        const QString raw = m_root.filePath(name);
        EXPECT_TRUE(TestMedia::runFFmpeg(input + QStringList{"-c:a", "pcm_f32le", "-f", "f32le", "-y", raw}));
        QFile file(raw);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    auto largestDifference = [](const QByteArray& a, const QByteArray& b) {
        const auto* x = reinterpret_cast<const float*>(a.constData());
        const auto* y = reinterpret_cast<const float*>(b.constData());
        float largest = 0;
        for (qsizetype i = 0; i < std::min(a.size(), b.size()) / qsizetype(sizeof(float)); ++i)
            largest = std::max(largest, std::abs(x[i] - y[i]));
        return largest;
    };
    // The AAC sources are made without noise bands: the decoder fills those
    // with noise that depends on where it began, the same loudness but
    // other values. Opus's decoder reaches the values of a decode from the
    // start within its pre-roll, not to the bit: a hair off, where a sample
    // moved would be a tenth of the tone's height or more.
    struct Case {
        std::int64_t start; // the part's first sample in `first`
        bool seeks;
        bool landsEarly = false;
    };
    // Each case's part of `first` and on into `second`, against both decoded from their start.
    auto checkParts = [&](const QString& first, const QString& second, const SourceSampleScan& scan,
                          const SourceSampleScan& next, const QList<Case>& cases, float tolerance) {
        const int r = scan.sampleRate;
        const auto settle = std::int64_t(std::llround(FFmpegAudioEncoder::segmentSeekPreroll * r));
        const QString allList = m_root.filePath("both.txt");
        FFmpegAudioEncoder::writeTextFile(allList, FFmpegAudioEncoder::concatListText({first, second}, {}, 0, true));
        const qsizetype bytesPerSample = 2 * sizeof(float);
        // Both decoded from the start by one decoder, the first as it plays
        // (an M4A file's decoder gives the rest of its last frame too).
        QByteArray whole = decodeBytes({"-f", "concat", "-safe", "0", "-i", allList}, "whole.raw");
        whole.remove(scan.samples * bytesPerSample, scan.decodedPastEnd * bytesPerSample);
        // Opus and Vorbis files are each read by a decoder of their own.
        const bool ownDecoder = scan.codec == QLatin1String("opus") || scan.codec == QLatin1String("vorbis");
        if (ownDecoder)
            whole = decodeBytes({"-i", first}, "first.raw").left(scan.samples * bytesPerSample)
                    + decodeBytes({"-i", second}, "second.raw");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.start);
            auto from = scan.seekStartFor(c.start, settle);
            ASSERT_EQ(from.has_value(), c.seeks);
            if (c.landsEarly)
                from->landing.timestampMicroseconds -= 1;
            const std::int64_t skipped = from ? from->keep.sample : 0;
            if (from) {
                // About a second at most decoded before the first sample
                // kept (a landing point that lies off otherwise than the
                // points after it gives way to one a point or two before),
                // at least the settling time.
                EXPECT_LE(from->keep.sample, c.start);
                EXPECT_GE(c.start - from->landing.sample, settle);
                EXPECT_LE(c.start - from->landing.sample, r + r / 2);
                EXPECT_EQ(from->keep.offset, from->landing.offset);
            }
            const std::int64_t count = scan.samples - c.start + r;
            QList<FFmpegAudioEncoder::GaplessInput> inputs
                = FFmpegAudioEncoder::gaplessPartInputs({{first, scan}, {second, next}}, from);
            ASSERT_EQ(inputs.size(), ownDecoder ? 2 : 1);
            for (qsizetype n = 0; n < inputs.size(); ++n) {
                inputs[n].listPath = m_root.filePath(QStringLiteral("part_%1.txt").arg(n));
                FFmpegAudioEncoder::writeTextFile(inputs[n].listPath,
                                                  FFmpegAudioEncoder::gaplessPartList(
                                                      inputs[n].paths, n == 0 ? from : std::nullopt,
                                                      scan.samples + scan.decodedPastEnd, r, m_root.path()));
            }
            QStringList arguments = FFmpegAudioEncoder::gaplessPartArguments(
                inputs, c.start - skipped, c.start - skipped + count, {"-c:a", "aac"}, 1, m_root.filePath("unused.m4a"));
            // The part's own input and filters, decoded instead of encoded.
            arguments = arguments.mid(0, arguments.indexOf("-map") + 2);
            const QByteArray part = decodeBytes(arguments, "part.raw");
            ASSERT_EQ(part.size(), count * bytesPerSample);
            const QByteArray expected = whole.mid(c.start * bytesPerSample, count * bytesPerSample);
            if (tolerance == 0)
                EXPECT_TRUE(part == expected) << "the part's samples differ from a decode from the start";
            else
                EXPECT_LE(largestDifference(part, expected), tolerance);
        }
    };
    struct Format {
        const char* extension;
        float tolerance;
    };
    for (const Format& format : {Format{"mp3", 0}, Format{"vbr.mp3", 0}, Format{"nonoise.m4a", 0},
                                 Format{"nonoise.aac", 0}, Format{"flac", 0}, Format{"wav", 0}, Format{"ogg", 0},
                                 Format{"opus", 0.002f}}) {
        SCOPED_TRACE(format.extension);
        const QString first = tone(QStringLiteral("long.%1").arg(format.extension), 440, 6 * rate + 777);
        const QString second = tone(QStringLiteral("next.%1").arg(format.extension), 660, 2 * rate);
        const auto scan = SourceSampleScan::read(first);
        ASSERT_TRUE(scan);
        ASSERT_FALSE(scan->seekPoints.isEmpty());
        const int r = scan->sampleRate;
        const auto settle = std::int64_t(std::llround(FFmpegAudioEncoder::segmentSeekPreroll * r));
        for (qsizetype i = 1; i < scan->seekPoints.size(); ++i)
            EXPECT_LE(scan->seekPoints[i].sample - scan->seekPoints[i - 1].sample, r / 4 + 4608);
        const auto next = SourceSampleScan::read(second);
        ASSERT_TRUE(next);
        QList<Case> cases{Case{settle + 100, false}, Case{scan->samples - 5000, true}};
        // Every landing point of the first seconds, so that some land on the
        // first packet of an Ogg page or a FLAC frame.
        for (qsizetype i = 0; i < scan->seekPoints.size() && scan->seekPoints[i].sample < 3 * r; ++i)
            if (scan->seekPoints[i].sample > 0)
                cases.append(Case{scan->seekPoints[i].sample + settle + 7 * i, true, i % 3 == 2});
        checkParts(first, second, *scan, *next, cases, format.tolerance);
    }
    // An Opus file whose pages time their packets a sample early now and
    // then (ffmpeg's encoder does so for a source timed in another base, a
    // second at a time from 16 s on here): those packets are seek points
    // too, each landing paired with a keep point that lies off alike.
    {
        SCOPED_TRACE("opus timed a sample early");
        const QString source = tone(QStringLiteral("early-source.mp3"), 440, 19 * rate);
        const QString first = m_root.filePath(QStringLiteral("early.opus"));
        ASSERT_TRUE(TestMedia::runFFmpeg(
            {"-i", source, "-af", "asetpts=N/SR/TB", "-c:a", "libopus", "-b:a", "96k", first}));
        const QString second = tone(QStringLiteral("after-early.opus"), 660, 2 * rate);
        const auto scan = SourceSampleScan::read(first);
        const auto next = SourceSampleScan::read(second);
        ASSERT_TRUE(scan && next);
        const int r = scan->sampleRate;
        const auto settle = std::int64_t(std::llround(FFmpegAudioEncoder::segmentSeekPreroll * r));
        QList<Case> cases;
        for (const SourceSampleScan::SeekPoint& point : scan->seekPoints)
            if (point.offset != 0 && cases.size() < 3)
                cases.append(Case{point.sample + settle + 960 * cases.size(), true, cases.size() == 1});
        ASSERT_FALSE(cases.isEmpty()) << "no seek point where the pages lie off";
        // Parts whose last point before their settling time lies off otherwise
        // than the next point: neither is paired with the other.
        for (qsizetype i = 1, found = 0; i < scan->seekPoints.size() && found < 2; ++i)
            if (scan->seekPoints[i].offset != scan->seekPoints[i - 1].offset) {
                cases.append(Case{scan->seekPoints[i].sample + settle - 1, true});
                ++found;
            }
        checkParts(first, second, *scan, *next, cases, 0.002f);
    }
    const auto scan = SourceSampleScan::read(tone("timed-in-milliseconds.mka", 440, 3 * rate));
    ASSERT_TRUE(scan);
    EXPECT_TRUE(scan->seekPoints.isEmpty());
}

// A whole book whose parts begin inside its sources: each part's encoder
// decodes at most a second before its first sample (its log line says so),
// and the book keeps every sample of its sources in place.
TEST_F(GaplessBookEncodeTest, PartsThatBeginInsideASourceDecodeOnlyWhatTheyEncode)
{
    using namespace gapless_test;
    ExportDiagnosticLogger::setLogFolder(m_root.filePath("logs"));
    ExportDiagnosticLogger::shared().startSilentSession();
    QList<ChapterInput> chapters;
    std::int64_t total = 0;
    QList<std::int64_t> changes;
    for (const std::int64_t length : {std::int64_t(5.3 * rate), std::int64_t(2.9 * rate), std::int64_t(4.4 * rate)}) {
        ChapterInput chapter;
        changes.append(total);
        const QString path = tone(QStringLiteral("chapter%1.mp3").arg(chapters.size()), toneFrequency(int(chapters.size())), length);
        chapter.files = {QUrl::fromLocalFile(path)};
        const auto scan = SourceSampleScan::read(path);
        ASSERT_TRUE(scan);
        total += scan->samples;
        chapters.append(chapter);
    }
    ExportSettings settings;
    settings.cbrBitrateKbps = 96;
    // A warm-up as long as a real book's would reach back to this short
    // book's start from every part.
    m_encoder->setWarmUpSeconds(2);
    const QString output = m_root.filePath("book.m4b");
    const auto book = m_encoder->encodeGaplessBook(chapters, settings, 3, QUrl::fromLocalFile(output), {}, {});
    const QStringList lines = ExportDiagnosticLogger::shared().lines();
    ExportDiagnosticLogger::shared().endSession();
    ExportDiagnosticLogger::setLogFolder(QString());
    ASSERT_TRUE(book);
    ASSERT_EQ(book->parts, 3);
    for (int i = 0; i < chapters.size(); ++i)
        EXPECT_DOUBLE_EQ(book->chapterStarts[i], double(changes[i]) / rate);

    const QRegularExpression waste(QStringLiteral("Part (\\d+) reads .* from ([0-9.]+) s: (\\d+) samples decoded before"));
    int parts = 0;
    int sought = 0;
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = waste.match(line);
        if (!match.hasMatch())
            continue;
        ++parts;
        sought += match.captured(2).toDouble() > 0 ? 1 : 0;
        EXPECT_LE(match.captured(3).toLongLong(), rate) << line.toStdString();
    }
    EXPECT_EQ(parts, 3);
    EXPECT_GE(sought, 1) << lines.join('\n').toStdString();

    // Every frame of the book against its sources: the coding noise of a
    // tone, never the difference a sample dropped or doubled would make.
    const QVector<float> source = decodeRaw({"-f", "concat", "-safe", "0", "-i", concatList(chapters)});
    const QVector<float> built = decodeRaw({"-i", output});
    ASSERT_EQ(source.size(), total);
    EXPECT_GE(built.size(), total);
    EXPECT_LE(built.size(), total + F);
    const double worst = largestFrameRms(built, source, total, F);
    EXPECT_LT(worst, 0.01);
}

// A book long enough for more parts than workers: the parts wait in a queue
// and never more than `workers` encoders run at once, each with its share of
// the processors; the book comes out whole. A part that fails stops the
// queue: the parts after it are not started, and nothing is left behind.
TEST_F(GaplessBookEncodeTest, AQueueOfPartsRunsAtMostWorkersEncodersAtOnce)
{
    using namespace gapless_test;
    QList<ChapterInput> chapters;
    std::int64_t total = 0;
    for (int i = 0; i < 4; ++i) {
        ChapterInput chapter;
        const QString path = tone(QStringLiteral("queued%1.mp3").arg(i), toneFrequency(i), 3 * rate + 111 * i);
        chapter.files = {QUrl::fromLocalFile(path)};
        const auto scan = SourceSampleScan::read(path);
        ASSERT_TRUE(scan);
        total += scan->samples;
        chapters.append(chapter);
    }
    // A stand-in ffmpeg that notes how many runs are alive as each one
    // starts and what threads it was given, then runs the real one (or, for
    // the part named by its file, fails at once).
    const QString runs = m_root.filePath("runs");
    QDir().mkpath(runs);
    auto standIn = [&](const QString& failingPart) {
        const QString path = m_root.filePath(QStringLiteral("ffmpeg-%1.sh").arg(failingPart.isEmpty() ? "real" : "failing"));
        QFile script(path);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write(QStringLiteral("#!/bin/sh\n"
                                    "runs='%1'\n"
                                    ": > \"$runs/alive.$$\"\n"
                                    "alive=$(ls \"$runs\" | grep -c '^alive\\.')\n"
                                    "threads=; last=\n"
                                    "for a in \"$@\"; do [ \"$last\" = -threads ] && threads=$a; last=$a; done\n"
                                    "echo \"$alive $threads\" >> \"$runs/started\"\n"
                                    "case \"$last\" in *'%3') rm -f \"$runs/alive.$$\"; echo 'Conversion failed!' >&2; exit 1;; esac\n"
                                    "'%2' \"$@\"; status=$?\n"
                                    "rm -f \"$runs/alive.$$\"\n"
                                    "exit $status\n")
                         .arg(runs, TestMedia::ffmpegPath(), failingPart.isEmpty() ? QStringLiteral("/none") : failingPart)
                         .toUtf8());
        script.close();
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        return path;
    };
    auto started = [&] {
        QFile file(QDir(runs).filePath("started"));
        QList<std::pair<int, int>> lines; // encoders alive, threads
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& line : file.readAll().split('\n'))
                if (const QList<QByteArray> fields = line.split(' '); fields.size() == 2)
                    lines.append({fields[0].toInt(), fields[1].toInt()});
        return lines;
    };
    constexpr int workers = 2;
    struct Case {
        const char* name;
        QString failingPart; // the output file of the part that fails; none: every part is encoded
    };
    for (const Case& c : {Case{"every part encoded", {}}, Case{"the third part fails", "part_002.m4a"}}) {
        SCOPED_TRACE(c.name);
        QFile::remove(QDir(runs).filePath("started"));
        FFmpegAudioEncoder encoder(std::make_shared<FFmpegWrapper>(standIn(c.failingPart), TestMedia::ffmpegPath()),
                                   std::make_shared<FFprobeInspector>());
        encoder.setMinimumPartSeconds(0.5);
        encoder.setQueuedPartSeconds(0.5);
        encoder.setProcessorCount(8);
        ExportSettings settings;
        settings.cbrBitrateKbps = 96;
        const QString output = m_root.filePath("queued.m4b");
        std::optional<FFmpegAudioEncoder::GaplessBook> book;
        QString error;
        try {
            book = encoder.encodeGaplessBook(chapters, settings, workers, QUrl::fromLocalFile(output), {}, {});
        } catch (const FFmpegEncoderError& e) {
            error = e.errorDescription();
        }
        const QList<std::pair<int, int>> runsStarted = started();
        ASSERT_FALSE(runsStarted.isEmpty());
        for (const auto& [alive, threads] : runsStarted) {
            EXPECT_LE(alive, workers) << "more encoders at once than workers";
            EXPECT_EQ(threads, 8 / workers) << "threads are shared among the encoders that run at once";
        }
        EXPECT_EQ(leftovers(), QStringList());
        if (!c.failingPart.isEmpty()) {
            EXPECT_FALSE(book);
            EXPECT_TRUE(error.contains(QStringLiteral("queued"))) << error.toStdString();
            EXPECT_FALSE(QFile::exists(output));
            // Parts 0 to 2 and at most the ones the other encoder took
            // meanwhile were started; the rest of the queue never was.
            EXPECT_LE(runsStarted.size(), 2 * workers + 1);
            continue;
        }
        ASSERT_TRUE(book) << error.toStdString();
        EXPECT_GT(book->parts, 2 * workers);
        EXPECT_EQ(runsStarted.size(), book->parts);
        const QVector<float> source = decodeRaw({"-f", "concat", "-safe", "0", "-i", concatList(chapters)});
        const QVector<float> built = decodeRaw({"-i", output});
        ASSERT_EQ(source.size(), total);
        EXPECT_GE(built.size(), total);
        EXPECT_LE(built.size(), total + F);
        EXPECT_LT(largestFrameRms(built, source, total, F), 0.01);
        QFile::remove(output);
    }
}

TEST_F(GaplessBookEncodeTest, ARunHeldUpHandsTheRestOfItsPartToAFreeEncoder)
{
    using namespace gapless_test;
    // Six chapters of two sources each, 36 seconds cut into two parts; the
    // run of one part waits until the other part's run has ended and then
    // reads at real time (a slow processor), so the other encoder is free
    // while nearly all of the held part is still ahead, however fast or busy
    // the machine, and takes over the rest of it.
    QList<ChapterInput> chapters;
    QList<std::int64_t> changes;
    std::int64_t total = 0;
    for (int i = 0; i < 6; ++i) {
        ChapterInput chapter;
        changes.append(total);
        for (int j = 0; j < 2; ++j) {
            const QString path
                = tone(QStringLiteral("held%1-%2.mp3").arg(i).arg(j), toneFrequency(i), 3 * rate - 37 * (i + j));
            const auto scan = SourceSampleScan::read(path);
            ASSERT_TRUE(scan);
            total += scan->samples;
            chapter.files.append(QUrl::fromLocalFile(path));
        }
        chapter.segmentRanges = {MediaTimeRange::fromSeconds(0, 3), MediaTimeRange::fromSeconds(0, 3)};
        chapter.segmentFullTrack = {true, true};
        chapters.append(chapter);
    }
    const auto [source, reference] = continuousEncode(chapters, QStringLiteral("held"));
    ASSERT_EQ(source.size(), total);
    const double noise = largestFrameRms(reference, source, total, F);
    ASSERT_GT(noise, 0.0);

    // A stand-in ffmpeg whose run of the held part waits until another run
    // has ended, then reads its input at real time and notes how it ended
    // (255: asked to stop early, its output closed whole); every other run is
    // the real one, and notes its end.
    const QString runs = m_root.filePath("held-runs");
    QDir().mkpath(runs);
    auto standIn = [&](const QString& heldPart) {
        const QString path = m_root.filePath(QStringLiteral("ffmpeg-held-%1.sh").arg(heldPart));
        QFile script(path);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write(QStringLiteral("#!/bin/sh\n"
                                    "last=\n"
                                    "for a in \"$@\"; do last=$a; done\n"
                                    "held=\n"
                                    "case \"$last\" in *'%3') held=1;; esac\n"
                                    "if [ -n \"$held\" ]; then\n"
                                    "  while [ ! -e '%1/other-ended' ]; do sleep 0.05; done\n"
                                    "  '%2' -readrate 1 \"$@\" & child=$!\n"
                                    "else\n"
                                    "  '%2' \"$@\" & child=$!\n"
                                    "fi\n"
                                    "trap 'kill -TERM $child' TERM\n"
                                    "wait $child; status=$?\n"
                                    "while kill -0 $child 2>/dev/null; do wait $child; status=$?; done\n"
                                    "if [ -n \"$held\" ]; then echo \"$status\" >> '%1/ended'; else touch '%1/other-ended'; fi\n"
                                    "exit $status\n")
                         .arg(runs, TestMedia::ffmpegPath(), heldPart)
                         .toUtf8());
        script.close();
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        return path;
    };
    for (const char* heldPart : {"part_000.m4a", "part_001.m4a"}) {
        SCOPED_TRACE(heldPart);
        QFile::remove(QDir(runs).filePath("ended"));
        QFile::remove(QDir(runs).filePath("other-ended"));
        FFmpegAudioEncoder encoder(std::make_shared<FFmpegWrapper>(standIn(heldPart), TestMedia::ffmpegPath()),
                                   std::make_shared<FFprobeInspector>());
        encoder.setMinimumPartSeconds(0.5);
        encoder.setQueuedPartSeconds(1000);
        // A new run must warm up before it reaches its cut, at the held run's
        // speed as far as the hand-over can tell; a short warm-up leaves a
        // hand-over worth making until well into the held part, however long
        // a busy machine takes over the other part.
        encoder.setWarmUpSeconds(6);
        ExportSettings settings;
        settings.cbrBitrateKbps = 96;
        const QString output = m_root.filePath("held.m4b");
        ExportDiagnosticLogger::setLogFolder(m_root.filePath("logs"));
        ExportDiagnosticLogger::shared().startSilentSession();
        const auto book = encoder.encodeGaplessBook(chapters, settings, 2, QUrl::fromLocalFile(output), {}, {});
        const QStringList lines = ExportDiagnosticLogger::shared().lines();
        ExportDiagnosticLogger::shared().endSession();
        ExportDiagnosticLogger::setLogFolder(QString());
        ASSERT_TRUE(book);
        EXPECT_GT(book->parts, 2) << "no part was handed over";
        // The log counts the parts joined, the hand-overs' among them.
        const QStringList joined = lines.filter(QRegularExpression(QStringLiteral("Joined \\d+ parts")));
        ASSERT_EQ(joined.size(), 1) << lines.join('\n').toStdString();
        EXPECT_TRUE(joined.first().endsWith(QStringLiteral("Joined %1 parts").arg(book->parts))) << joined.first().toStdString();
        EXPECT_EQ(leftovers(), QStringList());
        QFile ended(QDir(runs).filePath("ended"));
        ASSERT_TRUE(ended.open(QIODevice::ReadOnly));
        EXPECT_EQ(ended.readAll().trimmed(), QByteArray("255")) << "the held run was not stopped at its cut";
        ASSERT_EQ(book->chapterStarts.size(), chapters.size());
        for (int i = 0; i < chapters.size(); ++i)
            EXPECT_DOUBLE_EQ(book->chapterStarts[i], double(changes[i]) / rate);

        // The book is its sources to the sample: every cut, the planned one
        // and those of the hand-overs, near the continuous encode's noise.
        // A hand-over's cut falls where timing puts it, at times a frame or
        // two from a file boundary, where the sources' tone jumps in phase
        // and a join codes up to about twice the continuous encode's noise
        // there; a sample dropped or doubled at a cut is 0.03 off and a
        // frame kept twice 0.08, far past the bound.
        const QVector<float> built = decodeRaw({"-i", output});
        EXPECT_GE(built.size(), total);
        EXPECT_LE(built.size(), total + F);
        EXPECT_LE(largestFrameRms(built, source, total, F), 2.5 * noise);
        QFile::remove(output);
    }
}

// After a part's start the book sounds as good as one continuous encode: an
// encoder starts from rest and needs a while to reach the quality it then
// keeps (on a tone longest, where its rate control settles slowly), so each
// part encodes a warm-up first and drops it. Every second of the book,
// measured against its sources, is within 3 dB of the continuous encode at
// the same bit rate, on a tone with a clock tick, on speech-like and on
// music-like sound (with a warm-up of 6 s the second after a part start on
// the tone lies 5 dB below).
TEST_F(GaplessBookEncodeTest, APartStartsAtTheQualityOfAContinuousEncode)
{
    using namespace gapless_test;
    struct Signal {
        const char* name;
        const char* expression;
    };
    const QList<Signal> sounds = {
        {"tone with a clock",
         "0.02*sin(2*PI*3000*t)+0.05*sin(2*PI*440*t)*(0.6+0.4*sin(2*PI*0.3*t))+0.02*sin(2*PI*1500*t)"
         "+0.1*sin(2*PI*1000*t)*lt(mod(t\\,1)\\,0.05)"},
        {"speech-like",
         "st(0\\,2*PI*110*t-(25/0.9)*cos(2*PI*0.9*t))\\;"
         "(0.05*sin(ld(0))+0.03*sin(3*ld(0))+0.01*sin(8*ld(0)))*pow(max(0\\,sin(2*PI*3.7*t))\\,2)"
         "+(random(1)-0.5)*0.04*pow(max(0\\,sin(2*PI*3.7*t+1.9))\\,4)"},
        {"music-like",
         "0.08*sin(2*PI*110*pow(2\\,mod(floor(t/2)*5\\,12)/12)*t)*(1-exp(-40*mod(t\\,2)))*exp(-0.7*mod(t\\,2))"
         "+0.06*sin(2*PI*440*pow(2\\,mod(floor(4*t)*7\\,12)/12)*t)*(1-exp(-200*mod(t\\,0.25)))*exp(-8*mod(t\\,0.25))"
         "+(random(1)-0.5)*0.04*exp(-60*mod(t\\,0.5))"},
    };
    for (const Signal& signal : sounds) {
        SCOPED_TRACE(signal.name);
        // Three parts of 15 s: the last one's warm-up starts well inside the book.
        const QString path = m_root.filePath("signal.wav");
        ASSERT_TRUE(TestMedia::runFFmpeg({"-f", "lavfi", "-i",
                                          QStringLiteral("aevalsrc=%1:s=%2:d=45").arg(signal.expression).arg(rate),
                                          "-ac", "2", "-c:a", "pcm_s16le", path}));
        ChapterInput chapter;
        chapter.files = {QUrl::fromLocalFile(path)};
        const QList<ChapterInput> chapters{chapter};
        ExportSettings settings;
        settings.cbrBitrateKbps = 128;
        const QString output = m_root.filePath("signal.m4b");
        const auto book = m_encoder->encodeGaplessBook(chapters, settings, 3, QUrl::fromLocalFile(output), {}, {});
        ASSERT_TRUE(book);
        ASSERT_EQ(book->parts, 3);

        const QString continuous = m_root.filePath("signal-continuous.m4a");
        ASSERT_TRUE(TestMedia::runFFmpeg({"-i", path, "-c:a", "aac", "-b:a", "128k", continuous}));
        const QVector<float> source = decodeRaw({"-i", path});
        const QVector<float> built = decodeRaw({"-i", output});
        const QVector<float> reference = decodeRaw({"-i", continuous});
        ASSERT_GE(built.size(), source.size());
        ASSERT_GE(reference.size(), source.size());
        auto snr = [&](const QVector<float>& coded, qsizetype from) {
            double power = 0, noise = 0;
            for (qsizetype i = from; i < from + rate; ++i) {
                power += double(source[i]) * source[i];
                noise += double(coded[i] - source[i]) * (coded[i] - source[i]);
            }
            return 10 * std::log10(std::max(power, 1e-20) / std::max(noise, 1e-20));
        };
        for (qsizetype second = 1; second + 1 < source.size() / rate; ++second) {
            SCOPED_TRACE(second);
            EXPECT_GT(snr(built, second * rate), snr(reference, second * rate) - 3);
        }
        QFile::remove(output);
        QFile::remove(continuous);
    }
}

// A soundtrack whose last packet is listed with no length (its sample table
// ends on a delta of 0, as some writers leave it) is counted to the end of
// its stream and builds at that length; a packet of no length before others
// is still refused.
TEST_F(GaplessBookEncodeTest, ALastPacketOfNoLengthTakesWhatTheStreamLeaves)
{
    using namespace gapless_test;
    const std::int64_t samples = 3 * rate + 123; // not a whole number of ALAC frames
    const QString path = tone("soundtrack.alac.m4a", 440, samples);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    const qsizetype stts = bytes.indexOf("stts");
    ASSERT_GT(stts, 0);
    const quint32 entries = qFromBigEndian<quint32>(bytes.constData() + stts + 8);
    ASSERT_GE(entries, 2u) << "whole frames, then the last one shorter";
    const auto writeDelta = [&](quint32 entry, quint32 delta) {
        QByteArray at = bytes;
        qToBigEndian(delta, at.data() + stts + 12 + 8 * entry + 4);
        return at;
    };
    const QString early = m_root.filePath("early.alac.m4a");
    {
        // The other form: a first entry of no length, followed by others.
        QFile out(early);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(writeDelta(0, 0));
    }
    bytes = writeDelta(entries - 1, 0);
    ASSERT_TRUE(file.seek(0));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();

    QString why;
    const auto scan = SourceSampleScan::read(path, &why);
    ASSERT_TRUE(scan) << why.toStdString();
    EXPECT_EQ(scan->samples, samples);
    EXPECT_FALSE(SourceSampleScan::read(early, &why));
    EXPECT_EQ(why, QStringLiteral("packets of unknown length"));

    ChapterInput chapter;
    chapter.files = {QUrl::fromLocalFile(path)};
    ChapterInput next;
    next.files = {QUrl::fromLocalFile(tone("next.alac.m4a", 660, rate))};
    const QString output = m_root.filePath("book.m4b");
    const auto book = m_encoder->encodeGaplessBook({chapter, next}, ExportSettings{}, 2, QUrl::fromLocalFile(output),
                                                   {}, {});
    ASSERT_TRUE(book);
    ASSERT_EQ(book->chapterStarts.size(), 2);
    // The next chapter begins where the whole of the first one ends.
    EXPECT_NEAR(book->chapterStarts[1], double(samples) / rate, 0.5 / rate);
    EXPECT_NEAR(book->audioSeconds, double(samples + rate) / rate, 0.5 / rate);
}

// The Opus soundtrack of a WebM video, written out as ALAC on the video road,
// counts every sample it plays: the video times its first block before zero
// (the Opus delay, in whole milliseconds), and the book of two such
// soundtracks starts its second chapter where the first one's tone gives way
// and lasts what the two play.
TEST_F(GaplessBookEncodeTest, WebMSoundtracksCountEverySampleTheyPlay)
{
    using namespace gapless_test;
    constexpr int opusRate = 48000;
    constexpr std::int64_t samples = 2 * opusRate;
    const VideoAudioExtractionService extraction(TestMedia::ffmpegPath());
    QList<ChapterInput> chapters;
    for (int i = 0; i < 2; ++i) {
        const QString video = m_root.filePath(QStringLiteral("talk-%1.webm").arg(i + 1));
        ASSERT_TRUE(TestMedia::runFFmpeg(
            QStringList{"-f", "lavfi", "-i", "color=s=64x64:r=25:d=2", "-f", "lavfi", "-i",
                        QStringLiteral("sine=frequency=%1:sample_rate=48000:duration=2").arg(toneFrequency(i)),
                        "-map", "0:v", "-map", "1:a", "-c:v", "libvpx", "-c:a", "libopus", "-b:a", "64k", video}));
        const auto streams = VideoAudioProbe(TestMedia::ffmpegPath()).probe(QUrl::fromLocalFile(video)).audioStreams;
        ASSERT_EQ(streams.size(), 1);
        const VideoExtractionResult extracted
            = extraction.extract(QUrl::fromLocalFile(video), streams.first(), m_root.filePath("soundtracks"), 2.0);
        EXPECT_FALSE(extracted.copied);
        QString why;
        const auto scan = SourceSampleScan::read(extracted.outputURL.toLocalFile(), &why);
        ASSERT_TRUE(scan) << why.toStdString();
        EXPECT_EQ(scan->samples, samples);
        EXPECT_EQ(decodeRaw({"-i", extracted.outputURL.toLocalFile()}).size(), samples);
        ChapterInput chapter;
        chapter.files = {extracted.outputURL};
        chapters << chapter;
    }

    const QString output = m_root.filePath("talks.m4b");
    const auto book
        = m_encoder->encodeGaplessBook(chapters, ExportSettings{}, 2, QUrl::fromLocalFile(output), {}, {});
    ASSERT_TRUE(book);
    ASSERT_EQ(book->chapterStarts.size(), 2);
    EXPECT_NEAR(book->chapterStarts[1], 2.0, 0.5 / opusRate);
    EXPECT_NEAR(book->audioSeconds, 4.0, 0.5 / opusRate);
    const QVector<float> decoded = ToneChecks::decode(output, opusRate);
    const double change = ToneChecks::giveWay(decoded, opusRate, toneFrequency(0), toneFrequency(1), 2.0, 1.0);
    EXPECT_NEAR(change, book->chapterStarts[1], double(F) / opusRate);
}
