#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <optional>

// Raw AAC in ADTS frames (an ".aac" file): a stream that states no length of
// its own, whose length the media library can only guess from its bit rate.
namespace AdtsFrames {

// Whether the bytes at `p` (at least 7 of them) begin an ADTS frame header:
// the 12-bit sync word, layer 0, a defined sample rate and a frame length
// that holds the header.
bool isFrameHeader(const uchar* p);

// Whether a file's first bytes are an ADTS frame, or an ID3v2 tag that
// raw AAC files often carry in front of their frames.
bool startsLikeAdts(const QByteArray& head);

// The decoder configuration (a two-byte AudioSpecificConfig: object type,
// sample rate index, channel configuration) that the file's first frame
// header states; none when its first bytes hold no frame.
std::optional<QByteArray> audioSpecificConfig(const QString& path);

struct Count {
    long long frames = 0;
    long long samples = 0; // 1024 for each raw data block of each frame
    int sampleRate = 0;    // the core rate the headers state
    double seconds() const;
};

// The file's frames counted by walking their headers (an ID3v2 tag in
// front is skipped; the count stops at the first bytes that are no frame of
// the stream, such as an ID3v1 tag, or at a frame cut short), as the decoder
// gives them: every whole frame, nothing trimmed. None when the file holds no
// frames, or `cancelled` turns true. Reads the whole file, but only the
// header of each frame.
std::optional<Count> count(const QString& path, const std::atomic<bool>* cancelled = nullptr);

} // namespace AdtsFrames
