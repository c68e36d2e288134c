#pragma once

// Opening a file's audio with the media library, as the build's own readers
// of sources and parts do: the container opened, its streams probed, its best
// audio stream found.

#include <QString>

#include <memory>

struct AVFormatContext;

namespace LibavAudioInput {

using Format = std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)>;

// The media library's text for an error code.
QString errorText(int code);

// The opened file and, in `stream`, its best audio stream; an empty pointer
// when that fails, with `error` (when given) saying why (without the file's name).
Format open(const QString& path, int* stream, QString* error = nullptr);

} // namespace LibavAudioInput
