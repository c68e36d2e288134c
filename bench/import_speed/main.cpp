// Times loading a folder of tagged audio files into tracks against running
// ffprobe once per file, one after another, on the same files.
#include "import/AudioMetadataService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentMap>

#include <cstdio>

namespace {

bool runTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return false;
    p.waitForFinished(60000);
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QStringList ffmpegArgs(const QStringList& args)
{
    return QStringList{"-hide_banner", "-loglevel", "error", "-y"} + args;
}

} // namespace

int main(int argc, char** argv)
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication app(argc, argv);
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    const QString ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    if (ffmpeg.isEmpty() || ffprobe.isEmpty()) {
        std::fprintf(stderr, "ffmpeg and ffprobe are needed on PATH\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString base = dir.path();
    const QString mp3Base = base + "/base.mp3", m4aBase = base + "/base.m4a";
    if (!runTool(ffmpeg, ffmpegArgs({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-c:a", "libmp3lame",
                                     "-b:a", "64k", mp3Base}))
        || !runTool(ffmpeg, ffmpegArgs({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-c:a", "aac",
                                        "-b:a", "64k", m4aBase}))) {
        std::fprintf(stderr, "could not make the base files\n");
        return 1;
    }
    struct Job {
        QString source, target;
        int n;
    };
    QThreadPool pool;
    pool.setMaxThreadCount(2);
    // Times one set: loading every file into a track against one ffprobe run per file.
    const auto timeSet = [&](const QString& label, const QString& folder, const QList<Job>& jobs) -> bool {
        QDir().mkpath(folder);
        std::fprintf(stdout, "Generating %lld files (%s)...\n", qlonglong(jobs.size()), qPrintable(label));
        const QList<bool> made = QtConcurrent::blockingMapped<QList<bool>>(&pool, jobs, [&](const Job& j) {
            return runTool(ffmpeg, ffmpegArgs({"-i", j.source, "-c", "copy", "-metadata",
                                               QString("title=Chapter %1").arg(j.n), "-metadata", "artist=Some Author",
                                               "-metadata", "album=Some Book", "-metadata",
                                               QString("track=%1").arg(j.n), "-metadata", "SERIES=Saga",
                                               "-id3v2_version", "3", j.target}));
        });
        if (made.contains(false)) {
            std::fprintf(stderr, "could not make every file\n");
            return false;
        }
        QList<QUrl> urls;
        for (const Job& j : jobs)
            urls.append(QUrl::fromLocalFile(j.target));

        AudioMetadataService service;
        QElapsedTimer timer;
        timer.start();
        const TrackLoadOutcome outcome = service.loadBatch(urls, false);
        const double loadSeconds = timer.nsecsElapsed() / 1e9;

        timer.restart();
        int probed = 0;
        for (const Job& j : jobs)
            probed += runTool(ffprobe, {"-v", "error", "-show_format", "-show_streams", j.target}) ? 1 : 0;
        const double probeSeconds = timer.nsecsElapsed() / 1e9;

        const double files = double(jobs.size());
        const double loadRate = files / loadSeconds, probeRate = files / probeSeconds;
        std::fprintf(stdout, "files: %d (%s), loaded: %lld, unreadable: %lld, probed: %d\n", int(files),
                     qPrintable(label), qlonglong(outcome.tracks.size()), qlonglong(outcome.unreadableFiles.size()),
                     probed);
        std::fprintf(stdout, "loadBatch:          %.2f s, %.1f files/s\n", loadSeconds, loadRate);
        std::fprintf(stdout, "ffprobe per file:   %.2f s, %.1f files/s\n", probeSeconds, probeRate);
        std::fprintf(stdout, "ratio:              %.1fx (target: at least 10x)\n\n", loadRate / probeRate);
        return true;
    };

    QList<Job> mixed;
    for (int i = 1; i <= 300; ++i)
        mixed.append({mp3Base, QString("%1/book/Chapter %2.mp3").arg(base).arg(i), i});
    for (int i = 1; i <= 50; ++i)
        mixed.append({m4aBase, QString("%1/book/Part %2.m4a").arg(base).arg(i), i});
    // AAC files once started an ffmpeg process each; a set of them alone shows it.
    QList<Job> m4aOnly;
    for (int i = 1; i <= 200; ++i)
        m4aOnly.append({m4aBase, QString("%1/m4a/Part %2.m4a").arg(base).arg(i), i});
    if (!timeSet(QStringLiteral("300 MP3, 50 M4A"), base + "/book", mixed)
        || !timeSet(QStringLiteral("200 M4A"), base + "/m4a", m4aOnly))
        return 1;
    return 0;
}
