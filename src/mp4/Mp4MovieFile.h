#pragma once

#include "mp4/Mp4BoxTree.h"
#include "mp4/Mp4FileHandle.h"
#include "mp4/Mp4TrackSamples.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

// One top-level box of a file.
struct Mp4TopBox {
    QByteArray type;
    qint64 offset = 0;
    qint64 size = 0;
    qint64 headerLength = 8;
    bool sizeToEnd = false;     // size field 0: runs to the end of the file
};
Q_DECLARE_TYPEINFO(Mp4TopBox, Q_RELOCATABLE_TYPE);

// The top-level layout of an MP4 file and its `moov` as a tree, with the one
// write the tools make: a new `moov` (and, when given, a new `mdat` of sample
// data beside it) is written where no reader looks yet — at the end of the
// file or inside a `free` box — and is synchronised before it becomes
// visible; only then is every old `moov` turned into a `free` box, and after
// it every media box that only the old `moov` used (the samples of a track
// the write replaced). A run that dies at any moment leaves a file whose
// first `moov` is complete: the old version or the new one. The media data
// is never moved or rewritten in place.
//
// A file whose moov follows its media ends with its moov after every write:
// a moov written behind the old one moves again into the old one's place (a
// second write as the first), so the file holds no retired moov and grows by
// no more than its moov grows.
//
// A fragmented file (movie fragments, moof, behind its moov) keeps its moov
// in front of the fragments, where readers must meet it, and a fast-start
// file (moov before its media) keeps it in front of the media: the new boxes
// go into the free room there, at its far end from the old moov, so the old
// moov once retired joins what is left of the room; or else the file is
// rewritten into a copy with them in the place of the old moov and its free
// room, followed by a room as large again (FastStartRelocator::editRoom),
// every position the fragments and the sample tables hold moved with their
// bytes, and the copy renamed over the file. Where a position cannot be
// promised to follow, the write of a fragmented file is refused and the file
// left as it was; a fast-start file then has its moov written behind its
// media. The fragments of a track the new moov no longer has
// (a replaced chapter track) are retired with it: their track fragments
// become free boxes, in place, before the new moov becomes visible.
class Mp4MovieFile {
public:
    static constexpr qint64 maxMoovSize = 209'715'200;

    // Reads the layout and the first moov; throws Mp4FileError with a clear
    // message when the file cannot be read or is not an MP4 file.
    static Mp4MovieFile open(const QString& path);

    // Lists the top-level boxes. A `free` box cut short by the end of the file
    // (left by an interrupted write) ends the list and is reported through
    // `garbageOffset`; any other box that does not fit fails.
    static QList<Mp4TopBox> scanTopLevel(const QString& path, qint64 fileSize, qint64* garbageOffset);

    const QString& path() const { return m_path; }
    const QList<Mp4TopBox>& topLevel() const { return m_boxes; }
    const Mp4TopBox& moovBox() const { return m_boxes.at(m_moovIndex); }
    Mp4Box& moov() { return m_moov; }
    const Mp4Box& moov() const { return m_moov; }

    // Whether the file has movie fragments or segment indexes at its top level.
    bool isFragmented() const;

    // The movie's timescale and duration from mvhd (0 when unreadable).
    quint32 movieTimescale() const;
    quint64 movieDuration() const;
    // How long the movie plays, in its timescale: the mvhd's duration, or,
    // for a fragmented file whose sound runs on in its fragments (its moov
    // then times only what the moov holds, often nothing), the end of its
    // sound when that is later. What a chapter list runs to.
    quint64 playingDuration() const;

    // Where new boxes of `need(at)` bytes (when they start at byte `at`) go:
    // the first 8-byte-header `free` box they fit exactly or with room for a
    // free box of at least 8 bytes after them, else `dataEnd`. `need` must not
    // shrink as `at` grows (wider offset tables need more room, never less;
    // an offset it cannot serve it may throw for, as for every one above it).
    // It is asked only as often as that rule leaves a box's fit open: a
    // handful of times for any number of free boxes. Its first failure on the
    // way to the answer is thrown.
    struct Slot {
        qint64 offset = -1;
        qint64 size = 0;        // the free box's size, or `need` at `dataEnd`
        bool append = false;
        bool atEnd = false; // the new boxes end the free box, which keeps its start
    };
    static Slot chooseSlot(const QList<Mp4TopBox>& boxes, qint64 dataEnd,
                           const std::function<qint64(qint64 at)>& need);
    // Where new boxes go in the room in front of the media (`front`, the
    // boxes before it, ending at `roomEnd`; the moov at `moovIndex`): the
    // far end of the largest free box behind the moov when they fit there
    // with a free box of at least 8 bytes before them (or fill it exactly),
    // else chooseSlot() over `front`. `append` means nothing there fits.
    static Slot chooseRoomSlot(const QList<Mp4TopBox>& front, int moovIndex, qint64 roomEnd,
                               const std::function<qint64(qint64 at)>& need);

    // Writes the new moov built by `build`. `mdatPayload`, when not empty,
    // becomes a new mdat beside the moov (right before a moov behind the
    // media, right after one in front of it); `build` receives the file
    // offset of its first byte (or -1) so sample tables can point at it. The
    // built moov must not get smaller for a later offset (see chooseSlot).
    void commit(const std::function<Mp4Box(qint64 dataOffset)>& build, const QByteArray& mdatPayload = {});
    // Writes `moov()` as it now stands.
    void commit();

    // For writers that otherwise rewrite a whole file with its moov grown in
    // place, which would move a fragmented file's fragments without the
    // positions they hold: when `path` is fragmented, its moov as `edit`
    // leaves it is written by commit() (unless `edit` returns false: nothing
    // changed) and true is returned; commit()'s refusal is thrown. False for
    // any other file, and for one that cannot be opened: left alone.
    static bool commitIfFragmented(const QString& path, const std::function<bool(Mp4Box& moov)>& edit);

    // The write for a moov that ends its file: `boxes` (the new moov, maybe
    // behind a new mdat) are written where the old moov starts and the file
    // ends after them. When that fails the old moov is put back and the file
    // gets its old length; the write's error is thrown, and `rollbackFailed`
    // hears of a put-back that failed as well.
    static void replaceLastMoov(const QString& path, qint64 moovOffset, const QByteArray& boxes,
                                const std::function<void(const Mp4FileError&)>& rollbackFailed = {});

    // For writers that replace the moov by other means than commit(): turns
    // into `free` boxes the media boxes that the tracks of `before` (the moov
    // the file had) used and that no track of the moov the file has now
    // uses — the samples of a replaced chapter track, say — then merges
    // neighbouring free boxes and drops those at the end, as commit() does.
    // Media boxes that tracks never used (fragments, foreign data) are kept.
    static void releaseReplacedMedia(const QString& path, const Mp4Box& before);

    // Why the sample tables do not fit the file, when they don't: they point
    // at bytes outside its media boxes (into a free box, the moov, or past
    // the last well-formed box), or cannot be read. Writing such a file would
    // land on audio, and joining it would promise audio that is not there.
    std::optional<QString> sampleDataProblem() const;

    // Every later write of this object proves, before it becomes the file,
    // that the audio reads as it reads now, and refuses, leaving the file as
    // it was, when it cannot: each audio track's chunks lie where their bytes
    // went, and its first and last samples and those at the edges of what
    // moved hold their bytes there and decode (Mp4KeptAudio), after its
    // tables have been found the same as before (keptAudioProblem, for every
    // write). Its cost follows the moov, not the audio. A fragmented file,
    // whose samples its fragments place, is decoded whole instead, as the
    // file reads after the write, and must give the count of samples it
    // gives now.
    void requireKeptAudio();

private:
    // Why the audio as the write of `after` leaves it, its bytes read through
    // `readAfter` and the media moved as `moved` says, is not the audio the
    // file holds now (see requireKeptAudio); none when it is or when no
    // proof was asked for. A failed read is a reason too.
    std::optional<QString> keptAudioProof(const Mp4Box& after,
                                          const std::function<QByteArray(qint64, qint64)>& readAfter,
                                          const std::function<std::optional<qint64>(qint64)>& moved) const;
    // Whether the proof decodes the whole audio (a fragmented file's).
    bool decodesWhole() const { return m_checkDecoded && isFragmented(); }
    // Counts the samples the file decodes to now, once, where the whole
    // audio is decoded; why it cannot.
    std::optional<QString> countOriginalSamples();
    // Why the audio of `path`, with `overlay` laid over it, is not the
    // audio countOriginalSamples() counted; none when it is or when no
    // count was made.
    std::optional<QString> decodedSamplesProblem(const QString& path,
                                                 const QList<std::pair<qint64, QByteArray>>& overlay) const;

    // Steps 1 to 5 of a write into `slot`: `built` and a new mdat of
    // `mdatPayload` when not empty (the moov first with `moovFirst`, else
    // the mdat) in the slot, then the old moovs retired, the media only they
    // used freed and the layout tidied.
    void writeInSlot(Mp4FileHandle& file, const Slot& slot, const Mp4Box& built, const QByteArray& mdatPayload,
                     bool moovFirst);
    // The write of a file whose new boxes find no free box in front of the
    // box at `lead` (its first fragment, or the first media behind its moov):
    // the file rewritten with them in the old moov's place (see the class
    // comment). Why it cannot be done, before anything is written; throws
    // for a failure of the rewrite itself, the file left as it was.
    std::optional<QString> rewriteInFront(const std::function<Mp4Box(qint64 dataOffset)>& build,
                                          const QByteArray& mdatPayload, int lead);
    // Reads the file again after a write that replaced it, keeping what the
    // object was asked to check.
    void reopen();
    // Takes back the size this write gave an open-ended last box (a write
    // refused before anything else was written).
    void restoreOpenEnded(Mp4FileHandle& file);
    // Media boxes in front of the media that move with a new moov: where
    // their payloads were, and their bytes back to back.
    struct CarriedMedia {
        QList<std::pair<qint64, qint64>> payloads; // (offset, length) in the file
        QByteArray bytes;
        // Points the chunks of `moov` that lay in those payloads at the same
        // bytes in a new mdat whose payload starts at `dataOffset`.
        void moveInto(Mp4Box& moov, qint64 dataOffset) const;
    };
    // The mdat boxes in front of the box at `lead` whose every sample
    // belongs to tracks other than the audio that lie in such boxes only
    // (the samples of chapter texts and pictures written beside the moov),
    // counting only the tracks of `keptTracks` (the IDs the new moov keeps);
    // none when they are more than 64 MiB together.
    CarriedMedia carriedMedia(int lead, const QSet<quint32>& keptTracks) const;
    // The index of the first fragment box; -1 when none.
    int firstFragmentIndex() const;
    // The index of the first mdat behind the moov; -1 when none.
    int fastStartLeadIndex() const;

    // Step 4 of a write: neighbouring free boxes merged, free boxes at the
    // end dropped; returns the boxes that remain and sets `end` to the new
    // length of the file.
    static QList<Mp4TopBox> tidy(Mp4FileHandle& file, const QString& path, qint64* end);

    QString m_path;
    QList<Mp4TopBox> m_boxes;
    qint64 m_fileSize = 0;
    qint64 m_dataEnd = 0;       // end of the well-formed boxes
    int m_moovIndex = -1;
    Mp4Box m_moov;
    Mp4TrackSamples::ChunkExtentsCache m_tables; // where the chunks of the moovs at hand lie
    bool m_checkDecoded = false;
    std::optional<qint64> m_decodedSamples;
    qint64 m_openEndedAt = -1;  // an open-ended last box this write gave its size
};
