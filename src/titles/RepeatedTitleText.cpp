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

// A chapter label with its number: a label word, then its number as a whole
// token (digits, or a Roman numeral after a space; group 1 the digits,
// group 2 the numeral); a number before its label as Turkish and Korean
// write it ("3. Bölüm", "3장"); or a counted chapter as Chinese and Japanese
// write it ("第3章", "第三章", "제3장"). A label word stands at a word's
// start, so "Dilemma" and "Nordic" hold none.
const QString& labelNumber()
{
    static const QString pattern = QStringLiteral("(?:(?:") + labelAlternation()
        + QStringLiteral(R"re()(?:\s*(\d+)|\s+([IVXLC]+))(?![\p{L}\p{M}\p{N}]))re")
        + QStringLiteral(R"re(|\d+\s*\.?\s*(?:Bölüm|Kisim|Kısım|Kitap|Cilt)(?![\p{L}\p{M}\p{N}]))re")
        + QStringLiteral(R"re(|제?\s*\d+\s*(?:장|부|화|편)(?![\p{L}\p{M}\p{N}]))re")
        + QStringLiteral(R"re(|第\s*(?:\d+|[〇零一二两三四五六七八九十百千]+)\s*[章节節回话話部卷巻篇集]))re");
    return pattern;
}

const std::optional<IcuRegex>& leadingLabel()
{
    static const std::optional<IcuRegex> regex = IcuRegex::compile(
        QStringLiteral("^") + labelNumber() + QString::fromUtf8(R"([\s\.\-–—:,/：、．،]*)"), IcuRegex::CaseInsensitive);
    return regex;
}

// The label at the end; the separators before it go with it (trailingSeparators).
// The pattern begins with the label itself, so the search skips quickly
// to the places where one can begin.
const std::optional<IcuRegex>& trailingLabel()
{
    static const std::optional<IcuRegex> regex = IcuRegex::compile(
        QStringLiteral(R"((?<![\p{L}\p{M}\p{N}]))") + labelNumber() + QStringLiteral(R"(\s*$)"), IcuRegex::CaseInsensitive);
    return regex;
}

// How many UTF-16 units before `end` are separators of a label at the end.
int trailingSeparators(const QString& title, int end)
{
    static const QString separators = QString::fromUtf8(",-–—:，、،");
    int start = end;
    while (start > 0 && (title.at(start - 1).isSpace() || separators.contains(title.at(start - 1))))
        --start;
    return end - start;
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
// A title that is nothing but its label ("Chapitre IV", "第一章") is no
// text to share: it stays as it was and takes no part (`labelOnly`).
struct Normalized {
    QStringList titles;
    QList<bool> labelOnly;
};

Normalized normalized(const QStringList& titles, const std::optional<IcuRegex>& label, bool atEnd)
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
                if (atEnd)
                    f.start -= trailingSeparators(title, f.start);
                if (m.start(2) >= 0)
                    numeral = m.captured(2);
            }
        }
        found.append(f);
        numerals.append(numeral);
    }
    const TitleNumerals::RomanRule rule = TitleNumerals::RomanRule::of(numerals);
    Normalized out;
    out.titles.reserve(titles.size());
    for (qsizetype i = 0; i < titles.size(); ++i) {
        const QString& title = titles.at(i);
        const Found& f = found.at(i);
        const bool strip = f.start >= 0 && (!numerals.at(i) || rule.counts(*numerals.at(i), true));
        const QString stripped = TitleText::trimSpaces(strip ? title.left(f.start) + title.mid(f.end) : title);
        const bool labelOnly = TitleText::trimWhitespace(stripped).isEmpty() && !TitleText::trimWhitespace(title).isEmpty();
        out.titles.append(labelOnly ? title : stripped);
        out.labelOnly.append(labelOnly);
    }
    return out;
}

// The normalised titles with the shared text cut off by `cut` (every title
// with text has it), spaces trimmed; a title that is the shared text and no
// more, or its label alone, stays as it was.
template <class Cut>
QStringList withoutShared(const QStringList& titles, const Normalized& normal, Cut cut)
{
    QStringList out;
    out.reserve(titles.size());
    for (qsizetype i = 0; i < titles.size(); ++i) {
        if (normal.labelOnly.at(i)) {
            out.append(normal.titles.at(i));
            continue;
        }
        const QString rest = TitleText::trimSpaces(cut(normal.titles.at(i)));
        out.append(TitleText::trimWhitespace(rest).isEmpty() ? titles.at(i) : rest);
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
              "Del", "Di", "Dai",
              // The other languages the application speaks, and Arabic.
              "Книга", "Розділ", "Частина", "Епізод", "Buch", "Band", "Folge", "Libro", "Sección", "Episodio",
              "Tomo", "Livre", "Épisode", "Tome", "Sezione", "Livro", "Seção", "Secção", "Episódio", "Bölüm",
              "Kisim", "Kısım", "Kitap", "Cilt", "챕터", "チャプター", "الفصل", "الجزء", "الباب",
              // Discs, whose label goes as a chapter's does.
              "Disc", "Disk", "CD", "Диск"})
            w.append(QString::fromUtf8(word));
        return w;
    }();
    return words;
}

QStringList BatchRenameOptions::removingRepeatedBeginning(const QStringList& titles)
{
    if (titles.size() < 2)
        return titles;
    const Normalized normal = normalized(titles, leadingLabel(), false);
    const QStringList& n = normal.titles;
    // The shared text is looked for among the titles that have text beside their labels.
    std::vector<QStringList> chars;
    for (qsizetype i = 0; i < n.size(); ++i)
        if (!normal.labelOnly.at(i))
            chars.push_back(TitleText::characters(n.at(i)));
    if (chars.size() < 2)
        return n;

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

    const qsizetype length = shared.join(QString()).size();
    return withoutShared(titles, normal, [length](const QString& t) { return t.mid(length); });
}

QStringList BatchRenameOptions::removingRepeatedEnd(const QStringList& titles)
{
    if (titles.size() < 2)
        return titles;
    const Normalized normal = normalized(titles, trailingLabel(), true);
    const QStringList& n = normal.titles;
    std::vector<QStringList> reversedChars;
    for (qsizetype i = 0; i < n.size(); ++i)
        if (!normal.labelOnly.at(i))
            reversedChars.push_back(reversed(TitleText::characters(n.at(i))));
    if (reversedChars.size() < 2)
        return n;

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

    const qsizetype length = shared.join(QString()).size();
    return withoutShared(titles, normal, [length](const QString& t) { return t.chopped(length); });
}
