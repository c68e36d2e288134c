#include "TestMedia.h"
#include "export/build/ExportSourceCopies.h"
#include "export/encoding/FFmpegAudioEncoder.h"
#include "media/FFprobeInspector.h"
#include "platform/FileContentIdentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// An ffmpeg that notes every file it is asked to read, then runs the real one.
class CountingFFmpeg {
public:
    explicit CountingFFmpeg(const QString& folder)
        : m_script(QDir(folder).filePath("ffmpeg-counting.sh")), m_log(QDir(folder).filePath("runs.txt"))
    {
        QFile file(m_script);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("#!/bin/sh\ncase \" $* \" in *\" -i \"*) echo \"$*\" >> '%2';; esac\nexec '%1' \"$@\"\n")
                       .arg(TestMedia::ffmpegPath(), m_log)
                       .toUtf8());
        file.close();
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    }
    const QString& path() const { return m_script; }
    int reads() const
    {
        QFile file(m_log);
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return int(file.readAll().count('\n'));
    }

private:
    QString m_script;
    QString m_log;
};

} // namespace

// The export window builds from private copies of the sources: what was read
// from a source holds for its copy, so the copy is not read again, while a
// copy whose bytes changed is.
TEST(SourceCopyFacts, CopiesOfTheSourcesReuseTheirOriginalsFacts)
{
    QTemporaryDir root;
    const QString original = root.filePath("Part 01.mp3");
    ASSERT_TRUE(TestMedia::makeTone(original, 1.0, 22050, 1));
    const CountingFFmpeg ffmpeg(root.path());
    const FFprobeInspector inspector(ffmpeg.path());
    FFmpegAudioEncoder::SourceFormatMemo memo;

    const QUrl source = QUrl::fromLocalFile(original);
    const auto first = FFmpegAudioEncoder::cachedSourceFormats({source}, {}, inspector, 1, &memo);
    ASSERT_TRUE(first.contains(source));
    EXPECT_EQ(first.value(source).sampleRate, 22050);
    const int readsOfOriginal = ffmpeg.reads();

    QDir().mkpath(root.filePath("work"));
    const SandboxFileManager copier(root.filePath("work"));
    const QString folder = copier.createTempDirectory();
    const QList<QUrl> copies = copier.copySources({source}, folder);
    ASSERT_EQ(copies.size(), 1);
    const QUrl copy = copies.first();

    // The copy keeps the original's modification time and counts as the original.
    EXPECT_EQ(QFileInfo(copy.toLocalFile()).lastModified(), QFileInfo(original).lastModified());
    const auto copyIdentity = FileContentIdentity::of(copy.toLocalFile());
    const auto originalIdentity = FileContentIdentity::of(original);
    ASSERT_TRUE(copyIdentity && originalIdentity);
    EXPECT_NE(copyIdentity->inode, originalIdentity->inode);
    EXPECT_EQ(FileContentIdentity::factsOwner(*copyIdentity), *originalIdentity);

    // Through the memo: no read of the copy.
    const auto again = FFmpegAudioEncoder::cachedSourceFormats({copy}, {}, inspector, 1, &memo);
    EXPECT_EQ(again.value(copy), first.value(source));
    EXPECT_EQ(ffmpeg.reads(), readsOfOriginal);

    // Through the track's own facts, as the import recorded them for the
    // original: they hold for the copy the chapters now point at.
    TrackFields f;
    f.id = QUuid::createUuid();
    f.url = source;
    f.duration = 1;
    f.cachedCodec = QStringLiteral("mp3");
    f.cachedBitrate = 32000;
    f.cachedSampleRate = 22050;
    f.cachedChannels = 1;
    f.cachedFileModificationDate = QFileInfo(original).lastModified().toUTC();
    f.cachedFileSize = std::uint64_t(QFileInfo(original).size());
    const Track onCopy = Track(f).withURL(copy);
    const auto fromTrack = FFmpegAudioEncoder::cachedSourceFormats({copy}, {onCopy}, inspector, 1);
    EXPECT_EQ(fromTrack.value(copy).sampleRate, 22050);
    EXPECT_EQ(ffmpeg.reads(), readsOfOriginal);

    // A copy whose bytes changed is no longer the original's: its facts are read anew.
    ASSERT_TRUE(memo.find(copy.toLocalFile()));
    {
        QFile changed(copy.toLocalFile());
        ASSERT_TRUE(changed.open(QIODevice::Append));
        changed.write(QByteArray(417, '\0'));
    }
    EXPECT_FALSE(memo.find(copy.toLocalFile()));
    const auto reread = FFmpegAudioEncoder::cachedSourceFormats({copy}, {}, inspector, 1, &memo);
    EXPECT_EQ(reread.value(copy).sampleRate, 22050);
    EXPECT_TRUE(memo.find(copy.toLocalFile()));
    SandboxFileManager::cleanup(folder);
}
