#pragma once

#include "mp4/Mp4BoxTree.h"
#include "mp4/Mp4FileHandle.h"
#include "mp4/Mp4TrackSamples.h"
#include "platform/DecodedAudio.h"

class Mp4ChangeRecord;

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
// write the tools make. Every write leaves, at every moment, a file that
// every reader reads as one version, the old or the new: the new boxes (the
// new `moov`, and when given a new `mdat` of sample data beside it) are first
// written where no reader looks — inside a `free` or `skip` box next to the
// old moov, or in a free box appended behind the data — and synchronised;
// then one small write of one box header makes them the file's, the same
// write hiding the old moov (and the media only it used) inside a free box.
// Only then are free boxes merged and a free tail cut off. A change that
// stays inside one box of the moov (an item list) beside free room inside
// the moov (another writer's padding) is written there in the same way,
// without moving the moov. A write cut short before its last header leaves
// the old version; after it, the new one. An append cut short leaves a free
// box behind the data, marked, which the next edit (or openForEdit()) cuts
// off; a moov written behind the old one and not yet moved back into its
// place is moved back there. The media data is never moved or rewritten in
// place.
//
// A file whose moov follows its media ends with its moov after every write:
// a moov written behind the old one moves again into the old one's place,
// so the file holds no retired moov and grows by no more than its moov grows.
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
// left as it was; a fast-start file is then rewritten into a copy with its
// new moov behind its media. The fragments of a track the new moov no longer
// has (a replaced chapter track) are retired with it: their track fragments
// become free boxes, in place, before the new moov becomes visible.
//
// Where a change record is given (setChangeRecord), every byte a write
// replaces is added to it first, so the file can be put back as it was.
class Mp4MovieFile {
public:
    static constexpr qint64 maxMoovSize = 209'715'200;

    // Reads the layout and the first moov; throws Mp4FileError with a clear
    // message when the file cannot be read or is not an MP4 file.
    static Mp4MovieFile open(const QString& path);
    // The same for a file about to be edited: an edit of it that was cut
    // short is finished or undone first (see finishInterruptedEdit()).
    static Mp4MovieFile openForEdit(const QString& path);
    // What a write cut short (a killed process, a lost disk) leaves is put
    // right: a marked free box appended behind the data is cut off, a moov
    // written behind the old one is moved back into its place, and a file
    // holding more than one moov keeps the first one (what most readers
    // read) and retires the others with the media only they use. A file
    // that needs none of it is not written to. Returns whether anything was
    // changed; throws Mp4FileError when the file cannot be read or written.
    static bool finishInterruptedEdit(const QString& path);
    // The bytes that mark a free box as the edit's own (its payload starts
    // or, for the room a moved moov leaves, ends with them).
    static const QByteArray& editMark();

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

    // Writes the new moov built by `build`. `mdatPayload`, when not empty,
    // becomes a new mdat beside the moov (right before a moov behind the
    // media, right after one in front of it); `build` receives the file
    // offset of its first byte (or -1) so sample tables can point at it; it
    // may be asked for several offsets, and must give the same size for
    // offsets on the same side of 4 GiB.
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

    // Every later write of this object first adds what it replaces to
    // `record` (none: nothing is recorded).
    void setChangeRecord(Mp4ChangeRecord* record) { m_record = record; }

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

    // Where a write puts its new boxes (its region, `regionSize` bytes at
    // `regionAt`) and the one header write at `flipAt` that makes them the
    // file's: the region's own first header when it starts there, else a
    // free box from `flipAt` to the region hiding what lay there. A free box
    // from the region's end to `tailEnd` hides what lies behind it up to
    // there. With `appendAt` set the region lies in a free box of
    // `appendSize` bytes appended at that offset (the end of the data).
    struct FlipPlan {
        qint64 flipAt = -1;
        qint64 regionAt = -1;
        qint64 regionSize = 0;
        qint64 tailEnd = -1;
        qint64 appendAt = -1;
        qint64 appendSize = 0;
    };
    // The plan for a region of `sizeAt(at)` bytes among the boxes before
    // index `bound` (the first media box behind a fast-start moov): the old
    // moov, the media
    // boxes `released` lists (used only by the old moov) and every other
    // moov are hidden by the write, so the region goes into a free box next
    // to them (or, with `allowAppend`, behind the data when they end it).
    // `preferBehind`: of the free boxes behind the moov the largest is
    // taken first (a fast-start room). None when nothing fits.
    std::optional<FlipPlan> planFlip(int bound, const QList<qint64>& released, bool allowAppend, bool preferBehind,
                                     const std::function<qint64(qint64 at)>& sizeAt) const;
    // The write of `built` and a new mdat of `mdatPayload` when not empty
    // (the moov first with `moovFirst`, else the mdat) as `plan` says, after
    // every check; then the media only the old moov used freed and the
    // layout tidied; `released` lists the media only the old moov used.
    void writeFlip(const FlipPlan& plan, const Mp4Box& built, const QByteArray& mdatPayload, bool moovFirst,
                   const QList<qint64>& released);
    // A change of `built` confined to one box of the moov, written into the
    // free room beside that box inside the moov; false (nothing written)
    // when there is no such room.
    bool writeInsideMoov(const Mp4Box& built);
    // The write of a fast-start file whose new boxes cannot lead its media:
    // the file rewritten into a copy with the old moov a free box and the
    // new boxes behind the data.
    void rewriteBehindMedia(const std::function<Mp4Box(qint64 dataOffset)>& build, const QByteArray& mdatPayload);
    // Writes and truncations of the file, recorded first where asked.
    void writeAt(Mp4FileHandle& file, qint64 offset, const QByteArray& bytes);
    void truncate(Mp4FileHandle& file, qint64 length);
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
    // Takes `current` (the file as a rewrite left it) for this object,
    // keeping its path, what it was asked to check and its change record.
    void adopt(Mp4MovieFile&& current);
    // Whether the rewritten `copy` is the file the write meant: its moov is
    // `built` as read back, its tables lie in its media, and its audio is the
    // file's (bytes where `moved` puts them); throws to give the copy up.
    // The copy as read goes into `result`.
    void checkRewrittenCopy(const QString& copy, const Mp4Box& built,
                            const std::function<std::optional<qint64>(qint64)>& moved,
                            std::optional<Mp4MovieFile>* result) const;
    // `count` bytes of `file` at `from` as they read once `overlay` is written.
    static QByteArray readOverlaid(const Mp4FileHandle& file, const DecodedAudio::Overlay& overlay, qint64 from,
                                   qint64 count);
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
    static QList<Mp4TopBox> tidy(Mp4FileHandle& file, const QString& path, qint64* end,
                                 Mp4ChangeRecord* record = nullptr);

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
    Mp4ChangeRecord* m_record = nullptr;
};
