#pragma once

// Opening a file's audio with the media library, as the build's own readers
// of sources and parts do: the container opened, its streams probed, its
// first audio stream found. The first one is the book's audio wherever a
// file has several: the one the import describes and a plain stream copy
// takes, whichever the file marks as its default.

#include <QString>

#include <memory>

struct AVFormatContext;

namespace LibavAudioInput {

using Format = std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)>;

// The media library's text for an error code.
QString errorText(int code);

// The opened file and, in `stream`, its first audio stream (the others set to
// be discarded); an empty pointer when that fails, with `error` (when given)
// saying why (without the file's name).
Format open(const QString& path, int* stream, QString* error = nullptr);

} // namespace LibavAudioInput
