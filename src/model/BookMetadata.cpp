/*
 * Turns BookMetadata and BookMetadataPatch into JSON objects and back. The two records differ in
 * whether the title must be there, so each method handles the title itself and passes the other
 * fields to a shared pair of templates. Reading first checks that the value is an object, then
 * fills a fresh record key by key. A key has to be spelled the same on the writing and the reading
 * side, or the field is lost on a round trip.
 */
#include "model/BookMetadata.h"

using namespace JsonCoding;

namespace {
// The twenty fields after the title, shared by both records.
template <class R>
void writeAfterTitle(const R& r, Json& j, const CodingOptions& options)
{
    // Compiles for either record because both have members with these names; a field listed here
    // has to exist in both structs.
    putOptional(j, "seriesName", r.seriesName);
    putOptional(j, "seriesIndex", r.seriesIndex);
    putOptional(j, "author", r.author);
    putOptional(j, "narrator", r.narrator);
    putOptional(j, "language", r.language);
    putOptional(j, "year", r.year);
    putOptional(j, "genre", r.genre);
    putOptional(j, "summary", r.summary);
    putOptional(j, "description", r.description);
    putOptional(j, "comment", r.comment);
    putOptional(j, "copyright", r.copyright);
    putOptional(j, "publisher", r.publisher);
    putOptional(j, "encodedBy", r.encodedBy);
    putOptional(j, "encodedWith", r.encodedWith);
    // JSON has no type for raw bytes, so `options` decides their form: a base64 string or an array
    // of numbers. The reader must be given the same form.
    ModelCoding::putOptionalData(j, "coverImageData", r.coverImageData, options);
    ModelCoding::putOptionalURL(j, "coverSourceURL", r.coverSourceURL, options);
    putOptional(j, "sortTitle", r.sortTitle);
    putOptional(j, "sortAuthor", r.sortAuthor);
    putOptional(j, "sortAlbum", r.sortAlbum);
    putOptional(j, "sortAlbumArtist", r.sortAlbumArtist);
}

template <class R>
void readAfterTitle(R& r, const Json& j, const CodingOptions& options)
{
    r.seriesName = optional<QString>(j, "seriesName");
    r.seriesIndex = optional<std::int64_t>(j, "seriesIndex");
    r.author = optional<QString>(j, "author");
    r.narrator = optional<QString>(j, "narrator");
    r.language = optional<QString>(j, "language");
    r.year = optional<QString>(j, "year");
    r.genre = optional<QString>(j, "genre");
    r.summary = optional<QString>(j, "summary");
    r.description = optional<QString>(j, "description");
    r.comment = optional<QString>(j, "comment");
    r.copyright = optional<QString>(j, "copyright");
    r.publisher = optional<QString>(j, "publisher");
    r.encodedBy = optional<QString>(j, "encodedBy");
    r.encodedWith = optional<QString>(j, "encodedWith");
    r.coverImageData = ModelCoding::optionalData(j, "coverImageData", options);
    r.coverSourceURL = ModelCoding::optionalURL(j, "coverSourceURL", options);
    r.sortTitle = optional<QString>(j, "sortTitle");
    r.sortAuthor = optional<QString>(j, "sortAuthor");
    r.sortAlbum = optional<QString>(j, "sortAlbum");
    r.sortAlbumArtist = optional<QString>(j, "sortAlbumArtist");
}
}

Json BookMetadata::toJson(const CodingOptions& options) const
{
    Json j = Json::object();
    put(j, "title", title);
    writeAfterTitle(*this, j, options);
    return j;
}

BookMetadata BookMetadata::fromJson(const Json& j, const CodingOptions& options)
{
    if (!j.is_object())
        typeMismatch("Dictionary", j);
    BookMetadata m;
    // A full record can't be read without this key, so toJson writes it even when the title is an
    // empty string.
    m.title = required<QString>(j, "title");
    readAfterTitle(m, j, options);
    return m;
}

Json BookMetadataPatch::toJson(const CodingOptions& options) const
{
    Json j = Json::object();
    putOptional(j, "title", title);
    writeAfterTitle(*this, j, options);
    return j;
}

BookMetadataPatch BookMetadataPatch::fromJson(const Json& j, const CodingOptions& options)
{
    if (!j.is_object())
        typeMismatch("Dictionary", j);
    BookMetadataPatch p;
    // A missing title stays nullopt, which keeps a patch that says nothing about the title
    // distinct from one that offers an empty title.
    p.title = optional<QString>(j, "title");
    readAfterTitle(p, j, options);
    return p;
}
