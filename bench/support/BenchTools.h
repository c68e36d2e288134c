#pragma once

// What the benchmarks that make their own sources share: a quiet run of a
// tool to its end, ffmpeg from PATH, and a tone file made with its lavfi source.

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <cstdio>

// Runs `program` to its end (a minute at most); true when it exited with 0.
inline bool runTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return false;
    p.waitForFinished(60000);
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// ffmpeg's arguments for a quiet run that overwrites its output.
inline QStringList ffmpegArgs(const QStringList& args)
{
    return QStringList{"-hide_banner", "-loglevel", "error", "-y"} + args;
}

// The ffmpeg on PATH; empty (and said so) when there is none.
inline QString ffmpegOnPath()
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty())
        std::fprintf(stderr, "ffmpeg is needed on PATH\n");
    return ffmpeg;
}

// A 440 Hz tone of `seconds` encoded with `codec` at `bitrate` into `path`.
inline bool makeToneFile(const QString& ffmpeg, const QString& path, const QString& codec, int seconds,
                         const QString& bitrate)
{
    return runTool(ffmpeg, ffmpegArgs({"-f", "lavfi", "-i", QString("sine=frequency=440:duration=%1").arg(seconds),
                                       "-c:a", codec, "-b:a", bitrate, path}));
}
