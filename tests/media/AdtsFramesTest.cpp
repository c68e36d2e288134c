// The length of raw AAC in ADTS frames, counted by its frame headers.

#include "media/AdtsFrames.h"
#include "media/MediaAsset.h"
#include "support/TestMedia.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

TEST(AdtsFrames, FramesAreCountedAroundTagsAndACutEnd)
{
    QTemporaryDir dir;
    const QString plain = dir.filePath("plain.aac");
    const QString tagged = dir.filePath("tagged.aac");
    ASSERT_TRUE(TestMedia::runFFmpeg({"-f", "lavfi", "-i", "sine=duration=1.5:sample_rate=48000", "-c:a", "aac", "-b:a",
                                      "64k", plain}));
    ASSERT_TRUE(TestMedia::runFFmpeg({"-i", plain, "-c", "copy", "-write_id3v2", "1", "-metadata", "title=Tagged",
                                      "-f", "adts", tagged}));
    const auto counted = AdtsFrames::count(plain);
    ASSERT_TRUE(counted);
    EXPECT_EQ(counted->sampleRate, 48000);
    EXPECT_EQ(counted->samples, counted->frames * 1024);
    // ffmpeg's encoder puts out one frame per 1024 samples and one more for its priming and its last part.
    EXPECT_GE(counted->frames, 72);
    EXPECT_LE(counted->frames, 74);

    const QByteArray bytes = readAll(plain);
    const QString cut = dir.filePath("cut.aac");
    writeAll(cut, bytes.left(bytes.size() - 5));
    const QString withV1 = dir.filePath("v1.aac");
    writeAll(withV1, bytes + "TAG" + QByteArray(125, 'x'));
    const QString noise = dir.filePath("noise.aac");
    writeAll(noise, QByteArray(4000, '\x55'));

    struct Row {
        const char* name;
        QString path;
        std::optional<long long> frames;
    };
    const Row rows[] = {
        {"an ID3v2 tag in front", tagged, counted->frames},
        {"the last frame cut short", cut, counted->frames - 1},
        {"an ID3v1 tag behind", withV1, counted->frames},
        {"no frames", noise, std::nullopt},
    };
    for (const Row& r : rows) {
        const auto c = AdtsFrames::count(r.path);
        EXPECT_EQ(c ? std::optional(c->frames) : std::nullopt, r.frames) << r.name;
    }
    EXPECT_TRUE(AdtsFrames::startsLikeAdts(readAll(tagged).left(12)));
    EXPECT_EQ(AdtsFrames::audioSpecificConfig(tagged), QByteArray("\x11\x88", 2)); // AAC-LC, 48 kHz, one channel

    // The length the import reads is the count, not the library's guess from the bit rate.
    const auto asset = MediaAsset::open(tagged, MediaAsset::Clock::now() + std::chrono::seconds(10));
    EXPECT_DOUBLE_EQ(asset->duration(), counted->seconds());
}
