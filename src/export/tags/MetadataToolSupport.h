#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <optional>

class BinaryResolver;
class CancellationToken;

// The mechanics every tool-running writer of the metadata service shares:
// log lines, locating and running a tool with the size-based time limit, the
// private working folder and its removal.
namespace MetadataToolSupport {

// One line to the export diagnostic log and the application log.
void log(const QString& line);
// Seconds since `timer` started, "%.2f" followed by "s".
QString elapsed(const QElapsedTimer& timer);

// The tool's executable for the running processor, else the other build;
// throws BinaryResolverError::binaryNotFound.
QString findTool(const BinaryResolver& resolver, const QString& tool);

struct ToolOutput {
    int exitCode = 0;
    QString out;
    QString err;
    bool crashed = false; // ended by a signal
    // The standard error text, or the standard output text when it is empty.
    QString errorText() const { return err.isEmpty() ? out : err; }
};

// Runs the tool to its end with the time limit computed from the current size
// of `sizedFile`. Throws ToolRunError (time-out, cancellation) and launch errors.
ToolOutput run(const BinaryResolver& resolver, const QString& executable, const QStringList& args,
               const QString& tool, const QString& sizedFile, const CancellationToken* token);

QString newUuid();
// "<temp>/<prefix><UUID>", created; throws std::runtime_error.
QString makeWorkFolder(const QString& prefix);
// Removes a file or a folder with its contents; ignores every error.
void removeTemporaryItem(const QString& path);
// Copies `from` to `to` (replacing a file there); throws FileOperationError
// (with the system's code) or std::runtime_error.
void copyFile(const QString& from, const QString& to);
// Writes UTF-8 text atomically; throws FileOperationError.
void writeTextFile(const QString& path, const QString& text);

// A path the ffmpeg cover step may hand over: non-empty, file name not
// beginning with "-".
bool isSafeToolPath(const QString& path);

} // namespace MetadataToolSupport
