#pragma once

#include "mp4/FastStartRelocator.h"
#include "mp4/Mp4BoxTree.h"
#include "mp4/Mp4FileHandle.h"
#include "mp4/Mp4MovieFile.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The positions in its own file that a fragmented MP4 file holds, and how they
// follow its bytes when one range of them (the moov and the free room around
// it, in front of the fragments) is replaced by a longer or shorter one. A
// reader finds the samples of each fragment from these positions, so a file
// whose bytes move and whose positions do not is read as noise or not at all.
namespace Mp4FragmentPositions {

// The top-level boxes that belong to the fragments of a file: a movie
// fragment header (moof) or a segment index (sidx). A moov must stand in
// front of the first of them, or readers meet fragments of tracks they do
// not know yet.
bool isFragmentBox(const QByteArray& type);

// The edits that keep every position held by the top-level boxes of the
// file — the explicit base offsets of its track fragments (tfhd), the
// fragment offsets of its random access index (mfra/tfra), the first offsets
// of its segment indexes (sidx) — on the same bytes when the bytes
// [roomStart, roomEnd) become `delta` bytes longer. The reason when that
// cannot be promised: a fragment's data lies in front of the room, a position
// would not fit its field, a segment index spans the room, a box cannot be
// read, or the file holds a top-level box of a kind whose positions are not
// known here.
std::optional<QString> follow(const Mp4FileHandle& file, const QList<Mp4TopBox>& boxes, const Mp4Box& moov,
                              qint64 roomStart, qint64 roomEnd, qint64 delta,
                              QList<FastStartRelocator::Patch>* patches);

// The same for the chunk tables of `built`, a new moov for the file whose moov
// was `before`: each table `built` kept from `before` byte for byte gets its
// entries behind the room moved by `delta`; a table made anew points at its
// new media already and is left as it is. The reason when an entry would not
// fit its table or lies in the room, or when a track keeps absolute positions
// of auxiliary sample information (saio) that are not followed here.
std::optional<QString> followInMoov(Mp4Box& built, const Mp4Box& before, qint64 roomStart, qint64 roomEnd,
                                    qint64 delta);

// The edits that take the samples of the tracks `before` (the moov the file
// has) lists and `after` (its new moov) does not out of the fragments of the
// file, so that no reader meets a sample of a track that is gone: a replaced
// chapter track would otherwise keep its old entries behind the new ones.
// Each track fragment (traf) of such a track becomes a free box, and so do
// the fragment index tables (tfra) and segment indexes (sidx) that name it;
// no byte moves. The reason when that cannot be promised: a box cannot be
// read, or a track `after` keeps would find its samples elsewhere once a
// track fragment in front of it is gone.
std::optional<QString> retireDroppedTracks(const Mp4FileHandle& file, const QList<Mp4TopBox>& boxes,
                                           const Mp4Box& before, const Mp4Box& after,
                                           QList<FastStartRelocator::Patch>* patches);

} // namespace Mp4FragmentPositions
