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
    // its separator; 5 a counted chapter as Chinese and Japanese write it,
    // "第1章", or Korean, "제1장"), a disc label before it, and the initial
    // a letter followed by a full stop starts.
    std::optional<IcuRegex> leadingNumber;
    std::optional<IcuRegex> discLabel;
    std::optional<IcuRegex> initial;
    // Digits at the end as a whole token (group 1 what stands before them);
    // a Roman numeral (group 2) after a separator (group 1).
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
        c.leadingNumber = ci(R"re(^(?:(Track\s*)?(?:(\d+)|([IVXLC]+)(?![\p{L}\p{M}\p{N}]))([\s\-–—:.)]+)|()(?:(?:第\s*(?:\d+|[〇零一二两三四五六七八九十百千]+)\s*[章节節回话話部卷巻篇集])|(?:제\s*\d+\s*[장부화편](?![\p{L}\p{M}\p{N}]))))[\s:：.．、,，]*)re");
        c.discLabel = ci(R"(^(?:CD|Dis[ck]|Диск)\s*\d+(?![\p{L}\p{M}\p{N}])[\s\-–—/:.|_,]*)");
        c.initial = cs(R"(^\p{Lu}\.)");
        c.trailingDigits = ci(R"((\s*[-–—_:.,]*\s*)(?<![\p{L}\p{M}\p{N}])\d+\s*$)");
        c.trailingNumeral = ci(R"((\s*[-–—_:.,]+\s*)([IVXLC]+)\s*$)");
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

QString changeCase(const QString& title, BatchRenameOptions::CapitalizationStyle style, const QString& language,
                   bool listInCapitals)
{
    using Style = BatchRenameOptions::CapitalizationStyle;
    switch (style) {
    case Style::unchanged:
        return title;
    case Style::titleCase:
        return TitleCaseEngine::titleCase(title, language, listInCapitals);
    case Style::sentenceCase:
        return TitleCaseEngine::sentenceCase(title, language, listInCapitals);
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

bool isBlank(const QString& title)
{
    return TitleText::trimWhitespace(title).isEmpty();
}

// A step that would leave nothing of a title leaves the title as it was.
QString unlessEmptied(const QString& before, const QString& after)
{
    return isBlank(after) && !isBlank(before) ? before : after;
}

// The number found at one end of one title, with what tells whether it is
// the title's numbering or one of its words.
struct FoundNumber {
    enum class Kind { none, digits, roman, counted };
    Kind kind = Kind::none;
    int start = 0;
    int end = 0;
    QString numeral;          // roman: the token as written
    bool labelled = false;    // "Track 3", "第3章"
    bool marked = false;      // followed (or, at the end, preceded) by more than spaces
    bool padded = false;      // digits with a leading zero: "03"
    bool joined = false;      // digits joined to the word before by a hyphen alone: "Dawn-3", "Catch-22"
    bool weak = false;        // counts only where other titles have one too (a lone letter, joined digits)
    bool breaksWord = false;  // initials ("C. S. Lewis"), a word ("X-Men")
    bool whole = false;       // the number is all the title holds ("1984")
};

bool isHyphen(const QString& text)
{
    static const QStringList hyphens{QStringLiteral("-"), QStringLiteral("\u2013"), QStringLiteral("\u2014")};
    return hyphens.contains(text);
}

// Whether the character before UTF-16 index `at` belongs to a word.
bool wordBefore(const QString& text, int at)
{
    if (at <= 0)
        return false;
    const int from = at >= 2 && text.at(at - 1).isLowSurrogate() && text.at(at - 2).isHighSurrogate() ? at - 2 : at - 1;
    return TitleNumerals::isWordCharacter(text.mid(from, at - from));
}

bool wordAfter(const QString& text, int at)
{
    if (at >= text.size())
        return false;
    const int width = text.at(at).isHighSurrogate() && at + 1 < text.size() ? 2 : 1;
    return TitleNumerals::isWordCharacter(text.mid(at, width));
}

FoundNumber leadingNumberOf(const QString& title)
{
    const auto& p = patterns();
    FoundNumber n;
    if (!p.leadingNumber)
        return n;
    IcuMatcher m = p.leadingNumber->matcher(title);
    if (!m.findNext())
        return n;
    n.start = m.start();
    n.end = m.end();
    n.whole = isBlank(title.left(n.start) + title.mid(n.end));
    if (m.start(5) >= 0) {
        n.kind = FoundNumber::Kind::counted;
        n.labelled = true;
        return n;
    }
    n.labelled = m.start(1) >= 0;
    const QString separator = m.captured(4);
    n.marked = !separator.trimmed().isEmpty();
    if (m.start(2) >= 0) {
        n.kind = FoundNumber::Kind::digits;
        n.padded = m.captured(2).size() >= 2 && m.captured(2).startsWith(QLatin1Char('0'));
        return n;
    }
    n.kind = FoundNumber::Kind::roman;
    n.numeral = m.captured(3);
    // "X-Men": a letter joined to the word after it; "C. S. Lewis", "L.A.":
    // initials, a letter and its full stop before another.
    const bool joined = isHyphen(separator.left(1)) && separator.size() == 1 && wordAfter(title, m.end(4));
    const bool initials = n.numeral.size() == 1 && separator.startsWith(QLatin1Char('.')) && p.initial
        && p.initial->matcher(title.mid(m.end(4)).trimmed()).lookingAt();
    n.breaksWord = !n.labelled && (joined || initials);
    n.weak = n.numeral.size() == 1;
    return n;
}

FoundNumber trailingNumberOf(const QString& title)
{
    const auto& p = patterns();
    FoundNumber n;
    // "Catch-22", "Malcolm-X": joined to the word before by a hyphen alone.
    const auto joinedToWord = [&](const IcuMatcher& m) {
        return m.captured(1).size() == 1 && isHyphen(m.captured(1)) && wordBefore(title, m.start());
    };
    const auto found = [&](FoundNumber::Kind kind, const IcuMatcher& m) {
        n.kind = kind;
        n.start = m.start();
        n.end = m.end();
        n.whole = isBlank(title.left(n.start));
    };
    if (p.trailingDigits) {
        IcuMatcher m = p.trailingDigits->matcher(title);
        if (m.findNext()) {
            found(FoundNumber::Kind::digits, m);
            const QString digits = title.mid(m.end(1), m.end() - m.end(1)).trimmed();
            n.padded = digits.size() >= 2 && digits.startsWith(QLatin1Char('0'));
            n.marked = !m.captured(1).trimmed().isEmpty();
            n.joined = joinedToWord(m);
            n.weak = n.joined;
            return n;
        }
    }
    if (p.trailingNumeral) {
        IcuMatcher m = p.trailingNumeral->matcher(title);
        if (m.findNext()) {
            found(FoundNumber::Kind::roman, m);
            n.numeral = m.captured(2);
            n.marked = true;
            n.breaksWord = joinedToWord(m);
            n.weak = n.numeral.size() == 1;
        }
    }
    return n;
}

// Which numbers found at one end of every title of a list are the list's
// numbering: a label or a leading zero says so of itself; otherwise the
// list must show that kind of number there, written the same way, in at
// least half of its titles (two at least, unless the list is one title), so
// "101 Dalmatians", "Apollo 13", "Catch-22" or "X - The Unknown" among
// titles without such numbers keep theirs. A Roman numeral in small letters
// counts only where every title writes one so; initials and words ("X-Men")
// never count.
QList<bool> numbering(const QList<FoundNumber>& found)
{
    using Kind = FoundNumber::Kind;
    const qsizetype titles = found.size();
    // A title that is only a number shows nothing of the others.
    qsizetype digits = 0;
    qsizetype joinedDigits = 0;
    qsizetype roman = 0;
    QList<std::optional<QString>> numerals;
    for (const FoundNumber& n : found) {
        if (n.kind == Kind::digits && !n.whole)
            ++(n.joined ? joinedDigits : digits);
        if (n.kind == Kind::roman && !n.breaksWord && !n.whole && TitleNumerals::isRomanNumeral(n.numeral))
            ++roman;
        numerals.append(n.kind == Kind::roman ? std::optional<QString>(n.numeral) : std::nullopt);
    }
    const TitleNumerals::RomanRule rule = TitleNumerals::RomanRule::of(numerals);
    const auto shown = [titles](qsizetype count, bool weak) {
        return (titles == 1 && !weak) || (count >= 2 && 2 * count >= titles);
    };
    QList<bool> out;
    for (const FoundNumber& n : found) {
        bool counts = false;
        switch (n.kind) {
        case Kind::none:
            break;
        case Kind::counted:
            counts = true;
            break;
        case Kind::digits:
            counts = n.labelled || n.padded || shown(n.joined ? joinedDigits : digits, n.weak);
            break;
        case Kind::roman:
            counts = !n.breaksWord && rule.counts(n.numeral, n.labelled || (n.marked && shown(roman, n.weak)));
            break;
        }
        out.append(counts);
    }
    return out;
}

// Step 1 over the whole list: a disc label ("Disc 2 / ", "CD1 - "), then
// the number in front ("01. ", "Track 3 - ", "XII. ", "第3章 ") where it is
// the list's numbering.
void stripNumericPrefixes(QStringList& titles)
{
    const auto& p = patterns();
    const QStringList before = titles;
    QList<FoundNumber> found;
    for (QString& t : titles) {
        t = replaced(p.discLabel, t, QString());
        found.append(leadingNumberOf(t));
    }
    const QList<bool> counts = numbering(found);
    for (qsizetype i = 0; i < titles.size(); ++i) {
        const FoundNumber& n = found.at(i);
        QString t = titles.at(i);
        if (counts.at(i))
            t = t.left(n.start) + t.mid(n.end);
        titles[i] = unlessEmptied(before.at(i), t);
    }
}

// Step 2 over the whole list: digits ending a title as a whole token, or
// else a Roman numeral after a separator, where it is the list's
// numbering; then spaces trimmed.
void stripTrailingNumbers(QStringList& titles)
{
    QList<FoundNumber> found;
    for (const QString& t : titles)
        found.append(trailingNumberOf(t));
    const QList<bool> counts = numbering(found);
    for (qsizetype i = 0; i < titles.size(); ++i) {
        const FoundNumber& n = found.at(i);
        const QString& t = titles.at(i);
        titles[i] = unlessEmptied(t, TitleText::trimSpaces(counts.at(i) ? t.left(n.start) + t.mid(n.end) : t));
    }
}

// Steps 3 to 13 of one title.
// Steps 3 to 13 of one title. No step leaves a title empty that was not.
QString cleanTitle(QString t, qsizetype index, const BatchRenameOptions& o, const QString& caseLanguage,
                   bool listInCapitals)
{
    const auto& p = patterns();
    const auto step = [&t](bool on, const std::function<QString(const QString&)>& change) {
        if (on)
            t = unlessEmptied(t, change(t));
    };
    step(o.removeFileExtensions, removeFileExtension);
    step(o.removeBracketContents, [&](QString x) {
        for (const auto& regex : p.bracketContents)
            x = replaced(regex, x, QStringLiteral(" "));
        return TitleText::trimSpaces(x);
    });
    step(o.removeAllBrackets, removeBrackets);
    step(o.removeCommonPrefixes, removeCommonPrefix);
    step(o.removeDuplicateWords, [&](const QString& x) { return replaced(p.duplicateWord, x, QStringLiteral("$1")); });
    step(o.findReplaceEnabled && !o.findText.isEmpty(),
         [&](QString x) { return x.replace(o.findText, o.replaceText, Qt::CaseSensitive); });
    if (o.normalizeWhitespace)
        t = replaced(p.whitespaceRun, t, QStringLiteral(" "));
    if (o.normalizeDelimiters)
        t = normalizeDelimiters(t);
    if (o.changeCaseEnabled)
        t = changeCase(t, o.capitalization, caseLanguage, listInCapitals);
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

// Whether most titles of the list that have letters with a case are
// written in capitals, so that a lone word in capitals among them is no
// acronym either.
bool writtenInCapitals(const QStringList& titles)
{
    qsizetype cased = 0;
    qsizetype capitals = 0;
    for (const QString& t : titles) {
        if (TitleText::upper(t) == TitleText::lower(t))
            continue;
        ++cased;
        capitals += TitleCaseEngine::isWrittenInCapitals(t) ? 1 : 0;
    }
    return cased >= 2 && 2 * capitals > cased;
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
    const bool listInCapitals = options.changeCaseEnabled && writtenInCapitals(list);
    for (qsizetype i = 0; i < list.size(); ++i)
        list[i] = cleanTitle(list.at(i), i, options, caseLanguage, listInCapitals);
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
