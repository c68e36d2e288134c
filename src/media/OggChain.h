#pragma once

// The links of a chained Ogg file: Ogg streams written one after another in
// one file, each beginning with its own headers (a file of chapters or
// tracks pasted together, a stream recorded in parts). Each link may have
// another codec setup, sample rate or channel count than the one before;
// the media library counts only the first, and one decoder reads the rest
// as if nothing had changed. Found from the pages' headers alone, without
// reading the audio.

#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <optional>

namespace OggChain {

struct Link {
    qint64 offset = 0; // where its first page begins in the file
    qint64 size = 0;   // bytes up to the next link's first page (or the file's end)
    QString codec;     // "vorbis" or "opus"; empty for another codec
    int sampleRate = 0;
    int channels = 0;
    // What the link plays: its audio stream's last granule position, less
    // Opus's pre-skip (0 when no page of it ends a packet).
    std::int64_t samples = 0;

    double seconds() const { return sampleRate > 0 ? double(samples) / sampleRate : 0.0; }
};

// The links, in file order; none when the file is no Ogg file or cannot be
// read. A file of one stream is one link. `cancelled` is looked at now and then.
std::optional<QList<Link>> links(const QString& path, const std::atomic<bool>* cancelled = nullptr);

// What the links play together, in seconds; none unless the file holds
// more than one link, each of Vorbis or Opus audio that plays something.
std::optional<double> chainedSeconds(const QString& path, const std::atomic<bool>* cancelled = nullptr);
// The same for links already read.
std::optional<double> chainedSeconds(const QList<Link>& chain);

} // namespace OggChain
