/*
 * Reads numbered time lines and name lines into two maps and joins them by chapter number. parse()
 * tries each line first as a time, then as a name, and passes over the rest. Chapters are built
 * only after the last line, so a name may stand before its time or far from it. The maps' order
 * makes the chapters come out by number, whatever their order in the text.
 */
#include "import/sidecar/MkvSimpleChaptersParser.h"

#include "import/sidecar/SidecarParserRegistry.h"
#include "import/sidecar/SidecarText.h"
#include "platform/IcuRegex.h"

#include <map>

namespace {
// The two detection patterns search anywhere in the text, while the other two must cover a whole
// trimmed line. A name line never counts as a time line, since the equals sign has to follow the
// digits directly.
struct MkvSimpleChaptersParserPatterns {
    IcuRegex detectTimestamp = IcuRegex::fixed(QStringLiteral("CHAPTER\\d{2,3}="), IcuRegex::CaseInsensitive);
    IcuRegex detectName = IcuRegex::fixed(QStringLiteral("CHAPTER\\d{2,3}NAME="), IcuRegex::CaseInsensitive);
    IcuRegex timestamp = IcuRegex::fixed(
        QStringLiteral("^CHAPTER(\\d{2,3})=(\\d{1,2}):(\\d{2}):(\\d{2})\\.(\\d{3})$"), IcuRegex::CaseInsensitive);
    IcuRegex name = IcuRegex::fixed(QStringLiteral("^CHAPTER(\\d{2,3})NAME=(.+)$"), IcuRegex::CaseInsensitive);
};

const MkvSimpleChaptersParserPatterns& mkvSimpleChaptersParserPatterns()
{
    // Built on first use and then shared by every call.
    static const MkvSimpleChaptersParserPatterns p;
    return p;
}
}

// Two time lines are as good as many, so the search stops there: 50 for two, 30 for one, and 40
// more for a name line, at most 90.
int MkvSimpleChaptersParser::canParse(const QString& text, const QUrl&) const
{
    auto m = mkvSimpleChaptersParserPatterns().detectTimestamp.matcher(text);
    int count = 0;
    while (count < 2 && m.findNext())
        ++count;
    int score = count >= 2 ? 50 : (count == 1 ? 30 : 0);
    if (mkvSimpleChaptersParserPatterns().detectName.containsMatch(text))
        score += 40;
    return score;
}

// CHAPTER02=00:05:30.250 yields number 2 and the parts 0, 5, 30 and 250. The fraction needs
// exactly three digits, and a total that timestampMs() refuses drops the line.
std::optional<std::pair<int, std::int64_t>> MkvSimpleChaptersParser::parseTimestampLine(const QString& line)
{
    auto m = mkvSimpleChaptersParserPatterns().timestamp.matcher(line);
    if (!m.matchesEntirely())
        return std::nullopt;
    const auto number = SidecarText::parseInt(m.captured(1));
    const auto h = SidecarText::parseInt64(m.captured(2));
    const auto min = SidecarText::parseInt64(m.captured(3));
    const auto s = SidecarText::parseInt64(m.captured(4));
    const auto ms = SidecarText::parseInt64(m.captured(5));
    if (!number || !h || !min || !s || !ms)
        return std::nullopt;
    const auto total = SidecarParserRegistry::timestampMs(*h, *min, *s, *ms);
    if (!total)
        return std::nullopt;
    return std::make_pair(*number, *total);
}

// A name needs at least one character, so an entry with nothing after the equals sign is no name
// and its chapter counts as unnamed.
std::optional<std::pair<int, QString>> MkvSimpleChaptersParser::parseNameLine(const QString& line)
{
    auto m = mkvSimpleChaptersParserPatterns().name.matcher(line);
    if (!m.matchesEntirely())
        return std::nullopt;
    const auto number = SidecarText::parseInt(m.captured(1));
    if (!number)
        return std::nullopt;
    return std::make_pair(*number, SidecarText::trimmed(m.captured(2)).toString());
}

SidecarParseResult MkvSimpleChaptersParser::parse(const QString& text, const QUrl& url) const
{
    SidecarParseResult result;
    result.format = SidecarFormat::mkvSimple;
    result.sourceURL = url;

    // Keyed by the number read, so 01 and 001 are the same chapter, and a repeated number keeps
    // its last entry.
    std::map<int, std::int64_t> starts;
    std::map<int, QString> names;
    for (const QStringView raw : SidecarText::splitLines(text)) {
        const QString line = SidecarText::trimmed(raw).toString();
        if (line.isEmpty())
            continue;
        if (auto ts = parseTimestampLine(line))
            starts[ts->first] = ts->second;
        else if (auto name = parseNameLine(line))
            names[name->first] = name->second;
    }

    // Looks at every start, including those beyond the chapter limit. A name without a start
    // produces neither a chapter nor a notice.
    bool missingName = false;
    for (const auto& [number, startMs] : starts) {
        if (!names.count(number))
            missingName = true;
    }
    for (const auto& [number, startMs] : starts) {
        if (result.chapters.size() >= SidecarParserRegistry::maxChapters) {
            result.warnings.append(SidecarWarning::warning(SidecarParserRegistry::chapterLimitMessage()));
            break;
        }
        const auto name = names.find(number);
        // The fallback uses the number from the text, not the position: a lone unnamed CHAPTER07
        // becomes "Chapter 7".
        const QString title = name != names.end() ? name->second : QStringLiteral("Chapter %1").arg(number);
        result.chapters.append(NormalizedChapter::make(title, startMs));
    }
    if (result.chapters.isEmpty())
        result.warnings.append(SidecarWarning::error(QStringLiteral("No chapters found")));
    if (missingName)
        result.warnings.append(SidecarWarning::info(QStringLiteral("Some chapters have no CHAPTERXXNAME entry")));
    return result;
}
