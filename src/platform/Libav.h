#pragma once

// The media libraries (libavformat, libavcodec, libavutil), loaded when a file
// is first read rather than linked: they and the hundred codec libraries they
// bring would otherwise be loaded at every start. The headers give the types,
// macros and inline helpers (AVERROR, av_q2d); every other libav function is
// called through `Libav::functions()`:
//
//     const Libav::Functions& av = Libav::functions();
//     if (av.avformat_open_input(&ctx, url, nullptr, nullptr) < 0) ...
//
// When a library cannot be loaded, `loadError()` names it and every function
// fails the way libav's own do: a negative error code (AVERROR(ENOSYS)), no
// object (nullptr), or nothing at all for a function without a result.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/vorbis_parser.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

// Every libav function the application calls, with the library that holds it.
#define TOLVANE_LIBAV_FUNCTIONS(X)                                                                                     \
    X(avutil, av_channel_layout_describe)                                                                              \
    X(avutil, av_dict_free)                                                                                            \
    X(avutil, av_dict_get)                                                                                             \
    X(avutil, av_dict_set_int)                                                                                         \
    X(avutil, av_frame_alloc)                                                                                          \
    X(avutil, av_frame_free)                                                                                           \
    X(avutil, av_frame_unref)                                                                                          \
    X(avutil, av_free)                                                                                                 \
    X(avutil, av_freep)                                                                                                \
    X(avutil, av_log_set_level)                                                                                        \
    X(avutil, av_malloc)                                                                                               \
    X(avutil, av_rescale_q)                                                                                            \
    X(avutil, av_strerror)                                                                                             \
    X(avcodec, av_get_bits_per_sample)                                                                                 \
    X(avcodec, av_packet_alloc)                                                                                        \
    X(avcodec, av_packet_free)                                                                                         \
    X(avcodec, av_packet_free_side_data)                                                                               \
    X(avcodec, av_packet_get_side_data)                                                                                \
    X(avcodec, av_packet_unref)                                                                                        \
    X(avcodec, av_vorbis_parse_frame)                                                                                  \
    X(avcodec, av_vorbis_parse_free)                                                                                   \
    X(avcodec, av_vorbis_parse_init)                                                                                   \
    X(avcodec, avcodec_alloc_context3)                                                                                 \
    X(avcodec, avcodec_find_decoder)                                                                                   \
    X(avcodec, avcodec_free_context)                                                                                   \
    X(avcodec, avcodec_get_name)                                                                                       \
    X(avcodec, avcodec_open2)                                                                                          \
    X(avcodec, avcodec_parameters_copy)                                                                                \
    X(avcodec, avcodec_parameters_from_context)                                                                        \
    X(avcodec, avcodec_parameters_to_context)                                                                          \
    X(avcodec, avcodec_profile_name)                                                                                   \
    X(avcodec, avcodec_receive_frame)                                                                                  \
    X(avcodec, avcodec_send_packet)                                                                                    \
    X(avformat, av_find_best_stream)                                                                                   \
    X(avformat, av_find_input_format)                                                                                  \
    X(avformat, av_read_frame)                                                                                         \
    X(avformat, av_seek_frame)                                                                                         \
    X(avformat, av_write_frame)                                                                                        \
    X(avformat, av_write_trailer)                                                                                      \
    X(avformat, avformat_alloc_context)                                                                                \
    X(avformat, avformat_alloc_output_context2)                                                                        \
    X(avformat, avformat_close_input)                                                                                  \
    X(avformat, avformat_find_stream_info)                                                                             \
    X(avformat, avformat_free_context)                                                                                 \
    X(avformat, avformat_index_get_entries_count)                                                                      \
    X(avformat, avformat_index_get_entry)                                                                              \
    X(avformat, avformat_new_stream)                                                                                   \
    X(avformat, avformat_open_input)                                                                                   \
    X(avformat, avformat_write_header)                                                                                 \
    X(avformat, avio_alloc_context)                                                                                    \
    X(avformat, avio_closep)                                                                                           \
    X(avformat, avio_context_free)                                                                                     \
    X(avformat, avio_open)

namespace Libav {

struct Functions {
#define TOLVANE_LIBAV_POINTER(library, name) decltype(&::name) name;
    TOLVANE_LIBAV_FUNCTIONS(TOLVANE_LIBAV_POINTER)
#undef TOLVANE_LIBAV_POINTER
};

// The library files, in the order they are loaded (avutil, avcodec, avformat).
struct LibraryFiles {
    QString avutil, avcodec, avformat;
};

// The installed libraries this build was configured against (their sonames).
LibraryFiles installedFiles();

// The outcome of loading one set of library files: every function resolved,
// or the failing ones and the reason, which names the library.
struct Loaded {
    Functions functions;
    QString error;
    bool ok() const { return error.isEmpty(); }
};

// Loads the given files (never unloaded). Nothing process-wide changes.
Loaded load(const LibraryFiles& files);

// The process's libav: the installed libraries, loaded on the first call
// (thread-safe). Failing functions when they could not be loaded.
const Functions& functions();
// Whether the libraries are loaded (loading them if not yet tried).
bool available();
// Why the libraries could not be loaded, naming the library; empty when loaded.
QString loadError();

// The index of the file's first audio stream; -1 when it has none. Where a
// file holds several, this is the one the application reads: the one its
// import describes and a plain stream copy takes, whichever the file marks as
// its default.
inline int firstAudioStream(const AVFormatContext* format)
{
    for (unsigned i = 0; format && i < format->nb_streams; ++i)
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            return int(i);
    return -1;
}

// The samples the Opus decoder drops at the start of a stream: the pre-skip
// its OpusHead states, which it follows whatever delay the container lists
// (a Matroska codec delay can be counted at the encoder's input rate, not at
// 48 kHz); the container's delay where there is no OpusHead.
inline std::int64_t opusPreSkip(const AVCodecParameters* p)
{
    if (p->extradata && p->extradata_size >= 12 && std::memcmp(p->extradata, "OpusHead", 8) == 0)
        return std::int64_t(p->extradata[10]) | (std::int64_t(p->extradata[11]) << 8);
    return std::max(p->initial_padding, 0);
}

// The samples a packet marks for its decoder to drop at its start and at
// its end (its skip-samples side data); none where it marks none.
inline std::optional<std::pair<std::int64_t, std::int64_t>> skipSamples(const Functions& av, const AVPacket* packet)
{
    size_t size = 0;
    const uint8_t* side = av.av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
    if (!side || size < 8)
        return std::nullopt;
    return std::pair{std::int64_t(AV_RL32(side)), std::int64_t(AV_RL32(side + 4))};
}

// For tests: the process uses the libraries loaded from `files` until the
// object is destroyed (no other thread may be reading media meanwhile).
class ScopedLibraries {
public:
    explicit ScopedLibraries(const LibraryFiles& files);
    ~ScopedLibraries();
    ScopedLibraries(const ScopedLibraries&) = delete;
    ScopedLibraries& operator=(const ScopedLibraries&) = delete;

private:
    const Loaded* m_previous;
    const Loaded* m_own;
};

} // namespace Libav
