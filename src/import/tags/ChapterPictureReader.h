#pragma once

#include "import/tags/ChapterArtworkNormalizer.h"
#include "model/ChapterMarker.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Chapter pictures stored inside an MP4/M4B file: a video track that a
// chapter reference (tref/chap) points to, one picture sample per chapter.
// Read with the project's own box reader; never fails (no pictures instead).
namespace ChapterPictureReader {

struct Picture {
    double start = 0;  // seconds from the start of the movie
    QByteArray data;   // the sample as stored (JPEG or PNG)
};

// The pictures of the file's chapter-image track, in time order.
QList<Picture> read(const QString& path);

// `marks` with pictures attached (as normalised JPEG) to the marks that have
// none: by position when there is one picture per mark, else the last picture
// that starts no later than the mark. A picture that is the file's `cover`
// gives its mark no picture.
QList<ChapterMarker> attach(const QList<ChapterMarker>& marks, const QList<Picture>& pictures,
                            const ChapterPictureCover& cover = {});

} // namespace ChapterPictureReader
