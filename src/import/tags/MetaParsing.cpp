/*
 * Cleans raw tag and file-name text and pulls years and volume numbers out of it with regular
 * expressions. The fixed expressions live in function-local statics built on first use; those made
 * from a person's name come from a mutex-guarded cache, the one state that changes between calls.
 * The functions return new values and need no order of calls among themselves. Inside a function
 * the order of replacements does matter, since later steps count on the text that earlier ones
 * left.
 */
#include "import/tags/MetaParsing.h"

#include "import/tags/HtmlEntities.h"

#include <QHash>

#include <array>
#include <limits>
#include <memory>
#include <mutex>

namespace {

// Makes \b, \s and \d follow Unicode properties; without it, \b would not treat Cyrillic letters
// as parts of a word.
constexpr auto kMetaParsingUnicode = QRegularExpression::UseUnicodePropertiesOption;

QRegularExpression compile(const QString& pattern,
                           QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption)
{
    return QRegularExpression(pattern, options | kMetaParsingUnicode);
}

// A decimal machine-width integer with an optional sign; nothing on overflow.
std::optional<qint64> readInteger(const QString& digits)
{
    bool ok = false;
    const qint64 v = digits.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return v;
}

// True for the C0 controls except tab, line feed and carriage return, and for 0x7F to 0x9F, which
// are DEL and the C1 controls.
bool isDroppedControl(char32_t c)
{
    if (c == 0x09 || c == 0x0A || c == 0x0D)
        return false;
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

using CreditPatterns = std::array<QRegularExpression, 7>;

// The credit forms of one name ("by NAME", "narrated by NAME", "NAME: ",
// "(NAME)" and the rest), compiled once per name: a book's files mostly
// share their author and narrator, so an import compiles them once.
std::shared_ptr<const CreditPatterns> creditPatterns(const QString& name)
{
    // Held through lookup, compilation and insertion, so two threads asking for the same new name
    // compile it once.
    static std::mutex lock;
    static QHash<QString, std::shared_ptr<const CreditPatterns>> cache;
    std::lock_guard guard(lock);
    if (const auto found = cache.constFind(name); found != cache.constEnd())
        return *found;
    // Escaping makes a name match literally: the dot in "J. Doe" matches a dot and nothing else.
    const QString e = QRegularExpression::escape(name);
    // The "by" and dash forms are anchored to an end of the title, so a bare name in the middle
    // stays; the bracketed forms match anywhere.
    const QString patterns[] = {
        QStringLiteral("\\s+by\\s+") + e + QStringLiteral("\\s*$"),
        QStringLiteral("\\s+narrated\\s+by\\s+") + e + QStringLiteral("\\s*$"),
        QStringLiteral("\\s+read\\s+by\\s+") + e + QStringLiteral("\\s*$"),
        QStringLiteral("^\\s*") + e + QString::fromUtf8("\\s*[\\-–—:]\\s*"),
        QString::fromUtf8("\\s*[\\-–—:]\\s*") + e + QStringLiteral("\\s*$"),
        QStringLiteral("\\(\\s*") + e + QStringLiteral("\\s*\\)"),
        QStringLiteral("\\[\\s*") + e + QStringLiteral("\\s*\\]"),
    };
    auto made = std::make_shared<CreditPatterns>();
    // The loop runs to the size of CreditPatterns, so a form added to or taken from the list needs
    // the same change to the array size. optimize() compiles here instead of at the first match.
    for (std::size_t i = 0; i < made->size(); ++i) {
        (*made)[i] = compile(patterns[i], QRegularExpression::CaseInsensitiveOption);
        (*made)[i].optimize();
    }
    // Names come from tags and folders: keep the cache small.
    if (cache.size() >= 512)
        cache.clear();
    // Callers share ownership of the array, so one still in use outlives a clearing of the cache.
    cache.insert(name, made);
    return made;
}

} // namespace

namespace MetaParsing {

// Group 1 holds hexadecimal digits and group 2 decimal ones; a match fills just one of them, which
// is how decodingHTMLEntities picks the base.
const QRegularExpression& numericEntityPattern()
{
    static const QRegularExpression re(QStringLiteral("&#(?:x([0-9a-fA-F]+)|([0-9]+));"));
    return re;
}

// The word boundaries reject longer digit runs: "12345, 1999" yields 1999. The value itself is not
// checked against a range.
const QRegularExpression& yearPattern()
{
    static const QRegularExpression re = compile(QStringLiteral("\\b\\d{4}\\b"));
    return re;
}

// Lookup is case-sensitive and the entries are lower case, so a text must be lowered before it is
// looked up.
const QSet<QString>& nonPersonNameWords()
{
    static const QSet<QString> words = {
        QStringLiteral("audible"),          QStringLiteral("audible studios"), QStringLiteral("audible originals"),
        QStringLiteral("audible frontiers"), QStringLiteral("audible inc"),    QStringLiteral("audible, inc."),
        QStringLiteral("librivox"),         QStringLiteral("librivox recording"), QStringLiteral("overdrive"),
        QStringLiteral("overdrive, inc."),  QStringLiteral("overdrive inc"),   QStringLiteral("zedudizok"),
        QStringLiteral("audio book"),       QStringLiteral("zedudizoks"),      QStringLiteral("unabridged"),
        QStringLiteral("unknown album"),    QString::fromUtf8("hörbuch"),
    };
    return words;
}

// The order and the groups are fixed by parseVolumeNumber: the first expression has the keyword in
// group 1 and the number in group 2, the second has the number in group 1.
const QStringList& volumePatterns()
{
    static const QStringList patterns = {
        QString::fromUtf8("(?i)(book|bk|part|volume|vol|книга)\\s*([0-9]+)"),
        QString::fromUtf8("(?i)([0-9]+)\\s*(of|из)\\s*([0-9]+)?"),
    };
    return patterns;
}

QString decodingHTMLEntities(const QString& text)
{
    if (!text.contains(QStringLiteral("&#")))
        return text;
    QRegularExpressionMatchIterator it = numericEntityPattern().globalMatch(text);
    if (!it.hasNext())
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype last = 0;
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out.append(QStringView(text).mid(last, m.capturedStart() - last));
        bool ok = false;
        uint value = 0;
        if (m.capturedStart(1) >= 0)
            value = m.captured(1).toUInt(&ok, 16);
        else
            value = m.captured(2).toUInt(&ok, 10);
        // Overflowing numbers, values above 0x10FFFF and surrogates name no character, so such a
        // reference stays as written: "&#xD800;" is kept, while "&#65;" becomes "A".
        if (ok && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF)) {
            // A reference to a control character (NUL above all) would cut or
            // corrupt the value where it later reaches a command line: drop it.
            if (!isDroppedControl(value)) {
                const char32_t cp = value;
                // A code point above 0xFFFF becomes a surrogate pair here, which a single QChar
                // could not hold.
                out.append(QString::fromUcs4(&cp, 1));
            }
        } else {
            out.append(m.captured(0));
        }
        last = m.capturedEnd();
    }
    out.append(QStringView(text).mid(last));
    return out;
}

QString strippingHTML(const QString& text)
{
    static const QRegularExpression br = compile(QStringLiteral("<br\\s*/?>"));
    static const QRegularExpression p = compile(QStringLiteral("<p[^>]*>"));
    // Lists and tables: each item and each cell on a line of its own.
    static const QRegularExpression block =
        compile(QStringLiteral("</?(?:ul|ol|dl|table|thead|tbody|tfoot)(?:\\s[^>]*)?>"
                               "|<(?:li|dt|dd|td|th)(?:\\s[^>]*)?>"),
                QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tag = compile(QStringLiteral("<[^>]+>"));
    static const QRegularExpression spaces = compile(QStringLiteral("[^\\S\\n]+"));
    static const QRegularExpression lineEdges = compile(QStringLiteral(" *\\n *"));
    static const QRegularExpression manyBreaks = compile(QStringLiteral("\\n{3,}"));
    // Needs a letter right after "<" or "</", so "3 < 5" alone does not make a text count as HTML.
    static const QRegularExpression element = compile(QStringLiteral("</?[A-Za-z][^>]*>"));
    static const QRegularExpression anySpace = compile(QStringLiteral("\\s+"));

    QString s = text;
    // In HTML a line break of the source is a space like any other, as a
    // browser shows it: only paragraphs and <br> break lines. Plain text
    // keeps its line breaks.
    if (s.contains(element))
        s.replace(anySpace, QStringLiteral(" "));
    s.replace(br, QStringLiteral("\n"));
    s.replace(QStringLiteral("</p>"), QStringLiteral("\n"), Qt::CaseInsensitive);
    s.replace(p, QStringLiteral("\n"));
    s.replace(block, QStringLiteral("\n"));
    // Runs after the break tags have become line feeds and before references are decoded, so
    // "&lt;b&gt;" ends up as the visible text "<b>" instead of being removed as a tag.
    s.remove(tag);
    // Every named and numeric reference, in one pass; a no-break space is a
    // space like any other here.
    s = HtmlEntities::decoded(s);
    s.replace(QChar(0x00A0), u' ');
    // One space between words, none at either end of a line, and at most one
    // empty line between paragraphs (a paragraph or a pair of line breaks).
    s.replace(spaces, QStringLiteral(" "));
    // Relies on the step before having turned tabs and other blanks into plain spaces. It also
    // empties blank lines, so the next step can count breaks: "a</p> <p>b" goes from "a\n \nb" to
    // "a\n\nb".
    s.replace(lineEdges, QStringLiteral("\n"));
    s.replace(manyBreaks, QStringLiteral("\n\n"));
    return s.trimmed();
}

std::optional<QString> removingNameCredits(const QString& title, const std::optional<QString>& firstName,
                                           const std::optional<QString>& secondName)
{
    static const QRegularExpression whitespace = compile(QStringLiteral("\\s+"));
    QString s = title.trimmed();
    if (s.isEmpty())
        return std::nullopt;
    // The size test matters because a lone quote both starts and ends the text.
    if (s.size() >= 2 && s.startsWith(u'"') && s.endsWith(u'"'))
        s = s.mid(1, s.size() - 2);

    QStringList names;
    for (const auto& n : {firstName, secondName})
        if (n && !n->isEmpty())
            names.append(*n);

    // Each expression works on what the previous one left. With Jane Doe and John Roe, "Jane Doe -
    // The Lake (John Roe)" becomes "The Lake (John Roe)", then "The Lake".
    for (const QString& name : names)
        for (const QRegularExpression& re : *creditPatterns(name))
            if (re.isValid())
                s.remove(re);
    s.replace(whitespace, QStringLiteral(" "));
    s = s.trimmed();
    if (s.isEmpty())
        return std::nullopt;
    return s;
}

// Requires a space, no number characters, at least four letters and a first character equal to its
// own upper case. "Bo Li" passes with exactly four letters; "Part 2" fails on the digit. Scripts
// without case pass the last test.
bool looksLikePersonName(const QString& text)
{
    if (!text.contains(u' ') || text.isEmpty())
        return false;
    int letters = 0;
    const QList<uint> cps = text.toUcs4();
    for (uint c : cps) {
        if (QChar::isNumber(c))
            return false;
        if (QChar::isLetter(c))
            ++letters;
    }
    if (letters < 4)
        return false;
    const uint first = cps.front();
    return QChar::toUpper(first) == first;
}

std::optional<VolumeNumber> parseVolumeNumber(const QString& text)
{
    static const QList<QRegularExpression> compiled = [] {
        QList<QRegularExpression> out;
        for (const QString& pattern : volumePatterns())
            out.append(compile(pattern));
        return out;
    }();
    // The keyword form is tried first, so "Book 2 of 5" gives "Book" and 2, and "3 of 12" gives 3
    // without a keyword. A number too large for qint64 moves on to the next expression.
    for (int i = 0; i < compiled.size(); ++i) {
        const QRegularExpression& re = compiled.at(i);
        if (!re.isValid())
            continue;
        const QRegularExpressionMatch m = re.match(text);
        if (!m.hasMatch())
            continue;
        if (i == 0) {
            if (const auto n = readInteger(m.captured(2)))
                return VolumeNumber{m.captured(1).trimmed(), *n};
        } else {
            if (const auto n = readInteger(m.captured(1)))
                return VolumeNumber{std::nullopt, *n};
        }
    }
    return std::nullopt;
}

QStringList fileNameWords(const QString& fileName)
{
    static const QRegularExpression breaks = compile(QStringLiteral("[\\n\\r\\t]"));
    static const QRegularExpression quoted = compile(QStringLiteral("[\"]{1}.*?[\"]{1}"));
    static const QRegularExpression bracketed = compile(QStringLiteral("[\\(\\[\\{].*?[\\)\\]\\}]"));
    static const QRegularExpression noise = compile(QStringLiteral("\\b(?:chapter|chap|ch|track|trk|disc|cd)\\b"),
                                                    QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression number = compile(QStringLiteral("\\b\\d+\\b"));
    static const QRegularExpression whitespace = compile(QStringLiteral("\\s+"));

    QString s = fileName;
    // Underscores count as word characters for \b, so "track_03" would escape the noise and number
    // expressions below if they stayed.
    s.replace(u'_', u' ');
    s.replace(u'-', u' ');
    s.replace(u'\n', u' ');
    // Comes before the quote and bracket removal because "." does not match a line break, and a
    // passage split over two lines would be left in.
    s.replace(breaks, QStringLiteral(" "));
    s.remove(quoted);
    s.remove(bracketed);
    s.replace(noise, QStringLiteral(" "));
    // Drops standalone numbers only; "2nd" stays. "03_The-Lake (Unabridged) Track 7" ends as
    // "The", "Lake", and a name made of noise alone gives an empty list.
    s.replace(number, QStringLiteral(" "));
    s.replace(whitespace, QStringLiteral(" "));
    s = s.trimmed();
    return s.split(u' ', Qt::SkipEmptyParts);
}

std::optional<QString> firstYear(const QString& text)
{
    const QRegularExpressionMatch m = yearPattern().match(text);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(0);
}

std::optional<SeriesMention> seriesMention(const QString& text)
{
    const auto volume = parseVolumeNumber(text);
    if (!volume)
        return std::nullopt;
    // "Book 3" and "3 of 12" give the same mention, number 3.
    return SeriesMention{std::nullopt, volume->number};
}

} // namespace MetaParsing
