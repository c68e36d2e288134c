#pragma once

#include "mp4/Mp4BoxTree.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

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
// Why `after`, a moov about to replace `before`, would lose audio, when it
// would: it does not read back as the same tree, or an audio track of
// `before` is missing from it, cannot be read, or has other samples (sizes,
// durations or their grouping into chunks).
std::optional<QString> keptAudioProblem(const Mp4Box& before, const Mp4Box& after);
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

// The bytes each chunk of the track spans in its file (offset, length), in
// chunk order, without listing the samples one by one. False, with the
// reason in `why` when given, when the tables are malformed (see
// tableProblem, or a sample size sum past 2^62).
bool chunkExtents(const Mp4Box& trak, QList<std::pair<qint64, qint64>>* extents, QString* why = nullptr);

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
