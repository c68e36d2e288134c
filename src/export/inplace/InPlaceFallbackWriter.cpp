// The fallback of the in-place writers for an MP4 container the tag tools
// cannot edit: ffmpeg copies the audio stream into a clean container (no
// re-encoding), the tag writers write the items and the chapters, the brand
// is set back to M4B for an M4B file, and the result replaces the file safely.

#include "export/inplace/DefaultInPlaceUpdateService.h"

#include "platform/CancellationToken.h"
#include "export/encoding/FFmpegEncoderError.h"
#include "export/inplace/InPlaceUpdateError.h"
#include "mp4/FtypPatcher.h"
#include "export/replace/AppFolders.h"
#include "export/replace/FileOperations.h"
#include "export/replace/SafeFileReplace.h"
#include "platform/ExportDiagnosticLogger.h"
#include "media/FFmpegWrapper.h"
#include "model/ExportError.h"
#include "platform/WorkArea.h"

#include <QFileInfo>
#include <QUuid>

namespace inplacefallback_detail {
void logLine(const QString& line) { ExportDiagnosticLogger::shared().log(line); }
} // namespace inplacefallback_detail

void DefaultInPlaceUpdateService::writeM4BMetadataViaFFmpeg(const QString& path,
                                                                          const QList<MetadataItem>& metadataItems,
                                                                          const QList<ChapterInfo>& chapters,
                                                                          const std::optional<QString>& restoreSource,
                                                                          const CancellationToken& token)
{
    using inplacefallback_detail::logLine;
    const QString work = WorkArea::newPath(QStringLiteral("inplace-avfallback-"));
    files().createDirectory(work, true, 0700);
    struct WorkRemoval {
        FileOperations& files;
        QString folder;
        ~WorkRemoval() { files.removeItemQuietly(folder); }
    } removal{files(), work};

    const QString input = work + QStringLiteral("/input.") + QFileInfo(path).suffix();
    const QString source = restoreSource && files().fileSizesMatch(*restoreSource, path) ? *restoreSource : path;
    files().copyItem(source, input);
    const QString output = work + QStringLiteral("/output.m4b");

    // The audio stream alone, copied into a fresh container with its index at the front.
    FFmpegResult result;
    try {
        FFmpegWrapper ffmpeg(m_ffmpegPath);
        if (!ffmpeg.isAvailable())
            throw InPlaceUpdateError::exportSessionCreationFailed();
        FFmpegCancellationToken never;
        result = ffmpeg.execute(
            {QStringLiteral("-y"), QStringLiteral("-i"), input, QStringLiteral("-map"), QStringLiteral("0:a:0"),
             QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-map_metadata"), QStringLiteral("-1"),
             QStringLiteral("-map_chapters"), QStringLiteral("-1"), QStringLiteral("-movflags"),
             QStringLiteral("+faststart"), QStringLiteral("-f"), QStringLiteral("ipod"), output},
            {}, never, 0);
    } catch (const InPlaceUpdateError&) {
        throw;
    } catch (...) {
        throw InPlaceUpdateError::exportSessionCreationFailed();
    }
    if (!result.success) {
        const QString messages = result.error.value_or(result.stderr_.trimmed());
        logLine(QStringLiteral("[InPlaceUpdate] container normalisation failed: ") + messages);
        // ffmpeg tells a full disk only in its messages.
        if (FFmpegEncoderError::showsOutOfSpace(result.stderr_ + QLatin1Char('\n') + result.error.value_or(QString())))
            throw FFmpegEncoderError::executionFailed(QStringLiteral("normalising the container failed: ") + messages);
        // ffmpeg's last word names the cause ("Invalid data found when processing input").
        const QStringList lines = messages.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        throw InPlaceUpdateError::exportSessionFailed(lines.isEmpty() ? exportStatusDescription(4)
                                                                      : lines.constLast().trimmed());
    }
    if (!files().exists(output))
        throw InPlaceUpdateError::noOutputFileCreated();

    // Tags and cover with the tools; the chapters separately, where a failure is only a warning.
    m_writing->writeMetadataAndChapters(metadataItems, {}, output, false, &token);
    if (!chapters.isEmpty()) {
        try {
            m_writing->writeChapters(chapters, output);
        } catch (...) {
            logLine(QStringLiteral("[InPlaceUpdate] Warning: chapters failed on normalized container: ")
                    + localizedDescription(std::current_exception()));
        }
    }
    if (QFileInfo(path).suffix().compare(QStringLiteral("m4b"), Qt::CaseInsensitive) == 0) {
        try {
            FtypPatcher::patchMajorBrandToM4B(output);
        } catch (...) {
            logLine(QStringLiteral("[InPlaceUpdate] Warning: could not mark the normalized container as M4B: ")
                    + localizedDescription(std::current_exception()));
        }
    }

    const auto rollback = restoreSource ? SafeFileReplace::Rollback::fromExisting(*restoreSource)
                                        : SafeFileReplace::Rollback::snapshot();
    SafeFileReplace::replace(path, output, rollback, &token, files());
}
