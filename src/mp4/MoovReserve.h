#pragma once

// Room for the movie box at the front of a freshly muxed file, so that the
// finished file needs no relocation pass over its media.
//
// The mux leaves [ftyp][moov][free …][mdat]: the muxer's own moov at the
// front of the room it was asked to reserve. `park` moves that moov behind the
// media and turns the whole room into one zero-filled `skip` box, which the
// tag, cover and chapter writers leave alone: they keep writing at the end of
// the file, as they do for any file. `settle` then writes the finished moov,
// and the small media boxes those writers added behind the media (chapter
// texts and pictures), into the room, and cuts the file after the media. No
// byte of the media moves, and no stale copy of an earlier moov is left in the
// file. When the finished boxes do not fit the room, the room is zero-filled
// as a `free` box and the moov is left at the end, for the usual relocation.

#include "mp4/Mp4BoxTree.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace MoovReserve {

// The bytes to reserve for a file of `samples` audio samples whose finished
// moov also carries `extraBytes` (tags, cover, chapter lists and pictures),
// with the room its later edits write beside it.
qint64 reserveBytes(qint64 samples, qint64 extraBytes);

// The room the muxer reserved and filled: the moov and the free boxes from it
// to the first mdat. Returns the room's size, or nothing (the file is left as
// it is) when the file does not have that layout.
std::optional<qint64> park(const QString& path);
// The same room, only measured: nothing is written.
std::optional<qint64> room(const QString& path);

enum class Filled {
    filled,       // the finished moov stands in the room
    noRoom,       // the file has no such room; nothing was written
    tooSmall,     // the finished boxes do not fit; nothing was written
};

// For a fresh build that only its builder has open: writes the finished moov
// that `build` makes, and `media` (new media of its own, such as chapter texts
// and pictures) right behind it, over the muxer's room in one write, and
// zero-fills the rest of the room. `build` receives the file offset of the
// media's first byte (-1 without media). The muxer's moov is overwritten, so a
// write cut short leaves a file to be built again, as a join cut short does;
// `needed` receives the bytes the finished boxes take.
Filled fill(const QString& path, const std::function<Mp4Box(qint64 dataOffset)>& build, const QByteArray& media,
            qint64* needed = nullptr);

// Whether the file's first moov lies before its first mdat.
bool moovLeadsMedia(const QString& path);

enum class Outcome {
    settled,      // the moov stands in the room at the front; nothing more to do
    noRoom,       // the file has no parked room; nothing was changed
    tooSmall,     // the room was cleared; the moov stays behind the media
};

// Moves the moov and the media boxes behind the main media into the parked
// room. `needed` receives the bytes that would have had to fit. Throws
// Mp4FileError when the file cannot be read or written.
Outcome settle(const QString& path, qint64* needed = nullptr);

// Zero-fills every top-level free box of the file (the retired copies of
// earlier moovs a writer leaves behind); boxes larger than `largest` bytes
// are left as they are.
void clearFreeBoxes(const QString& path, qint64 largest = 64 * 1024 * 1024);

} // namespace MoovReserve
