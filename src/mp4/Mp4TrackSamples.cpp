#include "mp4/Mp4TrackSamples.h"

#include "mp4/MP4BoxIO.h"

namespace Mp4TrackSamples {

QByteArray handlerType(const Mp4Box& trak)
{
    const Mp4Box* hdlr = trak.path({"mdia", "hdlr"});
    return hdlr && !hdlr->container ? hdlr->payload.mid(8, 4) : QByteArray();
}

quint32 trackId(const Mp4Box& trak)
{
    const Mp4Box* tkhd = trak.child("tkhd");
    if (!tkhd || tkhd->container || tkhd->payload.isEmpty())
        return 0;
    return MP4BoxIO::readUInt32(tkhd->payload, tkhd->payload.at(0) == 1 ? 20 : 12);
}

QList<quint32> chapterReferences(const Mp4Box& trak)
{
    QList<quint32> ids;
    const Mp4Box* chap = trak.path({"tref", "chap"});
    if (!chap || chap->container)
        return ids;
    for (qint64 i = 0; i + 4 <= chap->payload.size(); i += 4)
        ids.append(MP4BoxIO::readUInt32(chap->payload, i));
    return ids;
}

quint32 mediaTimescale(const Mp4Box& trak)
{
    const Mp4Box* mdhd = trak.path({"mdia", "mdhd"});
    if (!mdhd || mdhd->container || mdhd->payload.isEmpty())
        return 0;
    return MP4BoxIO::readUInt32(mdhd->payload, mdhd->payload.at(0) == 1 ? 20 : 12);
}

QList<Mp4SampleRef> samples(const Mp4Box& trak, int limit)
{
    QList<Mp4SampleRef> out;
    const Mp4Box* stbl = trak.path({"mdia", "minf", "stbl"});
    if (!stbl || !stbl->container)
        return out;
    const auto table = [&](const char* type) -> const QByteArray* {
        const Mp4Box* b = stbl->child(type);
        return b && !b->container ? &b->payload : nullptr;
    };
    const auto entriesFit = [](const QByteArray& p, quint32 count, int width, int headerBytes) {
        return qint64(headerBytes) + qint64(count) * width <= p.size();
    };

    QList<qint64> sizes;
    if (const QByteArray* stsz = table("stsz"); stsz && stsz->size() >= 12) {
        const quint32 fixed = MP4BoxIO::readUInt32(*stsz, 4);
        const quint32 n = MP4BoxIO::readUInt32(*stsz, 8);
        if (fixed == 0 && !entriesFit(*stsz, n, 4, 12))
            return out;
        for (quint32 i = 0; i < n && sizes.size() < limit; ++i)
            sizes.append(fixed ? fixed : MP4BoxIO::readUInt32(*stsz, 12 + 4 * qint64(i)));
    }
    QList<qint64> starts;
    if (const QByteArray* stts = table("stts"); stts && stts->size() >= 8) {
        const quint32 runs = MP4BoxIO::readUInt32(*stts, 4);
        if (!entriesFit(*stts, runs, 8, 8))
            return out;
        qint64 t = 0;
        for (quint32 r = 0; r < runs && starts.size() < sizes.size(); ++r) {
            const quint32 count = MP4BoxIO::readUInt32(*stts, 8 + 8 * qint64(r));
            const quint32 delta = MP4BoxIO::readUInt32(*stts, 12 + 8 * qint64(r));
            for (quint32 i = 0; i < count && starts.size() < sizes.size(); ++i, t += delta)
                starts.append(t);
        }
    }
    QList<qint64> chunks;
    if (const QByteArray* stco = table("stco"); stco && stco->size() >= 8) {
        const quint32 n = MP4BoxIO::readUInt32(*stco, 4);
        if (!entriesFit(*stco, n, 4, 8))
            return out;
        for (quint32 i = 0; i < n && chunks.size() < limit; ++i)
            chunks.append(MP4BoxIO::readUInt32(*stco, 8 + 4 * qint64(i)));
    } else if (const QByteArray* co64 = table("co64"); co64 && co64->size() >= 8) {
        const quint32 n = MP4BoxIO::readUInt32(*co64, 4);
        if (!entriesFit(*co64, n, 8, 8))
            return out;
        for (quint32 i = 0; i < n && chunks.size() < limit; ++i)
            chunks.append(qint64(MP4BoxIO::readUInt64(*co64, 8 + 8 * qint64(i))));
    }
    const QByteArray* stsc = table("stsc");
    if (!stsc || stsc->size() < 8)
        return out;
    const quint32 entries = MP4BoxIO::readUInt32(*stsc, 4);
    if (!entriesFit(*stsc, entries, 12, 8))
        return out;
    qsizetype sample = 0;
    for (qsizetype chunk = 0; chunk < chunks.size() && sample < sizes.size() && sample < starts.size(); ++chunk) {
        quint32 perChunk = 0;
        for (quint32 e = 0; e < entries; ++e)
            if (MP4BoxIO::readUInt32(*stsc, 8 + 12 * qint64(e)) <= quint32(chunk + 1))
                perChunk = MP4BoxIO::readUInt32(*stsc, 12 + 12 * qint64(e));
        qint64 at = chunks[chunk];
        for (quint32 i = 0; i < perChunk && sample < sizes.size() && sample < starts.size(); ++i, ++sample) {
            out.append({at, sizes[sample], starts[sample]});
            at += sizes[sample];
        }
    }
    return out;
}

} // namespace Mp4TrackSamples
