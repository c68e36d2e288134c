/*
 * Turns plain text with one chapter per line, a start time and then an optional title, into a
 * chapter list, and scores how well a text fits that form. Parsing trims a line, tries the time
 * forms on it as it stands, and tries them again with leading decorations stripped if none fits.
 * Lines without a time do not stop the parse. Detection has its own patterns that test only the
 * start of a line, so a new time form must be added to both lists.
 */
#include "import/sidecar/Mp4chapsParser.h"

#include "import/sidecar/ClockLineReader.h"
#include "import/sidecar/SidecarParserRegistry.h"
#include "import/sidecar/SidecarText.h"
#include "import/tags/GraphemeText.h"

using ClockLineReader::Form;
using ClockLineReader::Reading;

namespace {
const QList<IcuRegex>& mp4chapsParserDetectionPatterns()
{
    // Stricter than lineForms where there is no fraction: white space must follow the time, so the
    // bare text "05:30" matches nothing here, yet the last line form reads it.
    static const QList<IcuRegex> list = {
        IcuRegex::fixed(QStringLiteral("^\\d{1,2}:\\d{2}:\\d{2}[.,]\\d{1,3}")),
        IcuRegex::fixed(QStringLiteral("^\\d{1,2}:\\d{2}:\\d{2}\\s")),
        IcuRegex::fixed(QStringLiteral("^\\d{1,2}:\\d{2}[.,]\\d{1,3}")),
        IcuRegex::fixed(QStringLiteral("^\\d{1,2}:\\d{2}\\s")),
    };
    return list;
}

// Hours with milliseconds, hours, minutes with milliseconds, minutes.
const QList<Form>& lineForms()
{
    // After a fraction the title may touch the time, as in "05:30.5Intro"; without one, white
    // space or the end must follow, so "05:30Intro" fits no form.
    static const QList<Form> forms = {
        {IcuRegex::fixed(QStringLiteral("^(\\d{1,2}):(\\d{2}):(\\d{2})[.,](\\d{1,3})\\s*(.*)?$")), true, true},
        {IcuRegex::fixed(QStringLiteral("^(\\d{1,2}):(\\d{2}):(\\d{2})(?:\\s+(.*))?$")), true, false},
        {IcuRegex::fixed(QStringLiteral("^(\\d{1,2}):(\\d{2})[.,](\\d{1,3})\\s*(.*)?$")), false, true},
        {IcuRegex::fixed(QStringLiteral("^(\\d{1,2}):(\\d{2})(?:\\s+(.*))?$")), false, false},
    };
    return forms;
}

// The first form that matches decides.
std::optional<Reading> readForms(const QString& line)
{
    for (const Form& form : lineForms()) {
        // Asked for apart from the reading, so a form that matches but yields no reading still
        // ends the search.
        bool matched = false;
        auto reading = ClockLineReader::readForm(form, line, &matched);
        if (matched)
            return reading;
    }
    return std::nullopt;
}
}

int Mp4chapsParser::canParse(const QString& text, const QUrl& url) const
{
    // The name alone gives 50. With three timed lines the sum is 110, hence the cap; with one it
    // is 80.
    int score = SidecarText::lastPathComponent(url).toLower().endsWith(QLatin1String(".chapters.txt")) ? 50 : 0;
    const int count = ClockLineReader::countLinesMatchingAny(text, 20, mp4chapsParserDetectionPatterns());
    if (count >= 3)
        score += 60;
    else if (count >= 1)
        score += 30;
    return std::min(score, 100);
}

std::optional<Reading> Mp4chapsParser::parseLine(const QString& line)
{
    if (!ClockLineReader::mayHoldTime(line))
        return std::nullopt;
    auto reading = readForms(line);
    if (!reading) {
        bool stripped = false;
        const QString rest = ClockLineReader::stripDecorations(line, &stripped);
        // With nothing stripped, the text is the one that has just failed.
        if (!stripped)
            return std::nullopt;
        reading = readForms(rest);
        if (!reading)
            return std::nullopt;
    }
    // "00:05:00 - Part Two" is titled "Part Two", with or without decorations.
    if (reading->second) {
        const QString title = ClockLineReader::dropTitleSeparator(*reading->second);
        // An empty title is cleared so that parse supplies a numbered one.
        reading->second = title.isEmpty() ? std::nullopt : std::optional<QString>(title);
    }
    return reading;
}

SidecarParseResult Mp4chapsParser::parse(const QString& text, const QUrl& url) const
{
    SidecarParseResult result;
    result.format = SidecarFormat::mp4chaps;
    result.sourceURL = url;

    const auto lines = SidecarText::splitLines(text);
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const QString line = SidecarText::trimmed(lines[index]).toString();
        if (line.isEmpty())
            continue;
        const auto reading = parseLine(line);
        if (!reading) {
            // Tested only after parseLine has found no time; such lines are passed over without a
            // warning.
            if (!line.startsWith(QLatin1Char('#')) && !line.startsWith(QLatin1Char(';')))
                result.warnings.append(SidecarWarning::info(
                    QStringLiteral("Skipped unrecognized line: ") + GraphemeText::left(line, 50),
                    int(index + 1)));
            continue;
        }
        // Checked once a further chapter has been read, so a file holding exactly the maximum gets
        // no warning.
        if (result.chapters.size() >= SidecarParserRegistry::maxChapters) {
            result.warnings.append(SidecarWarning::warning(SidecarParserRegistry::chapterLimitMessage()));
            break;
        }
        // Numbered by position among all chapters: an untitled one after two titled ones becomes
        // "Chapter 3".
        const QString title = reading->second ? *reading->second
                                              : QStringLiteral("Chapter %1").arg(result.chapters.size() + 1);
        result.chapters.append(NormalizedChapter::make(title, reading->first));
    }
    if (result.chapters.isEmpty())
        result.warnings.append(SidecarWarning::error(QStringLiteral("No chapters found in file")));
    return result;
}
