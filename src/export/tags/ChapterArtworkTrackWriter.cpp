/*
 * Gives an MP4 book a video track of JPEG pictures that the audio track references as chapter
 * images. write() has runsFor() normalize the pictures and merge them into runs, one sample each,
 * and insertImageTrack() then puts them in the file. imageTrackBuilder() checks the moov before
 * anything is written and returns a function that makes the new moov once the position of the
 * pictures is known. The order of the runs ties it all together: durations, sizes and picture
 * bytes are each written in that order.
 */
#include "export/tags/ChapterArtworkTrackWriter.h"

#include "platform/CancellationToken.h"
#include "mp4/MP4BoxIO.h"
#include "mp4/MP4MoovReader.h"
#include "mp4/Mp4BoxTree.h"
#include "mp4/Mp4FileHandle.h"
#include "mp4/Mp4MovieFile.h"
#include "mp4/Mp4TrackSamples.h"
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
    // The size field counts its own 8 header bytes, so a payload of 10 bytes gives a size of 18.
    // `type` must have at least four characters.
    QByteArray b;
    MP4BoxIO::appendUInt32(b, quint32(8 + payload.size()));
    b.append(type, 4);
    b.append(payload);
    return b;
}

QByteArray artFullBox(const char* type, quint32 flags, const QByteArray& payload)
{
    QByteArray p;
    // The version byte and the 24 flag bits share one word; masking the flags keeps the version at
    // 0.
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

// The ID follows the version word and two times, which take 4 bytes each in version 0 (4 + 4 + 4 =
// 12) and 8 each in version 1 (4 + 8 + 8 = 20). 0 stands for a track without a readable tkhd.
quint32 trackId(const Mp4Box& trak)
{
    const Mp4Box* tkhd = trak.child("tkhd");
    if (!tkhd || tkhd->container || tkhd->payload.isEmpty())
        return 0;
    return MP4BoxIO::readUInt32(tkhd->payload, quint8(tkhd->payload.at(0)) == 0 ? 12 : 20);
}

// Removes every video track that the audio track lists in tref/chap, and
// those references. True when something was removed.
bool removeImageChapterTracks(Mp4Box& moov)
{
    using Mp4TrackSamples::handlerType;
    // Only the first audio track counts, the same one that imageTrackBuilder() links the pictures
    // to.
    Mp4Box* audio = nullptr;
    for (Mp4Box& b : moov.children)
        if (b.type == "trak" && handlerType(b) == "soun") {
            audio = &b;
            break;
        }
    if (!audio)
        return false;
    Mp4Box* tref = audio->child("tref");
    Mp4Box* chap = tref && tref->container ? tref->child("chap") : nullptr;
    if (!chap || chap->container)
        return false;
    const QList<quint32> ids = Mp4TrackSamples::chapterReferences(*audio);
    QList<quint32> video;
    for (const Mp4Box& b : moov.children)
        if (b.type == "trak" && handlerType(b) == "vide" && ids.contains(trackId(b)))
            video.append(trackId(b));
    if (video.isEmpty())
        return false;
    // References to other tracks, such as a chapter text track, are kept in their order.
    QByteArray kept;
    for (quint32 id : ids)
        if (!video.contains(id))
            MP4BoxIO::appendUInt32(kept, id);
    chap->payload = kept;
    // An emptied chap is taken out, and tref with it if nothing else is left inside, so no empty
    // reference box remains.
    if (kept.isEmpty()) {
        tref->removeChildren("chap");
        if (tref->children.empty())
            audio->removeChildren("tref");
    }
    // Erasing moves the children of moov, after which audio, tref and chap no longer point at the
    // right boxes. It has to stay the last step.
    std::erase_if(moov.children,
                  [&](const Mp4Box& b) { return b.type == "trak" && video.contains(trackId(b)); });
    return true;
}

// Minutes, whole seconds and the rest are converted one by one, and any fraction of a millisecond
// is dropped. 125.5 s gives 120000 + 5000 + 500 = 125500.
qint64 startMilliseconds(double start)
{
    const double minutes = std::trunc(start / 60.0);
    const double inMinute = std::fmod(start, 60.0);
    const double whole = std::floor(inMinute);
    return qint64(60'000.0 * minutes) + qint64(1000.0 * whole) + qint64((inMinute - whole) * 1000.0);
}

} // namespace

// m_what is made by description(), which reads the other two members, so the class must declare
// m_kind and m_detail ahead of it.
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

// Expects the pictures in order of start time. A chapter without its own picture takes the
// fallback, or else the picture before it; equal neighbours become one run. For A at 5 s, none at
// 60 s and B at 120 s this gives A from 0 and B from 120 without a fallback, and A, C, B from 0,
// 60 and 120 with fallback C.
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
        // Only chapters ahead of the first available picture get here; that picture will cover
        // their time too.
        if (!used)
            continue;
        if (!runs.isEmpty() && runs.last().image == *used)
            continue;
        // The first run is moved to 0 because the track stores only durations: its first sample
        // shows from the beginning in any case.
        runs.append(SampleRun{runs.isEmpty() ? 0.0 : std::max(0.0, start), *used});
    }
    return runs;
}

QList<SampleRun> runsFor(const QList<ChapterInfo>& chapters, const std::optional<QByteArray>& fallbackPicture,
                         const CancellationToken* token)
{
    // The fallback alone is not enough: without a picture of its own in some chapter, no track is
    // made.
    if (std::none_of(chapters.cbegin(), chapters.cend(), [](const ChapterInfo& c) { return c.artworkData.has_value(); }))
        return {};
    // Keyed by the picture's bytes, so one that many chapters share is normalized once. A failed
    // result is stored as well and not tried again.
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
    // The run durations are differences between neighbouring starts, so the order must be
    // ascending. The stable sort keeps chapters with equal starts in the order given.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const ChapterInfo& a, const ChapterInfo& b) { return a.startTime < b.startTime; });
    const QString tool = QStringLiteral("chapter artwork");
    QList<std::pair<double, std::optional<NormalizedImage>>> pictures;
    for (const ChapterInfo& chapter : ordered) {
        // Asked before each chapter, since normalizing a picture can take a while.
        if (token && token->isCancelled())
            throw ToolRunError::cancelled(tool);
        pictures.append({chapter.startTime, chapter.artworkData ? normalize(*chapter.artworkData) : std::nullopt});
    }
    const QList<SampleRun> runs = makeSampleRuns(pictures, fallback);
    // Last look at the token: from here on the writer works on the file and does not ask again.
    if (!runs.isEmpty() && token && token->isCancelled())
        throw ToolRunError::cancelled(tool);
    return runs;
}

void write(const QList<ChapterInfo>& chapters, const std::optional<QByteArray>& fallbackPicture, const QString& path,
           const CancellationToken* token, bool replaceExisting)
{
    // An empty list leaves the file untouched.
    const QList<SampleRun> runs = runsFor(chapters, fallbackPicture, token);
    if (!runs.isEmpty())
        insertImageTrack(runs, path, replaceExisting);
}

// Works on the raw moov bytes, with trakOffset and trakSize counted within that buffer; the 8
// skips the trak's own header. A tail of fewer than four bytes is ignored, so 10 bytes of content
// give two IDs.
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

// Counts in ticks of 1/600 s, hence milliseconds * 3 / 5. Starts of 0 and 60.5 s in a movie of 100
// s lie at ticks 0 and 36300, which gives durations of 36300 and 23700. Taking differences between
// converted starts keeps rounding from adding up over many chapters.
QList<quint32> sampleDurations(const QList<SampleRun>& runs, double movieSeconds)
{
    const qint64 movieTicks = qint64(std::round(movieSeconds * 600.0));
    QList<qint64> starts;
    for (const SampleRun& run : runs)
        starts.append(startMilliseconds(run.startTime) * 3 / 5);
    QList<quint32> out;
    for (qsizetype i = 0; i < starts.size(); ++i) {
        const qint64 end = i + 1 < starts.size() ? starts.at(i + 1) : movieTicks;
        // Two runs with the same start, or a last start beyond the end of the movie, would give
        // zero or less; each sample gets at least one tick.
        out.append(quint32(std::clamp<qint64>(end - starts.at(i), 1, 0xFFFFFFFFLL)));
    }
    return out;
}

// Returns the finished bytes of a whole trak box. movieDuration is in the movie's timescale and
// goes into tkhd, while the media times use 600 ticks per second. The samples must lie one after
// another from firstSampleOffset, in the order of `runs`.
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
    // The size fields of the sample description have 16 bits, so larger sizes are capped at 65535.
    const auto side = [](std::int64_t pixels) { return quint16(std::clamp<std::int64_t>(pixels, 0, 0xFFFF)); };
    const quint16 w = side(width);
    const quint16 h = side(height);
    const QList<quint32> durations = sampleDurations(runs, movieSeconds);
    quint64 mediaDuration = 0;
    for (quint32 d : durations)
        mediaDuration += d;

    QByteArray tkhd;
    // With the version word that artFullBox() puts in front, these two times place the track ID at
    // byte 12, where trackId() reads it.
    appendUInt32(tkhd, 0);
    appendUInt32(tkhd, 0);
    appendUInt32(tkhd, trackId);
    appendUInt32(tkhd, 0);
    appendUInt32(tkhd, movieDuration);
    tkhd += zeros(8);
    tkhd += zeros(8); // layer, alternate group, volume, reserved
    for (quint32 m : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u})
        appendUInt32(tkhd, m);
    // Track sizes are 16.16 fixed point: 600 pixels are stored as 0x02580000.
    appendUInt32(tkhd, quint32(w) << 16);
    appendUInt32(tkhd, quint32(h) << 16);

    QByteArray mdhd;
    appendUInt32(mdhd, 0);
    appendUInt32(mdhd, 0);
    // Must stay equal to the 600 in sampleDurations(), or the pictures would change at the wrong
    // times.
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

    // The sample description gives the first picture's own size, as a muxer
    // of one JPEG after another does: ffmpeg's decoder takes a first picture
    // much lower than the size given there for one field of an interlaced
    // frame, and then decodes none of the pictures. The track keeps the
    // largest size.
    QByteArray jpeg = zeros(6);
    appendUInt16(jpeg, 1);
    jpeg += zeros(16);
    appendUInt16(jpeg, runs.isEmpty() ? w : side(runs.first().image.pixelWidth));
    appendUInt16(jpeg, runs.isEmpty() ? h : side(runs.first().image.pixelHeight));
    appendUInt32(jpeg, 0x00480000);
    appendUInt32(jpeg, 0x00480000);
    appendUInt32(jpeg, 0);
    appendUInt16(jpeg, 1);
    QByteArray compressor(32, '\0');
    // A length byte followed by that many characters, in a field of fixed 32 bytes; a new name
    // needs its own length here.
    compressor[0] = char(12);
    compressor.replace(1, 12, "Photo - JPEG");
    jpeg += compressor;
    appendUInt16(jpeg, 0x0018);
    appendUInt16(jpeg, 0xFFFF);

    QByteArray stsd;
    appendUInt32(stsd, 1);
    stsd += artBox("jpeg", jpeg);

    QByteArray stts;
    // One entry per run, each for a single sample. The count is taken from `runs`, which is right
    // because sampleDurations() returns one duration per run.
    appendUInt32(stts, quint32(runs.size()));
    for (quint32 d : durations) {
        appendUInt32(stts, 1);
        appendUInt32(stts, d);
    }
    QByteArray stsc;
    // A single entry says that chunk 1 holds all the samples. That is why one offset in stco is
    // enough, and why no other data may lie between the pictures.
    appendUInt32(stsc, 1);
    appendUInt32(stsc, 1);
    appendUInt32(stsc, quint32(runs.size()));
    appendUInt32(stsc, 1);
    QByteArray stsz;
    // A common size of 0 tells the reader that a size for each sample follows.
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

// The JPEG data end to end, in the same order as the sizes in stsz, since a reader finds each
// picture by adding up the sizes before it.
QByteArray pictureData(const QList<SampleRun>& runs)
{
    QByteArray pictures;
    for (const SampleRun& run : runs)
        pictures.append(run.image.jpegData);
    return pictures;
}

ImageTrackBuilder imageTrackBuilder(const Mp4Box& original, const QList<SampleRun>& runs,
                                    std::optional<quint64> playingDuration, bool replaceExisting)
{
    // Works on a copy, so the caller's box tree stays as it was read. insertImageTrack() still
    // needs that tree to find the media of a replaced track.
    Mp4Box moov = original;
    if (replaceExisting && removeImageChapterTracks(moov))
        artworkLog(QStringLiteral("replacing the chapter-image track the file already had"));
    // The writer keeps to the 32-bit size fields it was made for.
    if (moov.sizeForm == Mp4Box::SizeForm::wide)
        throw WriterError::malformedMoov(QStringLiteral("64-bit moov size"));

    // mvhd
    const Mp4Box* mvhd = moov.child("mvhd");
    if (!mvhd || mvhd->container)
        throw WriterError::malformedMoov(QStringLiteral("no mvhd"));
    const QByteArray& header = mvhd->payload;
    if (header.isEmpty())
        throw WriterError::malformedMoov(QStringLiteral("mvhd truncated"));
    const bool v0 = quint8(header.at(0)) == 0;
    // In version 1 the two times and the duration are 8 bytes instead of 4, which moves the next
    // track ID by 12 bytes, from 96 to 108. The size check below also covers the timescale and
    // duration, which lie ahead of it.
    const qint64 nextAt = v0 ? 96 : 108;
    if (header.size() < nextAt + 4)
        throw WriterError::malformedMoov(QStringLiteral("mvhd too small for next_track_ID"));
    const quint32 timescale = MP4BoxIO::readUInt32(header, v0 ? 12 : 20);
    // A duration passed in takes the place of the one in mvhd and must use the same timescale.
    const quint64 duration = playingDuration.value_or(v0 ? MP4BoxIO::readUInt32(header, 16)
                                                         : MP4BoxIO::readUInt64(header, 24));
    if (timescale == 0)
        throw WriterError::malformedMoov(QStringLiteral("mvhd timescale is 0"));
    // The new tkhd is version 0 and has only 32 bits for the duration.
    if (duration > 0xFFFFFFFFull)
        throw WriterError::movieTooLong();
    const double movieSeconds = double(duration) / double(timescale);
    const quint32 nextTrackId = MP4BoxIO::readUInt32(header, nextAt);

    // Tracks
    QList<ArtTrack> tracks;
    // An index and not a pointer, because the build function below works on its own copy of the
    // tree, where only the position still holds.
    std::optional<std::size_t> audioIndex;
    for (std::size_t i = 0; i < moov.children.size(); ++i) {
        const Mp4Box& trak = moov.children[i];
        if (trak.type != "trak")
            continue;
        const Mp4Box* tkhd = trak.child("tkhd");
        const Mp4Box* hdlr = trak.path({"mdia", "hdlr"});
        if (!tkhd || !hdlr)
            continue;
        if (tkhd->container || tkhd->payload.isEmpty())
            throw WriterError::malformedMoov(QStringLiteral("tkhd truncated"));
        // The handler type follows two 4-byte fields, so it begins at byte 8.
        const QByteArray handler = hdlr->payload.mid(8, 4);
        tracks.append({trackId(trak), handler});
        if (!audioIndex && handler == "soun")
            audioIndex = i;
    }
    if (!audioIndex)
        throw WriterError::audioTrackNotFound();
    if (moov.children[*audioIndex].sizeForm == Mp4Box::SizeForm::wide)
        throw WriterError::malformedMoov(QStringLiteral("64-bit audio trak size"));
    // If the header's next ID cannot be used, the new one is one above the highest found: tracks
    // 1, 2 and 5 give 6. The header field is then left as it is.
    const bool nextUsable = nextTrackId != 0 && nextTrackId != 0xFFFFFFFFu;
    quint32 newId = nextTrackId;
    if (!nextUsable) {
        quint32 highest = 0;
        for (const ArtTrack& t : tracks)
            highest = std::max(highest, t.id);
        newId = highest + 1;
    }
    // Reached with such a reference only if it was not removed above. References to tracks with
    // other handlers do not count.
    for (quint32 id : Mp4TrackSamples::chapterReferences(moov.children[*audioIndex]))
        for (const ArtTrack& t : tracks)
            if (t.id == id && t.handler == "vide")
                throw WriterError::imageTrackAlreadyPresent();

    // The new moov for pictures whose first byte lies at `dataStart`.
    ImageTrackBuilder result;
    result.trackId = newId;
    // Captures by value, so the function outlives this call. Each call starts from a fresh copy of
    // the moov, so it can be run again with another position without adding a second track.
    result.build = [=](qint64 dataStart) {
        // The position is stored in stco, whose entries have 32 bits.
        if (dataStart < 0 || quint64(dataStart) > 0xFFFFFFFFull)
            throw WriterError::movieTooLong();
        Mp4Box out = moov;
        if (nextUsable)
            MP4BoxIO::writeUInt32(out.child("mvhd")->payload, nextAt, nextTrackId + 1);
        // The chapter reference from the audio track.
        QByteArray id4;
        MP4BoxIO::appendUInt32(id4, newId);
        Mp4Box& audio = out.children[*audioIndex];
        Mp4Box* tref = audio.child("tref");
        Mp4Box* chap = tref ? tref->child("chap") : nullptr;
        // Four cases: an existing chap gets the ID behind those it has; a tref with children gets
        // a new chap; a tref held as plain bytes gets the chap box as bytes; without a tref both
        // boxes are made.
        if (chap && !chap->container)
            chap->payload.append(id4);
        else if (tref && tref->container)
            tref->children.push_back(Mp4Box::leaf("chap", id4));
        else if (tref)
            tref->payload.append(artBox("chap", id4));
        else
            audio.children.push_back(Mp4Box::node("tref", {Mp4Box::leaf("chap", id4)}));
        auto trak = Mp4Box::parse(makeImageTrak(newId, quint32(duration), runs, quint32(dataStart), movieSeconds));
        if (!trak)
            throw WriterError::malformedMoov(QStringLiteral("image track"));
        // Adding a child may move the others in memory, so the work on `audio` and its boxes must
        // be done before this.
        out.children.push_back(std::move(*trak));
        return out;
    };
    return result;
}

void insertImageTrack(const QList<SampleRun>& runs, const QString& path, bool replaceExisting)
{
    const MP4MoovReader::MoovBuffer buffer = MP4MoovReader::read(path);
    auto parsed = Mp4Box::parse(buffer.data);
    if (!parsed || !parsed->container)
        throw WriterError::malformedMoov(QStringLiteral("its boxes do not parse"));
    // A fragmented book's mvhd times only what its moov holds: the last
    // picture runs to the end of the sound its fragments hold.
    Mp4MovieFile movie = Mp4MovieFile::open(path);
    // Runs ahead of any write, so a moov it refuses leaves the file unchanged.
    const ImageTrackBuilder track = imageTrackBuilder(*parsed, runs, movie.playingDuration(), replaceExisting);
    const auto& build = track.build;
    const QByteArray pictures = pictureData(runs);

    if (buffer.isLastBox) {
        // The pictures take the old moov's place, the new moov follows them.
        const qint64 at = qint64(buffer.fileOffset);
        // The new mdat begins where the old moov did, and its header takes 8 bytes: a moov at
        // 1000000 puts the first picture at 1000008. Media ahead of that point does not move, so
        // the offsets of the other tracks stay valid.
        const Mp4Box built = build(at + 8);
        QByteArray region;
        // The length again includes the 8 header bytes, matching the `at + 8` above.
        MP4BoxIO::appendUInt32(region, quint32(8 + pictures.size()));
        region.append("mdat", 4);
        region.append(pictures);
        region.append(built.serialize(true));
        Mp4MovieFile::replaceLastMoov(path, at, region, [](const Mp4FileError& rollbackError) {
            artworkLog(QStringLiteral("ROLLBACK FAILED after write error \u2014 file may be corrupt: ")
                       + rollbackError.description());
        });
        // The pictures of a track this one replaced are no longer read.
        try {
            // The new track is already in place here, so an error of this kind costs only disk
            // space and is logged instead of passed on. It takes the tree as it was read, which
            // still lists the old track.
            Mp4MovieFile::releaseReplacedMedia(path, *parsed);
        } catch (const Mp4FileError& e) {
            artworkLog(QStringLiteral("the replaced pictures could not be freed: ") + e.description());
        }
    } else {
        // A moov in front of the media: a new moov behind the pictures at the
        // end, the old one turned into a free box once the new one is there.
        movie.commit(build, pictures);
    }
    artworkLog(QStringLiteral("image track written: %1 samples, %2 bytes, track id %3")
                   .arg(runs.size())
                   .arg(pictures.size())
                   .arg(track.trackId)
               + (buffer.isLastBox ? QString() : QStringLiteral(" (faststart layout, old moov freed)")));
}

} // namespace ChapterArtworkTrackWriter
