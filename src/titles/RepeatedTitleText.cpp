// Removal of the beginning or ending that all chapter titles of a list share.
#include "titles/BatchRenameOptions.h"

#include "platform/IcuRegex.h"
#include "titles/TitleNumerals.h"
#include "titles/TitleText.h"

#include <algorithm>

namespace {

constexpr qsizetype shortestShared = 4;
constexpr qsizetype leastBeforeBeginningSeparator = 3;

QString escapedForPattern(const QString& word)
{
    static const QString meta = QStringLiteral("\\^$.|?*+()[]{}");
    QString out;
    for (const QChar c : word) {
        if (meta.contains(c))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

QString labelAlternation()
{
    QStringList escaped;
    for (const QString& word : BatchRenameOptions::chapterLabelWords())
        escaped.append(escapedForPattern(word));
    return escaped.join(QLatin1Char('|'));
}

// A label word, then its number as a whole token: digits, or a Roman numeral
// after a space (group 1 the digits, group 2 the numeral). A label word
// stands at a word's start, so "Dilemma" and "Nordic" hold none.
const QString& labelNumber()
{
    static const QString pattern = QStringLiteral("(?:") + labelAlternation()
        + QStringLiteral(R"()(?:\s*(\d+)|\s+([IVXLC]+))(?![\p{L}\p{M}\p{N}]))");
    return pattern;
}

const std::optional<IcuRegex>& leadingLabel()
{
    static const std::optional<IcuRegex> regex = IcuRegex::compile(
        QStringLiteral("^") + labelNumber() + QString::fromUtf8(R"([\s\.\-–—:,]*)"), IcuRegex::CaseInsensitive);
    return regex;
}

const std::optional<IcuRegex>& trailingLabel()
{
    static const std::optional<IcuRegex> regex = IcuRegex::compile(
        QString::fromUtf8(R"([\s\,\-–—:]*(?<![\p{L}\p{M}\p{N}]))") + labelNumber() + QStringLiteral(R"(\s*$)"),
        IcuRegex::CaseInsensitive);
    return regex;
}

const QStringList& beginningSeparators()
{
    static const QStringList list{QStringLiteral("-"), QStringLiteral("\u2013"), QStringLiteral("\u2014"),
                                  QStringLiteral(":"), QStringLiteral("."), QStringLiteral(" ")};
    return list;
}

const QStringList& endingSeparators()
{
    static const QStringList list{QStringLiteral("-"), QStringLiteral("\u2013"), QStringLiteral("\u2014"),
                                  QStringLiteral(":"), QStringLiteral("."), QStringLiteral(","), QStringLiteral(" ")};
    return list;
}

// Each title with its chapter label removed and spaces trimmed. A label's
// Roman numeral counts as the titles write their numerals (TitleNumerals).
QStringList normalized(const QStringList& titles, const std::optional<IcuRegex>& label)
{
    struct Found {
        int start = -1;
        int end = -1;
    };
    QList<Found> found;
    QList<std::optional<QString>> numerals;
    for (const QString& title : titles) {
        Found f;
        std::optional<QString> numeral;
        if (label) {
            IcuMatcher m = label->matcher(title);
            if (m.findNext()) {
                f = {m.start(), m.end()};
                if (m.start(2) >= 0)
                    numeral = m.captured(2);
            }
        }
        found.append(f);
        numerals.append(numeral);
    }
    const TitleNumerals::RomanRule rule = TitleNumerals::RomanRule::of(numerals);
    QStringList out;
    out.reserve(titles.size());
    for (qsizetype i = 0; i < titles.size(); ++i) {
        const QString& title = titles.at(i);
        const Found& f = found.at(i);
        const bool strip = f.start >= 0 && (!numerals.at(i) || rule.counts(*numerals.at(i), true));
        out.append(TitleText::trimSpaces(strip ? title.left(f.start) + title.mid(f.end) : title));
    }
    return out;
}

// The longest run of characters that every list begins with.
QStringList commonBeginning(const std::vector<QStringList>& lists)
{
    QStringList shared = lists.front();
    for (size_t i = 1; i < lists.size() && !shared.isEmpty(); ++i) {
        const QStringList& other = lists[i];
        qsizetype n = 0;
        while (n < shared.size() && n < other.size() && shared.at(n) == other.at(n))
            ++n;
        shared = shared.mid(0, n);
    }
    return shared;
}

QStringList reversed(QStringList list)
{
    std::reverse(list.begin(), list.end());
    return list;
}

} // namespace

const QStringList& BatchRenameOptions::chapterLabelWords()
{
    static const QStringList words = [] {
        QStringList w;
        for (const char* word :
             {"Chapter", "Part", "Section", "Episode", "Volume", "Book", "Глава", "Часть", "Раздел", "Эпизод", "Том",
              "Kapitel", "Teil", "Abschnitt", "Chapitre", "Partie", "Capítulo", "Capitulo", "Parte", "Capitolo",
              "Parte", "Capítulo", "Parte", "Hoofdstuk", "Deel", "Rozdział", "Część", "Kapitola", "Část", "Kapitel",
              "Del", "Di", "Dai"})
            w.append(QString::fromUtf8(word));
        return w;
    }();
    return words;
}

QStringList BatchRenameOptions::removingRepeatedBeginning(const QStringList& titles)
{
    if (titles.size() < 2)
        return titles;
    const QStringList n = normalized(titles, leadingLabel());
    std::vector<QStringList> chars;
    for (const QString& title : n)
        chars.push_back(TitleText::characters(title));

    QStringList shared = commonBeginning(chars);
    if (shared.size() < shortestShared)
        return n;
    for (const QString& separator : beginningSeparators()) {
        const qsizetype at = shared.lastIndexOf(separator);
        if (at >= leastBeforeBeginningSeparator) {
            shared = shared.mid(0, at + 1);
            break;
        }
    }
    if (shared.size() < shortestShared)
        return n;
    // What goes ends between words: at a separator, or where every title's word ends.
    const bool endsWord = !TitleNumerals::isWordCharacter(shared.last())
        || std::none_of(chars.begin(), chars.end(), [&](const QStringList& title) {
               return TitleNumerals::isWordCharacter(title.value(shared.size()));
           });
    if (!endsWord)
        return n;

    QStringList out;
    for (size_t i = 0; i < chars.size(); ++i) {
        if (chars[i].mid(0, shared.size()) == shared)
            out.append(TitleText::trimSpaces(chars[i].mid(shared.size()).join(QString())));
        else
            out.append(n.at(static_cast<qsizetype>(i)));
    }
    return out;
}

QStringList BatchRenameOptions::removingRepeatedEnd(const QStringList& titles)
{
    if (titles.size() < 2)
        return titles;
    const QStringList n = normalized(titles, trailingLabel());
    std::vector<QStringList> reversedChars;
    for (const QString& title : n)
        reversedChars.push_back(reversed(TitleText::characters(title)));

    QStringList shared = reversed(commonBeginning(reversedChars));
    if (shared.size() < shortestShared)
        return n;
    for (const QString& separator : endingSeparators()) {
        const qsizetype at = shared.indexOf(separator);
        if (at >= 0) {
            shared = shared.mid(at);
            break;
        }
    }
    if (shared.size() < shortestShared)
        return n;
    // What goes begins between words: at a separator, or where every title's word begins.
    const bool beginsWord = !TitleNumerals::isWordCharacter(shared.first())
        || std::none_of(reversedChars.begin(), reversedChars.end(), [&](const QStringList& title) {
               return TitleNumerals::isWordCharacter(title.value(shared.size()));
           });
    if (!beginsWord)
        return n;

    QStringList out;
    for (size_t i = 0; i < reversedChars.size(); ++i) {
        const QStringList chars = reversed(reversedChars[i]);
        if (chars.size() >= shared.size() && chars.mid(chars.size() - shared.size()) == shared)
            out.append(TitleText::trimSpaces(chars.mid(0, chars.size() - shared.size()).join(QString())));
        else
            out.append(n.at(static_cast<qsizetype>(i)));
    }
    return out;
}
