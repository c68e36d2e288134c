#pragma once

#include "mp4/Mp4BoxTree.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

// Where the samples of one track lie in its file, read from the track's sample
// tables (stts, stsz, stsc, stco or co64). Malformed tables end the list early.
struct Mp4SampleRef {
    qint64 offset = 0;   // in the file
    qint64 size = 0;
    qint64 start = 0;    // in the track's media timescale
};

namespace Mp4TrackSamples {

// The handler type of a `trak` ("soun", "vide", "text"), or empty.
QByteArray handlerType(const Mp4Box& trak);
quint32 trackId(const Mp4Box& trak);
// The track IDs in the track's tref/chap reference, in order.
QList<quint32> chapterReferences(const Mp4Box& trak);
// The media timescale from mdia/mdhd; 0 when unreadable.
quint32 mediaTimescale(const Mp4Box& trak);
// Why the track's sample tables cannot be checked, when a box on the way to
// them (trak, mdia, minf, stbl) is there but does not parse as a list of
// boxes (a broken size inside it): where its samples lie is then unknown,
// which is not the same as a track without samples. So is a sample
// description, or a box or descriptor of an AAC one, that claims more bytes
// than the box holding it: readers take it at its word and read past it.
std::optional<QString> structureProblem(const Mp4Box& trak);
// The sound tracks of `moov`, in order.
std::vector<const Mp4Box*> soundTracks(const Mp4Box& moov);
// Why `after`, a moov about to replace `before`, would play other sound than
// `before`, when it would: it is no list of boxes; an audio
// track of `before` is missing from it or cannot be read; the audio tracks
// are not the same ones in the same order; one of them differs from its old
// self in anything a player decodes its samples by (its sample description,
// the sizes, durations, order and grouping of its samples, its edit list,
// its media timescale), where its chunks lie aside; the movie's timescale,
// in which edit lists count, changed; or either moov's chapter list names an
// audio track (a player then reads that track as chapter titles, not sound).
// Where the chunks lie is movedChunksProblem()'s question. A writer asks it
// of the moov as its written bytes read back too.
std::optional<QString> keptAudioProblem(const Mp4Box& before, const Mp4Box& after);
// Why the chunks of the audio tracks of `after` do not lie where `moved`
// says the bytes of their chunks in `before` went (none: the bytes are gone),
// when they don't. Every chunk is asked for.
std::optional<QString> movedChunksProblem(const Mp4Box& before, const Mp4Box& after,
                                          const std::function<std::optional<qint64>(qint64 offset)>& moved);
// The chunk offsets of a track, in order (none for a track without a chunk
// table); nothing when its table cannot be read.
std::optional<std::vector<qint64>> chunkOffsets(const Mp4Box& trak);
// Why the track's sample tables do not describe one list of samples, when
// they don't: its tables cannot be read (see structureProblem), a count
// larger than its table, or counts that disagree — the
// samples that stsc puts into the chunks of stco/co64, the sizes of stsz and
// the durations of stts must all be the same number. Readers that trusted
// such tables would each find other bytes for the same sample.
std::optional<QString> tableProblem(const Mp4Box& trak);

// Every sample of the track, in decoding order (at most `limit`). Nothing
// when the tables do not add up (see tableProblem).
QList<Mp4SampleRef> samples(const Mp4Box& trak, int limit = 100000);
// The first and last `edge` samples of each of the track's `chunks` (indices
// from 0; past its last chunk: none), in chunk order, without listing the
// other samples one by one. Nothing when the tables do not add up.
QList<Mp4SampleRef> chunkEdgeSamples(const Mp4Box& trak, QList<quint32> chunks, int edge);

// The bytes each chunk of the track spans in its file (offset, length), in
// chunk order, without listing the samples one by one. False, with the
// reason in `why` when given, when the tables are malformed (see
// tableProblem, or a sample size sum past 2^62).
bool chunkExtents(const Mp4Box& trak, QList<std::pair<qint64, qint64>>* extents, QString* why = nullptr);

// chunkExtents() with what it found remembered: a track whose sample table
// boxes are the very ones asked for before (the same stored bytes, as copies
// of a moov share them) is answered without reading its tables again. It
// holds on to those bytes while it remembers them.
class ChunkExtentsCache {
public:
    bool chunkExtents(const Mp4Box& trak, QList<std::pair<qint64, qint64>>* extents, QString* why = nullptr) const;

private:
    struct Entry {
        std::vector<std::pair<QByteArray, QByteArray>> tables; // (type, payload) of each stbl leaf
        QList<std::pair<qint64, qint64>> extents;
        bool ok = false;
        QString why;
    };
    mutable QList<Entry> m_entries;
};

// The bytes each track run of one movie fragment spans in its file (offset,
// length), in the order the fragment lists them. `moof` is the whole box as
// read from offset `moofOffset` of the file; `moov` gives the tracks' default
// sample sizes (mvex/trex). A run's place counts from its fragment header's
// base offset, from the moof when that says so, else from where the track
// data before it ended; a run without an offset of its own follows the run
// before it. False, with the reason in `why` when given, when the boxes
// cannot be read.
bool fragmentExtents(const QByteArray& moof, qint64 moofOffset, const Mp4Box& moov,
                     QList<std::pair<qint64, qint64>>* extents, QString* why = nullptr);

// One track run of a movie fragment, as fragmentExtents reads it, with where
// its place was counted from: the byte of `moof` that holds the explicit base
// offset of its track fragment (tfhd), or -1 when it counts from the moof or
// from the data before it.
struct FragmentRun {
    qint64 offset = 0;
    qint64 length = 0;
    qint64 baseField = -1;
    quint32 track = 0;      // the track ID its track fragment names
    quint64 duration = 0;   // of its samples, in the track's media timescale
    qint64 decodeTime = -1; // for the first run of a track fragment that gives one (tfdt): where it starts
};
bool fragmentRuns(const QByteArray& moof, qint64 moofOffset, const Mp4Box& moov, QList<FragmentRun>* runs,
                  QString* why = nullptr);

} // namespace Mp4TrackSamples
