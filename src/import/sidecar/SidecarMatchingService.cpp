#include "import/sidecar/SidecarMatchingService.h"

#include "import/sidecar/SidecarText.h"
#include "import/tags/GraphemeText.h"

#include <algorithm>
#include <cstdlib>

namespace {
QString lowerBaseName(const QUrl& url) { return SidecarText::baseName(url).toLower(); }
}

bool SidecarMatchingService::baseNamesMatch(const QUrl& sidecarURL, const QUrl& audioURL)
{
    QString name = lowerBaseName(sidecarURL);
    if (name.endsWith(QLatin1String(".chapters")))
        name.chop(9);
    return name == lowerBaseName(audioURL);
}

bool SidecarMatchingService::referencedFileMatches(const QString& referenced, const QUrl& audioURL)
{
    if (referenced.toLower() == SidecarText::lastPathComponent(audioURL).toLower())
        return true;
    // Read as a path: "Disc 1/Part01.wav" names part01.* as well.
    return lowerBaseName(QUrl::fromLocalFile(referenced)) == lowerBaseName(audioURL);
}

std::optional<std::int64_t> SidecarMatchingService::estimatedEndMs(const QList<NormalizedChapter>& chapters)
{
    if (chapters.isEmpty())
        return std::nullopt;
    if (chapters.last().endMs)
        return chapters.last().endMs;
    if (chapters.size() == 1)
        return std::nullopt;
    const std::int64_t last = chapters.last().startMs;
    const std::int64_t first = chapters.first().startMs;
    return last + (last - first) / std::int64_t(chapters.size() - 1);
}

bool SidecarMatchingService::durationMatches(std::int64_t estimatedEnd, std::int64_t audioDurationMs)
{
    const std::int64_t difference = std::llabs(estimatedEnd - audioDurationMs);
    const auto tolerance = std::int64_t(double(audioDurationMs) * 0.02);
    return difference <= std::max<std::int64_t>(2000, tolerance);
}

namespace {

bool isLetterOrDigit(const QString& grapheme)
{
    const char32_t c = GraphemeText::firstCodePoint(grapheme);
    return QChar::isLetterOrNumber(c);
}

// Chinese, Japanese and Korean write a name of two characters without a
// space after it.
bool isIdeographic(const QString& grapheme)
{
    switch (QChar::script(GraphemeText::firstCodePoint(grapheme))) {
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Hangul:
        return true;
    default:
        return false;
    }
}

// Whether the short name stands in the long one as a word of its own: after
// its start or a sign, and before its end or a sign (or, for an ideographic
// name, before anything).
bool standsAsWord(const QStringList& shortName, const QStringList& longName)
{
    const bool ideographic = std::all_of(shortName.begin(), shortName.end(), isIdeographic);
    for (qsizetype at = 0; at + shortName.size() <= longName.size(); ++at) {
        if (!std::equal(shortName.begin(), shortName.end(), longName.begin() + at))
            continue;
        const qsizetype after = at + shortName.size();
        const bool openBefore = at == 0 || !isLetterOrDigit(longName[at - 1]);
        const bool openAfter = after == longName.size() || !isLetterOrDigit(longName[after]) || ideographic;
        if (openBefore && openAfter)
            return true;
    }
    return false;
}

} // namespace

bool SidecarMatchingService::namesAreSimilar(const QString& a, const QString& b)
{
    if (a == b)
        return !a.isEmpty();
    // A name of one to three characters is found inside almost any other
    // name, or shares its first letter with it, by chance: such a name of
    // two or three characters is similar to another only where it stands in
    // it as a word ("it" in "it 01", "三体" in "三体 01" or "三体第一章").
    // What two longer names share counts from four characters on.
    constexpr qsizetype leastShared = 4;
    // Lengths and the common prefix in user-perceived characters.
    const QStringList ua = GraphemeText::clusters(a);
    const QStringList ub = GraphemeText::clusters(b);
    const qsizetype shorter = std::min(ua.size(), ub.size());
    if (shorter < leastShared)
        return shorter >= 2 && (ua.size() <= ub.size() ? standsAsWord(ua, ub) : standsAsWord(ub, ua));
    if (a.contains(b) || b.contains(a))
        return true;
    qsizetype prefix = 0;
    while (prefix < shorter && ua[prefix] == ub[prefix])
        ++prefix;
    return prefix >= std::max(leastShared, shorter / 2);
}

SidecarMatchConfidence SidecarMatchingService::confidence(int score, SidecarMatchLayers layers)
{
    using C = SidecarMatchConfidence;
    if (layers.contains(SidecarMatchLayers::exactName)
        || (layers.contains(SidecarMatchLayers::fileDirective) && layers.contains(SidecarMatchLayers::duration))
        || score >= 70)
        return C::high;
    if (layers.contains(SidecarMatchLayers::sameFolder)) {
        if (layers.contains(SidecarMatchLayers::duration) || layers.contains(SidecarMatchLayers::similarName)
            || score >= 40)
            return C::medium;
        return score >= 1 ? C::low : C::none;
    }
    if (score >= 40)
        return C::medium;
    return score >= 1 ? C::low : C::none;
}

SidecarMatchResult SidecarMatchingService::score(const SidecarParseResult& result, const QUrl& audioURL,
                                                 std::optional<std::int64_t> durationMs) const
{
    const QUrl& sidecarURL = result.sourceURL;
    int total = 0;
    SidecarMatchLayers layers;
    const auto add = [&](SidecarMatchLayers layer, int points) {
        layers.insert(layer);
        total += points;
    };

    if (baseNamesMatch(sidecarURL, audioURL))
        add(SidecarMatchLayers::exactName, exactNamePoints);
    if (result.referencedAudioFile && referencedFileMatches(*result.referencedAudioFile, audioURL))
        add(SidecarMatchLayers::fileDirective, fileDirectivePoints);
    if (durationMs) {
        if (const auto end = estimatedEndMs(result.chapters); end && durationMatches(*end, *durationMs))
            add(SidecarMatchLayers::duration, durationPoints);
    }
    if (SidecarText::folderPath(sidecarURL) == SidecarText::folderPath(audioURL))
        add(SidecarMatchLayers::sameFolder, sameFolderPoints);
    if (namesAreSimilar(lowerBaseName(sidecarURL), lowerBaseName(audioURL)))
        add(SidecarMatchLayers::similarName, similarNamePoints);

    SidecarMatchResult match;
    match.sidecarURL = sidecarURL;
    match.audioURL = audioURL;
    match.score = total;
    match.confidence = confidence(total, layers);
    match.matchLayers = layers;
    match.chapters = result.chapters;
    match.parseResult = result;
    return match;
}

std::optional<SidecarMatchResult> SidecarMatchingService::match(const SidecarParseResult& result,
                                                                const QList<Candidate>& candidates) const
{
    std::optional<SidecarMatchResult> best;
    for (const auto& candidate : candidates) {
        auto scored = score(result, candidate.url, candidate.durationMs);
        if (scored.score <= 0)
            continue;
        if (!best || scored.score > best->score)
            best = std::move(scored);
    }
    return best;
}
