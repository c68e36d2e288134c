/*
 * Builds a new book record and carries a stored one to JSON and back. The top level handles the
 * plain values itself and hands the chapters, metadata, settings and last build to their own
 * types. The same `options` go to the chapters, metadata, build and dates, so a record has to be
 * read with the options it was written with.
 */
#include "model/BookStateDTO.h"

BookStateDTO BookStateDTO::makeNew(QList<Bookmark> bookmarks, BookSnapshot metadata, const QDateTime& now)
{
    BookStateDTO book;
    book.id = QUuid::createUuid();
    book.bookmarks = std::move(bookmarks);
    book.metadata = std::move(metadata);
    // One `now` serves both fields, so a new book has exactly equal times.
    book.createdAt = now;
    book.editedAt = now;
    return book;
}

Json BookStateDTO::toJson(const CodingOptions& options) const
{
    Json j = Json::object();
    // Writes the number held in the record, not currentSchemaVersion, so a record read with
    // another number keeps it when saved.
    JsonCoding::put(j, "schemaVersion", schemaVersion);
    JsonCoding::put(j, "id", id);
    j["bookmarks"] = Bookmark::listToJson(bookmarks, options);
    j["metadata"] = metadata.toJson(options);
    // Empty settings write no key at all rather than a null; `lastBuild` below does the same.
    if (settings)
        j["settings"] = settings->toJson();
    JsonCoding::put(j, "revision", revision);
    JsonCoding::put(j, "builtRevision", builtRevision);
    if (lastBuild)
        j["lastBuild"] = lastBuild->toJson(options);
    j["createdAt"] = options.encodeDate(createdAt);
    j["editedAt"] = options.encodeDate(editedAt);
    return j;
}

BookStateDTO BookStateDTO::fromJson(const Json& j, const CodingOptions& options)
{
    using ModelCoding::readKey;
    if (!j.is_object())
        JsonCoding::typeMismatch("Dictionary", j);
    BookStateDTO b;
    b.schemaVersion = JsonCoding::required<std::int64_t>(j, "schemaVersion");
    b.id = JsonCoding::required<QUuid>(j, "id");
    b.bookmarks = readKey("bookmarks", [&] { return Bookmark::listFromJson(JsonCoding::require(j, "bookmarks"), options); });
    b.metadata = readKey("metadata", [&] {
        const Json& m = JsonCoding::require(j, "metadata");
        if (!m.is_object())
            JsonCoding::typeMismatch("Dictionary", m);
        return BookSnapshot::fromJson(m, options);
    });
    b.settings = JsonCoding::optional<ExportSettings>(j, "settings");
    b.revision = JsonCoding::required<std::int64_t>(j, "revision");
    b.builtRevision = JsonCoding::required<std::int64_t>(j, "builtRevision");
    // A book without a build has no such key, and `lastBuild` then stays empty; a build that is
    // present goes through BuildRecord's own checks.
    if (const Json* build = JsonCoding::find(j, "lastBuild"))
        b.lastBuild = readKey("lastBuild", [&] { return BuildRecord::fromJson(*build, options); });
    b.createdAt = ModelCoding::requiredDate(j, "createdAt", options);
    b.editedAt = ModelCoding::requiredDate(j, "editedAt", options);
    return b;
}
