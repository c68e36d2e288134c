/*
 * Turns changes to the book list into checked journal lines and back, replays them on a list, and
 * works out which changes lead from one list to another. difference() compares a listing() taken
 * earlier with the new summaries, encode() writes each change as a line, and after decode()
 * apply() carries out those of one generation. "follows" changes do not touch the list;
 * successor() reads them to get from one generation to the next.
 */
#include "library/LibraryIndexJournal.h"

#include "library/LibraryJson.h"

#include <QHash>
#include <QSet>

#include <zlib.h>

namespace LibraryIndexJournal {

namespace {

uint32_t checksum(QByteArrayView payload)
{
    return uint32_t(::crc32(::crc32(0L, nullptr, 0), reinterpret_cast<const Bytef*>(payload.data()), uInt(payload.size())));
}

// The padding to 8 digits gives the checksum a fixed width, which decodeLine() relies on to find
// the payload: 0x1f becomes "0000001f".
QByteArray hex8(uint32_t value)
{
    return QByteArray::number(value, 16).rightJustified(8, '0');
}

// Any exception from parsing or from a missing field ends as nothing, so one bad entry costs only
// its own line and not the rest of the journal.
std::optional<Change> decodePayload(QByteArrayView payload)
{
    try {
        const Json j = LibraryJson::parse(payload.toByteArray());
        if (!j.is_object())
            return std::nullopt;
        Change change;
        change.generation = JsonCoding::required<int64_t>(j, "generation");
        if (j.contains("put")) {
            change.kind = Change::Kind::put;
            change.summary = LibraryBookSummary::fromJson(j.at("put"));
        } else if (j.contains("remove")) {
            change.kind = Change::Kind::remove;
            change.id = JsonCoding::required<QUuid>(j, "remove");
        } else if (j.contains("follows")) {
            change.kind = Change::Kind::follows;
            change.follows = JsonCoding::required<int64_t>(j, "follows");
        } else {
            return std::nullopt; // a kind of change this version does not know
        }
        return change;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// One line without its line end, when it checks out.
std::optional<Change> decodeLine(QByteArrayView line)
{
    const qsizetype space = line.indexOf(' ');
    // With the first space at index s, the checksum fills s + 1 to s + 8, the second space is at s
    // + 9 and the payload starts at s + 10. For "25 0000001f {..." s is 2 and the payload starts
    // at 12. The size test must come before the access to s + 9.
    if (space <= 0 || space > 10 || line.size() < space + 10 || line[space + 9] != ' ')
        return std::nullopt;
    bool ok = false;
    const qsizetype length = line.first(space).toLongLong(&ok);
    const QByteArrayView payload = line.sliced(space + 10);
    if (!ok || length != payload.size())
        return std::nullopt;
    const uint32_t recorded = uint32_t(line.sliced(space + 1, 8).toULong(&ok, 16));
    if (!ok || recorded != checksum(payload))
        return std::nullopt;
    return decodePayload(payload);
}

} // namespace

QByteArray encode(const Change& change)
{
    Json j = Json::object();
    JsonCoding::put(j, "generation", change.generation);
    switch (change.kind) {
    case Change::Kind::put:
        j["put"] = change.summary.toJson();
        break;
    case Change::Kind::remove:
        JsonCoding::put(j, "remove", change.id);
        break;
    case Change::Kind::follows:
        JsonCoding::put(j, "follows", change.follows);
        break;
    }
    const QByteArray payload = LibraryJson::serialize(j);
    // decode() splits the journal at line ends before it looks at any length, so one inside the
    // payload would break the entry into two damaged lines.
    if (payload.contains('\n'))
        throw LibraryEncodingError("a journal line cannot hold a line end");
    return QByteArray::number(payload.size()) + ' ' + hex8(checksum(payload)) + ' ' + payload + '\n';
}

// An empty line counts as damaged too, while empty input gives no changes and no damage.
Contents decode(const QByteArray& bytes)
{
    Contents contents;
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype end = bytes.indexOf('\n', start);
        // A last line without its line end was cut short.
        const QByteArrayView line = QByteArrayView(bytes).sliced(start, (end < 0 ? bytes.size() : end) - start);
        if (auto change = end < 0 ? std::nullopt : decodeLine(line))
            contents.changes.push_back(std::move(*change));
        else
            ++contents.damaged;
        if (end < 0)
            break;
        start = end + 1;
    }
    return contents;
}

int apply(std::vector<LibraryBookSummary>& books, const std::vector<Change>& changes, int64_t generation)
{
    // generationOf() gives 0 for an index that names no generation, and no change may be matched
    // to such an index.
    if (generation <= 0)
        return 0;
    QHash<QUuid, size_t> position;
    position.reserve(qsizetype(books.size()));
    for (size_t i = books.size(); i-- > 0;)
        position.insert(books[i].id, i); // the first of a listed identifier
    // Removed books are only marked during the replay, so that the indexes in `position` stay
    // valid. This vector must grow together with `books`.
    std::vector<char> removed(books.size(), 0);
    int applied = 0;
    for (const Change& change : changes) {
        if (change.generation != generation || change.kind == Change::Kind::follows)
            continue;
        // Counts each change of this generation, even the removal of a book that is not listed.
        ++applied;
        const QUuid id = change.kind == Change::Kind::put ? change.summary.id : change.id;
        const auto at = position.constFind(id);
        if (change.kind == Change::Kind::remove) {
            if (at != position.constEnd()) {
                removed[*at] = 1;
                // Once the identifier is forgotten, a later put of the same book appends it at the
                // end instead of reviving its old place.
                position.erase(at);
            }
        } else if (at != position.constEnd()) {
            books[*at] = change.summary;
        } else {
            position.insert(id, books.size());
            books.push_back(change.summary);
            removed.push_back(0);
        }
    }
    if (std::find(removed.begin(), removed.end(), 1) != removed.end()) {
        size_t kept = 0;
        // Closes the gaps in one pass and keeps the order of the books that stay.
        for (size_t i = 0; i < books.size(); ++i)
            if (!removed[i])
                books[kept++] = std::move(books[i]);
        books.resize(kept);
    }
    return applied;
}

// The first matching change wins when several name the same predecessor.
std::optional<int64_t> successor(const Contents& contents, int64_t generation)
{
    for (const Change& change : contents.changes)
        if (change.kind == Change::Kind::follows && change.follows == generation && generation > 0)
            return change.generation;
    return std::nullopt;
}

namespace {

// Hashes whether there is a value along with the value, so that a missing title and an empty one
// are told apart by more than their text.
template <class T>
size_t optionalHash(const std::optional<T>& value, size_t seed)
{
    return value ? qHashMulti(seed, true, *value) : qHash(false, seed);
}

// Each result seeds the next hash, so the same value in another field gives another outcome. A
// field left out here would go unnoticed by difference(): a change to it alone would produce no
// put.
size_t fingerprint(const LibraryBookSummary& s)
{
    size_t h = qHashMulti(0, s.id, s.revision, s.builtRevision, s.createdAt, s.editedAt, s.hasThumb, s.sourceHint,
                          s.needsAttention);
    h = optionalHash(s.title, h);
    h = optionalHash(s.author, h);
    h = optionalHash(s.narrator, h);
    h = optionalHash(s.builtAt, h);
    h = optionalHash(s.sourceFormats, h);
    h = optionalHash(s.hasArtwork, h);
    h = optionalHash(s.missingTags, h);
    return optionalHash(s.totalDuration, h);
}

} // namespace

std::vector<Listed> listing(const std::vector<LibraryBookSummary>& books)
{
    std::vector<Listed> listed;
    listed.reserve(books.size());
    for (const LibraryBookSummary& s : books)
        listed.push_back({s.id, fingerprint(s)});
    return listed;
}

// With A, B, C before and A, changed C, D after, the result is remove B, put C, put D. C, A is
// refused, because apply() can change a book in place or append it but cannot move it.
std::optional<Difference> difference(const std::vector<Listed>& from, const std::vector<LibraryBookSummary>& to,
                                     int64_t generation)
{
    QHash<QUuid, size_t> position;
    position.reserve(qsizetype(from.size()));
    for (size_t i = 0; i < from.size(); ++i)
        if (!position.contains(from[i].id))
            position.insert(from[i].id, i);
        else
            return std::nullopt;
    Difference result;
    result.listed.reserve(to.size());
    QSet<QUuid> listed;
    listed.reserve(qsizetype(to.size()));
    std::vector<Change> puts;
    // Index in `from` of the last kept book; it must rise with each further one.
    qsizetype last = -1;
    // Set at the first new book. A kept book after it is refused, since apply() would put the new
    // one at the end.
    bool appending = false;
    for (const LibraryBookSummary& summary : to) {
        if (listed.contains(summary.id))
            return std::nullopt;
        listed.insert(summary.id);
        result.listed.push_back({summary.id, fingerprint(summary)});
        const auto at = position.constFind(summary.id);
        if (at == position.constEnd()) {
            appending = true;
        } else {
            // Kept books stay in their order, before every new one.
            if (appending || qsizetype(*at) <= last)
                return std::nullopt;
            last = qsizetype(*at);
            // An equal fingerprint is taken as an unchanged summary, and no put is made for it.
            if (from[*at].fingerprint == result.listed.back().fingerprint)
                continue;
        }
        Change put;
        put.generation = generation;
        put.summary = summary;
        puts.push_back(std::move(put));
    }
    // What is left in `from` without a match in `to` has been removed. These changes go into the
    // result first, and the puts gathered above follow.
    for (const Listed& entry : from) {
        if (listed.contains(entry.id))
            continue;
        Change remove;
        remove.kind = Change::Kind::remove;
        remove.generation = generation;
        remove.id = entry.id;
        result.changes.push_back(std::move(remove));
    }
    std::move(puts.begin(), puts.end(), std::back_inserter(result.changes));
    return result;
}

int64_t generationOf(const QByteArray& indexBytes)
{
    // Keys are written sorted, so "generation" follows the books' list; only
    // numbers come after the list's closing bracket.
    static const QByteArray key = QByteArrayLiteral("\"generation\":");
    // Starting behind the last bracket passes over a book whose own text contains the key. Without
    // a bracket the search starts at 0.
    const qsizetype close = indexBytes.lastIndexOf(']');
    const qsizetype at = indexBytes.indexOf(key, std::max<qsizetype>(close, 0));
    if (at < 0)
        return 0;
    qsizetype end = at + key.size();
    while (end < indexBytes.size() && indexBytes[end] >= '0' && indexBytes[end] <= '9')
        ++end;
    bool ok = false;
    const int64_t value = QByteArrayView(indexBytes).sliced(at + key.size(), end - at - key.size()).toLongLong(&ok);
    // No digits after the key, or a number too large for 64 bits, leave `ok` false and give 0:
    // `],"generation":12}` gives 12, `],"generation":-3}` gives 0.
    return ok && value > 0 ? value : 0;
}

} // namespace LibraryIndexJournal
