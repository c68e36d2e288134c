#include "export/encoding/GaplessJoin.h"
#include "export/encoding/LibavAudioInput.h"

#include "mp4/Mp4MovieFile.h"
#include "platform/Libav.h"

#include <QFile>
#include <QFileInfo>

#include <memory>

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

// The bytes of a part's packets, read through a window of the file: the
// packets of one track lie mostly one after another, so a window serves
// thousands of them.
class PacketBytes {
public:
    explicit PacketBytes(const QString& path) : m_file(path) {}
    bool open() { return m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered); }
    QString error() const { return m_file.errorString(); }
    // The `size` bytes at `pos`; nullptr when they cannot be read.
    const uint8_t* at(qint64 pos, int size)
    {
        if (pos < m_start || pos + size > m_start + m_window.size()) {
            m_window.resize(std::max<qint64>(size, 1 << 20));
            if (!m_file.seek(pos))
                return nullptr;
            const qint64 got = m_file.read(m_window.data(), m_window.size());
            if (got < size)
                return nullptr;
            m_window.resize(got);
            m_start = pos;
        }
        return reinterpret_cast<const uint8_t*>(m_window.constData()) + (pos - m_start);
    }

private:
    QFile m_file;
    QByteArray m_window;
    qint64 m_start = 0;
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
    using namespace gapless_join_detail;
    if (parts.isEmpty())
        return QStringLiteral("nothing to join");
    if (!Libav::available())
        return Libav::loadError();
    const Libav::Functions& av = Libav::functions();

    AVFormatContext* rawOutput = nullptr;
    if (const int code =
            av.avformat_alloc_output_context2(&rawOutput, nullptr, "ipod", outputPath.toUtf8().constData());
        code < 0 || !rawOutput)
        return QStringLiteral("cannot make the output: ") + errorText(code);
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> output(rawOutput, [](AVFormatContext* c) {
        if (c->pb)
            Libav::functions().avio_closep(&c->pb);
        Libav::functions().avformat_free_context(c);
    });
    bool headerWritten = false;
    bool outputOpened = false;
    QString failure;
    auto fail = [&](const QString& why) {
        failure = why;
        return why;
    };

    AVStream* out = nullptr;
    int frame = 1024;
    std::int64_t written = 0;
    std::int64_t priming = 0;
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av.av_packet_alloc(),
                                                          [](AVPacket* p) { Libav::functions().av_packet_free(&p); });

    for (qsizetype p = 0; p < parts.size() && failure.isEmpty(); ++p) {
        const Part& part = parts[p];
        int index = -1;
        QString error;
        Input input = openInput(part.path, &index, &error);
        if (!input) {
            fail(error);
            break;
        }
        const AVStream* in = input->streams[index];
        if (!out) {
            const AVCodecParameters* parameters = in->codecpar;
            if (parameters->codec_id != AV_CODEC_ID_AAC || parameters->sample_rate <= 0) {
                fail(QFileInfo(part.path).fileName() + QStringLiteral(": not AAC audio"));
                break;
            }
            if (options.frameSamples > 0)
                frame = options.frameSamples;
            else if (parameters->frame_size > 0)
                frame = parameters->frame_size;
            out = av.avformat_new_stream(output.get(), nullptr);
            if (!out || av.avcodec_parameters_copy(out->codecpar, parameters) < 0) {
                fail(QStringLiteral("cannot make the output stream"));
                break;
            }
            out->codecpar->codec_tag = 0;
            out->time_base = AVRational{1, parameters->sample_rate};
            priming = options.primingSamples >= 0 ? options.primingSamples
                : parameters->initial_padding > 0 ? parameters->initial_padding
                                                  : frame;
            if (const int code = av.avio_open(&output->pb, outputPath.toUtf8().constData(), AVIO_FLAG_WRITE);
                code < 0) {
                fail(QStringLiteral("cannot write ") + QFileInfo(outputPath).fileName() + QStringLiteral(": ")
                     + errorText(code));
                break;
            }
            outputOpened = true;
            AVDictionary* muxerOptions = nullptr;
            if (moovRoom > 0)
                av.av_dict_set_int(&muxerOptions, "moov_size", moovRoom, 0);
            const int code = av.avformat_write_header(output.get(), &muxerOptions);
            av.av_dict_free(&muxerOptions);
            if (code < 0) {
                fail(QStringLiteral("cannot write the output header: ") + errorText(code));
                break;
            }
            headerWritten = true;
        }
        std::int64_t n = 0;
        int code = 0;
        // One packet written: timed one frame after the last, its bytes as they stand.
        auto write = [&](AVPacket* p) {
            p->stream_index = out->index;
            p->pts = p->dts = written * frame - priming;
            p->duration = frame;
            p->pos = -1;
            if (const int w = av.av_write_frame(output.get(), p); w < 0) {
                fail(QStringLiteral("cannot write the output: ") + errorText(w));
                return false;
            }
            ++written;
            return true;
        };
        auto betweenPackets = [&] {
            if (n % 512 != 0)
                return true;
            if (isCancelled && isCancelled()) {
                fail(QStringLiteral("cancelled"));
                return false;
            }
            if (options.progress)
                options.progress(written);
            return true;
        };
        if (listsEveryPacket(part.path, input.get(), in)) {
            // The sample table gives every packet's place and size: the bytes
            // are read straight from the file and handed to the muxer as they
            // are, with no packet made and freed for each.
            PacketBytes bytes(part.path);
            if (!bytes.open()) {
                fail(QFileInfo(part.path).fileName() + QStringLiteral(": ") + bytes.error());
                break;
            }
            AVStream* indexedStream = input->streams[index];
            const int indexed = av.avformat_index_get_entries_count(indexedStream);
            std::unique_ptr<AVPacket, void (*)(AVPacket*)> borrowed(
                av.av_packet_alloc(), [](AVPacket* p) { Libav::functions().av_packet_free(&p); });
            // The packets before the run and after it are not read: the part's count is the table's.
            const std::int64_t end = std::min<std::int64_t>(indexed, part.firstPacket + part.packetCount);
            for (n = part.firstPacket; n < end;) {
                const AVIndexEntry* entry = av.avformat_index_get_entry(indexedStream, int(n));
                const uint8_t* data = bytes.at(entry->pos, entry->size);
                if (!data) {
                    fail(QFileInfo(part.path).fileName() + QStringLiteral(": cannot read packet %1").arg(n));
                    break;
                }
                AVPacket* p = borrowed.get();
                p->buf = nullptr;
                p->data = const_cast<uint8_t*>(data);
                p->size = entry->size;
                p->flags = ((entry->flags & AVINDEX_KEYFRAME) ? AV_PKT_FLAG_KEY : 0)
                    | ((entry->flags & AVINDEX_DISCARD_FRAME) ? AV_PKT_FLAG_DISCARD : 0);
                if (!write(p))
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
                    av.av_packet_free_side_data(packet.get());
                    if (!write(packet.get()))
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
    if (failure.isEmpty() && headerWritten) {
        if (const int code = av.av_write_trailer(output.get()); code < 0) {
            if (moovRoom > 0 && roomTooSmall)
                *roomTooSmall = true;
            fail(QStringLiteral("cannot finish the output: ") + errorText(code));
        }
    }
    output.reset();
    // A file that stood there is left alone when the join failed before writing to it.
    if (!failure.isEmpty() && outputOpened)
        QFile::remove(outputPath);
    return failure;
}

} // namespace GaplessJoin
