// The media libraries are loaded on first use. When one cannot be loaded, the
// error names it, every libav function fails without crashing, and the
// features that read media fail with that error.

#include "platform/Libav.h"

#include "export/encoding/GaplessJoin.h"
#include "export/encoding/SourceSampleScan.h"
#include "export/strategies/AudioPacketTimeline.h"
#include "import/tags/BookMetadataExtractor.h"
#include "media/AudioStreamProbe.h"
#include "media/InspectionError.h"
#include "media/MediaAsset.h"
#include "platform/SoundClip.h"

#include "TestMedia.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The pointer to member picks which of the library names to replace. The others keep their
// installed names, so a load can fail only because of the one swapped in.
Libav::LibraryFiles withMissing(QString Libav::LibraryFiles::*library, const QString& name)
{
    Libav::LibraryFiles files = Libav::installedFiles();
    files.*library = name;
    return files;
}

} // namespace

TEST(Libav, TheInstalledLibrariesLoadWithEveryFunction)
{
    const Libav::Loaded loaded = Libav::load(Libav::installedFiles());
    ASSERT_TRUE(loaded.ok()) << loaded.error.toStdString();
    EXPECT_STREQ(loaded.functions.avcodec_get_name(AV_CODEC_ID_AAC), "aac");
    AVPacket* packet = loaded.functions.av_packet_alloc();
    ASSERT_NE(packet, nullptr);
    // av_packet_free takes the address of the pointer and sets it to null, which shows that the
    // loaded function really ran.
    loaded.functions.av_packet_free(&packet);
    EXPECT_EQ(packet, nullptr);
    EXPECT_TRUE(Libav::available());
    EXPECT_TRUE(Libav::loadError().isEmpty());
}

TEST(Libav, AMissingLibraryIsNamedAndItsFunctionsFailSafely)
{
    const Libav::LibraryFiles installed = Libav::installedFiles();
    struct Case {
        const char* what;
        Libav::LibraryFiles files;
        QString named;
    };
    const QList<Case> cases = {
        {"no libavutil", withMissing(&Libav::LibraryFiles::avutil, "libavutil-missing.so.0"), "libavutil-missing.so.0"},
        {"no libavcodec", withMissing(&Libav::LibraryFiles::avcodec, "libavcodec-missing.so.0"),
         "libavcodec-missing.so.0"},
        {"no libavformat", withMissing(&Libav::LibraryFiles::avformat, "libavformat-missing.so.0"),
         "libavformat-missing.so.0"},
        // A library that loads but lacks the functions asked of it.
        {"libavutil in libavformat's place", withMissing(&Libav::LibraryFiles::avformat, installed.avutil),
         installed.avutil},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Libav::Loaded loaded = Libav::load(c.files);
        ASSERT_FALSE(loaded.ok());
        // In the last case the named file exists and can be loaded, so the error must come from
        // looking up functions in it and still name the file at fault.
        EXPECT_TRUE(loaded.error.contains(c.named)) << loaded.error.toStdString();
        // Nothing half-loaded is handed out: every function is the failing one.
        const Libav::Functions& av = loaded.functions;
        AVFormatContext* context = nullptr;
        EXPECT_EQ(av.avformat_open_input(&context, "file:/nonexistent", nullptr, nullptr), AVERROR(ENOSYS));
        EXPECT_EQ(context, nullptr);
        EXPECT_EQ(av.avformat_alloc_context(), nullptr);
        EXPECT_EQ(av.av_packet_alloc(), nullptr);
        EXPECT_EQ(av.avcodec_get_name(AV_CODEC_ID_AAC), nullptr);
        EXPECT_EQ(av.av_strerror(AVERROR_EOF, nullptr, 0), AVERROR(ENOSYS));
        // These two return nothing, so the check is simply that calling them with null does not
        // crash.
        av.av_packet_unref(nullptr);
        av.avformat_close_input(&context);
    }
}

TEST(Libav, WithoutTheLibrariesReadingMediaFailsWithTheirName)
{
    QTemporaryDir dir;
    const QString tone = dir.filePath("tone.m4a");
    // The tone is made and read into memory while the installed libraries are in use, so the
    // failures below cannot come from a bad file.
    ASSERT_TRUE(TestMedia::makeTone(tone, 1, 44100, 2, {"-c:a", "aac", "-b:a", "64k"}));
    QFile file(tone);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const QString missing = QStringLiteral("libavformat-missing.so.0");
    const QString joined = dir.filePath("joined.m4a");
    const auto deadline = MediaAsset::Clock::now() + std::chrono::seconds(30);

    {
        // The replacement lasts until the closing brace. The checks after the block rely on the
        // installed libraries being back by then.
        const Libav::ScopedLibraries without(withMissing(&Libav::LibraryFiles::avformat, missing));
        EXPECT_FALSE(Libav::available());
        EXPECT_TRUE(Libav::loadError().contains(missing));

        try {
            MediaAsset::open(tone, deadline);
            // ADD_FAILURE records the failure but lets the test go on, so the other readers are
            // still checked.
            ADD_FAILURE() << "the file was read without libavformat";
        } catch (const MediaFrameworkError& e) {
            // The message has to name both the library that is missing and the file that was being
            // opened.
            EXPECT_TRUE(e.description().contains(missing)) << e.what();
            EXPECT_TRUE(e.description().contains("tone.m4a")) << e.what();
        }

        QString error;
        EXPECT_FALSE(SourceSampleScan::read(tone, &error));
        EXPECT_TRUE(error.contains(missing)) << error.toStdString();

        // join returns its error as text, and an empty string means success, as the last call in
        // this test shows.
        const QString joinError = GaplessJoin::join({{tone, 0, 10, 0}}, joined);
        EXPECT_TRUE(joinError.contains(missing)) << joinError.toStdString();
        // No output may be left behind by the failed join. The later join writes to the same path,
        // so this also ensures that the file found at the end came from that one.
        EXPECT_FALSE(QFile::exists(joined));

        EXPECT_FALSE(AudioPacketTimeline::read(tone));
        EXPECT_FALSE(AudioStreamProbe::decodeErrorsInProcess(tone));
        EXPECT_TRUE(BookMetadataExtractor::loadChapterGroups(tone).isEmpty());
        EXPECT_FALSE(SoundClip::isPlayableAudio(bytes));
    }

    // The process's own libraries again: the same file reads.
    EXPECT_TRUE(Libav::available());
    // The deadline is a fixed point in time set before the block, so both calls to open share the
    // same 30 seconds.
    EXPECT_NE(MediaAsset::open(tone, deadline), nullptr);
    EXPECT_TRUE(SourceSampleScan::read(tone));
    EXPECT_TRUE(AudioPacketTimeline::read(tone));
    EXPECT_EQ(AudioStreamProbe::decodeErrorsInProcess(tone), 0);
    EXPECT_TRUE(SoundClip::isPlayableAudio(bytes));
    EXPECT_TRUE(GaplessJoin::join({{tone, 0, 10, 0}}, joined).isEmpty());
    EXPECT_TRUE(QFile::exists(joined));
}
