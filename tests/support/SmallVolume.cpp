/*
 * Mounts a tmpfs for the object's lifetime and keeps the mount's errno when refused; the
 * free-space override serves as a substitute or a deliberate false reading, and the destructor
 * undoes whichever was used.
 */
#include "SmallVolume.h"

#include "export/strategies/OutOfSpace.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

#include <sys/mount.h>

SmallVolume::SmallVolume(const QString& path, int kilobytes)
    : m_path(QDir::cleanPath(QFileInfo(path).absoluteFilePath())), m_kilobytes(kilobytes)
{
    QDir().mkpath(m_path);
    const QByteArray options = "size=" + QByteArray::number(kilobytes) + "k";
    m_mounted = ::mount("tmpfs", m_path.toUtf8().constData(), "tmpfs", 0, options.constData()) == 0;
    m_error = m_mounted ? 0 : errno;
}

SmallVolume::~SmallVolume()
{
    if (m_overridden)
        OutOfSpace::setFreeBytesOverride({});
    if (m_mounted)
        ::umount2(m_path.toUtf8().constData(), MNT_DETACH);
}

void SmallVolume::standIn()
{
    if (!m_mounted)
        claimFree(qint64(m_kilobytes) * 1024);
}

void SmallVolume::claimFree(qint64 bytes)
{
    const QString root = m_path;
    OutOfSpace::setFreeBytesOverride([root, bytes](const QString& folder) -> qint64 {
        const QString clean = QDir::cleanPath(folder);
        // The added slash keeps a sibling such as /tmp/volume from matching /tmp/vol; folders
        // outside the root get -1.
        return clean == root || clean.startsWith(root + QLatin1Char('/')) ? bytes : -1;
    });
    m_overridden = true;
}
