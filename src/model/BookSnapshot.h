#pragma once

// The stored form of a book's metadata (library records, the metadata
// autosave, undo of destructive edits). Every field optional.

#include "model/CodingOptions.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

struct BookSnapshot {
    std::optional<QString> title;
    std::optional<QString> seriesName;
    std::optional<std::int64_t> seriesIndex;
    std::optional<QString> author;
    std::optional<QString> narrator;
    std::optional<QString> language;
    std::optional<QString> year;
    std::optional<QString> genre;
    std::optional<QString> description;
    std::optional<QString> summary;
    std::optional<QString> publisher;
    std::optional<QString> copyright;
    std::optional<QString> encodedBy;
    std::optional<QString> encodedWith;
    std::optional<QString> comment;
    std::optional<QString> sortTitle;
    std::optional<QString> sortAuthor;
    std::optional<QByteArray> artworkData; // cover image bytes
    std::optional<QUrl> coverSourceURL;

    // All nineteen fields: texts as Unicode text (canonically equivalent forms
    // equal), bytes byte for byte, the URL by its text.
    bool operator==(const BookSnapshot& other) const;
    bool operator!=(const BookSnapshot& other) const { return !(*this == other); }
    size_t hash(size_t seed = 0) const;

    // Only the keys that have a value; the empty snapshot is an empty object.
    Json toJson(const CodingOptions& options = {}) const;
    static BookSnapshot fromJson(const Json& j, const CodingOptions& options = {});
};

inline size_t qHash(const BookSnapshot& snapshot, size_t seed = 0) noexcept
{
    return snapshot.hash(seed);
}

template <>
struct std::hash<BookSnapshot> {
    size_t operator()(const BookSnapshot& snapshot) const noexcept { return snapshot.hash(); }
};
