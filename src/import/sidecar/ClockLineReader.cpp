/*
 * Helpers for reading text lines that carry a clock time and perhaps a title. A caller can count
 * the lines that fit its patterns, strip brackets, bullets or numbering from the front of a line,
 * and read a line against a form that says which groups its pattern has. The reading gives the
 * time in milliseconds and the title, from which a leading separator can be dropped separately.
 * The pattern lists are built on first use and shared by later calls.
 */
#include "import/sidecar/ClockLineReader.h"

#include "import/sidecar/SidecarParserRegistry.h"
#include "import/sidecar/SidecarText.h"

namespace ClockLineReader {

int countLinesMatchingAny(const QString& text, qsizetype lineLimit, const QList<IcuRegex>& patterns)
{
    int count = 0;
    for (const QStringView piece : SidecarText::splitLines(text, lineLimit)) {
        const QString line = SidecarText::trimmed(piece).toString();
        if (line.isEmpty())
            continue;
        for (const IcuRegex& pattern : patterns) {
            if (pattern.containsMatch(line)) {
                ++count;
                // A line counts once, however many of the patterns it matches.
                break;
            }
        }
    }
    return count;
}

const QList<IcuRegex>& decorationPatterns()
{
    // The order matters, as each pattern is tried once on what the earlier ones left: "[1. 00:10"
    // loses both "[" and "1. ", but "1. [00:10" loses only "1. ".
    static const QList<IcuRegex> list = {
        IcuRegex::fixed(QStringLiteral("^\\[\\s*")),
        IcuRegex::fixed(QStringLiteral("^\\(\\s*")),
        IcuRegex::fixed(QStringLiteral("^[-•*]\\s*")),
        IcuRegex::fixed(QStringLiteral("^\\d+\\.\\s*")),
    };
    return list;
}

const IcuRegex& titleSeparatorPattern()
{
    static const IcuRegex separator = IcuRegex::fixed(QStringLiteral("^[-–—|:•*>»\\]\\)]\\s*"));
    return separator;
}

QString stripDecorations(const QString& line, bool* stripped)
{
    QString text = line;
    bool any = false;
    for (const IcuRegex& pattern : decorationPatterns()) {
        auto m = pattern.matcher(text);
        if (m.lookingAt()) {
            text = text.mid(m.end(0));
            any = true;
        }
    }
    if (stripped)
        *stripped = any;
    return text;
}

QString dropTitleSeparator(const QString& title)
{
    auto m = titleSeparatorPattern().matcher(title);
    if (!m.lookingAt())
        return title;
    return SidecarText::trimmed(QStringView(title).mid(m.end(0))).toString();
}

std::optional<std::int64_t> fractionMs(const QString& digits)
{
    QString padded = digits;
    // The digits are decimal places, so zeros go on the right: "5" becomes 500 ms and "05" becomes
    // 50 ms.
    while (padded.size() < 3)
        padded.append(QLatin1Char('0'));
    return SidecarText::parseInt64(padded);
}

std::optional<Reading> readForm(const Form& form, const QString& line, bool* matched)
{
    auto m = form.pattern.matcher(line);
    const bool ok = m.matchesEntirely();
    // Tells the caller whether the line had this form at all, since an empty result can also mean
    // that it matched but its numbers could not be used.
    if (matched)
        *matched = ok;
    if (!ok)
        return std::nullopt;
    // Groups are read in a fixed order: hours if the form has them, minutes, seconds, the fraction
    // if the form has one, then the title. With both optional parts the title is group 5, with
    // neither it is group 3.
    int group = 1;
    std::optional<std::int64_t> hours = 0;
    if (form.hasHours)
        hours = SidecarText::parseInt64(m.captured(group++));
    const auto minutes = SidecarText::parseInt64(m.captured(group++));
    const auto seconds = SidecarText::parseInt64(m.captured(group++));
    std::optional<std::int64_t> millis = 0;
    if (form.hasFraction) {
        // An optional fraction that did not take part counts as 0 ms.
        if (m.start(group) >= 0)
            millis = fractionMs(m.captured(group));
        // Moves on even when the fraction took no part in the match, since its group still holds a
        // number and the title comes after it.
        ++group;
    }
    if (!hours || !minutes || !seconds || !millis)
        return std::nullopt;
    const auto total = SidecarParserRegistry::timestampMs(*hours, *minutes, *seconds, *millis);
    if (!total)
        return std::nullopt;
    std::optional<QString> title;
    // A form without a title group, a group that took no part and a blank title all leave the
    // title unset, but the time is still returned.
    if (group <= m.groupCount() && m.start(group) >= 0) {
        const QString text = SidecarText::trimmed(m.captured(group)).toString();
        if (!text.isEmpty())
            title = text;
    }
    return Reading{*total, title};
}

}
