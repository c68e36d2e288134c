/*
 * Extracts chapters from Matroska chapter XML by searching the text for known tags, without
 * building a document tree. parse() first measures the nesting and gives up with an error if it is
 * too deep, then has atomContents() cut the text into atoms and looks in each for a start, a title
 * and an end. An atom needs a readable start to become a chapter; title and end are optional. The
 * atoms are views into the text, which has to outlive them.
 */
#include "import/sidecar/MkvXMLChaptersParser.h"

#include "import/sidecar/SidecarParserRegistry.h"
#include "import/sidecar/SidecarText.h"
#include "import/tags/HtmlEntities.h"
#include "platform/IcuRegex.h"

namespace {
// The tags must match exactly, without attributes, and an empty element does not match because at
// least one character is required.
struct MkvXMLChaptersParserPatterns {
    IcuRegex start = IcuRegex::fixed(QStringLiteral("<ChapterTimeStart>([^<]+)</ChapterTimeStart>"));
    IcuRegex end = IcuRegex::fixed(QStringLiteral("<ChapterTimeEnd>([^<]+)</ChapterTimeEnd>"));
};

const MkvXMLChaptersParserPatterns& mkvXMLChaptersParserPatterns()
{
    static const MkvXMLChaptersParserPatterns p;
    return p;
}

// The text of the first ChapterString element: its character and entity
// references read as what they stand for, a character-data section as it
// stands.
std::optional<QString> firstTitle(QStringView content)
{
    static const QString openTag = QStringLiteral("<ChapterString>");
    static const QString closeTag = QStringLiteral("</ChapterString>");
    static const QString cdataOpen = QStringLiteral("<![CDATA[");
    static const QString cdataClose = QStringLiteral("]]>");
    const qsizetype open = content.indexOf(openTag);
    if (open < 0)
        return std::nullopt;
    const qsizetype start = open + openTag.size();
    // The closing tag after any character data, which may hold one itself.
    qsizetype scan = start;
    // Each character-data section that opens before the next closing tag is jumped over, and the
    // search resumes behind it. A section that does not end, or a title without a closing tag,
    // gives none.
    for (;;) {
        const qsizetype cdata = content.indexOf(cdataOpen, scan);
        const qsizetype close = content.indexOf(closeTag, scan);
        if (close < 0)
            return std::nullopt;
        if (cdata < 0 || cdata > close)
            break;
        const qsizetype cdataEnd = content.indexOf(cdataClose, cdata + cdataOpen.size());
        if (cdataEnd < 0)
            return std::nullopt;
        scan = cdataEnd + cdataClose.size();
    }
    // The loop left only after finding a closing tag from this same position, so the search
    // succeeds again.
    const qsizetype close = content.indexOf(closeTag, scan);
    const QStringView inner = content.mid(start, close - start);
    QString text;
    // Alternates between plain text, which is decoded, and character data, which is copied, so a
    // reference typed inside character data is not decoded.
    for (qsizetype pos = 0; pos < inner.size();) {
        const qsizetype cdata = inner.indexOf(cdataOpen, pos);
        if (cdata < 0) {
            text += HtmlEntities::decoded(inner.mid(pos).toString());
            break;
        }
        text += HtmlEntities::decoded(inner.mid(pos, cdata - pos).toString());
        // The end is always found: the loop above has already stepped over these same sections.
        const qsizetype end = inner.indexOf(cdataClose, cdata + cdataOpen.size());
        text += inner.mid(cdata + cdataOpen.size(), end - cdata - cdataOpen.size());
        pos = end + cdataClose.size();
    }
    return text;
}

// Takes the first match only; if the content holds several such elements, the earliest in the text
// counts.
std::optional<QString> firstGroup(const IcuRegex& regex, const QString& content)
{
    auto m = regex.matcher(content);
    if (!m.findNext())
        return std::nullopt;
    return m.captured(1);
}
}

// The extension gives 20 and the three tags 40, 30 and 20, which makes 110, hence the cap. The
// space variants let an opening tag carry attributes.
int MkvXMLChaptersParser::canParse(const QString& text, const QUrl& url) const
{
    int score = SidecarText::pathExtension(url).toLower() == QLatin1String("xml") ? 20 : 0;
    if (text.contains(QLatin1String("<Chapters>")) || text.contains(QLatin1String("<Chapters ")))
        score += 40;
    if (text.contains(QLatin1String("<ChapterAtom>")) || text.contains(QLatin1String("<ChapterAtom ")))
        score += 30;
    if (text.contains(QLatin1String("<ChapterTimeStart>")))
        score += 20;
    return std::min(score, 100);
}

// Counts opening against closing tags without comparing their names, in one pass and without
// recursion, so deep input costs no stack.
int MkvXMLChaptersParser::maxNestingDepth(QStringView text)
{
    int depth = 0;
    int maximum = 0;
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype open = text.indexOf(QLatin1Char('<'), pos);
        if (open < 0)
            break;
        const qsizetype close = text.indexOf(QLatin1Char('>'), open + 1);
        if (close < 0)
            break;
        const QStringView tag = text.mid(open + 1, close - open - 1);
        pos = close + 1;
        if (tag.startsWith(QLatin1Char('!')) || tag.startsWith(QLatin1Char('?')))
            continue;
        if (tag.startsWith(QLatin1Char('/'))) {
            // Stopping at zero keeps surplus closing tags from making later nesting look shallower
            // than it is.
            depth = std::max(0, depth - 1);
            continue;
        }
        // A self-closing tag counts as a level of its own but does not deepen what follows: inside
        // two open tags it gives 3, and the depth stays 2.
        maximum = std::max(maximum, depth + 1);
        if (!tag.endsWith(QLatin1Char('/')))
            ++depth;
    }
    return maximum;
}

std::optional<std::int64_t> MkvXMLChaptersParser::parseTime(QStringView text)
{
    const auto pieces = text.split(QLatin1Char(':'));
    if (pieces.size() != 3)
        return std::nullopt;
    const auto hours = SidecarText::parseInt64(pieces[0]);
    const auto minutes = SidecarText::parseInt64(pieces[1]);
    const auto secondParts = pieces[2].split(QLatin1Char('.'));
    const auto seconds = SidecarText::parseInt64(secondParts[0]);
    if (!hours || !minutes || !seconds)
        return std::nullopt;
    if (*hours < 0 || *hours > SidecarParserRegistry::maxHours || *minutes < 0 || *minutes > 59 || *seconds < 0
        || *seconds > 59)
        return std::nullopt;
    std::int64_t ms = 0;
    if (secondParts.size() > 1) {
        // Cutting or padding to nine digits makes the fraction a count of nanoseconds whatever its
        // length: 5 becomes 500000000, or 500 ms, and 123456789 gives 123. A fraction that does
        // not read counts as 0 and does not reject the time.
        QString fraction = secondParts[1].left(9).toString();
        while (fraction.size() < 9)
            fraction.append(QLatin1Char('0'));
        const auto nanoseconds = SidecarText::parseInt64(fraction);
        ms = nanoseconds ? *nanoseconds / 1'000'000 : 0;
    }
    const std::int64_t total = *hours * 3'600'000 + *minutes * 60'000 + *seconds * 1'000 + ms;
    // Hours within their own bound can still pass the limit once minutes and seconds are added.
    if (total > SidecarParserRegistry::maxTimestampMs)
        return std::nullopt;
    return total;
}

QList<QStringView> MkvXMLChaptersParser::atomContents(QStringView text)
{
    // A linear scan with the results of the lazy pattern
    // "<ChapterAtom[^>]*>(.*?)</ChapterAtom>" (dot matching line breaks),
    // whose backtracking is quadratic over many unclosed atoms.
    static const QString openTag = QStringLiteral("<ChapterAtom");
    static const QString closeTag = QStringLiteral("</ChapterAtom>");
    QList<QStringView> contents;
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype open = text.indexOf(openTag, pos);
        if (open < 0)
            break;
        const qsizetype tagEnd = text.indexOf(QLatin1Char('>'), open + openTag.size());
        if (tagEnd < 0)
            break;
        const qsizetype close = text.indexOf(closeTag, tagEnd + 1);
        // With no closing tag after this point, no later atom can have one either. Ending here,
        // and not trying the next opening tag, keeps the scan linear.
        if (close < 0)
            break;
        contents.append(text.mid(tagEnd + 1, close - tagEnd - 1));
        pos = close + closeTag.size();
    }
    return contents;
}

SidecarParseResult MkvXMLChaptersParser::parse(const QString& text, const QUrl& url) const
{
    SidecarParseResult result;
    result.format = SidecarFormat::mkvXML;
    result.sourceURL = url;

    // Checked before any atom is read, so a text over the limit returns the error and no chapters.
    const int depth = maxNestingDepth(text);
    if (depth > nestingDepthLimit) {
        result.warnings.append(SidecarWarning::error(
            QStringLiteral("XML nesting depth %1 exceeds limit %2").arg(depth).arg(nestingDepthLimit)));
        return result;
    }

    for (const QStringView atom : atomContents(text)) {
        // Tested once another atom is at hand, so a text with exactly the maximum gets no warning.
        if (result.chapters.size() >= SidecarParserRegistry::maxChapters) {
            result.warnings.append(SidecarWarning::warning(SidecarParserRegistry::chapterLimitMessage()));
            break;
        }
        const QString content = atom.toString();
        std::optional<std::int64_t> startMs;
        if (auto value = firstGroup(mkvXMLChaptersParserPatterns().start, content))
            startMs = parseTime(*value);
        // A start that is present but does not read is treated like a missing one, and only this
        // atom is dropped.
        if (!startMs) {
            result.warnings.append(SidecarWarning::warning(QStringLiteral("ChapterAtom missing ChapterTimeStart")));
            continue;
        }
        QString title;
        // The title is XML text: its character and entity references ("&amp;", "&#233;") are read as what they
        // stand for, and character data ("<![CDATA[Tom & Jerry]]>") as it stands.
        if (auto value = firstTitle(content))
            title = SidecarText::trimmedWithNewlines(*value).toString();
        // Covers a missing title as well as one of blanks only. The number follows the chapters
        // accepted so far, not the atoms seen.
        if (title.isEmpty())
            title = QStringLiteral("Chapter %1").arg(result.chapters.size() + 1);
        // An end that does not read leaves the chapter without one and does not drop it.
        std::optional<std::int64_t> endMs;
        if (auto value = firstGroup(mkvXMLChaptersParserPatterns().end, content))
            endMs = parseTime(*value);
        result.chapters.append(NormalizedChapter::make(title, *startMs, endMs));
    }
    // Also reached when atoms were found but none had a readable start.
    if (result.chapters.isEmpty())
        result.warnings.append(SidecarWarning::error(QStringLiteral("No ChapterAtom elements found")));
    return result;
}
