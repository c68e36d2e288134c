/*
 * Tests the description of a source's audio without opening a media file. One test builds it from
 * a path's extension and a known duration, the other asks it whether it is AAC, below the target
 * bit rate or already in the target layout. The settings it is compared with are small local
 * types, so the real export settings are not needed.
 */
#include "media/AudioSourceFormat.h"

#include <gtest/gtest.h>

namespace {

// The shape of the export settings the predicates read.
namespace fake {
enum class ChannelSetting { automatic, mono, stereo };
enum class SampleRateOption { automatic, hz22050, hz32000, hz44100, hz48000 };
// Automatic has no rate of its own and gives nullopt, which leaves the source's rate unrestricted.
std::optional<int> sampleRateHz(SampleRateOption o)
{
    switch (o) {
    case SampleRateOption::hz22050: return 22050;
    case SampleRateOption::hz32000: return 32000;
    case SampleRateOption::hz44100: return 44100;
    case SampleRateOption::hz48000: return 48000;
    default: return std::nullopt;
    }
}
// A default object asks for nothing: automatic layout and no bit rate. Tests set just the field
// they are about.
struct Settings {
    ChannelSetting channels = ChannelSetting::automatic;
    SampleRateOption sampleRate = SampleRateOption::automatic;
    std::optional<std::int64_t> cbrBitrateKbps;
};
} // namespace fake

// The defaults describe stereo at 44.1 kHz with an unknown bit rate, so a call names only what
// differs from that.
AudioSourceFormat source(const char* codec, std::optional<std::int64_t> bitrate = std::nullopt, int channels = 2,
                         int rate = 44100)
{
    AudioSourceFormat f;
    f.codec = codec;
    f.codecLongName = codec;
    f.bitrate = bitrate;
    f.channels = channels;
    f.sampleRate = rate;
    return f;
}

} // namespace

TEST(AudioSourceFormatTest, FallbackFromTheExtension)
{
    struct Case { const char* path; const char* codec; std::optional<QString> format; };
    // The extension is matched without regard to case. For .mp4 and .aac the codec stays "unknown"
    // though the format is still filled in; with no extension the format is missing as well.
    const Case cases[] = {
        {"/a/b.mp3", "mp3", "mp3"},           {"/a/b.M4B", "aac", "mov,mp4,m4a,3gp,3g2,mj2"},
        {"/a/b.flac", "flac", "flac"},        {"/a/b.wav", "pcm_s16le", "wav"},
        {"/a/b.aif", "pcm_s16be", "aiff"},    {"/a/b.ogg", "opus", "ogg"},
        {"/a/b.wma", "wmav2", "asf"},         {"/a/b.wv", "wavpack", "wv"},
        {"/a/b.mp4", "unknown", "mp4"},       {"/a/b.aac", "unknown", "aac"},
        {"/a/noext", "unknown", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto f = AudioSourceFormat::fromFileExtension(c.path, 12.5);
        EXPECT_EQ(f.codec, QString::fromLatin1(c.codec)) << c.path;
        EXPECT_EQ(f.codecLongName, f.codec);
        EXPECT_EQ(f.format, c.format) << c.path;
        EXPECT_FALSE(f.bitrate);
        // Rate and channels are assumed values, the same for each path; the bit rate is left empty
        // rather than guessed.
        EXPECT_EQ(f.sampleRate, 44100);
        EXPECT_EQ(f.channels, 2);
        EXPECT_EQ(f.duration, 12.5);
    }
}

TEST(AudioSourceFormatTest, Predicates)
{
    for (const char* codec : {"aac", "AAC-LC", "he-aac", "he-aacv2"})
        EXPECT_TRUE(source(codec).isAAC()) << codec;
    for (const char* codec : {"xhe-aac", "mp3", "alac"})
        EXPECT_FALSE(source(codec).isAAC()) << codec;

    fake::Settings unset;
    // An unknown source bit rate does not count as below the target.
    EXPECT_FALSE(source("mp3").isBelowTargetBitrate(unset));
    EXPECT_TRUE(source("mp3", 87272).isBelowTargetBitrate(unset));
    // Without a chosen bit rate the border lies between 87272 and 87273 bits per second.
    EXPECT_FALSE(source("mp3", 87273).isBelowTargetBitrate(unset));
    fake::Settings high;
    high.cbrBitrateKbps = 128;
    // 96000 passed the border used above, but a setting of 128 kbps moves it up.
    EXPECT_TRUE(source("mp3", 96000).isBelowTargetBitrate(high));

    fake::Settings automatic;
    // Automatic accepts any rate and channel count here, but the codec must still be AAC, as the
    // mp3 line shows.
    EXPECT_TRUE(source("he-aac", 48000, 2, 22050).matchesTargetLayout(automatic));
    EXPECT_FALSE(source("mp3").matchesTargetLayout(automatic));
    fake::Settings mono;
    mono.channels = fake::ChannelSetting::mono;
    EXPECT_FALSE(source("aac-lc").matchesTargetLayout(mono));
    EXPECT_TRUE(source("aac-lc", std::nullopt, 1).matchesTargetLayout(mono));
    fake::Settings at48k;
    at48k.sampleRate = fake::SampleRateOption::hz48000;
    EXPECT_FALSE(source("aac-lc").matchesTargetLayout(at48k));
    EXPECT_TRUE(source("aac-lc", std::nullopt, 2, 48000).matchesTargetLayout(at48k));
}
