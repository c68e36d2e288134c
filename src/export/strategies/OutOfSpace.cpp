#include "export/strategies/OutOfSpace.h"

#include "export/encoding/FFmpegEncoderError.h"
#include "export/replace/FileOperations.h"
#include "mp4/Mp4FileHandle.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include <cerrno>
#include <system_error>

namespace OutOfSpace {

bool isOutOfSpaceCode(int code) { return code == ENOSPC || code == EDQUOT || code == EFBIG; }

bool isOutOfSpace(const std::exception_ptr& error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const ExportError& e) {
        const ExportError::Case& value = e.value();
        if (std::holds_alternative<ExportError::OutOfSpace>(value))
            return true;
        if (const auto* wrapped = std::get_if<ExportError::Underlying>(&value))
            return isOutOfSpace(wrapped->error);
        if (const auto* corrupted = std::get_if<ExportError::CorruptedSourceRequiresTranscode>(&value))
            return FFmpegEncoderError::showsOutOfSpace(corrupted->details);
        if (const auto* retried = std::get_if<ExportError::TranscodeFailedAfterRetry>(&value))
            return isOutOfSpace(retried->originalError) || isOutOfSpace(retried->retryError);
        return false;
    } catch (const FFmpegEncoderError& e) {
        return FFmpegEncoderError::showsOutOfSpace(e.text());
    } catch (const FileOperationError& e) {
        // A failed write of the file operations and of the MP4 code carries
        // its code; their text is the system's, in the user's language, and
        // names a path that may read like anything.
        return isOutOfSpaceCode(e.code());
    } catch (const Mp4FileError& e) {
        return isOutOfSpaceCode(e.code());
    } catch (const std::system_error& e) {
        if (e.code().category() == std::generic_category() || e.code().category() == std::system_category())
            if (isOutOfSpaceCode(e.code().value()))
                return true;
        return FFmpegEncoderError::showsOutOfSpace(QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
        // Also the encoder's own out-of-space message, passed on as text.
        const QString text = QString::fromUtf8(e.what());
        const QString encoderMessage
            = FFmpegEncoderError::outOfSpaceMessage(QStringLiteral("No space left on device"))->section(QLatin1Char('\n'), 0, 0);
        return FFmpegEncoderError::showsOutOfSpace(text) || text.contains(encoderMessage);
    } catch (...) {
        return false;
    }
}

namespace {

// The nearest folder of `path` that exists: the volume it lies on.
QString existingFolder(const QString& path)
{
    QFileInfo info(path);
    QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    while (!folder.isEmpty() && !QFileInfo(folder).isDir()) {
        const QString parent = QFileInfo(folder).absolutePath();
        if (parent == folder)
            break;
        folder = parent;
    }
    return folder;
}

} // namespace

QString volumeName(const QString& path)
{
    const QStorageInfo volume(existingFolder(path));
    if (!volume.isValid())
        return QDir::toNativeSeparators(existingFolder(path));
    const QString label = volume.name();
    return label.isEmpty() ? QDir::toNativeSeparators(volume.rootPath()) : label;
}

qint64 freeBytes(const QString& path)
{
    QStorageInfo volume(existingFolder(path));
    if (!volume.isValid())
        return -1;
    volume.refresh();
    return volume.bytesAvailable();
}

ExportError errorFor(const QString& path, qint64 neededBytes)
{
    return ExportError::outOfSpace(volumeName(path), neededBytes, freeBytes(path));
}

} // namespace OutOfSpace
