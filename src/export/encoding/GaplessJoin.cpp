#include "export/encoding/GaplessJoin.h"
#include "export/encoding/LibavAudioInput.h"

#include "mp4/Mp4AudioWriter.h"
#include "mp4/Mp4MovieFile.h"
#include "platform/Libav.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <memory>
#include <vector>

namespace gapless_join_detail {

using LibavAudioInput::errorText;
using Input = LibavAudioInput::Format;

// The part's audio; none, with `error` naming the file, when it cannot be opened.
Input openInput(const QString& path, int* stream, QString* error)
{
    QString why;
    Input input = LibavAudioInput::open(path, stream, &why);
    if (!input)
        *error = QFileInfo(path).fileName() + QStringLiteral(": ") + why;
    return input;
}

// Whether the part's packets can be taken from its sample table: an MP4 file
// whose index lists every packet of the stream (no movie fragments that would
// add more as they are read), each inside the file.
bool listsEveryPacket(const QString& path, const AVFormatContext* input, const AVStream* in)
{
    const Libav::Functions& av = Libav::functions();
    if (!input->iformat || !QByteArray(input->iformat->name).contains("mp4"))
        return false;
    const int indexed = av.avformat_index_get_entries_count(in);
    if (indexed <= 0 || in->nb_frames != indexed)
        return false;
    const qint64 fileSize = QFileInfo(path).size();
    try {
        qint64 garbage = -1;
        for (const Mp4TopBox& box : Mp4MovieFile::scanTopLevel(path, fileSize, &garbage))
            if (box.type == "moof")
                return false;
    } catch (...) {
        return false; // the packet reader decides about a file our own reader does not take
    }
    for (int i = 0; i < indexed; ++i) {
        const AVIndexEntry* entry = av.avformat_index_get_entry(const_cast<AVStream*>(in), i);
        if (!entry || entry->pos < 0 || entry->size <= 0 || entry->pos + entry->size > fileSize)
            return false;
    }
    return true;
}

// The bytes of a part's packets, read a batch at a time: the batch's places
// in the file are sorted and neighbouring ones read together, so a part whose
// packets are stored out of order (chunks written back to front, tracks
// interleaved) costs the reads of one stored in order, and every byte is read
// once.
class PacketBytes {
public:
    explicit PacketBytes(const QString& path) : m_file(path) {}
    bool open() { return m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered); }
    QString error() const { return m_file.errorString(); }

    // Reads the packets of `stream`'s index from `from` on (before `end`), as
    // many as make one batch; how many were read, 0 when a read failed, with
    // `failed` the packet whose bytes could not be read.
    std::int64_t load(AVStream* stream, std::int64_t from, std::int64_t end, std::int64_t* failed)
    {
        const Libav::Functions& av = Libav::functions();
        m_first = from;
        m_places.clear();
        qint64 bytes = 0;
        for (std::int64_t n = from; n < end && m_places.size() < maxPackets && bytes < batchBytes; ++n) {
            const AVIndexEntry* entry = av.avformat_index_get_entry(stream, int(n));
            m_places.push_back({entry->pos, entry->size, 0});
            bytes += entry->size;
        }
        std::vector<std::size_t> order(m_places.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [this](std::size_t a, std::size_t b) { return m_places[a].pos < m_places[b].pos; });
        // Places a little apart are read in one go, the bytes between them
        // with them (no more of those than the batch's own bytes); those far
        // apart each on their own.
        m_buffer.resize(0);
        qint64 between = 0;
        std::size_t i = 0;
        while (i < order.size()) {
            const qint64 start = m_places[order[i]].pos;
            qint64 stop = start;
            std::size_t j = i;
            for (; j < order.size(); ++j) {
                const Place& p = m_places[order[j]];
                const qint64 gap = std::max<qint64>(0, p.pos - stop);
                if (j > i && (gap > joinableGap || between + gap > batchBytes))
                    break;
                between += gap;
                stop = std::max(stop, p.pos + p.size);
            }
            const qint64 at = m_buffer.size();
            m_buffer.resize(at + (stop - start));
            if (!m_file.seek(start) || m_file.read(m_buffer.data() + at, stop - start) != stop - start) {
                std::size_t first = order[i];
                for (std::size_t k = i; k < j; ++k)
                    first = std::min(first, order[k]);
                *failed = from + std::int64_t(first);
                return 0;
            }
            for (std::size_t k = i; k < j; ++k)
                m_places[order[k]].buffered = at + (m_places[order[k]].pos - start);
            i = j;
        }
        return std::int64_t(m_places.size());
    }

    // The bytes of packet `n` of the last batch.
    const uint8_t* data(std::int64_t n) const
    {
        return reinterpret_cast<const uint8_t*>(m_buffer.constData()) + m_places[std::size_t(n - m_first)].buffered;
    }

private:
    static constexpr std::size_t maxPackets = 4096;
    static constexpr qint64 batchBytes = 1 << 20;
    static constexpr qint64 joinableGap = 1 << 16;

    struct Place {
        qint64 pos = 0;
        qint64 size = 0;
        qint64 buffered = 0; // where its bytes start in the buffer
    };
    QFile m_file;
    std::vector<Place> m_places;
    QByteArray m_buffer;
    std::int64_t m_first = 0;
};

} // namespace gapless_join_detail

namespace GaplessJoin {

QString join(const QList<Part>& parts, const QString& outputPath, const std::function<bool()>& isCancelled,
             bool* countMismatch, qint64 moovRoom, bool* roomTooSmall, const Options& options)
{
    if (countMismatch)
        *countMismatch = false;
    if (roomTooSmall)
        *roomTooSmall = false;
    if (options.outputErrorCode)
        *options.outputErrorCode = 0;
    using namespace gapless_join_detail;
    if (parts.isEmpty() && !options.partCount)
        return QStringLiteral("nothing to join");
    if (!Libav::available())
        return Libav::loadError();
    const Libav::Functions& av = Libav::functions();

    std::int64_t expected = 0;
    for (const Part& part : parts)
        expected += std::max<std::int64_t>(part.packetCount, 0);
    Mp4AudioWriter output(outputPath, moovRoom, expected);
    Mp4AudioWriter::Format format;
    int frame = 1024;
    bool outputOpened = false;
    QString failure;
    auto fail = [&](const QString& why) {
        failure = why;
        return why;
    };

    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av.av_packet_alloc(),
                                                          [](AVPacket* p) { Libav::functions().av_packet_free(&p); });

    auto partCount = [&] { return options.partCount ? options.partCount() : parts.size(); };
    // Progress is told every 512 packets of the whole book, not at each
    // part's start: a book of thousands of short parts would otherwise send
    // the window one report per part.
    std::int64_t reportedAt = 0;
    for (qsizetype p = 0; p < partCount() && failure.isEmpty(); ++p) {
        if (options.waitForPart && !options.waitForPart(p)) {
            fail(QStringLiteral("stopped"));
            break;
        }
        const Part part = options.partAt ? options.partAt(p) : parts[p];
        int index = -1;
        QString error;
        Input input = openInput(part.path, &index, &error);
        if (!input) {
            fail(error);
            break;
        }
        const AVStream* in = input->streams[index];
        if (!outputOpened) {
            const AVCodecParameters* parameters = in->codecpar;
            if (parameters->codec_id != AV_CODEC_ID_AAC || parameters->sample_rate <= 0) {
                fail(QFileInfo(part.path).fileName() + QStringLiteral(": not AAC audio"));
                break;
            }
            if (options.frameSamples > 0)
                frame = options.frameSamples;
            else if (parameters->frame_size > 0)
                frame = parameters->frame_size;
            format.sampleRate = parameters->sample_rate;
            if (parameters->extradata && parameters->extradata_size > 0)
                format.audioSpecificConfig = QByteArray(reinterpret_cast<const char*>(parameters->extradata),
                                                        parameters->extradata_size);
            format.declaredBitRate = parameters->bit_rate;
            format.frameSamples = frame;
            format.primingSamples = options.primingSamples >= 0 ? options.primingSamples
                : parameters->initial_padding > 0                ? parameters->initial_padding
                                                                 : frame;
            format.presentedSamples = options.presentedSamples;
            const bool opened = output.open();
            // A file that could not be opened was not emptied either: it is left as it stood.
            outputOpened = output.isOpen();
            if (!opened) {
                fail(output.error());
                break;
            }
        }
        std::int64_t n = 0;
        int code = 0;
        // One packet written: its bytes as they stand, timed one frame after the last.
        auto write = [&](const uint8_t* data, int size, bool key) {
            if (!output.append(data, size, key)) {
                fail(output.error());
                return false;
            }
            return true;
        };
        auto betweenPackets = [&] {
            if (n % 512 != 0)
                return true;
            if (isCancelled && isCancelled()) {
                fail(QStringLiteral("cancelled"));
                return false;
            }
            if (options.progress && output.packets() - reportedAt >= 512) {
                reportedAt = output.packets();
                options.progress(reportedAt);
            }
            return true;
        };
        if (listsEveryPacket(part.path, input.get(), in)) {
            // The sample table gives every packet's place and size: the bytes
            // are read straight from the file and written as they are.
            PacketBytes bytes(part.path);
            if (!bytes.open()) {
                fail(QFileInfo(part.path).fileName() + QStringLiteral(": ") + bytes.error());
                break;
            }
            AVStream* indexedStream = input->streams[index];
            const int indexed = av.avformat_index_get_entries_count(indexedStream);
            // The packets before the run and after it are not read: the part's count is the table's.
            const std::int64_t end = std::min<std::int64_t>(indexed, part.firstPacket + part.packetCount);
            std::int64_t loadedEnd = part.firstPacket;
            for (n = part.firstPacket; n < end;) {
                if (n >= loadedEnd) {
                    std::int64_t unreadable = n;
                    const std::int64_t loaded = bytes.load(indexedStream, n, end, &unreadable);
                    if (loaded <= 0) {
                        fail(QFileInfo(part.path).fileName()
                             + QStringLiteral(": cannot read packet %1").arg(unreadable));
                        break;
                    }
                    loadedEnd = n + loaded;
                }
                const AVIndexEntry* entry = av.avformat_index_get_entry(indexedStream, int(n));
                if (!write(bytes.data(n), entry->size, entry->flags & AVINDEX_KEYFRAME))
                    break;
                ++n;
                if (!betweenPackets())
                    break;
            }
            n = indexed; // a failure above is told as it is; otherwise the part holds what its table lists
            code = AVERROR_EOF;
        } else {
            while ((code = av.av_read_frame(input.get(), packet.get())) >= 0) {
                if (packet->stream_index != index) {
                    av.av_packet_unref(packet.get());
                    continue;
                }
                if (n >= part.firstPacket && n < part.firstPacket + part.packetCount) {
                    if (!write(packet->data, packet->size, packet->flags & AV_PKT_FLAG_KEY))
                        break;
                }
                av.av_packet_unref(packet.get());
                ++n;
                if (!betweenPackets())
                    break;
            }
        }
        if (!failure.isEmpty())
            break;
        if (code != AVERROR_EOF)
            fail(QFileInfo(part.path).fileName() + QStringLiteral(": ") + errorText(code));
        else if ((part.expectedPackets > 0 && n != part.expectedPackets) || n < part.firstPacket + part.packetCount) {
            if (countMismatch)
                *countMismatch = true;
            fail(QStringLiteral("%1 holds %2 audio packets where %3 were expected")
                     .arg(QFileInfo(part.path).fileName())
                     .arg(n)
                     .arg(part.expectedPackets > 0 ? part.expectedPackets : part.firstPacket + part.packetCount));
        }
    }
    if (failure.isEmpty() && !outputOpened)
        fail(QStringLiteral("nothing to join"));
    if (failure.isEmpty() && !output.finish(format)) {
        if (roomTooSmall)
            *roomTooSmall = output.roomTooSmall();
        fail(output.error());
    }
    output.close();
    if (!failure.isEmpty() && options.outputErrorCode)
        *options.outputErrorCode = output.errorCode();
    // A file that stood there is left alone when the join failed before writing to it.
    if (!failure.isEmpty() && outputOpened)
        QFile::remove(outputPath);
    return failure;
}

} // namespace GaplessJoin
