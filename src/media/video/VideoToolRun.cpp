/*
 * Runs one external program to its end on the calling thread and returns how it ended, with the
 * tail of its standard error. The process is configured, launched and registered, then the
 * supervision drives it and calls back into two hooks, which fill the outcome by reference. Exit
 * code and crash state are read once the supervision has returned.
 */
#include "media/video/VideoToolRun.h"

#include "media/BinaryResolver.h"
#include "media/ChildProcessReaper.h"
#include "media/ProcessSupervision.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStringDecoder>

namespace VideoToolRun {

Outcome run(const Request& request)
{
    QProcess process;
    process.setProgram(request.program);
    process.setArguments(request.arguments);
    if (!request.workingDirectory.isEmpty())
        process.setWorkingDirectory(request.workingDirectory);
    ProcessSupervision::prepareChild(process);
    // Both streams stay pipes that are read and dropped as they come (the
    // supervision reads both; a closed stream would only make it complain).
    process.setProcessChannelMode(QProcess::SeparateChannels);

    BinaryResolver::shared().launch(process, QStringLiteral("ffmpeg"));
    ChildProcessReaper::shared().registerProcess(&process);

    Outcome outcome;
    QStringDecoder decoder(QStringDecoder::Utf8); // stateful; invalid bytes become U+FFFD
    QElapsedTimer started;
    // The clock starts after the launch, so the time spent starting the program does not count
    // against the limit.
    started.start();

    ProcessSupervision::Hooks hooks;
    hooks.onStderr = [&](const QByteArray& chunk) {
        if (request.discardStderr)
            return;
        // A character split between two chunks waits in the decoder, so a chunk can yield no text
        // yet.
        const QString text = decoder.decode(chunk);
        if (text.isEmpty())
            return;
        if (request.onStderrText)
            request.onStderrText(text);
        outcome.stderrText += text;
        // Drops the oldest characters: with a limit of 4, "abcdef" becomes "cdef". The callback
        // above has already received the whole piece.
        if (outcome.stderrText.size() > request.keepStderr)
            outcome.stderrText.remove(0, outcome.stderrText.size() - request.keepStderr);
    };
    hooks.shouldTerminate = [&] {
        // Cancellation is tested first, so when the limit has also passed, this call marks the run
        // as cancelled, not timed out.
        if (request.isCancelled && request.isCancelled()) {
            outcome.cancelled = true;
            return true;
        }
        if (request.timeLimit && started.elapsed() >= request.timeLimit->count()) {
            outcome.timedOut = true;
            return true;
        }
        return false;
    };
    ProcessSupervision::superviseUntilFinished(process, hooks);
    // The registry holds a pointer to a local object, so it must be released before this function
    // returns.
    ChildProcessReaper::shared().unregisterProcess(&process);

    outcome.exitCode = process.exitCode();
    outcome.crashed = process.exitStatus() != QProcess::NormalExit;
    return outcome;
}

} // namespace VideoToolRun
