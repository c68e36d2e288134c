// Removal of the beginning or ending that all chapter titles of a list share.
#include "titles/BatchRenameOptions.h"

#include "platform/IcuRegex.h"
#include "titles/RegexReplacement.h"
#include "titles/TitleText.h"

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

const std::optional<IcuRegex>& leadingLabel()
{
    static const std::optional<IcuRegex> regex = IcuRegex::compile(
        QStringLiteral("^(?:") + labelAlternation() + QString::fromUtf8(R"()\s*(?:\d+|[IVXLC]+)[\s\.\-–—:,]*)"),
        IcuRegex::CaseInsensitive);
    return regex;
}

const std::optional<IcuRegex>& trailingLabel()
{
    static const std::optional<IcuRegex> regex = IcuRegex::compile(
        QString::fromUtf8(R"([\s\,\-–—:]*(?:)") + labelAlternation() + QStringLiteral(R"()\s*(?:\d+|[IVXLC]+)\s*$)"),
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

// Each title with the label pattern's match removed and spaces trimmed.
QStringList normalized(const QStringList& titles, const std::optional<IcuRegex>& label)
{
    QStringList out;
    out.reserve(titles.size());
    for (const QString& title : titles) {
        const QString stripped = label ? regexReplaceAll(*label, title, QString()).text : title;
        out.append(TitleText::trimSpaces(stripped));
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
