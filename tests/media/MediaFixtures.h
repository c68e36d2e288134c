#pragma once

#include "TestMedia.h"

#include <QFile>
#include <QTemporaryDir>

#include <random>

// Real media files made with ffmpeg's lavfi sources, a few seconds long.
namespace MediaFixtures {

// AAC-LC at 96 kb/s stereo in an M4A with its index at the front.
inline bool makeLcM4a(const QString& path, double seconds = 3)
{
    return TestMedia::makeTone(path, seconds, 44100, 2,
                               {"-c:a", "aac", "-b:a", "96k", "-movflags", "+faststart"});
}

inline bool makeVideoOnly(const QString& path)
{
    return TestMedia::runFFmpeg({"-f", "lavfi", "-i", "testsrc=size=64x64:rate=5:duration=1", "-an", "-c:v",
                                 "mpeg4", path});
}

// The first `bytes` of `source`.
inline bool truncateCopy(const QString& source, const QString& target, qint64 bytes)
{
    QFile in(source), out(target);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return false;
    out.write(in.read(bytes));
    return true;
}

// An M4A whose audio data after the first 200 bytes is overwritten with noise:
// the index is intact, the frames do not decode.
inline bool makeDamagedM4a(const QString& path, double seconds = 3)
{
    const QString clean = path + ".clean.m4a";
    if (!TestMedia::makeTone(clean, seconds, 44100, 2, {"-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart"}))
        return false;
    QFile in(clean);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QByteArray data = in.readAll();
    in.close();
    QFile::remove(clean);
    const auto mdat = data.indexOf("mdat");
    if (mdat < 0)
        return false;
    std::mt19937 random(7);
    for (qsizetype i = mdat + 8 + 200; i < data.size() - 64; ++i)
        data[i] = char(random() & 0xFF);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write(data);
    return true;
}

// An AAC file whose decoder configuration announces xHE-AAC (USAC, object
// type 42): the LC configuration in the index is rewritten in place.
inline bool makeXheAacM4a(const QString& path)
{
    if (!makeLcM4a(path, 1))
        return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    QByteArray data = f.readAll();
    const auto esds = data.indexOf("esds");
    const auto tag = data.indexOf(QByteArray::fromHex("0580808005"), esds);
    if (esds < 0 || tag < 0)
        return false;
    data[tag + 5] = char(0xF9); // object type 31 + escape 10 = 42
    data[tag + 6] = char(0x48);
    f.seek(0);
    f.write(data);
    return true;
}

} // namespace MediaFixtures
