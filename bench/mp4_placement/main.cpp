// Times the three MP4 tools on files whose moov sits behind a great many
// small free boxes (left by earlier edits or by other writers), where each
// tool looks for a free box the new moov fits:
//   - 10,000 moov children behind 100,000 eight-byte free boxes,
//   - 1,000,000 eight-byte free boxes alone (goal: under 2 s per tool run).
// Every tool run starts from a fresh copy of the file and is checked after:
// one moov, the edit made. The exit status is 1 when a run fails or misses
// the goal.

#include "mp4/MP4BoxIO.h"
#include "mp4/Mp4BoxTree.h"
#include "mp4/Mp4Chapters.h"
#include "mp4/Mp4ItemList.h"
#include "mp4/Mp4MovieFile.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

constexpr double goalSeconds = 2.0;

// The environment variable wins over the directory compiled in, and an empty value counts as
// unset. Any processor other than arm64 gets the x86_64 name, so on arm64 mp4tags becomes
// mp4tags-arm64 in that directory.
QString toolPath(const QString& tool)
{
    QString dir = qEnvironmentVariable("TOLVANE_TOOLS_DIR");
    if (dir.isEmpty())
        dir = QStringLiteral(TOLVANE_TOOLS_DIR);
    const QString arch = QSysInfo::currentCpuArchitecture() == QLatin1String("arm64") ? QStringLiteral("arm64")
                                                                                     : QStringLiteral("x86_64");
    return dir + QLatin1Char('/') + tool + QLatin1Char('-') + arch;
}

// True only when the program starts within 10 s, ends without crashing and returns 0. Once it has
// started, `errors` is replaced by its trimmed stderr, even when the run succeeds, so one string
// can serve run after run.
bool run(const QString& program, const QStringList& args, QString* errors = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return false;
    // -1 waits without a limit: a slow tool is timed to its end and reported as slow, not cut off.
    p.waitForFinished(-1);
    if (errors)
        *errors = QString::fromUtf8(p.readAllStandardError()).trimmed();
    // Qt gives a meaningful exit code only for a normal exit, so the exit status is tested first.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The file is closed on return, so a tool started afterwards finds all the bytes in it. A short
// write counts as a failure.
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// `base` (an ffmpeg-made file whose moov ends it) with `frees` eight-byte
// free boxes in front of its moov and `children` small boxes added to it.
QByteArray crowdedFile(const QString& base, int frees, int children)
{
    QFile f(base);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    const Mp4MovieFile movie = Mp4MovieFile::open(base);
    // Only the bytes before the moov are copied below, so anything after it would be lost. An
    // empty result tells main that no file could be made.
    if (movie.moovBox().offset + movie.moovBox().size != bytes.size())
        return {};
    Mp4Box moov = movie.moov();
    for (int i = 0; i < children; ++i) {
        QByteArray payload;
        MP4BoxIO::appendUInt32(payload, quint32(i));
        moov.children.push_back(Mp4Box::leaf("tlvb", payload));
    }
    // What precedes the moov keeps its position, so the chunk offsets stored in the moov still
    // point at the sound. The free boxes go in after the media data for that reason.
    QByteArray out = bytes.left(movie.moovBox().offset);
    // `frees` is widened before the multiplication. 1,000,000 free boxes take 8,000,000 bytes,
    // reserved at once so that the appends below need not regrow the array.
    out.reserve(out.size() + qsizetype(frees) * 8 + moov.serializedSize());
    QByteArray free;
    // A box's size field counts its own header: four bytes of size and four of type make 8, a box
    // without payload.
    MP4BoxIO::appendUInt32(free, 8);
    free.append("free", 4);
    for (int i = 0; i < frees; ++i)
        out.append(free);
    out.append(moov.serialize());
    return out;
}

struct ToolRun {
    const char* name;
    QString tool;
    QStringList args;                           // the file's path is appended
    bool (*done)(const QString& path);          // whether the edit is in the file
};

// The key is raw bytes: the hex escape ends at the n, which is no hex digit, leaving the byte A9
// followed by nam.
bool titled(const QString& path)
{
    const Mp4MovieFile f = Mp4MovieFile::open(path);
    const Mp4Box* ilst = Mp4BoxTree::itemList(f.moov());
    return ilst && Mp4ItemList::text(*ilst, QByteArray("\xA9nam")) == QStringLiteral("Placed");
}

bool covered(const QString& path)
{
    const Mp4MovieFile f = Mp4MovieFile::open(path);
    const Mp4Box* ilst = Mp4BoxTree::itemList(f.moov());
    return ilst && ilst->container
        && std::any_of(ilst->children.begin(), ilst->children.end(), [](const Mp4Box& b) { return b.type == "covr"; });
}

// Two is the number of chapter lines main writes beside the book before each run.
bool chaptered(const QString& path)
{
    return Mp4Chapters::readQuickTimeChapters(Mp4MovieFile::open(path)).size() == 2;
}

// Counts top-level boxes only. 0 means the edit lost the moov, 2 that an old one was left beside
// the new.
int moovCount(const QString& path)
{
    qint64 garbage = -1;
    int n = 0;
    for (const Mp4TopBox& b : Mp4MovieFile::scanTopLevel(path, QFileInfo(path).size(), &garbage))
        n += b.type == "moov";
    return n;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        std::fprintf(stderr, "ffmpeg is needed on PATH\n");
        return 1;
    }
    for (const char* tool : {"mp4tags", "mp4art", "mp4chaps"})
        if (!QFileInfo(toolPath(QString::fromLatin1(tool))).isExecutable()) {
            std::fprintf(stderr, "%s is not built (cmake --build build --target benchmarks)\n", tool);
            return 1;
        }
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("base.m4a"));
    QString errors;
    // The 3 s of sound leave room for the second chapter at 1.5 s. Without a faststart option
    // ffmpeg writes the moov last, as crowdedFile requires.
    if (!run(ffmpeg, {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=3",
                      "-c:a", "aac", "-b:a", "64k", base},
             &errors)) {
        std::fprintf(stderr, "could not make the base file: %s\n", qPrintable(errors));
        return 1;
    }
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QString cover = dir.filePath(QStringLiteral("cover.png"));
    image.save(cover);

    const ToolRun runs[] = {
        {"mp4tags -song", QStringLiteral("mp4tags"), {"-song", "Placed"}, titled},
        {"mp4art --add", QStringLiteral("mp4art"), {"--add", cover}, covered},
        {"mp4chaps --chapter-qt", QStringLiteral("mp4chaps"), {"--import", "--chapter-qt"}, chaptered},
    };
    struct Shape {
        const char* name;
        int frees;
        int children;
    };
    const Shape shapes[] = {
        {"10,000 moov children, 100,000 free boxes", 100'000, 10'000},
        {"1,000,000 free boxes", 1'000'000, 0},
    };

    bool allMet = true;
    for (const Shape& shape : shapes) {
        // Built once per shape, outside the timing; each tool then gets its own copy written from
        // these bytes.
        const QByteArray bytes = crowdedFile(base, shape.frees, shape.children);
        if (bytes.isEmpty()) {
            std::fprintf(stderr, "could not make the file for %s\n", shape.name);
            return 1;
        }
        std::fprintf(stdout, "%s (%.1f MB):\n", shape.name, bytes.size() / 1e6);
        for (const ToolRun& r : runs) {
            const QString path = dir.filePath(QStringLiteral("book.m4a"));
            if (!writeBytes(path, bytes)
                || !writeBytes(Mp4Chapters::chapterFilePath(path), "0:00:00.000 One\n0:00:01.500 Two\n")) {
                std::fprintf(stderr, "could not write the file\n");
                return 1;
            }
            // The time covers starting the process and waiting for its exit, but neither writing
            // the copy nor checking the result.
            QElapsedTimer timer;
            timer.start();
            const bool ok = run(toolPath(r.tool), r.args + QStringList{path}, &errors);
            const double seconds = timer.nsecsElapsed() / 1e9;
            // The file is examined only after a successful exit, and the edit is looked for only
            // when there is exactly one moov.
            const bool sound = ok && moovCount(path) == 1 && r.done(path);
            const bool met = sound && seconds < goalSeconds;
            allMet = allMet && met;
            // The first failing test names the result: a correct edit that took 2.4 s prints SLOW,
            // a wrong one prints WRONG RESULT however fast it was. Exactly 2 s misses the goal
            // too.
            std::fprintf(stdout, "  %-24s %7.3f s  %s%s%s\n", r.name, seconds,
                         !ok ? "FAILED" : !sound ? "WRONG RESULT" : met ? "ok" : "SLOW",
                         errors.isEmpty() ? "" : ": ", qPrintable(errors));
        }
    }
    std::fprintf(stdout, "goal: every run under %.1f s: %s\n", goalSeconds, allMet ? "met" : "NOT MET");
    return allMet ? 0 : 1;
}
