/*
 * Scores a text against the chapter-file parsers and hands it to the best match. parse() asks
 * detectParser(), which calls canParse() on the list from allParsers() and returns the winner with
 * its score; without a winner nothing is parsed. The parsers are shared constant objects, so the
 * order of that list matters only for ties. The clock-time functions check each part before
 * converting to milliseconds, and ChapterLogger renders a chapter list for the log.
 */
#include "import/sidecar/SidecarParserRegistry.h"

#include "import/sidecar/AudacityLabelsParser.h"
#include "import/sidecar/CueParser.h"
#include "import/sidecar/FFMetadataParser.h"
#include "import/sidecar/MkvSimpleChaptersParser.h"
#include "import/sidecar/MkvXMLChaptersParser.h"
#include "import/sidecar/Mp4chapsParser.h"
#include "import/sidecar/SidecarText.h"
#include "import/sidecar/SimpleTextParser.h"
#include "platform/Log.h"

bool SidecarParser::hasSupportedExtension(const QUrl& url) const
{
    return supportedExtensions().contains(SidecarText::pathExtension(url).toLower());
}

namespace SidecarParserRegistry {

QList<const SidecarParser*> allParsers()
{
    // Built on the first call and kept until the program ends, so the returned pointers stay valid
    // and callers must not delete them.
    static const CueParser cue;
    static const FFMetadataParser ffmetadata;
    static const MkvXMLChaptersParser mkvXML;
    static const MkvSimpleChaptersParser mkvSimple;
    static const Mp4chapsParser mp4chaps;
    static const AudacityLabelsParser audacity;
    static const SimpleTextParser simpleText;
    return {&cue, &ffmetadata, &mkvXML, &mkvSimple, &mp4chaps, &audacity, &simpleText};
}

std::optional<Detection> detectParser(const QString& text, const QUrl& url)
{
    Detection best;
    for (const SidecarParser* parser : allParsers()) {
        const int score = parser->canParse(text, url);
        // Strictly greater, so when two parsers both score 60 the earlier one in the list stays.
        // Starting from 0 also keeps a parser that scores 0 from being chosen.
        if (score > best.score) {
            best.parser = parser;
            best.score = score;
        }
    }
    if (!best.parser || best.score < 1)
        return std::nullopt;
    return best;
}

std::optional<SidecarParseResult> parse(const QString& text, const QUrl& url)
{
    const auto detection = detectParser(text, url);
    if (!detection)
        return std::nullopt;
    return detection->parser->parse(text, url);
}

// Parts do not carry over: 0 hours 90 minutes is refused, not read as 1 hour 30 minutes.
bool isValidTimestamp(std::int64_t hours, std::int64_t minutes, std::int64_t seconds, std::int64_t milliseconds)
{
    // Compared as unsigned values, so a negative part fails as well.
    return std::uint64_t(hours) <= std::uint64_t(maxHours) && std::uint64_t(minutes) <= 59
        && std::uint64_t(seconds) <= 59 && std::uint64_t(milliseconds) <= 999;
}

std::optional<std::int64_t> timestampMs(std::int64_t hours, std::int64_t minutes, std::int64_t seconds,
                                        std::int64_t milliseconds)
{
    if (!isValidTimestamp(hours, minutes, seconds, milliseconds))
        return std::nullopt;
    const std::int64_t total = hours * 3'600'000 + minutes * 60'000 + seconds * 1'000 + milliseconds;
    // 240 hours pass the part check on their own, so this catches the rest: 240:00:00.000 gives
    // exactly 864,000,000 and is accepted, one millisecond more is not.
    if (total > maxTimestampMs)
        return std::nullopt;
    return total;
}

QString chapterLimitMessage() { return QStringLiteral("Chapter limit reached (500), truncating"); }

}

namespace ChapterLogger {

QString formatChapters(const QList<NormalizedChapter>& chapters, const QString& label, const QString& detail)
{
    const QString rule(60, QChar(0x2550));
    QStringList lines;
    lines << QString() << rule << (QStringLiteral("📖 SIDECAR: ") + label + QLatin1Char(' ') + detail) << rule;
    int number = 0;
    for (const auto& chapter : chapters) {
        // Minutes are not wrapped into hours: 3,725,000 ms is 3,725 seconds and prints as 62:05.
        const std::int64_t wholeSeconds = chapter.startMs / 1000;
        lines << QStringLiteral("  [%1] %2 (%3:%4)")
                     .arg(++number)
                     .arg(chapter.title)
                     .arg(wholeSeconds / 60)
                     .arg(wholeSeconds % 60, 2, 10, QLatin1Char('0'));
    }
    lines << rule;
    return lines.join(QLatin1Char('\n'));
}

void log(const QList<NormalizedChapter>& chapters, const QString& label, const QString& detail, bool enabled)
{
    if (!enabled)
        return;
    for (const QString& line : formatChapters(chapters, label, detail).split(QLatin1Char('\n')))
        Log::line("Sidecar", line);
}

}
