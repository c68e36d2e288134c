#pragma once

// The thirteen patterns from which the name of a built file is made. Stored
// in preferences (and coded, see RawValue.h) as raw text; `authorTitleSeries`
// is stored as "authorTitlePart".

#include "model/RawValue.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>
#include <cstdint>
#include <vector>

struct BookMetadata;

class ExportFilenameFormat {
public:
    enum Value {
        title,
        authorTitle,
        titleAuthor,
        seriesTitle,
        authorSeriesTitle,
        authorTitleSeries,
        authorTitleSeriesBrackets,
        authorTitleNarratorBraces,
        authorTitleNarratorParens,
        authorSeriesTitleNarratorBraces,
        authorSeriesTitleNarratorParens,
        authorTitleYear,
        titleYear,
    };

    // A titled group of patterns in the settings menu.
    struct Section {
        QString title; // localised
        std::vector<ExportFilenameFormat> cases;
    };

    constexpr ExportFilenameFormat(Value value) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    QString rawValue() const;
    // Exact, case-sensitive match of one of the thirteen raw texts.
    static std::optional<ExportFilenameFormat> fromRawValue(const QString& text);
    static std::vector<ExportFilenameFormat> allCases();

    // The localised menu text ("Author - Book Title", ...).
    QString displayName() const;
    // Localisation key of the display text ("export.filename.format." + case name).
    QString displayKey() const;
    // The five menu sections, titles localised now.
    static std::vector<Section> sections();

    // The pattern a stored "exportFilenameFormat" preference names; `authorTitle`
    // when the preference is missing or holds no raw text.
    static ExportFilenameFormat fromPreference(const QVariant& stored);

    // The default base name of a book's output under this pattern: no
    // extension, not yet sanitised for the file system, never empty.
    // (Built with the export's naming rules in export/ExportOutputNaming.cpp.)
    QString fileName(const BookMetadata& metadata) const;
    // The base name every build names its output with: the pattern the stored
    // "exportFilenameFormat" preference names, sanitised, "Untitled Book" when
    // nothing is left.
    static QString outputBaseName(const BookMetadata& metadata, const QVariant& storedPattern);
    // The first four consecutive digits of a year text, or empty text.
    static QString yearText(const std::optional<QString>& year);
    // "Name 03", "03" or "Name"; empty without name and number.
    static QString seriesText(const QString& name, std::optional<std::int64_t> number);
    // The non-empty parts joined with " - " and tidied; "Untitled Book" when none.
    static QString joinedParts(const QStringList& parts);
    // base + " (" + extra + ")", or base when extra is empty.
    static QString appendingParenthetical(const QString& base, const QString& extra);


private:
    Value m_value;
};

template <> const JsonCoding::EnumTable<ExportFilenameFormat>& rawValueTable<ExportFilenameFormat>();
