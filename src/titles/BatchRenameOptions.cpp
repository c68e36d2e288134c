#include "titles/BatchRenameOptions.h"

#include "platform/IcuRegex.h"
#include "platform/Localization.h"
#include "titles/RegexReplacement.h"
#include "titles/TitleCaseEngine.h"
#include "titles/TitleNumerals.h"
#include "titles/TitleText.h"

#include <functional>
#include <limits>
#include <utility>

namespace {

constexpr qsizetype longestTitle = 1000;

struct CleanupPatterns {
    // The number in front (group 1 "Track", 2 digits, 3 a Roman numeral, 4
    // the separator), then the disc labels.
    std::optional<IcuRegex> leadingNumber;
    std::vector<std::optional<IcuRegex>> discPrefixes;
    // Digits at the end as a whole token; a Roman numeral (group 1) after a separator.
    std::optional<IcuRegex> trailingDigits;
    std::optional<IcuRegex> trailingNumeral;
    std::vector<std::optional<IcuRegex>> bracketContents;
    std::optional<IcuRegex> duplicateWord;
    std::optional<IcuRegex> whitespaceRun;
    std::optional<IcuRegex> doubleDash;
};

const CleanupPatterns& patterns()
{
    static const CleanupPatterns p = [] {
        auto ci = [](const char* pattern) {
            return IcuRegex::compile(QString::fromUtf8(pattern), IcuRegex::CaseInsensitive);
        };
        auto cs = [](const char* pattern) { return IcuRegex::compile(QString::fromUtf8(pattern)); };
        CleanupPatterns c;
        c.leadingNumber = ci(R"(^(Track\s*)?(?:(\d+)|([IVXLC]+)(?![\p{L}\p{M}\p{N}]))([\s\-–—:.)]+)\s*)");
        c.discPrefixes = {ci(R"(^CD\d+\s*[-–—]?\s*(?:Track\s*)?\d*\s*[-–—]?\s*)"), ci(R"(^Disc\s*\d+\s*[-–—]?\s*)")};
        c.trailingDigits = ci(R"(\s*[-–—_:.,]*\s*(?<![\p{L}\p{M}\p{N}])\d+\s*$)");
        c.trailingNumeral = ci(R"(\s*[-–—_:.,]+\s*([IVXLC]+)\s*$)");
        c.bracketContents = {cs(R"(\s*\([^)]*\)\s*)"), cs(R"(\s*\[[^\]]*\]\s*)")};
        c.duplicateWord = ci(R"(\b(\w{1,100})\s+\1\b)");
        c.whitespaceRun = cs(R"(\s+)");
        c.doubleDash = cs(R"(\s*—\s*—\s*)");
        return c;
    }();
    return p;
}

// Every match replaced; a pattern that did not compile changes nothing.
QString replaced(const std::optional<IcuRegex>& regex, const QString& text, const QString& replacementTemplate)
{
    return regex ? regexReplaceAll(*regex, text, replacementTemplate).text : text;
}

const QStringList& audioExtensions()
{
    static const QStringList list{".mp3", ".m4a", ".m4b", ".flac", ".wav", ".aac", ".ogg", ".opus"};
    return list;
}

const QStringList& leftoverEndings()
{
    static const QStringList list{" - FINAL",      " - final", QStringLiteral(" \u2013 FINAL"),
                                  " (Complete)",   " [HQ]",    " - v2",
                                  " - v3",         " (remastered)", " - Edited"};
    return list;
}

const QStringList& commonPrefixes()
{
    static const QStringList list{"Track ", "track ", "Audio ", "audio ", "File ", "file ",
                                  "Part ",  "part ",  "Song ",  "song ",  "Recording ", "recording "};
    return list;
}

const QStringList& bracketCharacters()
{
    static const QStringList list{"(", ")", "[", "]", "{", "}", QStringLiteral("\uFF08"), QStringLiteral("\uFF09"),
                                  QStringLiteral("\uFF3B"), QStringLiteral("\uFF3D"), QStringLiteral("\uFF5B"),
                                  QStringLiteral("\uFF5D")};
    return list;
}

// Delimiter forms as characters, longest first.
const std::vector<QStringList>& delimiterForms()
{
    static const std::vector<QStringList> forms = [] {
        std::vector<QStringList> f;
        for (const QString& form : {QStringLiteral("---"), QStringLiteral(" - "), QStringLiteral(" \u2013 "),
                                    QStringLiteral(" \u2014 "), QStringLiteral("--"), QStringLiteral("\u2013"),
                                    QStringLiteral("\u2014")})
            f.push_back(TitleText::characters(form));
        return f;
    }();
    return forms;
}

QString removeFileExtension(const QString& title)
{
    QString out = title;
    const QString lowered = TitleText::lower(out);
    for (const QString& extension : audioExtensions()) {
        if (lowered.endsWith(extension)) {
            out = TitleText::leftCharacters(out, TitleText::characterCount(out) - extension.size());
            break;
        }
    }
    for (const QString& ending : leftoverEndings()) {
        if (TitleText::endsWithCharacters(out, ending))
            out.chop(ending.size());
    }
    return out;
}

QString removeBrackets(const QString& title)
{
    QString out;
    for (const QString& c : TitleText::characters(title))
        if (!bracketCharacters().contains(c))
            out += c;
    return TitleText::trimSpaces(replaced(patterns().whitespaceRun, out, QStringLiteral(" ")));
}

QString removeCommonPrefix(const QString& title)
{
    for (const QString& prefix : commonPrefixes())
        if (TitleText::startsWithCharacters(title, prefix))
            return title.mid(prefix.size());
    return title;
}

QString normalizeDelimiters(const QString& title)
{
    static const QString emDashDelimiter = QStringLiteral(" \u2014 ");
    const QStringList chars = TitleText::characters(title);
    QString out;
    qsizetype i = 0;
    while (i < chars.size()) {
        bool taken = false;
        for (const QStringList& form : delimiterForms()) {
            if (chars.mid(i, form.size()) == form) {
                out += emDashDelimiter;
                i += form.size();
                taken = true;
                break;
            }
        }
        if (!taken)
            out += chars.at(i++);
    }
    return replaced(patterns().doubleDash, out, emDashDelimiter);
}

QString changeCase(const QString& title, BatchRenameOptions::CapitalizationStyle style, const QString& language)
{
    using Style = BatchRenameOptions::CapitalizationStyle;
    switch (style) {
    case Style::unchanged:
        return title;
    case Style::titleCase:
        return TitleCaseEngine::titleCase(title, language);
    case Style::sentenceCase:
        return TitleCaseEngine::sentenceCase(title, language);
    case Style::lowercase:
        return TitleText::lower(title, language);
    case Style::uppercase:
        return TitleText::upper(title, language);
    }
    return title;
}

QString formatNumber(qint64 n, BatchRenameOptions::NumberingFormat format)
{
    switch (format) {
    case BatchRenameOptions::NumberingFormat::digits:
        return QString::number(n);
    case BatchRenameOptions::NumberingFormat::twoDigits:
        return QString::asprintf("%02lld", static_cast<long long>(n));
    case BatchRenameOptions::NumberingFormat::threeDigits:
        return QString::asprintf("%03lld", static_cast<long long>(n));
    }
    return QString::number(n);
}

// One match of `regex` in each title (none when it has none), with the
// Roman numeral of group `numeralGroup` and the rule the list's numerals
// there give.
struct NumeralMatches {
    QList<std::optional<std::pair<int, int>>> spans;
    QList<std::optional<QString>> numerals;
    QList<bool> marked;
    TitleNumerals::RomanRule rule;
};

NumeralMatches findNumerals(const QStringList& titles, const std::optional<IcuRegex>& regex, int numeralGroup,
                            const std::function<bool(const IcuMatcher&)>& marked = {})
{
    NumeralMatches found;
    for (const QString& title : titles) {
        std::optional<std::pair<int, int>> span;
        std::optional<QString> numeral;
        bool isMarked = true;
        if (regex) {
            IcuMatcher m = regex->matcher(title);
            if (m.findNext()) {
                span = std::pair(m.start(), m.end());
                if (m.start(numeralGroup) >= 0)
                    numeral = m.captured(numeralGroup);
                isMarked = !marked || marked(m);
            }
        }
        found.spans.append(span);
        found.numerals.append(numeral);
        found.marked.append(isMarked);
    }
    found.rule = TitleNumerals::RomanRule::of(found.numerals);
    return found;
}

// Whether the match in title `i` removes a number: digits always, a Roman
// numeral as the list writes its numerals there.
bool removesNumber(const NumeralMatches& found, qsizetype i)
{
    if (!found.spans.at(i))
        return false;
    const std::optional<QString>& numeral = found.numerals.at(i);
    return !numeral || found.rule.counts(*numeral, found.marked.at(i));
}

QString withoutSpan(const QString& title, const std::pair<int, int>& span)
{
    return title.left(span.first) + title.mid(span.second);
}

// Step 1 over the whole list: the number in front ("01. ", "Track 3 - ",
// "XII. "; a Roman numeral before a mere space only as the numbering all
// titles share), then a disc label.
void stripNumericPrefixes(QStringList& titles)
{
    const auto& p = patterns();
    const NumeralMatches found = findNumerals(titles, p.leadingNumber, 3, [](const IcuMatcher& m) {
        return m.start(1) >= 0 || !m.captured(4).trimmed().isEmpty();
    });
    for (qsizetype i = 0; i < titles.size(); ++i) {
        QString t = removesNumber(found, i) ? withoutSpan(titles.at(i), *found.spans.at(i)) : titles.at(i);
        for (const auto& regex : p.discPrefixes)
            t = replaced(regex, t, QString());
        titles[i] = t;
    }
}

// Step 2 over the whole list: digits ending a title as a whole token, or else
// a Roman numeral after a separator; then spaces trimmed.
void stripTrailingNumbers(QStringList& titles)
{
    const auto& p = patterns();
    const NumeralMatches numerals = findNumerals(titles, p.trailingNumeral, 1);
    for (qsizetype i = 0; i < titles.size(); ++i) {
        QString t = titles.at(i);
        const QString withoutDigits = replaced(p.trailingDigits, t, QString());
        if (withoutDigits != t)
            t = withoutDigits;
        else if (removesNumber(numerals, i))
            t = withoutSpan(t, *numerals.spans.at(i));
        titles[i] = TitleText::trimSpaces(t);
    }
}

// Steps 3 to 13 of one title.
QString cleanTitle(QString t, qsizetype index, const BatchRenameOptions& o, const QString& caseLanguage)
{
    const auto& p = patterns();
    if (o.removeFileExtensions)
        t = removeFileExtension(t);
    if (o.removeBracketContents) {
        for (const auto& regex : p.bracketContents)
            t = replaced(regex, t, QStringLiteral(" "));
        t = TitleText::trimSpaces(t);
    }
    if (o.removeAllBrackets)
        t = removeBrackets(t);
    if (o.removeCommonPrefixes)
        t = removeCommonPrefix(t);
    if (o.removeDuplicateWords)
        t = replaced(p.duplicateWord, t, QStringLiteral("$1"));
    if (o.findReplaceEnabled && !o.findText.isEmpty())
        t.replace(o.findText, o.replaceText, Qt::CaseSensitive);
    if (o.normalizeWhitespace)
        t = replaced(p.whitespaceRun, t, QStringLiteral(" "));
    if (o.normalizeDelimiters)
        t = normalizeDelimiters(t);
    if (o.changeCaseEnabled)
        t = changeCase(t, o.capitalization, caseLanguage);
    if (o.trimWhitespace)
        t = TitleText::trimWhitespace(t);
    if (o.addNumbering) {
        qint64 number = 0;
        if (__builtin_add_overflow(o.numberingStart, static_cast<qint64>(index), &number))
            return t;
        t = o.numberingPrefix + formatNumber(number, o.numberingFormat) + o.numberingSeparator + t;
    }
    return t;
}

} // namespace

QStringList BatchRenameOptions::apply(const QStringList& titles, const BatchRenameOptions& options,
                                      const QString& caseLanguage)
{
    QStringList list;
    list.reserve(titles.size());
    for (const QString& title : titles)
        list.append(TitleText::characterCount(title) > longestTitle ? TitleText::leftCharacters(title, longestTitle)
                                                                    : title);
    if (options.removeRepeatedBeginning)
        list = removingRepeatedBeginning(list);
    if (options.removeRepeatedEnd)
        list = removingRepeatedEnd(list);
    // A numeral is told by how every title writes its numbers, so the first
    // two steps look at the whole list.
    if (options.removeNumericPrefix)
        stripNumericPrefixes(list);
    if (options.removeTrailingNumbers)
        stripTrailingNumbers(list);
    for (qsizetype i = 0; i < list.size(); ++i)
        list[i] = cleanTitle(list.at(i), i, options, caseLanguage);
    return list;
}

QString BatchRenameOptions::localizedLabel(CapitalizationStyle style)
{
    switch (style) {
    case CapitalizationStyle::unchanged:
        return Localization::text("batchrename.case.unchanged", "Unchanged", "Capitalization style - no change");
    case CapitalizationStyle::titleCase:
        return Localization::text("batchrename.case.titleCase", "Title Case",
                                  "Capitalization style - each word capitalized");
    case CapitalizationStyle::sentenceCase:
        return Localization::text("batchrename.case.sentenceCase", "Sentence case",
                                  "Capitalization style - first letter capitalized");
    case CapitalizationStyle::lowercase:
        return Localization::text("batchrename.case.lowercase", "lowercase", "Capitalization style - all lowercase");
    case CapitalizationStyle::uppercase:
        return Localization::text("batchrename.case.uppercase", "UPPERCASE", "Capitalization style - all uppercase");
    }
    return {};
}

QString BatchRenameOptions::rawValue(NumberingFormat format)
{
    switch (format) {
    case NumberingFormat::digits:
        return QStringLiteral("1");
    case NumberingFormat::twoDigits:
        return QStringLiteral("01");
    case NumberingFormat::threeDigits:
        return QStringLiteral("001");
    }
    return {};
}

QString BatchRenameOptions::rawValue(CapitalizationStyle style)
{
    switch (style) {
    case CapitalizationStyle::unchanged:
        return QStringLiteral("unchanged");
    case CapitalizationStyle::titleCase:
        return QStringLiteral("titleCase");
    case CapitalizationStyle::sentenceCase:
        return QStringLiteral("sentenceCase");
    case CapitalizationStyle::lowercase:
        return QStringLiteral("lowercase");
    case CapitalizationStyle::uppercase:
        return QStringLiteral("uppercase");
    }
    return {};
}

std::optional<BatchRenameOptions::NumberingFormat> BatchRenameOptions::parseNumberingFormat(const QString& raw)
{
    for (auto f : allNumberingFormats())
        if (rawValue(f) == raw)
            return f;
    return std::nullopt;
}

std::optional<BatchRenameOptions::CapitalizationStyle> BatchRenameOptions::parseCapitalizationStyle(const QString& raw)
{
    for (auto s : allCapitalizationStyles())
        if (rawValue(s) == raw)
            return s;
    return std::nullopt;
}

const std::vector<BatchRenameOptions::NumberingFormat>& BatchRenameOptions::allNumberingFormats()
{
    static const std::vector<NumberingFormat> all{NumberingFormat::digits, NumberingFormat::twoDigits,
                                                  NumberingFormat::threeDigits};
    return all;
}

const std::vector<BatchRenameOptions::CapitalizationStyle>& BatchRenameOptions::allCapitalizationStyles()
{
    static const std::vector<CapitalizationStyle> all{CapitalizationStyle::unchanged, CapitalizationStyle::titleCase,
                                                      CapitalizationStyle::sentenceCase, CapitalizationStyle::lowercase,
                                                      CapitalizationStyle::uppercase};
    return all;
}
