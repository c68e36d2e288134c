#include "library/StoredBook.h"

#include "library/LibraryJson.h"
#include "library/LibraryPersistenceError.h"

namespace {

CodingOptions libraryCoding()
{
    CodingOptions options;
    options.dates = CodingOptions::DateForm::iso8601;
    options.data = CodingOptions::DataForm::base64;
    return options;
}

// Every date a book state holds: its own two, its last build's, and the cached
// modification date of each track.
template <class JsonRef, class F>
void forEachDate(JsonRef& state, F&& visit)
{
    if (!state.is_object())
        return;
    for (const char* key : {"createdAt", "editedAt"})
        if (auto it = state.find(key); it != state.end())
            visit(*it);
    if (auto build = state.find("lastBuild"); build != state.end() && build->is_object())
        if (auto it = build->find("date"); it != build->end())
            visit(*it);
    auto chapters = state.find("bookmarks");
    if (chapters == state.end() || !chapters->is_array())
        return;
    for (auto& chapter : *chapters) {
        if (!chapter.is_object())
            continue;
        auto tracks = chapter.find("tracks");
        if (tracks == chapter.end() || !tracks->is_array())
            continue;
        for (auto& track : *tracks) {
            if (!track.is_object())
                continue;
            if (auto it = track.find("cachedFileModificationDate"); it != track.end() && !it->is_null())
                visit(*it);
        }
    }
}

} // namespace

QByteArray StoredBook::encode() const
{
    Json stateJson = state.toJson(libraryCoding());
    // The library writes whole seconds: a date made at 09:15:00.7 reads back as 09:15:00.
    forEachDate(stateJson, [](Json& value) {
        if (!value.is_string())
            return;
        const QDateTime date = QDateTime::fromString(QString::fromStdString(value.get<std::string>()), Qt::ISODateWithMs);
        if (date.isValid())
            value = LibraryJson::encodeDate(QDateTime::fromSecsSinceEpoch(date.toSecsSinceEpoch(), Qt::UTC));
    });
    Json refs = Json::object();
    for (auto it = assetRefs.constBegin(); it != assetRefs.constEnd(); ++it)
        refs[it.key().toStdString()] = it.value().toStdString();
    Json root = Json::object();
    root["schemaVersion"] = schemaVersion;
    root["state"] = std::move(stateJson);
    root["assetRefs"] = std::move(refs);
    return LibraryJson::serialize(root);
}

StoredBook StoredBook::decode(const QByteArray& bytes)
{
    const Json root = LibraryJson::parse(bytes);
    if (!root.is_object())
        JsonCoding::typeMismatch("Dictionary", root);
    StoredBook book;
    book.schemaVersion = JsonCoding::required<int64_t>(root, "schemaVersion");
    if (book.schemaVersion >= 2)
        throw LibraryPersistenceError::unsupportedSchema(book.schemaVersion);

    const Json& stateJson = JsonCoding::require(root, "state");
    forEachDate(stateJson, [](const Json& value) {
        if (value.is_string() && !LibraryJson::parseDateText(QString::fromStdString(value.get<std::string>())))
            JsonCoding::dataCorrupted("Expected date string to be ISO8601-formatted.");
    });
    book.state = BookStateDTO::fromJson(stateJson, libraryCoding());

    const Json& refs = JsonCoding::require(root, "assetRefs");
    if (!refs.is_object())
        JsonCoding::typeMismatch("Dictionary", refs);
    for (auto it = refs.begin(); it != refs.end(); ++it) {
        if (!it.value().is_string())
            JsonCoding::typeMismatch("String", it.value());
        book.assetRefs.insert(QString::fromStdString(it.key()), QString::fromStdString(it.value().get<std::string>()));
    }
    return book;
}
