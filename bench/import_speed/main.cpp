// What reading files' facts costs: a folder of tiny tagged files is loaded
// into tracks and given its format facts (the import's load and format pass),
// and a 40-part book is built on the copy road. Reports wall time, processor
// time per file (this process and its children) and the child processes
// started, per file and per part. A report, not a timed test.
//   build/bench/import_speed [mp3 count] [m4a count] [copy-road parts]
#include "export/service/DefaultExportService.h"
#include "export/service/ExportContext.h"
#include "import/AudioMetadataService.h"
#include "media/FFmpegConfigurationService.h"
#include "media/MediaAsset.h"
#include "media/ProcessSupervision.h"
#include "model/Bookmark.h"
#include "model/ExportError.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <QtConcurrent/QtConcurrentMap>

#include <cstdio>
#include <sys/resource.h>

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

// Processor seconds of this process and of its ended children.
double processorSeconds()
{
    const auto seconds = [](const rusage& u) {
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    return seconds(self) + seconds(children);
}

struct Measure {
    QElapsedTimer wall;
    double cpuStart = processorSeconds();
    int startsBefore = ProcessSupervision::startedCount();
    Measure() { wall.start(); }
    double wallSeconds() const { return double(wall.nsecsElapsed()) / 1e9; }
    double cpuSeconds() const { return processorSeconds() - cpuStart; }
    int starts() const { return ProcessSupervision::startedCount() - startsBefore; }
};

struct Job {
    QString source, target;
    int n;
};

// Makes the files, then loads them and reads their format facts.
bool importSet(const QString& ffmpeg, const QString& label, const QList<Job>& jobs, QThreadPool& pool)
{
    QDir().mkpath(QFileInfo(jobs.first().target).absolutePath());
    std::fprintf(stdout, "Generating %lld files (%s)...\n", qlonglong(jobs.size()), qPrintable(label));
    const QList<bool> made = QtConcurrent::blockingMapped<QList<bool>>(&pool, jobs, [&](const Job& j) {
        return runTool(ffmpeg, ffmpegArgs({"-i", j.source, "-c", "copy", "-metadata",
                                           QString("title=Chapter %1").arg(j.n), "-metadata", "artist=Some Author",
                                           "-metadata", "album=Some Book", "-metadata", QString("track=%1").arg(j.n),
                                           "-metadata", "SERIES=Saga", "-id3v2_version", "3", j.target}));
    });
    if (made.contains(false)) {
        std::fprintf(stderr, "could not make every file\n");
        return false;
    }
    QList<QUrl> urls;
    for (const Job& j : jobs)
        urls.append(QUrl::fromLocalFile(j.target));

    AudioMetadataService service;
    const Measure load;
    const TrackLoadOutcome outcome = service.loadBatch(urls, false);
    const double loadWall = load.wallSeconds(), loadCpu = load.cpuSeconds();
    const int loadStarts = load.starts();
    const Measure facts;
    const QList<Track> refreshed = service.refreshCachedFormats(outcome.tracks);
    const double factsWall = facts.wallSeconds(), factsCpu = facts.cpuSeconds();
    const int factsStarts = facts.starts();

    int withFacts = 0;
    for (const Track& t : refreshed)
        withFacts += t.cachedCodec() ? 1 : 0;
    const double files = double(jobs.size());
    std::fprintf(stdout, "files: %d (%s), loaded: %lld, unreadable: %lld, with facts: %d\n", int(files),
                 qPrintable(label), qlonglong(outcome.tracks.size()), qlonglong(outcome.unreadableFiles.size()),
                 withFacts);
    std::fprintf(stdout, "  load:          %.2f s wall, %.2f ms processor per file, %.2f processes per file\n",
                 loadWall, loadCpu * 1000 / files, loadStarts / files);
    std::fprintf(stdout, "  format facts:  %.2f s wall, %.2f ms processor per file, %.2f processes per file\n",
                 factsWall, factsCpu * 1000 / files, factsStarts / files);
    std::fprintf(stdout, "  both:          %.2f ms processor per file (goal: at most 5), %.2f processes per file "
                         "(goal: 0)\n\n",
                 (loadCpu + factsCpu) * 1000 / files, (loadStarts + factsStarts) / files);
    return true;
}

// Builds one book from `parts` M4A files on the copy road and reports the children it started.
bool copyRoadBuild(const QString& ffmpeg, const QString& base, const QString& m4aBase, int parts)
{
    const QString folder = base + "/copy";
    QDir().mkpath(folder + "/src");
    QList<Bookmark> book;
    for (int i = 0; i < parts; ++i) {
        const QString path = QString("%1/src/%2.m4a").arg(folder).arg(i, 2, 10, QChar('0'));
        if (!QFile::copy(m4aBase, path))
            return false;
        TrackFields f;
        f.id = QUuid::createUuid();
        f.url = QUrl::fromLocalFile(path);
        f.title = QString("Part %1").arg(i + 1);
        f.duration = MediaAsset::open(path, MediaAsset::Clock::now() + std::chrono::seconds(10))->duration();
        Bookmark b;
        b.title = QString("Chapter %1").arg(i + 1);
        b.tracks = {Track(f)};
        book.append(b);
    }
    Q_UNUSED(ffmpeg);
    DefaultExportService::Parts p;
    const QString prefs = folder + "/prefs.ini";
    p.preferences = [prefs] { return std::make_unique<QSettings>(prefs, QSettings::IniFormat); };
    p.inhibit = [](const QString&, QString* error) {
        *error = QStringLiteral("no sleep lock in a benchmark");
        return -1;
    };
    auto service = DefaultExportService::create(p);
    BookMetadata metadata;
    metadata.title = QStringLiteral("Counted Parts");

    // The ffmpeg the application runs (its Tools build); read before the
    // measure, as a launch of the application would have.
    const QString toolName =
        QFileInfo(FFmpegConfigurationService::current()->embeddedInfo().path.value_or(ffmpeg)).fileName();
    const Measure build;
    const int ffmpegBefore = ProcessSupervision::startedCount(toolName);
    std::optional<ExportOutcome> outcome;
    auto task = service->exportBook(book, metadata, QUrl::fromLocalFile(folder + "/book.m4b"), ExportSettings{},
                                    ExportInputs::protectedSourceIdentities(book), {},
                                    [&](const ExportOutcome& o) { outcome = o; });
    QElapsedTimer timer;
    timer.start();
    while (!outcome && timer.elapsed() < 300000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    const int starts = build.starts();
    const int ffmpegStarts = ProcessSupervision::startedCount(toolName) - ffmpegBefore;
    if (!outcome || !outcome->succeeded()) {
        std::fprintf(stderr, "the copy-road build failed: %s\n",
                     outcome ? qPrintable(localizedDescription(outcome->error)) : "no outcome");
        return false;
    }
    std::fprintf(stdout, "copy road, %d parts: %.2f s wall, %.2f s processor, %d processes (%d ffmpeg), "
                         "%.2f per part (goal: no ffmpeg per part, only the join)\n",
                 parts, build.wallSeconds(), build.cpuSeconds(), starts, ffmpegStarts, double(starts) / parts);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("TOLVANE_TOOLS_DIR"))
        qputenv("TOLVANE_TOOLS_DIR", TOLVANE_TOOLS_DIR);
    const int mp3Count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 1000;
    const int m4aCount = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 200;
    const int parts = argc > 3 ? QString::fromLocal8Bit(argv[3]).toInt() : 40;
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        std::fprintf(stderr, "ffmpeg is needed on PATH\n");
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
    QThreadPool pool;
    pool.setMaxThreadCount(QThread::idealThreadCount());

    QList<Job> m4a;
    for (int i = 1; i <= m4aCount; ++i)
        m4a.append({m4aBase, QString("%1/m4a/Part %2.m4a").arg(base).arg(i), i});
    QList<Job> mp3;
    for (int i = 1; i <= mp3Count; ++i)
        mp3.append({mp3Base, QString("%1/mp3/Chapter %2.mp3").arg(base).arg(i), i});
    if ((!m4a.isEmpty() && !importSet(ffmpeg, QString("%1 M4A").arg(m4aCount), m4a, pool))
        || (!mp3.isEmpty() && !importSet(ffmpeg, QString("%1 MP3").arg(mp3Count), mp3, pool)))
        return 1;
    if (parts > 0 && !copyRoadBuild(ffmpeg, base, m4aBase, parts))
        return 1;
    return 0;
}
