#pragma once

#include "mp4/Mp4BoxTree.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// What a write of a new moov proves of the sound before it becomes the file,
// at a cost that grows with the moov and not with the audio. An edit of tags,
// chapters or pictures rewrites boxes, never the audio: its tables were
// compared with the old ones (Mp4TrackSamples::keptAudioProblem), and what
// is left to prove is that every chunk is read where its bytes went, that
// those bytes are the audio's, and that the movie around them decodes, as a
// reader opens it, to as much sound as before.
namespace Mp4KeptAudio {

// Bytes of a file (or of a file as a write will leave it): up to `length`
// at `offset`, fewer at its end.
using Reader = std::function<QByteArray(qint64 offset, qint64 length)>;
// Where a write puts the byte at `offset`; none when the byte is gone.
using Moved = std::function<std::optional<qint64>(qint64 offset)>;

// Samples read at each edge of a chunk the check looks at.
inline constexpr int edgeSamples = 2;

// Why the audio of a file, whose moov is `before` and whose bytes
// `readBefore` reads, would not be what a player reads once a write leaves
// the moov `after` and the bytes `readAfter` reads, when it would not:
// - a chunk of an audio track would be read elsewhere than `moved` puts its
//   bytes;
// - the first and last samples of each audio track, and those at the edges
//   of every run of chunks the write moved by one amount, read other bytes
//   there than here;
// - the movie as it is, opened through the media library with those
//   samples only (and the first and last of every other track), does not
//   decode, or the movie as the write leaves it does not decode to as many
//   samples (see skeleton()); or the file has no audio track.
std::optional<QString> problem(const Mp4Box& before, const Reader& readBefore, const Mp4Box& after,
                               const Reader& readAfter, const Moved& moved);

// A file of its own holding the movie `moov` as it stands but for its
// tracks' sample tables, which list only `samples` (by track ID: their
// bytes, in order) in one chunk each, and without movie fragments, under the
// file type `fileType` (an ftyp payload; a plain ISO file's when empty):
// what a reader makes of the movie, its sample descriptions, edit lists,
// data references, chapter references and the rest, and of those samples.
QByteArray skeleton(const Mp4Box& moov, const QHash<quint32, QList<QByteArray>>& samples,
                    const QByteArray& fileType = {});

} // namespace Mp4KeptAudio
