/*
 * Remuxes an audio file with ffmpeg into a fresh folder below the application's cache and returns
 * the path of the copy. attemptRepair prepares the folder, runs repairArguments under a time
 * limit, checks the output and removes the folder if the run or a check fails. After a success the
 * folder stays until cleanupStaleRepairDirectories finds it unreferenced.
 */
#include "media/FileRepairService.h"
#include "platform/PrivateFolder.h"

#include "media/FFmpegWrapper.h"
#include "platform/Log.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>

namespace {

// Ties creation, recognition and cleanup together: with another text, folders made earlier would
// be neither recognised nor removed.
const QString kPrefix = QStringLiteral("TolvaneRepair-");

void note(const QString& message)
{
    Log::line(QStringLiteral("FileRepairService"), message);
}

} // namespace

FileRepairService& FileRepairService::shared()
{
    // Never deleted, so it stays usable while other static objects are destroyed at exit.
    static FileRepairService* instance = new FileRepairService();
    return *instance;
}

QString FileRepairService::repairRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/Repair");
}

// Compares path texts after folding "." and ".." parts; the file need not exist. The slash ending
// root keeps a neighbour such as "RepairOld" from matching.
bool FileRepairService::isRepairedCopy(const QString& path)
{
    const QString root = QDir::cleanPath(repairRoot()) + QLatin1Char('/');
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    return clean.startsWith(root) && clean.mid(root.size()).startsWith(kPrefix);
}

QStringList FileRepairService::repairArguments(const QString& source, const QString& output)
{
    // Order matters to ffmpeg: -err_detect stands before -i and so applies to reading, while the
    // output must follow its own options. "0:a?" takes the audio streams, leaving cover pictures
    // out, and the question mark accepts an input with none.
    QStringList args = {QStringLiteral("-err_detect"), QStringLiteral("ignore_err"), QStringLiteral("-y"),
                        QStringLiteral("-i"),          source,                       QStringLiteral("-c"),
                        QStringLiteral("copy"),        QStringLiteral("-map"),       QStringLiteral("0:a?"),
                        QStringLiteral("-map_metadata"), QStringLiteral("0")};
    const QString ext = QFileInfo(output).suffix().toLower();
    if (ext == QLatin1String("m4a") || ext == QLatin1String("m4b") || ext == QLatin1String("mp4")
        || ext == QLatin1String("m4r"))
        args << QStringLiteral("-movflags") << QStringLiteral("+faststart");
    args << output;
    return args;
}

std::optional<QString> FileRepairService::attemptRepair(const QString& sourcePath)
{
    const QFileInfo source(sourcePath);
    if (sourcePath.isEmpty() || !source.exists() || !source.isFile())
        return std::nullopt;
    const QString name = source.fileName();

    FFmpegWrapper wrapper;
    if (!wrapper.isAvailable()) {
        note(QStringLiteral("FFmpeg unavailable — skipping repair for %1").arg(name));
        return std::nullopt;
    }

    // Work folders live in a private folder of the application's own cache.
    const QString root = repairRoot();
    const QString folder = root + QLatin1Char('/') + kPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // The root must exist before its rights can be narrowed to the owner, and both come before the
    // new folder. If a step fails, ffmpeg is not started.
    if (!QDir().mkpath(root)
        || !QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
        || !PrivateFolder::make(folder)) {
        note(QStringLiteral("Failed to create repair dir: %1").arg(folder));
        return std::nullopt;
    }
    // Keeping the source's name keeps its extension, from which ffmpeg picks the container.
    const QString output = folder + QLatin1Char('/') + name;

    FFmpegCancellationToken token;
    QElapsedTimer started;
    started.start();
    std::optional<FFmpegResult> result;
    // A throw leaves result empty and so ends in the same failure branch, which removes the
    // folder.
    try {
        result = executeWithTimeLimit(wrapper, repairArguments(source.absoluteFilePath(), output), token, m_timeLimit, 0);
    } catch (const std::exception& e) {
        note(QStringLiteral("execute threw: %1").arg(QString::fromUtf8(e.what())));
    }
    const double elapsed = double(started.elapsed()) / 1000.0;

    if (!result || !result->success) {
        const QString error = result && result->error ? *result->error : QStringLiteral("no result");
        note(QStringLiteral("❌ Repair failed for %1 after %2s: %3").arg(name, QString::asprintf("%.1f", elapsed), error));
        QDir(folder).removeRecursively();
        return std::nullopt;
    }
    if (!QFileInfo::exists(output)) {
        note(QStringLiteral("❌ Repair reported success but output missing: %1").arg(output));
        QDir(folder).removeRecursively();
        return std::nullopt;
    }
    const qint64 size = QFileInfo(output).size();
    // Exit status 0 does not prove a usable file, so size counts too: 16383 bytes are refused,
    // 16384 pass.
    if (size < 16384) {
        note(QStringLiteral("❌ Repair output too small (%1 bytes) for %2").arg(size).arg(name));
        QDir(folder).removeRecursively();
        return std::nullopt;
    }
    note(QStringLiteral("✅ Repaired %1 → %2 bytes in %3s").arg(name).arg(size).arg(QString::asprintf("%.1f", elapsed)));
    return output;
}

// Without a callback every entry with the prefix goes, a running repair's folder included. The
// callback receives the folder's path, not that of the copy inside.
void FileRepairService::cleanupStaleRepairDirectories(const std::function<bool(const QString& folder)>& isReferenced)
{
    QDir root(repairRoot());
    if (!root.exists())
        return;
    const auto entries = root.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    for (const QFileInfo& entry : entries) {
        if (!entry.fileName().startsWith(kPrefix))
            continue;
        if (isReferenced && isReferenced(entry.absoluteFilePath()))
            continue;
        // A symbolic link is removed itself, and the folder it points to keeps its contents.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(entry.absoluteFilePath());
    }
}
