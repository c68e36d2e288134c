#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

class Mp4ChangeRecord;

// Rewrites a finished MP4/M4B so that its moov stands in front of its mdat
// (a fast-start layout). The relocated file is written to a temporary copy,
// checked and synchronised, then renamed over the book; the book is never
// edited in place. Files that need nothing, or that cannot be relocated
// safely (a fragmented file among them), are left unchanged without an error.
namespace FastStartRelocator {

inline constexpr qint64 smallestFile = 17;
inline constexpr qint64 largestMoov = 209'715'200;
inline constexpr qint64 copyChunk = 4'194'304;

// The source ended before a range of the expected length was copied.
class StreamError : public std::runtime_error {
public:
    StreamError(quint64 expected, quint64 got);
    quint64 expected;
    quint64 got;
};

// Throws Mp4FileError (attributes, open, read, write, sync, close, replace)
// and StreamError. With `leaveRoom`, the moov is followed by a free box of
// editRoom() bytes (a hole on disks that leave holes), so that the edits of
// the book that follow write their moov beside it and never move the media.
void relocate(const QString& path, bool leaveRoom = false);

// The free room kept after a moov of `boxesBytes` (with the media boxes
// written beside it) that leads the media: room for the next edit's boxes
// beside the ones there, as large again and with some room to grow, so
// that an edit writes its moov into the room and retires the old one, and
// never moves the media while the moov fits.
qint64 editRoom(qint64 boxesBytes);

// Rewrites a file whose moov should lead its media into the tight fast-start
// layout: its boxes in their order without any free or skip box, the moov
// right before the first mdat, and one free box of `reserve` bytes (none
// given: editRoom() for its moov) after the moov. The media is copied byte
// for byte and every chunk offset follows it. A file already laid out that
// way (its free room at most `reserve`) is left as it is; so is one whose
// tables point outside its boxes, and one with movie fragments (moof) or
// segment indexes (sidx). Written to a temporary copy and renamed over the
// file, as relocate() does. Throws as relocate() does.
void compact(const QString& path, std::optional<quint64> reserve = std::nullopt);

// The same tight layout for a file whose moov follows its media: its boxes
// in their order without any free or skip box, the moov last. A file with
// at most 8 bytes of free room and its moov last is left as it is, and so
// is one whose moov leads its media (compact() is for those).
void compactBehindMedia(const QString& path);

// Bytes to write over the copy of the source's byte `at`, wherever the
// rewrite puts that byte.
struct Patch {
    qint64 at = 0;
    QByteArray bytes;
};

// Rewrites the first `length` bytes of a file with the bytes [from, to)
// replaced by `block` and `zeros` zero bytes after it (the bytes behind them
// move by the size difference; the zeros take no room on disks that leave
// holes) and each of `patches` (at source bytes outside that range) written
// where its bytes land. `check` is given the copy and throws to give up; the
// copy is synchronised meanwhile and then renamed over the file. Written to
// a temporary copy as relocate() does: the file is left as it was when any
// step fails. With a `record`, how the file as it was is made again from the
// copy is added to it before the rename. Throws Mp4FileError (including when
// no temporary copy can be made) and StreamError.
void rewriteWithBlock(const QString& path, qint64 length, qint64 from, qint64 to, const QByteArray& block, qint64 zeros,
                      const QList<Patch>& patches, const std::function<void(const QString& copy)>& check,
                      Mp4ChangeRecord* record = nullptr);

} // namespace FastStartRelocator
