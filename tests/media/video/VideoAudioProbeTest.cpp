/*
 * Checks how a video's tracks, titles, chapters, duration and cover are found, first from text in
 * the form ffmpeg prints and then from real files. The parse tests need no process: they feed in
 * stream lines or a whole description and compare the fields. The run tests probe fixture videos,
 * cover the two errors a probe can raise here, and finally hold the in-process result against the
 * parsed printout of the same file. That last comparison relies on the parser, so a parser fault
 * can show up there as well.
 */
#include "media/video/VideoAudioProbe.h"
#include "media/ProcessSupervision.h"

#include "VideoFixtures.h"
#include "TestMedia.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// One printed stream line with the facts expected from it. An empty optional means that the line
// does not state the fact, which must not be read as zero or as an empty text.
struct StreamCase {
    const char* line;
    // Empty for a missing tag and also for the placeholders "und" and "none"; other tags are
    // expected in lower case.
    std::optional<QString> language;
    QString codec;
    std::optional<int> sampleRate;
    // Derived from the layout when the line gives no number: stereo is 2, 5.1 is 6 and 7.1 is 8.
    std::optional<int> channels;
    std::optional<QString> layout;
    // In bits per second, so "448 kb/s" becomes 448 * 1000 = 448000.
    std::optional<qint64> bitrate;
    bool isDefault;
};

} // namespace

TEST(VideoAudioProbeParse, StreamLinesOfFFmpeg51)
{
    // Each line bends the format in one way: a "(side)" suffix that is dropped from the layout, a
    // hexadecimal id after the stream number, an HE-AACv2 profile that turns "aac" into "he-aac",
    // an upper-case language, a bare channel count that yields no layout, a missing bitrate, and a
    // line that ends after the codec.
    const StreamCase cases[] = {
        {"  Stream #0:2(jpn): Audio: ac3, 48000 Hz, 5.1(side), fltp, 448 kb/s", QStringLiteral("jpn"),
         QStringLiteral("ac3"), 48000, 6, QStringLiteral("5.1"), 448000, false},
        {"  Stream #0:1[0x2](eng): Audio: aac (LC) (mp4a / 0x6134706D), 48000 Hz, stereo, fltp, 128 kb/s (default)",
         QStringLiteral("eng"), QStringLiteral("aac"), 48000, 2, QStringLiteral("stereo"), 128000, true},
        {"  Stream #0:1(und): Audio: aac (HE-AACv2) (mp4a / 0x6134706D), 44100 Hz, stereo, fltp, 32 kb/s",
         std::nullopt, QStringLiteral("he-aac"), 44100, 2, QStringLiteral("stereo"), 32000, false},
        {"  Stream #0:3(GER): Audio: pcm_s24le, 48000 Hz, 4 channels, s32 (24 bit), 4608 kb/s", QStringLiteral("ger"),
         QStringLiteral("pcm_s24le"), 48000, 4, std::nullopt, 4608000, false},
        {"  Stream #0:1: Audio: opus, 48000 Hz, 7.1, fltp (default)", std::nullopt, QStringLiteral("opus"), 48000, 8,
         QStringLiteral("7.1"), std::nullopt, true},
        {"  Stream #0:4(none): Audio: truehd", std::nullopt, QStringLiteral("truehd"), std::nullopt, std::nullopt,
         std::nullopt, std::nullopt, false},
    };
    for (const StreamCase& c : cases) {
        // Adds the input line to every failure message, since the checks below are the same for
        // all cases.
        SCOPED_TRACE(c.line);
        const VideoAudioStream s = VideoAudioProbe::parseAudioStream(QString::fromUtf8(c.line), 3);
        // The index is the one passed in. It is not read from the line, whose stream numbers here
        // differ from case to case.
        EXPECT_EQ(s.audioIndex, 3);
        EXPECT_EQ(s.language, c.language);
        EXPECT_EQ(s.codec, c.codec);
        EXPECT_EQ(s.sampleRate, c.sampleRate);
        EXPECT_EQ(s.channels, c.channels);
        EXPECT_EQ(s.channelLayout, c.layout);
        EXPECT_EQ(s.bitrate, c.bitrate);
        EXPECT_EQ(s.isDefault, c.isDefault);
        // A stream's title stands in the metadata lines beneath it, so a single stream line can
        // never supply one.
        EXPECT_FALSE(s.title);
    }
}

TEST(VideoAudioProbeParse, BlocksGiveTitlesAttachmentsPicturesAndDuration)
{
    // Titles appear under the container, a chapter, a video stream and audio streams, so each must
    // be credited to the block it stands in. The attachments come in an order that tests which one
    // is chosen as the cover.
    const QString text = QStringLiteral(
        "Input #0, matroska,webm, from 'film.mkv':\n"
        "  Metadata:\n"
        "    title           : My Movie \n"
        "    title           : Second title\n"
        "  Duration: 00:01:02.50, start: 0.000000, bitrate: 529 kb/s\n"
        "  Chapter #0:0: start 0.000000, end 30.000000\n"
        "    Metadata:\n"
        "      title           : Chapter One\n"
        "  Stream #0:0: Video: mpeg4 (Simple Profile), yuv420p, 64x64, 25 fps\n"
        "    Metadata:\n"
        "      title           : Picture\n"
        "  Stream #0:1(eng): Audio: aac (LC), 44100 Hz, mono, fltp (default)\n"
        "    Metadata:\n"
        "      title           : Main\n"
        "      title           : Ignored\n"
        "  Stream #0:2(jpn): Audio: ac3, 48000 Hz, 5.1(side), fltp, 448 kb/s\n"
        "    Metadata:\n"
        "      title           : Commentary\n"
        "  Stream #0:3: Attachment: none\n"
        "    Metadata:\n"
        "      filename        : ../evil.jpg\n"
        "  Stream #0:4: Attachment: none\n"
        "    Metadata:\n"
        "      filename        : back.PNG\n"
        "      mimetype        : application/octet-stream\n"
        "  Stream #0:5: Attachment: none\n"
        "    Metadata:\n"
        "      filename        : later.jpg\n"
        "  Stream #0:6: Video: mjpeg (Baseline), yuvj420p, 32x32, 90k tbn (attached pic)\n"
        "    Metadata:\n"
        "      filename        : cover.jpg\n"
        "      mimetype        : image/jpeg\n"
        "  Stream #0:7: Video: png, rgb24, 32x32, 90k tbn (attached pic)\n");
    const VideoProbeResult r = VideoAudioProbe::parse(text);
    // One minute and 2.5 seconds make 62.5.
    EXPECT_DOUBLE_EQ(r.duration, 62.5);
    // The first title of the container wins and its trailing blank is trimmed. The chapter's title
    // further down must not replace it.
    EXPECT_EQ(r.containerTitle, QStringLiteral("My Movie"));
    EXPECT_TRUE(r.hasChapters);
    ASSERT_EQ(r.audioStreams.size(), 2);
    // The first title counts within a stream's block as well, so "Ignored" has no effect.
    EXPECT_EQ(r.audioStreams[0].title, QStringLiteral("Main"));
    EXPECT_EQ(r.audioStreams[1].title, QStringLiteral("Commentary"));
    // Counts audio streams only: container stream 2 is the second audio stream and gets index 1.
    EXPECT_EQ(r.audioStreams[1].audioIndex, 1);
    // The unsafe name is passed over, the next one is taken although its MIME type is generic and
    // its extension is in capitals, and "later.jpg" comes too late.
    EXPECT_EQ(r.attachmentImageFilename, QStringLiteral("back.PNG"));
    // Unlike audioIndex this is the container's own stream number. Streams 6 and 7 are both
    // attached pictures, and the first one is kept.
    EXPECT_EQ(r.attachedPictureStream, 6);

    // An attached picture whose file name is unsafe is not a cover.
    const VideoProbeResult unsafe = VideoAudioProbe::parse(QStringLiteral(
        "  Stream #0:1: Audio: aac, 44100 Hz, mono\n"
        "  Stream #0:2: Video: mjpeg, 32x32 (attached pic)\n"
        "    Metadata:\n"
        "      filename        : ../../x.jpg\n"));
    // The name arrives after the stream line, so a picture already noted has to be given up again
    // when its name turns out to be unsafe.
    EXPECT_FALSE(unsafe.attachedPictureStream);
    // An MP4 cover has no file name and is used as it is.
    EXPECT_EQ(VideoAudioProbe::parse(QStringLiteral("  Stream #0:1: Audio: aac, 44100 Hz, mono\n"
                                                    "  Stream #0:2[0x0]: Video: mjpeg, 32x32 (attached pic)\n"))
                  .attachedPictureStream,
              2);

    // Parsing text without audio is not an error in itself; the list is just empty. The exception
    // for a video without audio comes from probe().
    EXPECT_TRUE(VideoAudioProbe::parse(QString()).audioStreams.isEmpty());
    EXPECT_TRUE(VideoAudioProbe::parse(QStringLiteral("  Stream #0:0: Video: h264, 64x64\n")).audioStreams.isEmpty());
}

TEST(VideoAudioProbeParse, AttachmentNamesAndLabels)
{
    // Letters, digits, dots, dashes and underscores pass, and the case of the extension does not
    // matter.
    for (const char* ok : {"cover.jpg", "cover.JPG", "a-b_c.1.jpeg", "x.png"})
        EXPECT_TRUE(VideoAudioProbe::isSafeAttachmentFilename(QString::fromLatin1(ok))) << ok;
    // Each name breaks one rule: a path, a leading dot, a type that is no picture, a length of 252
    // + 4 = 256 characters, a blank, either kind of slash, no name at all, and an embedded null
    // character that C functions would take for the end of the name.
    for (const QString& bad : {QStringLiteral("../x.jpg"), QStringLiteral(".hidden.png"), QStringLiteral("font.ttf"),
                               QString(252, QLatin1Char('a')) + QStringLiteral(".jpg"), QStringLiteral("my cover.jpg"),
                               QStringLiteral("a/b.jpg"), QStringLiteral("a\\b.jpg"), QString(),
                               QStringLiteral("a") + QChar(0) + QStringLiteral(".jpg")})
        EXPECT_FALSE(VideoAudioProbe::isSafeAttachmentFilename(bad)) << bad.toStdString();

    // The title leads the label. With both a layout and a channel count present, the layout is
    // shown.
    VideoAudioStream commentary;
    commentary.title = QStringLiteral("Commentary");
    commentary.codec = QStringLiteral("ac3");
    commentary.channelLayout = QStringLiteral("5.1");
    commentary.channels = 6;
    EXPECT_EQ(commentary.displayLabel(), QStringLiteral("Commentary · AC-3 · 5.1"));
    // Without a title the name of the language leads, and without a layout the channel count is
    // written as "2 ch".
    VideoAudioStream german;
    german.language = QStringLiteral("ger");
    german.codec = QStringLiteral("pcm_s24le");
    german.channels = 2;
    EXPECT_EQ(german.displayLabel(), QStringLiteral("German · PCM · 2 ch"));
    // "hun" gets no language name here, so the label falls back to the track number, counted from
    // one: audioIndex 2 gives "Track 3". The codec is shown in capitals, and the missing channel
    // part is left out with its separator.
    VideoAudioStream third;
    third.audioIndex = 2;
    third.language = QStringLiteral("hun");
    third.codec = QStringLiteral("dca");
    EXPECT_EQ(third.displayLabel(), QStringLiteral("Track 3 · DCA"));
}

TEST(VideoAudioProbeRun, TheMovieFixtureAndALatin1Title)
{
    const QString movie = VideoFixtures::movie();
    ASSERT_TRUE(QFile::exists(movie));
    const VideoAudioProbe probe(TestMedia::ffmpegPath());
    const VideoProbeResult r = probe.probe(QUrl::fromLocalFile(movie));
    // Fatal, because the next lines index into the list.
    ASSERT_EQ(r.audioStreams.size(), 2);
    EXPECT_EQ(r.audioStreams[0].displayLabel(), QStringLiteral("English · AAC · mono"));
    EXPECT_EQ(r.audioStreams[1].displayLabel(), QStringLiteral("Commentary · AC-3 · 5.1"));
    EXPECT_EQ(r.containerTitle, QStringLiteral("My Movie"));
    // Encoded audio seldom ends exactly on the requested second, so a small deviation is accepted.
    EXPECT_NEAR(r.duration, 3.0, 0.2);
    EXPECT_TRUE(r.attachedPictureStream);

    // ffmpeg echoes names and tags as the bytes they are: a Latin-1 title
    // ("Caf\xe9") is not UTF-8, and the streams are still found.
    QTemporaryDir dir;
    QFile meta(dir.filePath(QStringLiteral("meta.txt")));
    ASSERT_TRUE(meta.open(QIODevice::WriteOnly));
    // The blank after \xe9 matters: a hexadecimal escape goes on for as long as hex digits follow.
    meta.write(";FFMETADATA1\ntitle=Caf\xe9 Movie\n");
    meta.close();
    const QString latin1 = dir.filePath(QStringLiteral("latin1.mkv"));
    // Streams come from the movie and the global tags from the text file, which is input 1.
    // Copying the streams avoids encoding them again.
    ASSERT_TRUE(TestMedia::runFFmpeg({"-i", movie, "-i", meta.fileName(), "-map", "0", "-map_metadata", "1", "-c",
                                      "copy", latin1}));
    const VideoProbeResult again = probe.probe(QUrl::fromLocalFile(latin1));
    EXPECT_EQ(again.audioStreams.size(), 2);
    // The single invalid byte becomes one replacement character, and the rest of the title stays
    // readable.
    EXPECT_EQ(again.containerTitle, QStringLiteral("Caf\uFFFD Movie"));
}

TEST(VideoAudioProbeRun, ErrorsOfTheRun)
{
    QTemporaryDir dir;
    const VideoAudioProbe missing(dir.filePath(QStringLiteral("no-ffmpeg")));
    try {
        // The video is missing too, yet the missing program is what gets reported.
        missing.probe(QUrl::fromLocalFile(dir.filePath(QStringLiteral("x.mkv"))));
        FAIL() << "no error";
    } catch (const VideoProbeError& e) {
        EXPECT_EQ(e.kind(), VideoProbeError::Kind::binaryUnavailable);
    }
    const VideoAudioProbe probe(TestMedia::ffmpegPath());
    try {
        // A file that cannot be opened ends in the same error as one without audio. The message
        // shows the file name without its folder.
        probe.probe(QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.mkv"))));
        FAIL() << "no error";
    } catch (const VideoProbeError& e) {
        EXPECT_EQ(e.kind(), VideoProbeError::Kind::noAudioStreams);
        EXPECT_EQ(e.description(), QStringLiteral("“gone.mkv” has no audio track to import."));
    }
}

// The video's facts are read in process and equal what ffmpeg's printed
// description gave, stream by stream; no child process starts for them.
TEST(VideoAudioProbeRun, InProcessFactsEqualThePrintedDescription)
{
    // Runs ffmpeg with an input and no output. It prints the description to standard error and
    // then exits with a failure status, so that status is not checked.
    const auto printed = [](const QString& path) {
        QProcess p;
        p.start(TestMedia::ffmpegPath(), {"-nostdin", "-i", path});
        p.waitForFinished(30000);
        return VideoAudioProbe::parse(QString::fromUtf8(p.readAllStandardError()));
    };
    const VideoAudioProbe probe(TestMedia::ffmpegPath());
    // The last two videos differ in their language tags: one has two real codes, the other is made
    // with empty ones.
    for (const QString& video : {VideoFixtures::movie(), VideoFixtures::singleStreamVideo(),
                                 VideoFixtures::twoStreamVideo("eng", "fre"), VideoFixtures::twoStreamVideo("", "")}) {
        SCOPED_TRACE(video.toStdString());
        const VideoProbeResult before = printed(video);
        // Read after the printed run and right before the probe, so only a process started by the
        // probe itself could change it.
        const int starts = ProcessSupervision::startedCount();
        const VideoProbeResult now = probe.probe(QUrl::fromLocalFile(video));
        EXPECT_EQ(ProcessSupervision::startedCount(), starts);
        EXPECT_DOUBLE_EQ(now.duration, before.duration);
        EXPECT_EQ(now.containerTitle, before.containerTitle);
        EXPECT_EQ(now.hasChapters, before.hasChapters);
        EXPECT_EQ(now.attachmentImageFilename, before.attachmentImageFilename);
        EXPECT_EQ(now.attachedPictureStream, before.attachedPictureStream);
        // Fatal, since the loop uses one index for both lists.
        ASSERT_EQ(now.audioStreams.size(), before.audioStreams.size());
        for (qsizetype i = 0; i < now.audioStreams.size(); ++i) {
            // A copy, because the id has to be changed: two separate probes need not agree on it,
            // and taking over the other id lets == compare everything else.
            VideoAudioStream a = now.audioStreams[i];
            a.id = before.audioStreams[i].id;
            EXPECT_EQ(a, before.audioStreams[i]) << "stream " << i << ": " << a.displayLabel().toStdString()
                                                 << " against " << before.audioStreams[i].displayLabel().toStdString();
        }
    }
}
