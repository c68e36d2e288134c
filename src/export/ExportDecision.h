#pragma once

// Whether a book's audio may be copied as it is, which strategy builds the
// output, and the common format to bring differing sources to. The reason
// texts go to the export log and are fixed.

#include "model/Bookmark.h"
#include "model/ExportSettings.h"
#include "model/Track.h"
#include "model/TrackLookup.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

struct NormalizationTarget {
    int sampleRate = 0; // Hz
    int channels = 0;
    bool operator==(const NormalizationTarget&) const = default;
};

struct ExportDecision {
    enum class Strategy { passthroughEntireFile, passthroughRange, passthroughConcat, transcode, splitTranscode, multiFile };

    Strategy strategy = Strategy::transcode;
    QStringList reasons;
    bool canPassthrough = false;
    std::optional<NormalizationTarget> normalizationTarget;
    // The audio is encoded because copied parts would meet inside a chapter.
    bool gapInsideChapter = false;

    // The case name the export log prints ("passthroughEntireFile", ...).
    static QString strategyName(Strategy strategy);
};

// The source-format questions the decision asks. The default answers from
// the tracks' cached facts and opens a file only when nothing is cached.
class DecisionFormatChecks {
public:
    virtual ~DecisionFormatChecks() = default;
    virtual bool isAACSource(const QUrl& file, const TrackLookup& tracks) const = 0;
    virtual bool cachedCodecMatchesTarget(const QUrl& file, AudioCodec target, const TrackLookup& tracks) const = 0;
    // True when every file's decoder configuration (codec and object type,
    // sample rate, channel count) equals the first one's.
    virtual bool sourcesShareFormat(const QList<QUrl>& files, const TrackLookup& tracks) const = 0;
    // Whether the file's packets lay back to back behind another's in a
    // copy: no priming hidden at its start and no padding cut off its end
    // (AudioPacketTimeline::joinsEvenly). Reads the file's first packet.
    virtual bool joinsEvenly(const QUrl& file) const;
};

class CachedDecisionFormatChecks : public DecisionFormatChecks {
public:
    bool isAACSource(const QUrl& file, const TrackLookup& tracks) const override;
    bool cachedCodecMatchesTarget(const QUrl& file, AudioCodec target, const TrackLookup& tracks) const override;
    bool sourcesShareFormat(const QList<QUrl>& files, const TrackLookup& tracks) const override;
};

class ExportDecisionService {
public:
    struct DecisionFactors {
        bool allAAC = true;
        bool allM4B = true;
        bool codecMatches = true;
        std::optional<QString> codecMismatchDescription;
        bool compatible = true;
        bool requiresChannelChange = false;
        bool requiresResample = false;
        bool requiresSplit = false;
        bool requiresSnap = false;
        bool requiresReencode = false;
        bool requiresBitrateChange = false;
        std::optional<QString> bitrateChangeReason;
        bool policyDisabled = false;
        bool hasPartialRanges = false;
        bool chaptersReordered = false;
        // Copied parts meet inside a chapter, where their encoders' priming
        // and padding would play as a gap in the sound.
        bool gapInsideChapter = false;
        bool requiresCrossFileNormalization = false;
        std::optional<NormalizationTarget> crossFileNormalizationTarget;
    };

    struct BitrateChange {
        bool required = false;
        std::optional<QString> reason;
    };

    explicit ExportDecisionService(std::shared_ptr<const DecisionFormatChecks> inspector = nullptr);

    // Every factor for one export (split and re-encode requests are false:
    // split parts are built by one export per part).
    DecisionFactors factors(const ExportSettings& settings, const QList<Bookmark>& bookmarks,
                            const QList<QUrl>& uniqueURLs, const QList<Track>& allTracks) const;
    // The whole decision: factors, reasons, strategy, target.
    ExportDecision decide(const ExportSettings& settings, const QList<Bookmark>& bookmarks,
                          const QList<QUrl>& uniqueURLs, const QList<Track>& allTracks) const;
    // The decision for a build of the whole book, taken as the export service
    // takes it: over the distinct files of the book's build plan, in order of
    // first use, and every chapter's tracks. Opens no file whose track has its
    // format facts cached.
    ExportDecision decideForBook(const ExportSettings& settings, const QList<Bookmark>& bookmarks) const;
    // What the decision for a whole book reads of the book whatever the
    // settings: its plan's distinct files and every chapter's tracks. Made
    // once, it serves the decisions for many settings over the same chapters.
    struct BookInputs {
        QList<QUrl> uniqueURLs;
        QList<Track> allTracks;
    };
    static BookInputs bookInputs(const QList<Bookmark>& bookmarks);
    ExportDecision decideForBook(const ExportSettings& settings, const QList<Bookmark>& bookmarks,
                                 const BookInputs& inputs) const;
    // Whether the decision builds the output by copying the sources' audio as
    // it is (one of the copy strategies).
    static bool copiesAudio(const ExportDecision& decision);

    bool allSourcesAreAAC(const QList<QUrl>& urls, const TrackLookup& tracks) const;
    // Every source is an MP4 container (.m4b, .m4a or .mp4), or every
    // source is raw AAC (.aac).
    static bool allSourcesAreM4B(const QList<QUrl>& urls);
    bool codecsMatchTarget(const QList<QUrl>& urls, const ExportSettings& settings, const TrackLookup& tracks) const;
    static std::optional<QString> codecMismatchDescription(bool codecMatches, const QList<QUrl>& urls,
                                                           const TrackLookup& tracks, const ExportSettings& settings);
    static bool requiresChannelChange(const ExportSettings& settings, const QList<Track>& tracks);
    static bool requiresResample(const ExportSettings& settings, const QList<Track>& tracks);
    static bool requiresSnap(const ExportSettings& settings, const QList<QUrl>& urls, bool isSplit,
                             const QList<Bookmark>& bookmarks);
    static BitrateChange bitrateChange(const ExportSettings& settings, const QList<Bookmark>& bookmarks);
    static bool hasPartialRanges(const QList<Bookmark>& bookmarks, bool allM4B);
    static bool chaptersReordered(const QList<Bookmark>& bookmarks, bool allM4B, const QList<QUrl>& urls);
    static std::optional<NormalizationTarget> crossFileNormalization(const QList<QUrl>& urls,
                                                                     const TrackLookup& tracks);
    // The places in `urls` (joined one after another) whose file meets the
    // one before it inside a chapter: no chapter begins where it begins.
    static QList<qsizetype> joinsInsideChapters(const QList<Bookmark>& bookmarks, const QList<QUrl>& urls);

    static QStringList reasons(OutputFormat format, const DecisionFactors& factors);
    static ExportDecision::Strategy strategy(OutputFormat format, const QStringList& reasons, qsizetype uniqueSourceCount);

private:
    std::shared_ptr<const DecisionFormatChecks> m_inspector;
};
