/*
 * Compares, hashes and codes book snapshots. Equality and hashing work from the same form of each
 * field: texts composed to one Unicode form, the URL as its string, numbers and bytes as they are.
 * The two must change together, since equal snapshots have to hash alike for hash containers to
 * find them. A field added to the struct needs a place in the comparison, the hash, the writer and
 * the reader.
 */
#include "model/BookSnapshot.h"

using namespace JsonCoding;

namespace {
// Composes base letters with their combining marks, so "e" followed by U+0301 becomes U+00E9.
// Letter case stays significant.
QString canonical(const QString& text)
{
    return text.normalized(QString::NormalizationForm_C);
}

bool sameText(const std::optional<QString>& a, const std::optional<QString>& b)
{
    // Settles the case where just one side has a value; after it, testing `a` alone is enough
    // before dereferencing both.
    if (a.has_value() != b.has_value())
        return false;
    // Two absent texts are equal. The plain comparison comes first because it spares identical
    // texts two normalisations.
    return !a || *a == *b || canonical(*a) == canonical(*b);
}

}

bool BookSnapshot::operator==(const BookSnapshot& other) const
{
    return sameText(title, other.title) && sameText(seriesName, other.seriesName) && seriesIndex == other.seriesIndex
        && sameText(author, other.author) && sameText(narrator, other.narrator) && sameText(language, other.language)
        && sameText(year, other.year) && sameText(genre, other.genre) && sameText(description, other.description)
        && sameText(summary, other.summary) && sameText(publisher, other.publisher)
        && sameText(copyright, other.copyright) && sameText(encodedBy, other.encodedBy)
        && sameText(encodedWith, other.encodedWith) && sameText(comment, other.comment)
        && sameText(sortTitle, other.sortTitle) && sameText(sortAuthor, other.sortAuthor)
        && artworkData == other.artworkData
        && coverSourceURL.has_value() == other.coverSourceURL.has_value()
        && (!coverSourceURL || coverSourceURL->toString() == other.coverSourceURL->toString());
}

size_t BookSnapshot::hash(size_t seed) const
{
    QtPrivate::QHashCombine combine;
    // Presence goes in as its own step, so an absent title (0) and an empty one (1, then the hash
    // of the empty text) are mixed differently. `seed` is captured by reference and carries the
    // result from field to field.
    auto mix = [&](bool present, size_t valueHash) {
        seed = combine(seed, present ? 1u : 0u);
        if (present)
            seed = combine(seed, valueHash);
    };
    // The second argument is evaluated before `mix` runs, so the conditional has to guard the
    // dereference; the 0 given for an absent field is not mixed in.
    mix(title.has_value(), title ? qHash(canonical(*title)) : 0);
    mix(seriesName.has_value(), seriesName ? qHash(canonical(*seriesName)) : 0);
    mix(seriesIndex.has_value(), seriesIndex ? qHash(*seriesIndex) : 0);
    for (const auto* field : {&author, &narrator, &language, &year, &genre, &description, &summary, &publisher,
                              &copyright, &encodedBy, &encodedWith, &comment, &sortTitle, &sortAuthor})
        mix(field->has_value(), *field ? qHash(canonical(**field)) : 0);
    mix(artworkData.has_value(), artworkData ? qHash(*artworkData) : 0);
    mix(coverSourceURL.has_value(), coverSourceURL ? qHash(coverSourceURL->toString()) : 0);
    return seed;
}

Json BookSnapshot::toJson(const CodingOptions& options) const
{
    Json j = Json::object();
    putOptional(j, "title", title);
    putOptional(j, "seriesName", seriesName);
    putOptional(j, "seriesIndex", seriesIndex);
    putOptional(j, "author", author);
    putOptional(j, "narrator", narrator);
    putOptional(j, "language", language);
    putOptional(j, "year", year);
    putOptional(j, "genre", genre);
    putOptional(j, "description", description);
    putOptional(j, "summary", summary);
    putOptional(j, "publisher", publisher);
    putOptional(j, "copyright", copyright);
    putOptional(j, "encodedBy", encodedBy);
    putOptional(j, "encodedWith", encodedWith);
    putOptional(j, "comment", comment);
    putOptional(j, "sortTitle", sortTitle);
    putOptional(j, "sortAuthor", sortAuthor);
    // The cover bytes go under "artworkData" here, while BookMetadata uses "coverImageData", so
    // one type's JSON can't stand in for the other's.
    ModelCoding::putOptionalData(j, "artworkData", artworkData, options);
    ModelCoding::putOptionalURL(j, "coverSourceURL", coverSourceURL, options);
    return j;
}

BookSnapshot BookSnapshot::fromJson(const Json& j, const CodingOptions& options)
{
    if (!j.is_object())
        typeMismatch("Dictionary", j);
    BookSnapshot s;
    s.title = optional<QString>(j, "title");
    s.seriesName = optional<QString>(j, "seriesName");
    s.seriesIndex = optional<std::int64_t>(j, "seriesIndex");
    s.author = optional<QString>(j, "author");
    s.narrator = optional<QString>(j, "narrator");
    s.language = optional<QString>(j, "language");
    s.year = optional<QString>(j, "year");
    s.genre = optional<QString>(j, "genre");
    s.description = optional<QString>(j, "description");
    s.summary = optional<QString>(j, "summary");
    s.publisher = optional<QString>(j, "publisher");
    s.copyright = optional<QString>(j, "copyright");
    s.encodedBy = optional<QString>(j, "encodedBy");
    s.encodedWith = optional<QString>(j, "encodedWith");
    s.comment = optional<QString>(j, "comment");
    s.sortTitle = optional<QString>(j, "sortTitle");
    s.sortAuthor = optional<QString>(j, "sortAuthor");
    s.artworkData = ModelCoding::optionalData(j, "artworkData", options);
    s.coverSourceURL = ModelCoding::optionalURL(j, "coverSourceURL", options);
    return s;
}
