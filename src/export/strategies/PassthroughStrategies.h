#pragma once

#include <optional>

// The two strategies that build one M4B without re-encoding: the whole-file
// copy of a single source, and the stream-copy join of several AAC sources.

#include "export/ChapterInfo.h"
#include "export/encoding/BaseExportStrategy.h"
#include "export/strategies/AudioPacketTimeline.h"
#include "export/service/ExportContext.h"

#include <memory>

#include "export/encoding/FFmpegAudioEncoder.h"
class MetadataWritingService;

class PassthroughEntireFileStrategy : public BaseExportStrategy, public ExportStrategy {
public:
    using BaseExportStrategy::BaseExportStrategy;
    void run(const ExportContext& context) override;

    void copySource(const QUrl& source, const QUrl& output, const ExportContext& context);
    // Chapter titles and artwork follow each range's own chapter, also when
    // the ranges had to be put in start order.
    QList<ChapterInfo> wholeFileChapters(const ExportContext& context, const QUrl& source) const;
};

class PassthroughConcatStrategy : public BaseExportStrategy, public ExportStrategy {
public:
    PassthroughConcatStrategy(std::shared_ptr<MetadataWritingService> metadataService, std::shared_ptr<FFmpegAudioEncoder> encoder);
    void run(const ExportContext& context) override;

    // The distinct files of the plan's chapters in playing order.
    static QList<QUrl> sourceList(const ExportContext& context);
    // Chapter starts in the joined file: each source's offset is where its
    // packets really begin in the output (`partStarts`, one per source).
    static QList<ChapterInfo> concatenatedChapters(const ExportContext& context, const QList<QUrl>& sources,
                                                   const QList<double>& partStarts);

    // The room reserved for the moov at the front of the joined file: the
    // estimate from sample count, tags, cover and chapters unless fixed here.
    void setMoovReserve(std::optional<qint64> bytes) { m_fixedReserve = bytes; }
    // The packet-time rewrite a copy join of these parts needs: none when
    // every part joins evenly at one frame size and rate, else the one the
    // first part's frame and priming give.
    static std::optional<FFmpegAudioEncoder::JoinTiming>
    copyJoinTiming(const QList<std::optional<AudioPacketTimeline>>& heads);
    // The samples a join of `heads`' packets plays after the first part's
    // `priming`: every packet's but the padding the last part's own audio
    // stream leaves unplayed at its end. 0 when nothing is cut (or cannot be told).
    static std::int64_t playedAfterPriming(const QList<std::optional<AudioPacketTimeline>>& heads, int frame,
                                           std::int64_t priming);
    static qint64 estimatedMoovReserve(const ExportContext& context, qint64 samples);

private:
    // The join with room for the moov at the front; false when it could not
    // be made that way (the output is then removed again).
    // `heads` holds each source's first packet facts.
    bool joinWithReservedRoom(const ExportContext& context, const QList<QUrl>& sources,
                              const QList<std::optional<AudioPacketTimeline>>& heads);

    std::shared_ptr<FFmpegAudioEncoder> m_encoder;
    std::optional<qint64> m_fixedReserve;
};
