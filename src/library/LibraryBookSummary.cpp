#include "library/LibraryBookSummary.h"

#include "library/LibraryJson.h"

using namespace JsonCoding;

namespace {

Json encodeList(const QStringList& list)
{
    Json arr = Json::array();
    for (const QString& s : list)
        arr.push_back(s.toStdString());
    return arr;
}

std::optional<QStringList> optionalList(const Json& object, std::string_view key)
{
    const auto values = JsonCoding::optional<std::vector<QString>>(object, key);
    if (!values)
        return std::nullopt;
    return QStringList(values->begin(), values->end());
}

QDateTime requiredDate(const Json& object, std::string_view key)
{
    try {
        return LibraryJson::decodeDate(require(object, key));
    } catch (const JsonDecodingError& e) {
        throw JsonDecodingError(std::string(e.what()) + " (key \"" + std::string(key) + "\")");
    }
}

std::optional<QDateTime> optionalDate(const Json& object, std::string_view key)
{
    const Json* j = find(object, key);
    if (!j)
        return std::nullopt;
    try {
        return LibraryJson::decodeDate(*j);
    } catch (const JsonDecodingError& e) {
        throw JsonDecodingError(std::string(e.what()) + " (key \"" + std::string(key) + "\")");
    }
}

} // namespace

Json LibraryBookSummary::toJson() const
{
    Json j = Json::object();
    put(j, "id", id);
    putOptional(j, "title", title);
    putOptional(j, "author", author);
    putOptional(j, "narrator", narrator);
    put(j, "revision", revision);
    put(j, "builtRevision", builtRevision);
    if (builtAt)
        j["builtAt"] = LibraryJson::encodeDate(*builtAt);
    j["createdAt"] = LibraryJson::encodeDate(createdAt);
    j["editedAt"] = LibraryJson::encodeDate(editedAt);
    put(j, "hasThumb", hasThumb);
    put(j, "sourceHint", sourceHint);
    put(j, "needsAttention", needsAttention);
    if (sourceFormats)
        j["sourceFormats"] = encodeList(*sourceFormats);
    putOptional(j, "hasArtwork", hasArtwork);
    if (missingTags)
        j["missingTags"] = encodeList(*missingTags);
    putOptional(j, "totalDuration", totalDuration);
    return j;
}

LibraryBookSummary LibraryBookSummary::fromJson(const Json& j)
{
    LibraryBookSummary s;
    s.id = required<QUuid>(j, "id");
    s.title = JsonCoding::optional<QString>(j, "title");
    s.author = JsonCoding::optional<QString>(j, "author");
    s.narrator = JsonCoding::optional<QString>(j, "narrator");
    s.revision = required<int64_t>(j, "revision");
    s.builtRevision = required<int64_t>(j, "builtRevision");
    s.builtAt = optionalDate(j, "builtAt");
    s.createdAt = requiredDate(j, "createdAt");
    s.editedAt = requiredDate(j, "editedAt");
    s.hasThumb = required<bool>(j, "hasThumb");
    s.sourceHint = required<QString>(j, "sourceHint");
    s.needsAttention = required<bool>(j, "needsAttention");
    s.sourceFormats = optionalList(j, "sourceFormats");
    s.hasArtwork = JsonCoding::optional<bool>(j, "hasArtwork");
    s.missingTags = optionalList(j, "missingTags");
    s.totalDuration = JsonCoding::optional<double>(j, "totalDuration");
    return s;
}

Json IndexFile::toJson() const
{
    Json j = Json::object();
    put(j, "schemaVersion", schemaVersion);
    put(j, "books", books);
    return j;
}

IndexFile IndexFile::fromJson(const Json& j)
{
    IndexFile f;
    f.schemaVersion = required<int64_t>(j, "schemaVersion");
    f.books = required<std::vector<LibraryBookSummary>>(j, "books");
    return f;
}

std::optional<std::vector<LibraryBookSummary>> IndexFile::usableBooks(const QByteArray& bytes)
{
    try {
        const Json j = LibraryJson::parse(bytes);
        if (!j.is_object())
            return std::nullopt;
        // The version decides before anything else is read.
        if (required<int64_t>(j, "schemaVersion") >= 2)
            return std::nullopt;
        return fromJson(j).books;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}
