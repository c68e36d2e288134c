#pragma once

#include <QByteArray>
#include <QString>

// Videos for the soundtrack tests, made once per test process with ffmpeg's
// lavfi sources (three seconds each) and copied where a test needs them.
namespace VideoFixtures {

// "My Movie": an MPEG-4 picture, an English AAC mono stream, a Japanese AC-3
// 5.1 stream titled "Commentary" and an attached cover.jpg.
QString movie();
// The exact bytes of the attached cover.jpg.
QByteArray movieCover();
// A video with one untitled AAC stereo stream and no cover.
QString singleStreamVideo();
// An MP4 video with two untitled AAC streams in the languages
// given (empty text: no tag).
QString twoStreamVideo(const QString& firstLanguage, const QString& secondLanguage);

// Copies a fixture to `path`; true on success.
bool copyTo(const QString& fixture, const QString& path);

} // namespace VideoFixtures
