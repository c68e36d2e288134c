// Build speed of a one-hour book of 40 MP3 files: our transcode road against
// a single ffmpeg run and against the ideal parallel speed, and our copy road
// against a plain stream-copy join. Prints the times and the ratios, the
// processor time of each run (this process and its children: on a shared
// machine it shows the work done, whatever the load) and where our builds
// spend their time, phase by phase, as read from the builds' diagnostic log.

#include "export/HardwareInfo.h"
#include "platform/ExportDiagnosticLogger.h"
#include "export/service/DefaultExportService.h"
#include "model/ExportError.h"
#include "media/FFmpegWrapper.h"
#include "media/MediaAsset.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <mutex>
#include <vector>

#include <sys/resource.h>

namespace {

constexpr int benchFiles = 40;
constexpr double benchFileSeconds = 90.0; // 40 × 90 s = one hour

QString benchFFmpeg()
{
    const QString shipped = QStringLiteral(TOLVANE_TOOLS_DIR "/ffmpeg-x86_64");
    return QFile::exists(shipped) ? shipped : QStringLiteral("ffmpeg");
}

// User and system seconds of this process and of its reaped children.
double processorSeconds()
{
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage {};
        getrusage(who, &usage);
        total += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
            + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

struct Timed {
    double wall = 0;
    double cpu = 0;
};

Timed runTimed(const QStringList& args)
{
    const double cpuBefore = processorSeconds();
    QElapsedTimer timer;
    timer.start();
    QProcess p;
    p.start(benchFFmpeg(), QStringList{"-hide_banner", "-loglevel", "error", "-y"} + args);
    p.waitForFinished(-1);
    if (p.exitCode() != 0)
        fprintf(stderr, "ffmpeg failed: %s\n", p.readAllStandardError().constData());
    return {timer.elapsed() / 1000.0, processorSeconds() - cpuBefore};
}

// The diagnostic log lines of the running build, each with the seconds since
// the build began when it arrived.
class BuildLog {
public:
    void start()
    {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
        m_timer.start();
    }
    void add(const QString& line)
    {
        std::lock_guard lock(m_mutex);
        if (m_timer.isValid())
            m_lines.push_back({m_timer.nsecsElapsed() / 1e9, line});
    }
    // When the first line containing `text` (at or after `from`) arrived; -1 when none did.
    double at(const QString& text, double from = 0) const
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [seconds, line] : m_lines)
            if (seconds >= from && line.contains(text))
                return seconds;
        return -1;
    }

private:
    mutable std::mutex m_mutex;
    QElapsedTimer m_timer;
    std::vector<std::pair<double, QString>> m_lines;
};

BuildLog& buildLog()
{
    static BuildLog log;
    return log;
}

// One phase: from the first line with `from` to the first line with `to` after it (or the build's end).
struct PhaseMark {
    const char* name;
    const char* from;
    const char* to;
};

void printPhases(const char* road, const std::vector<PhaseMark>& marks, double total)
{
    printf("  %s phases:", road);
    double accounted = 0;
    for (const PhaseMark& mark : marks) {
        const double begin = buildLog().at(QString::fromUtf8(mark.from));
        const double end = mark.to ? buildLog().at(QString::fromUtf8(mark.to), std::max(begin, 0.0)) : total;
        if (begin < 0 || end < 0) {
            printf(" %s ?", mark.name);
            continue;
        }
        printf(" %s %.2fs", mark.name, end - begin);
        accounted += end - begin;
    }
    printf(" (rest %.2fs)\n", total - accounted);
}

QList<Bookmark> benchBook(const QStringList& paths, const QString& codec)
{
    QList<Bookmark> book;
    for (int i = 0; i < paths.size(); ++i) {
        TrackFields f;
        f.id = QUuid::createUuid();
        f.url = QUrl::fromLocalFile(paths.at(i));
        f.title = QString("Part %1").arg(i + 1);
        f.duration = benchFileSeconds;
        f.cachedCodec = codec;
        f.cachedSampleRate = 44100;
        f.cachedChannels = 2;
        f.cachedBitrate = codec == "mp3" ? 128000 : 64000;
        // What the import records for every file, so the build trusts its cached facts as it does in the app.
        const QFileInfo info(paths.at(i));
        f.cachedFileModificationDate = info.lastModified().toUTC();
        f.cachedFileSize = std::uint64_t(info.size());
        Bookmark b;
        b.title = QString("Chapter %1").arg(i + 1);
        b.tracks = {Track(f)};
        book.append(b);
    }
    return book;
}

Timed buildTimed(DefaultExportService& service, const QList<Bookmark>& book, const QString& output,
                 const ExportSettings& settings)
{
    std::optional<ExportOutcome> outcome;
    const double cpuBefore = processorSeconds();
    buildLog().start();
    QElapsedTimer timer;
    timer.start();
    service.exportBook(book, {}, QUrl::fromLocalFile(output), settings, ExportInputs::protectedSourceIdentities(book),
                       {}, [&](const ExportOutcome& o) { outcome = o; });
    while (!outcome) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    if (!outcome->succeeded())
        fprintf(stderr, "build failed: %s\n", qPrintable(localizedDescription(outcome->error)));
    return {timer.elapsed() / 1000.0, processorSeconds() - cpuBefore};
}

QString concatList(const QString& folder, const QStringList& paths)
{
    const QString list = QDir(folder).filePath("list.txt");
    QFile f(list);
    f.open(QIODevice::WriteOnly);
    for (const QString& p : paths)
        f.write(("file '" + QString(p).replace("'", "'\\''") + "'\n").toUtf8());
    return list;
}

}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qputenv("TOLVANE_TOOLS_DIR", TOLVANE_TOOLS_DIR);
    QTemporaryDir dir;
    // The builds' diagnostic log gives the phase times; with TOLVANE_BENCH_LOG set
    // it also goes to standard error, to see where the time goes line by line.
    const bool echo = qEnvironmentVariableIsSet("TOLVANE_BENCH_LOG");
    ExportDiagnosticLogger::setLogFolder(dir.filePath("logs"));
    ExportDiagnosticLogger::shared().setOnLine([echo](const QString& line) {
        buildLog().add(line);
        if (echo)
            fprintf(stderr, "%s\n", qPrintable(line));
    });
    ExportDiagnosticLogger::shared().startSilentSession();
    const int workers = HardwareInfo::exportWorkerCount(benchFiles, QSettings());
    printf("Generating a one-hour book of %d MP3 files…\n", benchFiles);
    QStringList mp3s, m4bs;
    for (int i = 0; i < benchFiles; ++i) {
        mp3s << dir.filePath(QString("src%1.mp3").arg(i, 2, 10, QChar('0')));
        m4bs << dir.filePath(QString("aac%1.m4b").arg(i, 2, 10, QChar('0')));
        runTimed({"-f", "lavfi", "-i", QString("anoisesrc=color=pink:amplitude=0.3:sample_rate=44100:duration=%1").arg(benchFileSeconds),
                  "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k", mp3s.last()});
        runTimed({"-i", mp3s.last(), "-c:a", "aac", "-b:a", "64k", m4bs.last()});
    }

    auto service = DefaultExportService::create();
    ExportSettings transcode;
    transcode.cbrBitrateKbps = 64;
    const Timed ours = buildTimed(*service, benchBook(mp3s, "mp3"), dir.filePath("ours.m4b"), transcode);
    const std::vector<PhaseMark> transcodePhases{
        {"encode", "ENCODING PHASE START", "MUX PHASE START"},
        {"join", "MUX PHASE START", "Mux completed"},
        {"read-back", "Mux completed", "METADATA PHASE START"},
        {"tags", "METADATA PHASE START", "copied back in"},
        {"fast-start", "copied back in", "STRATEGY COMPLETED"},
    };
    const double oursTotal = ours.wall;
    const Timed baseline = runTimed({"-f", "concat", "-safe", "0", "-i", concatList(dir.path(), mp3s), "-c:a", "aac",
                                     "-b:a", "64k", dir.filePath("baseline.m4b")});
    const Timed one = runTimed({"-threads", "1", "-i", mp3s.first(), "-c:a", "aac", "-b:a", "64k", dir.filePath("one.m4a")});
    const double ideal = one.wall * benchFiles / workers;
    printf("workers: %d, cores: %d\n", workers, HardwareInfo::activeProcessorCount());
    printf("transcode: ours %.2fs  baseline %.2fs  ideal %.2fs\n", ours.wall, baseline.wall, ideal);
    printf("  baseline/ours = %.2f (target >= %.2f)   ideal/ours = %.2f (target >= 0.67)\n", baseline.wall / ours.wall,
           0.6 * HardwareInfo::activeProcessorCount(), ideal / ours.wall);
    printf("  processor time: ours %.2fs  baseline %.2fs  one file %.2fs (x%d = %.2fs)\n", ours.cpu, baseline.cpu,
           one.cpu, benchFiles, one.cpu * benchFiles);
    printPhases("transcode", transcodePhases, oursTotal);

    ExportSettings copy;
    const Timed oursCopy = buildTimed(*service, benchBook(m4bs, "aac"), dir.filePath("ours-copy.m4b"), copy);
    const std::vector<PhaseMark> copyPhases{
        {"prepare", "Checking strategy", "[FFmpeg] Binary"},
        {"join", "[FFmpeg] Binary", "[FFmpeg] Completed"},
        {"read-back", "[FFmpeg] Completed", "writeMetadataAndChapters"},
        {"tags", "writeMetadataAndChapters", "copied back in"},
        {"fast-start", "copied back in", nullptr},
    };
    const double copyTotal = oursCopy.wall;
    const Timed plainCopy = runTimed({"-f", "concat", "-safe", "0", "-i", concatList(dir.path(), m4bs), "-c", "copy",
                                      dir.filePath("plain-copy.m4b")});
    printf("copy: ours %.2fs  plain %.2fs  ours/plain = %.2f (target <= 1.25)\n", oursCopy.wall, plainCopy.wall,
           oursCopy.wall / plainCopy.wall);
    printf("  processor time: ours %.2fs  plain %.2fs\n", oursCopy.cpu, plainCopy.cpu);
    printPhases("copy", copyPhases, copyTotal);
    return 0;
}
