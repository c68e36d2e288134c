/*
 * Compares two ways of learning a media file's format: reading it in process, and parsing the text
 * that ffmpeg prints about it. Small files are made with ffmpeg, summarised by a separate ffmpeg
 * run and then read through the inspectors, and both results must agree. The count of started
 * child processes is compared before and after the reads to show that they start none. Files
 * without audio must be refused both ways.
 */
#include "TestMedia.h"

#include "import/AudioMetadataService.h"
#include "media/FFprobeInspector.h"
#include "media/LibavAudioInspector.h"
#include "media/MediaAsset.h"
#include "media/ProcessSupervision.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

struct Case {
    const char* name;      // file name; its extension picks the container
    QStringList makeArgs;  // ffmpeg arguments before the output
    // Chapters the finished file must hold; rows without any leave this out.
    int chapters = 0;
};

// ffmpeg's printed input summary of `path`, as the format facts were once read.
QString printedSummary(const QString& path)
{
    QProcess p;
    // With no output named, ffmpeg prints the input's facts to standard error and ends with an
    // error, so the exit code is not looked at. If it cannot start, the summary is empty.
    p.start(TestMedia::ffmpegPath(), {"-nostdin", "-hide_banner", "-i", path});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardError());
}

std::optional<double> printedStart(const QString& summary)
{
    // From "Duration: 00:00:02.04, start: 0.025057, bitrate" this takes 0.025057. A summary
    // without a start gives an empty result, not 0.
    const auto m = QRegularExpression(R"(Duration: [^,]+, start: (-?\d+\.\d+))").match(summary);
    return m.hasMatch() ? std::optional<double>(m.captured(1).toDouble()) : std::nullopt;
}

int printedChapters(const QString& summary)
{
    // Each chapter prints one line such as "Chapter #0:1: start 1.000000".
    return int(summary.count(QRegularExpression(R"(Chapter #\d+:\d+: start)")));
}

// What the import's format pass gave when the second opinion came from the printed summary.
std::optional<AudioSourceFormat> formerCombination(const QString& path, const QString& summary)
{
    const QString ext = QFileInfo(path).suffix().toLower();
    std::optional<AudioSourceFormat> ff;
    // A summary that cannot be parsed leaves ff empty, and the media library then decides alone.
    try {
        ff = FFprobeInspector::parseOutput(summary, QFileInfo(path).fileName(), 0);
    } catch (...) {
    }
    // The media library was asked first only for these types.
    static const QStringList mediaLibraryFirst{"mp3", "m4a", "m4b", "mp4", "m4r", "aac", "wav", "aiff", "aif", "caf"};
    // A flac file ends here with the parsed facts, while an mp3 goes on to the media library.
    if (!mediaLibraryFirst.contains(ext) && ff)
        return ff;
    AudioSourceFormat av;
    try {
        av = LibavAudioInspector().inspect(path);
    } catch (...) {
        // May itself be empty, which means that both ways failed.
        return ff;
    }
    // Only AAC in these containers merges the two answers; an mp3 or wav keeps the library's
    // answer.
    const bool mp4 = ext == "m4a" || ext == "m4b" || ext == "mp4";
    if (mp4 && (av.codec == "aac-lc" || av.codec == "aac") && ff)
        return AudioMetadataService::combineFormats(av, *ff);
    return av;
}

void writeChapterMetadata(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A time base of 1/1000 makes the marks milliseconds: three chapters of one second each, as
    // long together as the 3-second tone they are used with.
    f.write(";FFMETADATA1\ntitle=Book\n"
            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n"
            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Two\n"
            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=2000\nEND=3000\ntitle=Three\n");
}

// For 2 seconds at 44100 Hz the source reads sine=frequency=440:sample_rate=44100:duration=2. The
// channel count is a separate option because the generated sine is mono.
QStringList tone(double seconds, int rate, int channels)
{
    return {"-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:sample_rate=%1:duration=%2").arg(rate).arg(seconds),
            "-ac", QString::number(channels)};
}

} // namespace

// The facts read in process equal what ffmpeg's printed summary gave, file by
// file, and the import's combined result is the one it gave before; reading
// them starts no child process.
TEST(FormatFactsInProcess, EqualThePrintedSummaryOverATableOfFiles)
{
    QTemporaryDir dir;
    const QString meta = dir.filePath("chapters.txt");
    writeChapterMetadata(meta);

    const QStringList m4a = {"-c:a", "aac", "-movflags", "+faststart"};
    // In chapters.m4b the metadata file is input 1, hence the 1 in both map options. In
    // soundtrack.mp4 the tone is input 1, behind a video input, so the audio has to be found next
    // to a picture stream.
    const Case cases[] = {
        {"cbr-stereo-44k.mp3", tone(2, 44100, 2) + QStringList{"-c:a", "libmp3lame", "-b:a", "128k"}},
        {"vbr-mono-22k.mp3", tone(2, 22050, 1) + QStringList{"-c:a", "libmp3lame", "-q:a", "5"}},
        {"cbr-mono-48k.mp3", tone(1.5, 48000, 1) + QStringList{"-c:a", "libmp3lame", "-b:a", "64k"}},
        {"lc-stereo-44k.m4a", tone(2, 44100, 2) + m4a + QStringList{"-b:a", "96k"}},
        {"lc-mono-22k.m4a", tone(2, 22050, 1) + m4a + QStringList{"-b:a", "32k"}},
        {"lc-stereo-48k-low.m4a", tone(2, 48000, 2) + m4a + QStringList{"-b:a", "64k"}},
        {"lc-mono-48k.m4b", tone(2, 48000, 1) + m4a + QStringList{"-b:a", "48k", "-f", "mp4"}},
        {"chapters.m4b",
         tone(3, 44100, 2) + QStringList{"-i", meta, "-map", "0:a", "-map_metadata", "1", "-map_chapters", "1"} + m4a
             + QStringList{"-b:a", "64k", "-f", "mp4"},
         3},
        {"soundtrack.mp4",
         QStringList{"-f", "lavfi", "-i", "testsrc=size=96x64:rate=10:duration=2"} + tone(2, 48000, 2)
             + QStringList{"-shortest", "-c:v", "mpeg4", "-c:a", "aac", "-b:a", "80k"}},
        {"pcm-mono-22k.wav", tone(1, 22050, 1)},
        {"stereo-48k.flac", tone(1, 48000, 2)},
    };

    QList<QUrl> urls;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        urls << QUrl::fromLocalFile(path);
        ASSERT_TRUE(TestMedia::runFFmpeg(c.makeArgs + QStringList{path}));
        const QString summary = printedSummary(path);
        const AudioSourceFormat printed = FFprobeInspector::parseOutput(summary, c.name, 0);

        // Taken after the file was made and summarised, as both of those run ffmpeg; the count
        // covers just the three reads below.
        const int startsBefore = ProcessSupervision::startedCount();
        const AudioSourceFormat read = FFprobeInspector().inspect(path);
        const std::optional<AudioSourceFormat> combined = AudioMetadataService::inspectFormat(QUrl::fromLocalFile(path));
        const auto asset = MediaAsset::open(path, MediaAsset::Clock::now() + std::chrono::seconds(10));
        EXPECT_EQ(ProcessSupervision::startedCount(), startsBefore);

        EXPECT_EQ(read.codec, printed.codec);
        EXPECT_EQ(read.codecLongName, printed.codecLongName);
        EXPECT_EQ(read.bitrate, printed.bitrate);
        EXPECT_EQ(read.sampleRate, printed.sampleRate);
        EXPECT_EQ(read.channels, printed.channels);
        EXPECT_DOUBLE_EQ(read.duration, printed.duration);
        EXPECT_EQ(read.format, printed.format);
        // Compares the records with their own ==, while the single checks above show which fact
        // differs.
        EXPECT_EQ(read, printed);

        // The optional is dereferenced next, so an empty one must stop the test here.
        ASSERT_TRUE(combined);
        EXPECT_EQ(*combined, formerCombination(path, summary));

        // A summary without a start time (WAV) means none is known.
        EXPECT_NEAR(asset->startTime(), printedStart(summary).value_or(0), 1e-6);
        EXPECT_EQ(int(asset->chapters().size()), printedChapters(summary));
        // The table's number is checked too, because two readings that both lost the chapters
        // would still agree.
        EXPECT_EQ(int(asset->chapters().size()), c.chapters);
    }

    // The import's whole road for these files, loading and format pass, starts no child either.
    AudioMetadataService service;
    // One count spans loading and refreshing, so a child started by either shows.
    const int startsBefore = ProcessSupervision::startedCount();
    const TrackLoadOutcome loaded = service.loadBatch(urls, false);
    const QList<Track> refreshed = service.refreshCachedFormats(loaded.tracks);
    EXPECT_EQ(ProcessSupervision::startedCount(), startsBefore);
    EXPECT_EQ(loaded.tracks.size(), urls.size());
    for (const Track& t : refreshed)
        EXPECT_TRUE(t.cachedCodec()) << t.url().fileName().toStdString();
}

// A file whose streams hold no audio, and one that is not media, fail as the
// printed summary made them fail: no audio track.
TEST(FormatFactsInProcess, FilesWithoutAudioFailAsBefore)
{
    QTemporaryDir dir;
    const QString video = dir.filePath("silent.mp4"), junk = dir.filePath("junk.m4a");
    ASSERT_TRUE(TestMedia::runFFmpeg({"-f", "lavfi", "-i", "testsrc=size=64x64:rate=5:duration=1", "-an", "-c:v",
                                      "mpeg4", video}));
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4000, 'x'));
    // Flushes the bytes before the file is read through its path.
    f.close();
    for (const QString& path : {video, junk}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_THROW(FFprobeInspector::parseOutput(printedSummary(path), "x", 1), InspectionError);
        try {
            FFprobeInspector().inspect(path);
            // Reached only when inspect returns; without it a missing exception would go
            // unnoticed.
            ADD_FAILURE() << "no failure";
        } catch (const InspectionError& e) {
            EXPECT_EQ(e.kind(), InspectionError::Kind::noAudioTrack);
        }
        // Here the failure comes back as an empty optional, not as an exception.
        EXPECT_FALSE(AudioMetadataService::inspectFormat(QUrl::fromLocalFile(path)));
    }
}
