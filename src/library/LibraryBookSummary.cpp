#include "library/LibraryBookSummary.h"

#include "library/LibraryJson.h"
#include "platform/InParts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <atomic>

#include <cmath>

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

// ---- the quick road for an index as this library writes it
//
// Qt's parser reads a large index several times faster than the general
// decoder, but it lets through some text that is not JSON (bare control
// characters and unknown escapes in strings, numbers like "1." or ".5").
// It is used only on text that holds none of these; each value must be of
// its exact kind and plainly representable. Anything else returns nothing,
// and the general decoder, which decides, reads the file.

// No control character or escape other than \/, \" and \\ in a string; a
// decimal point only between digits outside strings.
bool withinQuickGrammar(const QByteArray& bytes)
{
    const char* const begin = bytes.constData();
    const char* const end = begin + bytes.size();
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    bool inString = false;
    for (const char* p = begin; p < end; ++p) {
        const char c = *p;
        if (inString) {
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c == '\\') {
                if (p + 1 == end || (p[1] != '/' && p[1] != '"' && p[1] != '\\'))
                    return false;
                ++p;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '.') {
            if (p == begin || !digit(p[-1]) || p + 1 == end || !digit(p[1]))
                return false;
        }
    }
    return !inString;
}

// Whole numbers up to 2^53 read the same through either decoder.
std::optional<int64_t> quickInt(const QJsonValue& v)
{
    constexpr int64_t exact = int64_t(1) << 53;
    if (!v.isDouble())
        return std::nullopt;
    const int64_t n = v.toInteger(std::numeric_limits<int64_t>::min());
    if (n < -exact || n > exact)
        return std::nullopt;
    return n;
}

// A missing or null optional is absent; `read` gives nothing for a value of the wrong kind.
template <class T, class Read>
bool quickOptional(const QJsonObject& o, QLatin1StringView key, std::optional<T>& out, Read read)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) {
        out.reset();
        return true;
    }
    out = read(v);
    return out.has_value();
}

std::optional<QString> quickString(const QJsonValue& v)
{
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

std::optional<bool> quickBool(const QJsonValue& v)
{
    return v.isBool() ? std::optional<bool>(v.toBool()) : std::nullopt;
}

std::optional<double> quickDouble(const QJsonValue& v)
{
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    return d == 0 ? 0.0 : d;
}

std::optional<QDateTime> quickDate(const QJsonValue& v)
{
    return v.isString() ? LibraryJson::parseDateText(v.toString()) : std::nullopt;
}

std::optional<QStringList> quickStrings(const QJsonValue& v)
{
    if (!v.isArray())
        return std::nullopt;
    QStringList out;
    for (const QJsonValue& e : v.toArray()) {
        if (!e.isString())
            return std::nullopt;
        out.append(e.toString());
    }
    return out;
}

std::optional<LibraryBookSummary> quickSummary(const QJsonObject& o)
{
    LibraryBookSummary s;
    const auto require = [&o](QLatin1StringView key, auto read, auto& field) {
        const auto value = read(o.value(key));
        if (value)
            field = *value;
        return value.has_value();
    };
    const auto uuid = [](const QJsonValue& v) -> std::optional<QUuid> {
        if (!v.isString())
            return std::nullopt;
        try {
            return JsonCoding::parseUuid(Json(v.toString().toStdString()));
        } catch (const JsonDecodingError&) {
            return std::nullopt;
        }
    };
    const bool ok = require(QLatin1StringView("id"), uuid, s.id)
        && quickOptional(o, QLatin1StringView("title"), s.title, quickString)
        && quickOptional(o, QLatin1StringView("author"), s.author, quickString)
        && quickOptional(o, QLatin1StringView("narrator"), s.narrator, quickString)
        && require(QLatin1StringView("revision"), quickInt, s.revision)
        && require(QLatin1StringView("builtRevision"), quickInt, s.builtRevision)
        && quickOptional(o, QLatin1StringView("builtAt"), s.builtAt, quickDate)
        && require(QLatin1StringView("createdAt"), quickDate, s.createdAt)
        && require(QLatin1StringView("editedAt"), quickDate, s.editedAt)
        && require(QLatin1StringView("hasThumb"), quickBool, s.hasThumb)
        && require(QLatin1StringView("sourceHint"), quickString, s.sourceHint)
        && require(QLatin1StringView("needsAttention"), quickBool, s.needsAttention)
        && quickOptional(o, QLatin1StringView("sourceFormats"), s.sourceFormats, quickStrings)
        && quickOptional(o, QLatin1StringView("hasArtwork"), s.hasArtwork, quickBool)
        && quickOptional(o, QLatin1StringView("missingTags"), s.missingTags, quickStrings)
        && quickOptional(o, QLatin1StringView("totalDuration"), s.totalDuration, quickDouble);
    if (!ok)
        return std::nullopt;
    return s;
}

// Where the entries of the top object's "books" array lie in text that is
// within the quick grammar: each entry from just past the "[" or "," before
// it up to the "," or "]" after it. Nothing unless "books" is a key of the
// top object once only, and its value an array.
struct BookEntries {
    qsizetype open = 0;  // just past the "["
    qsizetype close = 0; // at the "]"
    std::vector<qsizetype> ends;
    qsizetype start(size_t entry) const { return entry == 0 ? open : ends[entry - 1] + 1; }
};

std::optional<BookEntries> bookEntries(const QByteArray& bytes)
{
    const char* const data = bytes.constData();
    const qsizetype size = bytes.size();
    const auto skipSpace = [&](qsizetype p) {
        while (p < size && (data[p] == ' ' || data[p] == '\t' || data[p] == '\n' || data[p] == '\r'))
            ++p;
        return p;
    };
    std::optional<BookEntries> found;
    int depth = 0;
    bool inBooks = false;
    for (qsizetype p = 0; p < size; ++p) {
        const char c = data[p];
        if (c == '"') {
            const qsizetype from = ++p;
            while (p < size && data[p] != '"')
                p += data[p] == '\\' ? 2 : 1;
            if (p >= size)
                return std::nullopt;
            const qsizetype colon = skipSpace(p + 1);
            if (depth != 1 || colon >= size || data[colon] != ':'
                || QByteArrayView(data + from, p - from) != QByteArrayView("books"))
                continue;
            const qsizetype value = skipSpace(colon + 1);
            if (found || value >= size || data[value] != '[')
                return std::nullopt;
            found.emplace();
            found->open = value + 1;
            inBooks = true;
            depth = 2;
            p = value;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (inBooks && depth == 2) {
                // An entry ends here unless the array is empty.
                if (!found->ends.empty() || skipSpace(found->open) < p)
                    found->ends.push_back(p);
                found->close = p;
                inBooks = false;
            }
            --depth;
        } else if (c == ',' && inBooks && depth == 2) {
            found->ends.push_back(p);
        }
    }
    if (inBooks)
        return std::nullopt;
    return found;
}

// The texts that many books repeat (an author, the formats, the missing
// tags), each held once: every book that repeats one shares its copy.
class SharedTexts {
public:
    void share(LibraryBookSummary& s)
    {
        shareIn(m_texts, s.author);
        shareIn(m_texts, s.narrator);
        shareIn(m_lists, s.sourceFormats);
        shareIn(m_lists, s.missingTags);
    }

private:
    template <class T>
    static void shareIn(QSet<T>& seen, std::optional<T>& value)
    {
        if (!value)
            return;
        if (const auto it = seen.constFind(*value); it != seen.constEnd())
            *value = *it;
        else
            seen.insert(*value);
    }

    QSet<QString> m_texts;
    QSet<QStringList> m_lists;
};

// The summaries of `entries` (QJSON values of the books array, in order)
// into `books` from `at` on; false when one is not a summary of the quick road.
bool quickSummaries(const QJsonArray& entries, std::vector<LibraryBookSummary>& books, size_t at)
{
    SharedTexts shared;
    for (const QJsonValue& entry : entries) {
        auto summary = entry.isObject() ? quickSummary(entry.toObject()) : std::nullopt;
        if (!summary)
            return false;
        shared.share(*summary);
        books[at++] = std::move(*summary);
    }
    return true;
}

std::optional<int64_t> quickVersion(const QJsonDocument& document, bool emptyBooks)
{
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject top = document.object();
    const auto version = quickInt(top.value(QLatin1StringView("schemaVersion")));
    const QJsonValue list = top.value(QLatin1StringView("books"));
    if (!version || *version >= 2 || !list.isArray() || (emptyBooks && !list.toArray().isEmpty()))
        return std::nullopt;
    return version;
}

// A long list: the text of its entries is parsed in parts at once, and the
// rest of the file, with the list left empty, on its own. The file parses as
// a whole exactly when each of these parses, as the parts are cut at the
// commas between the list's entries.
std::optional<std::vector<LibraryBookSummary>> quickUsableLongBooks(const QByteArray& bytes, const BookEntries& list)
{
    QJsonParseError error;
    const QJsonDocument rest = QJsonDocument::fromJson(bytes.left(list.open) + bytes.mid(list.close), &error);
    if (error.error != QJsonParseError::NoError || !quickVersion(rest, true))
        return std::nullopt;
    std::vector<LibraryBookSummary> books(list.ends.size());
    std::atomic<bool> usable = true;
    // Parts of a thousand entries, parsed a few at a time: an index of
    // 100,000 books is not held a second time as parsed text.
    InParts::runInPortions(qsizetype(list.ends.size()), 1000, [&](qsizetype from, qsizetype to) {
        const qsizetype begin = list.start(size_t(from));
        const QByteArray text = '[' + bytes.mid(begin, list.ends[size_t(to) - 1] - begin) + ']';
        QJsonParseError partError;
        const QJsonDocument part = QJsonDocument::fromJson(text, &partError);
        if (partError.error != QJsonParseError::NoError || !part.isArray() || part.array().size() != to - from
            || !quickSummaries(part.array(), books, size_t(from)))
            usable = false;
    });
    if (!usable)
        return std::nullopt;
    return books;
}

std::optional<std::vector<LibraryBookSummary>> quickUsableBooks(const QByteArray& bytes)
{
    constexpr size_t longList = 2000;
    if (!withinQuickGrammar(bytes))
        return std::nullopt;
    if (const auto list = bookEntries(bytes); list && list->ends.size() >= longList)
        return quickUsableLongBooks(bytes, *list);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !quickVersion(document, false))
        return std::nullopt;
    const QJsonArray array = document.object().value(QLatin1StringView("books")).toArray();
    std::vector<LibraryBookSummary> books(size_t(array.size()));
    if (!quickSummaries(array, books, 0))
        return std::nullopt;
    return books;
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
    putOptional(j, "generation", generation);
    return j;
}

IndexFile IndexFile::fromJson(const Json& j)
{
    IndexFile f;
    f.schemaVersion = required<int64_t>(j, "schemaVersion");
    f.books = required<std::vector<LibraryBookSummary>>(j, "books");
    f.generation = JsonCoding::optional<int64_t>(j, "generation");
    return f;
}

std::optional<std::vector<LibraryBookSummary>> IndexFile::usableBooks(const QByteArray& bytes)
{
    if (auto books = quickUsableBooks(bytes))
        return books;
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
