#include "export/tags/ChapterArtworkTrackWriter.h"

#include "platform/CancellationToken.h"
#include "mp4/MP4BoxIO.h"
#include "mp4/MP4MoovReader.h"
#include "mp4/Mp4BoxTree.h"
#include "mp4/Mp4FileHandle.h"
#include "platform/ExportDiagnosticLogger.h"
#include "media/BinaryResolver.h"
#include "platform/Log.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ChapterArtworkTrackWriter {

namespace {

using NormalizedImage = ChapterArtworkNormalizer::NormalizedImage;

void artworkLog(const QString& text)
{
    const QString line = QStringLiteral("[ChapterArtwork] ") + text;
    ExportDiagnosticLogger::shared().log(line);
    Log::info(QStringLiteral("ChapterArtwork"), line);
}

// ---- box building

QByteArray artBox(const char* type, const QByteArray& payload)
{
    QByteArray b;
    MP4BoxIO::appendUInt32(b, quint32(8 + payload.size()));
    b.append(type, 4);
    b.append(payload);
    return b;
}

QByteArray artFullBox(const char* type, quint32 flags, const QByteArray& payload)
{
    QByteArray p;
    MP4BoxIO::appendUInt32(p, flags & 0x00FFFFFF); // version 0
    p.append(payload);
    return artBox(type, p);
}

QByteArray zeros(int n)
{
    return QByteArray(n, '\0');
}

// ---- moov reading

struct ArtTrack {
    quint32 id = 0;
    QByteArray handler;
};

struct ArtTrak {
    qint64 offset = 0;
    qint64 size = 0;
};

// Children of the moov from byte 8, with the writer's size rules.
QList<std::pair<QByteArray, ArtTrak>> moovChildren(const QByteArray& moov)
{
    QList<std::pair<QByteArray, ArtTrak>> out;
    const qint64 end = moov.size();
    qint64 pos = 8;
    while (pos + 8 <= end) {
        quint64 size = MP4BoxIO::readUInt32(moov, pos);
        const QByteArray type = moov.mid(pos + 4, 4);
        if (size == 0) {
            size = quint64(end - pos);
        } else if (size == 1) {
            if (pos + 16 > end)
                break;
            size = MP4BoxIO::readUInt64(moov, pos + 8);
            if (size < 16 || (size >> 63) != 0)
                break;
        } else if (size < 8) {
            break;
        }
        if (size > quint64(end - pos))
            break;
        out.append({type, ArtTrak{pos, qint64(size)}});
        pos += qint64(size);
    }
    return out;
}

// Removes every video track that the audio track lists in tref/chap, and
// those references. True when something was removed.
bool removeImageChapterTracks(QByteArray& moovData)
{
    auto parsed = Mp4Box::parse(moovData);
    if (!parsed)
        return false;
    Mp4Box& moov = *parsed;
    auto trackId = [](const Mp4Box& trak) -> quint32 {
        const Mp4Box* tkhd = trak.child("tkhd");
        if (!tkhd || tkhd->payload.size() < 24)
            return 0;
        return MP4BoxIO::readUInt32(tkhd->payload, tkhd->payload.at(0) == 0 ? 12 : 20);
    };
    auto handler = [](const Mp4Box& trak) -> QByteArray {
        const Mp4Box* hdlr = trak.path({"mdia", "hdlr"});
        return hdlr && hdlr->payload.size() >= 12 ? hdlr->payload.mid(8, 4) : QByteArray();
    };
    Mp4Box* audio = nullptr;
    for (Mp4Box& b : moov.children)
        if (b.type == "trak" && handler(b) == "soun") {
            audio = &b;
            break;
        }
    if (!audio)
        return false;
    Mp4Box* tref = audio->child("tref");
    Mp4Box* chap = tref && tref->container ? tref->child("chap") : nullptr;
    if (!chap)
        return false;
    QList<quint32> ids;
    for (qint64 i = 0; i + 4 <= chap->payload.size(); i += 4)
        ids.append(MP4BoxIO::readUInt32(chap->payload, i));
    QList<quint32> video;
    for (const Mp4Box& b : moov.children)
        if (b.type == "trak" && handler(b) == "vide" && ids.contains(trackId(b)))
            video.append(trackId(b));
    if (video.isEmpty())
        return false;
    QByteArray kept;
    for (quint32 id : ids)
        if (!video.contains(id))
            MP4BoxIO::appendUInt32(kept, id);
    chap->payload = kept;
    if (kept.isEmpty()) {
        tref->removeChildren("chap");
        if (tref->children.empty())
            audio->removeChildren("tref");
    }
    std::erase_if(moov.children,
                  [&](const Mp4Box& b) { return b.type == "trak" && video.contains(trackId(b)); });
    moovData = moov.serialize();
    return true;
}

qint64 startMilliseconds(double start)
{
    const double minutes = std::trunc(start / 60.0);
    const double inMinute = std::fmod(start, 60.0);
    const double whole = std::floor(inMinute);
    return qint64(60'000.0 * minutes) + qint64(1000.0 * whole) + qint64((inMinute - whole) * 1000.0);
}

} // namespace

WriterError::WriterError(Kind kind, QString detail)
    : m_kind(kind), m_detail(std::move(detail)), m_what(description().toStdString())
{
}

QString WriterError::description() const
{
    switch (m_kind) {
    case Kind::malformedMoov:
        return QStringLiteral("malformed moov: ") + m_detail;
    case Kind::audioTrackNotFound:
        return QStringLiteral("no audio track found in moov");
    case Kind::imageTrackAlreadyPresent:
        return QStringLiteral("file already has a chapter-image track");
    case Kind::movieTooLong:
        break;
    }
    return QStringLiteral("movie duration exceeds 32-bit track duration field");
}

QList<SampleRun> makeSampleRuns(const QList<std::pair<double, std::optional<NormalizedImage>>>& pictures,
                                const std::optional<NormalizedImage>& fallback)
{
    QList<SampleRun> runs;
    for (const auto& [start, own] : pictures) {
        std::optional<NormalizedImage> used = own;
        if (!used)
            used = fallback;
        if (!used && !runs.isEmpty())
            used = runs.last().image;
        if (!used)
            continue;
        if (!runs.isEmpty() && runs.last().image == *used)
            continue;
        runs.append(SampleRun{runs.isEmpty() ? 0.0 : std::max(0.0, start), *used});
    }
    return runs;
}

void write(const QList<ChapterInfo>& chapters, const std::optional<QByteArray>& fallbackPicture, const QString& path,
           const CancellationToken* token, bool replaceExisting)
{
    if (std::none_of(chapters.cbegin(), chapters.cend(), [](const ChapterInfo& c) { return c.artworkData.has_value(); }))
        return;
    QHash<QByteArray, std::optional<NormalizedImage>> normalized;
    auto normalize = [&](const QByteArray& bytes) {
        auto it = normalized.find(bytes);
        if (it == normalized.end())
            it = normalized.insert(bytes, ChapterArtworkNormalizer::normalize(bytes));
        return *it;
    };
    std::optional<NormalizedImage> fallback;
    if (fallbackPicture)
        fallback = normalize(*fallbackPicture);

    QList<ChapterInfo> ordered = chapters;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const ChapterInfo& a, const ChapterInfo& b) { return a.startTime < b.startTime; });
    const QString tool = QStringLiteral("chapter artwork");
    QList<std::pair<double, std::optional<NormalizedImage>>> pictures;
    for (const ChapterInfo& chapter : ordered) {
        if (token && token->isCancelled())
            throw ToolRunError::cancelled(tool);
        pictures.append({chapter.startTime, chapter.artworkData ? normalize(*chapter.artworkData) : std::nullopt});
    }
    const QList<SampleRun> runs = makeSampleRuns(pictures, fallback);
    if (runs.isEmpty())
        return;
    if (token && token->isCancelled())
        throw ToolRunError::cancelled(tool);
    insertImageTrack(runs, path, replaceExisting);
}

QList<quint32> chapterReferenceIDs(const QByteArray& moov, qint64 trakOffset, qint64 trakSize)
{
    QList<quint32> ids;
    const auto tref = MP4BoxIO::findChild(moov, QStringLiteral("tref"), trakOffset + 8, trakOffset + trakSize);
    if (!tref)
        return ids;
    const auto chap = MP4BoxIO::findChild(moov, QStringLiteral("chap"), tref->contentOffset, tref->offset + tref->size);
    if (!chap)
        return ids;
    for (qint64 p = chap->contentOffset; p + 4 <= chap->offset + chap->size; p += 4)
        ids.append(MP4BoxIO::readUInt32(moov, p));
    return ids;
}

QList<quint32> sampleDurations(const QList<SampleRun>& runs, double movieSeconds)
{
    const qint64 movieTicks = qint64(std::round(movieSeconds * 600.0));
    QList<qint64> starts;
    for (const SampleRun& run : runs)
        starts.append(startMilliseconds(run.startTime) * 3 / 5);
    QList<quint32> out;
    for (qsizetype i = 0; i < starts.size(); ++i) {
        const qint64 end = i + 1 < starts.size() ? starts.at(i + 1) : movieTicks;
        out.append(quint32(std::clamp<qint64>(end - starts.at(i), 1, 0xFFFFFFFFLL)));
    }
    return out;
}

QByteArray makeImageTrak(quint32 trackId, quint32 movieDuration, const QList<SampleRun>& runs,
                         quint32 firstSampleOffset, double movieSeconds)
{
    using MP4BoxIO::appendUInt16;
    using MP4BoxIO::appendUInt32;
    std::int64_t width = 0, height = 0;
    for (const SampleRun& run : runs) {
        width = std::max(width, run.image.pixelWidth);
        height = std::max(height, run.image.pixelHeight);
    }
    const quint16 w = quint16(std::clamp<std::int64_t>(width, 0, 0xFFFF));
    const quint16 h = quint16(std::clamp<std::int64_t>(height, 0, 0xFFFF));
    const QList<quint32> durations = sampleDurations(runs, movieSeconds);
    quint64 mediaDuration = 0;
    for (quint32 d : durations)
        mediaDuration += d;

    QByteArray tkhd;
    appendUInt32(tkhd, 0);
    appendUInt32(tkhd, 0);
    appendUInt32(tkhd, trackId);
    appendUInt32(tkhd, 0);
    appendUInt32(tkhd, movieDuration);
    tkhd += zeros(8);
    tkhd += zeros(8); // layer, alternate group, volume, reserved
    for (quint32 m : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u})
        appendUInt32(tkhd, m);
    appendUInt32(tkhd, quint32(w) << 16);
    appendUInt32(tkhd, quint32(h) << 16);

    QByteArray mdhd;
    appendUInt32(mdhd, 0);
    appendUInt32(mdhd, 0);
    appendUInt32(mdhd, 600);
    appendUInt32(mdhd, quint32(std::min<quint64>(mediaDuration, 0xFFFFFFFFull)));
    appendUInt16(mdhd, 0x55C4);
    appendUInt16(mdhd, 0);

    QByteArray hdlr;
    appendUInt32(hdlr, 0);
    hdlr.append("vide", 4);
    hdlr += zeros(12);
    hdlr.append("Chapter Artwork", 15);
    hdlr.append('\0');

    QByteArray vmhd = zeros(8);

    QByteArray dref;
    appendUInt32(dref, 1);
    dref += artFullBox("url ", 0x000001, {});

    QByteArray jpeg = zeros(6);
    appendUInt16(jpeg, 1);
    jpeg += zeros(16);
    appendUInt16(jpeg, w);
    appendUInt16(jpeg, h);
    appendUInt32(jpeg, 0x00480000);
    appendUInt32(jpeg, 0x00480000);
    appendUInt32(jpeg, 0);
    appendUInt16(jpeg, 1);
    QByteArray compressor(32, '\0');
    compressor[0] = char(12);
    compressor.replace(1, 12, "Photo - JPEG");
    jpeg += compressor;
    appendUInt16(jpeg, 0x0018);
    appendUInt16(jpeg, 0xFFFF);

    QByteArray stsd;
    appendUInt32(stsd, 1);
    stsd += artBox("jpeg", jpeg);

    QByteArray stts;
    appendUInt32(stts, quint32(runs.size()));
    for (quint32 d : durations) {
        appendUInt32(stts, 1);
        appendUInt32(stts, d);
    }
    QByteArray stsc;
    appendUInt32(stsc, 1);
    appendUInt32(stsc, 1);
    appendUInt32(stsc, quint32(runs.size()));
    appendUInt32(stsc, 1);
    QByteArray stsz;
    appendUInt32(stsz, 0);
    appendUInt32(stsz, quint32(runs.size()));
    for (const SampleRun& run : runs)
        appendUInt32(stsz, quint32(run.image.jpegData.size()));
    QByteArray stco;
    appendUInt32(stco, 1);
    appendUInt32(stco, firstSampleOffset);

    const QByteArray stbl = artBox("stbl", artFullBox("stsd", 0, stsd) + artFullBox("stts", 0, stts)
                                               + artFullBox("stsc", 0, stsc) + artFullBox("stsz", 0, stsz)
                                               + artFullBox("stco", 0, stco));
    const QByteArray minf = artBox("minf", artFullBox("vmhd", 0x000001, vmhd)
                                               + artBox("dinf", artFullBox("dref", 0, dref)) + stbl);
    const QByteArray mdia = artBox("mdia", artFullBox("mdhd", 0, mdhd) + artFullBox("hdlr", 0, hdlr) + minf);
    return artBox("trak", artFullBox("tkhd", 0x000006, tkhd) + mdia);
}

void insertImageTrack(const QList<SampleRun>& runs, const QString& path, bool replaceExisting)
{
    MP4MoovReader::MoovBuffer moov = MP4MoovReader::read(path);
    const QByteArray asRead = moov.data;
    if (replaceExisting && removeImageChapterTracks(moov.data))
        artworkLog(QStringLiteral("replacing the chapter-image track the file already had"));
    QByteArray& data = moov.data;
    // Only 32-bit size fields are grown; a 64-bit header on the edited path
    // would be left stale.
    if (MP4BoxIO::readUInt32(data, 0) == 1)
        throw WriterError::malformedMoov(QStringLiteral("64-bit moov size"));

    // mvhd
    const auto mvhd = MP4BoxIO::findChild(data, QStringLiteral("mvhd"), 8, data.size());
    if (!mvhd)
        throw WriterError::malformedMoov(QStringLiteral("no mvhd"));
    const qint64 c = mvhd->contentOffset;
    if (c >= data.size())
        throw WriterError::malformedMoov(QStringLiteral("mvhd truncated"));
    const bool v0 = quint8(data.at(c)) == 0;
    const qint64 nextAt = c + (v0 ? 96 : 108);
    const qint64 neededEnd = c + (v0 ? 100 : 112);
    if (neededEnd > mvhd->offset + mvhd->size || neededEnd > data.size())
        throw WriterError::malformedMoov(QStringLiteral("mvhd too small for next_track_ID"));
    const quint32 timescale = MP4BoxIO::readUInt32(data, c + (v0 ? 12 : 20));
    const quint64 duration = v0 ? MP4BoxIO::readUInt32(data, c + 16) : MP4BoxIO::readUInt64(data, c + 24);
    if (timescale == 0)
        throw WriterError::malformedMoov(QStringLiteral("mvhd timescale is 0"));
    if (duration > 0xFFFFFFFFull)
        throw WriterError::movieTooLong();
    const double movieSeconds = double(duration) / double(timescale);
    const quint32 nextTrackId = MP4BoxIO::readUInt32(data, nextAt);

    // Tracks
    QList<ArtTrack> tracks;
    std::optional<ArtTrak> audio;
    if (data.size() >= 16) {
        for (const auto& [type, box] : moovChildren(data)) {
            if (type != "trak")
                continue;
            const qint64 end = box.offset + box.size;
            const auto mdia = MP4BoxIO::findChild(data, QStringLiteral("mdia"), box.offset + 8, end);
            const auto tkhd = MP4BoxIO::findChild(data, QStringLiteral("tkhd"), box.offset + 8, end);
            if (!mdia || !tkhd)
                continue;
            const auto hdlr = MP4BoxIO::findChild(data, QStringLiteral("hdlr"), mdia->contentOffset,
                                                  mdia->offset + mdia->size);
            if (!hdlr)
                continue;
            const QByteArray handler = data.mid(hdlr->contentOffset + 8, 4);
            if (tkhd->contentOffset >= data.size())
                throw WriterError::malformedMoov(QStringLiteral("tkhd truncated"));
            const quint32 id = MP4BoxIO::readUInt32(
                data, tkhd->contentOffset + (quint8(data.at(tkhd->contentOffset)) == 0 ? 12 : 20));
            tracks.append({id, handler});
            if (!audio && handler == "soun")
                audio = box;
        }
    }
    if (!audio)
        throw WriterError::audioTrackNotFound();
    if (MP4BoxIO::readUInt32(data, audio->offset) == 1)
        throw WriterError::malformedMoov(QStringLiteral("64-bit audio trak size"));
    const bool nextUsable = nextTrackId != 0 && nextTrackId != 0xFFFFFFFFu;
    quint32 newId = nextTrackId;
    if (!nextUsable) {
        quint32 highest = 0;
        for (const ArtTrack& t : tracks)
            highest = std::max(highest, t.id);
        newId = highest + 1;
    }
    for (quint32 id : chapterReferenceIDs(data, audio->offset, audio->size))
        for (const ArtTrack& t : tracks)
            if (t.id == id && t.handler == "vide")
                throw WriterError::imageTrackAlreadyPresent();

    Mp4FileHandle file(path, Mp4FileHandle::Mode::ReadWrite);
    const qint64 fileEnd = file.size();
    const quint64 dataStart = (moov.isLastBox ? moov.fileOffset : quint64(fileEnd)) + 8;
    if (dataStart > 0xFFFFFFFFull)
        throw WriterError::movieTooLong();

    if (nextUsable)
        MP4BoxIO::writeUInt32(data, nextAt, nextTrackId + 1);

    // The chapter reference from the audio track.
    qint64 growth = 0;
    QByteArray id4;
    MP4BoxIO::appendUInt32(id4, newId);
    const qint64 audioEnd = audio->offset + audio->size;
    const auto tref = MP4BoxIO::findChild(data, QStringLiteral("tref"), audio->offset + 8, audioEnd);
    const auto chap = tref ? MP4BoxIO::findChild(data, QStringLiteral("chap"), tref->contentOffset,
                                                 tref->offset + tref->size)
                           : std::nullopt;
    if (tref && chap) {
        data.insert(chap->offset + chap->size, id4);
        growth = 4;
        MP4BoxIO::adjustSize32(data, chap->offset, growth);
        MP4BoxIO::adjustSize32(data, tref->offset, growth);
    } else if (tref) {
        const QByteArray chapBox = artBox("chap", id4);
        data.insert(tref->offset + tref->size, chapBox);
        growth = chapBox.size();
        MP4BoxIO::adjustSize32(data, tref->offset, growth);
    } else {
        const QByteArray trefBox = artBox("tref", artBox("chap", id4));
        data.insert(audioEnd, trefBox);
        growth = trefBox.size();
    }
    MP4BoxIO::adjustSize32(data, audio->offset, growth);

    const QByteArray trak = makeImageTrak(newId, quint32(duration), runs, quint32(dataStart), movieSeconds);
    data.append(trak);
    MP4BoxIO::adjustSize32(data, 0, qint64(data.size()) - qint64(MP4BoxIO::readUInt32(data, 0)));

    QByteArray mdat;
    qint64 jpegBytes = 0;
    for (const SampleRun& run : runs)
        jpegBytes += run.image.jpegData.size();
    MP4BoxIO::appendUInt32(mdat, quint32(8 + jpegBytes));
    mdat.append("mdat", 4);
    for (const SampleRun& run : runs)
        mdat.append(run.image.jpegData);

    try {
        if (!moov.isLastBox) {
            file.writeAt(qint64(moov.fileOffset) + 4, QByteArrayLiteral("free"));
            file.writeAt(fileEnd, mdat + data);
        } else {
            file.truncate(qint64(moov.fileOffset));
            file.writeAt(qint64(moov.fileOffset), mdat + data);
        }
    } catch (const std::exception& writeError) {
        try {
            if (!moov.isLastBox) {
                file.writeAt(qint64(moov.fileOffset) + 4, QByteArrayLiteral("moov"));
                file.truncate(fileEnd);
            } else {
                file.truncate(qint64(moov.fileOffset));
                file.writeAt(qint64(moov.fileOffset), asRead);
                file.truncate(fileEnd);
            }
        } catch (const std::exception& rollbackError) {
            artworkLog(QStringLiteral("ROLLBACK FAILED after write error \u2014 file may be corrupt: ")
                       + QString::fromUtf8(rollbackError.what()));
        }
        throw;
    }
    artworkLog(QStringLiteral("image track written: %1 samples, %2 bytes, track id %3")
                   .arg(runs.size())
                   .arg(jpegBytes)
                   .arg(newId)
               + (moov.isLastBox ? QString() : QStringLiteral(" (faststart layout, old moov freed)")));
    try {
        file.close();
    } catch (const std::exception&) {
    }
}

} // namespace ChapterArtworkTrackWriter
