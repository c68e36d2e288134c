#pragma once

#include <QSet>
#include <QString>

#include <exception>

#include <optional>

// What a build may write at its destination.
enum class DestinationWritability {
    folder,   // new files can be created in the output's folder
    fileOnly, // only the output path itself can be written
    refused,  // neither
};

// Checks on the place where a build writes its output. Both are stateless and
// never throw; file-system errors count as "not writable".
namespace ExportDestination {

// The text the export service logs after "Destination writability: ".
QString logText(DestinationWritability answer);

// The identity of a path for comparisons with protected sources: absolute,
// cleaned, symlinks resolved (as far as the path exists) and lower-cased where
// its file system ignores letter case.
QString pathIdentity(const QString& path);

// Whether something exists at `path` or its identity is protected.
bool isTaken(const QString& path, const QSet<QString>& protectedPaths);

// `output` when it is not taken, else the first free "<base> N.<ext>" beside
// it for N = 2 … max(limit, 2); none when every number is taken.
std::optional<QString> firstFreeURL(const QString& output, int limit, const QSet<QString>& protectedPaths);

// Whether the build may create files next to `output`, only write `output`
// itself, or nothing. Leaves no probe file behind and never changes an
// existing output file.
DestinationWritability probeWritability(const QString& output);

// What a build that failed says when the folder it writes into (the
// output's folder; a folder output itself) has gone or no longer takes new
// files: that, with the folder's name, in place of the error of the hidden
// file it was writing. `error` unchanged otherwise.
std::exception_ptr explainedByFolder(const QString& output, bool outputIsFolder, std::exception_ptr error);

} // namespace ExportDestination
