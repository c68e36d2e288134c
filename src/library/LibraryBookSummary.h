#pragma once

#include "platform/JsonCoding.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <vector>

// One row of the library index: what the library window shows of a book
// without opening its record. Identified by `id`; equal when every field is.
struct LibraryBookSummary {
    QUuid id;
    std::optional<QString> title;
    std::optional<QString> author;
    std::optional<QString> narrator;
    int64_t revision = 0;
    int64_t builtRevision = 0;
    std::optional<QDateTime> builtAt;
    QDateTime createdAt;
    QDateTime editedAt;
    bool hasThumb = false;
    QString sourceHint;
    bool needsAttention = false;
    std::optional<QStringList> sourceFormats;
    std::optional<bool> hasArtwork;
    std::optional<QStringList> missingTags;
    std::optional<double> totalDuration;

    // Edits made since the last build.
    bool isEditedSinceBuild() const { return builtRevision < revision; }

    bool operator==(const LibraryBookSummary& other) const = default;

    Json toJson() const;
    static LibraryBookSummary fromJson(const Json& j); // throws JsonDecodingError
};

// The room a long list of books is made with: a book added later goes in
// without the whole list moving to a larger block on the window's thread.
inline size_t listCapacityFor(size_t books)
{
    return books + books / 8 + 16;
}

// The whole of "index.json" and "index.json.bak".
struct IndexFile {
    static constexpr int64_t currentSchemaVersion = 1;

    int64_t schemaVersion = currentSchemaVersion;
    std::vector<LibraryBookSummary> books;
    // Names this index to the changes "index.journal" holds for it; absent in
    // an index no change was recorded against.
    std::optional<int64_t> generation;

    bool operator==(const IndexFile& other) const = default;

    Json toJson() const;
    static IndexFile fromJson(const Json& j); // throws JsonDecodingError

    // The books of a usable index file (decodes, schema below 2), else nothing.
    static std::optional<std::vector<LibraryBookSummary>> usableBooks(const QByteArray& bytes);
};
