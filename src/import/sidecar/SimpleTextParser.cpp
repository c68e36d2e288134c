/*
 * Reads plain text lists in which a line holds a clock time and perhaps a title. canParse() scores
 * a ".txt" file by how many lines look like that, using its own looser patterns. parse() goes
 * through the lines and leaves each to readLine(), which tries the form with hours and then the
 * one without. Lines without a readable time are passed over silently.
 */
#include "import/sidecar/SimpleTextParser.h"

#include "import/sidecar/ClockLineReader.h"
#include "import/sidecar/SidecarParserRegistry.h"
#include "import/sidecar/SidecarText.h"

using ClockLineReader::Form;
using ClockLineReader::Reading;

namespace {
const QList<IcuRegex>& simpleTextParserDetectionPatterns()
{
    // These have no multiline option, so "^" matches only at the start of the string being tested.
    static const QList<IcuRegex> list = {
        IcuRegex::fixed(QStringLiteral("^\\d{1,2}:\\d{2}:\\d{2}")),
        IcuRegex::fixed(QStringLiteral("^\\d{1,2}:\\d{2}\\s")),
        IcuRegex::fixed(QStringLiteral("^\\[\\d{1,2}:\\d{2}")),
        IcuRegex::fixed(QStringLiteral("^\\(\\d{1,2}:\\d{2}")),
    };
    return list;
}

const Form& hoursForm()
{
    // "01:02:03.5 Intro" splits into 01, 02, 03, 5 and "Intro". The fraction may be missing or
    // have one to three digits.
    static const Form form{
        IcuRegex::fixed(QStringLiteral("^(\\d{1,2}):(\\d{2}):(\\d{2})(?:[.,](\\d{1,3}))?\\s*(.*)?$")), true, true};
    return form;
}

const Form& minutesForm()
{
    static const Form form{IcuRegex::fixed(QStringLiteral("^(\\d{1,2}):(\\d{2})(?:[.,](\\d{1,3}))?\\s*(.*)?$")),
                           false, true};
    return form;
}
}

int SimpleTextParser::canParse(const QString& text, const QUrl& url) const
{
    // Under any other extension the score is 0, which detection does not accept, however many
    // times the text holds.
    if (SidecarText::pathExtension(url).toLower() != QLatin1String("txt"))
        return 0;
    const int count = ClockLineReader::countLinesMatchingAny(text, 30, simpleTextParserDetectionPatterns());
    if (count >= 5)
        return 60;
    if (count >= 3)
        return 40;
    if (count >= 1)
        return 20;
    return 0;
}

std::optional<Reading> SimpleTextParser::readLine(const QString& line)
{
    if (!ClockLineReader::mayHoldTime(line))
        return std::nullopt;
    const QString rest = ClockLineReader::stripDecorations(line, nullptr);
    // The hours form must be tried first: "1:02:03 Intro" also fits the minutes form, as 1:02 with
    // the title ":03 Intro".
    auto reading = ClockLineReader::readForm(hoursForm(), rest);
    if (!reading)
        reading = ClockLineReader::readForm(minutesForm(), rest);
    if (reading && reading->second)
        reading->second = ClockLineReader::dropTitleSeparator(*reading->second);
    return reading;
}

SidecarParseResult SimpleTextParser::parse(const QString& text, const QUrl& url) const
{
    SidecarParseResult result;
    result.format = SidecarFormat::simpleText;
    result.sourceURL = url;

    for (const QStringView piece : SidecarText::splitLines(text)) {
        const QString line = SidecarText::trimmed(piece).toString();
        // Lines starting with "#" or ";" are comments, and a time inside them is ignored.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')))
            continue;
        const auto reading = readLine(line);
        if (!reading)
            continue;
        // Tested only once another timed line has been read, so a file with exactly 500 chapters
        // gets no warning.
        if (result.chapters.size() >= SidecarParserRegistry::maxChapters) {
            result.warnings.append(SidecarWarning::warning(SidecarParserRegistry::chapterLimitMessage()));
            break;
        }
        // The number counts chapters kept so far, so skipped lines leave no hole in the numbering.
        const QString title = reading->second ? *reading->second
                                              : QStringLiteral("Chapter %1").arg(result.chapters.size() + 1);
        result.chapters.append(NormalizedChapter::make(title, reading->first));
    }
    // An error rather than a warning, so SidecarValidationService::validate() keeps it beside its
    // own refusal of the empty list.
    if (result.chapters.isEmpty())
        result.warnings.append(SidecarWarning::error(QStringLiteral("No timestamps found in file")));
    return result;
}
