/*
 * Reads FFmpeg metadata text into chapters, section by section. parse() gathers the keys of the
 * open section in a ChapterSection; the next heading or the end of the text closes it, and
 * makeChapter() turns its ticks into milliseconds or rejects it, which parse() reports as a
 * warning. Values are joined over escaped line breaks before they are read, so a title may hold
 * text that looks like a key or a heading. Keys outside a CHAPTER section are passed over.
 */
#include "import/sidecar/FFMetadataParser.h"

#include "import/sidecar/SidecarParserRegistry.h"
#include "import/sidecar/SidecarText.h"

#include <cmath>

// The header settles it, even after blank lines. Without it, both marks must be present in exactly
// this letter case, though parse() itself takes section and key names in any case.
int FFMetadataParser::canParse(const QString& text, const QUrl&) const
{
    if (SidecarText::trimmedWithNewlines(text).startsWith(QLatin1String(";FFMETADATA1")))
        return 100;
    if (text.contains(QLatin1String("[CHAPTER]")) && text.contains(QLatin1String("TIMEBASE=")))
        return 80;
    return 0;
}

// Gives seconds per tick, so 1/1000 reads as 0.001. A zero denominator gives none, which keeps
// infinity out of the tick arithmetic.
std::optional<double> FFMetadataParser::parseTimebase(QStringView value)
{
    const auto pieces = value.split(QLatin1Char('/'));
    if (pieces.size() != 2)
        return std::nullopt;
    const auto numerator = SidecarText::parseDouble(pieces[0]);
    const auto denominator = SidecarText::parseDouble(pieces[1]);
    if (!numerator || !denominator || *denominator == 0.0)
        return std::nullopt;
    return *numerator / *denominator;
}

QString FFMetadataParser::unescaped(QStringView value)
{
    if (!value.contains(QLatin1Char('\\')))
        return value.toString();
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        // Stepping over the backslash appends the next character unseen, so an escaped backslash
        // cannot escape what follows it. A lone backslash at the very end has nothing to take and
        // is kept.
        if (value[i] == QLatin1Char('\\') && i + 1 < value.size())
            ++i;
        out.append(value[i]);
    }
    return out;
}

// Backslashes pair up from the left, so only an odd number at the end leaves one to escape the
// line break: one continues the value, two are a literal backslash.
bool FFMetadataParser::continuesOnNextLine(QStringView line)
{
    qsizetype backslashes = 0;
    for (qsizetype i = line.size() - 1; i >= 0 && line[i] == QLatin1Char('\\'); --i)
        ++backslashes;
    return backslashes % 2 == 1;
}

namespace {
// Ticks times seconds-per-tick in milliseconds, truncated; none outside 0...max.
std::optional<std::int64_t> ticksToMs(std::int64_t ticks, double timebase)
{
    // Truncation example: 3 ticks at a timebase of 1/16 are 0.1875 s, or 187.5 ms, and give 187.
    const auto ms = SidecarText::truncatedInt64((timebase * double(ticks)) * 1000.0);
    if (!ms || *ms < 0 || *ms > SidecarParserRegistry::maxTimestampMs)
        return std::nullopt;
    return ms;
}
}

std::optional<NormalizedChapter> FFMetadataParser::makeChapter(const ChapterSection& section, int acceptedSoFar)
{
    if (!section.start)
        return std::nullopt;
    // The timebase is empty when its line did not parse; ticks then count as milliseconds, as they
    // do when the line is absent.
    const double tb = section.timebase.value_or(0.001);
    const auto startMs = ticksToMs(*section.start, tb);
    if (!startMs)
        return std::nullopt;
    std::optional<std::int64_t> endMs;
    if (section.end) {
        endMs = ticksToMs(*section.end, tb);
        // An END outside the range rejects the whole section, while a section without one becomes
        // a chapter with an open end.
        if (!endMs)
            return std::nullopt;
    }
    // Counts accepted chapters only, so rejected sections leave no gap in the numbering.
    const QString title = section.title ? *section.title : QStringLiteral("Chapter %1").arg(acceptedSoFar + 1);
    return NormalizedChapter::make(title, *startMs, endMs);
}

SidecarParseResult FFMetadataParser::parse(const QString& text, const QUrl& url) const
{
    SidecarParseResult result;
    result.format = SidecarFormat::ffmetadata;
    result.sourceURL = url;

    const auto lines = SidecarText::splitLines(text);
    // A missing header is only noted; the sections are read all the same. value(0) copes with an
    // empty list of lines.
    if (!SidecarText::trimmed(lines.value(0)).startsWith(QLatin1String(";FFMETADATA1")))
        result.warnings.append(SidecarWarning::info(QStringLiteral("Missing ;FFMETADATA1 header")));

    std::optional<ChapterSection> current;
    bool stopped = false;

    // Closes the current section; false once the chapter limit is reached.
    const auto close = [&]() {
        if (!current)
            return true;
        const ChapterSection section = *current;
        current.reset();
        auto chapter = makeChapter(section, int(result.chapters.size()));
        if (!chapter) {
            // Points to the line of the section's heading, and also covers times that
            // makeChapter() found out of range.
            result.warnings.append(
                SidecarWarning::warning(QStringLiteral("Chapter section missing START time"), section.startLine));
            return true;
        }
        if (result.chapters.size() >= SidecarParserRegistry::maxChapters) {
            result.warnings.append(SidecarWarning::warning(SidecarParserRegistry::chapterLimitMessage()));
            return false;
        }
        result.chapters.append(*chapter);
        return true;
    };

    for (qsizetype index = 0; index < lines.size(); ++index) {
        const QStringView line = SidecarText::trimmed(lines[index]);
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            if (!close()) {
                stopped = true;
                break;
            }
            // Any heading has closed the section before it; one other than CHAPTER opens none, so
            // its keys cannot spill into a chapter.
            const QStringView name = line.mid(1, line.size() - 2);
            if (name.compare(QLatin1String("CHAPTER"), Qt::CaseInsensitive) == 0) {
                current = ChapterSection{};
                current->startLine = int(index + 1);
            }
            continue;
        }
        if (!current)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QStringView key = SidecarText::trimmed(line.left(eq));
        // A value whose line ends in an escaped line break goes on on the next
        // line (after a CR LF, on the line after the empty one between them).
        QString joined = line.mid(eq + 1).toString();
        while (continuesOnNextLine(joined) && index + 1 < lines.size()) {
            const QStringView raw = lines[index];
            // The line is a view into text, so pointer arithmetic gives the position of its end,
            // where the original break can be inspected. For a CR LF the index moves by two, past
            // the empty line between the characters.
            const qsizetype end = raw.data() + raw.size() - text.constData();
            const bool crlf = end + 1 < text.size() && text[end] == u'\r' && text[end + 1] == u'\n';
            index += crlf && index + 2 < lines.size() ? 2 : 1;
            joined += u'\n' + lines[index].toString();
        }
        const QStringView value = SidecarText::trimmed(joined);
        if (key.compare(QLatin1String("TIMEBASE"), Qt::CaseInsensitive) == 0)
            current->timebase = parseTimebase(value);
        else if (key.compare(QLatin1String("START"), Qt::CaseInsensitive) == 0)
            current->start = SidecarText::parseInt64(value);
        else if (key.compare(QLatin1String("END"), Qt::CaseInsensitive) == 0)
            current->end = SidecarText::parseInt64(value);
        else if (key.compare(QLatin1String("TITLE"), Qt::CaseInsensitive) == 0)
            current->title = unescaped(value);
    }
    // The last section has no heading after it to close it.
    if (!stopped)
        close();

    if (result.chapters.isEmpty())
        result.warnings.append(SidecarWarning::error(QStringLiteral("No valid chapters found")));
    return result;
}
