/*
 * Walks an Ogg file page by page, reading each page's header and segment table and seeking past
 * the rest, and groups the pages into links. The walk keeps one record per stream serial number; a
 * page that begins a stream sets the record up from its first packet, and later pages move its
 * last granule position on. Once the walk has stopped, each link's size and sample count are
 * worked out from these records. The total in seconds is then a plain sum over the links, given up
 * as soon as one of them can't be counted.
 */
#include "media/OggChain.h"

#include <QFile>
#include <QHash>

namespace OggChain {

namespace {

constexpr int pageHeaderBytes = 27;
constexpr quint8 beginsStream = 0x02;

quint32 little32(const uchar* p) { return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24; }

// Goes from the last byte to the first, so the first ends up lowest. Eight 0xFF bytes come out as
// -1, the granule position of a page on which no packet ends.
std::int64_t little64(const uchar* p)
{
    quint64 v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | p[i];
    return std::int64_t(v);
}

// A stream's setup, from the first packet of its first page.
struct Stream {
    QString codec;
    int sampleRate = 0;
    int channels = 0;
    std::int64_t preSkip = 0;
    std::int64_t lastGranule = -1;
};

// The size checks come first because the fields are read at fixed offsets: the Vorbis sample rate
// takes bytes 12 to 15, so 16 bytes are needed. A packet that is too short or of another codec
// leaves `codec` empty, which links() takes as "not audio it can count".
Stream setupOf(const QByteArray& packet)
{
    Stream s;
    const auto* p = reinterpret_cast<const uchar*>(packet.constData());
    if (packet.size() >= 16 && packet.startsWith("\x01vorbis")) {
        s.codec = QStringLiteral("vorbis");
        s.channels = p[11];
        s.sampleRate = int(little32(p + 12));
    } else if (packet.size() >= 19 && packet.startsWith("OpusHead")) {
        s.codec = QStringLiteral("opus");
        s.channels = p[9];
        s.preSkip = std::int64_t(p[10]) | std::int64_t(p[11]) << 8;
        s.sampleRate = 48000; // Opus always decodes at 48 kHz
    }
    return s;
}

} // namespace

std::optional<QList<Link>> links(const QString& path, const std::atomic<bool>* cancelled)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = file.size();
    struct Open {
        Link link;
        quint32 audioSerial = 0;
        bool hasAudio = false;
    };
    QList<Open> found;
    QHash<quint32, Stream> streams;
    bool pastHeaders = false; // a page of the current link that begins no stream was seen
    qint64 at = 0;
    int pages = 0;
    while (at + pageHeaderBytes <= size) {
        // Pages are counted only when a flag was given, and the flag is loaded on every 1024th of
        // them.
        if (cancelled && (++pages & 1023) == 0 && cancelled->load())
            return std::nullopt;
        if (!file.seek(at))
            return std::nullopt;
        const QByteArray header = file.read(pageHeaderBytes);
        if (header.size() != pageHeaderBytes || !header.startsWith("OggS"))
            break; // what follows the last page is no part of the chain
        const auto* h = reinterpret_cast<const uchar*>(header.constData());
        const quint8 type = h[5];
        const std::int64_t granule = little64(h + 6);
        const quint32 serial = little32(h + 14);
        const int segments = h[26];
        const QByteArray table = file.read(segments);
        if (table.size() != segments)
            break;
        // The table's values add up to the body's length: 255, 255, 10 make 520 bytes. This sum is
        // what carries the walk to the next page.
        qint64 body = 0;
        for (char lacing : table)
            body += quint8(lacing);
        if (type & beginsStream) {
            // A stream that begins after the current link's audio began starts the next link.
            if (found.isEmpty() || pastHeaders) {
                found.append(Open{});
                found.last().link.offset = at;
                pastHeaders = false;
            }
            // A packet ends at its first lacing value below 255, so 255, 45, 200 gives a first
            // packet of 300 bytes.
            qint64 first = 0;
            for (char lacing : table) {
                first += quint8(lacing);
                if (quint8(lacing) < 255)
                    break;
            }
            const Stream stream = setupOf(file.read(std::min(first, body)));
            streams.insert(serial, stream);
            Open& open = found.last();
            // The first stream of a known codec speaks for the whole link; streams beside it are
            // recorded but don't change it.
            if (!open.hasAudio && !stream.codec.isEmpty()) {
                open.hasAudio = true;
                open.audioSerial = serial;
                open.link.codec = stream.codec;
                open.link.sampleRate = stream.sampleRate;
                open.link.channels = stream.channels;
            }
        } else if (!found.isEmpty()) {
            pastHeaders = true;
        }
        if (granule >= 0 && streams.contains(serial))
            streams[serial].lastGranule = granule;
        at += pageHeaderBytes + segments + body;
    }
    if (found.isEmpty())
        return std::nullopt;
    QList<Link> result;
    for (qsizetype i = 0; i < found.size(); ++i) {
        Link link = found[i].link;
        // The last link ends where the walk stopped, held to the file's size because a cut page's
        // table can promise more bytes than follow.
        link.size = (i + 1 < found.size() ? found[i + 1].link.offset : std::min(at, size)) - link.offset;
        if (found[i].hasAudio) {
            const Stream& stream = streams.value(found[i].audioSerial);
            // An Opus stream ending at 48312 with a pre-skip of 312 plays 48000 samples. With no
            // granule seen, -1 less the pre-skip is negative and becomes 0.
            link.samples = std::max<std::int64_t>(stream.lastGranule - stream.preSkip, 0);
        }
        result.append(link);
    }
    return result;
}

std::optional<double> chainedSeconds(const QString& path, const std::atomic<bool>* cancelled)
{
    const auto chain = links(path, cancelled);
    return chain ? chainedSeconds(*chain) : std::nullopt;
}

std::optional<double> chainedSeconds(const QList<Link>& chain)
{
    if (chain.size() < 2)
        return std::nullopt;
    double seconds = 0;
    for (const Link& link : chain) {
        if (link.codec.isEmpty() || link.samples <= 0)
            return std::nullopt;
        seconds += link.seconds();
    }
    return seconds;
}

} // namespace OggChain
