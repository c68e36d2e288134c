#pragma once

#include "library/LibraryBookSummary.h"
#include "library/SourceReachability.h"

#include <QHash>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

// The entry chosen in the library's sources column: which books the books
// column lists.
class LibrarySourcesFilter {
public:
    enum class Kind { all, format, otherFormats, noCover, missingTags, edited, missingSources, needsAttention };

    // Posted (through the filter's notifier) with the new raw value whenever the user picks another entry.
    static constexpr const char* changedNotification = "tolvane.library.sourcesFilterChanged";

    LibrarySourcesFilter() = default;
    static LibrarySourcesFilter make(Kind kind) { return LibrarySourcesFilter(kind, {}); }
    static LibrarySourcesFilter format(const QString& format) { return LibrarySourcesFilter(Kind::format, format); }
    // Nothing for an unknown text and for "format:" with nothing after it.
    static std::optional<LibrarySourcesFilter> fromRawValue(const QString& raw);

    Kind kind() const { return m_kind; }
    const QString& carriedFormat() const { return m_format; }
    QString rawValue() const;

    // The rows the filter lists, in their given order.
    std::vector<LibraryBookSummary> apply(const std::vector<LibraryBookSummary>& rows,
                                          const QHash<QUuid, SourceReachability::Status>& reachability) const;
    // How many of the rows the filter lists.
    int count(const std::vector<LibraryBookSummary>& rows,
              const QHash<QUuid, SourceReachability::Status>& reachability) const;
    // True when the filter lists the row.
    bool lists(const LibraryBookSummary& row, const QHash<QUuid, SourceReachability::Status>& reachability) const;

    bool operator==(const LibrarySourcesFilter& other) const { return rawValue() == other.rawValue(); }

private:
    LibrarySourcesFilter(Kind kind, QString format) : m_kind(kind), m_format(std::move(format)) { }
    Kind m_kind = Kind::all;
    QString m_format;
};

inline size_t qHash(const LibrarySourcesFilter& filter, size_t seed = 0) { return qHash(filter.rawValue(), seed); }
