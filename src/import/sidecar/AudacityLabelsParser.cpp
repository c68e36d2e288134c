/*
 * Reads label tracks, one label per line, into chapters with times in milliseconds. canParse
 * scores a text by how many of its first 20 lines look like labels, while parse goes through the
 * lines itself and does not depend on that score. A line it cannot use adds a warning and is
 * skipped, so one bad line does not cost the rest. Neither method keeps state in the parser.
 */
#include "import/sidecar/AudacityLabelsParser.h"

#include "import/sidecar/SidecarParserRegistry.h"
#include "import/sidecar/SidecarText.h"

#include <cmath>

using SidecarText::parseDouble;
using SidecarText::trimmed;

bool AudacityLabelsParser::isLabelLine(QStringView line)
{
    if (trimmed(line).isEmpty())
        return false;
    const auto fields = line.split(QLatin1Char('\t'));
    return fields.size() >= 2 && parseDouble(trimmed(fields[0])) && parseDouble(trimmed(fields[1]));
}

int AudacityLabelsParser::labelLineScore(QStringView text, qsizetype lineLimit)
{
    int count = 0;
    for (const QStringView line : SidecarText::splitLines(text, lineLimit))
        if (isLabelLine(line))
            ++count;
    // Two label lines give 50 and three give 80, so a short file still gets a score, but a lower
    // one.
    return count >= 3 ? 80 : (count >= 1 ? 50 : 0);
}

int AudacityLabelsParser::canParse(const QString& text, const QUrl&) const
{
    return labelLineScore(text, 20);
}

SidecarParseResult AudacityLabelsParser::parse(const QString& text, const QUrl& url) const
{
    SidecarParseResult result;
    result.format = SidecarFormat::audacityLabels;
    result.sourceURL = url;

    const double maxMs = double(SidecarParserRegistry::maxTimestampMs);
    const auto lines = SidecarText::splitLines(text);
    for (qsizetype index = 0; index < lines.size(); ++index) {
        // Counts from 1 and includes blank and skipped lines, so a warning names the line's place
        // in the text.
        const int lineNumber = int(index + 1);
        const QStringView line = trimmed(lines[index]);
        if (line.isEmpty())
            continue;
        const auto fields = line.split(QLatin1Char('\t'));
        if (fields.size() < 2) {
            result.warnings.append(
                SidecarWarning::info(QStringLiteral("Skipping line without tab separator"), lineNumber));
            continue;
        }
        const auto start = parseDouble(trimmed(fields[0]));
        if (!start) {
            result.warnings.append(SidecarWarning::warning(QStringLiteral("Invalid start time"), lineNumber));
            continue;
        }
        const auto end = parseDouble(trimmed(fields[1]));
        if (!end) {
            result.warnings.append(SidecarWarning::warning(QStringLiteral("Invalid end time"), lineNumber));
            continue;
        }
        // The default number follows the chapters accepted so far, not the line: after two
        // accepted chapters an unlabelled line becomes "Chapter 3", even if lines between them
        // were skipped.
        const QString title = fields.size() >= 3 ? trimmed(fields[2]).toString()
                                                 : QStringLiteral("Chapter %1").arg(result.chapters.size() + 1);
        // Checked before appending, so the list never exceeds the limit. The chapters read so far
        // are kept and the warning appears once, because the loop ends here.
        if (result.chapters.size() >= SidecarParserRegistry::maxChapters) {
            result.warnings.append(SidecarWarning::warning(SidecarParserRegistry::chapterLimitMessage()));
            break;
        }
        const double startMs = *start * 1000.0;
        // The times stay doubles until the range check has passed, because converting a double
        // that does not fit into a 64-bit integer is undefined. Fractions of a millisecond are
        // then cut off: 1.2345 s becomes 1234 ms.
        const double endMs = *end * 1000.0;
        // NaN fails every comparison and so is out of range.
        if (*start >= 0 && *end >= 0 && startMs <= maxMs && endMs <= maxMs) {
            result.chapters.append(NormalizedChapter::make(title, std::int64_t(std::trunc(startMs)),
                                                           std::int64_t(std::trunc(endMs))));
        } else {
            result.warnings.append(SidecarWarning::warning(QStringLiteral("Timestamp out of range"), lineNumber));
        }
    }
    // Also reached when lines were present but all were rejected; the error then follows their
    // individual warnings.
    if (result.chapters.isEmpty())
        result.warnings.append(SidecarWarning::error(QStringLiteral("No labels found in file")));
    return result;
}
