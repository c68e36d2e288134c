// Build speed of a one-hour book of 40 MP3 files: our transcode road against
// a single ffmpeg run and against the ideal parallel speed, and our copy road
// against a plain stream-copy join. Prints the times and the ratios.

#include "export/HardwareInfo.h"
#include "export/support/ExportDiagnosticLogger.h"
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

namespace {

constexpr int benchFiles = 40;
constexpr double benchFileSeconds = 90.0; // 40 × 90 s = one hour

QString benchFFmpeg()
{
    const QString shipped = QStringLiteral(TOLVANE_TOOLS_DIR "/ffmpeg-x86_64");
    return QFile::exists(shipped) ? shipped : QStringLiteral("ffmpeg");
}

double runTimed(const QStringList& args)
{
    QElapsedTimer timer;
    timer.start();
    QProcess p;
    p.start(benchFFmpeg(), QStringList{"-hide_banner", "-loglevel", "error", "-y"} + args);
    p.waitForFinished(-1);
    if (p.exitCode() != 0)
        fprintf(stderr, "ffmpeg failed: %s\n", p.readAllStandardError().constData());
    return timer.elapsed() / 1000.0;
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

double buildTimed(DefaultExportService& service, const QList<Bookmark>& book, const QString& output,
                  const ExportSettings& settings)
{
    std::optional<ExportOutcome> outcome;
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
    return timer.elapsed() / 1000.0;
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
    // With TOLVANE_BENCH_LOG set, the builds' diagnostic log goes to standard error, to see where the time goes.
    if (qEnvironmentVariableIsSet("TOLVANE_BENCH_LOG")) {
        ExportDiagnosticLogger::setLogFolder(dir.filePath("logs"));
        ExportDiagnosticLogger::shared().setOnLine([](const QString& line) { fprintf(stderr, "%s\n", qPrintable(line)); });
        ExportDiagnosticLogger::shared().startSilentSession();
    }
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
    const double ours = buildTimed(*service, benchBook(mp3s, "mp3"), dir.filePath("ours.m4b"), transcode);
    const double baseline = runTimed({"-f", "concat", "-safe", "0", "-i", concatList(dir.path(), mp3s), "-c:a", "aac",
                                      "-b:a", "64k", dir.filePath("baseline.m4b")});
    const double one = runTimed({"-threads", "1", "-i", mp3s.first(), "-c:a", "aac", "-b:a", "64k", dir.filePath("one.m4a")});
    const double ideal = one * benchFiles / workers;

    ExportSettings copy;
    const double oursCopy = buildTimed(*service, benchBook(m4bs, "aac"), dir.filePath("ours-copy.m4b"), copy);
    const double plainCopy = runTimed({"-f", "concat", "-safe", "0", "-i", concatList(dir.path(), m4bs), "-c", "copy",
                                       dir.filePath("plain-copy.m4b")});

    printf("workers: %d, cores: %d\n", workers, HardwareInfo::activeProcessorCount());
    printf("transcode: ours %.2fs  baseline %.2fs  ideal %.2fs\n", ours, baseline, ideal);
    printf("  baseline/ours = %.2f (target >= %.2f)   ideal/ours = %.2f (target >= 0.67)\n", baseline / ours,
           0.6 * HardwareInfo::activeProcessorCount(), ideal / ours);
    printf("copy: ours %.2fs  plain %.2fs  ours/plain = %.2f (target <= 1.25)\n", oursCopy, plainCopy, oursCopy / plainCopy);
    return 0;
}
