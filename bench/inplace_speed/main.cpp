// Times the project's own mp4tags, mp4chaps and mp4art and Update Metadata
// on fast-start books of 1, 10 and 30 hours (ffmpeg's +faststart layout,
// 32 kb/s AAC at 44.1 kHz), each step beside AtomicParsley and a mutagen save
// made on copies of the same file as it stands before the step:
//
//   mp4tags -song (the first edit: the book has no room yet, so the audio
//   moves once), mp4tags -song on the book as AtomicParsley's first edit
//   left it (its padding in the moov takes the edit: the audio stays),
//   mp4chaps --chapter-qt, mp4chaps --chapter-nero, mp4art --add, mp4tags
//   -song again, mp4art --remove, then Update Metadata with the app's whole
//   tag set, with nothing changed, and with one change (the title).
//
// Beside them: the disk's own speed for a copy of the book (cp, then fsync),
// which bounds any first edit that must move the audio, and the time of
// AtomicParsley's own first edit. Each Update Metadata also reports what it
// wrote (/proc/self/io, all writes of the process) and the size of its
// backup, which must put the book back byte for byte.
//
// The peers make the nearest edit they have: a title, a comment holding the
// chapter list (neither writes chapters), the cover, or the whole tag set.
// After every own step the moov must still lead every media box and the
// audio's packets (as ffmpeg reads them, copied) must be those of the book as
// made. Goals: every own tool step at most 1 s and at most 3 times
// AtomicParsley's; Update Metadata with nothing changed and with one change
// at most 0.5 s and 50 MB written on the 30-hour book. The exit status is 1
// when a goal is missed or a check fails.
//
//   build/bench/inplace_speed [hours,...]     (default 1,10,30)
//   build/bench/inplace_speed --update FILE [TITLE]
//
// The second form makes one Update Metadata of FILE (an M4B) with the title
// and prints its time, what it wrote and its backup's size; then it puts the
// book back from the backup, checks it byte for byte, and updates it again.
//
// The books are made in a temporary folder (about 2 GB for 30 hours, with
// the copies) and removed at the end.

#include "BenchTools.h"

#include "export/inplace/DefaultInPlaceUpdateService.h"
#include "export/inplace/InPlaceBackups.h"
#include "export/replace/FileOperations.h"
#include "export/replace/AppFolders.h"
#include "media/BinaryResolver.h"
#include "mp4/Mp4Chapters.h"
#include "mp4/Mp4MovieFile.h"
#include "platform/CancellationToken.h"
#include "platform/ExportDiagnosticLogger.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>

namespace {

constexpr double toolGoalSeconds = 1.0;
constexpr double peerFactor = 3.0;
constexpr double updateGoalSeconds = 0.5;
constexpr qint64 updateGoalBytes = 50 * 1024 * 1024;
constexpr int updateGoalHours = 30;

QString toolsDir()
{
    const QString dir = qEnvironmentVariable("TOLVANE_TOOLS_DIR");
    return dir.isEmpty() ? QStringLiteral(TOLVANE_TOOLS_DIR) : dir;
}

QString toolPath(const QString& tool)
{
    const QString arch = QSysInfo::currentCpuArchitecture() == QLatin1String("arm64") ? QStringLiteral("arm64")
                                                                                      : QStringLiteral("x86_64");
    return toolsDir() + QLatin1Char('/') + tool + QLatin1Char('-') + arch;
}

// Runs `program` to its end; its time in seconds, or a negative number when it failed.
double timedRun(const QString& program, const QStringList& args, QString* errors = nullptr)
{
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return -1;
    p.waitForFinished(-1);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (errors)
        *errors = QString::fromUtf8(p.readAllStandardError()).trimmed();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 ? seconds : -1;
}

// Writes the file's changed pages to disk, so no step pays for another's.
void settle(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool copyFile(const QString& from, const QString& to)
{
    QFile::remove(to);
    if (!QFile::copy(from, to))
        return false;
    QFile(to).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    settle(to);
    return true;
}

// A fast-start book of `hours`: one ten-minute AAC piece (a tone under
// noise) encoded once and joined to itself without encoding again.
bool makeBook(const QString& ffmpeg, const QString& folder, int hours, const QString& path)
{
    const QString piece = folder + QStringLiteral("/piece.m4a");
    if (!QFileInfo::exists(piece)
        && !runTool(ffmpeg,
                    ffmpegArgs({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=600", "-f", "lavfi",
                                "-i", "anoisesrc=sample_rate=44100:amplitude=0.02:duration=600", "-filter_complex",
                                "amix=inputs=2", "-ac", "1", "-c:a", "aac", "-b:a", "32k", piece})))
        return false;
    const QString list = folder + QStringLiteral("/pieces.txt");
    QFile file(list);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    for (int i = 0; i < hours * 6; ++i)
        file.write("file 'piece.m4a'\n");
    file.close();
    if (!runTool(ffmpeg,
                 ffmpegArgs({"-f", "concat", "-safe", "0", "-i", list, "-c", "copy", "-movflags", "+faststart", "-f",
                             "mp4", path})))
        return false;
    settle(path);
    return true;
}

// Whether the first moov leads every media box of the file.
bool moovInFront(const QString& path)
{
    try {
        const Mp4MovieFile file = Mp4MovieFile::open(path);
        for (const Mp4TopBox& box : file.topLevel())
            if (box.type == "mdat" && box.offset < file.moovBox().offset)
                return false;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The MD5 of the audio's packets as ffmpeg reads them, copied.
QByteArray audioPackets(const QString& ffmpeg, const QString& path)
{
    QProcess p;
    p.start(ffmpeg, {"-hide_banner", "-v", "error", "-i", path, "-map", "0:a:0", "-c", "copy", "-f", "md5", "-"});
    if (!p.waitForStarted(10000))
        return {};
    p.waitForFinished(-1);
    return p.exitCode() == 0 ? p.readAllStandardOutput().trimmed() : QByteArray();
}

QString mutagenScript(const QString& path, const QString& body)
{
    return QStringLiteral("from mutagen.mp4 import MP4, MP4Cover\nf = MP4(%1)\n%2\nf.save()\n")
        .arg(QStringLiteral("'") + QString(path).replace(QLatin1Char('\''), QStringLiteral("\\'"))
                 + QStringLiteral("'"),
             body);
}

struct Step {
    const char* name;
    // The own step on `book`; its time in seconds, negative when it failed.
    std::function<double(const QString& book)> own;
    QStringList atomicParsley; // its options, after the file
    QString mutagen;           // the body of its script (`f` is the file)
    bool update = false;       // an Update Metadata step (its own goals)
    bool padded = false;       // on the book as AtomicParsley left it (its padding in the moov)
};

// What an Update Metadata step wrote (to files, in bytes) and kept as its
// backup, and whether that backup put the book back byte for byte.
struct Written {
    qint64 bytes = -1;
    qint64 backup = -1;
    bool restores = true;
};

void printRow(int hours, const Step& step, double own, double ap, double mu, bool front, bool packets,
              const Written& written, bool met)
{
    const auto seconds = [](double s) { return s < 0 ? QStringLiteral("  FAILED") : QString::asprintf("%8.3f", s); };
    const QString wrote = written.bytes < 0 ? QStringLiteral("       -")
                                            : QString::asprintf("%8.2f", written.bytes / 1048576.0);
    const QString kept = written.backup < 0 ? QStringLiteral("       -")
                                            : QString::asprintf("%8.2f", written.backup / 1048576.0);
    std::printf("%5d h  %-34s %s %s %s  %5s  %-8s %-8s %s %s %-7s %s\n", hours, step.name, qPrintable(seconds(own)),
                qPrintable(seconds(ap)), qPrintable(seconds(mu)),
                own > 0 && ap > 0 ? qPrintable(QString::asprintf("%5.1f", own / ap)) : "    -", front ? "yes" : "NO",
                packets ? "same" : "CHANGED", qPrintable(wrote), qPrintable(kept),
                written.backup < 0 ? "-" : written.restores ? "same" : "DIFFERS", met ? "ok" : "MISSED");
    std::fflush(stdout);
}

// The SHA-1 of a whole file.
QByteArray digestOf(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (file.open(QIODevice::ReadOnly))
        hash.addData(&file);
    return hash.result();
}

// The offset of the largest mdat (the audio), as this code reads the layout.
qint64 audioOffset(const QString& path)
{
    try {
        const Mp4MovieFile file = Mp4MovieFile::open(path);
        qint64 at = -1;
        qint64 size = 0;
        for (const Mp4TopBox& box : file.topLevel())
            if (box.type == "mdat" && box.size > size) {
                size = box.size;
                at = box.offset;
            }
        return at;
    } catch (const std::exception&) {
        return -1;
    }
}

// What this process has written so far: to files (wchar) and to the disk (write_bytes).
std::pair<qint64, qint64> writtenSoFar()
{
    QFile io(QStringLiteral("/proc/self/io"));
    qint64 wchar = -1;
    qint64 disk = -1;
    if (io.open(QIODevice::ReadOnly))
        for (const QByteArray& line : io.readAll().split('\n')) {
            if (line.startsWith("wchar:"))
                wchar = line.mid(6).trimmed().toLongLong();
            if (line.startsWith("write_bytes:"))
                disk = line.mid(12).trimmed().toLongLong();
        }
    return {wchar, disk};
}

// One Update Metadata of `path` with the title `title` (the book's own tags
// otherwise, as read), as the application runs it: its time and what it wrote.
int updateOnce(const QString& path, const QString& title)
{
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath(QStringLiteral("support")));
    AppFolders::setApplicationSupportOverride(dir.filePath(QStringLiteral("support")));
    BinaryResolver::setToolsFolderOverride(toolsDir());
    BookMetadata metadata;
    metadata.title = title;
    DefaultInPlaceUpdateService service;
    ManualCancellationToken token;
    const QByteArray original = digestOf(path);
    const auto before = writtenSoFar();
    QElapsedTimer timer;
    timer.start();
    QString backup;
    try {
        backup = service.updateMetadata(InPlaceUpdateMode::singleFile(QUrl::fromLocalFile(path), InPlaceSourceFormat::m4b),
                                        metadata, {}, token, {});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Update Metadata failed: %s\n", e.what());
        return 1;
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    const auto after = writtenSoFar();
    std::printf("Update Metadata of %s: %.3f s, %lld bytes written to files, %lld to the disk, backup %lld bytes\n",
                qPrintable(QFileInfo(path).fileName()), seconds, after.first - before.first,
                after.second - before.second, qint64(QFileInfo(backup).size()));
    // The backup puts the book back as it was; then the update is made again.
    const QByteArray updated = digestOf(path);
    try {
        InPlaceBackups::restore(path, backup, FileOperations::standard());
        const bool restored = digestOf(path) == original;
        std::printf("its backup puts the book back byte for byte: %s\n", restored ? "yes" : "NO");
        if (!restored)
            return 1;
        service.updateMetadata(InPlaceUpdateMode::singleFile(QUrl::fromLocalFile(path), InPlaceSourceFormat::m4b),
                               metadata, {}, token, {});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "the backup did not put the book back: %s\n", e.what());
        return 1;
    }
    return digestOf(path) == updated ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The writers' own log lines are not the report's.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type >= QtWarningMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    if (argc >= 3 && QString::fromLocal8Bit(argv[1]) == QLatin1String("--update"))
        return updateOnce(QString::fromLocal8Bit(argv[2]), argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("A Title"));
    QList<int> hours {1, 10, 30};
    if (argc > 1) {
        hours.clear();
        for (const QString& h : QString::fromLocal8Bit(argv[1]).split(QLatin1Char(','), Qt::SkipEmptyParts))
            hours.append(h.toInt());
    }
    const QString ffmpeg = ffmpegOnPath();
    const QString atomicParsley = QStandardPaths::findExecutable(QStringLiteral("AtomicParsley"));
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    if (ffmpeg.isEmpty() || atomicParsley.isEmpty() || python.isEmpty()) {
        std::fprintf(stderr, "ffmpeg, AtomicParsley and /usr/bin/python3 (with mutagen) are needed\n");
        return 1;
    }
    for (const char* tool : {"mp4tags", "mp4art", "mp4chaps"})
        if (!QFileInfo(toolPath(QString::fromLatin1(tool))).isExecutable()) {
            std::fprintf(stderr, "%s is not built (cmake --build build --target inplace_speed)\n", tool);
            return 1;
        }

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    // Update Metadata's backups and work files stay in the run's own folder.
    QDir().mkpath(dir.filePath(QStringLiteral("support")));
    QDir().mkpath(dir.filePath(QStringLiteral("work")));
    AppFolders::setApplicationSupportOverride(dir.filePath(QStringLiteral("support")));
    AppFolders::setTemporaryDirectoryOverride(dir.filePath(QStringLiteral("work")));
    ExportDiagnosticLogger::setLogFolder(dir.path());
    ExportDiagnosticLogger::shared().startSilentSession();
    BinaryResolver::setToolsFolderOverride(toolsDir());

    QImage image(600, 600, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb((x * 7) % 256, (y * 5) % 256, ((x + y) * 3) % 256));
    const QString cover = dir.filePath(QStringLiteral("cover.jpg"));
    image.save(cover, "JPEG", 90);
    QFile coverFile(cover);
    coverFile.open(QIODevice::ReadOnly);
    const QByteArray coverBytes = coverFile.readAll();

    std::printf("%5s    %-34s %8s %8s %8s  %5s  %-8s %-8s %8s %8s %-7s\n", "book", "step", "own s", "AP s", "mutagen",
                "xAP", "moov 1st", "packets", "wrote MB", "kept MB", "put back");
    bool allMet = true;
    for (const int h : hours) {
        const QString book = dir.filePath(QStringLiteral("book-%1h.m4b").arg(h));
        if (!makeBook(ffmpeg, dir.path(), h, book)) {
            std::fprintf(stderr, "could not make the %d-hour book\n", h);
            return 1;
        }
        const QByteArray packets = audioPackets(ffmpeg, book);
        // The book as AtomicParsley leaves it after its first edit: the file
        // rewritten with its padding in the moov.
        const QString padded = dir.filePath(QStringLiteral("padded-%1h.m4b").arg(h));
        copyFile(book, padded);
        QElapsedTimer apFirst;
        apFirst.start();
        if (timedRun(atomicParsley, {padded, "--title", "Tagged by AtomicParsley", "--overWrite"}) < 0) {
            std::fprintf(stderr, "AtomicParsley could not tag the %d-hour book\n", h);
            return 1;
        }
        const double apFirstSeconds = apFirst.nsecsElapsed() / 1e9;
        settle(padded);
        // The disk's own speed for a copy of the book (read, write, to the disk).
        const QString diskCopy = dir.filePath(QStringLiteral("copy.m4b"));
        QFile::remove(diskCopy);
        QElapsedTimer copyTimer;
        copyTimer.start();
        QFile::copy(book, diskCopy);
        settle(diskCopy);
        const double copySeconds = copyTimer.nsecsElapsed() / 1e9;
        QFile::remove(diskCopy);
        std::printf("%5d h  %-34s %8.3f   (the book, %.0f MB: cp and fsync)\n", h, "disk copy", copySeconds,
                    QFileInfo(book).size() / 1048576.0);
        std::printf("%5d h  %-34s %8s %8.3f   (it rewrites the book with its padding)\n", h,
                    "AtomicParsley's first edit", "", apFirstSeconds);
        // One chapter every 30 minutes, as mp4chaps reads them.
        QString chapterText;
        for (int i = 0; i < h * 2; ++i)
            chapterText += QString::asprintf("%02d:%02d:00.000 Chapter %d\n", i / 2, (i % 2) * 30, i + 1);
        const auto writeChapterFile = [&](const QString& path) {
            QFile f(Mp4Chapters::chapterFilePath(path));
            return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(chapterText.toUtf8()) > 0;
        };
        writeChapterFile(book);
        const QString chaptersAsComment = QString(chapterText).replace(QLatin1Char('\n'), QLatin1Char(' '));

        BookMetadata metadata;
        metadata.title = QStringLiteral("A Long Book");
        metadata.author = QStringLiteral("A. Writer");
        metadata.narrator = QStringLiteral("A. Reader");
        metadata.coverImageData = coverBytes;
        QList<ChapterInfo> chapters;
        for (int i = 0; i < h * 2; ++i)
            chapters.append({QStringLiteral("Chapter %1").arg(i + 1), i * 1800.0, std::nullopt});
        Written written;
        // Update Metadata as the application runs it: its time, what it
        // wrote, and whether its backup puts the book back byte for byte
        // (the update is then made again, for the next step).
        const auto update = [&](const BookMetadata& m) {
            return [&, m](const QString& path) -> double {
                const auto run = [&](QString* backup) -> double {
                    DefaultInPlaceUpdateService service;
                    ManualCancellationToken token;
                    QElapsedTimer timer;
                    timer.start();
                    try {
                        *backup = service.updateMetadata(
                            InPlaceUpdateMode::singleFile(QUrl::fromLocalFile(path), InPlaceSourceFormat::m4b), m,
                            chapters, token, {});
                        return timer.nsecsElapsed() / 1e9;
                    } catch (const std::exception& e) {
                        std::fprintf(stderr, "Update Metadata failed: %s\n", e.what());
                        return -1;
                    }
                };
                const QByteArray before = digestOf(path);
                const auto start = writtenSoFar();
                QString backup;
                const double seconds = run(&backup);
                if (seconds < 0)
                    return seconds;
                written.bytes = writtenSoFar().first - start.first;
                written.backup = QFileInfo(backup).size();
                try {
                    InPlaceBackups::restore(path, backup, FileOperations::standard());
                    written.restores = digestOf(path) == before;
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "the backup did not put the book back: %s\n", e.what());
                    written.restores = false;
                }
                DefaultInPlaceUpdateService::removeBackup(backup);
                QString again;
                if (run(&again) < 0)
                    return -1;
                DefaultInPlaceUpdateService::removeBackup(again);
                return seconds;
            };
        };
        BookMetadata retitled = metadata;
        retitled.title = QStringLiteral("A Long Book, Retitled");
        const auto tool = [&](const char* name, QStringList args) {
            return [&, name, args](const QString& path) {
                QString errors;
                const double s = timedRun(toolPath(QString::fromLatin1(name)), args + QStringList {path}, &errors);
                if (s < 0)
                    std::fprintf(stderr, "%s failed: %s\n", name, qPrintable(errors));
                return s;
            };
        };
        const QString allTags = QStringLiteral("f['\\xa9nam'] = 'A Long Book'\nf['\\xa9ART'] = 'A. Writer'\n"
                                               "f['aART'] = 'A. Writer'\nf['\\xa9wrt'] = 'A. Reader'\n"
                                               "f['covr'] = [MP4Cover(open('%1', 'rb').read(), MP4Cover.FORMAT_JPEG)]")
                                    .arg(cover);
        const QStringList apAllTags {"--title",       "A Long Book", "--artist",   "A. Writer",
                                     "--albumArtist", "A. Writer",   "--composer", "A. Reader",
                                     "--artwork",     "REMOVE_ALL",  "--artwork",  cover};
        const QList<Step> steps {
            {"mp4tags -song (first edit)",
             tool("mp4tags", {"-song", "A Long Book"}),
             {"--title", "A Long Book"},
             "f['\\xa9nam'] = 'A Long Book'"},
            {"mp4tags -song (AtomicParsley's book)",
             tool("mp4tags", {"-song", "A Long Book"}),
             {"--title", "A Long Book"},
             "f['\\xa9nam'] = 'A Long Book'",
             false,
             true},
            {"mp4chaps --chapter-qt",
             tool("mp4chaps", {"--import", "--chapter-qt"}),
             {"--comment", chaptersAsComment},
             QStringLiteral("f['\\xa9cmt'] = '%1'").arg(chaptersAsComment)},
            {"mp4chaps --chapter-nero",
             tool("mp4chaps", {"--import", "--chapter-nero"}),
             {"--comment", chaptersAsComment + "."},
             QStringLiteral("f['\\xa9cmt'] = '%1.'").arg(chaptersAsComment)},
            {"mp4art --add",
             tool("mp4art", {"--add", cover}),
             {"--artwork", cover},
             QStringLiteral("f['covr'] = [MP4Cover(open('%1', 'rb').read(), MP4Cover.FORMAT_JPEG)]").arg(cover)},
            {"mp4tags -song (again)",
             tool("mp4tags", {"-song", "Another Title"}),
             {"--title", "Another Title"},
             "f['\\xa9nam'] = 'Another Title'"},
            {"mp4art --remove", tool("mp4art", {"--remove"}), {"--artwork", "REMOVE_ALL"}, "f.pop('covr', None)"},
            {"Update Metadata (all tags)", update(metadata), apAllTags, allTags, true},
            {"Update Metadata (nothing new)", update(metadata), apAllTags, allTags, true},
            {"Update Metadata (one change)",
             update(retitled),
             {"--title", "A Long Book, Retitled"},
             "f['\\xa9nam'] = 'A Long Book, Retitled'",
             true},
        };
        const QString peerAp = dir.filePath(QStringLiteral("ap.m4b"));
        const QString peerMu = dir.filePath(QStringLiteral("mutagen.m4b"));
        for (const Step& step : steps) {
            const QString& target = step.padded ? padded : book;
            copyFile(target, peerAp);
            copyFile(target, peerMu);
            settle(target);
            written = {};
            const qint64 audioBefore = audioOffset(target);
            const double own = step.own(target);
            const double ap =
                timedRun(atomicParsley, QStringList {peerAp} + step.atomicParsley + QStringList {"--overWrite"});
            const double mu = timedRun(python, {"-c", mutagenScript(peerMu, step.mutagen)});
            const bool front = moovInFront(target);
            const bool same = audioPackets(ffmpeg, target) == packets;
            bool met = own >= 0 && front && same && written.restores;
            if (step.padded)
                met = met && audioOffset(target) == audioBefore; // the padding took the edit
            if (step.update) {
                if (h >= updateGoalHours && QString::fromLatin1(step.name) != QLatin1String("Update Metadata (all tags)"))
                    met = met && own <= updateGoalSeconds && written.bytes <= updateGoalBytes;
            } else {
                met = met && own <= toolGoalSeconds && (ap <= 0 || own <= peerFactor * ap);
            }
            allMet = allMet && met;
            printRow(h, step, own, ap, mu, front, same, written, met);
        }
        QFile::remove(book);
        QFile::remove(padded);
        QFile::remove(peerAp);
        QFile::remove(peerMu);
    }
    ExportDiagnosticLogger::shared().endSession();
    std::printf("goals: each own tool step <= %.0f s and <= %.0fx AtomicParsley, and a small edit of AtomicParsley's "
                "book into its padding; Update Metadata with nothing new and with one change <= %.1f s and <= %lld "
                "MB written at %d hours, its backup putting the book back byte for byte; moov in front and packets "
                "unchanged after every step: %s\n",
                toolGoalSeconds, peerFactor, updateGoalSeconds, updateGoalBytes >> 20, updateGoalHours,
                allMet ? "met" : "NOT MET");
    return allMet ? 0 : 1;
}
