#pragma once

#include "export/ChapterInfo.h"
#include "import/tags/ChapterArtworkNormalizer.h"
#include "mp4/Mp4BoxTree.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

class CancellationToken;

// Gives an M4B per-chapter pictures: a disabled JPEG video track referenced
// from the audio track's tref/chap, its pictures in a new mdat. Only the moov
// and the pictures are written; the audio is never read or copied. A chapter
// image track that is already there is replaced by the new one.
namespace ChapterArtworkTrackWriter {

// One sample: `image` shown from `startTime` until the next run starts.
struct SampleRun {
    double startTime = 0;
    ChapterArtworkNormalizer::NormalizedImage image;
    bool operator==(const SampleRun&) const = default;
};

class WriterError : public std::exception {
public:
    enum class Kind { malformedMoov, audioTrackNotFound, imageTrackAlreadyPresent, movieTooLong };
    static WriterError malformedMoov(const QString& detail) { return WriterError(Kind::malformedMoov, detail); }
    static WriterError audioTrackNotFound() { return WriterError(Kind::audioTrackNotFound, {}); }
    static WriterError imageTrackAlreadyPresent() { return WriterError(Kind::imageTrackAlreadyPresent, {}); }
    static WriterError movieTooLong() { return WriterError(Kind::movieTooLong, {}); }
    Kind kind() const { return m_kind; }
    const QString& detail() const { return m_detail; }
    QString description() const;
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    WriterError(Kind kind, QString detail);
    Kind m_kind;
    QString m_detail;
    std::string m_what;
};

// Adds the track for the chapters' pictures (the cover stands in for
// chapters without one). Returns without touching the file when no chapter
// has a picture. With `replaceExisting` false an existing image track fails
// with imageTrackAlreadyPresent. Throws WriterError, ToolRunError (cancelled,
// tool "chapter artwork"), MP4MoovReader errors and Mp4FileError.
void write(const QList<ChapterInfo>& chapters, const std::optional<QByteArray>& fallbackPicture, const QString& path,
           const CancellationToken* token, bool replaceExisting = true);

// (start, picture) pairs in play order to runs: a chapter without a picture
// takes the fallback, else the previous run's picture, else is skipped; equal
// consecutive pictures extend one run; the first run starts at 0.
QList<SampleRun> makeSampleRuns(
    const QList<std::pair<double, std::optional<ChapterArtworkNormalizer::NormalizedImage>>>& pictures,
    const std::optional<ChapterArtworkNormalizer::NormalizedImage>& fallback);

void insertImageTrack(const QList<SampleRun>& runs, const QString& path, bool replaceExisting = true);

// The pieces of write() for writers that gather several edits into one: the
// runs for the chapters' pictures (none when no chapter has one), the
// pictures back to back as they are stored, and the moov with the image
// track whose pictures start at `dataStart`, made from `moov` (checked now:
// throws WriterError). The last picture runs to `playingDuration` (in the
// movie's timescale, as Mp4MovieFile::playingDuration gives it), else to the
// mvhd's duration.
QList<SampleRun> runsFor(const QList<ChapterInfo>& chapters, const std::optional<QByteArray>& fallbackPicture,
                         const CancellationToken* token);
QByteArray pictureData(const QList<SampleRun>& runs);
struct ImageTrackBuilder {
    std::function<Mp4Box(qint64 dataStart)> build;
    quint32 trackId = 0;
};
ImageTrackBuilder imageTrackBuilder(const Mp4Box& moov, const QList<SampleRun>& runs,
                                    std::optional<quint64> playingDuration, bool replaceExisting = true);

// The track IDs in tref/chap of the trak at [trakOffset, trakOffset + trakSize).
QList<quint32> chapterReferenceIDs(const QByteArray& moov, qint64 trakOffset, qint64 trakSize);

// Sample durations in the media timescale 600 (each 1 … 2^32-1).
QList<quint32> sampleDurations(const QList<SampleRun>& runs, double movieSeconds);

// The whole `trak` box of the image track.
QByteArray makeImageTrak(quint32 trackId, quint32 movieDuration, const QList<SampleRun>& runs,
                         quint32 firstSampleOffset, double movieSeconds);

} // namespace ChapterArtworkTrackWriter
