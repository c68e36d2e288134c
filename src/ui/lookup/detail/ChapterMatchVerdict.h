#pragma once

// What the chapter-match card says about a found chapter list: one pure
// decision over the match, the book's chapter count and length and the
// release's stated running time, giving the card's title, description, tip,
// symbol and tint. The card only draws it.

#include "lookup/ChapterMatchingService.h"
#include "lookup/LookupRecords.h"
#include "ui/lookup/detail/BannerText.h"

#include <QList>
#include <QString>

#include <optional>

enum class BannerTint { match, warning };

// The card's symbols.
enum class BannerSymbol { checkmarkCircleFill, warningTriangleFill, scissors, waveform };

struct ChapterMatchVerdictInput {
    ChapterMatchResult match;
    // The book's chapter count now (read live from the open book).
    int currentChapterCount = 0;
    // Whether the found chapters carry start offsets or durations.
    bool hasChapterTimings = false;
    // The selected release's stated running time in minutes.
    std::optional<int> releaseRuntimeMinutes;
    // The book's length in whole minutes.
    int bookDurationMinutes = 0;
};

struct ChapterMatchVerdict {
    // Which of the twelve variants, 13 for a list whose times contradict each
    // other, 14 for one with chapters that could not be read, 15 for one
    // shorter than the book's only by entries without audio of their own, 16
    // for one chapter found for a book of several; 0 for no chapters (no card).
    int row = 0;
    QString titleKey;
    QString title;
    QString descriptionKey;
    QString description; // filled, with its line breaks
    QList<BannerLine> lines;
    std::optional<QString> tip;
    BannerSymbol symbol = BannerSymbol::checkmarkCircleFill;
    BannerTint tint = BannerTint::match;

    bool showsCard() const { return row != 0; }
    bool operator==(const ChapterMatchVerdict&) const = default;
};

namespace ChapterMatchBannerLogic {

// False for no tracks; else whether every track has a start offset, or failing
// that, every track a duration.
bool hasChapterTimings(const QList<LookupTrack>& tracks);

// The release's running time is present, above 0, and within one minute of the book's.
bool releaseRuntimeMatchesBook(std::optional<int> releaseRuntimeMinutes, int bookDurationMinutes);

// "%1$d chapters found, you have %2$d\nSame total length (…)…" filled.
QString lengthMatchDescription(int foundCount, int localCount, int minutes);

// The card for the input (first matching variant).
ChapterMatchVerdict verdict(const ChapterMatchVerdictInput& input);

// The card's title alone; empty for no tracks.
QString bannerTitle(const ChapterMatchVerdictInput& input);

// Whether the verdict is one of the uncertain variants (counts differ but the
// found chapters carry times), for which applying chapters asks first.
bool isUncertainMatch(const ChapterMatchVerdict& verdict);

} // namespace ChapterMatchBannerLogic
