/*
 * Runs ffmpeg as a child process for a blocking caller and turns its stderr into progress reports
 * and a final result. execute settles the path, checks the arguments, launches and registers the
 * child, then hands control to ProcessSupervision, whose hooks call back into it: one collects
 * text, counts decode errors and parses status lines, the other decides when to stop. The flags
 * these hooks set are read again after the run to tell success from failure, and failureMessage
 * turns the collected facts into the text shown. executeWithTimeLimit adds a thread that cancels
 * the token when time is up.
 */
#include "media/FFmpegWrapper.h"

#include "platform/ExportDiagnosticLogger.h"
#include "media/BinaryResolver.h"
#include "media/ChildProcessReaper.h"
#include "media/FFmpegConfigurationService.h"
#include "platform/Localization.h"
#include "media/ProcessSupervision.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>

#include <condition_variable>
#include <thread>

namespace {

void diagnostic(const QString& line)
{
    ExportDiagnosticLogger::shared().log(line);
}

const QStringList& errorKeywords()
{
    static const QStringList words = {QStringLiteral("Error"),     QStringLiteral("Invalid"),
                                      QStringLiteral("failed"),    QStringLiteral("Cannot"),
                                      QStringLiteral("Unable"),    QStringLiteral("No such"),
                                      QStringLiteral("Permission denied"), QStringLiteral("not found"),
                                      QStringLiteral("Discarding")};
    return words;
}

std::optional<double> numberAfterLastEquals(const QString& matched, qsizetype dropTail = 0, bool cutAtK = false)
{
    // "speed=1.25x" with dropTail 1 gives 1.25, and "bitrate= 128.0kbits/s" with cutAtK gives
    // 128.0; trimming removes the padding after the equals sign.
    QString text = matched.mid(matched.lastIndexOf(QLatin1Char('=')) + 1);
    if (dropTail > 0)
        text.chop(dropTail);
    if (cutAtK) {
        const auto k = text.indexOf(QLatin1Char('k'));
        if (k >= 0)
            text = text.left(k);
    }
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

QStringList inputPaths(const QStringList& arguments)
{
    QStringList inputs;
    // Stops one short of the end, so a trailing "-i" without a value is ignored.
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == QLatin1String("-i"))
            inputs << arguments[i + 1];
    return inputs;
}

// The path in an "unreadable input" line, in either form ffmpeg prints.
std::optional<QString> unreadableInputPath(const QString& text, const QStringList& inputs)
{
    static const QString opening = QStringLiteral("Error opening input file ");
    static const QString invalid = QStringLiteral(": Invalid data found when processing input");
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const auto at = line.indexOf(opening);
        if (at < 0)
            continue;
        QString path = line.mid(at + opening.size());
        while (!path.isEmpty() && (path.back() == QLatin1Char(' ') || path.back() == QLatin1Char('\t')))
            path.chop(1);
        while (!path.isEmpty() && (path.front() == QLatin1Char(' ') || path.front() == QLatin1Char('\t')))
            path.remove(0, 1);
        // Removes a single full stop, the one that closes the message; a name that itself ends in
        // a dot keeps its own.
        if (path.endsWith(QLatin1Char('.')))
            path.chop(1);
        return path;
    }
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (!line.endsWith(invalid))
            continue;
        const QString path = line.left(line.size() - invalid.size());
        // Whatever precedes the message could be other text, so it counts as a path only when it
        // was passed as an input.
        if (inputs.contains(path))
            return path;
    }
    return std::nullopt;
}

int logLevelValue(const QString& text)
{
    // "level", "+flag+level" or "flag+level": the level is the last piece.
    const QString level = text.section(QLatin1Char('+'), -1);
    static const QHash<QString, int> names = {{"quiet", -8}, {"panic", 0},   {"fatal", 8},   {"error", 16},
                                              {"warning", 24}, {"info", 32}, {"verbose", 40}, {"debug", 48},
                                              {"trace", 56}};
    if (names.contains(level))
        return names.value(level);
    bool ok = false;
    const int number = level.toInt(&ok);
    // Numeric levels are used as given. Anything else, such as the flag-only "+repeat", counts as
    // 32, the value of "info".
    return ok ? number : 32;
}

} // namespace

// ------------------------------------------------------------------ tokens, errors

void FFmpegCancellationToken::cancel()
{
    std::lock_guard guard(m_lock);
    m_state = true;
}

bool FFmpegCancellationToken::isCancelled() const
{
    std::lock_guard guard(m_lock);
    return m_state;
}

FFmpegWrapperError FFmpegWrapperError::binaryNotFound(const QString& path)
{
    return {Kind::binaryNotFound, path, QStringLiteral("FFmpeg binary not found at: ") + path};
}

FFmpegWrapperError FFmpegWrapperError::invalidPath(const QString& reason)
{
    return {Kind::invalidPath, reason, QStringLiteral("Invalid path: ") + reason};
}

// ------------------------------------------------------------------ decode errors

namespace FFmpegDecodeErrors {

bool isDecodeErrorLine(const QString& line)
{
    return line.contains(QLatin1String("Error submitting packet to decoder"))
        || line.contains(QLatin1String("Error while decoding stream"));
}

int count(const QString& text)
{
    // Counts occurrences anywhere in the text and accepts a shorter phrase than isDecodeErrorLine,
    // so the two can differ on the same text.
    return int(text.count(QLatin1String("Error submitting packet"))
               + text.count(QLatin1String("Error while decoding stream")));
}

int countInvalidData(const QString& text)
{
    int n = 0;
    // Both parts must stand on one line, so an invalid-data message about opening a file is not
    // counted as a failed packet.
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (isDecodeErrorLine(line) && line.contains(QLatin1String(": Invalid data found")))
            ++n;
    return n;
}

} // namespace FFmpegDecodeErrors

// ------------------------------------------------------------------ wrapper

FFmpegWrapper::FFmpegWrapper(std::optional<QString> ffmpegPath, std::optional<QString> ffprobePath,
                             std::shared_ptr<FFmpegConfigurationService> configService)
    : m_configService(configService ? std::move(configService) : FFmpegConfigurationService::current())
{
    // An explicit path wins, then the service's tool, then the resolver's. If none is found the
    // path stays empty, and execute throws binaryNotFound.
    if (ffmpegPath) {
        m_ffmpegPath = *ffmpegPath;
    } else {
        std::optional<QString> path;
        if (m_configService)
            path = m_configService->toolPath();
        if (!path)
            path = BinaryResolver::shared().resolvePreferred(QStringLiteral("ffmpeg"));
        m_ffmpegPath = path.value_or(QString());
    }
    // Without a path of its own this takes the ffmpeg path, and isAvailable then tests the same
    // file twice.
    m_ffprobePath = ffprobePath.value_or(m_ffmpegPath);
}

QString FFmpegWrapper::ffmpegPath() const
{
    std::lock_guard guard(m_pathLock);
    return m_ffmpegPath;
}

bool FFmpegWrapper::isAvailable() const
{
    const QString path = ffmpegPath();
    return !path.isEmpty() && QFileInfo::exists(path) && !m_ffprobePath.isEmpty() && QFileInfo::exists(m_ffprobePath);
}

void FFmpegWrapper::refreshFFmpegPath()
{
    // A path whose file still exists is kept, even if the service would now name another. The lock
    // is not held while the service looks, since ffmpegPath takes it too.
    if (QFileInfo::exists(ffmpegPath()) || !m_configService)
        return;
    if (auto path = m_configService->toolPath()) {
        std::lock_guard guard(m_pathLock);
        m_ffmpegPath = *path;
    }
}

void FFmpegWrapper::validatePath(const QString& path)
{
    // ffmpeg would read such a path as an option.
    if (path.startsWith(QLatin1Char('-')))
        throw FFmpegWrapperError::invalidPath(QStringLiteral("path cannot start with dash"));
    if (path.contains(QChar(0)))
        throw FFmpegWrapperError::invalidPath(QStringLiteral("contains null bytes"));
    // The raw components: a cleaned path no longer shows "..".
    const QStringList components = path.split(QLatin1Char('/'));
    // Only a whole component counts: "/music/../a.wav" is rejected, while "/music/a..b.wav"
    // passes.
    if (components.contains(QStringLiteral("..")))
        throw FFmpegWrapperError::invalidPath(QStringLiteral("path traversal detected"));
}

void FFmpegWrapper::validateArguments(const QStringList& arguments)
{
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == QLatin1String("-i"))
            validatePath(arguments[i + 1]);
    // The last argument is taken as the output. One that starts with a dash is skipped here, so
    // options at the end, or "-", do not throw.
    if (!arguments.isEmpty() && !arguments.last().startsWith(QLatin1Char('-')))
        validatePath(arguments.last());
}

bool FFmpegWrapper::printsStatusLines(const QStringList& arguments)
{
    int level = 32;
    bool stats = true;
    // Later options override earlier ones: "-nostats -stats" leaves the status lines on. Without
    // any of these options the level is 32 with status lines on.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if ((a == QLatin1String("-v") || a == QLatin1String("-loglevel")) && i + 1 < arguments.size())
            level = logLevelValue(arguments[i + 1]);
        else if (a == QLatin1String("-nostats"))
            stats = false;
        else if (a == QLatin1String("-stats"))
            stats = true;
    }
    return stats && level >= 32;
}

std::optional<FFmpegProgress> FFmpegWrapper::parseProgress(const QString& chunk, double totalDuration)
{
    static const QRegularExpression timeRe(QStringLiteral(R"(time=(\d{2}):(\d{2}):(\d{2}\.\d{2}))"));
    static const QRegularExpression fpsRe(QStringLiteral(R"(fps=\s*(\d+(?:\.\d+)?))"));
    static const QRegularExpression speedRe(QStringLiteral(R"(speed=\s*(\d+(?:\.\d+)?)x)"));
    static const QRegularExpression bitrateRe(QStringLiteral(R"(bitrate=\s*(\d+(?:\.\d+)?)kbits/s)"));

    const auto time = timeRe.match(chunk);
    // The time field is the one that must be present; a status line with "time=N/A" gives no
    // progress at all, whatever else it holds.
    if (!time.hasMatch())
        return std::nullopt;
    const QString matched = time.captured(0);
    const QStringList parts = matched.mid(matched.lastIndexOf(QLatin1Char('=')) + 1).split(QLatin1Char(':'));
    if (parts.size() != 3)
        return std::nullopt;
    bool okH = false, okM = false, okS = false;
    const double h = parts[0].toDouble(&okH), m = parts[1].toDouble(&okM), s = parts[2].toDouble(&okS);
    if (!okH || !okM || !okS)
        return std::nullopt;

    FFmpegProgress progress;
    // "time=00:01:30.50" becomes 0 * 3600 + 1 * 60 + 30.5 = 90.5 seconds.
    progress.currentTime = h * 3600 + m * 60 + s;
    progress.totalTime = totalDuration;
    if (const auto fps = fpsRe.match(chunk); fps.hasMatch())
        progress.fps = numberAfterLastEquals(fps.captured(0));
    // The match includes the closing "x", which the 1 here drops before conversion.
    if (const auto speed = speedRe.match(chunk); speed.hasMatch())
        progress.speed = numberAfterLastEquals(speed.captured(0), 1);
    if (const auto bitrate = bitrateRe.match(chunk); bitrate.hasMatch())
        progress.bitrate = numberAfterLastEquals(bitrate.captured(0), 0, true);
    return progress;
}

QString FFmpegWrapper::failureMessage(const FFmpegRunFacts& facts)
{
    if (facts.timedOut) {
        // execute sets timedOut for silence and for a wall of decode errors alike. These two facts
        // tell them apart, so both must be filled in by the caller.
        if (facts.decodeErrors >= kDecodeErrorWall && !facts.progressSeen)
            return Localization::text(
                "error.ffmpeg.corrupt_stream",
                "The audio stream couldn't be decoded. The file is damaged or improperly converted and cannot be exported.",
                "Error shown when FFmpeg hits a wall of decode errors with no progress — source stream is corrupt");
        return QStringLiteral("FFmpeg not responding (no output for 5 min). The audio engine may be blocked by "
                              "system security or a corrupted installation.");
    }
    // Tested before the stderr text, because a cancelled run can leave error lines that would read
    // like a fault of the file.
    if (facts.wasCancelled)
        return QStringLiteral("Cancelled by user");

    const QStringList lines = facts.stderrText.split(QLatin1Char('\n'));
    QStringList errorLines;
    for (const QString& line : lines) {
        for (const QString& word : errorKeywords()) {
            if (line.contains(word, Qt::CaseInsensitive)) {
                errorLines << line;
                // One keyword is enough; without leaving the loop, a line with both "Error" and
                // "Invalid" would be listed twice.
                break;
            }
        }
    }
    QString summary = QStringLiteral("FFmpeg exit code: ") + QString::number(facts.status);
    if (!errorLines.isEmpty()) {
        // Keeps the last ten matching lines: of 25 lines, mid starts at index 15. With ten or
        // fewer the start is 0 and all are kept.
        summary += QStringLiteral("\n\n") + errorLines.mid(qMax<qsizetype>(0, errorLines.size() - 10)).join('\n');
    } else {
        const QString tail = facts.stderrText.right(500).trimmed();
        if (!tail.isEmpty())
            summary += QStringLiteral("\n\n") + tail;
    }

    // Protected input: ffmpeg fails on every packet with invalid data.
    const bool inputFailureStatus = facts.status == 234 || facts.status == 1;
    // At least three such lines are needed, so one or two damaged packets do not bring up this
    // message.
    if (inputFailureStatus && FFmpegDecodeErrors::countInvalidData(facts.stderrText) >= 3) {
        return Localization::text(
                   "error.ffmpeg.drm_protected",
                   "This file appears to be DRM-protected (e.g., purchased from Audible or iTunes with copy "
                   "protection).\n\nTolvane cannot process DRM-protected files. You may need to use the original "
                   "service's app to download an unprotected version.",
                   "Error when a DRM-protected audio file is detected")
            + QStringLiteral("\n\n") + summary;
    }
    if (facts.stderrText.contains(QLatin1String("Invalid data found when processing input"))) {
        // When neither message form gives a path, the plain summary is returned instead of blaming
        // an unnamed file.
        if (auto path = unreadableInputPath(facts.stderrText, facts.inputPaths)) {
            return Localization::text("error.ffmpeg.corrupt_input_file",
                                      "The file \"%@\" appears to be corrupt or is not a valid audio file.\n\n"
                                      "Please replace or re-download this file and try again.",
                                      "Error when FFmpeg can't read an input file — %@ is the filename")
                       .replace(QLatin1String("%@"), QFileInfo(*path).fileName())
                + QStringLiteral("\n\n") + summary;
        }
    }
    return summary;
}

FFmpegResult FFmpegWrapper::execute(const QStringList& arguments,
                                    const std::function<void(const FFmpegProgress&)>& progress,
                                    const FFmpegCancellationToken& cancellationToken, double totalDuration)
{
    // The path is refreshed and the arguments are checked before anything is launched, so these
    // exceptions leave no child and no registry entry behind.
    refreshFFmpegPath();
    const QString path = ffmpegPath();
    if (path.isEmpty() || !QFileInfo::exists(path))
        throw FFmpegWrapperError::binaryNotFound(path);
    validateArguments(arguments);

    QProcess process;
    // The encoders of a build run below the player, which may play meanwhile.
    ProcessSupervision::prepareChild(process, ProcessSupervision::ChildPriority::belowPlayback);
    process.setProgram(path);
    // Keeps ffmpeg from reading commands from standard input.
    process.setArguments(QStringList{QStringLiteral("-nostdin")} + arguments);
    // Status lines and messages arrive on stderr, so stdout is discarded; media that ffmpeg is
    // told to write to stdout is lost.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::SeparateChannels);

    QElapsedTimer wallClock;
    wallClock.start();

    // Run state: everything below is touched only by this thread.
    QString captured;
    // Keeps its state between chunks, so a UTF-8 character split over two reads is decoded whole
    // when the second one arrives.
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString partialLine;
    QElapsedTimer sinceOutput;
    sinceOutput.start();
    int decodeErrors = 0;
    bool progressSeen = false;
    // Since -1 / 10 is 0 in C++, the first log line waits until 10 percent is reached or ten
    // seconds have passed.
    int lastLoggedPercent = -1;
    QElapsedTimer sinceProgressLog;
    sinceProgressLog.start();
    std::function<void(const FFmpegProgress&)> progressSlot = progress;

    diagnostic(QStringLiteral("[FFmpeg] Binary: ") + path);
    diagnostic(QStringLiteral("[FFmpeg] Args count: ") + QString::number(arguments.size()));
    diagnostic(QStringLiteral("[FFmpeg] totalDuration: ") + QString::asprintf("%.2f", totalDuration) + "s");

    BinaryResolver::shared().launch(process, QStringLiteral("ffmpeg"));
    ChildProcessReaper::shared().registerProcess(&process);
    // Read once now because processId returns 0 after the process has ended, and the later log
    // lines still need the number.
    const qint64 pid = process.processId();

    auto onStderr = [&](const QByteArray& bytes) {
        // Restarted before decoding: even bytes that do not yet form a character show that ffmpeg
        // is alive.
        sinceOutput.restart();
        const QString chunk = decoder.decode(bytes);
        if (chunk.isEmpty())
            return;
        captured += chunk;
        // Sizes are UTF-16 units. Cutting back to half the limit means the next cut comes only
        // after another 65536 units, not on every chunk. The tail is what matters, as the searches
        // after the run look for messages about closing outputs.
        if (captured.size() > 131072) {
            captured = captured.right(65536);
            // The cut can fall inside a surrogate pair; the orphaned second half is removed.
            if (!captured.isEmpty() && captured.front().isLowSurrogate())
                captured.remove(0, 1);
        }
        // Decode errors are counted on whole lines, so a chunk boundary never splits one.
        partialLine += chunk;
        qsizetype start = 0;
        for (qsizetype i = 0; i < partialLine.size(); ++i) {
            const QChar c = partialLine[i];
            // ffmpeg ends its repeating status lines with a carriage return, so that closes a line
            // too.
            if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
                if (FFmpegDecodeErrors::isDecodeErrorLine(partialLine.mid(start, i - start)))
                    ++decodeErrors;
                start = i + 1;
            }
        }
        // Keeps the unfinished rest. "Error submitting packet to dec" stays here until "oder" and
        // a line end arrive, and is then counted once.
        partialLine.remove(0, start);
        // Bounds the memory used by output that has no line end; only the newest 4096 units wait
        // for one.
        if (partialLine.size() > 4096)
            partialLine = partialLine.right(4096);

        if (chunk.contains(QLatin1String("Error")) || chunk.contains(QLatin1String("error"))
            || chunk.contains(QLatin1String("Warning")) || chunk.contains(QLatin1String("warning")))
            diagnostic(QStringLiteral("[FFmpeg] stderr: ") + chunk.trimmed());

        const auto parsed = parseProgress(chunk, totalDuration);
        if (!parsed)
            return;
        // A status line that still shows time zero is not progress and leaves the decode error
        // check below active.
        if (parsed->currentTime > 0)
            progressSeen = true;
        int percent = 0;
        // With an unknown total (0) the percentage stays 0, so only the ten-second rule produces
        // log lines. Otherwise 45 of 180 seconds gives 25, and a time beyond the total is held at
        // 100.
        if (parsed->totalTime > 0 && parsed->currentTime / parsed->totalTime >= 0)
            percent = int(qMin(parsed->currentTime / parsed->totalTime, 1.0) * 100);
        // Integer division compares tens: going from 19 to 20 logs at once (1 < 2), while 20 to 29
        // waits for the ten seconds.
        if (lastLoggedPercent / 10 < percent / 10 || sinceProgressLog.elapsed() >= 10000) {
            lastLoggedPercent = percent;
            sinceProgressLog.restart();
            diagnostic(QStringLiteral("[FFmpeg] Progress: ") + QString::number(percent) + QStringLiteral("% time=")
                       + QString::asprintf("%.1f", parsed->currentTime) + QStringLiteral("s/")
                       + QString::asprintf("%.1f", parsed->totalTime) + QStringLiteral("s speed=")
                       + (parsed->speed ? QString::asprintf("%.1fx", *parsed->speed) : QStringLiteral("?"))
                       + QStringLiteral(" bitrate=")
                       + (parsed->bitrate ? QString::asprintf("%.0f", *parsed->bitrate) : QStringLiteral("?"))
                       + QStringLiteral("kbps"));
        }
        if (progressSlot)
            progressSlot(*parsed);
    };

    // Quiet log levels hide ffmpeg's status lines; silence then says nothing
    // about a stuck run, so the silence watchdog stays off.
    const bool silenceMeansStuck = printsStatusLines(arguments);
    bool wasCancelled = false, timedOut = false, finishingEarly = false;

    ProcessSupervision::Hooks hooks;
    hooks.tickAtStart = true;
    hooks.onStderr = onStderr;
    hooks.shouldTerminate = [&] {
        // Comes first, so a run that is both cancelled and asked to finish early is treated as
        // cancelled.
        if (cancellationToken.isCancelled()) {
            wasCancelled = true;
            return true;
        }
        // SIGTERM makes ffmpeg stop reading, flush its encoders and write
        // its outputs' trailers, as it does at the end of its input.
        if (cancellationToken.wantsEarlyFinish()) {
            diagnostic(QStringLiteral("[FFmpeg] Asked to finish early: stopping PID=") + QString::number(pid));
            finishingEarly = true;
            return true;
        }
        // A child that has already ended must not be marked as timed out, which would replace its
        // real outcome in the failure message.
        const bool running = process.state() != QProcess::NotRunning;
        if (running && silenceMeansStuck && sinceOutput.elapsed() > m_silenceTimeout.count()) {
            diagnostic(QStringLiteral("[FFmpeg] TIMEOUT: No output for 300s — killing stuck process PID=")
                       + QString::number(pid));
            timedOut = true;
            return true;
        }
        // One sign of progress turns this check off for the rest of the run: a damaged stretch in
        // a file that otherwise decodes does not stop it.
        if (running && decodeErrors >= kDecodeErrorWall && !progressSeen) {
            diagnostic(QStringLiteral("[FFmpeg] CORRUPT STREAM: ") + QString::number(decodeErrors)
                       + QStringLiteral(" decode errors with no progress — killing PID=") + QString::number(pid));
            timedOut = true;
            return true;
        }
        return false;
    };
    ProcessSupervision::superviseUntilFinished(process, hooks);
    progressSlot = nullptr;

    FFmpegResult result;
    result.duration = double(wallClock.nsecsElapsed()) / 1e9;
    result.stderr_ = captured;
    // For a child ended by a signal, exitCode holds the signal number, so status must be read
    // together with this flag.
    const bool bySignal = process.exitStatus() == QProcess::CrashExit;
    const int status = process.exitCode();
    diagnostic(QStringLiteral("[FFmpeg] Completed: ") + (bySignal ? "SIGNAL" : "EXIT") + QStringLiteral(" exitCode=")
               + QString::number(status) + QStringLiteral(" duration=") + QString::asprintf("%.2f", result.duration)
               + QStringLiteral("s wasCancelled=") + (wasCancelled ? "true" : "false"));

    // ffmpeg exits with 0 when only the closing of an output fails (a full
    // disk or a size limit met by its last buffered bytes): that output is
    // incomplete, and the run failed.
    const bool closeFailed = captured.contains(QLatin1String("Error closing file "));
    if (status == 0 && !bySignal && closeFailed)
        diagnostic(QStringLiteral("[FFmpeg] exit code 0, but an output could not be closed whole"));
    // A run asked to finish early exits with 255 once its outputs are closed.
    const bool finishedEarly = finishingEarly && !bySignal && status == 255
        && !captured.contains(QLatin1String("Error writing trailer"));
    // The exit decides, not the request to stop: if ffmpeg completes with 0 just as a cancellation
    // arrives, the result is still a success.
    if ((status == 0 || finishedEarly) && !bySignal && !closeFailed) {
        result.success = true;
    } else {
        // A signal during a cancelled run is expected and gets no warning.
        if (!wasCancelled && bySignal)
            diagnostic(QStringLiteral("[FFmpeg] WARNING: Process killed by external signal ") + QString::number(status)
                       + QStringLiteral(" — possibly killed for lack of memory. PID=") + QString::number(pid));
        diagnostic(QStringLiteral("[FFmpeg] FAILED stderr (last 1000 chars): ") + captured.right(1000));
        FFmpegRunFacts facts;
        facts.status = status;
        facts.killedBySignal = bySignal;
        facts.wasCancelled = wasCancelled;
        facts.timedOut = timedOut;
        facts.decodeErrors = decodeErrors;
        facts.progressSeen = progressSeen;
        facts.stderrText = captured;
        facts.inputPaths = inputPaths(arguments);
        result.error = failureMessage(facts);
    }
    // The registry key is the address of the local process object, so the entry has to go before
    // that object is destroyed; a later run may get the same address.
    ChildProcessReaper::shared().unregisterProcess(&process);
    return result;
}

// Blocks like execute. When the limit passes, the caller's token is cancelled and stays so after
// the return, and a run stopped this way reports a cancellation, not a timeout.
FFmpegResult executeWithTimeLimit(FFmpegWrapper& wrapper, const QStringList& arguments, FFmpegCancellationToken& token,
                                  std::chrono::milliseconds limit, double totalDuration)
{
    std::mutex lock;
    std::condition_variable ended;
    bool runEnded = false;
    std::thread guard([&] {
        std::unique_lock hold(lock);
        // The predicate guards against spurious wake-ups and against a run that ends before this
        // thread starts waiting. wait_for returns false only if the limit passed with the run
        // still going.
        if (!ended.wait_for(hold, limit, [&] { return runEnded; }))
            token.cancel();
    });
    auto finish = [&] {
        {
            std::lock_guard hold(lock);
            runEnded = true;
        }
        ended.notify_all();
        guard.join();
    };
    try {
        FFmpegResult result = wrapper.execute(arguments, [](const FFmpegProgress&) {}, token, totalDuration);
        finish();
        return result;
    } catch (...) {
        // The thread must be joined on this path too: destroying a joinable std::thread ends the
        // program, and the thread uses local variables of this function.
        finish();
        throw;
    }
}
