#pragma once

// A build that ran out of room is told as such on every road: whether the
// in-process join, a child ffmpeg or a file write failed for want of space,
// the user reads the volume, what the build needs there and what is free,
// and no re-encode is tried on the full disk.

#include "model/ExportError.h"

#include <QList>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace OutOfSpace {

// Whether `error` is a write refused for want of room: ENOSPC, EDQUOT or
// EFBIG carried by a file, MP4 or system error, the export's own
// out-of-space case, also inside the export errors that wrap another error;
// or, for what only reaches here as text (a child tool's or ffmpeg's
// messages), their message for a full disk.
bool isOutOfSpace(const std::exception_ptr& error);
bool isOutOfSpaceCode(int code);

// The volume that holds `path` (its label, else the folder it is mounted
// on) and its free bytes now (below 0 when not known).
QString volumeName(const QString& path);
qint64 freeBytes(const QString& path);

// The export's out-of-space error for a build that writes to `path` and
// needs `neededBytes` there.
ExportError errorFor(const QString& path, qint64 neededBytes);

// Room a build needs at one place (a folder, or a file's path) while it runs.
struct Need {
    QString place;
    qint64 bytes = 0;
};

// The out-of-space error of the first volume that cannot hold what `needs`
// put on it at once (needs on one volume add up), with that volume's total
// and its free room; none when every volume has the room, or when a volume's
// free room cannot be read.
std::optional<ExportError> shortfall(const QList<Need>& needs);

// The same shortfall found before a build begins, told as a refusal: nothing
// was written.
std::optional<ExportError> refusal(const QList<Need>& needs);

// Tests stand in for the free room of the volumes: `free` answers for the
// existing folder a path lies in, or below 0 to read the volume itself. An
// empty function restores the volumes' own figures.
void setFreeBytesOverride(std::function<qint64(const QString& folder)> free);

} // namespace OutOfSpace
