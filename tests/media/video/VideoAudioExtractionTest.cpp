/*
 * Exercises audio extraction in two ways: with real ffmpeg on small fixture videos, and with shell
 * scripts that fail or refuse to stop. Most tests copy a fixture into their own temporary folder,
 * describe a stream by probing it or by setting only its codec, then call the service and inspect
 * the result, the error and the output folder. The cancellation tests run the service on a worker
 * thread and steer it through atomics. They also read the process-wide child reaper count, so a
 * child left over from an earlier test would disturb them.
 */
#include "media/video/VideoAudioExtraction.h"

#include "media/ChildProcessReaper.h"
#include "media/FakeTools.h"
#include "media/video/VideoAudioProbe.h"

#include "TestMedia.h"
#include "VideoFixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <gtest/gtest.h>

#include <atomic>

namespace {

// Probes the video anew on each call and picks by position among its audio streams, not by the
// container's stream number. The index must exist, since at() asserts on a bad one.
VideoAudioStream streamOf(const QString& video, int audioIndex)
{
    return VideoAudioProbe(TestMedia::ffmpegPath()).probe(QUrl::fromLocalFile(video)).audioStreams.at(audioIndex);
}

// Puts the shebang line in front, so the body holds plain shell commands and supplies its own line
// breaks. The script lives in the temporary folder and disappears with it, so the folder must
// outlive every run of the script.
QString writeScript(const QTemporaryDir& dir, const QString& name, const QByteArray& body)
{
    const QString path = dir.filePath(name);
    FakeTools::writeExecutable(path, "#!/bin/sh\n" + body);
    return path;
}

} // namespace

TEST(VideoAudioExtraction, OutputPlansAndProgressTimes)
{
    // The spelling of the codec varies in case and profile on purpose: each of these is recognised
    // as something an m4a file can carry without re-encoding.
    for (const char* copied : {"aac", "AAC-LC", "he-aac", "he-aacv2", "alac"}) {
        const auto plan = VideoAudioExtractionService::outputPlan(QString::fromLatin1(copied));
        EXPECT_TRUE(plan.copied) << copied;
        EXPECT_EQ(plan.codecArguments, (QStringList{"-c:a", "copy"}));
        EXPECT_EQ(plan.fileExtension, QStringLiteral("m4a"));
    }
    // Everything else is converted to lossless ALAC, including a codec nobody recognises. The
    // asetpts filter rebuilds the timestamps from the running sample count: sample 96000 at 48000
    // Hz lands at 2 seconds, whatever timestamp the source gave it.
    for (const char* converted : {"ac3", "pcm_s24le", "opus", "unknown"}) {
        const auto plan = VideoAudioExtractionService::outputPlan(QString::fromLatin1(converted));
        EXPECT_FALSE(plan.copied) << converted;
        EXPECT_EQ(plan.codecArguments, (QStringList{"-af", "asetpts=N/SR/TB", "-c:a", "alac"}));
        EXPECT_EQ(plan.fileExtension, QStringLiteral("m4a"));
    }
    // Thirty minutes are 30 * 60 = 1800 seconds.
    EXPECT_EQ(VideoAudioExtractionService::parseProgressTime(QStringLiteral("size=1kB time=00:30:00.00 bitrate=")),
              1800.0);
    // With two times in one text the first one wins: 3600 + 1.5 = 3601.5, not 9.
    EXPECT_EQ(VideoAudioExtractionService::parseProgressTime(QStringLiteral("time=01:00:01.5 x time=00:00:09")),
              3601.5);
    // A time that ffmpeg does not know yet gives no value, which callers can tell apart from zero
    // seconds.
    EXPECT_FALSE(VideoAudioExtractionService::parseProgressTime(QStringLiteral("time=N/A speed=N/A")));
}

TEST(VideoAudioExtraction, CopiesAacAndConvertsAc3IntoFreeNames)
{
    QTemporaryDir dir;
    const QString video = dir.filePath(QStringLiteral("Movie.mkv"));
    ASSERT_TRUE(VideoFixtures::copyTo(VideoFixtures::movie(), video));
    const QString out = dir.filePath(QStringLiteral("out"));
    QDir().mkpath(out);
    // Occupying the plain name and the first numbered one forces the search for a free name to go
    // on to "(3)".
    for (const char* name : {"Movie.m4a", "Movie (2).m4a"}) {
        QFile f(QDir(out).filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }

    const VideoAudioExtractionService service(TestMedia::ffmpegPath());
    QList<double> progress;
    // Audio stream 1 of the fixture is the AC-3 commentary, so this call takes the converting path
    // and reports progress.
    const VideoExtractionResult commentary =
        service.extract(QUrl::fromLocalFile(video), streamOf(video, 1), out, 3.0, [&](double f) { progress << f; });
    EXPECT_EQ(commentary.outputURL.fileName(), QStringLiteral("Movie (3).m4a"));
    EXPECT_FALSE(commentary.copied);
    // The result names the codec of the source stream. What was really written shows only when the
    // new file is probed below.
    EXPECT_EQ(commentary.codec, QStringLiteral("ac3"));
    // This has to be fatal, because last() must not be called on an empty list.
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last(), 1.0);
    for (double f : progress)
        EXPECT_TRUE(f >= 0 && f <= 1);
    // Reads the finished file back, which proves that it is a complete container and not just a
    // file with the right name.
    const VideoProbeResult converted =
        VideoAudioProbe(TestMedia::ffmpegPath()).probe(commentary.outputURL);
    ASSERT_EQ(converted.audioStreams.size(), 1);
    EXPECT_EQ(converted.audioStreams[0].codec, QStringLiteral("alac"));
    // The six channels of the 5.1 source survive the conversion; nothing is mixed down to stereo.
    EXPECT_EQ(converted.audioStreams[0].channels, 6);

    // Stream 0 is AAC and is copied. The first extraction has taken "(3)" by now, so this one
    // moves on to "(4)", and the call works without a progress callback.
    const VideoExtractionResult english = service.extract(QUrl::fromLocalFile(video), streamOf(video, 0), out, 0);
    EXPECT_EQ(english.outputURL.fileName(), QStringLiteral("Movie (4).m4a"));
    EXPECT_TRUE(english.copied);
    // The files that were there are untouched.
    QFile kept(QDir(out).filePath(QStringLiteral("Movie (2).m4a")));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("keep me"));

    // A video whose name is only an extension gives "audio.m4a".
    const QString bare = dir.filePath(QStringLiteral(".mkv"));
    ASSERT_TRUE(VideoFixtures::copyTo(VideoFixtures::singleStreamVideo(), bare));
    EXPECT_EQ(service.extract(QUrl::fromLocalFile(bare), streamOf(bare, 0), out, 0).outputURL.fileName(),
              QStringLiteral("audio.m4a"));
}

TEST(VideoAudioExtraction, TwoExtractionsStartedTogetherWriteTwoFiles)
{
    QTemporaryDir dir;
    const QString video = dir.filePath(QStringLiteral("Talk.mkv"));
    ASSERT_TRUE(VideoFixtures::copyTo(VideoFixtures::movie(), video));
    // Probed once before the threads start, so both runs work from the same description and
    // compete only for the output name.
    const VideoAudioStream stream = streamOf(video, 1);
    const VideoAudioExtractionService service(TestMedia::ffmpegPath());
    const QString out = dir.filePath(QStringLiteral("out"));
    // Both lambdas hold references to the locals of this test and share one const service. The
    // result() calls below wait for them before those locals go away. The output folder does not
    // exist yet either, so creating it is part of the race.
    auto one = QtConcurrent::run([&] { return service.extract(QUrl::fromLocalFile(video), stream, out, 0); });
    auto two = QtConcurrent::run([&] { return service.extract(QUrl::fromLocalFile(video), stream, out, 0); });
    const QUrl a = one.result().outputURL, b = two.result().outputURL;
    EXPECT_NE(a, b);
    // Which run gets the plain name depends on timing, so the names are compared as a set.
    EXPECT_EQ(QSet<QString>({a.fileName(), b.fileName()}), QSet<QString>({"Talk.m4a", "Talk (2).m4a"}));
    // Exactly one audio stream in each file shows that both outputs can be read and that neither
    // run spoiled the other's file.
    for (const QUrl& url : {a, b})
        EXPECT_EQ(VideoAudioProbe(TestMedia::ffmpegPath()).probe(url).audioStreams.size(), 1);
}

TEST(VideoAudioExtraction, FailuresLeaveNoFileAndKeepTheTail)
{
    QTemporaryDir dir;
    const QString video = dir.filePath(QStringLiteral("Broken.mkv"));
    ASSERT_TRUE(VideoFixtures::copyTo(VideoFixtures::singleStreamVideo(), video));
    // A stub that writes a long diagnostic text and fails.
    const QString stub = writeScript(dir, QStringLiteral("ffmpeg-fails"),
                                     "i=0; while [ $i -lt 300 ]; do echo \"line $i of a long complaint\" >&2; "
                                     "i=$((i+1)); done; exit 1\n");
    // The stub prints 300 lines of 27 to 29 characters, about 8600 in all, which is well beyond
    // the 2000 characters that an error may keep.
    const QString out = dir.filePath(QStringLiteral("out"));
    // Only the codec is filled in: it selects the output plan, and the stub never looks at the
    // video.
    VideoAudioStream stream;
    stream.codec = QStringLiteral("aac");
    try {
        VideoAudioExtractionService(stub).extract(QUrl::fromLocalFile(video), stream, out, 0);
        FAIL() << "no error";
    } catch (const VideoExtractionError& e) {
        EXPECT_EQ(e.kind(), VideoExtractionError::Kind::failed);
        // The code is the exit status of the stub.
        EXPECT_EQ(e.code(), 1);
        EXPECT_EQ(e.description(), QStringLiteral("Couldn’t extract audio from “Broken.mkv” (code 1)."));
        EXPECT_LE(e.tail().size(), 2000);
        // The text is cut at the front, so the last lines, where ffmpeg usually states the actual
        // reason, are kept whole.
        EXPECT_TRUE(e.tail().endsWith(QStringLiteral("line 299 of a long complaint\n")));
    }
    // Hidden files are listed too, so a partial file under a dot name would count as a leftover.
    EXPECT_TRUE(QDir(out).entryList(QDir::Files | QDir::Hidden).isEmpty());

    try {
        VideoAudioExtractionService(dir.filePath(QStringLiteral("none"))).extract(QUrl::fromLocalFile(video), stream,
                                                                                  out, 0);
        FAIL() << "no error";
    } catch (const VideoExtractionError& e) {
        EXPECT_EQ(e.kind(), VideoExtractionError::Kind::binaryUnavailable);
    }
    // A folder that cannot be made is a clear error, not a fallback.
    try {
        // The target lies beneath a regular file, so no directory can ever be created there,
        // whatever the permissions are.
        VideoAudioExtractionService(TestMedia::ffmpegPath())
            .extract(QUrl::fromLocalFile(video), stream, video + QStringLiteral("/inside"), 0);
        FAIL() << "no error";
    } catch (const VideoExtractionError& e) {
        EXPECT_EQ(e.kind(), VideoExtractionError::Kind::folderUnavailable);
    }
}

TEST(VideoAudioExtraction, CancellingAStubThatIgnoresTerminateKillsItAndLeavesNothing)
{
    QTemporaryDir dir;
    const QString video = dir.filePath(QStringLiteral("Long.mkv"));
    ASSERT_TRUE(VideoFixtures::copyTo(VideoFixtures::singleStreamVideo(), video));
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    // The empty trap makes the shell ignore TERM, so only a kill ends it. It writes its process id
    // before the first progress line, so the id is on disk once progress has been seen. The
    // endless time lines keep the progress callback busy.
    const QString stub = writeScript(dir, QStringLiteral("ffmpeg-stubborn"),
                                     "trap '' TERM\necho $$ > '" + pidFile.toUtf8()
                                         + "'\nwhile true; do echo 'time=00:00:01.00' >&2; sleep 0.1; done\n");
    const QString out = dir.filePath(QStringLiteral("out"));
    VideoAudioStream stream;
    stream.codec = QStringLiteral("ac3");
    // Both values are touched by the worker and by the test thread at once, hence the atomics.
    std::atomic<bool> cancel = false;
    std::atomic<int> progressCalls = 0;
    QElapsedTimer sinceCancel;
    // Turns the outcome into a bool: true only for the cancelled kind. A normal return or another
    // kind of extraction error gives false.
    auto run = QtConcurrent::run([&] {
        try {
            VideoAudioExtractionService(stub).extract(
                QUrl::fromLocalFile(video), stream, out, 10.0, [&](double) { ++progressCalls; },
                [&] { return cancel.load(); });
        } catch (const VideoExtractionError& e) {
            return e.kind() == VideoExtractionError::Kind::cancelled;
        }
        return false;
    });
    // Cancel once the stub runs and reports progress.
    for (int i = 0; i < 200 && progressCalls == 0; ++i)
        QThread::msleep(50);
    // The wait above lasts at most 200 * 50 ms = 10 seconds. Without any progress the cancel would
    // not hit a running child and the timing below would mean nothing.
    ASSERT_GT(progressCalls, 0);
    // Started before the flag is set, so the measured time covers the whole grace period.
    sinceCancel.start();
    cancel = true;
    EXPECT_TRUE(run.result());
    // Terminate is ignored: the kill comes about five seconds later.
    EXPECT_GE(sinceCancel.elapsed(), 4500);
    EXPECT_TRUE(QDir(out).entryList(QDir::Files | QDir::Hidden).isEmpty());
    QFile pid(pidFile);
    ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
    // The trim removes the line break that echo adds after the number.
    EXPECT_FALSE(FakeTools::processAlive(pid.readAll().trimmed().toLongLong()));
    EXPECT_EQ(ChildProcessReaper::shared().count(), 0);
}

TEST(VideoAudioExtraction, CoverPicturesFromAttachedPicturesAndAttachments)
{
    const VideoAudioExtractionService service(TestMedia::ffmpegPath());
    const QString movie = VideoFixtures::movie();
    const VideoProbeResult probed = VideoAudioProbe(TestMedia::ffmpegPath()).probe(QUrl::fromLocalFile(movie));
    // The probe's two findings are handed over unchanged, and the bytes must equal the original
    // picture, so the cover is taken out without being encoded again.
    EXPECT_EQ(service.extractCover(QUrl::fromLocalFile(movie), probed.attachmentImageFilename,
                                   probed.attachedPictureStream),
              VideoFixtures::movieCover());

    // A JPEG attached as plain data is an "Attachment:" stream, dumped by name.
    QTemporaryDir dir;
    const QString cover = dir.filePath(QStringLiteral("art.jpg"));
    QFile f(cover);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(VideoFixtures::movieCover());
    // Closing flushes the buffered bytes; ffmpeg opens the same path next and must find the whole
    // picture.
    f.close();
    const QString attached = dir.filePath(QStringLiteral("attached.mkv"));
    // The sine tone provides an audio track, because probing a file without one ends in an error
    // instead of a result.
    ASSERT_TRUE(TestMedia::runFFmpeg({"-f", "lavfi", "-i", "sine=d=2", "-c:a", "aac", "-attach", cover,
                                      "-metadata:s:t", "mimetype=application/octet-stream", attached}));
    const VideoProbeResult withAttachment =
        VideoAudioProbe(TestMedia::ffmpegPath()).probe(QUrl::fromLocalFile(attached));
    // The generic MIME type says nothing about a picture, so the file is recognised by the
    // extension of its name.
    EXPECT_EQ(withAttachment.attachmentImageFilename, QStringLiteral("art.jpg"));
    EXPECT_EQ(service.extractCover(QUrl::fromLocalFile(attached), withAttachment.attachmentImageFilename,
                                   withAttachment.attachedPictureStream),
              VideoFixtures::movieCover());

    // Unsafe names run nothing; a video without a cover gives nothing.
    EXPECT_FALSE(service.extractAttachment(QStringLiteral("../x.jpg"), QUrl::fromLocalFile(attached)));
    // With neither an attachment name nor a picture stream there is nothing to read, and the
    // answer is empty rather than an error.
    EXPECT_FALSE(service.extractCover(QUrl::fromLocalFile(VideoFixtures::singleStreamVideo()), std::nullopt,
                                      std::nullopt));
}

TEST(VideoAudioExtraction, ACoverReadHonoursCancellation)
{
    QTemporaryDir dir;
    // This stub prints nothing, so its start cannot be seen in progress calls; the test watches
    // the reaper's count instead.
    const QString stub = writeScript(dir, QStringLiteral("ffmpeg-stubborn"),
                                     "trap '' TERM\nwhile true; do sleep 0.1; done\n");
    std::atomic<bool> cancel = false;
    auto run = QtConcurrent::run([&] {
        // The video does not exist. That does not matter, as the stub never opens it.
        return VideoAudioExtractionService(stub).extractCover(QUrl::fromLocalFile(dir.filePath("x.mkv")),
                                                              QStringLiteral("cover.jpg"), std::nullopt,
                                                              [&] { return cancel.load(); });
    });
    // The cancel comes once the stubborn child runs.
    QElapsedTimer started;
    started.start();
    // Also stops when the run ends early or after 30 seconds, so a child that never shows up
    // cannot hang the test.
    while (ChildProcessReaper::shared().count() == 0 && !run.isFinished() && started.elapsed() < 30000)
        QThread::msleep(10);
    cancel = true;
    // A cancelled cover read returns an empty value, whereas a cancelled extraction throws.
    EXPECT_FALSE(run.result());
    EXPECT_EQ(ChildProcessReaper::shared().count(), 0);
}
