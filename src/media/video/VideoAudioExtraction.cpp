/*
 * Runs ffmpeg to turn one audio stream of a video into an .m4a file, or to fetch a video's cover
 * picture. For a soundtrack, a free name is reserved with an empty file, ffmpeg writes to a part
 * file in the same folder, and a rename puts the finished part over the reserved name; a failure
 * removes both and is thrown as an error with a message to show. For a cover, ffmpeg writes into a
 * temporary folder that is removed again, and failures simply give no picture. Both ways hand the
 * process itself to VideoToolRun.
 */
#include "media/video/VideoAudioExtraction.h"

#include "media/video/VideoAudioProbe.h"
#include "media/video/VideoToolRun.h"
#include "platform/Localization.h"
#include "platform/PrivateFolder.h"
#include "platform/WorkArea.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <cstdio>

// The tail of ffmpeg's error output is carried beside the message and is not part of it. `code` is
// -1 when ffmpeg crashed.
VideoExtractionError VideoExtractionError::failed(const QString& filename, int code, const QString& tail)
{
    QString text = Localization::text("video.extract.error.failed", "Couldn’t extract audio from “%@” (code %d).",
                                      "Extraction failed, %@ filename, %d exit code");
    text.replace(QStringLiteral("%@"), filename).replace(QStringLiteral("%d"), QString::number(code));
    return {Kind::failed, filename, code, tail, text};
}

VideoExtractionError VideoExtractionError::binaryUnavailable()
{
    return {Kind::binaryUnavailable, {}, 0, {},
            Localization::text("video.extract.error.binary", "The bundled media engine is unavailable.",
                               "Extraction error: ffmpeg missing")};
}

VideoExtractionError VideoExtractionError::cancelled()
{
    return {Kind::cancelled, {}, 0, {},
            Localization::text("video.extract.error.cancelled", "Audio extraction was cancelled.",
                               "Extraction cancelled")};
}

// extract() uses this one for three cases: the folder can't be made, no name in it can be
// reserved, or the finished part can't be renamed.
VideoExtractionError VideoExtractionError::folderUnavailable(const QString& folder)
{
    QString text = Localization::text("video.extract.error.folder",
                                      "The folder for extracted soundtracks can’t be created (%@).",
                                      "Extraction error: output folder, %@ is the folder");
    text.replace(QStringLiteral("%@"), folder.isEmpty() ? QStringLiteral("no data folder") : folder);
    return {Kind::folderUnavailable, {}, 0, {}, text};
}

// The path is resolved once, here. An empty one is accepted and found out only when extract() or
// readCover() is called.
VideoAudioExtractionService::VideoAudioExtractionService(std::optional<QString> ffmpegPath,
                                                         std::shared_ptr<FFmpegConfigurationService> configService)
    : m_ffmpegPath(resolveVideoFFmpegPath(ffmpegPath, std::move(configService)))
{
}

// AAC and ALAC, in any letter case, are copied as they are because an .m4a file can hold them; any
// other codec, such as "opus", is converted to ALAC, so nothing more is lost. The last value says
// which of the two happened and ends up in the result.
VideoAudioExtractionService::OutputPlan VideoAudioExtractionService::outputPlan(const QString& codec)
{
    static const QStringList copyable{QStringLiteral("aac"), QStringLiteral("aac-lc"), QStringLiteral("he-aac"),
                                      QStringLiteral("he-aacv2"), QStringLiteral("alac")};
    if (copyable.contains(codec.toLower()))
        return {QStringLiteral("m4a"), {QStringLiteral("-c:a"), QStringLiteral("copy")}, true};
    // A converted stream is timed afresh from zero, sample after sample: the
    // video may time its first block before zero (a WebM's Opus delay, in
    // whole milliseconds), and the muxer would then list the first and last
    // packets shorter than the ALAC frames hold, so the file would count
    // fewer samples than it plays.
    return {QStringLiteral("m4a"),
            {QStringLiteral("-af"), QStringLiteral("asetpts=N/SR/TB"), QStringLiteral("-c:a"), QStringLiteral("alac")},
            false};
}

// Reads the first time stamp in the text: "time=00:01:23.45" gives 83.45 seconds. Text without
// one, or with "time=N/A", gives none, so a chunk of other messages reports no progress.
std::optional<double> VideoAudioExtractionService::parseProgressTime(const QString& text)
{
    static const QRegularExpression stampRx(QStringLiteral("time=(\\d+):(\\d+):(\\d+\\.?\\d*)"));
    static const QRegularExpression timeRx(QStringLiteral("(\\d+):(\\d+):(\\d+\\.?\\d*)"));
    const QRegularExpressionMatch stamp = stampRx.match(text);
    if (!stamp.hasMatch())
        return std::nullopt;
    const QRegularExpressionMatch m = timeRx.match(stamp.captured(0));
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1).toDouble() * 3600 + m.captured(2).toDouble() * 60 + m.captured(3).toDouble();
}

// Tries "clip.m4a", then "clip (2).m4a" and so on. The name returned exists as an empty file from
// then on, and the caller has to fill or remove it.
std::optional<QString> VideoAudioExtractionService::reserveFreeName(const QString& folder, const QString& base,
                                                                    const QString& extension)
{
    const QDir dir(folder);
    for (int n = 1; n < 100000; ++n) {
        const QString name = n == 1 ? base + QLatin1Char('.') + extension
                                    : QStringLiteral("%1 (%2).%3").arg(base).arg(n).arg(extension);
        const QString path = dir.filePath(name);
        QFile file(path);
        // Exclusive creation: a name another extraction took fails here.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return path;
        // Only a failed open of a path that exists counts as taken and moves on to the next
        // number. Without this check a folder that can't be written to would be tried for every
        // number.
        if (file.error() != QFileDevice::OpenError || !QFileInfo::exists(path))
            return std::nullopt; // not "taken": the folder refuses new files
    }
    return std::nullopt;
}

// Throws a VideoExtractionError when no soundtrack comes out. Checks that need no clean-up come
// first; once the name is reserved, each way out has to either fill it or remove it.
VideoExtractionResult VideoAudioExtractionService::extract(const QUrl& video, const VideoAudioStream& stream,
                                                           const QString& outputFolder, double duration,
                                                           const Progress& progress,
                                                           const CancelCheck& isCancelled) const
{
    if (m_ffmpegPath.isEmpty() || !QFileInfo::exists(m_ffmpegPath))
        throw VideoExtractionError::binaryUnavailable();
    if (outputFolder.isEmpty() || !PrivateFolder::make(outputFolder))
        throw VideoExtractionError::folderUnavailable(outputFolder);

    const OutputPlan plan = outputPlan(stream.codec);
    // The name without its extension; a name that is only an extension
    // (".mkv") gives no base, so no hidden output file is ever made.
    const QString name = video.fileName();
    // Cuts at the last dot only: "show.s01.mkv" gives "show.s01", and a name without a dot stays
    // whole.
    QString base = name.lastIndexOf(QLatin1Char('.')) >= 0 ? name.left(name.lastIndexOf(QLatin1Char('.'))) : name;
    if (base.isEmpty())
        base = QStringLiteral("audio");
    // Reserved before ffmpeg runs, so two extractions from videos of the same name end up with
    // different files.
    const auto output = reserveFreeName(outputFolder, base, plan.fileExtension);
    if (!output)
        throw VideoExtractionError::folderUnavailable(outputFolder);

    // "-nostdin" keeps ffmpeg from waiting for keys, and "-y" from asking before it overwrites.
    // "0:a:1" is the second audio stream, so audioIndex counts audio streams alone, from 0, and
    // not all streams of the video.
    QStringList arguments{QStringLiteral("-nostdin"),
                          QStringLiteral("-y"),
                          QStringLiteral("-i"),
                          video.toLocalFile(),
                          QStringLiteral("-map"),
                          QStringLiteral("0:a:") + QString::number(stream.audioIndex),
                          QStringLiteral("-map_metadata"),
                          QStringLiteral("0"),
                          QStringLiteral("-map_chapters"),
                          QStringLiteral("0"),
                          QStringLiteral("-vn"),
                          QStringLiteral("-sn"),
                          QStringLiteral("-dn")};
    // ffmpeg writes a hidden part beside the reserved name, marked with this
    // process's owner mark; only a finished soundtrack takes the name.
    const QString part
        = QDir(outputFolder).filePath(WorkArea::markedName(base.left(100), QLatin1Char('.') + plan.fileExtension));
    // Declared outside the try block, so it lasts through the run, the rename and the clean-up
    // alike.
    const WorkArea::RememberedItem partNote(part);
    // The part's path has to stay the last argument, because runFFmpeg() takes the last one as the
    // file to remove on failure. "+faststart" moves the index to the front of the file, so a
    // player finds it without reading to the end.
    arguments << plan.codecArguments << QStringLiteral("-movflags") << QStringLiteral("+faststart") << part;
    try {
        runFFmpeg(arguments, video.fileName(), progress, isCancelled, duration);
        // rename() replaces the empty reserved file in one step, which QFile::rename() would
        // refuse to do. Both names lie in the same folder, so no copy between file systems is
        // needed.
        if (::rename(QFile::encodeName(part).constData(), QFile::encodeName(*output).constData()) != 0)
            throw VideoExtractionError::folderUnavailable(outputFolder);
    } catch (...) {
        QFile::remove(part);
        QFile::remove(*output); // the reserved name, also when ffmpeg never started
        throw;
    }
    return {QUrl::fromLocalFile(*output), plan.copied, stream.codec};
}

// Returns only when ffmpeg ended by itself with exit code 0; otherwise it removes the output and
// throws.
void VideoAudioExtractionService::runFFmpeg(const QStringList& arguments, const QString& filename,
                                            const Progress& progress, const CancelCheck& isCancelled,
                                            double duration) const
{
    const QString output = arguments.isEmpty() ? QString() : arguments.last();
    VideoToolRun::Request request;
    request.program = m_ffmpegPath;
    request.arguments = arguments;
    request.isCancelled = isCancelled;
    request.keepStderr = kTailLength;
    // Without a known duration there is nothing to divide by, so the only progress reported is the
    // final 1.0.
    if (progress && duration > 0) {
        request.onStderrText = [&progress, duration](const QString& chunk) {
            // A stamp of 30 seconds in a video of 120 gives 0.25. The clamp holds stamps past the
            // stated duration at 1.
            if (const auto time = parseProgressTime(chunk))
                progress(std::clamp(*time / duration, 0.0, 1.0));
        };
    }
    const VideoToolRun::Outcome outcome = VideoToolRun::run(request);
    // Asked before the exit code, since a run that was stopped can also look like a failed one.
    if (outcome.cancelled) {
        QFile::remove(output);
        throw VideoExtractionError::cancelled();
    }
    if (outcome.exitCode != 0 || outcome.crashed) {
        QFile::remove(output);
        throw VideoExtractionError::failed(filename, outcome.crashed ? -1 : outcome.exitCode, outcome.stderrText);
    }
    // Stamps may stop short of the end, so the full value is reported here. The file doesn't have
    // its final name yet at this point.
    if (progress)
        progress(1.0);
}

std::optional<QByteArray> VideoAudioExtractionService::extractAttachment(const QString& attachmentName,
                                                                         const QUrl& video,
                                                                         const CancelCheck& isCancelled) const
{
    // The name becomes part of an ffmpeg option, so one the probe's check turns down never reaches
    // the command line.
    if (!VideoAudioProbe::isSafeAttachmentFilename(attachmentName))
        return std::nullopt;
    // The dump happens when the input opens; "-t 0" ends the run right after.
    return readCover(video,
                     {QStringLiteral("-dump_attachment:m:filename:") + attachmentName, QStringLiteral("attachment.bin")},
                     isCancelled);
}

// The attachment is tried first, and the picture stream is used when there is no attachment or it
// gives no bytes.
std::optional<QByteArray> VideoAudioExtractionService::extractCover(const QUrl& video,
                                                                    const std::optional<QString>& attachmentName,
                                                                    const std::optional<int>& pictureStream,
                                                                    const CancelCheck& isCancelled) const
{
    if (attachmentName)
        if (auto bytes = extractAttachment(*attachmentName, video, isCancelled))
            return bytes;
    // This index counts all streams of the file: "0:3" is its fourth stream of whatever kind,
    // unlike the audio index in extract().
    if (pictureStream && *pictureStream >= 0)
        return readCover(video, {QStringLiteral("-map"), QStringLiteral("0:") + QString::number(*pictureStream)},
                         isCancelled);
    return std::nullopt;
}

// `selection` must not be empty: its first entry decides whether an attachment is dumped or a
// picture stream is copied. Either way the bytes land in "attachment.bin" in a folder of this
// call's own.
std::optional<QByteArray> VideoAudioExtractionService::readCover(const QUrl& video, const QStringList& selection,
                                                                 const CancelCheck& isCancelled) const
{
    if (m_ffmpegPath.isEmpty() || !QFileInfo::exists(m_ffmpegPath))
        return std::nullopt;
    const QString folder = QDir::temp().filePath(QStringLiteral("tolvane-attach-")
                                                 + QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (!PrivateFolder::make(folder))
        return std::nullopt;
    // Removes the folder on each return below. The picture has been read into memory by then, so
    // the result doesn't depend on it.
    struct Cleanup {
        QString folder;
        ~Cleanup() { QDir(folder).removeRecursively(); }
    } cleanup{folder};

    QStringList arguments{QStringLiteral("-nostdin"), QStringLiteral("-y")};
    const bool dump = selection.first().startsWith(QLatin1String("-dump_attachment"));
    // The dump is an input option and has to stand before "-i". ffmpeg still wants an output, so
    // it gets the null one.
    if (dump) {
        arguments << selection << QStringLiteral("-i") << video.toLocalFile() << QStringLiteral("-t")
                  << QStringLiteral("0") << QStringLiteral("-f") << QStringLiteral("null") << QStringLiteral("-");
    } else {
        // Copying one frame keeps the picture's bytes as they are stored. The format is named
        // because the extension ".bin" doesn't tell ffmpeg which one to write.
        arguments << QStringLiteral("-i") << video.toLocalFile() << selection << QStringLiteral("-c")
                  << QStringLiteral("copy") << QStringLiteral("-frames:v") << QStringLiteral("1")
                  << QStringLiteral("-f") << QStringLiteral("image2") << QStringLiteral("attachment.bin");
    }
    VideoToolRun::Request request;
    request.program = m_ffmpegPath;
    request.arguments = arguments;
    // "attachment.bin" is a relative name in both forms, so the working directory decides where it
    // is written.
    request.workingDirectory = folder;
    request.timeLimit = std::chrono::milliseconds(kAttachmentTimeLimitMs);
    request.isCancelled = isCancelled;
    request.discardStderr = true;
    try {
        const VideoToolRun::Outcome outcome = VideoToolRun::run(request);
        // The exit code isn't looked at; whether a cover came out is judged by the file below.
        if (outcome.cancelled || outcome.timedOut)
            return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }

    const QString output = QDir(folder).filePath(QStringLiteral("attachment.bin"));
    // The canonical path follows symbolic links and is empty when the file doesn't exist, so a run
    // that wrote nothing ends here.
    const QString realOutput = QFileInfo(output).canonicalFilePath();
    const QString realFolder = QFileInfo(folder).canonicalFilePath();
    // The added slash makes this a test for the folder itself: "/tmp/a-b/x" starts with "/tmp/a"
    // but not with "/tmp/a/".
    if (realOutput.isEmpty() || realFolder.isEmpty() || !realOutput.startsWith(realFolder + QLatin1Char('/')))
        return std::nullopt;
    QFile file(realOutput);
    if (!QFileInfo(realOutput).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // An empty file counts as no cover, which lets extractCover() go on to the picture stream.
    if (bytes.isEmpty())
        return std::nullopt;
    return bytes;
}
