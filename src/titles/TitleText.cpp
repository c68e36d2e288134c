/*
 * Splits, measures, trims and case-maps title text without cutting a user-perceived character in
 * two. Counting and splitting rest on one list of grapheme boundaries, while the prefix and suffix
 * tests ask Qt about a single position. Trimming works on code points instead, with a predicate
 * for what to remove. Case mapping goes through ICU by way of one helper that manages the output
 * buffer, and the overloads differ only in the language they hand on or in how they treat the
 * first character.
 */
#include "titles/TitleText.h"

#include "import/tags/LanguageCodeMapper.h"

#include <QTextBoundaryFinder>

#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <vector>

namespace TitleText {

namespace {

// Positions are UTF-16 indices and include both ends, so n characters give n + 1 entries: "e",
// U+0301 and "x" give 0, 2, 3, which is two characters.
std::vector<qsizetype> boundaries(const QString& text)
{
    std::vector<qsizetype> result;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    result.push_back(0);
    while (finder.toNextBoundary() != -1)
        result.push_back(finder.position());
    // Guarantees that the last entry is the end of the text, so the pieces cut from this list
    // always join to the whole.
    if (result.back() != text.size())
        result.push_back(text.size());
    return result;
}

bool isSpace(char32_t c)
{
    return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isWhitespace(char32_t c)
{
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

// Moves both ends inward while the predicate holds. Surrogate pairs are decoded before the test,
// and a lone surrogate is tested by its own value. When all of the text matches, the first loop
// brings begin up to end and the result is empty.
template <class Pred>
QString trimCodePoints(const QString& text, Pred pred)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end) {
        char32_t c = text.at(begin).unicode();
        qsizetype width = 1;
        if (QChar::isHighSurrogate(c) && begin + 1 < end && text.at(begin + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(begin), text.at(begin + 1));
            width = 2;
        }
        if (!pred(c))
            break;
        begin += width;
    }
    while (end > begin) {
        char32_t c = text.at(end - 1).unicode();
        qsizetype width = 1;
        // The lower bound is begin, not 0, so a pair is never completed with a unit that the first
        // loop has already trimmed.
        if (QChar::isLowSurrogate(c) && end - 2 >= begin && text.at(end - 2).isHighSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(end - 2), text.at(end - 1));
            width = 2;
        }
        if (!pred(c))
            break;
        end -= width;
    }
    return text.mid(begin, end - begin);
}

using IcuCaseFunction = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// Runs an ICU mapping that writes into a buffer, growing it once when it is short.
template <class Map>
QString mapped(const QString& text, Map map)
{
    if (text.isEmpty())
        return text;
    // Case mapping can lengthen text, so there is room for eight more units. Nine "ß" upper-cased
    // need 18 units but get 17, which leads to the second attempt below.
    QString out(text.size() + 8, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = map(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &status);
    // On overflow ICU still returns the full length it needs, so one retry is enough. The status
    // has to be reset first, because ICU functions do nothing when they are handed a failure code.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(length);
        status = U_ZERO_ERROR;
        length = map(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &status);
    }
    // A failed mapping gives the text back unchanged rather than a half-filled buffer.
    if (U_FAILURE(status))
        return text;
    out.resize(length);
    return out;
}

// An empty language reaches ICU as an empty string, the root locale; a null pointer would select
// the process's default locale and make results depend on the user's system.
QString mapCase(const QString& text, IcuCaseFunction fn, const QString& language = {})
{
    const QByteArray locale = language.toLatin1();
    return mapped(text, [&](UChar* out, int32_t capacity, UErrorCode* status) {
        return fn(out, capacity, reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()),
                  locale.constData(), status);
    });
}

} // namespace

QStringList characters(const QString& text)
{
    QStringList result;
    const auto b = boundaries(text);
    for (size_t i = 1; i < b.size(); ++i)
        result.append(text.mid(b[i - 1], b[i] - b[i - 1]));
    return result;
}

qsizetype characterCount(const QString& text)
{
    if (text.isEmpty())
        return 0;
    return static_cast<qsizetype>(boundaries(text).size()) - 1;
}

// A count of zero or less gives an empty string, and a count beyond the end gives the whole text.
QString leftCharacters(const QString& text, qsizetype count)
{
    if (count <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype taken = 0;
    while (taken < count) {
        if (finder.toNextBoundary() == -1)
            return text;
        ++taken;
    }
    return text.left(finder.position());
}

bool isCharacterBoundary(const QString& text, qsizetype position)
{
    // Both ends count as boundaries, also in an empty text; positions outside the text do not.
    if (position <= 0 || position >= text.size())
        return position == 0 || position == text.size();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(position);
    return finder.isAtBoundary();
}

// With a decomposed "é" (e, U+0301) the prefix "e" matches by code unit, but position 1 is inside
// the character, so the answer is false.
bool startsWithCharacters(const QString& text, const QString& prefix)
{
    return text.startsWith(prefix) && isCharacterBoundary(text, prefix.size());
}

bool endsWithCharacters(const QString& text, const QString& suffix)
{
    return text.endsWith(suffix) && isCharacterBoundary(text, text.size() - suffix.size());
}

QString trimSpaces(const QString& text)
{
    return trimCodePoints(text, isSpace);
}

QString trimWhitespace(const QString& text)
{
    return trimCodePoints(text, isWhitespace);
}

QString upper(const QString& text)
{
    return mapCase(text, u_strToUpper);
}

QString lower(const QString& text)
{
    return mapCase(text, u_strToLower);
}

QString upper(const QString& text, const QString& language)
{
    return mapCase(text, u_strToUpper, language);
}

QString lower(const QString& text, const QString& language)
{
    return mapCase(text, u_strToLower, language);
}

// Unlike the version without a language, this takes the title-case form of the first character:
// "ß" starts as "Ss" here and as "SS" there.
QString capitalized(const QString& text, const QString& language)
{
    if (language.isEmpty())
        return capitalized(text);
    // The whole text as one word: its first character in title case (and
    // with it the "j" of a Dutch "ij"), the rest in lower case.
    const QByteArray locale = language.toLatin1();
    // Without the no-adjustment flag ICU would skip ahead to the first letter; with it, a leading
    // digit or bracket takes the place of the first character and the rest is lower-cased.
    return mapped(text, [&](UChar* out, int32_t capacity, UErrorCode* status) {
        return icu::CaseMap::toTitle(locale.constData(), U_TITLECASE_WHOLE_STRING | U_TITLECASE_NO_BREAK_ADJUSTMENT,
                                     nullptr, reinterpret_cast<const UChar*>(text.utf16()),
                                     static_cast<int32_t>(text.size()), out, capacity, nullptr, *status);
    });
}

QString caseLanguage(const std::optional<QString>& bookLanguage)
{
    // The interface language says nothing of the book's: a book without a
    // language of its own takes the mappings of no language.
    if (bookLanguage)
        if (const auto code = LanguageCodeMapper::languageCode(*bookLanguage))
            return *code;
    return {};
}

QString capitalized(const QString& text)
{
    if (text.isEmpty())
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toNextBoundary();
    // Falls back to the whole text if the finder reports no boundary, so that nothing is lost.
    const qsizetype first = finder.position() > 0 ? finder.position() : text.size();
    return upper(text.left(first)) + lower(text.mid(first));
}

// Replaces the first placeholder only and does not scan the inserted value, so a title that itself
// contains "%@" comes through intact. A format without the placeholder is returned as it is.
QString fill(QString format, const QString& value)
{
    const qsizetype at = format.indexOf(QLatin1String("%@"));
    if (at < 0)
        return format;
    return format.replace(at, 2, value);
}

} // namespace TitleText
