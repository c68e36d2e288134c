/*
 * Writes AAC packets into a new M4A file as one mdat and describes them in a moov built at the
 * end. Opening lays down the ftyp, an optional room for the moov, a small free box and the mdat
 * header; appending buffers the media and records packet sizes; finishing flushes, builds the moov
 * from those sizes, puts it into the room or behind the media, and fills in the mdat size. The
 * calls must come in that order. The first failure is kept, and appending or finishing is refused
 * after it.
 */
#include "mp4/Mp4AudioWriter.h"

#include "mp4/MP4BoxIO.h"
#include "mp4/Mp4BoxTree.h"

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace {

using MP4BoxIO::appendUInt16;
using MP4BoxIO::appendUInt32;
using MP4BoxIO::appendUInt64;

// Also the packet size from which the buffer is bypassed, and the largest block of zeros written
// at once into the filler.
constexpr qint64 bufferBytes = 1 << 20;
// A chunk gathers packets while it stays below this many bytes.
constexpr qint64 chunkBytes = 1 << 20;

QByteArray zeros(int count) { return QByteArray(count, '\0'); }

// A descriptor of the esds: its tag, its length in four bytes of seven bits, its body.
QByteArray descriptor(quint8 tag, const QByteArray& body)
{
    QByteArray out;
    out.append(char(tag));
    const quint32 size = quint32(body.size());
    // The length takes four bytes even when fewer would do; the first three carry the continuation
    // bit. A body of 300 bytes gives 80 80 82 2C, as 300 = 2 * 128 + 44.
    for (int i = 3; i > 0; --i)
        out.append(char(((size >> (7 * i)) & 0x7F) | 0x80));
    out.append(char(size & 0x7F));
    return out + body;
}

// The start of a movie or media header: version and flags, zero creation
// and modification times, the timescale and the duration, in 64 bits where
// the duration needs them.
void appendTimedHeader(QByteArray& p, quint32 timescale, std::int64_t duration)
{
    const bool wide = MP4BoxIO::needsVersion1(duration);
    // The version is the top byte of this word, so 0x01000000 means version 1 with no flags.
    appendUInt32(p, wide ? 0x01000000u : 0u);
    if (wide) {
        appendUInt64(p, 0);
        appendUInt64(p, 0);
        appendUInt32(p, timescale);
        appendUInt64(p, quint64(duration));
    } else {
        appendUInt32(p, 0);
        appendUInt32(p, 0);
        appendUInt32(p, timescale);
        appendUInt32(p, quint32(duration));
    }
}

QByteArray movieHeader(quint32 timescale, std::int64_t duration)
{
    QByteArray p;
    appendTimedHeader(p, timescale, duration);
    appendUInt32(p, 0x00010000); // rate 1.0
    appendUInt16(p, 0x0100);     // volume 1.0
    p.append(zeros(10));
    MP4BoxIO::appendIdentityMatrix(p);
    p.append(zeros(24));
    // The only track has id 1, so 2 is the next free one.
    appendUInt32(p, 2); // next track
    return p;
}

// Builds an edit list of one entry: play `duration` from `mediaTime` on, which skips the priming
// samples. One version covers both fields, so either value needing 64 bits widens both.
QByteArray editList(std::int64_t duration, std::int64_t mediaTime)
{
    QByteArray p;
    const bool wide = MP4BoxIO::needsVersion1(duration) || MP4BoxIO::needsVersion1(mediaTime);
    appendUInt32(p, wide ? 0x01000000u : 0u);
    appendUInt32(p, 1);
    if (wide) {
        appendUInt64(p, quint64(duration));
        appendUInt64(p, quint64(mediaTime));
    } else {
        appendUInt32(p, quint32(duration));
        appendUInt32(p, quint32(mediaTime));
    }
    appendUInt32(p, 0x00010000); // rate 1.0
    return p;
}

QByteArray mediaHeader(int timescale, std::int64_t duration)
{
    QByteArray p;
    appendTimedHeader(p, quint32(timescale), duration);
    // Three letters of five bits, each counted from 0x60: u = 21, n = 14, d = 4, so 21 * 1024 + 14
    // * 32 + 4 = 0x55C4.
    appendUInt16(p, 0x55C4); // "und"
    appendUInt16(p, 0);
    return p;
}

QByteArray handler(const QByteArray& type, const QByteArray& name)
{
    // Version and flags, then a predefined field that stays zero.
    QByteArray p = zeros(8);
    p.append(type);
    p.append(zeros(12));
    p.append(name);
    p.append('\0');
    return p;
}

QByteArray sampleDescription(const Mp4AudioWriter::Format& format, std::int64_t averageBitRate)
{
    // The maximum is never stated below the measured average, even when the declared rate is lower
    // or zero.
    const std::int64_t maxBitRate = std::max(format.declaredBitRate, averageBitRate);
    QByteArray config;
    config.append(char(0x40)); // MPEG-4 audio
    config.append(char(0x15)); // audio stream
    config.append(zeros(3));   // buffer size
    // The fields are unsigned 32-bit, so a rate outside that range is pinned to its nearest end
    // instead of wrapping.
    appendUInt32(config, quint32(std::clamp<std::int64_t>(maxBitRate, 0, std::numeric_limits<quint32>::max())));
    appendUInt32(config, quint32(std::clamp<std::int64_t>(averageBitRate, 0, std::numeric_limits<quint32>::max())));
    if (!format.audioSpecificConfig.isEmpty())
        config.append(descriptor(0x05, format.audioSpecificConfig));
    QByteArray stream;
    appendUInt16(stream, 1); // the track's id
    // No flags, so none of the optional ES descriptor fields follow and the decoder descriptor
    // comes next.
    stream.append('\0');
    stream.append(descriptor(0x04, config));
    // The value 2 is the predefined sync layer setting reserved for MP4 files.
    stream.append(descriptor(0x06, QByteArray(1, '\x02')));
    QByteArray esds = zeros(4);
    esds.append(descriptor(0x03, stream));

    QByteArray entry = zeros(6);
    appendUInt16(entry, 1); // data reference
    entry.append(zeros(8));
    appendUInt16(entry, 2);  // channels, as the sample entry's template has them
    appendUInt16(entry, 16); // sample size
    appendUInt32(entry, 0);
    // The rate is 16.16 fixed point: 44100 becomes 0xAC440000. A rate such as 96000 does not fit
    // in the upper 16 bits and is written as 0; the media header's timescale still carries it.
    appendUInt32(entry, format.sampleRate <= 0xFFFF ? quint32(format.sampleRate) << 16 : 0u);
    Mp4Box mp4a = Mp4Box::node("mp4a", {Mp4Box::leaf("esds", esds)}, entry);
    QByteArray stsd = zeros(4);
    appendUInt32(stsd, 1);
    return Mp4Box::node("stsd", {std::move(mp4a)}, stsd).serialize();
}

} // namespace

// Touches no file yet. A negative room counts as none, and the expected packet count only saves
// reallocations; more or fewer packets may come.
Mp4AudioWriter::Mp4AudioWriter(const QString& path, qint64 moovRoom, std::int64_t expectedPackets)
    : m_file(path), m_room(std::max<qint64>(moovRoom, 0))
{
    if (expectedPackets > 0)
        m_sizes.reserve(std::size_t(expectedPackets));
}

// Returns false so that callers can fail and return in one statement. Later messages are dropped,
// which keeps the one that names the cause.
bool Mp4AudioWriter::fail(const QString& what)
{
    if (m_error.isEmpty())
        m_error = what;
    return false;
}

bool Mp4AudioWriter::failFile(const QString& what, int code)
{
    // Qt tells a full disk by its own kind; a quota or a size limit only by
    // the code the call left.
    if (m_error.isEmpty())
        m_errorCode = m_file.error() == QFileDevice::ResourceError ? ENOSPC : code;
    // The code has to be stored before this call: once the message is set, the check above takes
    // any failure for a later one.
    return fail(what + m_file.errorString());
}

bool Mp4AudioWriter::open()
{
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return failFile(QStringLiteral("cannot write ") + QFileInfo(m_file.fileName()).fileName() + QStringLiteral(": "),
                        errno);
    QByteArray head;
    // The box length: 4 for the size, 8 for type and brand, 4 for the minor version and 12 for
    // three compatible brands. finish() uses the same 28 as the start of the room, so both must
    // change together.
    appendUInt32(head, 28);
    head.append("ftypM4A ");
    appendUInt32(head, 0x200);
    head.append("M4A isomiso2");
    // The room stays unwritten (it reads as zeros) until the moov goes there.
    const qint64 mdatFree = head.size() + m_room;
    // With a room the ftyp is written alone and the next write seeks past the gap; without one it
    // goes out together with the two headers below.
    if (m_room > 0 && !write(head.constData(), head.size()))
        return false;
    QByteArray boxes = m_room > 0 ? QByteArray() : head;
    // A free box before the mdat: room for the mdat's 64-bit size should it need one.
    appendUInt32(boxes, 8);
    boxes.append("free");
    // A placeholder until finish() knows the media's length.
    appendUInt32(boxes, 0);
    boxes.append("mdat");
    if (!writeAt(m_room > 0 ? mdatFree : 0, boxes))
        return false;
    // The offset of the mdat header, not of the media: without a room it is 28 + 8 = 36, and the
    // first packet lands at 44.
    m_mdatOffset = mdatFree + 8;
    m_buffer.reserve(bufferBytes);
    return true;
}

bool Mp4AudioWriter::write(const char* data, qint64 size)
{
    // A write cut short (the disk filled up in its middle) is carried on, so
    // that the failure that stops it is told with its cause.
    for (qint64 done = 0; done < size;) {
        const qint64 n = m_file.write(data + done, size - done);
        // A write that takes no bytes without reporting an error may leave no code behind, so it
        // is counted as a full disk.
        if (n <= 0)
            return failFile(QStringLiteral("cannot write the output: "), n < 0 ? errno : ENOSPC);
        done += n;
    }
    return true;
}

// Leaves the file position right behind the bytes written. The first flush after open() and the
// filler after the moov depend on that, as they write without seeking.
bool Mp4AudioWriter::writeAt(qint64 offset, const QByteArray& bytes)
{
    if (!m_file.seek(offset))
        return failFile(QStringLiteral("cannot write the output: "), errno);
    return write(bytes.constData(), bytes.size());
}

bool Mp4AudioWriter::flush()
{
    if (m_buffer.isEmpty())
        return true;
    const bool ok = write(m_buffer.constData(), m_buffer.size());
    // The bytes are dropped even when the write failed, since the stored error stops any further
    // output. The reserved memory is kept for the next packets.
    m_buffer.resize(0);
    return ok;
}

bool Mp4AudioWriter::append(const uint8_t* data, int size, bool keyFrame)
{
    if (!m_error.isEmpty())
        return false;
    // An empty packet is accepted but not recorded, so it adds neither a sample nor any duration.
    if (size <= 0)
        return true;
    // Taken before the size is added, so it is this packet's own index from 0. The list therefore
    // grows in ascending order, which the sync table in moov() needs.
    if (!keyFrame)
        m_nonKey.push_back(std::uint32_t(m_sizes.size()));
    m_sizes.push_back(std::uint32_t(size));
    m_written += size;
    if (m_buffer.size() + size > bufferBytes && !flush())
        return false;
    // The buffer is empty by now: a packet this large has forced out whatever was waiting, so
    // writing it directly keeps the packets in order.
    if (size >= bufferBytes)
        return write(reinterpret_cast<const char*>(data), size);
    m_buffer.append(reinterpret_cast<const char*>(data), size);
    return true;
}

// Builds the whole box from its arguments alone. `dataOffset` must be the final file offset of the
// first packet, because the chunk offsets are counted from it, and `nonKeyPackets` must be
// ascending.
QByteArray Mp4AudioWriter::moov(const Format& format, const std::vector<std::uint32_t>& sizes,
                                const std::vector<std::uint32_t>& nonKeyPackets, qint64 dataOffset)
{
    const std::int64_t count = std::int64_t(sizes.size());
    const int frame = format.frameSamples > 0 ? format.frameSamples : 1024;
    const int rate = format.sampleRate;
    const std::int64_t mediaDuration = count * frame;
    // Where the audio ends: told, or every packet's samples after the
    // priming (never past them). The movie counts in samples too, so its
    // length and the edit list's are the audio's own, to the sample.
    const std::int64_t played = std::max<std::int64_t>(0, mediaDuration - format.primingSamples);
    // With 100 packets of 1024 samples and 2112 of priming, 100288 can be played: a told length of
    // 100000 is kept, one of 200000 is cut to 100288, and 0 means all of them.
    const std::int64_t presented = format.presentedSamples > 0 ? std::min(format.presentedSamples, played) : played;
    // finish() turns away a rate of zero or less, so the fallback matters only to a direct caller.
    const auto movieTimescale = quint32(rate > 0 ? rate : 1000);

    // Chunks: the packets lie one after another, so a chunk takes packets
    // while it stays below a megabyte.
    std::vector<std::uint64_t> chunkOffsets;
    std::vector<std::uint32_t> chunkPackets;
    std::uint64_t bytes = 0;
    {
        std::uint64_t at = std::uint64_t(dataOffset);
        std::uint64_t chunk = 0;
        for (std::int64_t i = 0; i < count; ++i) {
            const std::uint32_t size = sizes[std::size_t(i)];
            // The first packet opens a chunk whatever its size. With packets of 400000 bytes the
            // third would bring the chunk to 1200000, over the limit of 1048576, so each chunk
            // holds two. A packet of the limit or more stands alone.
            if (i == 0 || chunk + size >= std::uint64_t(chunkBytes)) {
                chunkOffsets.push_back(at);
                chunkPackets.push_back(0);
                chunk = 0;
            }
            chunk += size;
            ++chunkPackets.back();
            at += size;
        }
        bytes = at - std::uint64_t(dataOffset);
    }
    // Bits divided by seconds, multiplied first to keep precision: 100 packets of 400 bytes at
    // 44100 Hz and 1024 samples give 320000 * 44100 / 102400 = 137812.
    const std::int64_t averageBitRate
        = mediaDuration > 0 ? std::int64_t(bytes * 8 * std::uint64_t(rate) / std::uint64_t(mediaDuration)) : 0;

    QByteArray stts = zeros(4);
    // Every packet lasts the same number of samples, so one run covers them all; without packets
    // the table is empty.
    appendUInt32(stts, count > 0 ? 1 : 0);
    if (count > 0) {
        appendUInt32(stts, quint32(count));
        appendUInt32(stts, quint32(frame));
    }
    QByteArray stsc = zeros(4);
    {
        QByteArray runs;
        quint32 entries = 0;
        // An entry is written only where the packet count changes, and it holds until the next
        // entry. Counts of 3, 3 and 2 give two entries: from chunk 1 three packets, from chunk 3
        // two.
        for (std::size_t c = 0; c < chunkPackets.size(); ++c)
            if (c == 0 || chunkPackets[c] != chunkPackets[c - 1]) {
                appendUInt32(runs, quint32(c + 1));
                appendUInt32(runs, chunkPackets[c]);
                appendUInt32(runs, 1);
                ++entries;
            }
        appendUInt32(stsc, entries);
        stsc.append(runs);
    }
    QByteArray stsz;
    stsz.reserve(12 + 4 * count);
    appendUInt32(stsz, 0);
    // A common size of 0 says that the packets differ and a table of sizes follows.
    appendUInt32(stsz, 0);
    appendUInt32(stsz, quint32(count));
    stsz.resize(12 + 4 * count);
    {
        // The sizes are stored big-endian straight into the resized array, which avoids an append
        // call for each packet of a long book.
        uchar* out = reinterpret_cast<uchar*>(stsz.data()) + 12;
        for (const std::uint32_t size : sizes) {
            out[0] = uchar(size >> 24);
            out[1] = uchar(size >> 16);
            out[2] = uchar(size >> 8);
            out[3] = uchar(size);
            out += 4;
        }
    }
    // The offsets ascend, so the last one decides for the whole table, which has entries of one
    // width only.
    const bool wideOffsets = !chunkOffsets.empty() && chunkOffsets.back() > std::numeric_limits<quint32>::max();
    QByteArray stco = zeros(4);
    appendUInt32(stco, quint32(chunkOffsets.size()));
    for (const std::uint64_t offset : chunkOffsets) {
        if (wideOffsets)
            appendUInt64(stco, offset);
        else
            appendUInt32(stco, quint32(offset));
    }

    std::vector<Mp4Box> table;
    table.push_back(Mp4Box::parse(sampleDescription(format, averageBitRate)).value());
    table.push_back(Mp4Box::leaf("stts", stts));
    // Without this table every sample counts as a sync sample, so it is left out when all packets
    // are key frames.
    if (!nonKeyPackets.empty()) {
        QByteArray stss = zeros(4);
        QByteArray keys;
        quint32 entries = 0;
        std::size_t next = 0;
        for (std::int64_t i = 0; i < count; ++i) {
            // Both sequences ascend, so one pass is enough. Sample numbers start at 1: five
            // packets with 1 and 3 in the list give the key samples 1, 3 and 5.
            if (next < nonKeyPackets.size() && nonKeyPackets[next] == std::uint32_t(i)) {
                ++next;
                continue;
            }
            appendUInt32(keys, quint32(i + 1));
            ++entries;
        }
        appendUInt32(stss, entries);
        table.push_back(Mp4Box::leaf("stss", stss + keys));
    }
    table.push_back(Mp4Box::leaf("stsc", stsc));
    table.push_back(Mp4Box::leaf("stsz", stsz));
    table.push_back(Mp4Box::leaf(wideOffsets ? "co64" : "stco", stco));
    if (count > 0) {
        // Every AAC packet needs the one before it to decode right: a roll of -1.
        QByteArray sgpd;
        appendUInt32(sgpd, 0x01000000);
        sgpd.append("roll");
        // Each entry is two bytes long and there is one of them; 0xFFFF below is -1 as a signed
        // 16-bit number.
        appendUInt32(sgpd, 2);
        appendUInt32(sgpd, 1);
        appendUInt16(sgpd, 0xFFFF);
        QByteArray sbgp = zeros(4);
        sbgp.append("roll");
        appendUInt32(sbgp, 1);
        // One run assigns all samples to group 1, the roll entry above.
        appendUInt32(sbgp, quint32(count));
        appendUInt32(sbgp, 1);
        table.push_back(Mp4Box::leaf("sgpd", sgpd));
        table.push_back(Mp4Box::leaf("sbgp", sbgp));
    }

    QByteArray url = zeros(4);
    appendUInt32(url, 1);
    QByteArray dref;
    appendUInt32(dref, 0);
    appendUInt32(dref, 1);
    // Flag 1 says the media lies in this same file, so no address follows. The length is given
    // because the literal begins with a null byte.
    dref.append(Mp4Box::leaf("url ", QByteArray("\0\0\0\1", 4)).serialize());

    Mp4Box minf = Mp4Box::node("minf", {Mp4Box::leaf("smhd", zeros(8)),
                                        Mp4Box::node("dinf", {Mp4Box::leaf("dref", dref)}),
                                        Mp4Box::node("stbl", std::move(table))});
    Mp4Box mdia = Mp4Box::node("mdia", {Mp4Box::leaf("mdhd", mediaHeader(rate, mediaDuration)),
                                        Mp4Box::leaf("hdlr", handler("soun", "SoundHandler")), std::move(minf)});
    Mp4Box trak = Mp4Box::node("trak", {Mp4Box::leaf("tkhd", MP4BoxIO::trackHeader(0x3, 1, presented, 1, 0x0100)),
                                        Mp4Box::node("edts", {Mp4Box::leaf("elst", editList(presented, format.primingSamples))}),
                                        std::move(mdia)});
    Mp4Box moov = Mp4Box::node("moov", {Mp4Box::leaf("mvhd", movieHeader(movieTimescale, presented)), std::move(trak)});
    // Adds the place for tags now, so its bytes are part of the size that finish() measures
    // against the room.
    Mp4BoxTree::ensureItemList(moov);
    return moov.serialize();
}

bool Mp4AudioWriter::finish(const Format& format)
{
    if (!m_error.isEmpty())
        return false;
    if (format.sampleRate <= 0)
        return fail(QStringLiteral("cannot finish the output: no sample rate"));
    // Must come before any seek below: the buffered packets belong at the current position, the
    // end of the media.
    if (!flush())
        return false;
    const qint64 mdatSize = 8 + m_written;
    const QByteArray box = moov(format, m_sizes, m_nonKey, m_mdatOffset + 8);
    if (m_room > 0) {
        // The moov and a free box for the rest of the room; a room it does
        // not fit is not written to.
        const qint64 rest = m_room - box.size();
        // What is left must be nothing or at least the 8 bytes of a free box header. With 3 bytes
        // left the room is reported as 5 short; a negative rest means the moov itself is too
        // large.
        if (rest != 0 && rest < 8) {
            m_roomTooSmall = true;
            return fail(QStringLiteral("cannot finish the output: the room for the moov is %1 bytes short")
                            .arg(8 - rest));
        }
        if (!writeAt(28, box))
            return false;
        if (rest > 0) {
            QByteArray filler;
            appendUInt32(filler, quint32(rest));
            filler.append("free");
            if (!write(filler.constData(), filler.size()))
                return false;
            const QByteArray block(int(std::min<qint64>(rest - 8, bufferBytes)), '\0');
            // Clears the filler's payload block by block, the last one cut to what is left. With a
            // rest of exactly 8 the header is the whole box and the loop does not run.
            for (qint64 left = rest - 8; left > 0; left -= block.size())
                if (!write(block.constData(), std::min<qint64>(left, block.size())))
                    return false;
        }
    } else if (!writeAt(m_mdatOffset + mdatSize, box)) {
        return false;
    }
    // The mdat's size: over 4 GB, the free box before it becomes the 64-bit size's room.
    QByteArray size;
    // Only the four size bytes are replaced; the type written by open() stays.
    if (mdatSize <= qint64(std::numeric_limits<quint32>::max())) {
        appendUInt32(size, quint32(mdatSize));
        if (!writeAt(m_mdatOffset, size))
            return false;
    } else {
        // A size of 1 announces a 64-bit size after the type. The 16-byte header starts 8 bytes
        // earlier, over the free box, so the media and the chunk offsets stay valid, and the size
        // grows by those 8 bytes. With the mdat at 36 the header runs from 28 to 44.
        appendUInt32(size, 1);
        size.append("mdat");
        appendUInt64(size, quint64(mdatSize + 8));
        if (!writeAt(m_mdatOffset - 8, size))
            return false;
    }
    m_file.close();
    // Closing can fail too, and the file counts as finished only after this check.
    if (m_file.error() != QFileDevice::NoError)
        return failFile(QStringLiteral("cannot finish the output: "), errno);
    return true;
}
