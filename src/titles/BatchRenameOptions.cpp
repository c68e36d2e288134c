#include "titles/BatchRenameOptions.h"

#include "platform/IcuRegex.h"
#include "platform/Localization.h"
#include "titles/RegexReplacement.h"
#include "titles/TitleCaseEngine.h"
#include "titles/TitleText.h"

#include <limits>

namespace {

constexpr qsizetype longestTitle = 1000;

struct CleanupPatterns {
    std::vector<std::optional<IcuRegex>> numericPrefix;
    std::vector<std::optional<IcuRegex>> trailingNumbers;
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
        c.numericPrefix = {ci(R"(^(?:Track\s*)?(?:\d+|[IVXLC]+)[\s\-–—:.)]+\s*)"),
                           ci(R"(^CD\d+\s*[-–—]?\s*(?:Track\s*)?\d*\s*[-–—]?\s*)"), ci(R"(^Disc\s*\d+\s*[-–—]?\s*)")};
        c.trailingNumbers = {ci(R"(\s*[-–—_:.,]*\s*\d+\s*$)"), ci(R"(\s*[-–—_:.,]+\s*[IVXLC]+\s*$)")};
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

QString changeCase(const QString& title, BatchRenameOptions::CapitalizationStyle style)
{
    using Style = BatchRenameOptions::CapitalizationStyle;
    switch (style) {
    case Style::unchanged:
        return title;
    case Style::titleCase:
        return TitleCaseEngine::titleCase(title);
    case Style::sentenceCase:
        return TitleCaseEngine::sentenceCase(title);
    case Style::lowercase:
        return TitleText::lower(title);
    case Style::uppercase:
        return TitleText::upper(title);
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

QString cleanTitle(QString t, qsizetype index, const BatchRenameOptions& o)
{
    const auto& p = patterns();
    if (o.removeNumericPrefix) {
        for (const auto& regex : p.numericPrefix)
            t = replaced(regex, t, QString());
    }
    if (o.removeTrailingNumbers) {
        for (const auto& regex : p.trailingNumbers) {
            const QString next = replaced(regex, t, QString());
            const bool changed = next != t;
            t = next;
            if (changed)
                break;
        }
        t = TitleText::trimSpaces(t);
    }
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
        t = changeCase(t, o.capitalization);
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

QStringList BatchRenameOptions::apply(const QStringList& titles, const BatchRenameOptions& options)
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
    for (qsizetype i = 0; i < list.size(); ++i)
        list[i] = cleanTitle(list.at(i), i, options);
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
