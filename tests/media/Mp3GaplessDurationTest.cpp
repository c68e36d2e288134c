// Durations are what a player plays: an MP3's encoder delay and padding are
// not audio when its gapless header says so.

#include "media/MediaAsset.h"
#include "media/Mp3GaplessInfo.h"

#include "TestMedia.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Seconds of audio ffmpeg's decoder gives for the file.
double decodedSeconds(const QString& path, int rate)
{
    QProcess ffmpeg;
    ffmpeg.start(TestMedia::ffmpegPath(), {"-v", "error", "-i", path, "-ac", "1", "-ar", QString::number(rate), "-f",
                                           "s16le", "-"});
    if (!ffmpeg.waitForFinished(30000))
        return -1;
    return double(ffmpeg.readAllStandardOutput().size()) / 2.0 / rate;
}

} // namespace

TEST(Mp3GaplessDuration, DurationsMatchWhatIsDecoded)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* name;
        QStringList encode;
        int rate;
        double tolerance; // a file without gapless header is as long as its frames
    };
    const QList<Case> cases = {
        {"lame-44100.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 44100, 0.001},
        {"lame-vbr-mono-22050.mp3", {"-c:a", "libmp3lame", "-q:a", "4", "-ac", "1"}, 22050, 0.001},
        {"lame-48000.mp3", {"-c:a", "libmp3lame", "-b:a", "64k"}, 48000, 0.001},
        {"aac.m4a", {"-c:a", "aac", "-b:a", "64k"}, 44100, 0.001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(c.name);
        QStringList args{"-f", "lavfi", "-i", QString("sine=frequency=440:sample_rate=%1:duration=5").arg(c.rate)};
        args << c.encode << path;
        ASSERT_TRUE(TestMedia::runFFmpeg(args));
        const auto asset = MediaAsset::open(path, MediaAsset::Clock::now() + std::chrono::seconds(10));
        EXPECT_NEAR(asset->duration(), 5.0, c.tolerance);
        if (QString(c.name).endsWith(".mp3")) {
            EXPECT_NEAR(asset->duration(), decodedSeconds(path, c.rate), c.tolerance);
            ASSERT_FALSE(asset->tracks().isEmpty());
            EXPECT_NEAR(asset->tracks().first().duration, 5.0, c.tolerance);
        }
    }

    // Without any header the frames are all there is to go by: counted, not
    // guessed from the first frame's bit rate (which a VBR file's are not).
    // Tags before and after the audio are no frames.
    struct Bare {
        const char* name;
        QStringList encode;
        int rate;
    };
    const QString tagged3000 = "title=" + QString(3000, 'x');
    const QList<Bare> bares = {
        {"bare-cbr.mp3", {"-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0"}, 44100},
        {"bare-vbr.mp3", {"-c:a", "libmp3lame", "-q:a", "2", "-write_xing", "0"}, 44100},
        {"bare-vbr-22050.mp3", {"-c:a", "libmp3lame", "-q:a", "2", "-ac", "1", "-write_xing", "0"}, 22050},
        {"bare-vbr-tags.mp3", {"-c:a", "libmp3lame", "-q:a", "2", "-metadata", tagged3000, "-id3v2_version", "3",
                               "-write_id3v1", "1", "-write_xing", "0"}, 44100},
        {"bare-layer2.mp3", {"-c:a", "mp2", "-b:a", "192k", "-f", "mp2"}, 48000},
    };
    for (const Bare& c : bares) {
        SCOPED_TRACE(c.name);
        const QString bare = dir.filePath(c.name);
        // A tone that grows from a hum, with noise over it: a VBR encoder
        // spends few bits on the start and many later.
        QStringList args{"-f", "lavfi", "-i",
                         QString("aevalsrc=0.5*sin(2*PI*330*t)*t/8+0.1*(random(0)-0.5)*t/4:s=%1:d=8").arg(c.rate)};
        args << c.encode << bare;
        ASSERT_TRUE(TestMedia::runFFmpeg(args));
        EXPECT_FALSE(Mp3GaplessInfo::read(bare));
        const auto counted = Mp3GaplessInfo::countFrames(bare);
        ASSERT_TRUE(counted);
        const double decoded = decodedSeconds(bare, c.rate);
        EXPECT_NEAR(counted->seconds(), decoded, 0.5 / c.rate);
        const auto asset = MediaAsset::open(bare, MediaAsset::Clock::now() + std::chrono::seconds(10));
        EXPECT_NEAR(asset->duration(), decoded, 0.5 / c.rate);
        ASSERT_FALSE(asset->tracks().isEmpty());
        EXPECT_NEAR(asset->tracks().first().duration, decoded, 0.5 / c.rate);
        ASSERT_TRUE(asset->containerDurationMicroseconds());
        EXPECT_NEAR(double(*asset->containerDurationMicroseconds()) / 1e6, decoded, 1e-5);
    }
    // A file that begins with a header frame goes by the count it states.
    EXPECT_FALSE(Mp3GaplessInfo::countFrames(dir.filePath("lame-44100.mp3")));

    // An ID3v2 tag in front of the audio is skipped.
    const QString tagged = dir.filePath("tagged.mp3");
    ASSERT_TRUE(TestMedia::runFFmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=5", "-c:a",
                                      "libmp3lame", "-b:a", "128k", "-metadata", "title=" + QString(3000, 'x'),
                                      "-id3v2_version", "3", tagged}));
    const auto info = Mp3GaplessInfo::read(tagged);
    ASSERT_TRUE(info);
    EXPECT_NEAR(info->seconds(), 5.0, 0.001);
}

TEST(Mp3GaplessDuration, DamagedHeadersAreNotBelieved)
{
    // A header frame from a real encoder, then damaged in turn.
    QTemporaryDir dir;
    const QString path = dir.filePath("a.mp3");
    ASSERT_TRUE(TestMedia::runFFmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "libmp3lame", path}));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray good = file.read(4096);
    ASSERT_TRUE(Mp3GaplessInfo::parse(good));
    const qsizetype tag = good.indexOf("Info") >= 0 ? good.indexOf("Info") : good.indexOf("Xing");
    ASSERT_GT(tag, 0);

    QByteArray noFrames = good;
    for (int i = 8; i < 12; ++i)
        noFrames[tag + i] = 0;
    QByteArray hugePadding = good;
    hugePadding[tag + 8] = 0;
    hugePadding[tag + 9] = 0;
    hugePadding[tag + 10] = 0;
    hugePadding[tag + 11] = 1; // one frame, far less than delay and padding
    for (const QByteArray& bytes : {noFrames, hugePadding, good.left(tag + 20), QByteArray(), QByteArray("ID3\x04\x00\x00\x7f\x7f\x7f\x7f", 10)})
        EXPECT_FALSE(Mp3GaplessInfo::parse(bytes));
}

// The decoder trims the delay and padding only for the encoders known to
// write them: for any other encoder name the file is as long as its frames,
// and a duration that left them out would run short of what is decoded.
TEST(Mp3GaplessDuration, OnlyTheEncodersTheDecoderTrimsForCount)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString original = dir.filePath("original.mp3");
    ASSERT_TRUE(TestMedia::runFFmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3", "-c:a",
                                      "libmp3lame", "-b:a", "96k", original}));
    QFile file(original);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    // The encoder name follows the header's frame count, byte count, table
    // of contents and quality: 4 + 4 + 4 + 100 + 4 bytes after the tag name.
    const qsizetype tag = bytes.indexOf("Info") >= 0 ? bytes.indexOf("Info") : bytes.indexOf("Xing");
    ASSERT_GT(tag, 0);
    const qsizetype name = tag + 4 + 4 + 4 + 4 + 100 + 4;
    ASSERT_EQ(bytes.mid(name, 4), QByteArray("Lavc"));

    const struct {
        QByteArray encoder;
        bool trimmed;
    } cases[] = {{"LAME", true}, {"Lavf", true}, {"Lavc", true}, {"GOGO", false}, {QByteArray(4, '\0'), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoder.toHex().toStdString());
        QByteArray renamed = bytes;
        renamed.replace(name, 4, c.encoder);
        const QString path = dir.filePath("renamed-" + QString::fromLatin1(c.encoder.toHex()) + ".mp3");
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_EQ(out.write(renamed), renamed.size());
        out.close();
        EXPECT_EQ(Mp3GaplessInfo::read(path).has_value(), c.trimmed);
        const auto asset = MediaAsset::open(path, MediaAsset::Clock::now() + std::chrono::seconds(10));
        const double decoded = decodedSeconds(path, 44100);
        EXPECT_NEAR(asset->duration(), decoded, 0.001);
        if (c.trimmed)
            EXPECT_NEAR(decoded, 3.0, 0.001);
        else
            EXPECT_GT(decoded, 3.02);
    }
}
