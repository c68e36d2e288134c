#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

// Whether a book's source files can be reached now.
namespace SourceReachability {

enum class Status {
    reachable, // every source can be reached (a book without sources too)
    missing,   // a source is gone from a volume that is present
    offline,   // every source that cannot be reached lies on a volume that is not mounted
};

// One probed source.
struct Probe {
    QUrl url;
    bool isReachable = false;
    // The mount point the source's bookmark recorded, when it named one.
    std::optional<QString> recordedMountPoint;
    bool operator==(const Probe& other) const = default;
};

// Whether a folder is a mount point now.
using MountedTest = std::function<bool(const QString& mountPoint)>;

// The volume a path lies on: the recorded mount point when there is one
// (other than "/"), else the removable-media folder holding the path
// ("/media/<user>/<name>", "/run/media/<user>/<name>", "/mnt/<name>"), else "/".
QString volumeRoot(const QString& path, const std::optional<QString>& recordedMountPoint = std::nullopt);

// The status of one book's probes: `missing` when an unreachable source lies
// on a mounted volume, else `offline` when one lies on a volume that is not
// mounted, else `reachable`. "/" always counts as mounted. `isMounted` is asked
// only for unreachable sources.
Status status(const std::vector<Probe>& probes, const MountedTest& isMounted);

// The mount points listed in a /proc/self/mountinfo text (octal escapes decoded).
QSet<QString> mountPoints(const QByteArray& mountinfo);
// The mount points of this process now.
QSet<QString> currentMountPoints();
// A test against the mount table read now (read again on every call).
MountedTest currentMountedTest();

} // namespace SourceReachability
