// What importing costs the real window. Runs on an X server with a window
// manager ($DISPLAY, e.g. Xvfb + openbox): starts the application on fresh
// data folders, waits for its window to rest, then hands it a folder of tiny
// tagged MP3 files the way a second start does, and pings the window 20 times
// a second until it rests again. Reports the time until the window is still
// (its process stops using the processor), the longest stall and every stall
// over 100 ms, for each size; and how the largest size compares with the one
// before it; and the application's resident memory and its peak before and
// after the import. A report, not a timed test.
//   DISPLAY=:14 build/bench/window_import [sizes, default 1000,2000,5000] [folders, default 1] [--library N]
// With --library N the application starts with the library on, holding N
// books of ten (missing) source files each, so the folder is added to the
// library and checked against every book's sources first.
#include "BenchApplication.h"
#include "BenchTools.h"
#include "ProcessMemory.h"
#include "TestSoundServer.h"
#include "WindowPing.h"

#include "library/BookmarkVault.h"
#include "library/LibraryPersistence.h"
#include "model/BookStateDTO.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <optional>
#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

// The MPEG audio frames of an MP3 file, without its ID3v2 tag.
std::optional<QByteArray> audioFrames(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = f.readAll();
    if (bytes.startsWith("ID3") && bytes.size() > 10) {
        const auto b = [&](int i) { return qsizetype(uchar(bytes[i]) & 0x7f); };
        const qsizetype tagSize = 10 + (b(6) << 21 | b(7) << 14 | b(8) << 7 | b(9));
        bytes.remove(0, tagSize);
    }
    return bytes;
}

// An ID3v2.3 tag of text frames (UTF-16 with a byte-order mark).
QByteArray id3Tag(const QList<std::pair<const char*, QString>>& frames)
{
    QByteArray body;
    for (const auto& [id, text] : frames) {
        QByteArray value("\x01\xff\xfe", 3);
        for (const QChar c : text) {
            value.append(char(c.unicode() & 0xff));
            value.append(char(c.unicode() >> 8));
        }
        const auto size = quint32(value.size());
        body += QByteArray(id, 4);
        for (int shift : {24, 16, 8, 0})
            body.append(char((size >> shift) & 0xff));
        body += QByteArray(2, '\0');
        body += value;
    }
    QByteArray tag("ID3\x03\x00\x00", 6);
    const auto size = quint32(body.size());
    for (int shift : {21, 14, 7, 0})
        tag.append(char((size >> shift) & 0x7f));
    return tag + body;
}

// Processor seconds the process has used (all its threads).
double processSeconds(qint64 pid)
{
    QFile f(QString("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = f.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// Waits until the process has used less than 15% of a processor for
// `quietSeconds`; returns the seconds from `since` to the last busy moment.
double waitUntilStill(qint64 pid, const QElapsedTimer& since, double quietSeconds, double limitSeconds)
{
    double lastBusy = 0;
    double previous = processSeconds(pid);
    double quietFrom = double(since.nsecsElapsed()) / 1e9;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const double now = double(since.nsecsElapsed()) / 1e9;
        const double used = processSeconds(pid);
        if (used < 0)
            return -1;
        if (used - previous > 0.015) { // more than the pings themselves cost
            lastBusy = now;
            quietFrom = now;
        }
        previous = used;
        if (now - quietFrom >= quietSeconds || now > limitSeconds)
            return lastBusy;
    }
}

struct Run {
    bool ok = false;
    double stillSeconds = 0;
    windowping::Report report;
    // The application's memory with its window at rest, and once the import rests.
    ProcessMemory before, after;
};

QProcessEnvironment applicationEnvironment(const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_DATA_HOME", home + "/data");
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("XDG_CACHE_HOME", home + "/cache");
    env.insert("XDG_RUNTIME_DIR", home + "/runtime");
    env.remove("QT_QPA_PLATFORM");
    for (const char* sub : {"/data", "/config", "/cache", "/runtime"})
        QDir().mkpath(home + sub);
    QFile::setPermissions(home + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return env;
}

// A library of `books` books of ten source files each (not there), every
// book's sources listed in its "bookmarks.plist" as an add lists them.
bool makeLibrary(const QString& root, int books)
{
    LibraryPersistence persistence(root, false);
    if (!persistence.isWriter())
        return false;
    for (int i = 0; i < books; ++i) {
        Bookmark chapter;
        chapter.title = QStringLiteral("Chapter 1");
        BookmarkVault::Persisted sources;
        for (int k = 1; k <= 10; ++k) {
            TrackFields fields;
            fields.id = QUuid::createUuid();
            fields.url = QUrl::fromLocalFile(QString("/nowhere/book %1/part %2.mp3").arg(i).arg(k));
            fields.title = QString("part %1.mp3").arg(k);
            fields.duration = 60;
            chapter.tracks.append(Track(fields));
            sources.entries.append({fields.url.toLocalFile(), QByteArray("{}")});
        }
        BookSnapshot metadata;
        metadata.title = QString("Book %1").arg(i);
        const BookStateDTO book = BookStateDTO::makeNew({chapter}, metadata);
        persistence.writeBook(book);
        QFile vault(persistence.vault(book.id).fileURL());
        if (!vault.open(QIODevice::WriteOnly) || vault.write(sources.encode()) < 0)
            return false;
    }
    return persistence.loadIndex().size() == size_t(books);
}

// Starts the application on fresh folders under `home`, hands it `folders`
// once its window rests, and measures until it rests again.
Run importInRealWindow(const QString& home, const QStringList& folders, const QString& library)
{
    Run run;
    const QProcessEnvironment env = applicationEnvironment(home);
    if (!library.isEmpty()) {
        // The library in the application's default folder, switched on.
        const QString data = home + "/data/merrowin/Tolvane";
        QDir().mkpath(data);
        if (QProcess::execute("cp", {"-a", library, data + "/Library"}) != 0) {
            std::fprintf(stderr, "could not copy the library\n");
            return run;
        }
        QSettings prefs(home + "/config/merrowin/Tolvane.conf", QSettings::IniFormat);
        prefs.setValue(QStringLiteral("library.enabled"), true);
    }
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(QStringLiteral(TOLVANE_APP_PATH), {});
    if (!app.waitForStarted(10000)) {
        std::fprintf(stderr, "the application did not start\n");
        return run;
    }
    const uint32_t window = windowping::findWindow(int(app.processId()), {}, 60);
    if (!window) {
        std::fprintf(stderr, "no window of the application on $DISPLAY (a window manager must run)\n");
        app.kill();
        app.waitForFinished();
        return run;
    }
    QElapsedTimer clock;
    clock.start();
    waitUntilStill(app.processId(), clock, 1.5, 60);
    run.before = processMemory(app.processId());
    {
        windowping::Pinger pinger(window);
        QElapsedTimer since;
        since.start();
        QProcess second;
        second.setProcessEnvironment(env);
        second.setProcessChannelMode(QProcess::ForwardedChannels);
        second.start(QStringLiteral(TOLVANE_APP_PATH), folders);
        second.waitForFinished(60000);
        std::fprintf(stdout, "  handed over after %.2f s\n", double(since.nsecsElapsed()) / 1e9);
        std::fflush(stdout);
        run.stillSeconds = waitUntilStill(app.processId(), since, 3.0, 240);
        run.report = pinger.stop();
        run.after = processMemory(app.processId());
        run.ok = second.exitCode() == 0 && run.stillSeconds > 0;
    }
    // WINDOW_IMPORT_HOLD=S keeps the application S seconds more, to look at it.
    if (const int hold = qEnvironmentVariableIntValue("WINDOW_IMPORT_HOLD"); hold > 0)
        std::this_thread::sleep_for(std::chrono::seconds(hold));
    if (app.waitForFinished(0) || app.state() == QProcess::NotRunning) {
        std::fprintf(stdout, "  the application ended before it was asked to: %s, exit code %d\n",
                     app.exitStatus() == QProcess::CrashExit ? "it crashed" : "it quit", app.exitCode());
        run.ok = false;
        return run;
    }
    app.terminate();
    if (!app.waitForFinished(20000)) {
        app.kill();
        app.waitForFinished();
    }
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "needs an X server with a window manager in $DISPLAY (see bench/README.md)\n");
        return 1;
    }
    const QList<int> sizes = sizesFrom(argc, argv, {1000, 2000, 5000});
    const int folderCount = std::max(1, argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 1);
    const QStringList arguments = app.arguments();
    int libraryBooks = 0;
    if (const qsizetype at = arguments.indexOf("--library"); at >= 0 && at + 1 < arguments.size())
        libraryBooks = std::clamp(arguments.at(at + 1).toInt(), 0, 100000);
    const QString ffmpeg = ffmpegOnPath();
    if (ffmpeg.isEmpty())
        return 1;
    // The application plays its completion sound, to a private sound server.
    if (!TestSoundServer::ensure())
        std::fprintf(stderr, "no private sound server (is pulseaudio installed?): the completion sound is not heard\n");
    QTemporaryDir dir;
    const QString base = dir.path();
    const QString mp3Base = base + "/base.mp3";
    if (!makeToneFile(ffmpeg, mp3Base, "libmp3lame", 3, "64k")) {
        std::fprintf(stderr, "could not make the base file\n");
        return 1;
    }
    // The tags are written here: starting ffmpeg for every one of thousands
    // of files takes minutes on a busy machine.
    const std::optional<QByteArray> audio = audioFrames(mp3Base);
    if (!audio) {
        std::fprintf(stderr, "could not read the base file\n");
        return 1;
    }
    const int most = *std::max_element(sizes.begin(), sizes.end());
    QDir().mkpath(base + "/made");
    for (int n = 1; n <= most; ++n) {
        QFile f(QString("%1/made/Chapter %2.mp3").arg(base).arg(n));
        if (!f.open(QIODevice::WriteOnly)
            || f.write(id3Tag({{"TIT2", QString("Chapter %1").arg(n)},
                               {"TPE1", QStringLiteral("Some Author")},
                               {"TALB", QStringLiteral("Some Book")},
                               {"TRCK", QString::number(n)}})
                       + *audio)
                   < 0) {
            std::fprintf(stderr, "could not write the files\n");
            return 1;
        }
    }

    QString library;
    if (libraryBooks > 0) {
        library = base + "/library";
        std::fprintf(stdout, "making a library of %d books...\n", libraryBooks);
        std::fflush(stdout);
        if (!makeLibrary(library, libraryBooks)) {
            std::fprintf(stderr, "could not make the library\n");
            return 1;
        }
    }

    QList<double> stillTimes;
    for (const int size : sizes) {
        // New copies for every run, so no cache of an earlier run's facts applies.
        const QString set = QString("%1/set-%2").arg(base).arg(size);
        QStringList folders;
        for (int f = 0; f < folderCount; ++f) {
            folders << (folderCount == 1 ? set : QString("%1/Disc %2").arg(set).arg(f + 1));
            QDir().mkpath(folders.last());
        }
        for (int n = 1; n <= size; ++n) {
            const QString folder = folders[(n - 1) * folderCount / size];
            if (!QFile::copy(QString("%1/made/Chapter %2.mp3").arg(base).arg(n),
                             QString("%1/Chapter %2.mp3").arg(folder).arg(n)))
                return 1;
        }
        const Run r = importInRealWindow(QString("%1/home-%2").arg(base).arg(size),
                                         folderCount == 1 ? folders : QStringList{set}, library);
        if (!r.ok) {
            std::fprintf(stderr, "the import of %d files did not end\n", size);
            return 1;
        }
        std::fprintf(stdout, "import of %d files in %d folder(s)%s: still after %.2f s; %s\n", size, folderCount,
                     qPrintable(libraryBooks > 0 ? QString(" into a library of %1 books").arg(libraryBooks) : QString()),
                     r.stillSeconds, windowping::describe(r.report).c_str());
        std::fprintf(stdout, "  memory of the application: at rest before %s; after the import %s\n",
                     qPrintable(describeMemory(r.before)), qPrintable(describeMemory(r.after)));
        std::fflush(stdout);
        stillTimes.append(r.stillSeconds);
    }
    if (stillTimes.size() >= 2) {
        const qsizetype last = stillTimes.size() - 1;
        std::fprintf(stdout, "%d / %d files: %.2fx the time for %.2fx the files (goal: at most 3x for 2.5x)\n",
                     sizes[last], sizes[last - 1], stillTimes[last] / stillTimes[last - 1],
                     double(sizes[last]) / double(sizes[last - 1]));
    }
    return 0;
}
