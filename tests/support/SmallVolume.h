#pragma once

// A small volume of a test's own: a tmpfs of the given size mounted at
// `path`. Where mounting is refused (no privilege), standIn() makes the
// export read that free room for everything under `path` instead, so that
// the checks made before a build still meet a full volume.

#include <QString>

class SmallVolume {
public:
    SmallVolume(const QString& path, int kilobytes);
    ~SmallVolume();
    SmallVolume(const SmallVolume&) = delete;
    SmallVolume& operator=(const SmallVolume&) = delete;

    bool mounted() const { return m_mounted; }
    int error() const { return m_error; }
    const QString& path() const { return m_path; }
    // When not mounted: the export reads `kilobytes` free under `path`.
    void standIn();
    // Whatever the volume: the export reads `bytes` free under `path`, as
    // when its estimate of a build is wrong.
    void claimFree(qint64 bytes);

private:
    QString m_path;
    int m_kilobytes = 0;
    bool m_mounted = false;
    bool m_overridden = false;
    int m_error = 0;
};
