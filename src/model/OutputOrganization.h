#pragma once

// The output layout recorded with a queue job and the texts that go with it.
// Every job the queue creates is `flat`; the other layouts are stored names only.

#include "model/RawValue.h"

#include <QString>
#include <optional>

class OutputOrganization {
public:
    enum Value {
        flat,
        authorTitle,
        authorTitleYear,
        titleOnly,
        authorBookFolder,
        authorSeriesBook,
        authorSeriesIndexBook,
    };

    constexpr OutputOrganization(Value value) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    QString rawValue() const;
    QString id() const { return rawValue(); }
    static std::optional<OutputOrganization> fromRawValue(const QString& text);
    static std::vector<OutputOrganization> allCases();

    // Any text made into one safe, non-empty file or folder name: "/", ":",
    // "\" and control/format characters become "-", hyphen runs collapse,
    // white space and hyphens are trimmed, at most 200 characters; "Untitled"
    // when nothing is left. A name made only of full stops is never returned
    // as it stands ("." gives "Untitled", ".." or more gives "_").
    static QString sanitizedPathComponent(const QString& text);

private:
    Value m_value;
};

template <> const JsonCoding::EnumTable<OutputOrganization>& rawValueTable<OutputOrganization>();

struct OrganizationContext {
    QString title;
    std::optional<QString> author;
    std::optional<QString> year;
    std::optional<QString> series;
    std::optional<QString> seriesIndex;

    bool operator==(const OrganizationContext& other) const = default;

    Json toJson() const;
    static OrganizationContext fromJson(const Json& j);
};
