#pragma once

// One element of a track's natural-sort key, and the key itself.

#include "platform/JsonCoding.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <variant>

class SortPart {
public:
    enum class Kind { number, text };

    static SortPart number(std::int64_t value) { return SortPart(value); }
    static SortPart text(const QString& value) { return SortPart(value); }

    Kind kind() const { return std::holds_alternative<std::int64_t>(m_value) ? Kind::number : Kind::text; }
    bool isNumber() const { return kind() == Kind::number; }
    bool isText() const { return kind() == Kind::text; }
    // The payload of the matching case; 0 or an empty text for the other case.
    std::int64_t numberValue() const;
    QString textValue() const;

    // Same case and equal payload; texts compare case-sensitively, canonically
    // equivalent texts being equal.
    bool operator==(const SortPart& other) const;
    bool operator!=(const SortPart& other) const { return !(*this == other); }

    // Numbers by value, every number before every text, texts by a localized
    // case-insensitive comparison in the user's current locale. Order ignores
    // case while equality does not.
    bool operator<(const SortPart& other) const;
    bool operator<=(const SortPart& other) const { return !(other < *this); }
    bool operator>(const SortPart& other) const { return other < *this; }
    bool operator>=(const SortPart& other) const { return !(*this < other); }

    // {"number":{"_0":7}} or {"text":{"_0":"a"}}.
    Json toJson() const;
    static SortPart fromJson(const Json& j);

private:
    explicit SortPart(std::int64_t v) : m_value(v) {}
    explicit SortPart(const QString& v) : m_value(v) {}
    std::variant<std::int64_t, QString> m_value;
};

// The natural-sort key of a track: disc, track and the parts of its file name.
struct TrackSortKey {
    std::int64_t disc = 0;
    std::int64_t track = 0;
    QList<SortPart> nameParts;

    bool operator==(const TrackSortKey& other) const = default;
    // Disc, then track, then the name parts in sequence (a shorter prefix first).
    bool operator<(const TrackSortKey& other) const;
};

// Builds the key from a file URL and the optional disc and track numbers.
TrackSortKey makeSortKey(const QUrl& url, std::optional<std::int64_t> discNumber,
                         std::optional<std::int64_t> trackNumber);

// The file name of `url` without its last extension ("a.b" for "a.b.mp3").
QString fileBaseName(const QUrl& url);
// The last extension of `url`'s file name, as written ("mp3"); empty when none.
QString fileExtension(const QUrl& url);
