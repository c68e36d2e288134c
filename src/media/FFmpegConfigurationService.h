#pragma once

#include "platform/ExportDiagnosticLogger.h"

#include <QString>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

// Which ffmpeg build the running process uses, where it lies and its version.
struct EmbeddedFFmpegInfo {
    QString architecture;        // "arm64" or "x86_64": the build that suits the running process
    QString version;             // the version token, or "Unknown"
    qint64 sizeInMB = 0;         // nominal: 14 for arm64, 15 for x86_64
    std::optional<QString> path; // absent when neither build exists

    bool operator==(const EmbeddedFFmpegInfo&) const = default;
};

class FFmpegConfigurationService {
public:
    virtual ~FFmpegConfigurationService() = default;
    // Detected once per service object, again when the tool found is another
    // file or was replaced; may block up to about ten seconds on a read.
    virtual EmbeddedFFmpegInfo embeddedInfo() = 0;
    // Where the ffmpeg to run lies, without asking it anything (its version
    // is read only where it is shown); absent when none exists.
    virtual std::optional<QString> toolPath() { return embeddedInfo().path; }
    // The version token the executable at `path` prints, or absent (with one diagnostic line).
    // The default service asks an executable once per process: again only
    // when its path, modification time or size changed.
    virtual std::optional<QString> checkVersion(const QString& path) = 0;

    // The service that wrappers and inspectors built without one use. The
    // application sets it whenever its service container changes; until then
    // it is one default service made on first use.
    static std::shared_ptr<FFmpegConfigurationService> current();
    static void setCurrent(std::shared_ptr<FFmpegConfigurationService> service);
};

class DefaultFFmpegConfigurationService : public FFmpegConfigurationService {
public:
    // `versionTimeLimit`: how long a version check waits for the executable
    // before it stops it.
    explicit DefaultFFmpegConfigurationService(std::chrono::milliseconds versionTimeLimit = std::chrono::seconds(10))
        : m_versionTimeLimit(versionTimeLimit)
    {
    }

    EmbeddedFFmpegInfo embeddedInfo() override;
    std::optional<QString> toolPath() override;
    std::optional<QString> checkVersion(const QString& path) override;

    EmbeddedFFmpegInfo detectEmbeddedInfo();
    // The third space-separated piece of a banner's first line when it holds "ffmpeg version".
    static std::optional<QString> parseVersion(const QString& output);

private:
    struct VersionRead {
        std::optional<QString> version;
        bool timedOut = false;
    };
    // Runs the executable once with "-version", for at most `limit`.
    static VersionRead readVersion(const QString& path, std::chrono::milliseconds limit);

    std::chrono::milliseconds m_versionTimeLimit;
    std::mutex m_lock;
    std::optional<EmbeddedFFmpegInfo> m_cachedEmbeddedInfo;
    QString m_cachedToolKey; // path, modification time and size of the tool that was read
};

// The diagnostic log header's facts about ffmpeg: the binary for this
// machine's architecture (else the other one), its version and state.
DiagnosticToolFacts ffmpegDiagnosticToolFacts();
