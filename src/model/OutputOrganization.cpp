/*
 * Maps the layout names to their stored texts, turns free text into a single path component, and
 * codes the book texts kept beside a layout. The cleaning works on whole code points and its order
 * matters: replace, collapse, trim, cut, then deal with a name that is empty or only dots.
 */
#include "model/OutputOrganization.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

// The order of the rows is also the order in which allCases() lists the layouts.
template <> const JsonCoding::EnumTable<OutputOrganization>& rawValueTable<OutputOrganization>()
{
    using O = OutputOrganization;
    static const JsonCoding::EnumTable<O> t{{{O::flat, "flat"},
                                             {O::authorTitle, "authorTitle"},
                                             {O::authorTitleYear, "authorTitleYear"},
                                             {O::titleOnly, "titleOnly"},
                                             {O::authorBookFolder, "authorBookFolder"},
                                             {O::authorSeriesBook, "authorSeriesBook"},
                                             {O::authorSeriesIndexBook, "authorSeriesIndexBook"}}};
    return t;
}

QString OutputOrganization::rawValue() const
{
    // The leading :: reaches the free template; a plain rawValue would find this member, which
    // takes no argument.
    return ::rawValue(*this);
}

std::optional<OutputOrganization> OutputOrganization::fromRawValue(const QString& text)
{
    return ::fromRawValue<OutputOrganization>(text);
}

std::vector<OutputOrganization> OutputOrganization::allCases()
{
    return ::allCases<OutputOrganization>();
}

namespace {

// Tabs and line feeds are control characters, so they turn into hyphens here rather than reaching
// isTrimmed as white space.
bool isDisallowed(char32_t scalar)
{
    if (scalar == U'/' || scalar == U':' || scalar == U'\\')
        return true;
    const auto category = QChar::category(scalar);
    return category == QChar::Other_Control || category == QChar::Other_Format;
}

bool isTrimmed(char32_t scalar)
{
    if (scalar == U'-')
        return true;
    const auto category = QChar::category(scalar);
    return category == QChar::Separator_Space || category == QChar::Separator_Line
        || category == QChar::Separator_Paragraph;
}

// Splits `text` into Unicode scalars (a lone surrogate stays one scalar).
std::u32string scalars(const QString& text)
{
    std::u32string out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // The bounds test comes before at(i + 1), so a high surrogate at the very end falls
        // through to the else branch.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out.push_back(QChar::surrogateToUcs4(c, text.at(i + 1)));
            ++i;
        } else {
            out.push_back(c.unicode());
        }
    }
    return out;
}

} // namespace

QString OutputOrganization::sanitizedPathComponent(const QString& text)
{
    std::u32string s = scalars(text);
    for (char32_t& c : s) {
        if (isDisallowed(c))
            c = U'-';
    }
    // Collapse every run of hyphens to one.
    std::u32string collapsed;
    // "a/:b" has become "a--b" by now and ends as "a-b". Only adjacent hyphens merge: "a - - b"
    // keeps both.
    collapsed.reserve(s.size());
    for (char32_t c : s) {
        if (c == U'-' && !collapsed.empty() && collapsed.back() == U'-')
            continue;
        collapsed.push_back(c);
    }
    // Spaces and hyphens are trimmed in the same loop, so mixed edges go too: "/ Title -" has
    // become "- Title -" and leaves "Title". Text made only of such characters ends with begin ==
    // end, an empty result.
    std::size_t begin = 0;
    std::size_t end = collapsed.size();
    while (begin < end && isTrimmed(collapsed[begin]))
        ++begin;
    while (end > begin && isTrimmed(collapsed[end - 1]))
        --end;
    QString result = QString::fromUcs4(collapsed.data() + begin, static_cast<qsizetype>(end - begin));

    // At most 200 user-perceived characters; no trimming after the cut.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, result);
    int count = 0;
    // The finder starts at 0, so the 200th boundary is the end of the 200th character. Its
    // position is a UTF-16 index, which is what truncate() takes. With exactly 200 characters that
    // position equals the size and nothing is cut.
    while (graphemes.toNextBoundary() != -1) {
        if (++count == 200) {
            if (graphemes.position() < result.size())
                result.truncate(graphemes.position());
            break;
        }
    }

    if (result.isEmpty())
        return QStringLiteral("Untitled");
    // "." and ".." name the folder itself or its parent: never a component of its own.
    static const QRegularExpression onlyDots(QStringLiteral("^\\.+$"));
    // This has to follow the trimming, which can lay bare a dots-only name: "/.." becomes "-..",
    // then "..", and is returned as "_".
    if (onlyDots.match(result).hasMatch())
        return result.size() == 1 ? QStringLiteral("Untitled") : QStringLiteral("_");
    return result;
}

Json OrganizationContext::toJson() const
{
    Json j = Json::object();
    JsonCoding::put(j, "title", title);
    JsonCoding::putOptional(j, "author", author);
    JsonCoding::putOptional(j, "year", year);
    JsonCoding::putOptional(j, "series", series);
    JsonCoding::putOptional(j, "seriesIndex", seriesIndex);
    return j;
}

OrganizationContext OrganizationContext::fromJson(const Json& j)
{
    // Only the title is read as required. Year and series index are texts, so an index such as
    // "1.5" needs no number format.
    OrganizationContext c;
    c.title = JsonCoding::required<QString>(j, "title");
    c.author = JsonCoding::optional<QString>(j, "author");
    c.year = JsonCoding::optional<QString>(j, "year");
    c.series = JsonCoding::optional<QString>(j, "series");
    c.seriesIndex = JsonCoding::optional<QString>(j, "seriesIndex");
    return c;
}
