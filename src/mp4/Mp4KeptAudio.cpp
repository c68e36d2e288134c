#include "mp4/Mp4KeptAudio.h"

#include "mp4/MP4BoxIO.h"
#include "mp4/Mp4TrackSamples.h"
#include "platform/DecodedAudio.h"

#include <algorithm>

namespace Mp4KeptAudio {

namespace {

QByteArray u32(quint32 v)
{
    QByteArray b;
    MP4BoxIO::appendUInt32(b, v);
    return b;
}

// The chunks of a track worth reading: its first and last, and those on
// both sides of every place where the amount its chunks moved by changes.
QList<quint32> chunksToRead(const std::vector<qint64>& was, const std::vector<qint64>& is)
{
    QList<quint32> chunks;
    if (was.empty())
        return chunks;
    chunks << 0 << quint32(was.size() - 1);
    for (std::size_t i = 1; i < was.size() && i < is.size(); ++i)
        if (is[i] - was[i] != is[i - 1] - was[i - 1])
            chunks << quint32(i - 1) << quint32(i);
    return chunks;
}

const Mp4Box* trackWithId(const Mp4Box& moov, quint32 id)
{
    for (const Mp4Box* trak : Mp4TrackSamples::soundTracks(moov))
        if (Mp4TrackSamples::trackId(*trak) == id)
            return trak;
    return nullptr;
}

} // namespace

QByteArray excerpt(const Mp4Box& moov, const Mp4Box& trak, const QList<QByteArray>& samples,
                   const QByteArray& fileType)
{
    const auto leaf = [](const char* type, const QByteArray& payload) { return Mp4Box::leaf(type, payload); };
    const auto childOr = [](const Mp4Box* parent, const char* type, const Mp4Box& fallback) {
        const Mp4Box* b = parent ? parent->child(type) : nullptr;
        return b ? *b : fallback;
    };
    QByteArray ftyp = fileType;
    if (ftyp.size() < 8) {
        ftyp = "isom";
        ftyp += u32(0x200) + "isommp41";
    }

    const Mp4Box* mdia = trak.child("mdia");
    const Mp4Box* minf = mdia ? mdia->child("minf") : nullptr;
    const Mp4Box* stbl = minf ? minf->child("stbl") : nullptr;

    QByteArray stts = u32(0) + u32(1) + u32(quint32(samples.size())) + u32(1024);
    QByteArray stsc = u32(0) + u32(1) + u32(1) + u32(quint32(samples.size())) + u32(1);
    QByteArray stsz = u32(0) + u32(0) + u32(quint32(samples.size()));
    qint64 bytes = 0;
    for (const QByteArray& sample : samples) {
        stsz += u32(quint32(sample.size()));
        bytes += sample.size();
    }
    // The data reference names this file itself (flag 1), whatever the track's did.
    const Mp4Box dinf = Mp4Box::node("dinf", {leaf("dref", u32(0) + u32(1) + u32(12) + "url " + u32(1))});
    std::vector<Mp4Box> tables{childOr(stbl, "stsd", leaf("stsd", u32(0) + u32(0))), leaf("stts", stts),
                               leaf("stsc", stsc), leaf("stsz", stsz), leaf("stco", u32(0) + u32(1) + u32(0))};
    std::vector<Mp4Box> media;
    if (minf && minf->container)
        for (const Mp4Box& child : minf->children)
            if (child.type != "stbl" && child.type != "dinf")
                media.push_back(child);
    media.push_back(dinf);
    media.push_back(Mp4Box::node("stbl", std::move(tables)));
    std::vector<Mp4Box> mdiaChildren;
    if (mdia && mdia->container)
        for (const Mp4Box& child : mdia->children)
            if (child.type == "mdhd" || child.type == "hdlr")
                mdiaChildren.push_back(child);
    mdiaChildren.push_back(Mp4Box::node("minf", std::move(media)));
    std::vector<Mp4Box> trakChildren;
    if (const Mp4Box* tkhd = trak.child("tkhd"))
        trakChildren.push_back(*tkhd);
    trakChildren.push_back(Mp4Box::node("mdia", std::move(mdiaChildren)));
    std::vector<Mp4Box> moovChildren;
    if (const Mp4Box* mvhd = moov.child("mvhd"))
        moovChildren.push_back(*mvhd);
    moovChildren.push_back(Mp4Box::node("trak", std::move(trakChildren)));
    Mp4Box built = Mp4Box::node("moov", std::move(moovChildren));

    // The one chunk starts right after the mdat's header, behind the moov.
    const qint64 dataAt = 8 + ftyp.size() + built.serializedSize() + 8;
    Mp4Box* co = built.path({"trak", "mdia", "minf", "stbl", "stco"});
    MP4BoxIO::writeUInt32(co->payload, 8, quint32(dataAt));

    QByteArray file;
    file.reserve(dataAt + bytes);
    file += u32(quint32(8 + ftyp.size())) + "ftyp" + ftyp;
    file += built.serialize();
    file += u32(quint32(8 + bytes)) + "mdat";
    for (const QByteArray& sample : samples)
        file += sample;
    return file;
}

std::optional<QString> problem(const Mp4Box& before, const Reader& readBefore, const Mp4Box& after,
                               const Reader& readAfter, const Moved& moved)
{
    if (auto misplaced = Mp4TrackSamples::movedChunksProblem(before, after, moved))
        return misplaced;
    const std::vector<const Mp4Box*> sounds = Mp4TrackSamples::soundTracks(before);
    // The file's brands decide how a reader takes some sample descriptions.
    QByteArray fileType;
    if (const QByteArray head = readBefore(0, 8); head.size() == 8 && head.mid(4, 4) == "ftyp") {
        const qint64 size = MP4BoxIO::readUInt32(head, 0);
        if (size >= 16 && size <= 4096)
            fileType = readBefore(8, size - 8);
    }
    if (sounds.empty())
        return QStringLiteral("its audio does not decode: it has no audio track");
    for (const Mp4Box* trak : sounds) {
        const quint32 id = Mp4TrackSamples::trackId(*trak);
        const Mp4Box* now = trackWithId(after, id);
        const auto was = Mp4TrackSamples::chunkOffsets(*trak);
        const auto is = now ? Mp4TrackSamples::chunkOffsets(*now) : std::nullopt;
        if (!now || !was || !is)
            return QStringLiteral("the chunks of its audio track %1 cannot be compared").arg(id);
        const QList<quint32> chunks = chunksToRead(*was, *is);
        const QList<Mp4SampleRef> old = Mp4TrackSamples::chunkEdgeSamples(*trak, chunks, edgeSamples);
        const QList<Mp4SampleRef> placed = Mp4TrackSamples::chunkEdgeSamples(*now, chunks, edgeSamples);
        if (old.size() != placed.size())
            return QStringLiteral("the samples of its audio track %1 cannot be compared").arg(id);
        if (old.isEmpty())
            continue;
        QList<QByteArray> samples;
        for (qsizetype i = 0; i < old.size(); ++i) {
            const QByteArray bytes = readBefore(old[i].offset, old[i].size);
            if (bytes.size() != old[i].size)
                return QStringLiteral("its audio track %1 has a sample at byte %2 it cannot read")
                    .arg(id)
                    .arg(old[i].offset);
            if (readAfter(placed[i].offset, placed[i].size) != bytes)
                return QStringLiteral("the sample of its audio track %1 at byte %2 would no longer hold its bytes")
                    .arg(id)
                    .arg(placed[i].offset);
            samples.append(bytes);
        }
        QString why;
        const auto decoded = DecodedAudio::countSamplesInMemory(excerpt(after, *now, samples, fileType), &why);
        if (!decoded)
            return QStringLiteral("its audio does not decode: %1 (audio track %2)").arg(why).arg(id);
        if (*decoded <= 0)
            return QStringLiteral("its audio does not decode: its audio track %1 gives no sound").arg(id);
    }
    return std::nullopt;
}

} // namespace Mp4KeptAudio
