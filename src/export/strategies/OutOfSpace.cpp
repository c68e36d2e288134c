/*
 * Answers two questions: whether an error means a full disk, and whether planned writes will fit.
 * Errors are unwrapped down to their cause and judged by error code where their type carries one,
 * by message text otherwise. For room, a path is traced to its nearest existing folder, needs are
 * added up per volume and compared with the free bytes. A negative free figure means unknown and
 * never counts as a shortage. The replacement for the free figures is shared by all threads and
 * guarded by a lock.
 */
#include "export/strategies/OutOfSpace.h"

#include "export/encoding/FFmpegEncoderError.h"
#include "export/replace/FileOperations.h"
#include "mp4/Mp4FileHandle.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>

namespace OutOfSpace {

// Besides a full disk this covers a used-up quota and a file larger than the file system or
// process limit allows, which can happen with room still free.
bool isOutOfSpaceCode(int code) { return code == ENOSPC || code == EDQUOT || code == EFBIG; }

bool isOutOfSpace(const std::exception_ptr& error)
{
    // Rethrowing a null pointer is undefined, and wrapped errors come through here as well.
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const ExportError& e) {
        const ExportError::Case& value = e.value();
        if (std::holds_alternative<ExportError::OutOfSpace>(value))
            return true;
        // Calls itself on the inner error, so wrappers may be nested to any depth.
        if (const auto* wrapped = std::get_if<ExportError::Underlying>(&value))
            return isOutOfSpace(wrapped->error);
        if (const auto* corrupted = std::get_if<ExportError::CorruptedSourceRequiresTranscode>(&value))
            return FFmpegEncoderError::showsOutOfSpace(corrupted->details);
        // One of the two attempts failing for want of room is enough.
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
        // Only these two categories are compared with errno values; in another category the same
        // number can mean something else. Without a match the text still decides.
        if (e.code().category() == std::generic_category() || e.code().category() == std::system_category())
            if (isOutOfSpaceCode(e.code().value()))
                return true;
        return FFmpegEncoderError::showsOutOfSpace(QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
        // Also the encoder's own out-of-space message, passed on as text.
        const QString text = QString::fromUtf8(e.what());
        // Only the first line of the encoder's message is searched for, so a text that kept just
        // that line is still recognised.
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
    // Climbs until a folder exists: for "/a/b/c/book.m4b" with only "/a" present it tries
    // "/a/b/c", "/a/b", then "/a".
    while (!folder.isEmpty() && !QFileInfo(folder).isDir()) {
        const QString parent = QFileInfo(folder).absolutePath();
        // A root is its own parent; without this stop a missing root would loop forever.
        if (parent == folder)
            break;
        folder = parent;
    }
    return folder;
}

std::mutex& overrideLock()
{
    static std::mutex lock;
    return lock;
}

std::function<qint64(const QString&)>& freeBytesOverride()
{
    static std::function<qint64(const QString&)> free;
    return free;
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
    const QString folder = existingFolder(path);
    std::function<qint64(const QString&)> free;
    {
        std::lock_guard guard(overrideLock());
        // Copied under the lock but called after its release, so the function may take its time or
        // even set a new override without a deadlock.
        free = freeBytesOverride();
    }
    if (free) {
        const qint64 bytes = free(folder);
        if (bytes >= 0)
            return bytes;
    }
    QStorageInfo volume(folder);
    if (!volume.isValid())
        return -1;
    volume.refresh();
    return volume.bytesAvailable();
}

ExportError errorFor(const QString& path, qint64 neededBytes)
{
    return ExportError::outOfSpace(volumeName(path), neededBytes, freeBytes(path));
}

std::optional<ExportError> shortfall(const QList<Need>& needs)
{
    // The needs by volume, in the order their volumes first come.
    struct Volume {
        QString root;
        QString place;
        qint64 bytes = 0;
    };
    QList<Volume> volumes;
    for (const Need& need : needs) {
        // Skipping negative amounts also keeps them from lowering a volume's sum.
        if (need.place.isEmpty() || need.bytes <= 0)
            continue;
        const QStorageInfo info(existingFolder(need.place));
        const QString root = info.isValid() ? info.rootPath() : existingFolder(need.place);
        // Volumes are matched by root path. With 3 GB needed in the output folder and 2 GB in a
        // temporary folder on the same volume, 4 GB free is too little, though each need alone
        // would fit.
        const auto same = std::find_if(volumes.begin(), volumes.end(), [&](const Volume& v) { return v.root == root; });
        if (same != volumes.end())
            same->bytes += need.bytes;
        else
            volumes.append({root, need.place, need.bytes});
    }
    for (const Volume& volume : std::as_const(volumes)) {
        const qint64 free = freeBytes(volume.place);
        // Free room exactly equal to the need is enough.
        if (free >= 0 && free < volume.bytes)
            return ExportError::outOfSpace(volumeName(volume.place), volume.bytes, free);
    }
    return std::nullopt;
}

std::optional<ExportError> refusal(const QList<Need>& needs)
{
    std::optional<ExportError> full = shortfall(needs);
    if (!full)
        return std::nullopt;
    // This std::get relies on shortfall building nothing but out-of-space errors; another case
    // would throw here.
    ExportError::OutOfSpace figures = std::get<ExportError::OutOfSpace>(full->value());
    figures.refusedBeforeStart = true;
    return ExportError(figures);
}

void setFreeBytesOverride(std::function<qint64(const QString& folder)> free)
{
    std::lock_guard guard(overrideLock());
    freeBytesOverride() = std::move(free);
}

} // namespace OutOfSpace
