/*
 * Rewrites a title in title case or sentence case. Both entry points cut the title into tokens,
 * decide from them whether it is written wholly in capitals, and build a context from that and the
 * language. Words are then classified against word tables and rewritten one after another, while
 * whitespace and punctuation pass through unchanged. Title case needs the positions of the first
 * and last word beforehand; sentence case carries a flag that says whether the next word opens a
 * sentence. The only lasting state is the set of constant tables and character lists, built on
 * first use.
 */
#include "titles/TitleCaseEngine.h"

#include "titles/TitleCaseWordTables.h"
#include "titles/TitleNumerals.h"
#include "titles/TitleText.h"

#include <QHash>
#include <QSet>

#include <algorithm>

#include <unicode/uchar.h>

namespace {

// Words are looked up in lower case, so the keys and small words must be stored that way. The
// acronym and proper-name tables map such a key to the spelling that goes into the title.
struct WordTables {
    QSet<QString> smallWords;
    QHash<QString, QSet<QString>> languageSmallWords;
    QHash<QString, QString> acronyms;
    QHash<QString, QString> properNames;
    QSet<QString> everydayAcronyms;
};

// Built on the first call, which C++ makes safe between threads, and unchanged afterwards. Context
// keeps a pointer into these tables, which is valid because they last as long as the program.
const WordTables& wordTables()
{
    static const WordTables tables = [] {
        WordTables t;
        for (const char16_t* w : TitleCaseWordTables::smallWords())
            t.smallWords.insert(QString::fromUtf16(w));
        // A language listed twice has its words merged into one set. In the two maps below, a
        // repeated key keeps its last form.
        for (const auto& [language, words] : TitleCaseWordTables::languageSmallWords()) {
            QSet<QString>& set = t.languageSmallWords[QString::fromLatin1(language)];
            for (const char16_t* w : words)
                set.insert(QString::fromUtf16(w));
        }
        for (const auto& [key, form] : TitleCaseWordTables::acronyms())
            t.acronyms.insert(QString::fromUtf16(key), QString::fromUtf16(form));
        for (const auto& [key, form] : TitleCaseWordTables::properNames())
            t.properNames.insert(QString::fromUtf16(key), QString::fromUtf16(form));
        for (const char16_t* w : TitleCaseWordTables::everydayAcronyms())
            t.everydayAcronyms.insert(QString::fromUtf16(w));
        return t;
    }();
    return tables;
}

// Characters here are strings that may hold several code points, such as a letter with a combining
// accent. The tests below judge such a character by its first code point alone; an empty string
// gives 0, which is neither letter, space nor punctuation.
char32_t firstScalar(const QString& character)
{
    if (character.isEmpty())
        return 0;
    if (character.size() >= 2 && character.at(0).isHighSurrogate() && character.at(1).isLowSurrogate())
        return QChar::surrogateToUcs4(character.at(0), character.at(1));
    return character.at(0).unicode();
}

bool isWhitespaceCharacter(const QString& c)
{
    return u_hasBinaryProperty(static_cast<UChar32>(firstScalar(c)), UCHAR_WHITE_SPACE);
}

// Hyphens and apostrophes are excluded so that they stay inside words for classifyWord to deal
// with. Symbols that Unicode doesn't class as punctuation, such as "+", count as word characters
// too, whereas "&" is punctuation.
bool isPunctuationCharacter(const QString& c)
{
    switch (u_charType(static_cast<UChar32>(firstScalar(c)))) {
    case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
        break;
    default:
        return false;
    }
    return !TitleCaseEngine::hyphenCharacters().contains(c) && !TitleCaseEngine::apostropheCharacters().contains(c);
}

bool isLetter(const QString& c)
{
    return u_hasBinaryProperty(static_cast<UChar32>(firstScalar(c)), UCHAR_ALPHABETIC);
}

const QString typographicApostrophe = QStringLiteral("\u2019");

// The tokeniser lets the typographic apostrophe into a word only between two
// letters ("don’t"), so inside a word it is always an apostrophe; elsewhere it
// is a closing quote.
bool isApostropheInWord(const QString& c)
{
    return c == typographicApostrophe || TitleCaseEngine::apostropheCharacters().contains(c);
}

// Calls `visit` with every code point of `text` in order until it returns false.
template <class Visit>
void forEachScalar(const QString& text, Visit visit)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        if (!visit(static_cast<UChar32>(c)))
            return;
    }
}

bool containsLetter(const QString& text)
{
    bool found = false;
    forEachScalar(text, [&](UChar32 c) {
        found = u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
        return !found;
    });
    return found;
}

// The letters of a word, read once: how many, whether every one is a
// capital, and whether it is written as a name or a brand is, a capital
// after the first letter with small letters after it ("eBay", "McDonald",
// "YouTube"), which is kept as it stands. Marks that follow a letter are no
// letters of their own.
struct WordLetters {
    int count = 0;
    bool allUpper = true;
    bool mixed = false;

    // The count matters because allUpper starts out true: without it "123" would pass as written
    // in capitals.
    bool inCapitals() const { return count > 0 && allUpper; }
};

WordLetters lettersOf(const QString& word)
{
    WordLetters letters;
    bool capitalAfterFirst = false;
    // In "McDonald" the "D" sets capitalAfterFirst and the "o" after it sets mixed. "NASA" has no
    // small letter, so it isn't mixed. Digits are skipped, which leaves "3D" with one letter, a
    // capital. A letter without case, such as a Chinese one, clears allUpper but can't make a word
    // mixed.
    forEachScalar(word, [&](UChar32 c) {
        if (!u_hasBinaryProperty(c, UCHAR_ALPHABETIC))
            return true;
        const bool upper = u_hasBinaryProperty(c, UCHAR_UPPERCASE);
        if (capitalAfterFirst && !upper && u_hasBinaryProperty(c, UCHAR_CASED))
            letters.mixed = true;
        if (letters.count > 0 && upper)
            capitalAfterFirst = true;
        ++letters.count;
        letters.allUpper = letters.allUpper && upper;
        return true;
    });
    return letters;
}

bool isMixedCase(const QString& word)
{
    return lettersOf(word).mixed;
}

// What a title's words are read against: the case rules and small words of
// its language, and whether the title is written wholly in capitals, where
// capitals tell nothing: no word of it is an acronym by its capitals alone.
struct Context {
    QString language;
    const QSet<QString>* languageSmallWords = nullptr;
    bool inCapitals = false;
};

// Small words are found by the part before the first "-": "pt-BR" looks up "pt". The full language
// code is kept for the case conversions. Without a list for the language the pointer stays null,
// and classify checks for that.
Context contextFor(const QString& language, bool inCapitals)
{
    Context context{language, nullptr, inCapitals};
    const auto& tables = wordTables();
    if (auto it = tables.languageSmallWords.constFind(language.section(u'-', 0, 0).toLower());
        it != tables.languageSmallWords.constEnd())
        context.languageSmallWords = &*it;
    return context;
}

// The capitalised form, with the capital after "Mc" of a name ("McDonald").
QString capitalizedName(const QString& word, const QString& language)
{
    if (!word.startsWith(QLatin1String("mc"), Qt::CaseInsensitive))
        return TitleText::capitalized(word, language);
    const QStringList chars = TitleText::characters(word);
    // At least five characters, all of them letters, are needed: "mcdonald" is split into "mc" and
    // "donald", which are capitalised separately, while "mcs" and "mc123" take the plain form.
    if (chars.size() >= 5 && TitleText::lower(chars.at(0) + chars.at(1)) == QLatin1String("mc")
        && std::all_of(chars.begin() + 2, chars.end(), isLetter))
        return TitleText::capitalized(chars.at(0) + chars.at(1), language)
            + TitleText::capitalized(chars.mid(2).join(QString()), language);
    return TitleText::capitalized(word, language);
}

// The classes compete in the order classify tests them, and the first that fits wins. writtenForm
// in Classified is filled only for acronym, properName and writtenForm; for the others it is empty
// and the caller cases the word itself.
enum class WordClass { acronym, properName, writtenForm, smallWord, shortAllCaps, ordinary };

struct Classified {
    WordClass wordClass = WordClass::ordinary;
    QString writtenForm;
};

// Sentence case leaves the small words out, so a short all-caps small word
// such as "THE" keeps its capitals there.
Classified classify(const QString& word, const Context& context, bool withSmallWords = true)
{
    const auto& tables = wordTables();
    const QString key = TitleText::lower(word);
    const bool localSmallWord = context.languageSmallWords && context.languageSmallWords->contains(key);
    const WordLetters letters = lettersOf(word);
    // Capitals that set the word apart from the rest of its title.
    const bool inCapitals = !context.inCapitals && letters.inCapitals();
    // A word of every day (or a small word of the title's language) is an
    // acronym only where its capitals set it apart.
    if (auto it = tables.acronyms.constFind(key); it != tables.acronyms.constEnd()
        && ((!tables.everydayAcronyms.contains(key) && !localSmallWord) || inCapitals))
        return {WordClass::acronym, *it};
    if (auto it = tables.properNames.constFind(key); it != tables.properNames.constEnd())
        return {WordClass::properName, *it};
    // A Roman numeral in capitals ("XVIII") and a name written with inner
    // capitals stay as written.
    if ((letters.inCapitals() && TitleNumerals::isRomanNumeral(word)) || (!context.inCapitals && letters.mixed))
        return {WordClass::writtenForm, word};
    // Tested after the tables and the written forms, so a word found there is not treated as
    // small, and before the short capitals, so "THE" in a mixed title is a small word rather than
    // one that keeps its capitals.
    if (withSmallWords && (tables.smallWords.contains(key) || localSmallWord))
        return {WordClass::smallWord, {}};
    // Letters are counted, not characters: "R2D2" has two and qualifies. "NASA" has four and keeps
    // its capitals, "CHAOS" has five and is ordinary. In a title wholly in capitals this test is
    // off, or most short words would stay shouted.
    if (!context.inCapitals && letters.count >= 2 && letters.count <= 4 && letters.allUpper)
        return {WordClass::shortAllCaps, {}};
    return {WordClass::ordinary, {}};
}

// The hyphens are tried in the order of hyphenCharacters, and the first that separates at least
// two non-empty pieces becomes the separator. Empty pieces are kept: "rock--roll" gives "rock", ""
// and "roll", and joining them restores both hyphens. A lone "-" or "-foo" isn't split and stays a
// word. Hyphens win over apostrophes, so "jack-o'-lantern" is a hyphenated word whose parts may
// hold apostrophes.
TitleCaseToken classifyWord(const QStringList& characters)
{
    for (const QString& hyphen : TitleCaseEngine::hyphenCharacters()) {
        if (!characters.contains(hyphen))
            continue;
        QStringList pieces{QString()};
        for (const QString& c : characters) {
            if (c == hyphen)
                pieces.append(QString());
            else
                pieces.last() += c;
        }
        qsizetype nonEmpty = 0;
        for (const QString& p : pieces)
            nonEmpty += p.isEmpty() ? 0 : 1;
        if (nonEmpty >= 2)
            return TitleCaseToken::hyphenated(pieces, hyphen);
    }
    const QString word = characters.join(QString());
    for (const QString& c : characters)
        if (isApostropheInWord(c))
            return TitleCaseToken::make(TitleCaseToken::apostropheWord, word);
    return TitleCaseToken::make(TitleCaseToken::word, word);
}

bool isWordKind(const TitleCaseToken& t)
{
    return t.kind == TitleCaseToken::word || t.kind == TitleCaseToken::hyphenatedWord
        || t.kind == TitleCaseToken::apostropheWord;
}

// Whether every cased letter of the title is a capital, in at least two
// words (a lone word in capitals may be an acronym) or, when the list the
// title belongs to is written in capitals, in one.
bool writtenInCapitals(const QList<TitleCaseToken>& tokens, bool listInCapitals)
{
    int casedWords = 0;
    for (const TitleCaseToken& t : tokens) {
        if (!isWordKind(t))
            continue;
        bool cased = false;
        bool small = false;
        // Stops at the first small letter, which settles the answer for the whole title. Words
        // without cased letters, such as "2001", neither count nor object: "PART 2" has one cased
        // word and passes only when the list is in capitals, while "LOVE & WAR" has two and passes
        // alone.
        forEachScalar(t.joined(), [&](UChar32 c) {
            if (!u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || !u_hasBinaryProperty(c, UCHAR_CASED))
                return true;
            small = !u_hasBinaryProperty(c, UCHAR_UPPERCASE);
            cased = true;
            return !small;
        });
        if (small)
            return false;
        casedWords += cased ? 1 : 0;
    }
    return casedWords >= 2 || (casedWords == 1 && listInCapitals);
}

// An apostrophe word cut at its first apostrophe character.
struct ApostropheSplit {
    QString prefix;
    QString apostrophe;
    QString suffix;
};

// Later apostrophes remain in the suffix: "rock'n'roll" gives "rock", "'" and "n'roll". Without an
// apostrophe the whole word is the prefix and the other two are empty.
ApostropheSplit splitAtApostrophe(const QString& word)
{
    const QStringList chars = TitleText::characters(word);
    for (qsizetype i = 0; i < chars.size(); ++i) {
        if (isApostropheInWord(chars.at(i)))
            return {chars.mid(0, i).join(QString()), chars.at(i), chars.mid(i + 1).join(QString())};
    }
    return {word, {}, {}};
}

// Where a word stands in its title. First and last refer to words that contain a letter, so a
// number or a lone hyphen at either end doesn't take the place.
struct Place {
    bool first = false;
    bool last = false;
    bool afterColon = false;
};

// The place matters only to small words: if "of" is one, it is lowered inside the title but
// capitalised as the first or last word or after a colon. The other classes come out the same
// wherever they stand.
QString titleCaseWord(const QString& word, const Place& place, const Context& context)
{
    const QString& language = context.language;
    const Classified c = classify(word, context);
    switch (c.wordClass) {
    case WordClass::acronym:
    case WordClass::properName:
    case WordClass::writtenForm:
        return c.writtenForm;
    case WordClass::smallWord:
        return (place.first || place.last || place.afterColon) ? TitleText::capitalized(word, language)
                                                               : TitleText::lower(word, language);
    case WordClass::shortAllCaps:
        return word;
    case WordClass::ordinary:
        break;
    }
    return capitalizedName(word, language);
}

// Unlike a separate word, a small word inside a hyphenated one is normally capitalised; only a
// single character after the first part is lowered. With "a" and "by" as small words, "vis-a-vis"
// becomes "Vis-a-Vis" and "step-by-step" becomes "Step-By-Step". The place in the title has no
// influence.
QString titleCasePart(const QString& part, qsizetype index, const Context& context)
{
    if (part.isEmpty())
        return part;
    const QString& language = context.language;
    const Classified c = classify(part, context);
    switch (c.wordClass) {
    case WordClass::acronym:
    case WordClass::properName:
    case WordClass::writtenForm:
        return c.writtenForm;
    case WordClass::smallWord:
        return (index > 0 && TitleText::characterCount(part) == 1) ? TitleText::lower(part, language)
                                                                   : TitleText::capitalized(part, language);
    case WordClass::shortAllCaps:
        return part;
    case WordClass::ordinary:
        break;
    }
    return capitalizedName(part, language);
}

// The part before the apostrophe, capitalised, or kept where it is written as a name is.
QString capitalizedPrefix(const QString& prefix, const Context& context)
{
    return !context.inCapitals && isMixedCase(prefix) ? prefix : capitalizedName(prefix, context.language);
}

QString titleCaseApostropheWord(const QString& word, const Place& place, const Context& context)
{
    const QString& language = context.language;
    const auto [prefix, apostrophe, suffix] = splitAtApostrophe(word);
    const QString lowerPrefix = TitleText::lower(prefix);
    if (prefix.isEmpty() && TitleText::lower(suffix) == QLatin1String("n")) {
        if (place.first || place.last)
            return apostrophe + QLatin1Char('N') + apostrophe;
        return TitleText::lower(word, language);
    }
    // Here the part after the apostrophe is the name: "o'brien" becomes "O'Brien". An empty suffix
    // skips this and the next two cases, since there would be nothing to capitalise.
    if (!suffix.isEmpty() && lowerPrefix == QLatin1String("o"))
        return QLatin1Char('O') + apostrophe + capitalizedPrefix(suffix, context);
    const bool prominent = place.first || place.last || place.afterColon;
    // The elided "d" and "l" are capital only in a prominent place, but the word behind them is
    // capitalised either way: "l'amour" gives "L'Amour" at the start and "l'Amour" in the middle.
    if (!suffix.isEmpty() && lowerPrefix == QLatin1String("d"))
        return (prominent ? QLatin1Char('D') : QLatin1Char('d')) + apostrophe + TitleText::capitalized(suffix, language);
    if (!suffix.isEmpty() && lowerPrefix == QLatin1String("l"))
        return (prominent ? QLatin1Char('L') : QLatin1Char('l')) + apostrophe + TitleText::capitalized(suffix, language);
    // For other words the prefix carries the capital and the suffix is lowered, as in "don't" to
    // "Don't".
    return capitalizedPrefix(prefix, context) + apostrophe + TitleText::lower(suffix, language);
}

// The flag decides only for ordinary words. Acronyms, names, written forms and short capitals are
// returned before it is looked at, in the middle of a sentence as well.
QString sentenceCaseWord(const QString& word, bool capitalizeNext, const Context& context)
{
    const Classified c = classify(word, context, false);
    if (c.wordClass == WordClass::acronym || c.wordClass == WordClass::properName
        || c.wordClass == WordClass::writtenForm)
        return c.writtenForm;
    if (c.wordClass == WordClass::shortAllCaps)
        return word;
    return capitalizeNext ? capitalizedName(word, context.language) : TitleText::lower(word, context.language);
}

QString sentenceCasePart(const QString& part, qsizetype index, bool capitalizeNext, const Context& context)
{
    if (part.isEmpty())
        return part;
    const Classified c = classify(part, context, false);
    if (c.wordClass == WordClass::acronym || c.wordClass == WordClass::properName
        || c.wordClass == WordClass::writtenForm)
        return c.writtenForm;
    if (c.wordClass == WordClass::shortAllCaps)
        return part;
    // Only the first part can take the sentence's capital: "well-known" opens a sentence as
    // "Well-known".
    return (index == 0 && capitalizeNext) ? capitalizedName(part, context.language)
                                          : TitleText::lower(part, context.language);
}

QString sentenceCaseApostropheWord(const QString& word, bool capitalizeNext, const Context& context)
{
    const QString& language = context.language;
    const auto [prefix, apostrophe, suffix] = splitAtApostrophe(word);
    if (!suffix.isEmpty() && TitleText::lower(prefix) == QLatin1String("o"))
        return QLatin1Char('O') + apostrophe
            + (capitalizeNext ? TitleText::capitalized(suffix, language) : TitleText::lower(suffix, language));
    // A prefix with inner capitals keeps them even in mid-sentence, so "McDonald's" isn't lowered.
    // Other words are lowered whole unless they open a sentence.
    const bool name = !context.inCapitals && isMixedCase(prefix);
    if (!capitalizeNext && !name)
        return TitleText::lower(word, language);
    return capitalizedPrefix(prefix, context) + apostrophe + TitleText::lower(suffix, language);
}

// Hands each part with its index to `rewrite` and joins the results with the original separator.
// The callback must return an empty part as empty, or the doubled hyphen it stands for would gain
// text.
template <class PartRewrite>
QString rewriteParts(const TitleCaseToken& token, PartRewrite rewrite)
{
    QStringList parts;
    for (qsizetype i = 0; i < token.parts.size(); ++i)
        parts.append(rewrite(token.parts.at(i), i));
    return parts.join(token.separator);
}

} // namespace

namespace TitleCaseEngine {

const QStringList& hyphenCharacters()
{
    static const QStringList list{QStringLiteral("-"), QStringLiteral("\u2013"), QStringLiteral("\u2014"),
                                  QStringLiteral("\u2012"), QStringLiteral("\u2212")};
    return list;
}

// The typographic apostrophe U+2019 is left out on purpose of this list's use:
// isPunctuationCharacter exempts what is listed, so with it here a closing quote would stick to
// the word before it. tokenize admits it between letters instead.
const QStringList& apostropheCharacters()
{
    static const QStringList list{QStringLiteral("'"), QStringLiteral("\u02BC"), QStringLiteral("\u02BB"),
                                  QStringLiteral("`")};
    return list;
}

// Each character goes into exactly one token and in its original order, so the tokens put together
// give the text again. Neighbouring spaces form one token, and so do neighbouring punctuation
// marks; whatever is neither collects in `current` until one of them, or the end, closes the word.
QList<TitleCaseToken> tokenize(const QString& text)
{
    QList<TitleCaseToken> tokens;
    const QStringList chars = TitleText::characters(text);
    QStringList current;
    auto endWord = [&] {
        if (current.isEmpty())
            return;
        tokens.append(classifyWord(current));
        current.clear();
    };
    qsizetype i = 0;
    while (i < chars.size()) {
        const QString& c = chars.at(i);
        if (c == typographicApostrophe && !current.isEmpty() && isLetter(current.last()) && i + 1 < chars.size()
            && isLetter(chars.at(i + 1))) {
            current.append(c);
            ++i;
            continue;
        }
        const bool space = isWhitespaceCharacter(c);
        if (space || isPunctuationCharacter(c)) {
            endWord();
            QString run = c;
            ++i;
            while (i < chars.size()
                   && (space ? isWhitespaceCharacter(chars.at(i)) : isPunctuationCharacter(chars.at(i)))) {
                run += chars.at(i);
                ++i;
            }
            tokens.append(TitleCaseToken::make(space ? TitleCaseToken::whitespace : TitleCaseToken::punctuation, run));
            continue;
        }
        current.append(c);
        ++i;
    }
    // Text that ends in a word has no space or mark to close it, so the last word is added here.
    endWord();
    return tokens;
}

QString titleCase(const QString& title, const QString& language, bool listInCapitals)
{
    if (title.isEmpty())
        return title;
    const QList<TitleCaseToken> tokens = tokenize(title);
    const Context context = contextFor(language, writtenInCapitals(tokens, listInCapitals));
    qsizetype firstWord = -1;
    qsizetype lastWord = -1;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        // Requires a letter, because digits and lone hyphens are word tokens too. In "1. the end
        // -" the first word is "the" and the last is "end".
        if (isWordKind(tokens.at(i)) && containsLetter(tokens.at(i).joined())) {
            if (firstWord < 0)
                firstWord = i;
            lastWord = i;
        }
    }
    // A title without letters, such as "1984", has no case to change.
    if (firstWord < 0)
        return title;

    // Looks back past spaces to the nearest other token. In "Part 1: the end" that is ":" for
    // "the", which therefore counts as following a colon. In "Live: (the end)" it is "(", so "the"
    // does not.
    auto followsColon = [&](qsizetype index) {
        for (qsizetype j = index - 1; j >= 0; --j) {
            const auto& t = tokens.at(j);
            if (t.kind == TitleCaseToken::whitespace)
                continue;
            return t.kind == TitleCaseToken::punctuation && t.text.contains(QLatin1Char(':'));
        }
        return false;
    };

    QString out;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const auto& t = tokens.at(i);
        const Place place{i == firstWord, i == lastWord, followsColon(i)};
        switch (t.kind) {
        case TitleCaseToken::whitespace:
        case TitleCaseToken::punctuation:
            out += t.text;
            break;
        case TitleCaseToken::word:
            out += titleCaseWord(t.text, place, context);
            break;
        case TitleCaseToken::hyphenatedWord:
            out += rewriteParts(t, [&](const QString& part, qsizetype index) { return titleCasePart(part, index, context); });
            break;
        case TitleCaseToken::apostropheWord:
            out += titleCaseApostropheWord(t.text, place, context);
            break;
        }
    }
    return out;
}

QString sentenceCase(const QString& title, const QString& language, bool listInCapitals)
{
    if (title.isEmpty())
        return title;
    const QList<TitleCaseToken> tokens = tokenize(title);
    const Context context = contextFor(language, writtenInCapitals(tokens, listInCapitals));
    // Starts true, so the first word with a letter opens a sentence.
    bool capitalizeNext = true;
    QString out;
    for (const auto& t : tokens) {
        switch (t.kind) {
        case TitleCaseToken::whitespace:
            out += t.text;
            break;
        case TitleCaseToken::punctuation:
            out += t.text;
            // A run needs just one of these marks, so "..." opens a new sentence as well: of
            // ordinary words, "wait... what" becomes "Wait... What". A colon or comma leaves the
            // flag as it was.
            if (t.text.contains(QLatin1Char('.')) || t.text.contains(QLatin1Char('!'))
                || t.text.contains(QLatin1Char('?')))
                capitalizeNext = true;
            break;
        case TitleCaseToken::word:
        case TitleCaseToken::hyphenatedWord:
        case TitleCaseToken::apostropheWord:
            if (t.kind == TitleCaseToken::word)
                out += sentenceCaseWord(t.text, capitalizeNext, context);
            else if (t.kind == TitleCaseToken::apostropheWord)
                out += sentenceCaseApostropheWord(t.text, capitalizeNext, context);
            else
                out += rewriteParts(t, [&](const QString& part, qsizetype index) {
                    return sentenceCasePart(part, index, capitalizeNext, context);
                });
            // Cleared only after the word is written, so the parts of a hyphenated word all see
            // the same value. A word without letters leaves it set: in "2001 the beginning" the
            // capital is still due at "the".
            if (containsLetter(t.joined()))
                capitalizeNext = false;
            break;
        }
    }
    return out;
}

// Passing true lowers the demand to one cased word: "INTRO" counts as written in capitals, "Intro"
// and "2001" do not.
bool isWrittenInCapitals(const QString& title)
{
    return writtenInCapitals(tokenize(title), true);
}

} // namespace TitleCaseEngine
