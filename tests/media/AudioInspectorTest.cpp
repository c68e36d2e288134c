/*
 * Tests the audio inspector on two levels. Its static helpers, which name codecs and containers,
 * read decoder cookies and measure tags, get hand-made values from tables. After that inspect()
 * runs on small files that ffmpeg or the test itself writes into a temporary folder. An accepted
 * file comes back as an AudioSourceFormat, while a refusal arrives as an exception, so the later
 * tests catch it and check its kind or text. Tests that need files make their own QTemporaryDir
 * and can run in any order.
 */
#include "MediaFixtures.h"

#include "platform/CancellationToken.h"
#include "media/LibavAudioInspector.h"
#include "media/MediaAsset.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

namespace {

// Packs four characters into one number with the first in the top byte, so ".mp3" becomes
// 0x2E6D7033. The array reference of length five (four characters and the closing zero) makes a
// literal of any other length a compile error.
constexpr quint32 id(const char (&s)[5])
{
    // The step through quint8 matters where char is signed: a character above 0x7F would otherwise
    // be sign-extended and set all the bits above its own byte.
    return (quint32(quint8(s[0])) << 24) | (quint32(quint8(s[1])) << 16) | (quint32(quint8(s[2])) << 8)
        | quint32(quint8(s[3]));
}

// Takes ints because values above 0x7F, such as 0xEB, would be a narrowing error in a braced list
// of signed char. Each value is cut to one byte.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

} // namespace

TEST(AudioInspectorTest, CodecNamesFromFormatIdentifiers)
{
    struct Case { quint32 formatId; const char* shortName; const char* displayName; };
    // Most rows are fixed pairs. The " ab " row shows what happens to other printable identifiers:
    // the outer spaces go, and the display name is the upper-case form. The last row starts with a
    // byte outside ASCII and gives "unknown" rather than a garbled name.
    const Case cases[] = {
        {id(".mp3"), "mp3", "MP3 (MPEG Audio Layer 3)"},
        {id("aac "), "aac-lc", "AAC (Advanced Audio Coding)"},
        {id("aach"), "he-aac", "AAC-HE (High Efficiency AAC)"},
        {id("aacp"), "he-aacv2", "AAC-HEv2 (High Efficiency AAC v2)"},
        {id("twvq"), "aac-lc", "AAC-LC"},
        {id("usac"), "xhe-aac", "xHE-AAC (MPEG-D USAC, Extended HE-AAC)"},
        {id("lpcm"), "pcm", "PCM (Pulse Code Modulation)"},
        {id("oggv"), "vorbis", "Vorbis"},
        {id("ac-3"), "ac-3", "AC-3"},
        {id(" ab "), "ab", "AB"},
        {0xA0616263, "unknown", "UNKNOWN"},
    };
    for (const auto& c : cases) {
        const auto names = LibavAudioInspector::codecNames(c.formatId);
        EXPECT_EQ(names.shortName, QString::fromLatin1(c.shortName)) << c.shortName;
        EXPECT_EQ(names.displayName, QString::fromLatin1(c.displayName)) << c.shortName;
    }
}

TEST(AudioInspectorTest, ContainerNamesFromTheExtension)
{
    struct Case { const char* path; const char* container; };
    // The case of the extension does not matter (.M4B, .WAV). Several extensions share one
    // container name, as .oga and .opus both give "ogg", while .mka keeps its own.
    const Case cases[] = {{"/a/b.M4B", "mov,mp4,m4a,3gp,3g2,mj2"}, {"/a/b.mp4", "mov,mp4,m4a,3gp,3g2,mj2"},
                          {"/a/b.mp3", "mp3"}, {"/a/b.oga", "ogg"}, {"/a/b.opus", "ogg"}, {"/a/b.aif", "aiff"},
                          {"/a/b.WAV", "wav"}, {"/a/b.mka", "mka"}, {"/a/noext", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(LibavAudioInspector::containerName(c.path), QString::fromLatin1(c.container)) << c.path;
}

// The stream rate decides together with the cookie. The same SBR object type 5 is he-aac at 22050
// Hz but aac-lc at 44100 Hz, and a sync extension that announces SBR is likewise ignored at 44100
// Hz. The object type is reported as the cookie states it, even where the codec name falls back to
// aac-lc.
TEST(AudioInspectorTest, CookieAnalysisFindsHeAac)
{
    // An objectType of nullopt means that the cookie was too short to read; the codec is then
    // still expected to be aac-lc, with the flag off.
    struct Case { QByteArray cookie; int streamRate; const char* codec; bool he; std::optional<int> objectType; };
    const Case cases[] = {
        {bytes({0x12, 0x10}), 44100, "aac-lc", false, 2},             // LC 44.1 kHz stereo
        {bytes({0x2B, 0x90}), 22050, "he-aac", true, 5},              // SBR object, 22.05 kHz core
        {bytes({0xEB, 0x88}), 22050, "he-aacv2", true, 29},           // PS object, 22.05 kHz core
        {bytes({0x2A, 0x10}), 44100, "aac-lc", false, 5},             // SBR object at a 44.1 kHz core
        {bytes({0x13, 0x90, 0x56, 0xE5, 0x80}), 22050, "he-aac", true, 2}, // LC with an SBR sync extension
        {bytes({0x12, 0x10, 0x56, 0xE5, 0x80}), 44100, "aac-lc", false, 2},
        // LC at 22.05 kHz whose sync extension says "no SBR", as ffmpeg's encoder writes it.
        {bytes({0x13, 0x90, 0x56, 0xE5, 0x00}), 22050, "aac-lc", false, 2},
        {bytes({0x13, 0x90, 0x56, 0xE5}), 22050, "aac-lc", false, 2},
        {bytes({0x2B}), 22050, "aac-lc", false, std::nullopt},        // too short
        {bytes({0x2B, 0x90, 0x00}), 22050, "he-aac", true, 5},        // 3 bytes: a bare configuration
        // Inside an elementary-stream descriptor: the configuration follows tag 5 and its length.
        {bytes({0x03, 0x19, 0x00, 0x00, 0x00, 0x04, 0x11, 0x40, 0x15, 0x00, 0x00, 0x00, 0x00, 0x01, 0xF4, 0x00,
                0x00, 0x01, 0xF4, 0x00, 0x05, 0x02, 0x2B, 0x90, 0x06, 0x01, 0x02}),
         22050, "he-aac", true, 5},
    };
    for (const auto& c : cases) {
        const auto r = LibavAudioInspector::analyseCookie(c.cookie, c.streamRate);
        // The rows have no names, so the cookie in hex tells which one failed.
        EXPECT_EQ(r.codec, QString::fromLatin1(c.codec)) << c.cookie.toHex().constData();
        EXPECT_EQ(r.heFlag, c.he) << c.cookie.toHex().constData();
        EXPECT_EQ(r.objectType, c.objectType) << c.cookie.toHex().constData();
    }
}

// The object type is the first five bits. 0x12 is 00010 010, which gives 2. Five set bits, 31, are
// an escape: the type is then 32 plus the next six bits.
TEST(AudioInspectorTest, AudioObjectTypeReadsTheEscapeForxHeAac)
{
    EXPECT_EQ(MediaAsset::audioObjectType(bytes({0x12, 0x10})), 2);
    // In bits this is 11111 001010 and padding: the escape, then 10, so 32 + 10 = 42, the type of
    // xHE-AAC.
    EXPECT_EQ(MediaAsset::audioObjectType(bytes({0xF9, 0x40})), 42); // 31 escape + 10
    // After the five escape bits only three of the six that must follow are left, so there is no
    // answer rather than a wrong one.
    EXPECT_EQ(MediaAsset::audioObjectType(bytes({0xF9})), std::nullopt);
    EXPECT_EQ(MediaAsset::audioObjectType(QByteArray()), std::nullopt);
}

// The tag bytes must be taken off the file size before a bit rate is worked out from it, or a
// large cover picture would count as audio.
TEST(AudioInspectorTest, TagOverheadCountsId3v2AndId3v1)
{
    QTemporaryDir dir;
    // Writes a tag, 64000 bytes in place of audio and, if asked, an ID3v1 tag. It returns the path
    // with the size of the data; the file is closed when the lambda ends, before a caller reads
    // it.
    auto write = [&](const QString& name, bool v1, bool footer) {
        // The length is given because the literal holds a zero byte, at which a plain C string
        // would end.
        QByteArray data("ID3\x04\x00", 5);
        // 0x10 is the flag bit for a footer in an ID3v2.4 header.
        data.append(char(footer ? 0x10 : 0x00));
        // Tag sizes use seven bits per byte: 0x1F is 31 and 0x76 is 118, so 31 * 128 + 118 = 4086.
        // The ten header bytes are not part of that number.
        data.append(bytes({0x00, 0x00, 0x1F, 0x76})); // 4086: header and body make 4096
        data.append(QByteArray(4086, 'x'));
        data.append(QByteArray(64000, 'a'));
        if (v1)
            data.append("TAG").append(QByteArray(125, ' '));
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(data);
        return std::pair{dir.filePath(name), std::uint64_t(data.size())};
    };
    auto [plain, plainSize] = write("a.mp3", false, false);
    EXPECT_EQ(LibavAudioInspector::tagOverhead(plain, plainSize), 4096u);
    // The size is 4096 + 64000 = 68096 bytes. Without the tag that is 64000 * 8 / 4 = 128000 bits
    // per second; with it the result would be 136192.
    EXPECT_EQ((plainSize - 4096) * 8 / 4, 128000u); // 4 s of audio: 128 kb/s
    auto [both, bothSize] = write("b.mp3", true, true);
    // The ten footer bytes are counted from the flag alone, since write() adds none to the file.
    // The 128 are the ID3v1 tag: "TAG" and 125 bytes.
    EXPECT_EQ(LibavAudioInspector::tagOverhead(both, bothSize), 4096u + 10 + 128);
    // A file that cannot be read has no overhead, whatever size the caller passes.
    EXPECT_EQ(LibavAudioInspector::tagOverhead(dir.filePath("missing"), 1000), 0u);
}

TEST(AudioInspectorTest, ErrorTexts)
{
    // Durations keep a decimal even when whole, so -1 reads "-1.0", while the timeout below prints
    // a plain "30".
    EXPECT_EQ(InspectionError::invalidDuration("a.m4a", -1).description(),
              QStringLiteral("Invalid audio duration: -1.0 seconds in a.m4a"));
    EXPECT_EQ(InspectionError::invalidDuration("a.m4a", std::nan("")).description(),
              QStringLiteral("Invalid audio duration: nan seconds in a.m4a"));
    // Very large values change to exponent form, while 360000.5 stays in plain decimals. Infinity
    // and NaN have spellings of their own.
    EXPECT_EQ(InspectionError::shortestDouble(1e20), QStringLiteral("1e+20"));
    EXPECT_EQ(InspectionError::shortestDouble(360000.5), QStringLiteral("360000.5"));
    EXPECT_EQ(InspectionError::shortestDouble(-INFINITY), QStringLiteral("-inf"));
    EXPECT_EQ(InspectionError::timeout("a.m4a", 30).description(),
              QStringLiteral("Inspection timed out after 30 seconds for a.m4a"));
    EXPECT_EQ(InspectionError::invalidSampleRate("a", 0).description(), QStringLiteral("Invalid sample rate: 0 Hz in a"));
    EXPECT_EQ(InspectionError::invalidChannelCount("a", 9).description(), QStringLiteral("Invalid channel count: 9 in a"));
}

TEST(AudioInspectorTest, InspectsRealFiles)
{
    QTemporaryDir dir;
    const QString mp3 = dir.filePath("tone.mp3"), m4a = dir.filePath("lc.M4B"), video = dir.filePath("v.mp4");
    ASSERT_TRUE(TestMedia::makeTone(mp3, 2.0, 44100, 1));
    ASSERT_TRUE(MediaFixtures::makeLcM4a(m4a));
    ASSERT_TRUE(MediaFixtures::makeVideoOnly(video));

    LibavAudioInspector inspector;
    const auto a = inspector.inspect(mp3);
    EXPECT_EQ(a.codec, QStringLiteral("mp3"));
    EXPECT_EQ(a.codecLongName, QStringLiteral("MP3 (MPEG Audio Layer 3)"));
    EXPECT_EQ(a.format, QStringLiteral("mp3"));
    EXPECT_EQ(a.channels, 1);
    EXPECT_EQ(a.sampleRate, 44100);
    // MP3 holds whole frames of 1152 samples, about 26 ms at 44.1 kHz, and the encoder adds some
    // padding, so the length cannot be exactly 2 s.
    EXPECT_NEAR(a.duration, 2.0, 0.1);
    // A missing bit rate becomes 0 here and fails the check, instead of being read from an empty
    // optional.
    EXPECT_NEAR(double(a.bitrate.value_or(0)), 64000, 1000);

    // AAC-LC at 96 kb/s stereo: the decoder configuration says LC, so the
    // bit rate per channel does not make it HE-AAC.
    const auto b = inspector.inspect(m4a);
    EXPECT_EQ(b.codec, QStringLiteral("aac-lc"));
    EXPECT_EQ(b.codecLongName, QStringLiteral("AAC (Advanced Audio Coding)"));
    EXPECT_EQ(b.format, QStringLiteral("mov,mp4,m4a,3gp,3g2,mj2"));
    EXPECT_EQ(b.channels, 2);
    EXPECT_NEAR(double(b.bitrate.value_or(0)), 96000, 10000);
    EXPECT_NEAR(b.duration, 3.0, 0.1);

    // A try block instead of EXPECT_THROW, because the kind of the error is checked too. FAIL()
    // catches the case where nothing is thrown.
    try {
        inspector.inspect(video);
        FAIL();
    } catch (const InspectionError& e) {
        EXPECT_EQ(e.kind(), InspectionError::Kind::noAudioTrack);
    }
    // A path without a file is reported by the media layer's own error type, while the file
    // without audio above opened and was then refused.
    EXPECT_THROW(inspector.inspect(dir.filePath("missing.m4a")), MediaFrameworkError);
}

// The rate and channel limits: 192 kHz and 8 channels pass, beyond them the
// file is refused with the limit it broke (made as plain PCM, which any rate
// and channel count can be).
TEST(AudioInspectorTest, RatesAndChannelsBeyondTheLimitsAreRefused)
{
    QTemporaryDir dir;
    // Makes a WAV file with one sine source per channel, 40 Hz apart (220 Hz, 260 Hz and so on),
    // and merges them into one stream. Gives false if ffmpeg does not start, takes over a minute
    // or exits with an error.
    const auto pcm = [&](const QString& name, int rate, int channels) {
        QStringList arguments{"-v", "error", "-y"};
        for (int i = 0; i < channels; ++i)
            arguments << "-f" << "lavfi" << "-i"
                      << QStringLiteral("sine=frequency=%1:duration=0.3:sample_rate=%2").arg(220 + 40 * i).arg(rate);
        // A single source is already the mono stream wanted and goes to the output without a
        // filter.
        if (channels > 1)
            arguments << "-filter_complex" << QStringLiteral("amerge=inputs=%1").arg(channels);
        arguments << "-c:a" << "pcm_s16le" << dir.filePath(name);
        QProcess ffmpeg;
        ffmpeg.start(TestMedia::ffmpegPath(), arguments);
        return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0;
    };
    struct Case {
        const char* name;
        int rate;
        int channels;
        // The kind of error expected, or nullopt where the file must be accepted.
        std::optional<InspectionError::Kind> refused;
    };
    // Each limit is tried from both sides while the other value stays ordinary, so a refusal can
    // only come from the limit under test.
    const Case cases[] = {
        {"192k.wav", 192000, 1, std::nullopt},
        {"384k.wav", 384000, 1, InspectionError::Kind::invalidSampleRate},
        {"8ch.wav", 44100, 8, std::nullopt},
        {"9ch.wav", 44100, 9, InspectionError::Kind::invalidChannelCount},
    };
    LibavAudioInspector inspector;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(pcm(QString::fromLatin1(c.name), c.rate, c.channels));
        try {
            const AudioSourceFormat format = inspector.inspect(dir.filePath(QString::fromLatin1(c.name)));
            EXPECT_FALSE(c.refused) << "accepted";
            EXPECT_EQ(format.sampleRate, c.rate);
            EXPECT_EQ(format.channels, c.channels);
        } catch (const InspectionError& e) {
            // Stops here for a file that should have passed; the next line would otherwise read an
            // empty optional.
            ASSERT_TRUE(c.refused) << e.description().toStdString();
            EXPECT_EQ(e.kind(), *c.refused);
            EXPECT_TRUE(e.description().endsWith(QString::fromLatin1(c.name))) << e.description().toStdString();
        }
    }
}

// A source may last 100 hours and no longer. The files are 8 kHz 8-bit mono
// PCM whose audio is a hole in the file (nothing of it is on the disk).
TEST(AudioInspectorTest, OneHundredHoursIsTheLongestSource)
{
    QTemporaryDir dir;
    // Writes the 44 header bytes of a WAV file by hand and then stretches the file to its full
    // length, so nearly 3 GB of samples need no writing.
    const auto wav = [&](const QString& name, quint32 seconds) {
        // One byte per sample at 8000 samples per second. The longer file has 360001 * 8000 =
        // 2880008000 bytes, which fits in 32 unsigned bits but not in signed ones.
        const quint32 data = seconds * 8000u;
        QByteArray header;
        // Copies the number as it lies in memory, which is the little-endian order WAV needs only
        // on a little-endian machine.
        const auto u32 = [&](quint32 v) { header.append(reinterpret_cast<const char*>(&v), 4); };
        const auto u16 = [&](quint16 v) { header.append(reinterpret_cast<const char*>(&v), 2); };
        header.append("RIFF");
        // The RIFF size leaves out its own first eight bytes: 44 - 8 = 36, plus the samples.
        u32(36 + data);
        header.append("WAVEfmt ");
        u32(16);
        u16(1);    // PCM
        u16(1);    // one channel
        u32(8000); // samples per second
        u32(8000); // bytes per second
        u16(1);    // bytes per frame
        u16(8);    // bits per sample
        header.append("data");
        u32(data);
        QFile file(dir.filePath(name));
        // Header first, then resize(), which extends the file behind it. The sum is done in 64
        // bits.
        return file.open(QIODevice::WriteOnly) && file.write(header) == header.size() && file.resize(44 + qint64(data));
    };
    struct Case {
        const char* name;
        quint32 seconds;
        bool refused;
    };
    // 100 * 3600 = 360000 seconds is still accepted; one second more is refused.
    const Case cases[] = {{"hundred.wav", 360000, false}, {"longer.wav", 360001, true}};
    LibavAudioInspector inspector;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(wav(QString::fromLatin1(c.name), c.seconds));
        try {
            const AudioSourceFormat format = inspector.inspect(dir.filePath(QString::fromLatin1(c.name)));
            EXPECT_FALSE(c.refused) << "accepted";
            EXPECT_NEAR(format.duration, double(c.seconds), 1.0);
        } catch (const InspectionError& e) {
            ASSERT_TRUE(c.refused) << e.description().toStdString();
            EXPECT_EQ(e.kind(), InspectionError::Kind::invalidDuration);
            EXPECT_EQ(e.description(), QStringLiteral("Invalid audio duration: 360001.0 seconds in longer.wav"));
        }
    }
}

// The two ways to stop a load end in different exceptions: the inspector's own time limit in
// InspectionError, a cancelled token in MediaLoadInterrupted.
TEST(AudioInspectorTest, DeadlineAndCancellationStopTheLoad)
{
    QTemporaryDir dir;
    const QString m4a = dir.filePath("a.m4a");
    ASSERT_TRUE(MediaFixtures::makeLcM4a(m4a, 1));

    LibavAudioInspector inspector;
    // With a limit of zero the deadline has passed before the load starts, so the result does not
    // depend on the speed of the machine.
    inspector.setTimeLimit(std::chrono::milliseconds(0));
    try {
        inspector.inspect(m4a);
        FAIL();
    } catch (const InspectionError& e) {
        EXPECT_EQ(e.kind(), InspectionError::Kind::timeout);
    }

    ManualCancellationToken token;
    token.cancel();
    try {
        // A new inspector, because the one above keeps its zero limit and could time out before
        // the token is looked at.
        LibavAudioInspector().inspect(m4a, &token);
        FAIL();
    } catch (const MediaLoadInterrupted& e) {
        EXPECT_TRUE(e.wasCancelled());
    }
}
