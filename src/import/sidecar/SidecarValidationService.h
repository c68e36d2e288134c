#pragma once

#include "import/sidecar/SidecarModels.h"

#include <optional>

struct SidecarValidationResult {
    bool isValid = false;
    QList<NormalizedChapter> chapters;
    QList<SidecarWarning> warnings;

    bool operator==(const SidecarValidationResult&) const = default;
};

struct StrictValidationResult {
    bool isAccepted = false;
    QList<NormalizedChapter> chapters;
    std::optional<QString> rejectionReason;

    bool operator==(const StrictValidationResult&) const = default;
};

// Checks a chapter list read from a chapter file against the audio length:
// leniently (repairing what it can) or strictly (all or nothing).
class SidecarValidationService {
public:
    static constexpr int minimumRecommendedChapters = 2;
    static constexpr int maximumChapters = 500;
    static constexpr std::int64_t shortChapterThresholdMs = 2000;
    static constexpr double coverageThreshold = 0.9;
    static constexpr std::int64_t firstChapterToleranceMs = 200;
    static constexpr std::int64_t minimumStrictChapterMs = 5000;

    // A list that ends up empty (every chapter past the end or negative) is
    // refused with an error: there is nothing to lay over the book.
    SidecarValidationResult validate(const SidecarParseResult& result,
                                     std::optional<std::int64_t> audioDurationMs) const;
    StrictValidationResult validateStrict(const QList<NormalizedChapter>& chapters,
                                          std::int64_t audioDurationMs) const;

    static QString formatTimestamp(std::int64_t ms);
    // The error added when no chapter is left after the repairs.
    static QString nothingLeftMessage();
};
