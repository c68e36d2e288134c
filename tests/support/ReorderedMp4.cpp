/*
 * Rewrites an MP4 so that its packets lie in another file order while the sample table keeps their
 * playing order. The packets are copied one by one in the order layout() gives, each one's new
 * place is noted under its decoding number, and the chunk tables are rebuilt from those places
 * before everything is written out.
 */
#include "ReorderedMp4.h"

#include "mp4/MP4BoxIO.h"
#include "mp4/Mp4MovieFile.h"
#include "mp4/Mp4TrackSamples.h"

#include <QFile>

#include <algorithm>
#include <limits>

namespace ReorderedMp4 {

QList<qsizetype> layout(qsizetype count, Order order)
{
    QList<qsizetype> out;
    out.reserve(count);
    switch (order) {
    case Order::reversed:
        for (qsizetype i = count - 1; i >= 0; --i)
            out << i;
        break;
    case Order::halves:
        for (qsizetype start : {0, 1})
            for (qsizetype i = start; i < count; i += 2)
                out << i;
        break;
    case Order::blocks: {
        constexpr qsizetype run = 16;
        // Starts at the last multiple of 16 below count: 40 packets give 32 to 39, then 16 to 31,
        // then 0 to 15.
        for (qsizetype first = (count - 1) / run * run; first >= 0; first -= run)
            for (qsizetype i = first; i < std::min(count, first + run); ++i)
                out << i;
        break;
    }
    }
    return out;
}

qsizetype write(const QString& source, const QString& output, Order order)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray bytes = in.readAll();
    Mp4MovieFile movie = Mp4MovieFile::open(source);
    Mp4Box moov = movie.moov();
    Mp4Box* trak = nullptr;
    for (Mp4Box& box : moov.children)
        if (box.type == "trak" && Mp4TrackSamples::handlerType(box) == "soun")
            trak = &box;
    if (!trak)
        return 0;
    // Every packet of the track, however long the part.
    const QList<Mp4SampleRef> samples = Mp4TrackSamples::samples(*trak, std::numeric_limits<int>::max());
    Mp4Box* stbl = trak->path({"mdia", "minf", "stbl"});
    if (samples.isEmpty() || !stbl)
        return 0;

    // The boxes before the first media box (ftyp, free; not a moov), then one mdat.
    QByteArray file;
    for (const Mp4TopBox& box : movie.topLevel()) {
        if (box.type == "mdat")
            break;
        if (box.type != "moov")
            file += bytes.mid(box.offset, box.size);
    }
    const qint64 head = file.size();
    QByteArray media;
    QList<quint32> offsets(samples.size());
    for (const qsizetype n : layout(samples.size(), order)) {
        const Mp4SampleRef& s = samples.at(n);
        // Indexed by decoding number while media grows in file order; the 8 is the mdat header.
        // With head 32 and three 100-byte packets reversed, packet 2 lands at 40, packet 1 at 140
        // and packet 0 at 240.
        offsets[n] = quint32(head + 8 + media.size());
        media += bytes.mid(s.offset, s.size);
    }
    QByteArray stsc;
    // Version and flags, then one entry: from chunk 1 on, one sample per chunk, sample description
    // 1.
    for (const quint32 v : {0u, 1u, 1u, 1u, 1u})
        MP4BoxIO::appendUInt32(stsc, v);
    QByteArray stco;
    MP4BoxIO::appendUInt32(stco, 0);
    MP4BoxIO::appendUInt32(stco, quint32(offsets.size()));
    for (const quint32 offset : offsets)
        MP4BoxIO::appendUInt32(stco, offset);
    stbl->child("stsc")->payload = stsc;
    stbl->removeChildren("co64");
    if (Mp4Box* table = stbl->child("stco"))
        table->payload = stco;
    else
        stbl->children.push_back(Mp4Box::leaf("stco", stco));

    MP4BoxIO::appendUInt32(file, quint32(8 + media.size()));
    // The moov goes last, so its changed size cannot shift the offsets already computed.
    file += "mdat" + media + moov.serialize();
    QFile out(output);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(file) != file.size())
        return 0;
    return samples.size();
}

} // namespace ReorderedMp4
