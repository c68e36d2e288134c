#pragma once

#include "import/sidecar/SidecarModels.h"

#include <optional>

// Decides which audio file a parsed chapter file belongs to, from names,
// folders, the FILE reference and times. Reads no files.
class SidecarMatchingService {
public:
    struct Candidate {
        QUrl url;
        std::optional<std::int64_t> durationMs;
    };

    static constexpr int exactNamePoints = 40;
    static constexpr int fileDirectivePoints = 35;
    static constexpr int durationPoints = 25;
    static constexpr int sameFolderPoints = 15;
    static constexpr int similarNamePoints = 10;

    // The best candidate (the earlier one on a tie); none when none scores above 0.
    std::optional<SidecarMatchResult> match(const SidecarParseResult& result,
                                            const QList<Candidate>& candidates) const;
    SidecarMatchResult score(const SidecarParseResult& result, const QUrl& audioURL,
                             std::optional<std::int64_t> durationMs) const;

    static bool baseNamesMatch(const QUrl& sidecarURL, const QUrl& audioURL);
    static bool referencedFileMatches(const QString& referenced, const QUrl& audioURL);
    static std::optional<std::int64_t> estimatedEndMs(const QList<NormalizedChapter>& chapters);
    static bool durationMatches(std::int64_t estimatedEndMs, std::int64_t audioDurationMs);
    static bool namesAreSimilar(const QString& a, const QString& b);
    static SidecarMatchConfidence confidence(int score, SidecarMatchLayers layers);
};
