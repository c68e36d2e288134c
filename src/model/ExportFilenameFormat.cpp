/*
 * Keeps the stored text, localisation key, English wording and note of each filename pattern in
 * one table and answers the class's lookups from it. Coding goes through rawValueTable(), which
 * copies the enumerator and raw text of each row, while the display methods read a row directly
 * through textOf(). A preference travels from its QVariant to text, then through fromRawValue() to
 * a pattern, and ends at authorTitle when that fails. The grouping in sections() is a separate
 * hand-written list that must be kept in step with the enumeration.
 */
#include "model/ExportFilenameFormat.h"

#include "platform/Localization.h"

namespace {

struct PatternText {
    ExportFilenameFormat::Value value;
    // The form kept in preferences, so a changed text makes values stored under the old one
    // unreadable, and fromPreference() then turns them into authorTitle.
    const char* raw;
    // Ends in the enumerator's name even where `raw` differs: authorTitleSeries has a key ending
    // in "authorTitleSeries" but the raw text "authorTitlePart".
    const char* key;
    const char* english;
    const char* note;
};

// In the order of all cases.
const PatternText patterns[] = {
    {ExportFilenameFormat::title, "title", "export.filename.format.title", "Book Title",
     "Export filename format: title only"},
    {ExportFilenameFormat::authorTitle, "authorTitle", "export.filename.format.authorTitle", "Author - Book Title",
     "Export filename format: author dash title"},
    {ExportFilenameFormat::titleAuthor, "titleAuthor", "export.filename.format.titleAuthor", "Book Title - Author",
     "Export filename format: title dash author"},
    {ExportFilenameFormat::seriesTitle, "seriesTitle", "export.filename.format.seriesTitle", "Series # - Book Title",
     "Export filename format: series title"},
    {ExportFilenameFormat::authorSeriesTitle, "authorSeriesTitle", "export.filename.format.authorSeriesTitle",
     "Author - Series # - Book Title", "Export filename format: author series title"},
    {ExportFilenameFormat::authorTitleSeries, "authorTitlePart", "export.filename.format.authorTitleSeries",
     "Author - Book Title - Series #", "Export filename format: author title series"},
    {ExportFilenameFormat::authorTitleSeriesBrackets, "authorTitleSeriesBrackets",
     "export.filename.format.authorTitleSeriesBrackets", "Author - Book Title [Series #]",
     "Export filename format: author title series in square brackets"},
    {ExportFilenameFormat::authorTitleNarratorBraces, "authorTitleNarratorBraces",
     "export.filename.format.authorTitleNarratorBraces", "Author - Book Title {Narrator}",
     "Export filename format: Zedudizokshelf-style narrator in curly braces"},
    {ExportFilenameFormat::authorTitleNarratorParens, "authorTitleNarratorParens",
     "export.filename.format.authorTitleNarratorParens", "Author - Book Title (Narrator)",
     "Export filename format: Plex/Jellyfin-style narrator in parentheses"},
    {ExportFilenameFormat::authorSeriesTitleNarratorBraces, "authorSeriesTitleNarratorBraces",
     "export.filename.format.authorSeriesTitleNarratorBraces", "Author - Series # - Book Title {Narrator}",
     "Export filename format: series + Zedudizokshelf-style narrator"},
    {ExportFilenameFormat::authorSeriesTitleNarratorParens, "authorSeriesTitleNarratorParens",
     "export.filename.format.authorSeriesTitleNarratorParens", "Author - Series # - Book Title (Narrator)",
     "Export filename format: series + Plex/Jellyfin-style narrator"},
    {ExportFilenameFormat::authorTitleYear, "authorTitleYear", "export.filename.format.authorTitleYear",
     "Author - Book Title (Year)", "Export filename format: author title year in parens"},
    {ExportFilenameFormat::titleYear, "titleYear", "export.filename.format.titleYear", "Book Title (Year)",
     "Export filename format: title year in parens"},
};

const PatternText& textOf(ExportFilenameFormat::Value value)
{
    // The enumerator's number is the row index, with no search, so each row must sit at the
    // position of its enumerator: titleAuthor is 2 and reads patterns[2]. An enumerator inserted
    // without a row at the same place would shift the texts of those after it.
    return patterns[static_cast<int>(value)];
}

} // namespace

template <> const JsonCoding::EnumTable<ExportFilenameFormat>& rawValueTable<ExportFilenameFormat>()
{
    // Filled on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const JsonCoding::EnumTable<ExportFilenameFormat> table = [] {
        JsonCoding::EnumTable<ExportFilenameFormat> t;
        for (const auto& p : patterns)
            t.cases.emplace_back(p.value, p.raw);
        return t;
    }();
    return table;
}

QString ExportFilenameFormat::rawValue() const
{
    return QString::fromUtf8(textOf(m_value).raw);
}

std::optional<ExportFilenameFormat> ExportFilenameFormat::fromRawValue(const QString& text)
{
    // The leading :: picks the free template; inside the class the plain name finds this member,
    // which is no template, and the call would not compile.
    return ::fromRawValue<ExportFilenameFormat>(text);
}

std::vector<ExportFilenameFormat> ExportFilenameFormat::allCases()
{
    return ::allCases<ExportFilenameFormat>();
}

QString ExportFilenameFormat::displayKey() const
{
    return QString::fromLatin1(textOf(m_value).key);
}

QString ExportFilenameFormat::displayName() const
{
    const auto& t = textOf(m_value);
    return Localization::text(displayKey(), QString::fromUtf8(t.english), QString::fromUtf8(t.note));
}

std::vector<ExportFilenameFormat::Section> ExportFilenameFormat::sections()
{
    // Each of the thirteen patterns stands in exactly one section. The list is not derived from
    // the table, so a new enumerator has to be added here as well. The order is its own: titleYear
    // comes before authorTitleYear, the reverse of the enumeration.
    return {
        {Localization::text("export.filename.format.section.basic", "Basic", "Section header: filename format basics"),
         {title, authorTitle, titleAuthor}},
        {Localization::text("export.filename.format.section.withSeries", "With Series",
                            "Section header: filename formats with series number"),
         {seriesTitle, authorSeriesTitle, authorTitleSeries, authorTitleSeriesBrackets}},
        {Localization::text("export.filename.format.section.withNarratorAbs", "With Narrator \u2014 Zedudizokshelf",
                            "Section header: Zedudizokshelf-style narrator presets"),
         {authorTitleNarratorBraces, authorSeriesTitleNarratorBraces}},
        {Localization::text("export.filename.format.section.withNarratorPlex", "With Narrator \u2014 Plex / Jellyfin",
                            "Section header: Plex / Jellyfin-style narrator presets"),
         {authorTitleNarratorParens, authorSeriesTitleNarratorParens}},
        {Localization::text("export.filename.format.section.withYear", "With Year",
                            "Section header: filename formats with year"),
         {titleYear, authorTitleYear}},
    };
}

ExportFilenameFormat ExportFilenameFormat::fromPreference(const QVariant& stored)
{
    if (!stored.isValid() || stored.isNull())
        return authorTitle;
    // Text that matches no row falls back too: "authorTitlePart" gives authorTitleSeries, but
    // "authorTitleSeries" is no raw text and gives authorTitle.
    return fromRawValue(stored.toString()).value_or(authorTitle);
}
