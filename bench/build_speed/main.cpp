// Build speed of a book of 40 MP3 files (one hour; ten hours with --ten-hours,
// M minutes with --minutes M for a quick look),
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
// by phase, as read from the builds' diagnostic log, when each parallel
// encoder finished, and how much audio each encoder decoded before its first
// kept sample (what it threw away to reach its stretch of the book).
// --copy-only skips the transcode road, --transcode-only the copy road. --parts N
// splits the book into N files (the same length, up to 5,000), each a chapter.
// --window builds ours through the real export window of a started
// application (offscreen): the book imported as a drop imports it, the
// Custom tab set, Build pressed, the completed screen awaited, so the figure
// is the user's road end to end. With --idle S the application is then left
// alone for S seconds and the stalls of that idle window are listed (the
// completion sound plays with --completion-sound, as for a user). With
// --ask-where no export folder is set and each Build opens the save panel,
// where a name of the round's own is typed as the panel shows. Each road also prints the application's own
// processor time against its children's and the peak resident memory of the
// application and of its whole process tree. The window road times the main
// thread too: the longest stall opening the settings window on each tab (and
// when the window shows whether the audio is copied), the longest stall from
// the Build click to the build's start, in its first second and from then to
// Done, and every stall over 0.1 s from Build to Done (target: none at 5,000
// parts). With
// QT_QPA_PLATFORM=xcb and DISPLAY set (Xvfb with a window manager) the window
// is a real one.
// --formats builds the same audio three ways in turns: as the MP3 files, as
// one FLAC file and as one Opus file (five hours unless --minutes says
// otherwise), and prints each build's time and the single files' against the
// MP3 book's, with the audio each build's parts encoded as warm-up and dropped.
// --quality builds a book of each of three signals (a tone with a clock tick,
// where an encoder's start from rest shows most, a speech-like and a
// music-like one) at 128 kb/s (--bitrate K for another) and encodes the same
// sources once, continuously, at the same bit rate; every second of both is
// measured against the sources and the book's worst seconds against the
// continuous encode's are printed (the book's first 10 s aside, where both
// encoders start): none may lie more than 3 dB below. With --seconds S the
// books' parts warm up for S s instead of the application's own warm-up;
// --signal tone|speech|music measures that signal only.
// --log prints the gapless road's log lines of every build (its parts,
// hand-overs and decode before each part's first kept sample).
// --warm-up builds the book (one hour unless --minutes says otherwise) in
// turns as the application builds it and with its parts' warm-up at 6 s
// (with --seconds S, S s), and prints what the application's warm-up adds to
// the build's wall time against that one.

#include "app/AppController.h"
#include "platform/BackgroundWrittenSettings.h"
#include "app/MainWindow.h"
#include "library/LibraryPersistence.h"
#include "model/BookStateDTO.h"
#include "app/Dependencies.h"
#include "book/BookmarksStore.h"
#include "model/AppSettingsService.h"
#include "model/ExportState.h"
#include "ui/export/ExportViewModel.h"
#include "ui/export/window/ExportSheet.h"
#include "ui/export/window/ExportWindow.h"
#include "EventLoopProbe.h"
#include "ProcessMemory.h"
#include "WindowPing.h"
#include "ui/import/ImportCoordinator.h"
#include "export/HardwareInfo.h"
#include "export/build/ExportSourceCopies.h"
#include "platform/ExportDiagnosticLogger.h"
#include "export/service/DefaultExportService.h"
#include "export/encoding/FFmpegAudioEncoder.h"
#include "export/tags/DefaultMetadataWritingService.h"
#include "media/FFprobeInspector.h"
#include "model/ExportError.h"
#include "media/FFmpegWrapper.h"
#include "media/MediaAsset.h"

#include <QApplication>
#include <QDirIterator>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>
#include <thread>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include <sys/resource.h>

namespace {

int benchFiles = 40;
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
    double self = 0; // of that, this process's own
};

double ownProcessorSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The resident memory of this process and of all its descendants, sampled
// every 50 ms while a build runs: the largest value of this process alone
// and of the whole tree at one moment.
class TreeMemory {
public:
    void start()
    {
        stop();
        m_self = 0;
        m_tree = 0;
        m_running = true;
        m_ownSeconds = 0;
        m_thread = std::thread([this] {
            while (m_running) {
                sample();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            timespec used {};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
            m_ownSeconds = double(used.tv_sec) + double(used.tv_nsec) / 1e9;
        });
    }
    void stop()
    {
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
    }
    double selfMB() const { return m_self / 1048576.0; }
    // The processor time the sampling itself took, which is not the build's.
    double samplingSeconds() const { return m_ownSeconds; }
    double treeMB() const { return m_tree / 1048576.0; }
    ~TreeMemory() { stop(); }

private:
    static qint64 residentBytes(const QString& pid)
    {
        QFile statm("/proc/" + pid + "/statm");
        if (!statm.open(QIODevice::ReadOnly))
            return 0;
        const QList<QByteArray> fields = statm.readAll().split(' ');
        return fields.size() > 1 ? fields.at(1).toLongLong() * 4096 : 0;
    }
    // Descendants through the kernel's list of each thread's children: a
    // walk of the tree alone, not of every process of the machine.
    static void descendants(const QString& pid, QStringList& out, int depth = 0)
    {
        if (depth > 16)
            return;
        const QStringList tasks = QDir("/proc/" + pid + "/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& task : tasks) {
            QFile children("/proc/" + pid + "/task/" + task + "/children");
            if (!children.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray& child : children.readAll().split(' ')) {
                const QString c = QString::fromLatin1(child.trimmed());
                if (c.isEmpty())
                    continue;
                out.append(c);
                descendants(c, out, depth + 1);
            }
        }
    }
    void sample()
    {
        const QString self = QString::number(QCoreApplication::applicationPid());
        QStringList tree{self};
        descendants(self, tree);
        qint64 total = 0;
        for (const QString& pid : tree)
            total += residentBytes(pid);
        m_self = std::max(m_self.load(), residentBytes(self));
        m_tree = std::max(m_tree.load(), total);
    }
    std::thread m_thread;
    std::atomic<bool> m_running = false;
    std::atomic<qint64> m_self = 0;
    std::atomic<qint64> m_tree = 0;
    double m_ownSeconds = 0;
};

TreeMemory& treeMemory()
{
    static TreeMemory memory;
    return memory;
}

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
double peakMemoryMB()
{
    return processMemory().peakMB;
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
    // The seconds since the build began at which `line` arrived (-1 before any build).
    double add(const QString& line)
    {
        std::lock_guard lock(m_mutex);
        if (!m_timer.isValid())
            return -1;
        m_lines.push_back({m_timer.nsecsElapsed() / 1e9, line});
        return m_lines.back().first;
    }
    // Every line containing `text`, in order.
    QStringList all(const QString& text) const
    {
        std::lock_guard lock(m_mutex);
        QStringList out;
        for (const auto& [seconds, line] : m_lines)
            if (line.contains(text))
                out.append(line);
        return out;
    }
    // Every line containing `text` with the seconds at which it arrived, in order.
    std::vector<std::pair<double, QString>> timed(const QString& text) const
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::pair<double, QString>> out;
        for (const auto& entry : m_lines)
            if (entry.second.contains(text))
                out.push_back(entry);
        return out;
    }
    // The last line that arrived at or before `seconds`; empty when none did.
    QString lastBefore(double seconds) const
    {
        std::lock_guard lock(m_mutex);
        QString out;
        for (const auto& [at, line] : m_lines)
            if (at <= seconds)
                out = line;
        return out;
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

QList<Bookmark> benchBook(const QStringList& paths, const QString& codec, double fileSeconds = benchFileSeconds,
                          int sampleRate = 44100)
{
    QList<Bookmark> book;
    for (int i = 0; i < paths.size(); ++i) {
        TrackFields f;
        f.id = QUuid::createUuid();
        f.url = QUrl::fromLocalFile(paths.at(i));
        f.title = QString("Part %1").arg(i + 1);
        f.duration = fileSeconds;
        f.cachedCodec = codec;
        f.cachedSampleRate = sampleRate;
        f.cachedChannels = 2;
        f.cachedBitrate = codec == "mp3" ? 128000 : codec == "flac" ? 900000 : 64000;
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

// One build's clock, started when made: its wall time, the processor time of
// this process and of its children, the build log's times and the memory
// samples; the sampling's own processor time is left out.
class BuildClock {
public:
    BuildClock()
    {
        resetPeakMemory();
        treeMemory().start();
        m_cpu = processorSeconds();
        m_self = ownProcessorSeconds();
        buildLog().start();
        m_timer.start();
    }
    double elapsedSeconds() const { return m_timer.elapsed() / 1000.0; }
    Timed stop()
    {
        treeMemory().stop();
        const double sampling = treeMemory().samplingSeconds();
        return {elapsedSeconds(), processorSeconds() - m_cpu - sampling, ownProcessorSeconds() - m_self - sampling};
    }

private:
    QElapsedTimer m_timer;
    double m_cpu = 0;
    double m_self = 0;
};

// A build as the export window starts it: the sources copied into a private
// work folder first, the chapters pointed at the copies (their cached facts
// kept), then the container's export service. The copies' time is part of it.
struct WindowBuild {
    Timed timed;
    double copySeconds = 0;
};

// Every main-thread stall over 100 ms while it lives: when it began (seconds
// from the start) and how long it lasted, so a build's stalls at its start
// and at its end show apart.
class StallLog {
public:
    StallLog()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (now - m_last > 100'000'000)
                m_stalls.push_back({double(m_last) / 1e9, double(now - m_last) / 1e9});
            m_last = now;
        });
        m_clock.start();
        m_started = m_clock.msecsSinceReference();
        m_timer.start(5);
    }
    // "none", or "0.21 s at 0.03 s, 0.12 s at 9.80 s" (the longest five, in
    // order of time), and the monotonic clock at the start, to find the
    // stalls in a profile (perf record -k CLOCK_MONOTONIC).
    QString text() const
    {
        std::vector<std::pair<double, double>> longest = m_stalls;
        std::sort(longest.begin(), longest.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        if (longest.size() > 5)
            longest.resize(5);
        std::sort(longest.begin(), longest.end());
        QStringList parts;
        for (const auto& [at, length] : longest)
            parts << QString::asprintf("%.3f s at %.2f s", length, at);
        return (parts.isEmpty() ? QStringLiteral("none") : parts.join(QStringLiteral(", ")))
            + QString::asprintf(" (clock %.3f s at the start)", double(m_started) / 1000.0);
    }
    std::size_t count() const { return m_stalls.size(); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_started = 0;
    std::vector<std::pair<double, double>> m_stalls;
};

WindowBuild buildTimed(ExportService& service, const QList<Bookmark>& book, const QString& output,
                       const ExportSettings& settings, const QString& workRoot)
{
    std::optional<ExportOutcome> outcome;
    BuildClock clock;
    QList<QUrl> sources;
    for (const Bookmark& b : book)
        for (const Track& t : b.tracks)
            sources.append(t.url());
    const SandboxFileManager copier(workRoot);
    const QString folder = copier.createTempDirectory();
    const QList<QUrl> copies = copier.copySources(sources, folder);
    const double copySeconds = clock.elapsedSeconds();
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
    const Timed timed = clock.stop();
    if (!outcome->succeeded())
        fprintf(stderr, "build failed: %s\n", qPrintable(localizedDescription(outcome->error)));
    return {timed, copySeconds};
}

// A library of `books` books of one (missing) file each.
void makeLibrary(const QString& root, int books)
{
    LibraryPersistence persistence(root, false);
    for (int i = 0; i < books; ++i) {
        TrackFields fields;
        fields.id = QUuid::createUuid();
        fields.url = QUrl::fromLocalFile(QString("/nowhere/book %1/1.mp3").arg(i));
        fields.title = QStringLiteral("1.mp3");
        fields.duration = 60;
        Bookmark chapter;
        chapter.title = QStringLiteral("Chapter 1");
        chapter.tracks = {Track(fields)};
        BookSnapshot metadata;
        metadata.title = QString("Book %1").arg(i);
        persistence.writeBook(BookStateDTO::makeNew({chapter}, metadata));
    }
}

// The application started as a user starts it (offscreen, its own
// preferences), with the book imported as a drop imports it.
class WindowApp {
public:
    // Whether the build's completion sound plays (--completion-sound), as it
    // does for a user; off unless asked.
    static inline bool completionSounds = false;
    // With the library on (--library N), the book is the library's open book
    // beside N other books of one file each: the Build click checks the
    // destination against every book's sources.
    static inline int libraryBooks = -1;
    // With --ask-where no export folder is set: Build opens the save panel,
    // where a name is typed key by key the moment the panel shows (as a user
    // types who does not wait for the folder to be listed) and the panel is
    // accepted; the book must be built under that name.
    static inline bool askWhere = false; // set before the application starts

    WindowApp(const QString& folder, const QStringList& files)
        : m_folder(folder)
    {
        QDir().mkpath(folder);
        m_store = std::make_shared<BackgroundWrittenSettings>(folder + "/prefs.ini", QSettings::IniFormat);
        for (QSettings* prefs : {m_store.get(), &AppSettingsService::shared().defaults()}) {
            prefs->setValue(QStringLiteral("playSoundOnImportCompletion"), false);
            prefs->setValue(QStringLiteral("playSoundOnExportCompletion"), completionSounds);
            prefs->setValue(QStringLiteral("library.enabled"), libraryBooks >= 0);
        }
        // The library in its default folder, under data folders of the run's own.
        // The save panel opens in the Documents folder: one of the run's own.
        if (askWhere) {
            m_documents = folder + QStringLiteral("/Documents");
            QDir().mkpath(m_documents);
            QDir().mkpath(folder + QStringLiteral("/config"));
            QFile dirs(folder + QStringLiteral("/config/user-dirs.dirs"));
            if (dirs.open(QIODevice::WriteOnly))
                dirs.write("XDG_DOCUMENTS_DIR=\"" + QFile::encodeName(m_documents) + "\"\n");
            dirs.close();
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder + QStringLiteral("/config")));
        }
        if (libraryBooks >= 0) {
            qputenv("XDG_DATA_HOME", QFile::encodeName(folder + "/data"));
            makeLibrary(LibraryPersistence::defaultRootURL(), libraryBooks);
        }
        m_controller = std::make_unique<AppController>(m_store);
        m_controller->start();
        QElapsedTimer ready;
        ready.start();
        while (!m_controller->isStartUpFinished() && ready.elapsed() < 20000)
            serveEvents(10);
        QList<QUrl> urls;
        for (const QString& f : files)
            urls.append(QUrl::fromLocalFile(f));
        Dependencies::shared().startImport(urls);
        QTimer tick;
        tick.start(5);
        QElapsedTimer timer;
        timer.start();
        while (m_controller->bookmarks()->bookmarks().isEmpty() && timer.elapsed() < 300000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        m_controller->importCoordinator()->waitForIdle(300000);
        QCoreApplication::processEvents();
        // On an X server the main window is pinged as a window manager pings
        // it: the stalls a user sees, painting and layout included.
        if (QGuiApplication::platformName() == QLatin1String("xcb") && m_controller->mainWindow()) {
            m_controller->mainWindow()->show();
            settle(200);
            m_ping = std::make_unique<windowping::Pinger>(uint32_t(m_controller->mainWindow()->winId()));
            if (!m_ping->running())
                m_ping.reset();
        }
        settle(3000);
        printf("  memory at rest with the book imported, before the builds: %s\n",
               qPrintable(describeMemory(processMemory())));
    }

    // What the pings of the real window saw since the last call (nothing offscreen).
    void restartPings()
    {
        if (m_ping)
            m_ping->take(true);
    }
    void printPings(const char* step)
    {
        if (m_ping)
            printf("  real window, %s: %s\n", step, windowping::describe(m_ping->take(true)).c_str());
    }
    ~WindowApp()
    {
        if (ExportWindow::sharedWindow())
            ExportWindow::closeExportWindow();
        m_controller.reset();
        Dependencies::replaceShared(Dependencies::makeDefault());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Opens the export window, sets the Custom tab, presses Build and waits
    // for the completed screen. The book goes to `outputFolder`.
    WindowBuild build(const QString& outputFolder, const std::function<void(ExportSettings&)>& adjust,
                      QString* output)
    {
        QDir().mkpath(outputFolder);
        for (QSettings* prefs : {m_store.get(), &AppSettingsService::shared().defaults()})
            prefs->setValue(QStringLiteral("LastActiveExportTab"), 1);
        if (askWhere)
            AppSettingsService::shared().clearExportSaveLocation();
        else
            AppSettingsService::shared().saveExportSaveLocation(QUrl::fromLocalFile(outputFolder));
        Dependencies::shared().openExportWindow(false);
        ExportWindowDelegate* delegate = ExportWindow::sharedDelegate();
        ExportWindowWidget* window = ExportWindow::sharedWindow();
        if (!delegate || !delegate->vm || !window) {
            fprintf(stderr, "the export window did not open\n");
            return {};
        }
        ExportViewModel* vm = delegate->vm;
        vm->setSelectedTab(ExportViewModel::ExportTab::custom);
        QCoreApplication::processEvents();
        ExportSettings settings = vm->settings();
        adjust(settings);
        vm->setSettings(settings);
        vm->customSettingDidChange();
        QCoreApplication::processEvents();
        auto* button = window->findChild<QPushButton*>(QStringLiteral("export.idle.build"));
        if (!button || !button->isEnabled()) {
            fprintf(stderr, "no Build button to press\n");
            return {};
        }
        StallProbe probe;
        probe.reset();
        StallLog stalls;
        restartPings();
        // Typed into a folder that holds a build under the suggested name, as
        // a second build's panel does.
        const QString typedName = askWhere ? QStringLiteral("Typed %1.m4b").arg(++m_builds) : QString();
        if (askWhere) {
            QFile earlier(QDir(m_documents).filePath(vm->outputFileName() + QStringLiteral(".m4b")));
            if (earlier.open(QIODevice::WriteOnly))
                earlier.write("built before");
        }
        QTimer panelWatch;
        QPointer<QFileDialog> typedInto;
        QElapsedTimer accepted;
        bool panelRefused = false;
        if (askWhere) {
            QObject::connect(&panelWatch, &QTimer::timeout, [&] {
                for (QWidget* w : QApplication::topLevelWidgets()) {
                    // Asked to replace a file: the typed name was not taken.
                    // Yes, as the user who does not read the question says.
                    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                        box->done(QMessageBox::Yes);
                        continue;
                    }
                    auto* panel = qobject_cast<QFileDialog*>(w);
                    auto* field = panel ? panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
                    if (!field || !panel->isVisible())
                        continue;
                    // Still open well after it was accepted: it did not take
                    // the typed name. Closed, so the run goes on.
                    if (typedInto == panel && accepted.elapsed() > 10000) {
                        panelRefused = true;
                        panel->reject();
                        continue;
                    }
                    if (typedInto != panel) {
                        accepted.start();
                        typedInto = panel;
                        field->setFocus();
                        field->selectAll();
                        for (const QChar ch : typedName) {
                            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
                            QCoreApplication::sendEvent(field, &press);
                        }
                        QMetaObject::invokeMethod(panel, "accept", Qt::QueuedConnection);
                    }
                }
            });
            panelWatch.start(5);
        }
        // The longest stall of each stretch: from the click until the build
        // runs (the save panel included), the build's first second, and
        // from then until Done.
        StallProbe phase;
        phase.reset();
        double clickStall = -1, startStall = -1;
        QElapsedTimer running;
        BuildClock clock;
        button->click();
        while (!vm->state().is<ExportState::Completed>() && !vm->state().is<ExportState::Error>()
               && !panelRefused && clock.elapsedSeconds() < 3600) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            const bool building = vm->state().is<ExportState::Progress>() || vm->state().is<ExportState::MetadataProgress>();
            if (clickStall < 0 && building) {
                clickStall = phase.longestSeconds();
                phase.reset();
                running.start();
            } else if (clickStall >= 0 && startStall < 0 && running.elapsed() >= 1000) {
                startStall = phase.longestSeconds();
                phase.reset();
            }
        }
        const Timed timed = clock.stop();
        if (clickStall < 0)
            printf("  longest main-thread stall from the Build click on (no build ran): %.3f s\n",
                   phase.longestSeconds());
        else if (startStall < 0)
            printf("  longest main-thread stall from the Build click to the build's start: %.3f s; from then to Done "
                   "(within a second): %.3f s\n",
                   clickStall, phase.longestSeconds());
        else
            printf("  longest main-thread stall from the Build click to the build's start: %.3f s; in its first "
                   "second: %.3f s; from then to Done: %.3f s\n",
                   clickStall, startStall, phase.longestSeconds());
        // Where it began: the build's last log line before it.
        const double began = probe.longestBeganSeconds();
        printf("  longest main-thread stall during the build: %.3f s, from %.2f s in, after \"%s\"\n",
               probe.longestSeconds(), began, qPrintable(buildLog().lastBefore(began).left(120)));
        panelWatch.stop();
        if (const auto* done = vm->state().get<ExportState::Completed>())
            *output = done->url.toLocalFile();
        else
            fprintf(stderr, "build failed: %s\n", qPrintable(vm->errorMessage().value_or(QStringLiteral("?"))));
        if (panelRefused)
            printf("  typed into the save panel: %s; THE PANEL DID NOT TAKE IT and was closed after 10 s\n",
                   qPrintable(typedName));
        else if (askWhere)
            printf("  typed into the save panel: %s; built as: %s (%s)\n", qPrintable(QFileInfo(typedName).fileName()),
                   qPrintable(QFileInfo(*output).fileName()),
                   QFileInfo(*output).fileName() == QFileInfo(typedName).fileName() ? "the typed name kept"
                                                                                    : "THE TYPED NAME LOST");
        // Done, as the user closes the finished window.
        probe.reset();
        if (auto* sheet = window->findChild<ExportSheet*>(); sheet && vm->state().is<ExportState::Completed>())
            sheet->closeAfterBuild();
        else
            ExportWindow::closeExportWindow();
        settle(50);
        printf("  longest main-thread stall closing the finished window: %.3f s\n", probe.longestSeconds());
        // What the build leaves behind: the application's memory once the
        // window is closed and the build's work has settled.
        settle(3000);
        printf("  memory at rest after the build, its window closed: %s\n", qPrintable(describeMemory(processMemory())));
        printf("  stalls over 0.1 s from Build to Done (target: none): %s\n", qPrintable(stalls.text()));
        printPings("from Build to Done");
        const double copies = buildLog().at(QStringLiteral("ENCODING PHASE START"));
        return {timed, copies < 0 ? 0 : copies};
    }

    // The window left alone for `seconds` after the builds, the finished
    // export window closed: the longest stall and every one over 0.1 s, of the
    // event loop and (on an X server) of the real window.
    void idle(int seconds)
    {
        StallProbe probe;
        probe.reset();
        StallLog stalls;
        restartPings();
        settle(seconds * 1000);
        printf("  longest main-thread stall in %d idle seconds after the builds: %.3f s; stalls over 0.1 s "
               "(target: none): %s\n",
               seconds, probe.longestSeconds(), qPrintable(stalls.text()));
        printPings("idle after the builds");
        fflush(stdout);
    }

    // The settings window over the whole book: opened on each tab, the
    // tabs switched, closed. Prints the longest stall of each step.
    void settingsSteps()
    {
        StallProbe probe;
        const auto step = [&](const char* name, const std::function<void()>& action) {
            settle(20);
            probe.reset();
            action();
            settle(50);
            printf("  longest main-thread stall, %s: %.3f s\n", name, probe.longestSeconds());
        };
        for (const int tab : {0, 1}) {
            for (QSettings* prefs : {m_store.get(), &AppSettingsService::shared().defaults()})
                prefs->setValue(QStringLiteral("LastActiveExportTab"), tab);
            // Open, and wait until the sheet shows whether the audio is copied.
            settle(20);
            probe.reset();
            StallLog stalls;
            restartPings();
            QElapsedTimer shown;
            shown.start();
            Dependencies::shared().openExportWindow(false);
            ExportViewModel* opened = ExportWindow::sharedDelegate()->vm;
            while (!opened->knownPassthrough(opened->settings()) && shown.elapsed() < 60000)
                serveEvents(5);
            const double answered = double(shown.elapsed()) / 1000.0;
            settle(50);
            printf("  longest main-thread stall, %s: %.3f s (target <= 0.100); the copy answer shown after %.2f s; "
                   "stalls over 0.1 s: %s\n",
                   tab ? "opening the window on Custom" : "opening the window on Presets", probe.longestSeconds(),
                   answered, qPrintable(stalls.text()));
            printPings(tab ? "opening on Custom" : "opening on Presets");
            ExportViewModel* vm = ExportWindow::sharedDelegate()->vm;
            const auto other = tab ? ExportViewModel::ExportTab::presets : ExportViewModel::ExportTab::custom;
            step(tab ? "switching to Presets" : "switching to Custom", [vm, other] { vm->setSelectedTab(other); });
            step("closing the window", [] { ExportWindow::closeExportWindow(); });
        }
        fflush(stdout);
    }

private:
    QString m_folder;
    std::shared_ptr<QSettings> m_store;
    std::unique_ptr<AppController> m_controller;
    std::unique_ptr<windowping::Pinger> m_ping;
    int m_builds = 0;
    QString m_documents;
};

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

// What each encoder of the last build decoded before its first kept sample,
// as the build's log says (one line per part); the largest across `rounds`
// is kept in `worst` (seconds at 44.1 kHz).
void printWastedDecode(double& worst)
{
    static const QRegularExpression line(QStringLiteral("Part (\\d+) reads .* (\\d+) samples decoded before"));
    QStringList parts;
    double largest = 0;
    for (const QString& text : buildLog().all(QStringLiteral("samples decoded before its first kept one"))) {
        const QRegularExpressionMatch match = line.match(text);
        if (!match.hasMatch())
            continue;
        const double seconds = match.captured(2).toDouble() / 44100.0;
        largest = std::max(largest, seconds);
        parts << QString::asprintf("%.2f", seconds);
    }
    worst = std::max(worst, largest);
    printf("  decoded before the first kept sample, per encoder (s): %s; largest %.2fs (target <= 1)\n",
           parts.isEmpty() ? "none logged" : qPrintable(parts.join(QLatin1Char(' '))), largest);
}

// The audio the last build's parts encoded as warm-up and dropped, in
// seconds and as a share of the book (the extra encoding it costs).
double warmUpShare(double bookSeconds)
{
    static const QRegularExpression line(QStringLiteral("Warm-ups: ([0-9.]+) s of audio encoded and dropped by (\\d+) runs"));
    const QStringList lines = buildLog().all(QStringLiteral("Warm-ups: "));
    const QRegularExpressionMatch match = lines.isEmpty() ? QRegularExpressionMatch() : line.match(lines.last());
    if (!match.hasMatch()) {
        printf("  warm-up: none logged\n");
        return 0;
    }
    const double seconds = match.captured(1).toDouble();
    printf("  warm-up: %.1fs of audio encoded and dropped by %s runs, %.2f%% more encoding than the book\n", seconds,
           qPrintable(match.captured(2)), 100.0 * seconds / bookSeconds);
    return seconds / bookSeconds;
}

// The gapless road's lines of the last build, with their seconds since its
// start, when --log is given.
bool printBuildLog = false;
void printGaplessLog()
{
    if (!printBuildLog)
        return;
    for (const auto& [seconds, line] : buildLog().timed(QStringLiteral("[GaplessEncoding] ")))
        printf("    %7.2f  %s\n", seconds, qPrintable(line.section("] ", 1)));
}

// The same audio as the MP3 files, as one FLAC file and as one Opus file,
// built in turns with the MP3 book: each single file's build time against the
// MP3 book's (a source read from its start by every part would be far slower).
int compareSingleFiles(ExportService& service, const QTemporaryDir& dir, const QStringList& mp3s, double bookSeconds,
                       int rounds, const QString& workRoot)
{
    const QString flac = dir.filePath("whole.flac");
    const QString opus = dir.filePath("whole.opus");
    printf("Making the same audio as one FLAC file and one Opus file…\n");
    fflush(stdout);
    const QString list = concatList(dir.path(), mp3s, "formats.txt");
    // Timed by the sample count: the joins of the MP3 files would otherwise
    // leave jumps in the single files' timestamps.
    runTogether({{"-f", "concat", "-safe", "0", "-i", list, "-af", "asetpts=N/SR/TB", "-c:a", "flac", flac},
                 {"-f", "concat", "-safe", "0", "-i", list, "-af", "asetpts=N/SR/TB", "-c:a", "libopus", "-b:a", "64k",
                  opus}});
    ExportSettings transcode;
    transcode.cbrBitrateKbps = 64;
    struct Road {
        const char* name;
        QList<Bookmark> book;
        Series series;
        double warmUp = 0;
    };
    std::vector<Road> roads{{"mp3", benchBook(mp3s, "mp3"), {}},
                            {"flac", benchBook({flac}, "flac", bookSeconds), {}},
                            {"opus", benchBook({opus}, "opus", bookSeconds, 48000), {}}};
    for (int round = 0; round < rounds; ++round)
        for (Road& road : roads) {
            const QString output = dir.filePath(QString("formats-%1.m4b").arg(road.name));
            const WindowBuild built = buildTimed(service, road.book, output, transcode, workRoot);
            road.series.runs.push_back(built.timed);
            const QStringList joined = buildLog().all(QStringLiteral("[GaplessEncoding] Joined "));
            printf("  round %d: %s %.2fs, copies %.2fs (%s)\n", round + 1, road.name, built.timed.wall,
                   built.copySeconds,
                   joined.isEmpty() ? "not joined by the gapless road" : qPrintable(joined.last().section("] ", 1)));
            road.warmUp = std::max(road.warmUp, warmUpShare(bookSeconds));
            printGaplessLog();
            fflush(stdout);
            QFile::remove(output);
        }
    const double mp3 = roads[0].series.median();
    printf("formats, %.0f minutes of audio (medians, range in brackets):\n", bookSeconds / 60);
    for (const Road& road : roads)
        printf("  %-4s %s  /mp3 = %.2f%s  warm-up up to %.2f%% of the book\n", road.name, qPrintable(road.series.text()),
               road.series.median() / mp3, road.name == roads[0].name ? "" : " (target <= 1.30)", 100 * road.warmUp);
    return 0;
}

// Mono samples of ffmpeg's decode of `input`, a block at a time, as it comes.
class DecodeStream {
public:
    explicit DecodeStream(const QStringList& input)
    {
        m_process.start(benchFFmpeg(), QStringList{"-hide_banner", "-loglevel", "error"} + input
                                           + QStringList{"-ac", "1", "-c:a", "pcm_f32le", "-f", "f32le", "-"});
    }
    ~DecodeStream()
    {
        m_process.kill();
        m_process.waitForFinished(-1);
    }
    // The next `count` samples; fewer at the end.
    std::vector<float> next(qsizetype count)
    {
        const qint64 bytes = count * qint64(sizeof(float));
        while (m_process.bytesAvailable() < bytes && m_process.state() != QProcess::NotRunning)
            m_process.waitForReadyRead(1000);
        const QByteArray data = m_process.read(bytes);
        std::vector<float> out(std::size_t(data.size()) / sizeof(float));
        memcpy(out.data(), data.constData(), out.size() * sizeof(float));
        return out;
    }

private:
    QProcess m_process;
};

// An export service as the application's, but whose parts warm up for `seconds`.
std::shared_ptr<DefaultExportService> serviceWarmingUp(double seconds)
{
    auto encoder = std::make_shared<FFmpegAudioEncoder>(std::make_shared<FFmpegWrapper>(),
                                                        std::make_shared<FFprobeInspector>());
    encoder->setWarmUpSeconds(seconds);
    DefaultExportService::Parts parts;
    parts.metadataService = DefaultExportService::makeMetadataWriter();
    parts.encoder = encoder;
    return DefaultExportService::create(parts);
}

// A test signal of the quality comparison: an aevalsrc expression of t
// (commas and semicolons escaped for the filter graph) and of the file's
// number, given as %1.
struct QualitySignal {
    const char* name;
    const char* expression;
};

// A steady tone under a clock tick each second, where an encoder's start
// from rest shows most; speech-like (a gliding voice of harmonics in
// syllables at about 4 a second, with hiss and pauses); music-like (a bass
// and a plucked melody of changing notes, a held note with vibrato and a
// hi-hat).
const QList<QualitySignal>& qualitySignals()
{
    static const QList<QualitySignal> all = {
        {"tone with a clock",
         "0.02*sin(2*PI*3000*t)+0.05*sin(2*PI*(440+20*%1)*t)*(0.6+0.4*sin(2*PI*0.3*t))+0.02*sin(2*PI*1500*t)"
         "+0.1*sin(2*PI*1000*t)*lt(mod(t\\,1)\\,0.05)"},
        {"speech-like",
         "st(0\\,2*PI*(110+10*%1)*t-(25/0.9)*cos(2*PI*0.9*t)-(10/2.3)*cos(2*PI*2.3*t))\\;"
         "(0.05*sin(ld(0))+0.04*sin(2*ld(0))+0.03*sin(3*ld(0))+0.02*sin(5*ld(0))+0.01*sin(8*ld(0)))"
         "*pow(max(0\\,sin(2*PI*3.7*t+sin(2*PI*0.5*t)))\\,2)*gt(sin(2*PI*0.13*t)\\,-0.6)"
         "+(random(1)-0.5)*0.04*pow(max(0\\,sin(2*PI*3.7*t+1.9))\\,4)"},
        {"music-like",
         "0.08*sin(2*PI*110*pow(2\\,mod(floor(t/2)*5+%1\\,12)/12)*t)*(1-exp(-40*mod(t\\,2)))*exp(-0.7*mod(t\\,2))"
         "+0.06*(sin(2*PI*440*pow(2\\,mod(floor(4*t)*7\\,12)/12)*t)+0.4*sin(4*PI*440*pow(2\\,mod(floor(4*t)*7\\,12)/12)*t))"
         "*(1-exp(-200*mod(t\\,0.25)))*exp(-8*mod(t\\,0.25))+0.02*sin(2*PI*330*t+3*sin(2*PI*5*t))"
         "+(random(1)-0.5)*0.04*exp(-60*mod(t\\,0.5))"},
    };
    return all;
}

// Builds a book of one signal in MP3 files and encodes the same sources once,
// continuously, at the same bit rate; every second of both is measured
// against the sources. Returns how many seconds of the book (its first 10 s
// aside, where both encoders start) lie more than 3 dB below the continuous
// encode.
long long compareQualityOf(const QualitySignal& signal, ExportService& service, const QTemporaryDir& dir,
                           double bookSeconds, int bitrateKbps, const QString& workRoot)
{
    printf("Making a %.0f-minute book, %s, in %d MP3 files…\n", bookSeconds / 60, signal.name, benchFiles);
    fflush(stdout);
    const QString stem = QString::fromLatin1(signal.name).section(QLatin1Char(' '), 0, 0).section(QLatin1Char('-'), 0, 0);
    QStringList sources;
    QList<QStringList> makes;
    for (int i = 0; i < benchFiles; ++i) {
        sources << dir.filePath(QString("%1%2.mp3").arg(stem).arg(i, 4, 10, QChar('0')));
        makes << QStringList{"-f", "lavfi", "-i",
                             QString("aevalsrc=%1:s=44100:d=%2")
                                 .arg(QString::fromLatin1(signal.expression).arg(i % 7))
                                 .arg(benchFileSeconds),
                             "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k", sources.last()};
    }
    runTogether(makes);
    ExportSettings transcode;
    transcode.cbrBitrateKbps = bitrateKbps;
    const QString bitrate = QString("%1k").arg(bitrateKbps);
    const QString output = dir.filePath(stem + ".m4b");
    const WindowBuild built = buildTimed(service, benchBook(sources, "mp3"), output, transcode, workRoot);
    const QStringList joined = buildLog().all(QStringLiteral("[GaplessEncoding] Joined "));
    printf("  ours %.2fs (%s)\n", built.timed.wall,
           joined.isEmpty() ? "not joined by the gapless road" : qPrintable(joined.last().section("] ", 1)));
    warmUpShare(bookSeconds);
    printGaplessLog();
    const QString list = concatList(dir.path(), sources, stem + ".txt");
    const QString continuous = dir.filePath(stem + "-continuous.m4a");
    // Timed by the sample count, as the sources decode: the first MP3 file's
    // stream starts at its encoder's delay, which the encode would otherwise
    // keep as a silence at its start.
    const Timed one = runTimed({"-f", "concat", "-safe", "0", "-i", list, "-af", "asetpts=N/SR/TB", "-c:a", "aac",
                                "-b:a", bitrate, continuous});
    printf("  one continuous encode %.2fs\n", one.wall);
    fflush(stdout);

    DecodeStream source({"-f", "concat", "-safe", "0", "-i", list});
    DecodeStream book({"-i", output});
    DecodeStream reference({"-i", continuous});
    auto snr = [](const std::vector<float>& coded, const std::vector<float>& original) {
        double power = 0, noise = 0;
        for (std::size_t i = 0; i < original.size() && i < coded.size(); ++i) {
            power += double(original[i]) * original[i];
            noise += double(coded[i] - original[i]) * (coded[i] - original[i]);
        }
        return 10 * std::log10(std::max(power, 1e-20) / std::max(noise, 1e-20));
    };
    std::vector<std::pair<double, int>> gaps; // the book's SNR less the continuous encode's, and the second
    std::vector<double> bookSnr, referenceSnr;
    for (int second = 0;; ++second) {
        const std::vector<float> s = source.next(44100);
        const std::vector<float> b = book.next(44100);
        const std::vector<float> r = reference.next(44100);
        if (s.size() < 44100 || b.size() < s.size() || r.size() < s.size())
            break;
        if (second >= 10) {
            bookSnr.push_back(snr(b, s));
            referenceSnr.push_back(snr(r, s));
            gaps.push_back({bookSnr.back() - referenceSnr.back(), second});
        }
    }
    printf("  SNR against the sources (medians): the book %.2f dB, the continuous encode %.2f dB\n",
           Series::medianOf(bookSnr), Series::medianOf(referenceSnr));
    std::sort(gaps.begin(), gaps.end());
    const auto below = std::count_if(gaps.begin(), gaps.end(), [](const auto& g) { return g.first < -3; });
    QStringList worst;
    for (std::size_t i = 0; i < gaps.size() && i < 5; ++i)
        worst << QString::asprintf("%.1f dB at %d s", gaps[i].first, gaps[i].second);
    printf("quality, %s at %s, %zu seconds against the sources: the book's SNR less the continuous encode's, worst "
           "%s; %lld seconds more than 3 dB below (target 0); median %.2f dB\n",
           signal.name, qPrintable(bitrate), gaps.size(), qPrintable(worst.join(", ")), static_cast<long long>(below),
           gaps.empty() ? 0.0 : gaps[gaps.size() / 2].first);
    fflush(stdout);
    for (const QString& file : sources)
        QFile::remove(file);
    QFile::remove(output);
    QFile::remove(continuous);
    return below;
}

// Every signal, or those whose name starts with `only`.
int compareQuality(ExportService& service, const QTemporaryDir& dir, double bookSeconds, int bitrateKbps,
                   const QString& only, const QString& workRoot)
{
    long long below = 0;
    int measured = 0;
    for (const QualitySignal& signal : qualitySignals())
        if (QString::fromLatin1(signal.name).startsWith(only)) {
            below += compareQualityOf(signal, service, dir, bookSeconds, bitrateKbps, workRoot);
            ++measured;
        }
    printf("quality, %d signals: %lld seconds more than 3 dB below the continuous encode (target 0)\n", measured,
           below);
    return below == 0 && measured > 0 ? 0 : 1;
}

// The book built in turns by the application's export service and by one
// whose parts warm up for `otherSeconds`: what the application's warm-up
// costs in wall time against that one.
int compareWarmUp(ExportService& service, const QTemporaryDir& dir, const QStringList& mp3s, double bookSeconds,
                  int rounds, double otherSeconds, const QString& workRoot)
{
    const double ownSeconds = FFmpegAudioEncoder(std::make_shared<FFmpegWrapper>(),
                                                 std::make_shared<FFprobeInspector>())
                                  .warmUpSeconds();
    const std::shared_ptr<DefaultExportService> other = serviceWarmingUp(otherSeconds);
    ExportSettings transcode;
    transcode.cbrBitrateKbps = 64;
    Series warm, plain;
    for (int round = 0; round < rounds; ++round) {
        for (const bool warmUp : {true, false}) {
            const QString output = dir.filePath(warmUp ? "warm.m4b" : "cold.m4b");
            const WindowBuild built =
                buildTimed(warmUp ? service : *other, benchBook(mp3s, "mp3"), output, transcode, workRoot);
            (warmUp ? warm : plain).runs.push_back(built.timed);
            const QStringList joined = buildLog().all(QStringLiteral("[GaplessEncoding] Joined "));
            printf("  round %d: warm-up of %.0f s %.2fs (%s)\n", round + 1, warmUp ? ownSeconds : otherSeconds,
                   built.timed.wall,
                   joined.isEmpty() ? "not joined by the gapless road" : qPrintable(joined.last().section("] ", 1)));
            warmUpShare(bookSeconds);
            fflush(stdout);
            QFile::remove(output);
        }
    }
    printf("warm-up, %.0f minutes of audio (medians, range in brackets): %.0f s %s, %.0f s %s, "
           "%.0f s/%.0f s = %.3f (target <= 1.03)\n",
           bookSeconds / 60, ownSeconds, qPrintable(warm.text()), otherSeconds, qPrintable(plain.text()), ownSeconds,
           otherSeconds, warm.median() / plain.median());
    printf("  processor time (medians, the work done whatever the load): %.0f s %.2fs, %.0f s %.2fs, %.0f s/%.0f s = "
           "%.3f\n",
           ownSeconds, warm.cpuMedian(), otherSeconds, plain.cpuMedian(), ownSeconds, otherSeconds,
           warm.cpuMedian() / std::max(plain.cpuMedian(), 1e-9));
    return 0;
}

// When each parallel encoder of the last build finished its last part, in
// seconds after the encoders started, in the order of the encoders (for a
// build whose log has no such lines, when each part was written); and the
// spread between the first and the last to finish (the time the join of the
// parts written first can overlap).
void printEncoderEnds()
{
    static const QRegularExpression encoderLine(QStringLiteral("Encoder (\\d+) has no part left after (\\d+) parts"));
    static const QRegularExpression partLine(QStringLiteral("Part (\\d+) encoded"));
    const double start = buildLog().at(QStringLiteral("[GaplessEncoding] Encoding "));
    if (start < 0)
        return;
    std::vector<std::pair<int, double>> ends;
    QHash<int, QString> takenBy;
    for (const auto& [seconds, text] : buildLog().timed(QStringLiteral(" parts")))
        if (const QRegularExpressionMatch match = encoderLine.match(text); match.hasMatch()) {
            ends.push_back({match.captured(1).toInt(), seconds - start});
            takenBy.insert(match.captured(1).toInt(), match.captured(2));
        }
    const bool perEncoder = !ends.empty();
    if (!perEncoder)
        for (const auto& [seconds, text] : buildLog().timed(QStringLiteral(" encoded")))
            if (const QRegularExpressionMatch match = partLine.match(text); match.hasMatch())
                ends.push_back({match.captured(1).toInt(), seconds - start});
    if (ends.empty())
        return;
    std::sort(ends.begin(), ends.end());
    QStringList texts, taken;
    double first = ends.front().second, last = first;
    for (const auto& [index, seconds] : ends) {
        texts << QString::asprintf("%.2f", seconds);
        taken << takenBy.value(index);
        first = std::min(first, seconds);
        last = std::max(last, seconds);
    }
    printf("  encoders end, per %s (s after their start): %s; spread %.2fs%s\n", perEncoder ? "encoder" : "part",
           qPrintable(texts.join(QLatin1Char(' '))), last - first,
           perEncoder ? qPrintable(QStringLiteral(" (parts each: ") + taken.join(QLatin1Char(' ')) + QLatin1Char(')'))
                      : "");
}

// The application's own processor time against what its children (the encoders) used.
void printOwnShare(const Series& ours)
{
    std::vector<double> own, children;
    for (const Timed& t : ours.runs) {
        own.push_back(t.self);
        children.push_back(t.cpu - t.self);
    }
    const double o = Series::medianOf(own), c = Series::medianOf(children);
    printf("  processor time of the application itself: %.2fs, its children's %.2fs: %.1f%% (target <= 2%%)\n", o, c,
           c > 0 ? 100.0 * o / c : 0.0);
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
    // The window road needs a window system; offscreen unless one is chosen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qputenv("TOLVANE_TOOLS_DIR", TOLVANE_TOOLS_DIR);
    QTemporaryDir dir;
    // The builds' diagnostic log gives the phase times; with TOLVANE_BENCH_LOG set
    // it also goes to standard error, to see where the time goes line by line.
    const bool echo = qEnvironmentVariableIsSet("TOLVANE_BENCH_LOG");
    ExportDiagnosticLogger::setLogFolder(dir.filePath("logs"));
    ExportDiagnosticLogger::shared().setOnLine([echo](const QString& line) {
        const double at = buildLog().add(line);
        if (echo)
            fprintf(stderr, "%8.3f %s\n", at, qPrintable(line));
    });
    ExportDiagnosticLogger::shared().startSilentSession();
    const QStringList arguments = app.arguments();
    const bool tenHours = arguments.contains("--ten-hours");
    const bool copyOnly = arguments.contains("--copy-only");
    const bool transcodeOnly = arguments.contains("--transcode-only");
    const bool throughWindow = arguments.contains("--window");
    const bool formats = arguments.contains("--formats");
    const bool quality = arguments.contains("--quality");
    const bool warmUpCost = arguments.contains("--warm-up");
    printBuildLog = arguments.contains("--log");
    WindowApp::completionSounds = arguments.contains("--completion-sound");
    WindowApp::askWhere = arguments.contains("--ask-where");
    if (const qsizetype at = arguments.indexOf("--library"); at >= 0 && at + 1 < arguments.size())
        WindowApp::libraryBooks = std::clamp(arguments.at(at + 1).toInt(), 0, 100000);
    int idleSeconds = 0;
    if (const qsizetype at = arguments.indexOf("--idle"); at >= 0 && at + 1 < arguments.size())
        idleSeconds = std::clamp(arguments.at(at + 1).toInt(), 1, 3600);
    int rounds = 3;
    if (const qsizetype at = arguments.indexOf("--rounds"); at >= 0 && at + 1 < arguments.size())
        rounds = std::max(3, arguments.at(at + 1).toInt());
    if (const qsizetype at = arguments.indexOf("--parts"); at >= 0 && at + 1 < arguments.size())
        benchFiles = std::clamp(arguments.at(at + 1).toInt(), 2, 5000);
    double bookSeconds = tenHours ? 36000.0 : formats ? 5 * 3600.0 : 3600.0;
    if (const qsizetype at = arguments.indexOf("--minutes"); at >= 0 && at + 1 < arguments.size())
        bookSeconds = 60.0 * std::clamp(arguments.at(at + 1).toDouble(), 1.0, 600.0);
    benchFileSeconds = bookSeconds / benchFiles;
    if (throughWindow)
        printf("Our builds go through the export window of a started application.\n");
    const int workers = HardwareInfo::exportWorkerCount(benchFiles, QSettings());
    if (!quality)
        printf("Generating a %.0f-minute book of %d MP3 files%s…\n", bookSeconds / 60, benchFiles,
               formats || warmUpCost || transcodeOnly ? "" : " and their AAC copies");
    fflush(stdout);
    QStringList mp3s, m4bs;
    for (int i = 0; i < benchFiles; ++i) {
        mp3s << dir.filePath(QString("src%1.mp3").arg(i, 4, 10, QChar('0')));
        m4bs << dir.filePath(QString("aac%1.m4b").arg(i, 4, 10, QChar('0')));
    }
    // Generated a worker count at a time; the MP3 first, then its AAC copy.
    // Beyond 40 files the 40 made are copied in turn: a book of thousands of
    // parts is ready in seconds, not in an encoder start per file.
    const int distinct = std::min(benchFiles, 40);
    for (int first = 0; first < distinct; first += workers) {
        QList<QStringList> mp3Runs, aacRuns;
        for (int i = first; i < std::min(distinct, first + workers); ++i) {
            mp3Runs << QStringList{"-f", "lavfi", "-i",
                                   QString("anoisesrc=color=pink:amplitude=0.3:sample_rate=44100:duration=%1").arg(benchFileSeconds),
                                   "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k", mp3s.at(i)};
            aacRuns << QStringList{"-i", mp3s.at(i), "-c:a", "aac", "-b:a", "64k", m4bs.at(i)};
        }
        if (!quality)
            runTogether(mp3Runs);
        if (!quality && !formats && !warmUpCost && !transcodeOnly)
            runTogether(aacRuns);
    }
    for (int i = distinct; i < benchFiles; ++i) {
        QFile::copy(mp3s.at(i % distinct), mp3s.at(i));
        if (!quality && !formats && !warmUpCost && !transcodeOnly)
            QFile::copy(m4bs.at(i % distinct), m4bs.at(i));
    }
    printf("load average at start: %s\n", qPrintable(loadAverage()));

    // The application's own container: its export service and tag writer,
    // made as the application makes them.
    const Dependencies container = Dependencies::live(nullptr, nullptr);
    ExportService& service = *container.exportService;
    const QString workRoot = dir.filePath("work");
    QDir().mkpath(workRoot);

    if (quality) {
        int bitrateKbps = 128;
        if (const qsizetype at = arguments.indexOf("--bitrate"); at >= 0 && at + 1 < arguments.size())
            bitrateKbps = std::clamp(arguments.at(at + 1).toInt(), 16, 320);
        std::shared_ptr<DefaultExportService> other;
        if (const qsizetype at = arguments.indexOf("--seconds"); at >= 0 && at + 1 < arguments.size()) {
            other = serviceWarmingUp(std::clamp(arguments.at(at + 1).toDouble(), 0.0, 60.0));
            printf("The books' parts warm up for %s s.\n", qPrintable(arguments.at(at + 1)));
        }
        QString only;
        if (const qsizetype at = arguments.indexOf("--signal"); at >= 0 && at + 1 < arguments.size())
            only = arguments.at(at + 1);
        const int code = compareQuality(other ? *other : service, dir, bookSeconds, bitrateKbps, only, workRoot);
        printf("load average at end: %s\n", qPrintable(loadAverage()));
        return code;
    }
    if (warmUpCost) {
        double otherSeconds = 6;
        if (const qsizetype at = arguments.indexOf("--seconds"); at >= 0 && at + 1 < arguments.size())
            otherSeconds = std::clamp(arguments.at(at + 1).toDouble(), 0.0, 60.0);
        const int code = compareWarmUp(service, dir, mp3s, bookSeconds, rounds, otherSeconds, workRoot);
        printf("load average at end: %s\n", qPrintable(loadAverage()));
        return code;
    }
    if (formats) {
        const int code = compareSingleFiles(service, dir, mp3s, bookSeconds, rounds, workRoot);
        printf("load average at end: %s\n", qPrintable(loadAverage()));
        return code;
    }

    if (!copyOnly) {
        ExportSettings transcode;
        transcode.cbrBitrateKbps = 64;
        // The gapless road, phase by phase: the sources' sample count, the
        // parallel part encodes, their join, the tags and the moov at the front.
        const std::vector<PhaseMark> transcodePhases{
            {"copies", nullptr, nullptr},
            {"prepare", "ENCODING PHASE START", "[GaplessEncoding] Encoding "},
            {"encode", "[GaplessEncoding] Encoding ", "parts encoded"},
            {"join", "parts encoded", "Joined "},
            {"read-back", "Joined ", "METADATA PHASE START"},
            {"tags", "METADATA PHASE START", "Combined:"},
            {"fast-start", "Combined:", "STRATEGY COMPLETED"},
            {"install", "STRATEGY COMPLETED", nullptr},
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
        double peak = 0, treePeak = 0, wasted = 0;
        std::unique_ptr<WindowApp> window;
        if (throughWindow)
            window = std::make_unique<WindowApp>(dir.filePath("app-transcode"), mp3s);
        for (int round = 0; round < rounds; ++round) {
            QString output = dir.filePath("ours.m4b");
            const WindowBuild built = window
                ? window->build(dir.filePath(QString("window-transcode-%1").arg(round)),
                                [](ExportSettings& s) {
                                    s.cbrBitrateKbps = 64;
                                    s.passthroughPolicy = PassthroughPolicy::disabled;
                                },
                                &output)
                : buildTimed(service, benchBook(mp3s, "mp3"), output, transcode, workRoot);
            ours.runs.push_back(built.timed);
            peak = std::max(peak, window ? treeMemory().selfMB() : peakMemoryMB());
            treePeak = std::max(treePeak, treeMemory().treeMB());
            printf("  round %d: ours %.2fs, copies %.2fs, own processor %.2fs of %.2fs;", round + 1, built.timed.wall,
                   built.copySeconds, built.timed.self, built.timed.cpu);
            printPhases("transcode", transcodePhases, built.timed.wall, built.copySeconds);
            printEncoderEnds();
            printWastedDecode(wasted);
            warmUpShare(bookSeconds);
            fflush(stdout);
            QFile::remove(output);
            ceiling.runs.push_back(runTogether(ceilingRuns));
        }
        window.reset();
        printf("workers: %d, cores: %d, rounds: %d (medians, range in brackets)\n", workers,
               HardwareInfo::activeProcessorCount(), rounds);
        printf("transcode: ours %s  ceiling %s  baseline %.2fs  ideal %.2fs\n", qPrintable(ours.text()),
               qPrintable(ceiling.text()), baseline.wall, ideal);
        printf("  baseline/ours = %.2f (target >= %.2f)   ideal/ours = %.2f (target >= 0.67)   "
               "ours/ceiling = %.2f (target <= 0.95)\n",
               baseline.wall / ours.median(), 0.6 * HardwareInfo::activeProcessorCount(), ideal / ours.median(),
               ours.median() / ceiling.median());
        printf("  processor time: ours %.2fs  baseline %.2fs  ceiling %.2fs  one file %.2fs (x%d = %.2fs)\n",
               ours.cpuMedian(), baseline.cpu, ceiling.cpuMedian(), one.cpu, benchFiles, one.cpu * benchFiles);
        printf("  peak resident memory of the build: %.1f MB, of its whole process tree: %.1f MB\n", peak, treePeak);
        printf("  largest decode before an encoder's first kept sample: %.2fs (target <= 1)\n", wasted);
        printOwnShare(ours);
    }
    if (transcodeOnly) {
        printf("load average at end: %s\n", qPrintable(loadAverage()));
        return 0;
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
    double copyPeak = 0, copyTreePeak = 0;
    qint64 oursSize = 0;
    std::unique_ptr<WindowApp> window;
    if (throughWindow) {
        window = std::make_unique<WindowApp>(dir.filePath("app-copy"), m4bs);
        window->settingsSteps();
    }
    for (int round = 0; round < rounds; ++round) {
        QString output = dir.filePath("ours-copy.m4b");
        const WindowBuild built = window
            ? window->build(dir.filePath(QString("window-copy-%1").arg(round)),
                            [](ExportSettings& s) { s.passthroughPolicy = PassthroughPolicy::force; }, &output)
            : buildTimed(service, benchBook(m4bs, "aac"), output, copy, workRoot);
        oursCopy.runs.push_back(built.timed);
        copyPeak = std::max(copyPeak, window ? treeMemory().selfMB() : peakMemoryMB());
        copyTreePeak = std::max(copyTreePeak, treeMemory().treeMB());
        oursSize = QFileInfo(output).size();
        printf("  round %d: ours %.2fs, copies %.2fs, own processor %.2fs of %.2fs;", round + 1, built.timed.wall,
               built.copySeconds, built.timed.self, built.timed.cpu);
        printPhases("copy", copyPhases, built.timed.wall, built.copySeconds);
        fflush(stdout);
        QFile::remove(output);
        plainCopy.runs.push_back(runTimed({"-f", "concat", "-safe", "0", "-i", concatList(dir.path(), m4bs), "-c",
                                           "copy", dir.filePath("plain-copy.m4b")}));
    }
    if (window && idleSeconds > 0)
        window->idle(idleSeconds);
    window.reset();
    printf("copy: ours %s  plain %s  ours/plain = %.2f (target <= 1.0)\n", qPrintable(oursCopy.text()),
           qPrintable(plainCopy.text()), oursCopy.median() / plainCopy.median());
    printf("  processor time: ours %.2fs  plain %.2fs\n", oursCopy.cpuMedian(), plainCopy.cpuMedian());
    printf("  output size: ours %lld bytes  plain %lld bytes  ours/plain = %.4f\n", oursSize,
           QFileInfo(dir.filePath("plain-copy.m4b")).size(),
           double(oursSize) / double(std::max<qint64>(1, QFileInfo(dir.filePath("plain-copy.m4b")).size())));
    printf("  peak resident memory of the build: %.1f MB, of its whole process tree: %.1f MB\n", copyPeak,
           copyTreePeak);
    printf("load average at end: %s\n", qPrintable(loadAverage()));
    return 0;
}
