#include "titles/TitleCaseEngine.h"

#include "titles/TitleCaseWordTables.h"
#include "titles/TitleText.h"

#include <QHash>
#include <QSet>

#include <unicode/uchar.h>

namespace {

struct WordTables {
    QSet<QString> smallWords;
    QHash<QString, QString> acronyms;
    QHash<QString, QString> properNames;
    QSet<QString> everydayAcronyms;
};

const WordTables& wordTables()
{
    static const WordTables tables = [] {
        WordTables t;
        for (const char16_t* w : TitleCaseWordTables::smallWords())
            t.smallWords.insert(QString::fromUtf16(w));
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

char32_t firstScalar(const QString& character)
{
    if (character.isEmpty())
        return 0;
    if (character.size() >= 2 && character.at(0).isHighSurrogate() && character.at(1).isLowSurrogate())
        return QChar::surrogateToUcs4(character.at(0), character.at(1));
    return character.at(0).unicode();
}

bool isSingleScalar(const QString& character)
{
    return character.size() == 1
        || (character.size() == 2 && character.at(0).isHighSurrogate() && character.at(1).isLowSurrogate());
}

bool isWhitespaceCharacter(const QString& c)
{
    return u_hasBinaryProperty(static_cast<UChar32>(firstScalar(c)), UCHAR_WHITE_SPACE);
}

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

bool isUppercase(const QString& c)
{
    if (isSingleScalar(c))
        return u_hasBinaryProperty(static_cast<UChar32>(firstScalar(c)), UCHAR_UPPERCASE);
    const QString up = TitleText::upper(c);
    const bool cased = up != c || TitleText::lower(c) != c;
    return cased && up == c;
}

bool containsLetter(const QString& text)
{
    for (const QString& c : TitleText::characters(text))
        if (isLetter(c))
            return true;
    return false;
}

struct LetterCase {
    int count = 0;
    bool allUpper = true;
};

LetterCase letterCase(const QString& word)
{
    LetterCase result;
    for (const QString& c : TitleText::characters(word)) {
        if (!isLetter(c))
            continue;
        ++result.count;
        result.allUpper = result.allUpper && isUppercase(c);
    }
    return result;
}

bool allLettersUpper(const QString& word)
{
    const LetterCase letters = letterCase(word);
    return letters.count > 0 && letters.allUpper;
}

enum class WordClass { acronym, properName, smallWord, shortAllCaps, ordinary };

struct Classified {
    WordClass wordClass = WordClass::ordinary;
    QString writtenForm;
};

// Sentence case leaves the small words out, so a short all-caps small word
// such as "THE" keeps its capitals there.
Classified classify(const QString& word, bool withSmallWords = true)
{
    const auto& tables = wordTables();
    const QString key = TitleText::lower(word);
    if (auto it = tables.acronyms.constFind(key);
        it != tables.acronyms.constEnd() && (!tables.everydayAcronyms.contains(key) || allLettersUpper(word)))
        return {WordClass::acronym, *it};
    if (auto it = tables.properNames.constFind(key); it != tables.properNames.constEnd())
        return {WordClass::properName, *it};
    if (withSmallWords && tables.smallWords.contains(key))
        return {WordClass::smallWord, {}};
    const LetterCase letters = letterCase(word);
    if (letters.count >= 2 && letters.count <= 4 && letters.allUpper)
        return {WordClass::shortAllCaps, {}};
    return {WordClass::ordinary, {}};
}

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

// An apostrophe word cut at its first apostrophe character.
struct ApostropheSplit {
    QString prefix;
    QString apostrophe;
    QString suffix;
};

ApostropheSplit splitAtApostrophe(const QString& word)
{
    const QStringList chars = TitleText::characters(word);
    for (qsizetype i = 0; i < chars.size(); ++i) {
        if (isApostropheInWord(chars.at(i)))
            return {chars.mid(0, i).join(QString()), chars.at(i), chars.mid(i + 1).join(QString())};
    }
    return {word, {}, {}};
}

struct Place {
    bool first = false;
    bool last = false;
    bool afterColon = false;
};

QString titleCaseWord(const QString& word, const Place& place, const QString& language)
{
    const Classified c = classify(word);
    switch (c.wordClass) {
    case WordClass::acronym:
    case WordClass::properName:
        return c.writtenForm;
    case WordClass::smallWord:
        return (place.first || place.last || place.afterColon) ? TitleText::capitalized(word, language) : TitleText::lower(word, language);
    case WordClass::shortAllCaps:
        return word;
    case WordClass::ordinary:
        break;
    }
    return TitleText::capitalized(word, language);
}

QString titleCasePart(const QString& part, qsizetype index, const QString& language)
{
    if (part.isEmpty())
        return part;
    const Classified c = classify(part);
    switch (c.wordClass) {
    case WordClass::acronym:
    case WordClass::properName:
        return c.writtenForm;
    case WordClass::smallWord:
        return (index > 0 && TitleText::characterCount(part) == 1) ? TitleText::lower(part, language)
                                                                   : TitleText::capitalized(part, language);
    case WordClass::shortAllCaps:
        return part;
    case WordClass::ordinary:
        break;
    }
    return TitleText::capitalized(part, language);
}

QString titleCaseApostropheWord(const QString& word, const Place& place, const QString& language)
{
    const auto [prefix, apostrophe, suffix] = splitAtApostrophe(word);
    const QString lowerPrefix = TitleText::lower(prefix);
    if (prefix.isEmpty() && TitleText::lower(suffix) == QLatin1String("n")) {
        if (place.first || place.last)
            return apostrophe + QLatin1Char('N') + apostrophe;
        return TitleText::lower(word, language);
    }
    if (!suffix.isEmpty() && lowerPrefix == QLatin1String("o"))
        return QLatin1Char('O') + apostrophe + TitleText::capitalized(suffix, language);
    const bool prominent = place.first || place.last || place.afterColon;
    if (!suffix.isEmpty() && lowerPrefix == QLatin1String("d"))
        return (prominent ? QLatin1Char('D') : QLatin1Char('d')) + apostrophe + TitleText::capitalized(suffix, language);
    if (!suffix.isEmpty() && lowerPrefix == QLatin1String("l"))
        return (prominent ? QLatin1Char('L') : QLatin1Char('l')) + apostrophe + TitleText::capitalized(suffix, language);
    return TitleText::capitalized(prefix, language) + apostrophe + TitleText::lower(suffix, language);
}

QString sentenceCaseWord(const QString& word, bool capitalizeNext, const QString& language)
{
    const Classified c = classify(word, false);
    if (c.wordClass == WordClass::acronym || c.wordClass == WordClass::properName)
        return c.writtenForm;
    if (c.wordClass == WordClass::shortAllCaps)
        return word;
    return capitalizeNext ? TitleText::capitalized(word, language) : TitleText::lower(word, language);
}

QString sentenceCasePart(const QString& part, qsizetype index, bool capitalizeNext, const QString& language)
{
    if (part.isEmpty())
        return part;
    const Classified c = classify(part, false);
    if (c.wordClass == WordClass::acronym || c.wordClass == WordClass::properName)
        return c.writtenForm;
    if (c.wordClass == WordClass::shortAllCaps)
        return part;
    return (index == 0 && capitalizeNext) ? TitleText::capitalized(part, language) : TitleText::lower(part, language);
}

QString sentenceCaseApostropheWord(const QString& word, bool capitalizeNext, const QString& language)
{
    const auto [prefix, apostrophe, suffix] = splitAtApostrophe(word);
    if (!suffix.isEmpty() && TitleText::lower(prefix) == QLatin1String("o"))
        return QLatin1Char('O') + apostrophe
            + (capitalizeNext ? TitleText::capitalized(suffix, language) : TitleText::lower(suffix, language));
    if (!capitalizeNext)
        return TitleText::lower(word, language);
    return TitleText::capitalized(prefix, language) + apostrophe + TitleText::lower(suffix, language);
}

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

const QStringList& apostropheCharacters()
{
    static const QStringList list{QStringLiteral("'"), QStringLiteral("\u02BC"), QStringLiteral("\u02BB"),
                                  QStringLiteral("`")};
    return list;
}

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
    endWord();
    return tokens;
}

QString titleCase(const QString& title, const QString& language)
{
    if (title.isEmpty())
        return title;
    const QList<TitleCaseToken> tokens = tokenize(title);
    qsizetype firstWord = -1;
    qsizetype lastWord = -1;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        if (isWordKind(tokens.at(i)) && containsLetter(tokens.at(i).joined())) {
            if (firstWord < 0)
                firstWord = i;
            lastWord = i;
        }
    }
    if (firstWord < 0)
        return title;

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
            out += titleCaseWord(t.text, place, language);
            break;
        case TitleCaseToken::hyphenatedWord:
            out += rewriteParts(t, [&](const QString& part, qsizetype index) { return titleCasePart(part, index, language); });
            break;
        case TitleCaseToken::apostropheWord:
            out += titleCaseApostropheWord(t.text, place, language);
            break;
        }
    }
    return out;
}

QString sentenceCase(const QString& title, const QString& language)
{
    if (title.isEmpty())
        return title;
    const QList<TitleCaseToken> tokens = tokenize(title);
    bool capitalizeNext = true;
    QString out;
    for (const auto& t : tokens) {
        switch (t.kind) {
        case TitleCaseToken::whitespace:
            out += t.text;
            break;
        case TitleCaseToken::punctuation:
            out += t.text;
            if (t.text.contains(QLatin1Char('.')) || t.text.contains(QLatin1Char('!'))
                || t.text.contains(QLatin1Char('?')))
                capitalizeNext = true;
            break;
        case TitleCaseToken::word:
        case TitleCaseToken::hyphenatedWord:
        case TitleCaseToken::apostropheWord:
            if (t.kind == TitleCaseToken::word)
                out += sentenceCaseWord(t.text, capitalizeNext, language);
            else if (t.kind == TitleCaseToken::apostropheWord)
                out += sentenceCaseApostropheWord(t.text, capitalizeNext, language);
            else
                out += rewriteParts(t, [&](const QString& part, qsizetype index) {
                    return sentenceCasePart(part, index, capitalizeNext, language);
                });
            if (containsLetter(t.joined()))
                capitalizeNext = false;
            break;
        }
    }
    return out;
}

} // namespace TitleCaseEngine
