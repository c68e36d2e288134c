#include "mp4/Mp4KeptAudio.h"

#include "mp4/MP4BoxIO.h"
#include "mp4/Mp4TrackSamples.h"
#include "platform/DecodedAudio.h"

#include <QHash>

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
    for (const Mp4Box& trak : moov.children)
        if (trak.type == "trak" && Mp4TrackSamples::trackId(trak) == id)
            return &trak;
    return nullptr;
}

// The boxes of a sample table that list something per sample: they go with
// the samples a skeleton leaves out.
bool perSampleTable(const QByteArray& type)
{
    static const QList<QByteArray> types {"stts", "ctts", "stsc", "stsz", "stz2", "stco", "co64", "stss",
                                          "stps", "sdtp", "sbgp", "subs", "saiz", "saio", "cslg"};
    return types.contains(type);
}

// `trak` with its sample tables listing `samples` only, in one chunk at
// `dataAt`, everything else as it was. A track without sample tables stays
// as it is.
Mp4Box reducedTrack(const Mp4Box& trak, const QList<QByteArray>& samples, qint64 dataAt)
{
    Mp4Box out = trak;
    Mp4Box* minf = out.container ? out.path({"mdia", "minf"}) : nullptr;
    Mp4Box* stbl = minf && minf->container ? minf->child("stbl") : nullptr;
    if (!stbl || !stbl->container)
        return out;
    std::erase_if(stbl->children, [](const Mp4Box& b) { return perSampleTable(b.type); });
    const quint32 n = quint32(samples.size());
    QByteArray stsz = u32(0) + u32(0) + u32(n);
    for (const QByteArray& sample : samples)
        stsz += u32(quint32(sample.size()));
    stbl->children.push_back(Mp4Box::leaf("stts", u32(0) + u32(n > 0 ? 1 : 0) + (n > 0 ? u32(n) + u32(1024) : "")));
    stbl->children.push_back(
        Mp4Box::leaf("stsc", u32(0) + u32(n > 0 ? 1 : 0) + (n > 0 ? u32(1) + u32(n) + u32(1) : "")));
    stbl->children.push_back(Mp4Box::leaf("stsz", stsz));
    stbl->children.push_back(Mp4Box::leaf("stco", u32(0) + u32(n > 0 ? 1 : 0) + (n > 0 ? u32(quint32(dataAt)) : "")));
    return out;
}

} // namespace

QByteArray skeleton(const Mp4Box& moov, const QHash<quint32, QList<QByteArray>>& samples, const QByteArray& fileType)
{
    QByteArray ftyp = fileType;
    if (ftyp.size() < 8) {
        ftyp = "isom";
        ftyp += u32(0x200) + "isommp41";
    }
    const QByteArray head = u32(quint32(8 + ftyp.size())) + "ftyp" + ftyp;
    // The tracks in the moov's order, each one's samples back to back in one
    // mdat behind the moov; the moov's size does not depend on where they lie.
    const auto build = [&](qint64 mdatAt) {
        Mp4Box out = Mp4Box::node(moov.type, {}, moov.prefix);
        qint64 at = mdatAt + 8;
        for (const Mp4Box& child : moov.children) {
            // A skeleton has no fragments to prepare for.
            if (child.type == "mvex")
                continue;
            if (child.type != "trak") {
                out.children.push_back(child);
                continue;
            }
            const QList<QByteArray> own = samples.value(Mp4TrackSamples::trackId(child));
            out.children.push_back(reducedTrack(child, own, at));
            for (const QByteArray& sample : own)
                at += sample.size();
        }
        return out;
    };
    const qint64 moovSize = build(0).serializedSize();
    const Mp4Box built = build(head.size() + moovSize);
    QByteArray media;
    for (const Mp4Box& child : moov.children)
        if (child.type == "trak")
            for (const QByteArray& sample : samples.value(Mp4TrackSamples::trackId(child)))
                media += sample;
    return head + built.serialize() + u32(quint32(8 + media.size())) + "mdat" + media;
}

namespace {

// The bytes of `picked` read through `read`; nothing when one is short.
std::optional<QList<QByteArray>> readSamples(const QList<Mp4SampleRef>& picked, const Reader& read)
{
    QList<QByteArray> bytes;
    for (const Mp4SampleRef& s : picked) {
        QByteArray b = read(s.offset, s.size);
        if (b.size() != s.size)
            return std::nullopt;
        bytes.append(std::move(b));
    }
    return bytes;
}

// The first and last samples of every track of `moov` but the audio
// tracks: what a reader meets of them when it opens the file.
void addOtherTracks(const Mp4Box& moov, const Reader& read, QHash<quint32, QList<QByteArray>>* samples)
{
    for (const Mp4Box& trak : moov.children) {
        if (trak.type != "trak" || !trak.container || Mp4TrackSamples::handlerType(trak) == "soun")
            continue;
        const auto offsets = Mp4TrackSamples::chunkOffsets(trak);
        if (!offsets || offsets->empty())
            continue;
        const QList<Mp4SampleRef> picked =
            Mp4TrackSamples::chunkEdgeSamples(trak, {0, quint32(offsets->size() - 1)}, 1);
        if (const auto bytes = readSamples(picked, read))
            samples->insert(Mp4TrackSamples::trackId(trak), *bytes);
    }
}

} // namespace

std::optional<QString> problem(const Mp4Box& before, const Reader& readBefore, const Mp4Box& after,
                               const Reader& readAfter, const Moved& moved)
{
    if (auto misplaced = Mp4TrackSamples::movedChunksProblem(before, after, moved))
        return misplaced;
    const std::vector<const Mp4Box*> sounds = Mp4TrackSamples::soundTracks(before);
    if (sounds.empty())
        return QStringLiteral("its audio does not decode: it has no audio track");
    // The file's brands decide how a reader takes some sample descriptions.
    QByteArray fileType;
    if (const QByteArray head = readBefore(0, 8); head.size() == 8 && head.mid(4, 4) == "ftyp") {
        const qint64 size = MP4BoxIO::readUInt32(head, 0);
        if (size >= 16 && size <= 4096)
            fileType = readBefore(8, size - 8);
    }
    QHash<quint32, QList<QByteArray>> was;
    QHash<quint32, QList<QByteArray>> is;
    for (const Mp4Box* trak : sounds) {
        const quint32 id = Mp4TrackSamples::trackId(*trak);
        const Mp4Box* now = trackWithId(after, id);
        const auto oldOffsets = Mp4TrackSamples::chunkOffsets(*trak);
        const auto newOffsets = now ? Mp4TrackSamples::chunkOffsets(*now) : std::nullopt;
        if (!now || !oldOffsets || !newOffsets)
            return QStringLiteral("the chunks of its audio track %1 cannot be compared").arg(id);
        const QList<quint32> chunks = chunksToRead(*oldOffsets, *newOffsets);
        const QList<Mp4SampleRef> oldSamples = Mp4TrackSamples::chunkEdgeSamples(*trak, chunks, edgeSamples);
        const QList<Mp4SampleRef> newSamples = Mp4TrackSamples::chunkEdgeSamples(*now, chunks, edgeSamples);
        if (oldSamples.size() != newSamples.size())
            return QStringLiteral("the samples of its audio track %1 cannot be compared").arg(id);
        const auto oldBytes = readSamples(oldSamples, readBefore);
        if (!oldBytes)
            return QStringLiteral("its audio track %1 has a sample it cannot read").arg(id);
        const auto newBytes = readSamples(newSamples, readAfter);
        for (qsizetype i = 0; i < oldSamples.size(); ++i)
            if (!newBytes || newBytes->at(i) != oldBytes->at(i))
                return QStringLiteral("the sample of its audio track %1 at byte %2 would no longer hold its bytes")
                    .arg(id)
                    .arg(newSamples[i].offset);
        was.insert(id, *oldBytes);
        is.insert(id, *newBytes);
    }
    addOtherTracks(before, readBefore, &was);
    addOtherTracks(after, readAfter, &is);

    // Both movies as a reader opens them, each with those samples only: the
    // one the file is now must decode, and the one the write leaves must
    // decode to as many samples.
    QString why;
    const auto samplesBefore = DecodedAudio::countSamplesInMemory(skeleton(before, was, fileType), &why);
    if (!samplesBefore)
        return QStringLiteral("its audio does not decode: %1").arg(why);
    const auto samplesAfter = DecodedAudio::countSamplesInMemory(skeleton(after, is, fileType), &why);
    if (!samplesAfter)
        return QStringLiteral("its audio would no longer decode: %1").arg(why);
    if (*samplesAfter != *samplesBefore)
        return QStringLiteral("its audio would decode to %1 samples where it decodes to %2")
            .arg(*samplesAfter)
            .arg(*samplesBefore);
    return std::nullopt;
}

} // namespace Mp4KeptAudio
