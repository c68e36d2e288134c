#pragma once

// One blocking ffmpeg run of the video soundtrack services: launched through
// the tool resolver, registered with the child-process registry for its whole
// life (quitting stops it), with an optional time limit and cancellation
// (SIGTERM, then SIGKILL 5 seconds later), and standard error decoded as
// UTF-8 with a stateful, lossy decoder: file names on this system are bytes,
// and ffmpeg echoes them, so a byte that is not UTF-8 turns into U+FFFD and
// never hides the rest of the text.

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace VideoToolRun {

struct Request {
    QString program;
    QStringList arguments;
    QString workingDirectory;                           // empty: the caller's
    std::optional<std::chrono::milliseconds> timeLimit; // none: no limit
    std::function<bool()> isCancelled;                  // asked every 100 ms
    // Each piece of decoded standard error, on the calling thread.
    std::function<void(const QString&)> onStderrText;
    // Characters of standard error kept for the outcome (the last ones).
    qsizetype keepStderr = 4 * 1024 * 1024;
    bool discardStderr = false; // read and dropped
};

struct Outcome {
    int exitCode = 0;
    bool crashed = false;
    bool timedOut = false;
    bool cancelled = false;
    QString stderrText;
};

// Throws ToolLaunchError (or BinaryResolverError) when ffmpeg cannot start.
Outcome run(const Request& request);

} // namespace VideoToolRun
