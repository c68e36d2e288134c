#pragma once

// The records of the post-build validation: one report per output file, made
// of judged check lines, tag rows and chapter rows.

#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

enum class ValidationStatus { pass, fail, warn, skip };

// "PASS", "FAIL", "WARN", "SKIP".
QString validationStatusText(ValidationStatus status);
// Exact, case-sensitive match of one of the four texts.
std::optional<ValidationStatus> validationStatusFromText(const QString& text);

inline size_t qHash(ValidationStatus status, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(status), seed);
}

struct ValidationCheck {
    QString category;
    ValidationStatus status = ValidationStatus::pass;
    QString expected;
    QString actual;
    std::optional<QString> detail;
    bool operator==(const ValidationCheck&) const = default;
};

struct MetadataEntry {
    QString label;
    std::optional<QString> expected;
    QString actual;
    std::optional<ValidationStatus> status;
    bool operator==(const MetadataEntry&) const = default;
};

struct ChapterComparisonEntry {
    std::int64_t index = 0;
    QString expectedTitle;
    std::optional<QString> actualTitle;
    bool titleMatch = false;
    double expectedDuration = 0;
    std::optional<double> actualDuration;
    bool durationMatch = false;
    bool operator==(const ChapterComparisonEntry&) const = default;
};

struct ParsedChapter {
    std::int64_t index = 0;
    double startTime = 0;
    double endTime = 0;
    QString title;
    bool operator==(const ParsedChapter&) const = default;
};

struct FileValidationReport {
    QUrl fileURL;
    std::uint64_t fileSize = 0;
    QList<ValidationCheck> checks;
    QList<MetadataEntry> metadataDump;
    QList<ChapterComparisonEntry> chaptersComparison;
};
