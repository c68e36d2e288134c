/*
 * Builds small videos with ffmpeg on first request and keeps them in one temporary folder for the
 * rest of the process. A file that exists under its fixed name is the sign that it was made
 * already, and one mutex covers both that check and the ffmpeg run. Tests that change a video
 * should work on a copy, because the paths returned are shared.
 */
#include "VideoFixtures.h"

#include "TestMedia.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <mutex>

namespace VideoFixtures {

namespace {

QTemporaryDir& folder()
{
    // Created on first use and removed with its contents when the process exits normally.
    static QTemporaryDir dir;
    return dir;
}

std::mutex& lock()
{
    static std::mutex m;
    return m;
}

} // namespace

// Takes no lock: movie() calls it while holding the mutex, which is not recursive.
QByteArray movieCover()
{
    static const QByteArray bytes = TestMedia::makeJpeg(32, 32);
    return bytes;
}

QString movie()
{
    std::lock_guard guard(lock());
    const QString path = folder().filePath(QStringLiteral("v.mkv"));
    if (QFile::exists(path))
        return path;
    const QString cover = folder().filePath(QStringLiteral("cover.jpg"));
    QFile file(cover);
    file.open(QIODevice::WriteOnly);
    file.write(movieCover());
    // Closing writes out the buffered bytes before ffmpeg reads the cover.
    file.close();
    // The order of the maps numbers the audio streams: the sine is a:0 and the noise a:1, which
    // the codec, channel and tag options refer to.
    TestMedia::runFFmpeg({"-f", "lavfi", "-i", "color=s=64x64:d=3", "-f", "lavfi", "-i", "sine=d=3", "-f", "lavfi",
                          "-i", "anoisesrc=d=3", "-map", "0:v", "-map", "1:a", "-map", "2:a", "-c:v", "mpeg4",
                          "-c:a:0", "aac", "-c:a:1", "ac3", "-ac:a:1", "6", "-metadata:s:a:0", "language=eng",
                          "-metadata:s:a:1", "language=jpn", "-metadata:s:a:1", "title=Commentary", "-metadata",
                          "title=My Movie", "-attach", cover, "-metadata:s:t", "mimetype=image/jpeg", path});
    return path;
}

QString singleStreamVideo()
{
    std::lock_guard guard(lock());
    const QString path = folder().filePath(QStringLiteral("single.mkv"));
    if (!QFile::exists(path))
        TestMedia::runFFmpeg({"-f", "lavfi", "-i", "color=s=64x64:d=3", "-f", "lavfi", "-i", "sine=d=3", "-ac", "2",
                              "-c:v", "mpeg4", "-c:a", "aac", path});
    return path;
}

QString twoStreamVideo(const QString& firstLanguage, const QString& secondLanguage)
{
    std::lock_guard guard(lock());
    // The languages are part of the name, so each pair has its own file: "eng" and "jpn" give
    // two-eng-jpn.mp4, two empty texts two--.mp4.
    const QString path = folder().filePath(QStringLiteral("two-%1-%2.mp4").arg(firstLanguage, secondLanguage));
    if (QFile::exists(path))
        return path;
    QStringList args{"-f", "lavfi", "-i", "color=s=64x64:d=3", "-f", "lavfi", "-i", "sine=d=3", "-f", "lavfi",
                     "-i", "sine=f=660:d=3", "-map", "0:v", "-map", "1:a", "-map", "2:a", "-c:v", "mpeg4",
                     "-c:a", "aac"};
    if (!firstLanguage.isEmpty())
        args << "-metadata:s:a:0" << QStringLiteral("language=") + firstLanguage;
    if (!secondLanguage.isEmpty())
        args << "-metadata:s:a:1" << QStringLiteral("language=") + secondLanguage;
    args << path;
    TestMedia::runFFmpeg(args);
    return path;
}

bool copyTo(const QString& fixture, const QString& path)
{
    // QFile::copy does not overwrite, so an earlier file at `path` goes first. `path` must not be
    // the fixture itself.
    QFile::remove(path);
    return QFile::copy(fixture, path);
}

} // namespace VideoFixtures
