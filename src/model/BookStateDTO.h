#pragma once

// Everything the library stores about one book: identity, chapters with their
// source files, metadata, the export settings chosen for it, the edit and
// build revisions, its last build, and when it was made and last edited.

#include "model/BookSnapshot.h"
#include "model/Bookmark.h"
#include "model/BuildRecord.h"
#include "model/CodingOptions.h"
#include "model/ExportSettings.h"

#include <QDateTime>
#include <QList>
#include <QUuid>
#include <cstdint>
#include <optional>

struct BookStateDTO {
    static constexpr std::int64_t currentSchemaVersion = 1;

    std::int64_t schemaVersion = currentSchemaVersion;
    QUuid id;
    QList<Bookmark> bookmarks;
    BookSnapshot metadata;
    std::optional<ExportSettings> settings;
    std::int64_t revision = 0;
    std::int64_t builtRevision = 0;
    std::optional<BuildRecord> lastBuild;
    QDateTime createdAt;
    QDateTime editedAt;

    // A new library book: schema 1, a fresh id, revisions 0, no settings of its
    // own, no build, made and edited now.
    static BookStateDTO makeNew(QList<Bookmark> bookmarks, BookSnapshot metadata,
                                const QDateTime& now = QDateTime::currentDateTimeUtc());

    // Strict: every required key must be present with the right type;
    // "settings" is read leniently field by field.
    Json toJson(const CodingOptions& options = {}) const;
    static BookStateDTO fromJson(const Json& j, const CodingOptions& options = {});
};
