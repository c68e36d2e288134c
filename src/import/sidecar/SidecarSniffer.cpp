/*
 * Tests a text for one format after another and returns at the first that scores above zero, so
 * the order of the tests decides, not the highest score. Formats with distinctive keywords come
 * first, and loose clock-time lists come last. The regexes are shared by all calls and built once.
 * When nothing fits, the verdict has no format and score 0.
 */
#include "import/sidecar/SidecarSniffer.h"

#include "import/sidecar/AudacityLabelsParser.h"
#include "import/sidecar/SidecarText.h"
#include "platform/IcuRegex.h"

namespace {
struct SidecarSnifferPatterns {
    IcuRegex chapterTime = IcuRegex::fixed(QStringLiteral("CHAPTER\\d{2}="), IcuRegex::CaseInsensitive);
    IcuRegex chapterName = IcuRegex::fixed(QStringLiteral("CHAPTER\\d{2}NAME="), IcuRegex::CaseInsensitive);
    IcuRegex mp4chapsLine =
        IcuRegex::fixed(QStringLiteral("^\\d{1,2}:\\d{2}:\\d{2}[.,]\\d{3}\\s+"), IcuRegex::Multiline);
    QList<IcuRegex> simpleText = {
        IcuRegex::fixed(QStringLiteral("^\\d{1,2}:\\d{2}:\\d{2}"), IcuRegex::Multiline),
        IcuRegex::fixed(QStringLiteral("^\\d{1,2}:\\d{2}\\s"), IcuRegex::Multiline),
        IcuRegex::fixed(QStringLiteral("^\\[\\d{1,2}:\\d{2}"), IcuRegex::Multiline),
        IcuRegex::fixed(QStringLiteral("^\\(\\d{1,2}:\\d{2}"), IcuRegex::Multiline),
    };
};

const SidecarSnifferPatterns& sidecarSnifferPatterns()
{
    static const SidecarSnifferPatterns p;
    return p;
}

// Non-overlapping matches from left to right, counted up to `enough`.
int countMatches(const IcuRegex& regex, const QString& text, int enough)
{
    // Stopping at `enough` spares scanning the rest of a long text once the highest threshold is
    // reached.
    auto m = regex.matcher(text);
    int n = 0;
    while (n < enough && m.findNext())
        ++n;
    return n;
}

int cueScore(const QString& text, const QString& ext)
{
    // The extension alone gives 50. A full cue sheet earns 30 + 20 + 20 + 5 + 5 = 80 from its
    // keywords, so with the extension the sum is 130 and needs the cap at 100.
    int score = ext == QLatin1String("cue") ? 50 : 0;
    const auto has = [&](const char* s) { return text.contains(QLatin1String(s), Qt::CaseInsensitive); };
    if (has("FILE ") && (has(" WAVE") || has(" MP3") || has(" AIFF")))
        score += 30;
    if (has("TRACK ") && has(" AUDIO"))
        score += 20;
    if (has("INDEX 01 ") || has("INDEX 00 "))
        score += 20;
    if (has("PERFORMER "))
        score += 5;
    if (has("TITLE "))
        score += 5;
    return std::min(score, 100);
}

int xmlScore(const QString& text, const QString& ext)
{
    int score = ext == QLatin1String("xml") ? 20 : 0;
    // Each tag is looked for with ">" and with a space, so an element carrying attributes counts
    // too.
    if (text.contains(QLatin1String("<Chapters>")) || text.contains(QLatin1String("<Chapters ")))
        score += 40;
    if (text.contains(QLatin1String("<ChapterAtom>")) || text.contains(QLatin1String("<ChapterAtom ")))
        score += 30;
    if (text.contains(QLatin1String("<ChapterTimeStart>")))
        score += 20;
    if (text.contains(QLatin1String("<ChapterDisplay>")))
        score += 10;
    return std::min(score, 100);
}
}

SidecarSniffer::Verdict SidecarSniffer::sniff(const QString& input, const QUrl& url) const
{
    const QString ext = SidecarText::pathExtension(url).toLower();
    // Leading blank lines must go, or the startsWith() test for the FFmetadata header would miss
    // it.
    const QString text = SidecarText::trimmedWithNewlines(input).toString();
    const auto& p = sidecarSnifferPatterns();

    if (int s = cueScore(text, ext))
        return {SidecarFormat::cue, s};

    if (text.startsWith(QLatin1String(";FFMETADATA1")))
        return {SidecarFormat::ffmetadata, 100};
    if (text.contains(QLatin1String("[CHAPTER]")) && text.contains(QLatin1String("TIMEBASE=")))
        return {SidecarFormat::ffmetadata, 80};

    if (int s = xmlScore(text, ext))
        return {SidecarFormat::mkvXML, s};

    {
        // "CHAPTER01NAME=" does not count as a time, because "=" must follow the two digits. Two
        // times and a name give 90, one time and a name 70, names alone 40.
        const int n = countMatches(p.chapterTime, text, 2);
        int s = n >= 2 ? 50 : (n == 1 ? 30 : 0);
        if (p.chapterName.containsMatch(text))
            s += 40;
        if (s > 0)
            return {SidecarFormat::mkvSimple, s};
    }

    {
        // Must come before the simple text test, whose first pattern also matches these lines.
        // Three lines in a ".txt" file give 100, a single line under another extension 40.
        const int k = countMatches(p.mp4chapsLine, text, 3);
        if (k > 0)
            return {SidecarFormat::mp4chaps, (ext == QLatin1String("txt") ? 40 : 0) + (k >= 3 ? 60 : 40)};
    }

    if (int s = AudacityLabelsParser::labelLineScore(text, 10))
        return {SidecarFormat::audacityLabels, s};

    if (ext != QLatin1String("txt"))
        return {};

    // Each pattern is counted by itself and the best count is used, not the sum: two "1:02:03"
    // lines and one "[1:02" line make 2, hence 30.
    int best = 0;
    for (const IcuRegex& pattern : p.simpleText)
        best = std::max(best, countMatches(pattern, text, 3));
    if (best >= 3)
        return {SidecarFormat::simpleText, 60};
    if (best >= 1)
        return {SidecarFormat::simpleText, 30};
    return {};
}
