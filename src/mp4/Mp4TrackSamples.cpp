#include "mp4/Mp4TrackSamples.h"

#include "mp4/MP4BoxIO.h"

#include <algorithm>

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
    // The table's runs are in chunk order: one pass over it for all chunks
    // (a table of a million runs must not be read once per chunk).
    qsizetype sample = 0;
    quint32 entry = 0;
    quint32 perChunk = 0;
    for (qsizetype chunk = 0; chunk < chunks.size() && sample < sizes.size() && sample < starts.size(); ++chunk) {
        while (entry < entries && MP4BoxIO::readUInt32(*stsc, 8 + 12 * qint64(entry)) <= quint32(chunk + 1)) {
            perChunk = MP4BoxIO::readUInt32(*stsc, 12 + 12 * qint64(entry));
            ++entry;
        }
        qint64 at = chunks[chunk];
        for (quint32 i = 0; i < perChunk && sample < sizes.size() && sample < starts.size(); ++i, ++sample) {
            out.append({at, sizes[sample], starts[sample]});
            at += sizes[sample];
        }
    }
    return out;
}

bool chunkExtents(const Mp4Box& trak, QList<std::pair<qint64, qint64>>* extents)
{
    extents->clear();
    const Mp4Box* stbl = trak.path({"mdia", "minf", "stbl"});
    if (!stbl || !stbl->container)
        return true; // a track without samples points at nothing
    const auto table = [&](const char* type) -> const QByteArray* {
        const Mp4Box* b = stbl->child(type);
        return b && !b->container ? &b->payload : nullptr;
    };
    const auto fits = [](const QByteArray& p, quint32 count, int width, int headerBytes) {
        return qint64(headerBytes) + qint64(count) * width <= p.size();
    };
    const QByteArray* stsz = table("stsz");
    const QByteArray* stsc = table("stsc");
    const QByteArray* stco = table("stco");
    const QByteArray* co64 = stco ? nullptr : table("co64");
    if (!stsz && !stco && !co64)
        return true;
    if (!stsz || stsz->size() < 12 || !stsc || stsc->size() < 8 || (!stco && !co64))
        return false;
    const quint32 fixed = MP4BoxIO::readUInt32(*stsz, 4);
    const quint32 sampleCount = MP4BoxIO::readUInt32(*stsz, 8);
    if (fixed == 0 && !fits(*stsz, sampleCount, 4, 12))
        return false;
    const QByteArray& offsets = stco ? *stco : *co64;
    const int width = stco ? 4 : 8;
    if (offsets.size() < 8)
        return false;
    const quint32 chunkCount = MP4BoxIO::readUInt32(offsets, 4);
    if (!fits(offsets, chunkCount, width, 8))
        return false;
    const quint32 entries = MP4BoxIO::readUInt32(*stsc, 4);
    if (!fits(*stsc, entries, 12, 8))
        return false;
    extents->reserve(qsizetype(chunkCount));
    quint32 entry = 0;
    quint32 perChunk = 0;
    quint64 sample = 0;
    for (quint32 chunk = 0; chunk < chunkCount && sample < sampleCount; ++chunk) {
        while (entry < entries && MP4BoxIO::readUInt32(*stsc, 8 + 12 * qint64(entry)) <= chunk + 1) {
            perChunk = MP4BoxIO::readUInt32(*stsc, 12 + 12 * qint64(entry));
            ++entry;
        }
        const qint64 at = stco ? qint64(MP4BoxIO::readUInt32(offsets, 8 + 4 * qint64(chunk)))
                               : qint64(MP4BoxIO::readUInt64(offsets, 8 + 8 * qint64(chunk)));
        const quint64 inChunk = std::min<quint64>(perChunk, sampleCount - sample);
        quint64 bytes = 0;
        if (fixed) {
            bytes = inChunk * fixed;
        } else {
            for (quint64 i = 0; i < inChunk; ++i)
                bytes += MP4BoxIO::readUInt32(*stsz, 12 + 4 * qint64(sample + i));
        }
        if (at < 0 || bytes > (quint64(1) << 62))
            return false;
        sample += inChunk;
        extents->append({at, qint64(bytes)});
    }
    return true;
}

} // namespace Mp4TrackSamples
