#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <optional>

// The length a player plays of an MP3 that carries an encoder's gapless
// header: the Xing/Info frame's frame count less the encoder delay and end
// padding that the LAME extension records. Without that header a file's
// length is what its frames hold.
namespace Mp3GaplessInfo {

// The size of an ID3v2 tag at the start of `head` (its first 10 bytes at
// least), header and footer included; 0 when it begins with none.
qsizetype id3v2Size(const QByteArray& head);

struct Info {
    long long frames = 0;        // audio frames, the header frame not counted
    int samplesPerFrame = 0;     // 1152 (MPEG-1) or 576 (MPEG-2 and 2.5)
    int sampleRate = 0;
    int encoderDelay = 0;        // samples before the audio
    int padding = 0;             // samples after it
    long long statedBytes = 0;   // the header's byte count of the stream (its own frame included); 0 when none
    long long headerOffset = 0;  // where the header's frame begins in the bytes read
    // The header's frame count where the file holds fewer frames than it
    // states (cut short after it was written): `frames` are then the ones
    // it holds; 0 otherwise.
    long long statedFrames = 0;
    double seconds() const;
    // Where the audio begins in the sound a decoder puts out when it trims
    // nothing: after the encoder delay and the decoder's own delay.
    double leadInSeconds() const;
};

// Reads the header from the first bytes of a file (an ID3v2 tag in front is
// skipped); none when the file has no header with delay and padding, or the
// header names an encoder whose delay and padding the decoder does not trim
// (it trims them for "LAME", "Lavf" and "Lavc").
std::optional<Info> parse(const QByteArray& head);

// The same, read from the file at `path` (its first 128 KiB past any ID3v2
// tag). A file shorter than the header's byte count states (a download cut
// short) has its frames counted, as the decoder gives them: its frames (the
// one cut short too, which the decoder is handed as it is), less
// the encoder delay and the decoder's own delay, which the decoder drops at
// the start; nothing is trimmed at its end (the padding was cut off with it).
std::optional<Info> read(const QString& path, const std::atomic<bool>* cancelled = nullptr);

// The length of an MPEG audio file that has no header stating its frame
// count (no Xing, Info or VBRI frame first): its frames counted by walking
// their headers, as the decoder gives them (every whole frame, nothing
// trimmed; junk between frames and tags around them are skipped, a frame
// cut short at the end is not counted). None when the file starts with such
// a header (its count is the one to go by), holds no run of frames of one
// format, uses free-format bit rates, or `cancelled` turns true. Reads the
// whole file, but only a few bytes of each frame are looked at.
std::optional<Info> countFrames(const QString& path, const std::atomic<bool>* cancelled = nullptr);

} // namespace Mp3GaplessInfo
