#pragma once

// A build that ran out of room is told as such on every road: whether the
// in-process join, a child ffmpeg or a file write failed for want of space,
// the user reads the volume, what the build needs there and what is free,
// and no re-encode is tried on the full disk.

#include "model/ExportError.h"

#include <QString>

#include <exception>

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

} // namespace OutOfSpace
