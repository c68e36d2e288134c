#include "TestMedia.h"
#include "platform/DecodedAudio.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(DecodedSampleCount, CountsEveryDecodedSampleAndReadsThroughAnOverlay)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    // PCM decodes to exactly the samples it holds.
    const QString wav = dir.filePath(QStringLiteral("tone.wav"));
    ASSERT_TRUE(TestMedia::makeTone(wav, 0.5, 8000, 1));
    EXPECT_EQ(DecodedAudio::countSamples(wav), 4000);

    // AAC in MP4: whole 1,024-sample frames; the same through an overlay
    // that changes nothing, none through one that leaves no MP4 file.
    const QString m4a = dir.filePath(QStringLiteral("tone.m4a"));
    ASSERT_TRUE(TestMedia::makeTone(m4a, 1.0, 44100, 2, {"-c:a", "aac", "-b:a", "64k"}));
    const QByteArray bytes = readAll(m4a);
    const auto samples = DecodedAudio::countSamples(m4a);
    ASSERT_TRUE(samples);
    EXPECT_EQ(*samples % 1024, 0);
    EXPECT_GE(*samples, 44100);
    EXPECT_EQ(DecodedAudio::countSamples(m4a, nullptr, {{0, bytes.left(64)}}), samples);
    QString why;
    EXPECT_EQ(DecodedAudio::countSamples(m4a, &why, {{0, QByteArray(bytes.size(), 'z')}}), std::nullopt);
    EXPECT_FALSE(why.isEmpty());
    EXPECT_EQ(readAll(m4a), bytes) << "an overlay is never written";

    // Not media at all, and no file.
    const QString text = dir.filePath(QStringLiteral("notes.m4a"));
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(300, 'z'));
    f.close();
    EXPECT_EQ(DecodedAudio::countSamples(text), std::nullopt);
    EXPECT_EQ(DecodedAudio::countSamples(dir.filePath(QStringLiteral("missing.m4a"))), std::nullopt);
}
