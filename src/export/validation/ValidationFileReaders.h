#pragma once

// How the post-build validation reads a built file back: the MP4 item list
// and track language with the project's own box reader, the tags and cover
// of other files and the chapter description through ffmpeg. Every read has
// a deadline; a read that fails or runs out of time gives nothing.

#include "export/validation/ExportValidationService.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace ValidationFileReaders {

struct ProcessOutput {
    QByteArray standardOutput;
    QByteArray standardError;
};

// Runs the application's ffmpeg with `arguments`; none when it is not found,
// cannot start, or has not ended within `deadline` (it is then stopped).
std::optional<ProcessOutput> runFFmpeg(const QStringList& arguments, std::chrono::milliseconds deadline);

// The item-list items of an MP4 file ("itsk" key space).
QList<ValidationTagItem> mp4Items(const QString& path);
// The container tags and attached picture of any other file ("id3" key space), through ffmpeg.
QList<ValidationTagItem> ffmpegItems(const QString& path, std::chrono::milliseconds deadline);
// The language field of the first audio track's media header; none when unreadable.
std::optional<QString> mp4TrackLanguage(const QString& path);
// "Key=value" lines of an FFMETADATA1 text, unescaped; the global section only.
QList<std::pair<QString, QString>> parseFFMetadata(const QByteArray& text);

} // namespace ValidationFileReaders
