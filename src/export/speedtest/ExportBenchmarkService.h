#pragma once

// The export speed test: short slices of the book's own sources converted to
// AAC by several ffmpeg processes side by side, for a fixed time per worker
// count, plus uncached disk read and write measurements. The result names the
// worker count with the best conversion speed and what to store as the
// "export.workerCount" preference. Throughput is seconds of audio per second
// of wall-clock time ("× realtime").

#include "media/FFmpegWrapper.h"
#include "media/MediaError.h"
#include "model/RecordCoding.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

struct BenchmarkSource {
    QUrl url;
    double duration = 0;
};

struct BenchmarkChunk {
    QUrl url;
    double start = 0;
    double duration = 0;
    bool operator==(const BenchmarkChunk&) const = default;
};

struct BenchmarkPassResult {
    int workers = 0;
    double throughput = 0;
    bool operator==(const BenchmarkPassResult&) const = default;
};

struct DiskThroughput {
    double readMBps = 0;
    double writeMBps = 0;
    bool operator==(const DiskThroughput&) const = default;
};

struct ExportBenchmarkReport {
    QList<BenchmarkPassResult> passes;
    DiskThroughput disk;
    int bestWorkers = 0;
    int recommendedSetting = 0;
    bool diskLimited = false;
    double requiredReadMBps = 0;
    bool operator==(const ExportBenchmarkReport&) const = default;

    Json toJson() const;
    // Every key is required; a missing key or a wrong type gives nothing.
    static std::optional<ExportBenchmarkReport> fromJson(const Json& j);
};

struct ExportBenchmarkPhase {
    struct Encoding {
        int workers = 0;
        int passIndex = 0;
        int passCount = 0;
        bool operator==(const Encoding&) const = default;
    };
    struct Preparing {
        bool operator==(const Preparing&) const = default;
    };
    struct MeasuringDisk {
        bool operator==(const MeasuringDisk&) const = default;
    };
    struct WarmingUp {
        bool operator==(const WarmingUp&) const = default;
    };
    std::variant<MeasuringDisk, Preparing, WarmingUp, Encoding> value;
    bool operator==(const ExportBenchmarkPhase&) const = default;
};

struct ExportBenchmarkProgress {
    ExportBenchmarkPhase phase;
    double fraction = 0;
    bool operator==(const ExportBenchmarkProgress&) const = default;
};

class ExportBenchmarkError : public MediaError {
public:
    enum class Kind { encodeFailed, bookTooShort, cancelled };
    static ExportBenchmarkError encodeFailed(const QString& detail);
    static ExportBenchmarkError bookTooShort();
    static ExportBenchmarkError cancelled();
    Kind kind() const { return m_kind; }

private:
    ExportBenchmarkError(Kind kind, QString description) : MediaError(std::move(description)), m_kind(kind) {}
    Kind m_kind;
};

class ExportBenchmarkService {
public:
    // Seconds on a monotonic clock; replaceable so that tests can run the
    // fixed time budgets faster.
    using Clock = std::function<double()>;

    struct CoreCounts {
        int performance = 1;
        int efficiency = 0;
        int active = 1;
    };

    explicit ExportBenchmarkService(std::shared_ptr<FFmpegWrapper> wrapper);
    virtual ~ExportBenchmarkService() = default;

    void setClock(Clock clock) { m_clock = std::move(clock); }
    // Core counts used for the worker counts to try and the automatic count (default: the machine's).
    void setCoreCounts(CoreCounts counts) { m_cores = counts; }

    // Runs the whole test; blocks the calling thread (never the main thread).
    // Throws ExportBenchmarkError, or a file error when the working folder cannot be made.
    virtual ExportBenchmarkReport run(const QList<BenchmarkSource>& sources, const FFmpegCancellationToken& cancelToken,
                              const std::function<void(const ExportBenchmarkProgress&)>& progress);

    static QList<int> candidateWorkerCounts(int performance, int efficiency, int active);
    static QList<BenchmarkChunk> selectChunks(const QList<BenchmarkSource>& sources, int maxWorkers);
    static std::optional<int> pickBestWorkers(const QList<BenchmarkPassResult>& passes, double tolerance);
    static double sourceBytesPerSecond(const QList<BenchmarkSource>& sources);
    // The source drive holds the conversions back: it reads (MB/s) below 1.3
    // times what the fastest conversion needs; never when either is unknown (0).
    static bool isDiskLimited(double readMBps, double requiredReadMBps);
    // The arguments of one slice's conversion.
    static QStringList jobArguments(const BenchmarkChunk& chunk, const QString& outputPath);

    double measureReadSpeed(const QStringList& paths, const FFmpegCancellationToken& cancelToken) const;
    double measureWriteSpeed(const QString& folder, const FFmpegCancellationToken& cancelToken) const;
    // Converted seconds of audio per second of `budget`.
    double runPass(const QList<BenchmarkChunk>& chunks, int workers, const QString& folder,
                   const FFmpegCancellationToken& cancelToken, const std::function<void(double)>& progress,
                   double budget);

private:
    double now() const;
    CoreCounts cores() const;

    std::shared_ptr<FFmpegWrapper> m_wrapper;
    Clock m_clock;
    std::optional<CoreCounts> m_cores;
};
