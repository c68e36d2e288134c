/*
 * Feeds hand-written ffprobe banners to the static parser, then runs the inspector itself on small
 * generated media files. The banner cases pin down codec names, rates, channel counts, duration
 * and container name without starting a process. The file cases go through a real ffprobe, singly
 * and in batches, and include files that must be refused with an InspectionError.
 */
#include "MediaFixtures.h"

#include "media/FFprobeInspector.h"

#include <gtest/gtest.h>

namespace {

// Ends in a newline so that a test can append its stream lines directly. The container's 70 kb/s
// differs from the rates in the stream lines, which shows where a parsed bitrate came from.
const QString kHeader = "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '/b/a.m4a':\n"
                        "  Duration: 00:01:02.50, start: 0.000000, bitrate: 70 kb/s\n";

AudioSourceFormat parse(const QString& text)
{
    return FFprobeInspector::parseOutput(text, "a.m4a", 1);
}

} // namespace

TEST(FFprobeInspectorTest, AacProfilesBecomeCodecNames)
{
    struct Case { const char* stream; const char* codec; };
    // For aac the text in brackets decides the name: no profile counts as LC, and one without a
    // name of its own, such as Main, gives plain "aac". Other codecs keep the name ffprobe prints.
    const Case cases[] = {
        {"Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, stereo, fltp, 64 kb/s", "aac-lc"},
        {"Audio: aac (HE-AAC) (mp4a / 0x6134706D), 44100 Hz, stereo, fltp", "he-aac"},
        {"Audio: aac (HE-AACv2) (mp4a / 0x6134706D), 44100 Hz, stereo, fltp", "he-aac"},
        {"Audio: aac (SBR+PS), 44100 Hz, stereo, fltp", "he-aacv2"},
        {"Audio: aac, 44100 Hz, stereo, fltp", "aac-lc"},
        {"Audio: aac (Main) (mp4a / 0x6134706D), 44100 Hz, stereo", "aac"},
        {"Audio: mp3, 44100 Hz, mono, fltp, 64 kb/s", "mp3"},
        {"Audio: pcm_s16le ([1][0][0][0] / 0x0001), 44100 Hz, 2 channels, s16, 1411 kb/s", "pcm_s16le"},
    };
    for (const auto& c : cases) {
        const auto f = parse(kHeader + "  Stream #0:0(und): " + c.stream + "\n");
        EXPECT_EQ(f.codec, QString::fromLatin1(c.codec)) << c.stream;
        EXPECT_EQ(f.codecLongName, f.codec);
    }
}

TEST(FFprobeInspectorTest, ReadsRatesChannelsDurationAndContainer)
{
    auto f = parse(kHeader + "  Stream #0:0(und): Audio: aac (LC), 22050 Hz, mono, fltp, 64 kb/s\n");
    EXPECT_EQ(f.bitrate, 64000); // the stream's rate wins over the container's 70 kb/s
    EXPECT_EQ(f.sampleRate, 22050);
    EXPECT_EQ(f.channels, 1);
    // 00:01:02.50 is 60 + 2.5 seconds.
    EXPECT_DOUBLE_EQ(f.duration, 62.5);
    // Only the first name of the comma-separated container list is kept.
    EXPECT_EQ(f.format, QStringLiteral("mov"));

    // The two N/A fields end differently: an unknown duration becomes 0, while an unknown bitrate
    // stays unset.
    f = parse("Input #0, matroska,webm, from 'x.mka':\n  Duration: N/A, bitrate: N/A\n"
              "  Stream #0:0: Audio: opus, 48000 Hz, 5.1, fltp\n");
    EXPECT_EQ(f.format, QStringLiteral("matroska"));
    EXPECT_EQ(f.duration, 0);
    EXPECT_FALSE(f.bitrate);
    EXPECT_EQ(f.channels, 2); // a layout name counts as two
    EXPECT_EQ(f.sampleRate, 48000);

    f = parse(kHeader + "  Stream #0:0: Audio: flac, 6 channels, s32\n");
    EXPECT_EQ(f.channels, 6);
    EXPECT_EQ(f.sampleRate, 44100); // default
    EXPECT_EQ(f.bitrate, 70000);    // container rate
}

TEST(FFprobeInspectorTest, FirstAudioStreamDescribesTheFile)
{
    // The cover picture comes first and the second audio stream differs in codec, rate and
    // bitrate, so choosing the wrong stream fails the checks below.
    const auto f = parse(kHeader + "  Stream #0:0: Video: mjpeg (Baseline), yuvj420p, 600x600 (attached pic)\n"
                                   "  Stream #0:1: Audio: mp3, 48000 Hz, stereo, fltp, 128 kb/s\n"
                                   "  Stream #0:2: Audio: aac (LC), 22050 Hz, mono, fltp, 32 kb/s\n");
    EXPECT_EQ(f.codec, QStringLiteral("mp3"));
    EXPECT_EQ(f.sampleRate, 48000);
    EXPECT_EQ(f.bitrate, 128000);
}

TEST(FFprobeInspectorTest, NoAudioStreamIsNoAudioTrack)
{
    try {
        parse(kHeader + "  Stream #0:0: Video: mpeg4, yuv420p, 64x64\n");
        // Reached only if the parser returned instead of throwing.
        FAIL();
    } catch (const InspectionError& e) {
        EXPECT_EQ(e.kind(), InspectionError::Kind::noAudioTrack);
        EXPECT_EQ(e.description(), QStringLiteral("No audio track found in a.m4a"));
    }
}

TEST(FFprobeInspectorTest, InspectsRealFiles)
{
    QTemporaryDir dir;
    const QString mp3 = dir.filePath("tone.mp3"), m4a = dir.filePath("lc.m4a"), video = dir.filePath("v.mp4"),
                  cut = dir.filePath("cut.m4a");
    ASSERT_TRUE(TestMedia::makeTone(mp3, 2.0, 44100, 1));
    ASSERT_TRUE(MediaFixtures::makeLcM4a(m4a));
    ASSERT_TRUE(MediaFixtures::makeVideoOnly(video));
    // The fixture writes its index at the front, so the first 700 bytes hold only part of it and
    // no audio can be located.
    ASSERT_TRUE(MediaFixtures::truncateCopy(m4a, cut, 700)); // inside the index

    FFprobeInspector inspector;
    ASSERT_FALSE(inspector.ffprobePath().isEmpty());
    const auto a = inspector.inspect(mp3);
    EXPECT_EQ(a.codec, QStringLiteral("mp3"));
    EXPECT_EQ(a.format, QStringLiteral("mp3"));
    EXPECT_EQ(a.channels, 1);
    EXPECT_NEAR(a.duration, 2.0, 0.1);

    const auto b = inspector.inspect(m4a);
    EXPECT_EQ(b.codec, QStringLiteral("aac-lc"));
    EXPECT_EQ(b.format, QStringLiteral("mov"));
    EXPECT_EQ(b.channels, 2);
    ASSERT_TRUE(b.bitrate);
    // The encoder only aims at 96 kb/s, so anything within 10 kb/s of it passes.
    EXPECT_NEAR(double(*b.bitrate), 96000, 10000);

    EXPECT_THROW(inspector.inspect(video), InspectionError);
    EXPECT_THROW(inspector.inspect(cut), InspectionError);
}

TEST(FFprobeInspectorTest, BatchThrowsTheFailureAndHandlesEmptyLists)
{
    FFprobeInspector inspector;
    EXPECT_TRUE(inspector.inspectBatch({}, 4).isEmpty());

    QTemporaryDir dir;
    QStringList paths;
    for (int i = 0; i < 4; ++i) {
        paths << dir.filePath(QStringLiteral("t%1.mp3").arg(i));
        ASSERT_TRUE(TestMedia::makeTone(paths.last(), 0.5));
    }
    const auto all = inspector.inspectBatch(paths, 2);
    // Results are looked up by path; the size check shows that no file was lost.
    ASSERT_EQ(all.size(), 4);
    EXPECT_EQ(all.value(paths[3]).codec, QStringLiteral("mp3"));

    const QString video = dir.filePath("v.mp4");
    ASSERT_TRUE(MediaFixtures::makeVideoOnly(video));
    // One file without audio makes the whole batch throw, even though the other four can be
    // inspected.
    EXPECT_THROW(inspector.inspectBatch(paths + QStringList{video}, 3), InspectionError);
}
