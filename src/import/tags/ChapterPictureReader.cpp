/*
 * Pulls the image samples of a referenced video track out of an MP4-family file and hands them to
 * chapter marks. read() goes from path to movie box, to track, to sample bytes; attach() opens no
 * file and works on the lists it is given, so the result of the first feeds the second. Images
 * stay as stored until attach() normalises them.
 */
#include "import/tags/ChapterPictureReader.h"

#include "mp4/Mp4FileHandle.h"
#include "mp4/Mp4MovieFile.h"
#include "mp4/Mp4TrackSamples.h"
#include "import/tags/ChapterArtworkNormalizer.h"

#include <QFileInfo>
#include <QSet>

namespace {

// Tested before a sample is read, so a damaged size entry cannot ask for a huge read; exactly
// 20971520 bytes still passes.
constexpr qint64 maxChapterPictureBytes = 20 * 1024 * 1024;
constexpr int maxChapterPictures = 10000;

bool mayHoldChapterPictures(const QString& path)
{
    static const QSet<QString> exts = {"m4b", "m4a", "mp4", "m4v", "mov"};
    return exts.contains(QFileInfo(path).suffix().toLower());
}

} // namespace

namespace ChapterPictureReader {

QList<Picture> read(const QString& path)
{
    QList<Picture> out;
    if (!mayHoldChapterPictures(path))
        return out;
    try {
        const Mp4MovieFile file = Mp4MovieFile::open(path);
        const Mp4Box& moov = file.moov();
        // Ids are gathered from the whole movie first, as the picture track may stand before the
        // track that refers to it.
        QSet<quint32> referenced;
        for (const Mp4Box& trak : moov.children)
            if (trak.type == "trak")
                for (quint32 id : Mp4TrackSamples::chapterReferences(trak))
                    referenced.insert(id);
        const Mp4Box* pictures = nullptr;
        for (const Mp4Box& trak : moov.children)
            if (trak.type == "trak" && Mp4TrackSamples::handlerType(trak) == "vide"
                && referenced.contains(Mp4TrackSamples::trackId(trak))) {
                pictures = &trak;
                break;
            }
        if (!pictures)
            return out;
        const quint32 timescale = Mp4TrackSamples::mediaTimescale(*pictures);
        if (timescale == 0)
            return out;
        Mp4FileHandle handle(path, Mp4FileHandle::Mode::Read);
        for (const Mp4SampleRef& s : Mp4TrackSamples::samples(*pictures, maxChapterPictures)) {
            // A skipped sample shortens the list: 9 pictures left for 10 marks make attach() match
            // by time instead of by position.
            if (s.size <= 0 || s.size > maxChapterPictureBytes)
                continue;
            const QByteArray bytes = handle.readAt(s.offset, s.size);
            if (bytes.size() == s.size)
                out.append({double(s.start) / timescale, bytes});
        }
    } catch (...) {
        // Pictures read before the exception are dropped too.
        return {};
    }
    return out;
}

QList<ChapterMarker> attach(const QList<ChapterMarker>& marks, const QList<Picture>& pictures,
                            const ChapterPictureCover& cover)
{
    if (pictures.isEmpty())
        return marks;
    QList<ChapterMarker> out;
    out.reserve(marks.size());
    for (qsizetype i = 0; i < marks.size(); ++i) {
        ChapterMarker mark = marks[i];
        if (!mark.artworkData()) {
            const Picture* chosen = nullptr;
            if (pictures.size() == marks.size()) {
                chosen = &pictures[i];
            } else {
                // There is no early exit: a later match overwrites an earlier one, which needs
                // ascending start times. The tolerance lets a mark at 59.9995 take a picture that
                // starts at 60.0.
                for (const Picture& p : pictures)
                    if (p.start <= mark.time() + 0.001)
                        chosen = &p;
            }
            if (chosen && !cover.isCover(chosen->data))
                if (const auto normalized = ChapterArtworkNormalizer::normalize(chosen->data))
                    mark.setArtworkData(normalized->jpegData);
        }
        out.append(mark);
    }
    return out;
}

} // namespace ChapterPictureReader
