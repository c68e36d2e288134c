// Which language a list of chapter titles is written in.
#include "titles/AIChapterEnhancer.h"

#include "platform/IcuRegex.h"
#include "titles/AIChapterEnhanceLog.h"
#include "titles/RegexReplacement.h"
#include "titles/TitleText.h"

#include <algorithm>

namespace {

// Counted in user-perceived characters of the joined sample, the ". " between titles included;
// with fewer, both detectors return nothing before the recognizer is asked.
constexpr qsizetype shortestSample = 20;
constexpr int hypothesesAskedFor = 5;
// Deliberately low: a supported language at 5 % is already enough to be picked as dominant or to
// keep a list from being blocked.
constexpr double supportedLanguageFloor = 0.05;
// Inclusive, and compared with the probability of the recognizer's dominant language only.
constexpr double blockingConfidence = 0.85;
const QString undeterminedLanguage = QStringLiteral("und");

// Digits count as numbering only when a separator follows: "12. The Storm" becomes "The Storm",
// while "12 Monkeys" and "1984" stay whole.
const std::optional<IcuRegex>& leadingNumber()
{
    static const std::optional<IcuRegex> regex = IcuRegex::compile(QStringLiteral(R"(^\s*\d+\s*[-._)]\s*)"));
    return regex;
}

// Matches at the end only, in either case and with its comma: "The Storm, Part 2" becomes "The
// Storm", and a title that is just "Part 2" becomes empty.
const std::optional<IcuRegex>& trailingPartLabel()
{
    static const std::optional<IcuRegex> regex =
        IcuRegex::compile(QStringLiteral(R"([,]?\s*Part\s+\d+\s*$)"), IcuRegex::CaseInsensitive);
    return regex;
}

// A pattern that failed to compile leaves the text as it is, so detection goes on with a less tidy
// sample.
QString removed(const std::optional<IcuRegex>& regex, const QString& text)
{
    return regex ? regexReplaceAll(*regex, text, QString()).text : text;
}

// The sample both detectors look at, or nothing when it is too short.
std::optional<QString> sample(const QStringList& titles)
{
    // Titles that were nothing but numbering are dropped here so that they add no stray
    // separators. "1. Home", "2. Part 3" and "3. Storm" give "Home. Storm", 11 characters, which
    // is under the minimum and yields nothing.
    QStringList kept;
    for (const QString& title : AIChapterEnhancer::cleanForDetection(titles))
        if (!title.isEmpty())
            kept.append(title);
    const QString text = kept.join(QStringLiteral(". "));
    if (TitleText::characterCount(text) < shortestSample)
        return std::nullopt;
    return text;
}

LanguageRecognition recognized(const LanguageRecognizer& recognizer, const QString& text)
{
    LanguageRecognition r = recognizer.recognize(text, hypothesesAskedFor);
    // The count passed to recognize() is enforced here as well, so both detectors see at most five
    // hypotheses, the first ones in the recognizer's order.
    if (r.hypotheses.size() > hypothesesAskedFor)
        r.hypotheses.resize(hypothesesAskedFor);
    return r;
}

} // namespace

namespace AIChapterEnhancer {

const QStringList& supportedLanguages()
{
    static const QStringList languages{"en", "de", "fr", "it", "es", "pt", "ja", "ko", "zh-Hans"};
    return languages;
}

// Returns one entry for each title, in order, and keeps the ones that became empty; sample() is
// what skips those.
QStringList cleanForDetection(const QStringList& titles)
{
    QStringList out;
    out.reserve(titles.size());
    for (const QString& title : titles) {
        QString t = TitleText::trimWhitespace(title);
        t = removed(leadingNumber(), t);
        t = removed(trailingPartLabel(), t);
        // Trimmed again because removing the part label can bare white space that stood before it
        // or was left around it.
        out.append(TitleText::trimWhitespace(t));
    }
    return out;
}

std::optional<QString> dominantSupportedLanguage(const QStringList& titles, const LanguageRecognizer& recognizer)
{
    const auto text = sample(titles);
    if (!text)
        return std::nullopt;
    const LanguageRecognition r = recognized(recognizer, *text);
    std::optional<LanguageHypothesis> best;
    // Unsupported languages are passed over even when they score higher, and the strict comparison
    // lets the earlier hypothesis win a tie.
    for (const auto& h : r.hypotheses) {
        if (!supportedLanguages().contains(h.language))
            continue;
        if (!best || h.probability > best->probability)
            best = h;
    }
    if (best && best->probability >= supportedLanguageFloor)
        return best->language;
    return std::nullopt;
}

// Returns the unsupported language that should block the list. Nothing means "do not block", which
// covers a short sample, a supported language and a doubtful result alike.
std::optional<QString> detectLanguage(const QStringList& titles, const LanguageRecognizer& recognizer)
{
    const auto text = sample(titles);
    if (!text)
        return std::nullopt;
    const LanguageRecognition r = recognized(recognizer, *text);

    // Sorted on a copy, for the log line only; the decisions below read the hypotheses in the
    // recognizer's own order.
    QList<LanguageHypothesis> ordered = r.hypotheses;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.probability > b.probability; });
    QStringList described;
    for (const auto& h : ordered)
        described.append(h.language + QLatin1Char(':') + QString::asprintf("%.2f", h.probability));
    AIChapterEnhanceLog::debug(QStringLiteral("Detection: dominant=%1 hypotheses=[%2] textLen=%3")
               .arg(r.dominantLanguage.value_or(QStringLiteral("nil")), described.join(QLatin1Char(' ')))
               .arg(TitleText::characterCount(*text)));

    // A supported language with a small share outweighs a confident unsupported one: "nl" at 0.90
    // beside "de" at 0.06 returns nothing here.
    for (const auto& h : r.hypotheses) {
        if (supportedLanguages().contains(h.language) && h.probability >= supportedLanguageFloor) {
            AIChapterEnhanceLog::debug(QStringLiteral("Detection: allowing — supported language %1 score=%2")
                       .arg(h.language, QString::asprintf("%f", h.probability)));
            return std::nullopt;
        }
    }
    // A supported dominant language can still get this far, when its own hypothesis is absent or
    // below the floor; it must not block either.
    const auto& dominant = r.dominantLanguage;
    if (!dominant || *dominant == undeterminedLanguage || supportedLanguages().contains(*dominant))
        return std::nullopt;

    // Stays 0 when the dominant language is not among the kept hypotheses, so a language without a
    // score cannot block.
    double confidence = 0;
    for (const auto& h : r.hypotheses) {
        if (h.language == *dominant) {
            confidence = h.probability;
            break;
        }
    }
    // With "nl" at 0.90 and "de" at 0.04 the floor is missed above and this limit is met, so "nl"
    // is returned.
    if (confidence >= blockingConfidence) {
        AIChapterEnhanceLog::info(QStringLiteral("Detection: blocking — %1 confidence=%2")
                               .arg(*dominant, QString::asprintf("%f", confidence)));
        return dominant;
    }
    AIChapterEnhanceLog::debug(QStringLiteral("Detection: not blocking despite unsupported dominant — confidence=%1")
               .arg(QString::asprintf("%f", confidence)));
    return std::nullopt;
}

} // namespace AIChapterEnhancer
