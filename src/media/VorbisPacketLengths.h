#pragma once

// The samples each packet of a Vorbis stream decodes to, worked out from the
// two block sizes and the modes its setup header lists, without decoding: a
// packet gives a quarter of its own block and a quarter of the block before
// it, except the stream's first, which only starts the decoder.
//
// Matroska (WebM) times its blocks in whole milliseconds, and its last one
// in whatever length the muxer had: a count from those lengths lies off by
// up to a block. Ogg's pages give the exact count at each page's end, but the
// demuxer's lengths of the packets between can fall short of the blocks they
// decode (a stream whose packets' times jump ahead between pages): a count
// from them lies off by hundreds of samples there.

#include <cstdint>
#include <optional>

struct AVCodecParameters;
struct AVFormatContext;
struct AVPacket;
struct AVStream;
struct AVVorbisParseContext;

class VorbisPacketLengths {
public:
    // From the stream's headers (its codec parameters' extradata).
    explicit VorbisPacketLengths(const AVCodecParameters* parameters);
    ~VorbisPacketLengths();
    VorbisPacketLengths(const VorbisPacketLengths&) = delete;
    VorbisPacketLengths& operator=(const VorbisPacketLengths&) = delete;

    // Whether the headers list the block sizes and modes.
    bool valid() const { return m_parser != nullptr; }

    // The length of the stream's next packet, in samples, as its blocks
    // give it (the first packet's too, which the decoder gives nothing
    // for); 0 for a packet the headers do not describe.
    std::int64_t next(const AVPacket* packet);

    // Whether the stream is Vorbis, which is counted by its blocks in any container.
    static bool countsByBlocks(const AVStream* stream);

    // What the decoder gives of stream `stream` of `format`, read from its
    // first packet to its end: every packet but the first, less the samples
    // its packets mark to skip at the start and trim at the end. None when
    // the headers or a packet cannot be read.
    static std::optional<std::int64_t> decodedSamples(AVFormatContext* format, int stream);

private:
    AVVorbisParseContext* m_parser = nullptr;
};
