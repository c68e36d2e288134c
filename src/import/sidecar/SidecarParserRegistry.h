#pragma once

#include "import/sidecar/SidecarParser.h"

#include <QList>

#include <cstdint>
#include <optional>
#include <utility>

// The seven chapter-file parsers in detection order, detection by the highest
// score, and the limits and clock-time conversion the parsers share.
namespace SidecarParserRegistry {

inline constexpr int maxChapters = 500;
inline constexpr int maxHours = 240;
inline constexpr std::int64_t maxTimestampMs = 864'000'000;

// CueParser, FFMetadataParser, MkvXMLChaptersParser, MkvSimpleChaptersParser,
// Mp4chapsParser, AudacityLabelsParser, SimpleTextParser.
QList<const SidecarParser*> allParsers();

struct Detection {
    const SidecarParser* parser = nullptr;
    int score = 0;
};
// The parser with the highest score (ties keep the earlier one); none when no score reaches 1.
std::optional<Detection> detectParser(const QString& text, const QUrl& url);
std::optional<SidecarParseResult> parse(const QString& text, const QUrl& url);

std::optional<std::int64_t> timestampMs(std::int64_t hours, std::int64_t minutes, std::int64_t seconds,
                                        std::int64_t milliseconds);
bool isValidTimestamp(std::int64_t hours, std::int64_t minutes, std::int64_t seconds, std::int64_t milliseconds);

// The warning every parser adds when it stops at the chapter limit.
QString chapterLimitMessage();

}

// Debugging aid: a chapter list as text.
namespace ChapterLogger {
QString formatChapters(const QList<NormalizedChapter>& chapters, const QString& label, const QString& detail);
void log(const QList<NormalizedChapter>& chapters, const QString& label, const QString& detail, bool enabled);
}
