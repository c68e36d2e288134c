// Build speed of a book of 40 MP3 files (one hour; ten hours with --ten-hours),
// built as the user starts it: through the application's own container (its
// export service and tag writer) and the export window's road, copies of the
// sources included. Our transcode road is measured against a single ffmpeg
// run, the ideal parallel speed and the machine's own parallel ceiling (W
// ffmpeg encodes of 1/W of the audio each, started together); our copy road
// against a plain stream-copy join. Ours and its reference run in turns,
// --rounds N times (at least 3), and each is reported as median and range.
// Prints the processor time of each run (this process and its children: on a
// shared machine it shows the work done, whatever the load), the peak
// resident memory of each build and where our builds spend their time, phase
// by phase, as read from the builds' diagnostic log. --copy-only skips the
// transcode road.

#include "app/Dependencies.h"
#include "export/HardwareInfo.h"
#include "export/build/ExportSourceCopies.h"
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

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include <sys/resource.h>

namespace {

constexpr int benchFiles = 40;
double benchFileSeconds = 90.0; // 40 × 90 s = one hour; 40 × 15 min with --ten-hours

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

// Starts every run at once and waits for all; the wall time of the slowest.
Timed runTogether(const QList<QStringList>& runs)
{
    const double cpuBefore = processorSeconds();
    QElapsedTimer timer;
    timer.start();
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const QStringList& args : runs) {
        processes.push_back(std::make_unique<QProcess>());
        processes.back()->start(benchFFmpeg(), QStringList{"-hide_banner", "-loglevel", "error", "-y"} + args);
    }
    for (auto& p : processes) {
        p->waitForFinished(-1);
        if (p->exitCode() != 0)
            fprintf(stderr, "ffmpeg failed: %s\n", p->readAllStandardError().constData());
    }
    return {timer.elapsed() / 1000.0, processorSeconds() - cpuBefore};
}

// The peak resident memory of this process since the last reset, in MB.
void resetPeakMemory()
{
    QFile clear("/proc/self/clear_refs");
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

double peakMemoryMB()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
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

// A mark with no `from` is the copies of the sources, timed by the caller.
void printPhases(const char* road, const std::vector<PhaseMark>& marks, double total, double copySeconds)
{
    printf(" %s phases:", road);
    double accounted = 0;
    for (const PhaseMark& mark : marks) {
        if (!mark.from) {
            printf(" %s %.2fs", mark.name, copySeconds);
            accounted += copySeconds;
            continue;
        }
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

// A build as the export window starts it: the sources copied into a private
// work folder first, the chapters pointed at the copies (their cached facts
// kept), then the container's export service. The copies' time is part of it.
struct WindowBuild {
    Timed timed;
    double copySeconds = 0;
};

WindowBuild buildTimed(ExportService& service, const QList<Bookmark>& book, const QString& output,
                       const ExportSettings& settings, const QString& workRoot)
{
    std::optional<ExportOutcome> outcome;
    resetPeakMemory();
    const double cpuBefore = processorSeconds();
    buildLog().start();
    QElapsedTimer timer;
    timer.start();
    QList<QUrl> sources;
    for (const Bookmark& b : book)
        for (const Track& t : b.tracks)
            sources.append(t.url());
    const SandboxFileManager copier(workRoot);
    const QString folder = copier.createTempDirectory();
    const QList<QUrl> copies = copier.copySources(sources, folder);
    const double copySeconds = timer.elapsed() / 1000.0;
    QHash<QString, QUrl> byURL;
    for (qsizetype i = 0; i < sources.size() && i < copies.size(); ++i)
        byURL.insert(sources.at(i).toString(), copies.at(i));
    QList<Bookmark> onCopies = book;
    for (Bookmark& b : onCopies)
        for (Track& t : b.tracks)
            t = t.withURL(byURL.value(t.url().toString(), t.url()));
    service.exportBook(onCopies, {}, QUrl::fromLocalFile(output), settings, ExportInputs::pathKeySet(sources), {},
                       [&](const ExportOutcome& o) { outcome = o; });
    while (!outcome) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    SandboxFileManager::cleanup(folder);
    if (!outcome->succeeded())
        fprintf(stderr, "build failed: %s\n", qPrintable(localizedDescription(outcome->error)));
    return {{timer.elapsed() / 1000.0, processorSeconds() - cpuBefore}, copySeconds};
}

// The runs of one side of an A/B comparison.
struct Series {
    std::vector<Timed> runs;

    static double medianOf(std::vector<double> values)
    {
        if (values.empty())
            return 0;
        std::sort(values.begin(), values.end());
        const size_t n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }
    std::vector<double> walls() const
    {
        std::vector<double> out;
        for (const Timed& t : runs)
            out.push_back(t.wall);
        return out;
    }
    double median() const { return medianOf(walls()); }
    double cpuMedian() const
    {
        std::vector<double> out;
        for (const Timed& t : runs)
            out.push_back(t.cpu);
        return medianOf(out);
    }
    QString text() const
    {
        const std::vector<double> w = walls();
        const double lo = w.empty() ? 0 : *std::min_element(w.begin(), w.end());
        const double hi = w.empty() ? 0 : *std::max_element(w.begin(), w.end());
        return QString::asprintf("%.2fs (%.2f–%.2f)", median(), lo, hi);
    }
};

QString concatList(const QString& folder, const QStringList& paths, const QString& name = "list.txt")
{
    const QString list = QDir(folder).filePath(name);
    QFile f(list);
    f.open(QIODevice::WriteOnly);
    for (const QString& p : paths)
        f.write(("file '" + QString(p).replace("'", "'\\''") + "'\n").toUtf8());
    return list;
}

QString loadAverage()
{
    QFile file("/proc/loadavg");
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(' ', 0, 2);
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
    const QStringList arguments = app.arguments();
    const bool tenHours = arguments.contains("--ten-hours");
    const bool copyOnly = arguments.contains("--copy-only");
    int rounds = 3;
    if (const qsizetype at = arguments.indexOf("--rounds"); at >= 0 && at + 1 < arguments.size())
        rounds = std::max(3, arguments.at(at + 1).toInt());
    if (tenHours)
        benchFileSeconds = 900.0;
    const int workers = HardwareInfo::exportWorkerCount(benchFiles, QSettings());
    printf("Generating a %s book of %d MP3 files and their AAC copies…\n", tenHours ? "ten-hour" : "one-hour",
           benchFiles);
    QStringList mp3s, m4bs;
    for (int i = 0; i < benchFiles; ++i) {
        mp3s << dir.filePath(QString("src%1.mp3").arg(i, 2, 10, QChar('0')));
        m4bs << dir.filePath(QString("aac%1.m4b").arg(i, 2, 10, QChar('0')));
    }
    // Generated a worker count at a time; the MP3 first, then its AAC copy.
    for (int first = 0; first < benchFiles; first += workers) {
        QList<QStringList> mp3Runs, aacRuns;
        for (int i = first; i < std::min(benchFiles, first + workers); ++i) {
            mp3Runs << QStringList{"-f", "lavfi", "-i",
                                   QString("anoisesrc=color=pink:amplitude=0.3:sample_rate=44100:duration=%1").arg(benchFileSeconds),
                                   "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k", mp3s.at(i)};
            aacRuns << QStringList{"-i", mp3s.at(i), "-c:a", "aac", "-b:a", "64k", m4bs.at(i)};
        }
        runTogether(mp3Runs);
        runTogether(aacRuns);
    }
    printf("load average at start: %s\n", qPrintable(loadAverage()));

    // The application's own container: its export service and tag writer,
    // made as the application makes them.
    const Dependencies container = Dependencies::live(nullptr, nullptr);
    ExportService& service = *container.exportService;
    const QString workRoot = dir.filePath("work");
    QDir().mkpath(workRoot);

    if (!copyOnly) {
        ExportSettings transcode;
        transcode.cbrBitrateKbps = 64;
        // The gapless road, phase by phase: the sources' sample count, the
        // parallel part encodes, their join, the tags and the moov at the front.
        const std::vector<PhaseMark> transcodePhases{
            {"copies", nullptr, nullptr},
            {"prepare", "ENCODING PHASE START", "Encoding "},
            {"encode", "Encoding ", "Joining "},
            {"join", "Joining ", "Joined "},
            {"read-back", "Joined ", "METADATA PHASE START"},
            {"tags", "METADATA PHASE START", "Combined:"},
            {"fast-start", "Combined:", "STRATEGY COMPLETED"},
        };
        const Timed baseline = runTimed({"-f", "concat", "-safe", "0", "-i", concatList(dir.path(), mp3s), "-c:a",
                                         "aac", "-b:a", "64k", dir.filePath("baseline.m4b")});
        const Timed one = runTimed({"-threads", "1", "-i", mp3s.first(), "-c:a", "aac", "-b:a", "64k",
                                    dir.filePath("one.m4a")});
        const double ideal = one.wall * benchFiles / workers;
        // The parallel ceiling: W encodes of 1/W of the audio each, all at once.
        QList<QStringList> ceilingRuns;
        for (int w = 0; w < workers; ++w) {
            QStringList share;
            for (int i = w * benchFiles / workers; i < (w + 1) * benchFiles / workers; ++i)
                share << mp3s.at(i);
            ceilingRuns << QStringList{"-f", "concat", "-safe", "0", "-i",
                                       concatList(dir.path(), share, QString("share%1.txt").arg(w)), "-c:a", "aac",
                                       "-b:a", "64k", dir.filePath(QString("share%1.m4a").arg(w))};
        }
        Series ours, ceiling;
        double peak = 0;
        for (int round = 0; round < rounds; ++round) {
            const WindowBuild built = buildTimed(service, benchBook(mp3s, "mp3"), dir.filePath("ours.m4b"), transcode,
                                                 workRoot);
            ours.runs.push_back(built.timed);
            peak = std::max(peak, peakMemoryMB());
            printf("  round %d: ours %.2fs, copies %.2fs;", round + 1, built.timed.wall, built.copySeconds);
            printPhases("transcode", transcodePhases, built.timed.wall, built.copySeconds);
            QFile::remove(dir.filePath("ours.m4b"));
            ceiling.runs.push_back(runTogether(ceilingRuns));
        }
        printf("workers: %d, cores: %d, rounds: %d (medians, range in brackets)\n", workers,
               HardwareInfo::activeProcessorCount(), rounds);
        printf("transcode: ours %s  ceiling %s  baseline %.2fs  ideal %.2fs\n", qPrintable(ours.text()),
               qPrintable(ceiling.text()), baseline.wall, ideal);
        printf("  baseline/ours = %.2f (target >= %.2f)   ideal/ours = %.2f (target >= 0.67)   "
               "ours/ceiling = %.2f (target <= 1.05)\n",
               baseline.wall / ours.median(), 0.6 * HardwareInfo::activeProcessorCount(), ideal / ours.median(),
               ours.median() / ceiling.median());
        printf("  processor time: ours %.2fs  baseline %.2fs  ceiling %.2fs  one file %.2fs (x%d = %.2fs)\n",
               ours.cpuMedian(), baseline.cpu, ceiling.cpuMedian(), one.cpu, benchFiles, one.cpu * benchFiles);
        printf("  peak resident memory of the build: %.1f MB\n", peak);
    }

    ExportSettings copy;
    const std::vector<PhaseMark> copyPhases{
        {"copies", nullptr, nullptr},
        {"prepare", "Checking strategy", "[Mux] Joining "},
        {"join", "[Mux] Joining ", "[Mux] joined "},
        {"read-back", "[Mux] joined ", "writeMetadataAndChapters"},
        {"tags", "writeMetadataAndChapters", "Combined:"},
        {"fast-start", "Combined:", nullptr},
    };
    Series oursCopy, plainCopy;
    double copyPeak = 0;
    qint64 oursSize = 0;
    for (int round = 0; round < rounds; ++round) {
        const WindowBuild built = buildTimed(service, benchBook(m4bs, "aac"), dir.filePath("ours-copy.m4b"), copy,
                                             workRoot);
        oursCopy.runs.push_back(built.timed);
        copyPeak = std::max(copyPeak, peakMemoryMB());
        oursSize = QFileInfo(dir.filePath("ours-copy.m4b")).size();
        printf("  round %d: ours %.2fs, copies %.2fs;", round + 1, built.timed.wall, built.copySeconds);
        printPhases("copy", copyPhases, built.timed.wall, built.copySeconds);
        QFile::remove(dir.filePath("ours-copy.m4b"));
        plainCopy.runs.push_back(runTimed({"-f", "concat", "-safe", "0", "-i", concatList(dir.path(), m4bs), "-c",
                                           "copy", dir.filePath("plain-copy.m4b")}));
    }
    printf("copy: ours %s  plain %s  ours/plain = %.2f (target <= 1.15)\n", qPrintable(oursCopy.text()),
           qPrintable(plainCopy.text()), oursCopy.median() / plainCopy.median());
    printf("  processor time: ours %.2fs  plain %.2fs\n", oursCopy.cpuMedian(), plainCopy.cpuMedian());
    printf("  output size: ours %lld bytes  plain %lld bytes  ours/plain = %.4f\n", oursSize,
           QFileInfo(dir.filePath("plain-copy.m4b")).size(),
           double(oursSize) / double(std::max<qint64>(1, QFileInfo(dir.filePath("plain-copy.m4b")).size())));
    printf("  peak resident memory of the build: %.1f MB\n", copyPeak);
    printf("load average at end: %s\n", qPrintable(loadAverage()));
    return 0;
}
