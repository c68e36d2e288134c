#pragma once

#include "mp4/Mp4BoxTree.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class Mp4MovieFile;

// One chapter mark: start in milliseconds from the start of the movie.
struct Mp4Chapter {
    qint64 startMs = 0;
    QString title;
    bool operator==(const Mp4Chapter&) const = default;
};

// Chapter lists of MP4 files: the QuickTime chapter text track referenced by
// the audio track's tref/chap, and the `chpl` list in moov/udta.
namespace Mp4Chapters {

inline constexpr int maxChplEntries = 255;

// "<folder>/<name without its last extension>.chapters.txt" for a movie file.
QString chapterFilePath(const QString& moviePath);

// Parses chapter lines "H+:MM:SS.mmm title" (UTF-8); blank lines are skipped.
// The result is sorted stably by start. Nothing, with `error` set, when a
// line does not have that form.
std::optional<QList<Mp4Chapter>> parseChapterText(const QByteArray& text, QString* error);

// The track ID of the first track whose handler is "soun"; 0 when none.
quint32 firstAudioTrackId(const Mp4Box& moov);

// Replaces the QuickTime chapter text track of `moov` by one for `chapters`
// (none: the old track and its references are removed). The new track's one
// chunk starts at `dataOffset`, where the caller stores quickTimeSamples()
// (its offset table is co64 above 4 GiB).
void replaceQuickTimeChapters(Mp4Box& moov, const QList<Mp4Chapter>& chapters, quint32 movieTimescale,
                                    quint64 movieDuration, qint64 dataOffset);
// The samples of the chapter text track, back to back.
QByteArray quickTimeSamples(const QList<Mp4Chapter>& chapters);

// The `chpl` payload, or nothing when there are more than 255 chapters.
std::optional<QByteArray> chplPayload(const QList<Mp4Chapter>& chapters);
// Replaces moov/udta/chpl (none: removed). Returns false when the list was
// too long for chpl, in which case any old chpl is removed and none written.
bool replaceChpl(Mp4Box& moov, const QList<Mp4Chapter>& chapters);

// Whether the first audio track lists a chapter text track.
bool hasQuickTimeChapters(const Mp4Box& moov);

// Readers. The QuickTime reader reads the chapter samples the moov's tables
// place; those of a fragmented file's fragments are not read.
QList<Mp4Chapter> readChpl(const Mp4Box& moov);
QList<Mp4Chapter> readQuickTimeChapters(const Mp4MovieFile& file);
// Whether the movie fragments of the file hold samples of its chapter text
// track (true, too, when a fragment cannot be read): its chapters are then
// more than readQuickTimeChapters() lists.
bool quickTimeChaptersInFragments(const Mp4MovieFile& file);

} // namespace Mp4Chapters
