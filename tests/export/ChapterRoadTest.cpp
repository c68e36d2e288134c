// The chapter road (books the gapless road declines: sources of other rates,
// codecs or channel counts, another output rate, chapters cut from inside a
// file) built from a quiet clock tone whose phase runs on across every file
// and chapter: a dropped or repeated sample, or a click where two chapters
// meet, shows against the decoded sources; and every chapter's mark and the
// book's length are checked against the sources' own lengths.

#include "BookChecks.h"
#include "SmallPartEncoderTest.h"
#include "export/encoding/FFmpegAudioEncoder.h"
#include "export/encoding/SourceSampleScan.h"
#include "media/FFprobeInspector.h"
#include "support/TestMedia.h"
#include "support/ToneChecks.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>

namespace chapter_road_test {

constexpr int F = 1024;
constexpr double clockFrequency = 1000;

using ToneChecks::decodeRaw;
using ToneChecks::rms;

// One source file: its codec (by its name's ending), rate, channels and the
// seconds of the book it holds (whole 10 ms steps, so that its length is a
// whole sample count at every rate used here).
struct Source {
    QString ext;
    int rate = 44100;
    int channels = 2;
    int centiseconds = 100;
};

// A chapter: its files, or (with `span`) a stretch of the first one.
struct Chapter {
    QList<Source> files;
    std::optional<std::pair<double, double>> span; // start and length in seconds
};

struct Case {
    const char* name;
    QList<Chapter> chapters;
    SampleRateOption rate;
    ChannelSetting channels;
    int outputRate;
};

class ChapterRoadTest : public SmallPartEncoderTest {
protected:
    // The clock tone from `fromSeconds` on, for the file's own length.
    QString clockFile(const QString& name, const Source& s, double fromSeconds)
    {
        const QString path = m_root.filePath(name + QLatin1Char('.') + s.ext);
        QStringList codec {"-c:a", "pcm_s16le"};
        if (s.ext == QLatin1String("mp3"))
            codec = {"-c:a", "libmp3lame", "-b:a", "128k"};
        else if (s.ext == QLatin1String("m4a"))
            codec = {"-c:a", "aac", "-b:a", "128k"};
        else if (s.ext == QLatin1String("flac"))
            codec = {"-c:a", "flac"};
        const QString expression =
            QStringLiteral("0.1*sin(2*PI*%1*(t+%2))").arg(clockFrequency).arg(fromSeconds, 0, 'f', 6);
        EXPECT_TRUE(TestMedia::runFFmpeg(QStringList {"-f", "lavfi", "-i",
                                                      QStringLiteral("aevalsrc=%1:s=%2:c=%3:d=%4")
                                                          .arg(expression)
                                                          .arg(s.rate)
                                                          .arg(s.channels == 1 ? "mono" : "stereo")
                                                          .arg(s.centiseconds / 100.0, 0, 'f', 2)}
                                         + codec + QStringList {path}));
        return path;
    }

    QStringList leftovers() const { return BookChecks::entries(m_tmp); }
};

// ffmpeg's input arguments of mono float `samples` at `rate`, written to
// `name` in `folder`; empty when they cannot be written.
QStringList rawInput(const QVector<float>& samples, int rate, const QString& folder, const QString& name)
{
    const QString raw = QDir(folder).filePath(name);
    QFile file(raw);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(reinterpret_cast<const char*>(samples.constData()), samples.size() * qsizetype(sizeof(float)));
    return {"-f", "f32le", "-ar", QString::number(rate), "-ac", "1", "-i", raw};
}

// The samples of a mono float signal as ffmpeg's AAC encoder writes them in
// `channels` (each the signal) and decodes them, in one continuous encode at `kbps`.
QVector<float> continuousEncode(const QVector<float>& samples, int rate, int channels, int kbps, const QString& folder)
{
    const QString encoded = QDir(folder).filePath("reference.m4a");
    const QStringList input = rawInput(samples, rate, folder, "reference.f32");
    if (input.isEmpty()
        || !TestMedia::runFFmpeg(input
                                 + QStringList {"-ac", QString::number(channels), "-c:a", "aac", "-b:a",
                                                QStringLiteral("%1k").arg(kbps), encoded}))
        return {};
    return decodeRaw({"-i", encoded});
}

// Mono float samples resampled by ffmpeg from `from` Hz to `to` Hz.
QVector<float> resampled(const QVector<float>& samples, int from, int to, const QString& folder)
{
    if (from == to)
        return samples;
    const QStringList input = rawInput(samples, from, folder, "resample.f32");
    return input.isEmpty() ? QVector<float>() : decodeRaw(input + QStringList {"-ar", QString::number(to)});
}

// The largest error over one frame, half a frame apart, in [from, to).
double largestErrorIn(const QVector<float>& got, const QVector<float>& want, qsizetype from, qsizetype to)
{
    double largest = 0;
    for (qsizetype at = std::max<qsizetype>(from, 0); at + F <= to; at += F / 2)
        largest = std::max(largest, rms(got, want, at, F));
    return largest;
}

} // namespace chapter_road_test

using chapter_road_test::ChapterRoadTest;

TEST_F(ChapterRoadTest, EachChapterIsAsLongAsItsSourcesAndTheJoinsDoNotClick)
{
    using namespace chapter_road_test;
    // Lengths in 10 ms steps that are not whole frames at any of the rates.
    auto files = [](const QString& ext, int rate, int channels, QList<int> centiseconds) {
        QList<Source> list;
        for (int c : centiseconds)
            list.append({ext, rate, channels, c});
        return list;
    };
    QList<Chapter> manyShort;
    for (int i = 0; i < 40; ++i)
        manyShort.append({files(i % 2 ? "wav" : "flac", i % 2 ? 44100 : 48000, 2, {23 + i % 3}), std::nullopt});
    const QList<Case> cases {
        {"44.1 kHz stereo, codecs differing by chapter, chapters of several files",
         {{files("wav", 44100, 2, {131, 87}), {}},
          {files("m4a", 44100, 2, {173}), {}},
          {files("flac", 44100, 2, {57, 211, 19}), {}},
          {files("mp3", 44100, 2, {149}), {}}},
         SampleRateOption::hz44100,
         ChannelSetting::stereo,
         44100},
        {"22.05 kHz mono from 44.1 kHz stereo sources",
         {{files("wav", 44100, 2, {113}), {}},
          {files("wav", 44100, 2, {97, 61}), {}},
          {files("wav", 44100, 2, {189}), {}}},
         SampleRateOption::hz22050,
         ChannelSetting::mono,
         22050},
        {"22.05 kHz stereo from sources of 22.05 kHz and 48 kHz, mono and stereo",
         {{files("wav", 22050, 1, {143, 77}), {}},
          {files("flac", 48000, 2, {121}), {}},
          {files("wav", 22050, 2, {93}), {}}},
         SampleRateOption::hz22050,
         ChannelSetting::stereo,
         22050},
        {"44.1 kHz mono, chapters cut from inside one file",
         {{files("wav", 44100, 1, {600}), std::pair {0.37, 1.21}},
          {files("wav", 44100, 1, {600}), std::pair {1.58, 0.93}},
          {files("wav", 44100, 1, {600}), std::pair {3.02, 1.77}}},
         SampleRateOption::hz44100,
         ChannelSetting::mono,
         44100},
        {"many short chapters at 48 kHz and 44.1 kHz into 44.1 kHz stereo", manyShort, SampleRateOption::hz44100,
         ChannelSetting::stereo, 44100},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int R = c.outputRate;
        QList<ChapterInput> chapters;
        QList<std::int64_t> starts; // each chapter's first sample in the book, at the output rate
        QVector<float> reference;   // the sources decoded at the output rate, one after another
        double at = 0;              // the clock's time at the next file's start
        for (const Chapter& chapter : c.chapters) {
            ChapterInput input;
            starts.append(reference.size());
            // The chapter's files decode one after another, and are resampled as one stream.
            QVector<float> decoded;
            for (const Source& s : chapter.files) {
                const QString path = clockFile(QStringLiteral("s%1").arg(made++), s, chapter.span ? 0 : at);
                input.files.append(QUrl::fromLocalFile(path));
                // What the file plays: ffmpeg decodes an M4A source's padding too.
                QVector<float> plays = decodeRaw({"-i", path});
                if (const auto scan = SourceSampleScan::read(path))
                    plays.resize(std::min<qsizetype>(plays.size(), scan->samples));
                decoded += plays;
                at += s.centiseconds / 100.0;
            }
            decoded = resampled(decoded, chapter.files.first().rate, R, m_root.path());
            if (chapter.span) {
                input.timeRange = MediaTimeRange::fromSeconds(chapter.span->first, chapter.span->second);
                decoded = decoded.mid(std::llround(chapter.span->first * R), std::llround(chapter.span->second * R));
            }
            reference += decoded;
            input.title = QStringLiteral("Chapter %1").arg(chapters.size() + 1);
            chapters.append(input);
        }
        ExportSettings settings;
        settings.cbrBitrateKbps = 96;
        settings.sampleRate = c.rate;
        settings.channels = c.channels;
        // The gapless road declines every one of these books.
        const QString output = m_root.filePath(QStringLiteral("book%1.m4b").arg(made));
        ASSERT_FALSE(m_encoder->encodeGaplessBook(chapters, settings, 3, QUrl::fromLocalFile(output), {}, {}));
        QList<double> decodedSeconds;
        const auto book =
            m_encoder->encodeChapterBook(chapters, settings, 3, QUrl::fromLocalFile(output), {}, {}, std::nullopt, -1,
                                         [&](const QList<double>& seconds) { decodedSeconds = seconds; });
        ASSERT_TRUE(book);
        EXPECT_EQ(leftovers(), QStringList());
        EXPECT_EQ(SourceSampleScan::read(output)->sampleRate, R);

        // Marks where the sources meet, and the book as long as its sources, within a frame.
        ASSERT_EQ(book->chapterStarts.size(), chapters.size());
        ASSERT_EQ(decodedSeconds.size(), chapters.size());
        for (qsizetype i = 0; i < chapters.size(); ++i) {
            SCOPED_TRACE(QStringLiteral("chapter %1").arg(i + 1).toStdString());
            EXPECT_LE(std::abs(std::llround(book->chapterStarts[i] * R) - starts[i]), F);
            const std::int64_t end = i + 1 < chapters.size() ? starts[i + 1] : reference.size();
            EXPECT_LE(std::abs(std::llround(decodedSeconds[i] * R) - (end - starts[i])), F);
        }
        const QVector<float> built = decodeRaw({"-i", output});
        EXPECT_LE(std::abs(built.size() - reference.size()), F);
        EXPECT_LE(std::abs(std::llround(book->audioSeconds * R) - reference.size()), F);

        // Every frame of the book lies as close to its sources as one
        // continuous encode of them does, at the joins of chapters above all.
        const QVector<float> continuous =
            continuousEncode(reference, R, c.channels == ChannelSetting::mono ? 1 : 2, 96, m_root.path());
        ASSERT_GE(continuous.size(), reference.size() - F);
        const qsizetype n = std::min(built.size(), reference.size());
        const double own = largestErrorIn(continuous, reference, 0, n);
        EXPECT_LT(largestErrorIn(built, reference, 0, n), std::max(3 * own, 0.004)) << "continuous encode: " << own;
        for (qsizetype i = 1; i < chapters.size(); ++i) {
            const double join = largestErrorIn(built, reference, starts[i] - 2 * F, starts[i] + 2 * F);
            const double joinOwn = largestErrorIn(continuous, reference, starts[i] - 2 * F, starts[i] + 2 * F);
            EXPECT_LT(join, std::max(3 * joinOwn, 0.004))
                << "at the start of chapter " << i + 1 << "; continuous " << joinOwn;
        }
        if (qEnvironmentVariableIsSet("CHAPTER_ROAD_DEBUG"))
            printf("%s: book %lld samples, sources %lld, largest frame error %.5f (continuous %.5f)\n", c.name,
                   (long long)built.size(), (long long)reference.size(), largestErrorIn(built, reference, 0, n), own);
        QFile::remove(output);
    }
}

// A cancel while the chapters decode, and a refusal once they are decoded
// (a source shorter than it promised), leave no output and no work files.
TEST_F(ChapterRoadTest, ACancelOrARefusalLeavesNothingBehind)
{
    using namespace chapter_road_test;
    QList<ChapterInput> chapters;
    for (int i = 0; i < 6; ++i) {
        ChapterInput chapter;
        chapter.files = {
            QUrl::fromLocalFile(clockFile(QStringLiteral("c%1").arg(i), {"flac", 48000, 2, 300}, 3.0 * i))};
        chapters.append(chapter);
    }
    ExportSettings settings;
    settings.sampleRate = SampleRateOption::hz44100;
    const QString output = m_root.filePath("book.m4b");
    std::atomic<bool> cancel {false};
    EXPECT_THROW(m_encoder->encodeChapterBook(
                     chapters, settings, 2, QUrl::fromLocalFile(output), [&](double) { cancel = true; },
                     [&] { return cancel.load(); }),
                 FFmpegEncoderError);
    EXPECT_FALSE(QFile::exists(output));
    EXPECT_EQ(leftovers(), QStringList());

    QList<double> told;
    EXPECT_THROW(m_encoder->encodeChapterBook(chapters, settings, 2, QUrl::fromLocalFile(output), {}, {}, std::nullopt,
                                              -1,
                                              [&](const QList<double>& seconds) {
                                                  told = seconds;
                                                  throw std::runtime_error("short");
                                              }),
                 std::runtime_error);
    ASSERT_EQ(told.size(), chapters.size());
    for (double seconds : told)
        EXPECT_NEAR(seconds, 3.0, 0.5 / 44100);
    EXPECT_FALSE(QFile::exists(output));
    EXPECT_EQ(leftovers(), QStringList());
}

// A loud stereo source (both channels one −1 dBFS tone) in a mono book: the
// chapter road mixes it down as the gapless road does, to the same level,
// and keeps every peak (its decoded chapters hold more than 16 bits, and
// no sum of channels passes full scale).
TEST_F(ChapterRoadTest, ALoudStereoSourceOnAMonoBookKeepsTheGaplessRoadsLevelAndNoPeakClips)
{
    using namespace chapter_road_test;
    const double amplitude = std::pow(10.0, -1.0 / 20);
    const QString loud = m_root.filePath("loud.flac");
    const QString tone = QStringLiteral("%1*sin(2*PI*440*t)").arg(amplitude, 0, 'f', 6);
    ASSERT_TRUE(TestMedia::runFFmpeg({"-f", "lavfi", "-i",
                                      QStringLiteral("aevalsrc=%1|%1:s=44100:c=stereo:d=2").arg(tone), "-c:a",
                                      "flac", "-sample_fmt", "s32", loud}));
    // Another chapter at another rate sends the book down the chapter road.
    const QString other = clockFile("other", {"wav", 48000, 2, 100}, 0);
    ExportSettings settings;
    settings.cbrBitrateKbps = 128;
    settings.channels = ChannelSetting::mono;
    settings.sampleRate = SampleRateOption::hz44100;
    ChapterInput first;
    first.title = "Loud";
    first.files = {QUrl::fromLocalFile(loud)};
    ChapterInput second;
    second.title = "Other";
    second.files = {QUrl::fromLocalFile(other)};

    const QString gapless = m_root.filePath("gapless.m4b");
    ASSERT_TRUE(m_encoder->encodeGaplessBook({first}, settings, 2, QUrl::fromLocalFile(gapless), {}, {}));
    const QString chapterRoad = m_root.filePath("chapters.m4b");
    ASSERT_FALSE(m_encoder->encodeGaplessBook({first, second}, settings, 2, QUrl::fromLocalFile(chapterRoad), {}, {}));
    ASSERT_TRUE(m_encoder->encodeChapterBook({first, second}, settings, 2, QUrl::fromLocalFile(chapterRoad), {}, {}));

    // The mix of two equal channels is that channel: the tone at −1 dBFS.
    QVector<float> reference(2 * 44100);
    for (qsizetype i = 0; i < reference.size(); ++i)
        reference[i] = float(amplitude * std::sin(2 * M_PI * 440 * double(i) / 44100));
    const QVector<float> viaGapless = decodeRaw({"-i", gapless});
    const QVector<float> viaChapters = decodeRaw({"-i", chapterRoad});
    ASSERT_GE(viaGapless.size(), reference.size() - F);
    ASSERT_GE(viaChapters.size(), reference.size() - F);
    // The level over the tone's middle second, in dB.
    const auto level = [](const QVector<float>& s) {
        const QVector<float> silence(s.size(), 0.0f);
        return 20 * std::log10(rms(s, silence, 22050, 44100));
    };
    EXPECT_NEAR(level(viaGapless), 20 * std::log10(amplitude / std::sqrt(2.0)), 0.1);
    EXPECT_NEAR(level(viaChapters), level(viaGapless), 0.1);
    // No frame lies further from the tone than a frame of the gapless road
    // does (a clipped peak lies 0.1 away), nor than an encode's own error.
    const double own = largestErrorIn(viaGapless, reference, F, reference.size() - F);
    EXPECT_LT(largestErrorIn(viaChapters, reference, F, reference.size() - F), std::max(2 * own, 0.004))
        << "gapless road: " << own;
}

// A 5.1 source on a stereo book is mixed down with the standard coefficients,
// not scaled as a whole: each front channel at its own level on its side,
// centre and surrounds at -3 dB, on the gapless road and the chapter road,
// whole or cut from inside the file.
TEST_F(ChapterRoadTest, AFivePointOneSourceOnAStereoBookIsMixedDownAtTheStandardLevels)
{
    using namespace chapter_road_test;
    constexpr int rate = 48000;
    // A tone of its own in every channel but the LFE, in the order FL FR FC LFE BL BR.
    const double frequencies[] = {500, 700, 1000, 0, 1500, 1700};
    QStringList channels;
    for (const double f : frequencies)
        channels << (f > 0 ? QStringLiteral("0.1*sin(2*PI*%1*t)").arg(f) : QStringLiteral("0"));
    const QString surround = m_root.filePath("surround.flac");
    ASSERT_TRUE(TestMedia::runFFmpeg({"-f", "lavfi", "-i",
                                      QStringLiteral("aevalsrc=%1:s=%2:c=5.1:d=2").arg(channels.join('|')).arg(rate),
                                      "-c:a", "flac", surround}));
    const QString other = clockFile("other", {"wav", 44100, 2, 100}, 0);
    ChapterInput first;
    first.title = "Surround";
    first.files = {QUrl::fromLocalFile(surround)};
    ChapterInput second;
    second.title = "Other";
    second.files = {QUrl::fromLocalFile(other)};
    ExportSettings settings;
    settings.cbrBitrateKbps = 128;
    settings.channels = ChannelSetting::stereo;
    settings.sampleRate = SampleRateOption::hz48000;
    // A chapter cut from inside the file is decoded by a job of its own.
    const auto cutFrom = [](ChapterInput chapter) {
        chapter.timeRange = MediaTimeRange::fromSeconds(0.25, 1.75);
        return chapter;
    };
    // Every road the 5.1 file `source` can take into the stereo book, or a
    // chapter file of its own: each output with the seconds of it checked.
    struct Output {
        QString path;
        double seconds;
    };
    const auto roads = [&](const QString& source, const QString& name) {
        const auto path = [&](const char* road) { return m_root.filePath(name + QLatin1String(road)); };
        ChapterInput chapter = first;
        chapter.files = {QUrl::fromLocalFile(source)};
        // A second from each of two files, cut into pieces first; and the
        // two files joined whole.
        ChapterInput crossFile = chapter;
        crossFile.files = {QUrl::fromLocalFile(source), QUrl::fromLocalFile(source)};
        crossFile.segmentRanges
            = QList<MediaTimeRange>{MediaTimeRange::fromSeconds(0, 1), MediaTimeRange::fromSeconds(1, 1)};
        ChapterInput joined = chapter;
        joined.files = crossFile.files;
        QList<Output> outputs{{path("-gapless.m4b"), 2},
                              {path("-chapters.m4b"), 2},
                              {path("-cut.m4b"), 1.75},
                              {path("-cross-file.m4b"), 2}};
        EXPECT_TRUE(m_encoder->encodeGaplessBook({chapter}, settings, 2, QUrl::fromLocalFile(outputs[0].path), {}, {}));
        const ChapterInput books[] = {chapter, cutFrom(chapter), crossFile};
        for (int k = 0; k < 3; ++k)
            EXPECT_TRUE(m_encoder->encodeChapterBook({books[k], second}, settings, 2,
                                                     QUrl::fromLocalFile(outputs[k + 1].path), {}, {}));
        const struct {
            const char* road;
            ChapterInput chapter;
            OutputFormat format;
            double seconds;
        } chapterFiles[] = {{".m4a", chapter, OutputFormat::m4a, 2},
                            {".mp3", chapter, OutputFormat::mp3, 2},
                            {"-cut.m4a", cutFrom(chapter), OutputFormat::m4a, 1.75},
                            {"-cross-file.m4a", crossFile, OutputFormat::m4a, 2},
                            {"-joined.m4a", joined, OutputFormat::m4a, 4}};
        for (const auto& file : chapterFiles) {
            outputs.append({path(file.road), file.seconds});
            m_encoder->encodeChapterFile(file.chapter, QUrl::fromLocalFile(outputs.last().path), file.format,
                                         settings, 1, 1, {}, std::nullopt, {}, FFmpegCancellationToken());
        }
        for (const auto& output : outputs)
            EXPECT_TRUE(QFile::exists(output.path)) << output.path.toStdString();
        return outputs;
    };

    // dB of `frequency` in channel `channel` of the book against a 0.1 tone, over the middle second.
    const auto level = [&](const QString& book, int channel, double frequency) {
        const QVector<float> s = decodeRaw({"-i", book, "-af", QStringLiteral("pan=mono|c0=c%1").arg(channel)});
        QVector<float> tone(rate);
        for (qsizetype i = 0; i < tone.size(); ++i)
            tone[i] = float(0.1 * std::sin(2 * M_PI * frequency * double(i) / rate));
        return 10 * std::log10(ToneChecks::tonePower(s, rate, rate / 2, rate, frequency)
                               / ToneChecks::tonePower(tone, rate, 0, rate, frequency));
    };
    struct Expected {
        int channel;
        double frequency;
        double dB;
    };
    const Expected expected[] = {{0, 500, 0}, {0, 1000, -3}, {0, 1500, -3}, {1, 700, 0}, {1, 1000, -3}, {1, 1700, -3}};
    for (const Output& output : roads(surround, "quiet")) {
        const QString& book = output.path;
        SCOPED_TRACE(book.toStdString());
        for (const Expected& e : expected)
            EXPECT_NEAR(level(book, e.channel, e.frequency), e.dB, 0.5)
                << "channel " << e.channel << ", " << e.frequency << " Hz";
        EXPECT_LT(level(book, 0, 700), -40) << "the right front stays off the left";
        EXPECT_LT(level(book, 1, 500), -40) << "the left front stays off the right";
    }

    // Loud in every channel, the same mix sums to about 1.9 on each side: it
    // is held under full scale on every road. A mix clipped at full scale
    // (by the encoder, or by the decoded chapter's integer samples) decodes
    // with its flat tops within 0.5 dB of it, so no sample may come that
    // near. (The first tenth of a second is left out: tones this loud
    // starting at once overshoot in any AAC encode, mixed or not. Where two
    // pieces join, the tones run on as in their source, so the join counts.)
    const double loudFrequencies[] = {500, 700, 1000, 60, 1500, 1700};
    QStringList loudChannels;
    for (const double f : loudFrequencies)
        loudChannels << QStringLiteral("0.9*sin(2*PI*%1*t)").arg(f);
    const QString loud = m_root.filePath("loud.flac");
    ASSERT_TRUE(TestMedia::runFFmpeg(
        {"-f", "lavfi", "-i", QStringLiteral("aevalsrc=%1:s=%2:c=5.1:d=2").arg(loudChannels.join('|')).arg(rate),
         "-c:a", "flac", loud}));
    const auto holdsUnderFullScale = [&](const QList<Output>& outputs, int channels) {
        for (const Output& output : outputs)
            for (int channel = 0; channel < channels; ++channel) {
                SCOPED_TRACE(QStringLiteral("%1, channel %2").arg(output.path).arg(channel).toStdString());
                const QVector<float> s
                    = decodeRaw({"-i", output.path, "-af", QStringLiteral("pan=mono|c0=c%1").arg(channel)});
                const qsizetype end = qsizetype(output.seconds * rate);
                ASSERT_GE(s.size(), end - F);
                float peak = 0;
                for (qsizetype i = rate / 10; i < end - F; ++i)
                    peak = std::max(peak, std::abs(s[i]));
                EXPECT_LT(20 * std::log10(peak), -0.5);
            }
    };
    holdsUnderFullScale(roads(loud, "loud"), 2);

    // Into a mono book, the standard matrix as it is built: the centre at
    // full level, the fronts at -3 dB and the surrounds at -6 dB, and the
    // same limiter over a loud mix.
    settings.channels = ChannelSetting::mono;
    const Expected monoExpected[] = {{0, 500, -3}, {0, 700, -3}, {0, 1000, 0}, {0, 1500, -6}, {0, 1700, -6}};
    for (const Output& output : roads(surround, "mono")) {
        SCOPED_TRACE(output.path.toStdString());
        for (const Expected& e : monoExpected)
            EXPECT_NEAR(level(output.path, e.channel, e.frequency), e.dB, 0.5) << e.frequency << " Hz";
    }
    holdsUnderFullScale(roads(loud, "loud-mono"), 1);
}

// Chapters cut from one 48 kHz file at times that are no whole tick of a
// coarse clock: each decoded chapter holds every sample of its span, and
// the book every sample of the file.
TEST_F(ChapterRoadTest, ChaptersOfOddLengthsHoldEverySampleOfTheirSpans)
{
    using namespace chapter_road_test;
    constexpr int R = 48000;
    const QString file = clockFile("long", {"wav", R, 1, 600}, 0);
    const double cuts[] = {0, 1.369002, 2.579419, 4.0004375, 6};
    QList<ChapterInput> chapters;
    for (int i = 0; i + 1 < int(std::size(cuts)); ++i) {
        ChapterInput input;
        input.title = QStringLiteral("Chapter %1").arg(i + 1);
        input.files = {QUrl::fromLocalFile(file)};
        input.timeRange = MediaTimeRange::fromSeconds(cuts[i], cuts[i + 1] - cuts[i]);
        chapters.append(input);
    }
    ExportSettings settings;
    settings.cbrBitrateKbps = 96;
    settings.sampleRate = SampleRateOption::hz48000;
    settings.channels = ChannelSetting::mono;
    QList<double> decodedSeconds;
    const QString output = m_root.filePath("odd.m4b");
    const auto book = m_encoder->encodeChapterBook(chapters, settings, 2, QUrl::fromLocalFile(output), {}, {},
                                                   std::nullopt, -1,
                                                   [&](const QList<double>& seconds) { decodedSeconds = seconds; });
    ASSERT_TRUE(book);
    ASSERT_EQ(decodedSeconds.size(), chapters.size());
    std::int64_t total = 0;
    for (qsizetype i = 0; i < chapters.size(); ++i) {
        const std::int64_t want = std::llround(cuts[i + 1] * R) - std::llround(cuts[i] * R);
        EXPECT_LE(std::abs(std::llround(decodedSeconds[i] * R) - want), 1)
            << "chapter " << i + 1 << ": " << std::llround(decodedSeconds[i] * R) << " samples of " << want;
        total += std::llround(decodedSeconds[i] * R);
    }
    EXPECT_LE(std::abs(total - 6 * R), 2);
}
