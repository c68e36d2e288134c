/*
 * Checks the decoding probe that works inside this process: an intact file gives zero errors, a
 * damaged one a count, and one that is missing or not audio gives no value. A fake ffmpeg then
 * shows that canDecodeAudio judges the two generated files without starting the program.
 */
#include "FakeTools.h"
#include "FreshConfig.h"
#include "MediaFixtures.h"

#include "media/AudioStreamProbe.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(InProcessDecodeProbe, CountsDecodeErrorsWithoutStartingFfmpeg)
{
    QTemporaryDir dir;
    const QString clean = dir.filePath("clean.m4a"), damaged = dir.filePath("damaged.m4b");
    ASSERT_TRUE(MediaFixtures::makeLcM4a(clean, 2));
    ASSERT_TRUE(MediaFixtures::makeDamagedM4a(damaged, 2));
    EXPECT_EQ(AudioStreamProbe::decodeErrorsInProcess(clean), std::optional<int>(0));
    const std::optional<int> errors = AudioStreamProbe::decodeErrorsInProcess(damaged);
    ASSERT_TRUE(errors);
    // Noise fails in a varying number of frames, so only a lower bound is checked.
    EXPECT_GE(*errors, 3);
    // Nothing to open: the probe leaves the judgement to the ffmpeg program.
    EXPECT_EQ(AudioStreamProbe::decodeErrorsInProcess(dir.filePath("missing.m4a")), std::nullopt);
    QFile text(dir.filePath("words.m4a"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not audio at all");
    text.close();
    EXPECT_EQ(AudioStreamProbe::decodeErrorsInProcess(text.fileName()), std::nullopt);

    // A file this process decodes never starts the program.
    FreshConfig config;
    FakeTools tools;
    const QString marker = tools.folder() + "/ran";
    // The marker file is the evidence here: it exists only if the script was run.
    tools.add("ffmpeg", "touch '" + marker + "'; exit 0");
    EXPECT_TRUE(AudioStreamProbe::canDecodeAudio(clean));
    EXPECT_FALSE(AudioStreamProbe::canDecodeAudio(damaged));
    EXPECT_FALSE(QFile::exists(marker));
}
