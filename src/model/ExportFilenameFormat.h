#pragma once

// The thirteen patterns from which the name of a built file is made. Stored
// in preferences (and coded, see RawValue.h) as raw text; `authorTitleSeries`
// is stored as "authorTitlePart".

#include "model/RawValue.h"

#include <QString>
#include <QVariant>
#include <optional>
#include <vector>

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


private:
    Value m_value;
};

template <> const JsonCoding::EnumTable<ExportFilenameFormat>& rawValueTable<ExportFilenameFormat>();
