/*
 * Decides whether a book's sources are reachable, on a volume that isn't mounted, or missing.
 * status maps each unreachable probe to a volume root and asks the mount test about it; the live
 * test reads the kernel's mount table.
 */
#include "library/SourceReachability.h"

#include <QDir>
#include <QFile>
#include <QList>

namespace SourceReachability {

namespace {

QString decodeMountinfoField(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        // The mount table writes special characters as a backslash and three octal digits: \040 is
        // 32, a space. Anything else is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(static_cast<char>(code));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return QString::fromUtf8(out);
}

} // namespace

QString volumeRoot(const QString& path, const std::optional<QString>& recordedMountPoint)
{
    const QString clean = QDir::cleanPath(path);
    if (recordedMountPoint && !recordedMountPoint->isEmpty()) {
        const QString mount = QDir::cleanPath(*recordedMountPoint);
        // A recorded "/" names no separate volume, so the path's own layout decides instead.
        if (mount != QLatin1String("/"))
            return mount;
    }
    const QStringList parts = clean.split(u'/', Qt::SkipEmptyParts);
    const auto join = [&](int count) { return u'/' + parts.mid(0, count).join(u'/'); };
    // "/media/ann/disk/x.mp3" gives "/media/ann/disk"; a shorter path falls through to "/".
    if (parts.size() >= 3 && parts[0] == QLatin1String("media"))
        return join(3);
    if (parts.size() >= 4 && parts[0] == QLatin1String("run") && parts[1] == QLatin1String("media"))
        return join(4);
    if (parts.size() >= 2 && parts[0] == QLatin1String("mnt"))
        return join(2);
    return QStringLiteral("/");
}

Status status(const std::vector<Probe>& probes, const MountedTest& isMounted)
{
    bool anyMissing = false;
    bool anyOffline = false;
    for (const Probe& probe : probes) {
        if (probe.isReachable)
            continue;
        const QString root = volumeRoot(probe.url.toLocalFile(), probe.recordedMountPoint);
        // The root counts as mounted without asking, so a file absent there is missing.
        if (root == QLatin1String("/") || isMounted(root))
            anyMissing = true;
        else
            anyOffline = true;
    }
    // One missing file outweighs any number of offline ones.
    if (anyMissing)
        return Status::missing;
    if (anyOffline)
        return Status::offline;
    return Status::reachable;
}

QSet<QString> mountPoints(const QByteArray& mountinfo)
{
    QSet<QString> points;
    for (const QByteArray& line : mountinfo.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // The mount point is the fifth field; shorter lines, such as the empty last one, are
        // skipped.
        if (fields.size() < 5)
            continue;
        points.insert(QDir::cleanPath(decodeMountinfoField(fields[4])));
    }
    return points;
}

QSet<QString> currentMountPoints()
{
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    // Without the table only "/" counts as mounted.
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("/")};
    return mountPoints(file.readAll());
}

MountedTest currentMountedTest()
{
    // The table is read again on each call, so later mounts are noticed.
    return [](const QString& mountPoint) { return currentMountPoints().contains(QDir::cleanPath(mountPoint)); };
}

} // namespace SourceReachability
