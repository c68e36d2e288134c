/*
 * Converts a book record to and from the text of its JSON file. Encoding builds the record around
 * a placeholder, codes the chapters one by one and splices them in where the placeholder stood.
 * Decoding checks the schema version, then the form of the dates, and only then builds the state
 * and the asset references. Both directions share one set of coding options and one walk over the
 * dates, so a new date field has to be added to that walk.
 */
#include "library/StoredBook.h"

#include "library/LibraryJson.h"
#include "library/LibraryPersistenceError.h"

namespace {

// Used by both encode and decode: a change made for one direction alone would leave records that
// cannot be read back.
CodingOptions libraryCoding()
{
    CodingOptions options;
    options.dates = CodingOptions::DateForm::iso8601;
    options.data = CodingOptions::DataForm::base64;
    return options;
}

// The dates of one chapter: the cached modification date of each track.
template <class JsonRef, class F>
void forEachChapterDate(JsonRef& chapter, F&& visit)
{
    // A value of the wrong shape is passed over here; when decoding, it is left to
    // BookStateDTO::fromJson.
    if (!chapter.is_object())
        return;
    auto tracks = chapter.find("tracks");
    if (tracks == chapter.end() || !tracks->is_array())
        return;
    for (auto& track : *tracks) {
        if (!track.is_object())
            continue;
        // A null date counts as absent and is not visited.
        if (auto it = track.find("cachedFileModificationDate"); it != track.end() && !it->is_null())
            visit(*it);
    }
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
    for (auto& chapter : *chapters)
        forEachChapterDate(chapter, visit);
}

// The library writes whole seconds: a date made at 09:15:00.7 reads back as 09:15:00.
void toWholeSeconds(Json& value)
{
    if (!value.is_string())
        return;
    // Text that does not parse as a date is left as it is.
    const QDateTime date = QDateTime::fromString(QString::fromStdString(value.get<std::string>()), Qt::ISODateWithMs);
    if (date.isValid())
        value = LibraryJson::encodeDate(QDateTime::fromSecsSinceEpoch(date.toSecsSinceEpoch(), Qt::UTC));
}

QByteArray encodedRoot(int64_t schemaVersion, Json stateJson, const LibraryAssetStore::AssetRefs& assetRefs)
{
    Json refs = Json::object();
    for (auto it = assetRefs.constBegin(); it != assetRefs.constEnd(); ++it)
        refs[it.key().toStdString()] = it.value().toStdString();
    Json root = Json::object();
    root["schemaVersion"] = schemaVersion;
    root["state"] = std::move(stateJson);
    root["assetRefs"] = std::move(refs);
    return LibraryJson::serialize(root);
}

} // namespace

QByteArray StoredBook::encode() const
{
    const CodingOptions coding = libraryCoding();
    // The chapters are coded one at a time into the text, and the rest of
    // the state around them: a book of 20,000 chapters is never held whole
    // as coded values, which take several times its text.
    BookStateDTO rest = state;
    rest.bookmarks.clear();
    Json stateJson = rest.toJson(coding);
    forEachDate(stateJson, toWholeSeconds);
    // Where the chapters go: a text value no state holds, as it is coded.
    const std::string place = "\x01" "chapters" "\x01";
    stateJson["bookmarks"] = place;
    const QByteArray around = encodedRoot(schemaVersion, std::move(stateJson), assetRefs);
    // The search needs the coded form of the placeholder, with its quotes and escaped control
    // characters, since the raw text does not occur in the JSON.
    const QByteArray mark = LibraryJson::serialize(Json(place));
    const qsizetype at = around.indexOf(mark);
    // The splice needs exactly one match. If, say, a title held the same text as the placeholder,
    // there would be two, and the whole state is coded at once instead; that takes more memory but
    // gives a correct record.
    if (at < 0 || around.indexOf(mark, at + mark.size()) >= 0) {
        Json whole = state.toJson(coding);
        forEachDate(whole, toWholeSeconds);
        return encodedRoot(schemaVersion, std::move(whole), assetRefs);
    }
    QByteArray chapters;
    chapters.append('[');
    for (qsizetype i = 0; i < state.bookmarks.size(); ++i) {
        if (i > 0)
            chapters.append(',');
        Json chapter = state.bookmarks[i].toJson(coding);
        // The walk over the rest of the state saw no chapters, so their dates are cut to whole
        // seconds here.
        forEachChapterDate(chapter, toWholeSeconds);
        chapters.append(LibraryJson::serialize(chapter));
    }
    chapters.append(']');
    QByteArray text;
    // The final size is known exactly: the surrounding text without the placeholder, plus the
    // chapters.
    text.reserve(around.size() - mark.size() + chapters.size());
    text.append(QByteArrayView(around).first(at));
    text.append(chapters);
    text.append(QByteArrayView(around).sliced(at + mark.size()));
    return text;
}

StoredBook StoredBook::decode(const QByteArray& bytes)
{
    const Json root = LibraryJson::parse(bytes);
    if (!root.is_object())
        JsonCoding::typeMismatch("Dictionary", root);
    StoredBook book;
    book.schemaVersion = JsonCoding::required<int64_t>(root, "schemaVersion");
    // Checked before the state is looked up, so a newer record with a different layout is reported
    // as unsupported and not as malformed.
    if (book.schemaVersion >= 2)
        throw LibraryPersistenceError::unsupportedSchema(book.schemaVersion);

    const Json& stateJson = JsonCoding::require(root, "state");
    // Only text is tested here; a date of another type goes on to fromJson.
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
