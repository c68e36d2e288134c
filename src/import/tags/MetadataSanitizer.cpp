/*
 * Cleans one text value in a fixed chain of steps and checks the few values that have a fixed
 * form. Each step of sanitize takes the text left by the step before and notes a modification
 * where it tracks one; the length limit comes last, so it measures the cleaned text. Characters
 * are judged either as code points or as whole grapheme clusters, so surrogate pairs and combined
 * characters are not split. validate is independent of sanitize: it looks at the value exactly as
 * given and changes nothing. The objects built on first use are constant afterwards, so calls
 * share no changing state.
 */
#include "import/tags/MetadataSanitizer.h"

#include "import/tags/GraphemeText.h"
#include "platform/Localization.h"

#include <QChar>
#include <QRegularExpression>

#include <unicode/uchar.h>

#include <cerrno>
#include <clocale>
#include <climits>
#include <cstdlib>
#include <locale.h>

namespace {

using Kind = MetadataSanitizer::FieldKind;
using Mod = MetadataSanitizer::Modification;

// A genre is kept as long as the other one-line fields: tags hold lists of genres longer than 128 characters.
constexpr int kLimits[] = {256, 256, 256, 256, 256, 2048, 2048, 2048, 2048, 4, 8, 256, 128, 256};

// Calls fn(codePoint, utf16Index, utf16Length) for every code point; lone
// surrogates are reported as themselves.
template<typename Fn>
void forEachCodePoint(const QString& text, Fn&& fn)
{
    // A high surrogate counts as half of a pair only when a low one follows directly, so U+1F600
    // gives one call with length 2, while a high surrogate at the end of the text gives one call
    // with length 1.
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            fn(QChar::surrogateToUcs4(c, text.at(i + 1)), i, qsizetype(2));
            i += 2;
        } else {
            fn(char32_t(c.unicode()), i, qsizetype(1));
            i += 1;
        }
    }
}

template<typename Pred>
QString removeCodePoints(const QString& text, Pred&& drop)
{
    QString out;
    out.reserve(text.size());
    // Kept code points are copied as their original UTF-16 units, so a surrogate pair is kept or
    // dropped as a whole.
    forEachCodePoint(text, [&](char32_t c, qsizetype i, qsizetype len) {
        if (!drop(c))
            out.append(text.constData() + i, len);
    });
    return out;
}

// Step 1: lone surrogates cannot be encoded as UTF-8; each becomes U+FFFD.
QString replaceIllFormed(const QString& text, bool* changed)
{
    QString out;
    out.reserve(text.size());
    *changed = false;
    forEachCodePoint(text, [&](char32_t c, qsizetype i, qsizetype len) {
        // Proper pairs arrive here already combined into values above U+FFFF, so a value in this
        // range is an unpaired surrogate.
        if (c >= 0xD800 && c <= 0xDFFF) {
            out.append(QChar(0xFFFD));
            *changed = true;
        } else {
            out.append(text.constData() + i, len);
        }
    });
    return out;
}

const QRegularExpression& collapseClass()
{
    // The plus sign makes a mixed run, such as a tab, a no-break space and a space, one match and
    // so one replacement. The class \p{Z} also holds the separators U+2028 and U+2029.
    static const QRegularExpression re(QStringLiteral("[\\x{0009}\\x{000A}\\x{000C}\\x{000D}\\p{Z}]+"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

locale_t cLocale()
{
    // Created once and kept for the life of the process. It fixes the decimal point to "."
    // whatever locale the process has set.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return loc;
}

// Decimal integer: ASCII digits with an optional leading sign, no overflow.
bool readsAsInteger(const QString& v, long long* out)
{
    // On failure *out is left untouched, so a caller must test the result before it uses the
    // number.
    if (v.isEmpty())
        return false;
    qsizetype i = 0;
    bool negative = false;
    if (v.at(0) == u'+' || v.at(0) == u'-') {
        negative = v.at(0) == u'-';
        i = 1;
    }
    // A sign alone is not a number.
    if (i >= v.size())
        return false;
    long long value = 0;
    for (; i < v.size(); ++i) {
        const char16_t c = v.at(i).unicode();
        if (c < u'0' || c > u'9')
            return false;
        // Tests before multiplying, because signed overflow is undefined. With the value at
        // 922337203685477580 a next digit 7 still fits and gives LLONG_MAX, while 8 is refused.
        // The sign is applied later, so LLONG_MIN is refused as well.
        if (value > (LLONG_MAX - (c - u'0')) / 10)
            return false;
        value = value * 10 + (c - u'0');
    }
    value = negative ? -value : value;
    if (out)
        *out = value;
    return true;
}

bool readsAsFloatingPoint(const QString& v)
{
    const QByteArray bytes = v.toUtf8();
    if (bytes.isEmpty() || bytes.contains('\0'))
        return false;
    const unsigned char first = static_cast<unsigned char>(bytes.at(0));
    // strtod_l skips leading white space by itself, so " 1.5" has to be refused here; trailing
    // white space fails the end test below.
    if (first == ' ' || (first >= '\t' && first <= '\r'))
        return false;
    char* end = nullptr;
    errno = 0;
    strtod_l(bytes.constData(), &end, cLocale());
    // The text counts as a number only if parsing consumed all of it: "1.5" ends at the last byte,
    // "1.5x" stops before the x, and a text that is no number leaves end at the start.
    return end == bytes.constData() + bytes.size() && end != bytes.constData();
}

bool separatesNames(QChar c)
{
    return c == u',' || c == u';' || c == u'&' || c == u'/';
}

// A list of names ("A One, B Two & C Three") cut to its first `limit` UTF-16
// units (a boundary between characters) at the last place between two
// names, so that no name is cut; a text without such a place is cut at the
// limit.
QString cutBetweenNames(const QString& text, qsizetype limit)
{
    // Looks past the limit first: if the next thing after optional spaces is a separator, the name
    // before the limit is complete. "Ann Lee, Bo" with limit 7 has the comma at 7 and gives "Ann
    // Lee".
    qsizetype next = limit;
    while (next < text.size() && text.at(next).isSpace())
        ++next;
    qsizetype cut = next < text.size() && separatesNames(text.at(next)) ? limit : -1;
    // Otherwise searches backwards for the last separator before the limit. "Ann Lee, Bo" with
    // limit 10 would cut "Bo", so the comma at 7 is found and the result is again "Ann Lee". Index
    // 0 is left out, since no name stands before it.
    for (qsizetype i = limit - 1; cut < 0 && i > 0; --i)
        if (separatesNames(text.at(i)))
            cut = i;
    if (cut <= 0)
        return text.left(limit);
    // Spaces before the separator go too: "A One & B Two" cut at the ampersand gives "A One". If
    // nothing but spaces is left, the plain cut at the limit is used so that the result does not
    // become empty.
    qsizetype end = cut;
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    return end > 0 ? text.left(end) : text.left(limit);
}

} // namespace

bool MetadataSanitizer::SanitizationResult::has(Modification::Kind kind) const
{
    for (const auto& m : modifications)
        if (m.kind == kind)
            return true;
    return false;
}

QString MetadataSanitizer::Modification::description() const
{
    // Inside this member Kind means the nested Modification::Kind, because class scope is searched
    // before the alias for FieldKind at the top.
    switch (kind) {
    case Kind::lengthTruncated:
        return Localization::text("sanitizer.modification.lengthTruncated", "Shortened from %1 characters")
            .arg(originalLength);
    case Kind::invalidUTF8Replaced:
        return Localization::text("sanitizer.modification.invalidUTF8", "Invalid characters replaced");
    case Kind::controlCharsRemoved:
        return Localization::text("sanitizer.modification.controlChars", "Control characters removed");
    case Kind::zeroWidthRemoved:
        return Localization::text("sanitizer.modification.zeroWidth", "Invisible characters removed");
    case Kind::bidiMarksRemoved:
        return Localization::text("sanitizer.modification.bidi", "Text direction marks removed");
    case Kind::whitespaceTrimmed:
        return Localization::text("sanitizer.modification.whitespace", "White space tidied");
    case Kind::newlinesRemoved:
        return Localization::text("sanitizer.modification.newlines", "Line breaks removed");
    }
    return {};
}

QString MetadataSanitizer::ValidationError::description() const
{
    // Kind is ValidationError::Kind here, for the same reason as in Modification::description.
    switch (kind) {
    case Kind::invalidYear:
        return Localization::text("sanitizer.error.invalidYear", "\"%1\" is not a valid year").arg(value);
    case Kind::invalidSeriesIndex:
        return Localization::text("sanitizer.error.invalidSeriesIndex", "\"%1\" is not a valid series number")
            .arg(value);
    case Kind::emptyAfterSanitization:
        return Localization::text("sanitizer.error.empty", "This field must not be empty");
    }
    return {};
}

int MetadataSanitizer::maximumLength(FieldKind kind)
{
    // The enum value is the index, with no range check: year is 9 and gets 4. A new FieldKind
    // needs its limit inserted at the same position in kLimits, or the kinds after it take the
    // wrong limits.
    return kLimits[static_cast<int>(kind)];
}

bool MetadataSanitizer::keepsLineBreaks(FieldKind kind)
{
    return kind == Kind::comment || kind == Kind::description || kind == Kind::summary;
}

bool MetadataSanitizer::isZeroWidth(char32_t c)
{
    // The soft hyphen U+00AD and the byte-order mark U+FEFF count as zero-width too, so a
    // byte-order mark in the middle of a text is also removed.
    return c == 0x200B || c == 0x200C || c == 0x200D || c == 0x00AD || c == 0x2060 || c == 0xFEFF;
}

bool MetadataSanitizer::isBidiControl(char32_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

QString MetadataSanitizer::withoutZeroWidth(const QString& text)
{
    auto joinsLetters = [](char32_t c) {
        return QChar::isLetter(c) || QChar::isMark(c);
    };
    auto isEmoji = [](char32_t c) { return u_hasBinaryProperty(UChar32(c), UCHAR_EXTENDED_PICTOGRAPHIC) != 0; };
    // What an emoji may end with before a joiner: a skin tone or the emoji presentation selector.
    auto endsEmoji = [&](char32_t c) {
        return isEmoji(c) || u_hasBinaryProperty(UChar32(c), UCHAR_EMOJI_MODIFIER) != 0 || c == 0xFE0F;
    };
    // Collected into a list because a joiner is judged by the code points on both sides of it.
    QList<char32_t> points;
    forEachCodePoint(text, [&](char32_t c, qsizetype, qsizetype) { points.append(c); });
    QString out;
    out.reserve(text.size());
    // Two positions run side by side: i counts code points and at counts UTF-16 units, so at moves
    // on even when a character is dropped.
    qsizetype at = 0;
    for (qsizetype i = 0; i < points.size(); ++i) {
        const char32_t c = points.at(i);
        const qsizetype len = c > 0xFFFF ? 2 : 1;
        bool keep = !isZeroWidth(c);
        // The neighbours come from the original text, not from the output. Of two joiners in a row
        // both go, since each has the other as a neighbour and a joiner is neither a letter, a
        // mark nor an emoji.
        if ((c == 0x200C || c == 0x200D) && i > 0 && i + 1 < points.size()) {
            const char32_t before = points.at(i - 1);
            const char32_t after = points.at(i + 1);
            // The emoji test is uneven on purpose of form: before the joiner a skin tone or U+FE0F
            // may stand, after it a pictograph must follow, as in woman, skin tone, joiner,
            // laptop.
            keep = (joinsLetters(before) && joinsLetters(after)) || (endsEmoji(before) && isEmoji(after));
        }
        if (keep)
            out.append(text.constData() + at, len);
        at += len;
    }
    return out;
}

QString MetadataSanitizer::withoutBidiControls(const QString& text)
{
    return removeCodePoints(text, isBidiControl);
}

bool MetadataSanitizer::isLineBreak(char32_t c)
{
    // The range from 0x0A to 0x0D takes in the vertical tab and the form feed as well as LF and
    // CR.
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool MetadataSanitizer::isTrimmable(char32_t c)
{
    // Separator_Space covers the no-break space and the wide spaces but not U+2028 and U+2029,
    // which come in through isLineBreak.
    return c == 0x09 || isLineBreak(c) || QChar::category(c) == QChar::Separator_Space;
}

QString MetadataSanitizer::trimmed(const QString& text)
{
    // The range from start up to but not including end is what stays. If everything can be
    // trimmed, start reaches end, the second loop does not run and the result is empty.
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end) {
        const QChar c = text.at(start);
        char32_t cp = c.unicode();
        qsizetype len = 1;
        if (c.isHighSurrogate() && start + 1 < end && text.at(start + 1).isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(c, text.at(start + 1));
            len = 2;
        }
        if (!isTrimmable(cp))
            break;
        start += len;
    }
    while (end > start) {
        const QChar c = text.at(end - 1);
        char32_t cp = c.unicode();
        qsizetype len = 1;
        // Going backwards, a pair is recognised by its low half first; the bound on end - 2 keeps
        // the look-back from passing start.
        if (c.isLowSurrogate() && end - 2 >= start && text.at(end - 2).isHighSurrogate()) {
            cp = QChar::surrogateToUcs4(text.at(end - 2), c);
            len = 2;
        }
        if (!isTrimmable(cp))
            break;
        end -= len;
    }
    return text.mid(start, end - start);
}

MetadataSanitizer::SanitizationResult MetadataSanitizer::sanitize(const QString& value, FieldKind kind) const
{
    SanitizationResult result;
    // An empty value comes back empty, unmodified and without modifications; whether a field may
    // be empty is decided by validate.
    if (value.isEmpty())
        return result;

    const bool keepBreaks = keepsLineBreaks(kind);
    auto record = [&](Mod::Kind k) { result.modifications.append(Mod::of(k)); };

    // 1. Ill-formed text.
    bool illFormed = false;
    // Comes first so that the later steps, which normalise and split the text into characters,
    // work on well-formed text.
    QString text = replaceIllFormed(value, &illFormed);
    if (illFormed)
        record(Mod::Kind::invalidUTF8Replaced);

    // 2. Canonical composition.
    text = text.normalized(QString::NormalizationForm_C);

    // 3. Byte-order mark at the start.
    if (text.startsWith(QChar(0xFEFF)))
        text = text.mid(GraphemeText::boundaries(text).value(1, 1));

    // 4. Control characters, judged by each character's first code point.
    {
        QString out;
        out.reserve(text.size());
        bool changed = false;
        const QList<int> b = GraphemeText::boundaries(text);
        // Neighbouring boundaries enclose one character, so n + 1 boundaries describe n
        // characters.
        for (qsizetype i = 0; i + 1 < b.size(); ++i) {
            const QString cluster = text.mid(b.at(i), b.at(i + 1) - b.at(i));
            const char32_t c = GraphemeText::firstCodePoint(cluster);
            // NUL vanishes without a trace, while other removed controls leave a space so that
            // words do not run together: NUL between A and B gives "AB", U+0001 gives "A B".
            if (c == 0) {
                changed = true;
            } else if (c <= 0x1F) {
                // For kinds that do not keep line breaks, LF and CR already turn into a space at
                // this point and are recorded as control characters.
                const bool stays = c == 0x09 || (keepBreaks && (c == 0x0A || c == 0x0D));
                if (stays) {
                    out.append(cluster);
                } else {
                    out.append(QChar(u' '));
                    changed = true;
                }
            } else if (c >= 0x7F && c <= 0x9F) {
                out.append(QChar(u' '));
                changed = true;
            } else {
                out.append(cluster);
            }
        }
        text = out;
        if (changed)
            record(Mod::Kind::controlCharsRemoved);
    }

    // 5. Zero-width characters that join nothing.
    {
        // Runs after the control step, so a letter that had a NUL between itself and a joiner is
        // now its direct neighbour. Directional controls are still present, and a joiner beside
        // one of them joins nothing and goes.
        const QString out = withoutZeroWidth(text);
        if (!GraphemeText::canonicallyEqual(out, text))
            record(Mod::Kind::zeroWidthRemoved);
        text = out;
    }

    // 6. Directional overrides, embeddings and isolates.
    {
        const QString out = withoutBidiControls(text);
        if (!GraphemeText::canonicallyEqual(out, text))
            record(Mod::Kind::bidiMarksRemoved);
        text = out;
    }

    // 7. White space.
    {
        QString out = trimmed(text);
        if (keepBreaks) {
            // CR LF must be handled before the single CR, or each Windows line end would become
            // two line breaks.
            out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            out.replace(QChar(u'\r'), QChar(u'\n'));
            // The collapse class contains LF, so it is applied line by line; on the whole text it
            // would swallow the breaks. Empty lines survive, and a line that starts with several
            // spaces keeps one.
            QStringList lines = out.split(QChar(u'\n'));
            for (QString& line : lines)
                line.replace(collapseClass(), QStringLiteral(" "));
            out = lines.join(QChar(u'\n'));
        } else if (kind != Kind::chapterTitle) {
            // Chapter titles are left out: "Part  1" keeps both spaces as a chapter title but
            // becomes "Part 1" as a book title.
            out.replace(collapseClass(), QStringLiteral(" "));
        }
        if (!GraphemeText::canonicallyEqual(out, text))
            record(Mod::Kind::whitespaceTrimmed);
        text = out;
    }

    // 8. Line breaks, for kinds that do not keep them.
    if (!keepBreaks) {
        bool found = false;
        forEachCodePoint(text, [&](char32_t c, qsizetype, qsizetype) { found = found || isLineBreak(c); });
        if (found) {
            text.replace(QChar(u'\n'), QChar(u' '));
            text.replace(QChar(u'\r'), QChar(u' '));
            record(Mod::Kind::newlinesRemoved);
        }
    }

    // 9. Length in user-perceived characters; a list of names is cut between names.
    {
        const int limit = maximumLength(kind);
        // The boundary at index limit is where the last allowed character ends. A year "2021-05"
        // has 7 characters against a limit of 4 and is cut to "2021".
        const QList<int> b = GraphemeText::boundaries(text);
        if (b.size() - 1 > limit) {
            text = kind == Kind::author || kind == Kind::narrator ? cutBetweenNames(text, b.at(limit))
                                                                  : text.left(b.at(limit));
            // Counts the value as passed in, not the cleaned text that was measured against the
            // limit.
            result.modifications.append(Mod::lengthTruncated(GraphemeText::count(value)));
        }
    }

    result.sanitized = text;
    // Compared by canonical equality, so composing "e" and a combining accent into one character
    // does not count as a change. The removal of a leading byte-order mark does count, though it
    // adds no entry to modifications.
    result.wasModified = !GraphemeText::canonicallyEqual(text, value);
    return result;
}

MetadataSanitizer::ValidationResult MetadataSanitizer::validate(const QString& value, FieldKind kind) const
{
    ValidationResult result;
    auto fail = [&](ValidationError::Kind k, const QString& v) {
        result.isValid = false;
        // Assigns rather than appends, so a result holds at most one error.
        result.errors = {ValidationError{k, v}};
    };
    switch (kind) {
    case Kind::title:
    case Kind::author:
        // White space alone counts as empty, because the trimmed text is tested.
        if (trimmed(value).isEmpty())
            fail(ValidationError::Kind::emptyAfterSanitization, {});
        break;
    case Kind::year:
        // An empty year is valid: the field is optional.
        if (!value.isEmpty()) {
            long long year = 0;
            // The length test refuses "02021", and the range refuses "+999", which has four
            // characters but reads as 999.
            const bool ok = GraphemeText::count(value) == 4 && readsAsInteger(value, &year)
                && year >= 1000 && year <= 2999;
            if (!ok)
                fail(ValidationError::Kind::invalidYear, value);
        }
        break;
    case Kind::seriesIndex:
        // An empty index is valid too. The second reader lets fractions such as "2.5" through,
        // which the integer reader refuses.
        if (!value.isEmpty() && !readsAsInteger(value, nullptr) && !readsAsFloatingPoint(value))
            fail(ValidationError::Kind::invalidSeriesIndex, value);
        break;
    default:
        break;
    }
    return result;
}
