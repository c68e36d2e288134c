#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Small media fixtures made on the fly with ffmpeg's lavfi sources, so no
// binary fixture is committed. Every file lasts a few seconds at most.
namespace TestMedia {

// The system ffmpeg (the Tools link when present, else "ffmpeg" on PATH).
QString ffmpegPath();

// Runs ffmpeg with `args` (after "-hide_banner -loglevel error -y"); true on exit code 0.
bool runFFmpeg(const QStringList& args, QString* errorOut = nullptr);

// A sine tone of `seconds` written to `path`; the codec follows the extension
// (.m4a/.m4b/.mp4 AAC, .mp3 MP3, .wav PCM, .flac FLAC, .aiff PCM, .ogg Vorbis)
// unless `extraArgs` sets one. Returns false when ffmpeg fails.
bool makeTone(const QString& path, double seconds, int sampleRate = 44100, int channels = 2,
              const QStringList& extraArgs = {});

// One continuous mono 440 Hz sine of `count` * `seconds`, cut sample-exact
// into `count` files of `seconds` each, named `stem`1.`suffix`, … in `dir`,
// as a book is cut from one recording; the codec follows the suffix as in
// makeTone. The paths in order; empty when ffmpeg fails.
QStringList makeTonePieces(const QString& dir, const QString& stem, const QString& suffix, int count, double seconds,
                           int sampleRate = 44100);

// A small video file (test pattern plus tone) of `seconds`.
bool makeVideo(const QString& path, double seconds);

// Writes a JPEG of the given size in a flat colour; returns the bytes.
QByteArray makeJpeg(int width, int height);

// The encoders the application has started so far: its ffmpeg runs given an
// input (the fixtures' own runs are not counted).
int encoderRuns();

} // namespace TestMedia
