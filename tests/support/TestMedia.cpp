/*
 * Makes throwaway audio, video and picture fixtures, mostly by handing ffmpeg a synthetic source
 * and a path to write. The audio and video makers build an argument list and end in runFFmpeg(),
 * which blocks until the process is done and turns its exit into a bool. The tone makers share one
 * choice of codec by file extension. The JPEG is encoded in memory by Qt, and encoderRuns() reads
 * a count kept by the application's process supervision.
 */
#include "TestMedia.h"

#include "media/FFmpegConfigurationService.h"
#include "media/ProcessSupervision.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QProcess>

#include <cmath>

namespace TestMedia {

QString ffmpegPath()
{
#ifdef TOLVANE_TOOLS_DIR
    const QString arch = QSysInfo::currentCpuArchitecture() == QStringLiteral("arm64") ? QStringLiteral("arm64")
                                                                                     : QStringLiteral("x86_64");
    // The macro is joined to the text beside it at compile time, so it must be defined as a string
    // literal.
    const QString shipped = QStringLiteral(TOLVANE_TOOLS_DIR "/ffmpeg-") + arch;
    if (QFileInfo::exists(shipped))
        return shipped;
#endif
    // A bare name leaves the search of PATH to QProcess.
    return QStringLiteral("ffmpeg");
}

bool runFFmpeg(const QStringList& args, QString* errorOut)
{
    QProcess p;
    // ffmpeg reads keys from its standard input while it runs; the null device keeps it from
    // waiting on or taking the test's own input.
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(ffmpegPath(), QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                                      QStringLiteral("error"), QStringLiteral("-y")} + args);
    // Fixtures are seconds of audio, but a busy machine can take minutes to
    // make a book of many parts; the test's own time limit still ends a hang.
    if (!p.waitForFinished(240000)) {
        // An ffmpeg that could not be started also lands here, since waitForFinished() returns
        // false for that too; the kill then has nothing to do.
        p.kill();
        p.waitForFinished();
        if (errorOut)
            *errorOut = QStringLiteral("ffmpeg did not finish");
        return false;
    }
    // Filled on success as well, and then usually empty because only errors are logged.
    if (errorOut)
        *errorOut = QString::fromUtf8(p.readAllStandardError());
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

namespace {

QStringList codecFor(const QString& path)
{
    const QString ext = QFileInfo(path).suffix().toLower();
    // Stays empty for extensions not named below, such as wav or flac; ffmpeg then picks the codec
    // from the output's name.
    QStringList codec;
    if (ext == QLatin1String("m4a") || ext == QLatin1String("m4b") || ext == QLatin1String("mp4") ||
        ext == QLatin1String("aac"))
        codec = {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("64k")};
    else if (ext == QLatin1String("mp3"))
        codec = {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("64k")};
    else if (ext == QLatin1String("ogg"))
        codec = {QStringLiteral("-c:a"), QStringLiteral("libvorbis")};
    else if (ext == QLatin1String("m4b"))
        codec = {QStringLiteral("-c:a"), QStringLiteral("aac")};
    return codec;
}

} // namespace

bool makeTone(const QString& path, double seconds, int sampleRate, int channels, const QStringList& extraArgs)
{
    const QString ext = QFileInfo(path).suffix().toLower();
    const QStringList codec = codecFor(path);
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("sine=frequency=440:sample_rate=%1:duration=%2").arg(sampleRate).arg(seconds),
                     QStringLiteral("-ac"), QString::number(channels)};
    // Extra arguments replace the codec choice altogether, so a caller who passes any must name
    // the codec too if the default will not do.
    args += extraArgs.isEmpty() ? codec : extraArgs;
    if (ext == QLatin1String("m4b"))
        args += {QStringLiteral("-f"), QStringLiteral("mp4")};
    args << path;
    return runFFmpeg(args);
}

QStringList makeTonePieces(const QString& dir, const QString& stem, const QString& suffix, int count, double seconds,
                           int sampleRate)
{
    QStringList paths;
    // One second longer than all pieces together, so the last cut never depends on where the
    // source ends: three pieces of 2 s use a 7 s source.
    const QString source = QStringLiteral("sine=frequency=440:sample_rate=%1:duration=%2")
                               .arg(sampleRate)
                               .arg(count * seconds + 1);
    for (int i = 0; i < count; ++i) {
        const QString path = QStringLiteral("%1/%2%3.%4").arg(dir, stem).arg(i + 1).arg(suffix);
        // Both borders are rounded from the start of the tone, so one piece ends exactly where the
        // next begins and rounding never adds up. With 0.25 s at 11025 Hz the borders are 0, 2756,
        // 5513 and 8269, giving lengths of 2756, 2757 and 2756.
        const qint64 from = std::llround(i * seconds * sampleRate);
        const qint64 to = std::llround((i + 1) * seconds * sampleRate);
        // Each run generates the whole tone again, which keeps the phase running on across files.
        // end_sample is exclusive, and asetpts restarts the time at zero, which atrim alone would
        // leave at the piece's offset.
        QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source,
                         QStringLiteral("-af"),
                         QStringLiteral("atrim=start_sample=%1:end_sample=%2,asetpts=N/SR/TB").arg(from).arg(to),
                         QStringLiteral("-ac"), QStringLiteral("1")};
        args += codecFor(path);
        args << path;
        if (!runFFmpeg(args))
            return {};
        paths << path;
    }
    return paths;
}

bool makeVideo(const QString& path, double seconds)
{
    return runFFmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("testsrc=size=160x120:rate=10:duration=%1").arg(seconds),
                      QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("sine=frequency=330:duration=%1").arg(seconds), QStringLiteral("-shortest"),
                      QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-c:a"), QStringLiteral("aac"),
                      path});
}

QByteArray makeJpeg(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 160));
    QByteArray bytes;
    // The buffer writes straight into bytes, which must therefore outlive it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

int encoderRuns()
{
    // Only the file name is kept, as the count is asked for by program name and not by path.
    const QString ffmpeg
        = QFileInfo(FFmpegConfigurationService::current()->toolPath().value_or(QStringLiteral("ffmpeg"))).fileName();
    return ProcessSupervision::startedCount(ffmpeg, QStringLiteral("-i"));
}

} // namespace TestMedia
