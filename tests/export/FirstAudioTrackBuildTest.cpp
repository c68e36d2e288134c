// Parts that hold a second audio track, marked as the file's default: the
// import describes each part by its first audio track, and every road builds
// the book from those first tracks. The book's packets are those of a book
// built from the first tracks alone, and it lasts what the import added up.

#include "ExportRoadSupport.h"
#include "Mp4TestSupport.h"
#include "TestMedia.h"

#include "export/encoding/FFmpegAudioEncoder.h"
#include "export/validation/ExportValidationService.h"
#include "import/AudioMetadataService.h"
#include "media/FFprobeInspector.h"
#include "media/MediaAsset.h"
#include "model/ExportError.h"
#include "platform/ExportDiagnosticLogger.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace first_audio_track {

constexpr int parts = 3;

struct Stream {
    int rate = 44100;
    int channels = 2;
    double seconds = 1.0;
    double frequency = 440;
};

// What part `k` holds: its first track and the second one, marked default.
using Layout = std::function<std::pair<Stream, Stream>(int k)>;

// A part of two AAC tracks, the second one the default.
bool makePart(const QString& path, const Stream& first, const Stream& second)
{
    QStringList args;
    for (const Stream& s : {first, second})
        args << "-f" << "lavfi" << "-i"
             << QString("sine=frequency=%1:sample_rate=%2:duration=%3").arg(s.frequency).arg(s.rate).arg(s.seconds);
    args << "-map" << "0:a" << "-map" << "1:a" << "-c:a" << "aac" << "-b:a" << "64k";
    args << "-ar:a:0" << QString::number(first.rate) << "-ac:a:0" << QString::number(first.channels);
    args << "-ar:a:1" << QString::number(second.rate) << "-ac:a:1" << QString::number(second.channels);
    args << "-disposition:a:0" << "0" << "-disposition:a:1" << "default" << path;
    return TestMedia::runFFmpeg(args);
}

// The book as the import makes it: one chapter per part.
QList<Bookmark> imported(const QStringList& paths)
{
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    const AudioMetadataService importer;
    const QList<Track> tracks = importer.refreshCachedFormats(importer.loadTracks(urls));
    QList<Bookmark> book;
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        Bookmark b;
        b.title = QString("Chapter %1").arg(i + 1);
        b.tracks = {tracks.at(i)};
        book << b;
    }
    return book;
}

// Every packet of the first audio stream: times, size, flags and the bytes' hash.
QStringList packets(const QString& path)
{
    return Mp4Test::ffprobe({"-v", "error", "-select_streams", "a:0", "-show_data_hash", "MD5", "-show_entries",
                             "packet=pts,dts,duration,size,flags,data_hash", "-of", "csv=p=0"},
                            path)
        .split('\n', Qt::SkipEmptyParts);
}

int audioStreams(const QString& path)
{
    return int(Mp4Test::ffprobe({"-v", "error", "-select_streams", "a", "-show_entries", "stream=index", "-of",
                                 "csv=p=0"},
                                path)
                   .split('\n', Qt::SkipEmptyParts)
                   .size());
}

struct Built {
    QStringList files; // the book, or its chapter files in order
    QString log;
};

std::optional<Built> build(const QList<Bookmark>& book, const QString& output, const ExportSettings& settings,
                           const QString& prefs)
{
    auto service = ExportRoadSupport::makeService(prefs);
    BookMetadata metadata;
    metadata.title = QStringLiteral("Two Tracks");
    ExportDiagnosticLogger::shared().startSilentSession();
    const auto outcome = ExportRoadSupport::build(*service, book, metadata, QUrl::fromLocalFile(output), settings);
    Built built;
    built.log = ExportDiagnosticLogger::shared().joinedLines();
    ExportDiagnosticLogger::shared().endSession();
    if (!outcome || !outcome->succeeded()) {
        ADD_FAILURE() << (outcome ? localizedDescription(outcome->error).toStdString() : std::string("no outcome"));
        return std::nullopt;
    }
    if (QFileInfo(output).isDir()) {
        for (const QFileInfo& file : QDir(output).entryInfoList({"*.m4a"}, QDir::Files, QDir::Name))
            built.files << file.filePath();
    } else {
        built.files << output;
    }
    return built;
}

} // namespace first_audio_track

TEST(FirstAudioTrackBuild, EveryRoadBuildsFromTheFirstTrackOfEachPart)
{
    using namespace first_audio_track;
    const auto tone = [](int k) { return ExportRoadSupport::frequency(k); };
    struct Case {
        const char* name;
        Layout layout;
        ExportSettings settings;
        const char* strategy;
    };
    ExportSettings copy;
    ExportSettings reencode;
    reencode.cbrBitrateKbps = 32; // below the parts' 64 kbps: the book is encoded again
    ExportSettings chapterFiles;
    chapterFiles.outputFormat = OutputFormat::m4a;
    // The default track: 22.05 kHz mono, 2 s long.
    const Layout otherFormat = [&](int k) {
        return std::pair{Stream{44100, 2, 1.0 + 0.2 * k, tone(k)}, Stream{22050, 1, 2.0, 3000}};
    };
    // The default track: the same format, another tone, shorter or longer.
    const Layout sameFormat = [&](int k) {
        return std::pair{Stream{44100, 2, 1.0 + 0.2 * k, tone(k)}, Stream{44100, 2, k % 2 ? 2.5 : 0.6, 3000}};
    };
    // The middle part's first track is 32 kHz mono; its default track
    // matches the other parts' first tracks, but it is not what is read.
    const Layout firstDiffers = [&](int k) {
        if (k == 1)
            return std::pair{Stream{32000, 1, 1.2, tone(k)}, Stream{44100, 2, 1.2, 3000}};
        return std::pair{Stream{44100, 2, 1.0, tone(k)}, Stream{22050, 1, 1.0, 3000}};
    };
    const QList<Case> cases = {
        {"other format, copy road", otherFormat, copy, "passthroughConcat"},
        {"other format, re-encode road", otherFormat, reencode, "transcode"},
        {"same format, copy road", sameFormat, copy, "passthroughConcat"},
        {"same format, re-encode road", sameFormat, reencode, "transcode"},
        {"same format, chapter files", sameFormat, chapterFiles, "multiFile"},
        {"a first track unlike the others", firstDiffers, copy, "transcode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // Each part, and beside it its first track alone.
        QStringList twoTrack;
        QStringList firstOnly;
        for (int k = 0; k < parts; ++k) {
            const auto [first, second] = c.layout(k);
            twoTrack << dir.filePath(QString("part%1.m4a").arg(k));
            firstOnly << dir.filePath(QString("first%1.m4a").arg(k));
            ASSERT_TRUE(makePart(twoTrack.last(), first, second));
            ASSERT_TRUE(TestMedia::runFFmpeg({"-i", twoTrack.last(), "-map", "0:a:0", "-c", "copy", firstOnly.last()}));
        }

        // The import describes the first tracks.
        const QList<Bookmark> book = imported(twoTrack);
        ASSERT_EQ(book.size(), parts);
        double total = 0;
        for (int k = 0; k < parts; ++k) {
            const Track& track = book.at(k).tracks.first();
            const Stream first = c.layout(k).first;
            EXPECT_EQ(track.cachedSampleRate(), first.rate) << k;
            EXPECT_EQ(track.cachedChannels(), first.channels) << k;
            EXPECT_NEAR(track.duration(), first.seconds, 0.03) << k;
            total += track.duration();
        }

        const auto got = build(book, dir.filePath(c.settings.outputFormat == OutputFormat::m4b ? "book.m4b" : "book"),
                               c.settings, dir.filePath("prefs.ini"));
        ASSERT_TRUE(got);
        EXPECT_TRUE(got->log.contains(QString("Decision: strategy=") + c.strategy)) << got->log.toStdString();
        const auto reference = build(imported(firstOnly),
                                     dir.filePath(c.settings.outputFormat == OutputFormat::m4b ? "ref.m4b" : "ref"),
                                     c.settings, dir.filePath("prefs.ini"));
        ASSERT_TRUE(reference);
        ASSERT_EQ(got->files.size(), reference->files.size());
        ASSERT_FALSE(got->files.isEmpty());

        // The same packets as the book of the first tracks, and no other track.
        double built = 0;
        for (qsizetype i = 0; i < got->files.size(); ++i) {
            const QString& file = got->files.at(i);
            EXPECT_EQ(audioStreams(file), 1) << file.toStdString();
            const QStringList expected = packets(reference->files.at(i));
            ASSERT_GT(expected.size(), 20);
            EXPECT_EQ(packets(file), expected) << file.toStdString();
            built += ExportRoadSupport::measuredSeconds(file);
        }
        // As long as the import said: a frame per part shorter at most, or
        // the later parts' priming longer.
        const double frame = 1024.0 / 44100;
        EXPECT_GE(built, total - parts * frame) << "imported " << total;
        EXPECT_LE(built, total + 3 * parts * frame) << "imported " << total;
        if (c.settings.outputFormat == OutputFormat::m4b) {
            const AudioSourceFormat format = FFprobeInspector().inspect(got->files.first());
            const ValidationCheck check = ExportValidationService::checkDuration(format, book).first();
            EXPECT_EQ(check.status, ValidationStatus::pass) << check.detail.value_or(QString()).toStdString();
        }
    }
}

// The copy join through ffmpeg (taken when the in-process join cannot run)
// copies the first tracks too.
TEST(FirstAudioTrackBuild, FFmpegCopyJoinTakesTheFirstTracks)
{
    using namespace first_audio_track;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList twoTrack;
    QStringList firstOnly;
    for (int k = 0; k < parts; ++k) {
        twoTrack << dir.filePath(QString("part%1.m4a").arg(k));
        firstOnly << dir.filePath(QString("first%1.m4a").arg(k));
        ASSERT_TRUE(makePart(twoTrack.last(), Stream{44100, 2, 1.0, ExportRoadSupport::frequency(k)},
                             Stream{44100, 2, 0.5, 3000}));
        ASSERT_TRUE(TestMedia::runFFmpeg({"-i", twoTrack.last(), "-map", "0:a:0", "-c", "copy", firstOnly.last()}));
    }
    QStringList joined;
    for (const QStringList& sources : {twoTrack, firstOnly}) {
        const QString list = dir.filePath(QString("list%1.txt").arg(joined.size()));
        FFmpegAudioEncoder::writeTextFile(list, FFmpegAudioEncoder::concatListText(sources, {}, 0, false));
        joined << dir.filePath(QString("joined%1.m4b").arg(joined.size()));
        const auto timing = FFmpegAudioEncoder::joinTiming(sources.first());
        ASSERT_TRUE(TestMedia::runFFmpeg(FFmpegAudioEncoder::copyJoinArguments(parts, list, false, joined.last(), timing)));
    }
    EXPECT_EQ(audioStreams(joined.first()), 1);
    const QStringList expected = packets(joined.last());
    ASSERT_GT(expected.size(), 100);
    EXPECT_EQ(packets(joined.first()), expected);
}
