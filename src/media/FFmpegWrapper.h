#pragma once

#include "platform/CancellationToken.h"
#include "media/MediaError.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class FFmpegConfigurationService;

// The outcome of one ffmpeg run.
struct FFmpegResult {
    bool success = false;               // exit status 0
    std::optional<QString> outputURL;   // always absent from execute
    std::optional<QString> error;       // the message for the user when not successful
    double duration = 0;                // wall-clock seconds of the run
    QString stderr_;                    // captured standard error (tail)
};

// One status line of a running ffmpeg.
struct FFmpegProgress {
    double currentTime = 0;
    double totalTime = 0;
    std::optional<double> fps;
    std::optional<double> speed;
    std::optional<double> bitrate; // kbit/s
};

// The cancellation flag of ffmpeg runs; it never goes back to false.
class FFmpegCancellationToken : public CancellationToken {
public:
    void cancel();
    bool isCancelled() const override;
    // Whether the run may end where it stands: ffmpeg is then asked to stop
    // reading and to close its outputs whole, and the run counts as done
    // (its outputs hold what was encoded so far). Asked with the cancel.
    virtual bool wantsEarlyFinish() const { return false; }

private:
    mutable std::mutex m_lock;
    bool m_state = false;
};

class FFmpegWrapperError : public MediaError {
public:
    enum class Kind { binaryNotFound, invalidPath };

    static FFmpegWrapperError binaryNotFound(const QString& path);
    static FFmpegWrapperError invalidPath(const QString& reason);

    Kind kind() const { return m_kind; }
    // The path (binaryNotFound) or the reason (invalidPath).
    const QString& value() const { return m_value; }

private:
    FFmpegWrapperError(Kind kind, QString value, QString description)
        : MediaError(std::move(description)), m_kind(kind), m_value(std::move(value))
    {
    }
    Kind m_kind;
    QString m_value;
};

// What the exit analysis knows about a finished run.
struct FFmpegRunFacts {
    int status = 0;
    bool killedBySignal = false;
    bool wasCancelled = false;
    bool timedOut = false;       // a watchdog stopped the run
    int decodeErrors = 0;
    bool progressSeen = false;
    QString stderrText;
    QStringList inputPaths;      // the texts after "-i"
};

// Runs the application's ffmpeg as a child process and turns the run into one
// FFmpegResult: checked arguments, progress from status lines, cancellation,
// a silence watchdog, a stop on a wall of decode errors, and failures mapped to
// messages a person understands. Blocks the calling thread; call it from
// background work.
class FFmpegWrapper {
public:
    explicit FFmpegWrapper(std::optional<QString> ffmpegPath = std::nullopt,
                           std::optional<QString> ffprobePath = std::nullopt,
                           std::shared_ptr<FFmpegConfigurationService> configService = nullptr);

    QString ffmpegPath() const;
    QString ffprobePath() const { return m_ffprobePath; }
    bool isAvailable() const;

    // Throws FFmpegWrapperError before anything starts, or the launch error
    // when ffmpeg cannot be started; every outcome after the start is a result.
    FFmpegResult execute(const QStringList& arguments, const std::function<void(const FFmpegProgress&)>& progress,
                         const FFmpegCancellationToken& cancellationToken, double totalDuration);

    // How long ffmpeg may stay silent before it counts as stuck (300 s).
    void setSilenceTimeout(std::chrono::milliseconds timeout) { m_silenceTimeout = timeout; }

    static void validateArguments(const QStringList& arguments);
    static void validatePath(const QString& path);
    static std::optional<FFmpegProgress> parseProgress(const QString& chunk, double totalDuration);
    // The error text of a run that did not exit with status 0.
    static QString failureMessage(const FFmpegRunFacts& facts);
    // Whether the arguments leave ffmpeg's periodic status lines switched on.
    static bool printsStatusLines(const QStringList& arguments);

    static constexpr int kDecodeErrorWall = 50;

private:
    void refreshFFmpegPath();

    mutable std::mutex m_pathLock;
    QString m_ffmpegPath;
    QString m_ffprobePath;
    std::shared_ptr<FFmpegConfigurationService> m_configService;
    std::chrono::milliseconds m_silenceTimeout{300000};
};

// Lines by which ffmpeg reports that a packet failed to decode, in the forms
// that different ffmpeg versions print.
namespace FFmpegDecodeErrors {
bool isDecodeErrorLine(const QString& line);
// Decode-error lines in `text`.
int count(const QString& text);
// Decode-error lines that say the data was invalid.
int countInvalidData(const QString& text);
} // namespace FFmpegDecodeErrors

// Runs `arguments` with no progress handler while a guard cancels `token` once
// `limit` has passed (the run then stops as a cancelled one). Throws what
// execute throws.
FFmpegResult executeWithTimeLimit(FFmpegWrapper& wrapper, const QStringList& arguments, FFmpegCancellationToken& token,
                                  std::chrono::milliseconds limit, double totalDuration);
