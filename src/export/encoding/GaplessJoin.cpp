#include "export/encoding/GaplessJoin.h"
#include "export/encoding/LibavAudioInput.h"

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
        while ((code = av.av_read_frame(input.get(), packet.get())) >= 0) {
            if (packet->stream_index != index) {
                av.av_packet_unref(packet.get());
                continue;
            }
            if (n >= part.firstPacket && n < part.firstPacket + part.packetCount) {
                av.av_packet_free_side_data(packet.get());
                packet->stream_index = out->index;
                packet->pts = packet->dts = written * frame - priming;
                packet->duration = frame;
                packet->pos = -1;
                if (const int w = av.av_write_frame(output.get(), packet.get()); w < 0) {
                    fail(QStringLiteral("cannot write the output: ") + errorText(w));
                    break;
                }
                ++written;
            }
            av.av_packet_unref(packet.get());
            ++n;
            if (n % 512 == 0) {
                if (isCancelled && isCancelled()) {
                    fail(QStringLiteral("cancelled"));
                    break;
                }
                if (options.progress)
                    options.progress(written);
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
