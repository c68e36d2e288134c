#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

// Rescues a damaged source by re-multiplexing its audio with ffmpeg while
// ignoring decode errors, into a fresh file in a private work folder of the
// application's cache. The caller loads the repaired copy instead.
class FileRepairService {
public:
    static FileRepairService& shared();

    // The repaired copy (same file name, in its own "TolvaneRepair-<UUID>"
    // folder), or none. Blocks while ffmpeg runs (at most about 180 seconds).
    std::optional<QString> attemptRepair(const QString& sourcePath);

    // Removes left-over repair folders that nothing refers to; `isReferenced`
    // is asked with each folder's path. Meant for start-up.
    void cleanupStaleRepairDirectories(const std::function<bool(const QString& folder)>& isReferenced);

    // The private (owner-only) folder that holds the repair folders.
    static QString repairRoot();
    // Whether `path` lies inside one of the repair folders.
    static bool isRepairedCopy(const QString& path);

    // The ffmpeg arguments that re-mux `source` into `output`.
    static QStringList repairArguments(const QString& source, const QString& output);

    // How long a repair run may take before it is cancelled (180 s).
    void setTimeLimit(std::chrono::milliseconds limit) { m_timeLimit = limit; }

private:
    FileRepairService() = default;
    std::chrono::milliseconds m_timeLimit{180000};
};
