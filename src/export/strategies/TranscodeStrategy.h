#pragma once

// Re-encodes the whole book to AAC and writes tags, chapters and cover. The
// book is encoded in parts that join without a gap (its sources read as they
// are, or, where they differ in format from each other or from the output or
// chapters are cut from inside files, each chapter first decoded on its own),
// so every chapter starts where its sources do. Only a book that neither
// road takes is encoded in chapter files joined into one M4B; its chapter
// starts are taken from what was really written: each encoded part's packet
// duration as joined (encoder priming and padding included), less the
// priming the output hides at its start, so marks do not drift along a long book.

#include "export/ChapterInfo.h"
#include "export/encoding/BaseExportStrategy.h"
#include "export/service/ExportContext.h"
#include "model/TrackLookup.h"

#include <memory>

class FFmpegAudioEncoder;
class MetadataWritingService;

class TranscodeStrategy : public BaseExportStrategy, public ExportStrategy {
public:
    struct PreparedInputs {
        QList<ChapterInput> chapters;
        QList<QUrl> inputURLs;
        double selectionSeconds = 0;
        // Per input, the position of the chapter (bookmark) it belongs to, as
        // these inputs were split (not the plan's map, which may split otherwise).
        QList<int> inputToBookmark;
    };

    TranscodeStrategy(std::shared_ptr<MetadataWritingService> metadataService, std::shared_ptr<FFmpegAudioEncoder> encoder);
    void run(const ExportContext& context) override;

    static PreparedInputs prepareInputs(const ExportContext& context);
    // (start, duration) of an embedded-chapter track: "chapterStart" of its
    // note, else `fallbackStart`.
    static std::pair<double, double> trackChapterTiming(double fallbackStart, const Track& track);
    // Sample rate and channels of the first input's track (44100/2 when unknown).
    static std::pair<int, int> referenceSourceFormat(const QList<QUrl>& inputURLs, const QList<Track>& tracks);
    static ExportSettings effectiveSettings(const ExportSettings& settings, std::pair<int, int> reference);
    // One chapter per bookmark from where each part begins in the output
    // (`audioEnd`: where the audio ends). `grouped`: several parts per
    // bookmark through `inputToBookmark`; otherwise part j is bookmark j, and
    // with `stopAtMissingFile` the list ends after the first bookmark without
    // a part of its own (which starts at the end of the audio).
    static QList<ChapterInfo> chapterList(const QList<Bookmark>& bookmarks, const QList<double>& partStarts,
                                          double audioEnd, const QList<int>& inputToBookmark, bool grouped,
                                          bool stopAtMissingFile);
    static void removeChapterFiles(const QList<QUrl>& files);
    // The message naming the first chapter whose encoded length falls short
    // of what its sources promised (beyond the encoders' rounding), with the
    // seconds missing; none when every chapter is whole.
    static std::optional<QString> shortSourceMessage(const QList<ChapterInput>& chapters,
                                                     const QList<double>& writtenSeconds,
                                                     const TrackLookup& tracks);

private:
    // Tags, chapters and cover of the joined book, then success.
    void finishBook(const ExportContext& context, const QList<ChapterInfo>& chapters);
    std::shared_ptr<FFmpegAudioEncoder> m_encoder;
};
