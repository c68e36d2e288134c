// What importing costs. A folder of tiny tagged files is loaded into tracks
// and given its format facts (the import's load and format pass); then the
// same files are imported the way the user starts it: through the running
// application's own import road (offscreen), from the start of the import to
// the book shown with its facts and nothing left running. A book of N and one
// of 2N files are opened in turns to show whether opening grows linearly.
// Finally a 40-part book is built on the copy road. Reports wall time,
// processor time per file (this process and its children) and the child
// processes started, per file and per part. A report, not a timed test.
//   build/bench/import_speed [mp3 count] [m4a count] [copy-road parts] [rounds]
#include "BenchApplication.h"
#include "BenchTools.h"

#include "app/AppController.h"
#include "app/Dependencies.h"
#include "book/ChapterViewModel.h"
#include "export/service/DefaultExportService.h"
#include "export/service/ExportContext.h"
#include "import/AudioMetadataService.h"
#include "media/FFmpegConfigurationService.h"
#include "media/MediaAsset.h"
#include "media/ProcessSupervision.h"
#include "model/Bookmark.h"
#include "model/ExportError.h"
#include "model/AppSettingsService.h"
#include "ui/import/ImportCoordinator.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

namespace {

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

// Makes the tagged files of a set.
std::optional<QList<QUrl>> makeSet(const QString& ffmpeg, const QString& label, const QList<Job>& jobs,
                                   QThreadPool& pool)
{
    QDir().mkpath(QFileInfo(jobs.first().target).absolutePath());
    std::fprintf(stdout, "Generating %lld files (%s)...\n", qlonglong(jobs.size()), qPrintable(label));
    std::fflush(stdout);
    const QList<bool> made = QtConcurrent::blockingMapped<QList<bool>>(&pool, jobs, [&](const Job& j) {
        return runTool(ffmpeg, ffmpegArgs({"-i", j.source, "-c", "copy", "-metadata",
                                           QString("title=Chapter %1").arg(j.n), "-metadata", "artist=Some Author",
                                           "-metadata", "album=Some Book", "-metadata", QString("track=%1").arg(j.n),
                                           "-metadata", "SERIES=Saga", "-id3v2_version", "3", j.target}));
    });
    if (made.contains(false)) {
        std::fprintf(stderr, "could not make every file\n");
        return std::nullopt;
    }
    QList<QUrl> urls;
    for (const Job& j : jobs)
        urls.append(QUrl::fromLocalFile(j.target));
    return urls;
}

// Copies the first `count` files of a set into `folder` (new files, so no
// cache of the first set's facts applies to them).
std::optional<QList<QUrl>> copySet(const QList<QUrl>& urls, qsizetype count, const QString& folder)
{
    QDir().mkpath(folder);
    QList<QUrl> copies;
    for (qsizetype i = 0; i < count && i < urls.size(); ++i) {
        const QString target = folder + QLatin1Char('/') + urls[i].fileName();
        if (!QFile::copy(urls[i].toLocalFile(), target))
            return std::nullopt;
        copies.append(QUrl::fromLocalFile(target));
    }
    return copies;
}

// Loads the files and reads their format facts with the import's service.
void serviceSet(const QString& label, const QList<QUrl>& urls)
{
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
    const double files = double(urls.size());
    std::fprintf(stdout, "files: %d (%s), loaded: %lld, unreadable: %lld, with facts: %d\n", int(files),
                 qPrintable(label), qlonglong(outcome.tracks.size()), qlonglong(outcome.unreadableFiles.size()),
                 withFacts);
    std::fprintf(stdout, "  service load:          %.2f s wall, %.2f ms processor per file, %.2f processes per file\n",
                 loadWall, loadCpu * 1000 / files, loadStarts / files);
    std::fprintf(stdout, "  service format facts:  %.2f s wall, %.2f ms processor per file, %.2f processes per file\n",
                 factsWall, factsCpu * 1000 / files, factsStarts / files);
    std::fprintf(stdout, "  service both:          %.2f ms processor per file (goal: at most 5), %.2f processes per "
                         "file (goal: 0)\n",
                 (loadCpu + factsCpu) * 1000 / files, (loadStarts + factsStarts) / files);
    std::fflush(stdout);
}

struct OpenedBook {
    bool ok = false;
    double wall = 0, cpu = 0;
    double shown = 0; // every track in the chapter list
    int starts = 0;
};

// Imports the files into a freshly started application, as a drop or the
// open panel does, and waits for the book to be shown: every track in the
// chapter list, the import and its format pass ended, the window's coalesced
// refreshes run.
OpenedBook applicationImport(const QList<QUrl>& urls, const QString& prefsFolder)
{
    OpenedBook run;
    {
        auto controller = startQuietApplication(prefsFolder);
        QCoreApplication::processEvents();

        const Measure m;
        Dependencies::shared().startImport(urls);
        QElapsedTimer timer;
        timer.start();
        // A short timer wakes the wait, which otherwise sleeps as the application's own loop does.
        QTimer tick;
        tick.start(5);
        while (controller->chapters()->tracks().size() < urls.size() && timer.elapsed() < 300000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        run.shown = m.wallSeconds();
        const bool idle = controller->importCoordinator()->waitForIdle(300000);
        QCoreApplication::processEvents(); // the turn that runs the coalesced refreshes
        run.wall = m.wallSeconds();
        run.cpu = m.cpuSeconds();
        run.starts = m.starts();
        run.ok = idle && controller->chapters()->tracks().size() == urls.size();
        if (!run.ok)
            std::fprintf(stderr, "the import did not end with %lld tracks (%lld)\n", qlonglong(urls.size()),
                         qlonglong(controller->chapters()->tracks().size()));
        controller->importCoordinator()->waitForIdle(30000);
    }
    Dependencies::replaceShared(Dependencies::makeDefault());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return run;
}

void printImport(const QString& label, qsizetype files, const OpenedBook& r)
{
    std::fprintf(stdout, "  application import (%s): %.2f s wall (tracks shown at %.2f s), %.2f s processor (%.2f ms "
                         "per file), %.2f processes per file (goal: 0)\n",
                 qPrintable(label), r.wall, r.shown, r.cpu, r.cpu * 1000 / double(files),
                 double(r.starts) / double(files));
    std::fflush(stdout);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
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
    // The application's window is made, but never on a screen.
    prepareBenchProcess();
    QApplication app(argc, argv);
    useBuiltTools();
    const int mp3Count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 1000;
    const int m4aCount = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 200;
    const int parts = argc > 3 ? QString::fromLocal8Bit(argv[3]).toInt() : 40;
    const int rounds = std::max(1, argc > 4 ? QString::fromLocal8Bit(argv[4]).toInt() : 3);
    const QString ffmpeg = ffmpegOnPath();
    if (ffmpeg.isEmpty())
        return 1;
    QTemporaryDir dir;
    const QString base = dir.path();
    const QString mp3Base = base + "/base.mp3", m4aBase = base + "/base.m4a";
    if (!makeToneFile(ffmpeg, mp3Base, "libmp3lame", 3, "64k") || !makeToneFile(ffmpeg, m4aBase, "aac", 3, "64k")) {
        std::fprintf(stderr, "could not make the base files\n");
        return 1;
    }
    QThreadPool pool;
    pool.setMaxThreadCount(QThread::idealThreadCount());

    QList<Job> m4a;
    for (int i = 1; i <= m4aCount; ++i)
        m4a.append({m4aBase, QString("%1/m4a/Part %2.m4a").arg(base).arg(i), i});
    QList<Job> mp3;
    for (int i = 1; i <= 2 * mp3Count; ++i)
        mp3.append({mp3Base, QString("%1/mp3/Chapter %2.mp3").arg(base).arg(i), i});
    const QString prefs = base + "/prefs";
    if (!m4a.isEmpty()) {
        const auto urls = makeSet(ffmpeg, QString("%1 M4A").arg(m4aCount), m4a, pool);
        if (!urls)
            return 1;
        serviceSet(QString("%1 M4A").arg(m4aCount), *urls);
        const OpenedBook r = applicationImport(*urls, prefs);
        if (!r.ok)
            return 1;
        printImport(QString("%1 M4A").arg(m4aCount), urls->size(), r);
        std::fprintf(stdout, "\n");
    }
    if (!mp3.isEmpty()) {
        const auto twice = makeSet(ffmpeg, QString("%1 MP3").arg(2 * mp3Count), mp3, pool);
        const auto once = twice ? copySet(*twice, mp3Count, base + "/mp3-half") : std::nullopt;
        if (!once)
            return 1;
        serviceSet(QString("%1 MP3").arg(mp3Count), *once);
        // N and 2N files in turns, so the machine's load falls on both alike.
        std::vector<double> wallOnce, wallTwice, cpuOnce, cpuTwice;
        for (int round = 1; round <= rounds; ++round) {
            const OpenedBook a = applicationImport(*once, prefs);
            const OpenedBook b = applicationImport(*twice, prefs);
            if (!a.ok || !b.ok)
                return 1;
            std::fprintf(stdout, "round %d\n", round);
            printImport(QString("%1 MP3").arg(mp3Count), once->size(), a);
            printImport(QString("%1 MP3").arg(2 * mp3Count), twice->size(), b);
            wallOnce.push_back(a.wall);
            wallTwice.push_back(b.wall);
            cpuOnce.push_back(a.cpu);
            cpuTwice.push_back(b.cpu);
        }
        const auto range = [](const std::vector<double>& v) {
            return QString("%1–%2")
                .arg(*std::min_element(v.begin(), v.end()), 0, 'f', 2)
                .arg(*std::max_element(v.begin(), v.end()), 0, 'f', 2);
        };
        std::fprintf(stdout,
                     "opening %d MP3: median %.2f s wall (%s), %.2f s processor\n"
                     "opening %d MP3: median %.2f s wall (%s), %.2f s processor\n"
                     "%d/%d files: wall %.2fx, processor %.2fx (goal: at most 2.00x)\n\n",
                     mp3Count, median(wallOnce), qPrintable(range(wallOnce)), median(cpuOnce), 2 * mp3Count,
                     median(wallTwice), qPrintable(range(wallTwice)), median(cpuTwice), 2 * mp3Count, mp3Count,
                     median(wallTwice) / median(wallOnce), median(cpuTwice) / median(cpuOnce));
        std::fflush(stdout);
    }
    if (parts > 0 && !copyRoadBuild(ffmpeg, base, m4aBase, parts))
        return 1;
    return 0;
}
