#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

// How a planned book's files relate to the books already in the library,
// from source paths and file names alone (never tags or audio): the same
// files, a part of one book's files, or the same file names at other paths.
// The library's side is a snapshot read once per add; classifying touches
// no library file. Safe on any thread.
namespace LibraryDuplicateCheck {

// The maps of a snapshot turned around: for each path key the books that
// hold it, for each set of name keys the books with exactly that set, every
// list in ascending order of the identifier string. A planned book is then
// looked up by its own keys, not compared with every stored book.
struct Index {
    QHash<QString, QList<QUuid>> booksByPathKey;
    QHash<QString, QList<QUuid>> booksByNameSet;
    QHash<QUuid, qsizetype> pathKeyCount;

    static Index of(const QHash<QUuid, QSet<QString>>& identitiesByBook,
                    const QHash<QUuid, QSet<QString>>& fileNamesByBook);
    // One book's keys taken in or out again (`erase` with the keys it was
    // taken in with); every list keeps its order, an emptied one goes.
    void insert(const QUuid& book, const QSet<QString>& pathKeys, const QSet<QString>& nameKeys);
    void erase(const QUuid& book, const QSet<QString>& pathKeys, const QSet<QString>& nameKeys);
    bool operator==(const Index& other) const = default;
    // The key of a set of name keys (names never hold "/").
    static QString nameSetKey(const QSet<QString>& names);
};

struct Snapshot {
    // Path keys (links resolved, cleaned, lower-cased) of each stored book's sources.
    QHash<QUuid, QSet<QString>> identitiesByBook;
    // Name keys (lower-cased last component) of the same books' sources.
    QHash<QUuid, QSet<QString>> fileNamesByBook;
    // False when reading the library was not reliable.
    bool isTrustworthy = false;
    // The maps' index, built by `indexed` and shared by every copy; the maps
    // are not changed after it is built. Absent: `classify` builds one for
    // its own call.
    std::shared_ptr<const Index> index;

    // The maps and trust; the index follows from the maps.
    bool operator==(const Snapshot& other) const
    {
        return isTrustworthy == other.isTrustworthy && identitiesByBook == other.identitiesByBook
            && fileNamesByBook == other.fileNamesByBook;
    }
    // Both maps empty, not trustworthy.
    static const Snapshot& unavailable();
    // A trusted snapshot of the two maps with its index built once, for every
    // planned book of an add to be classified against.
    static Snapshot indexed(QHash<QUuid, QSet<QString>> identitiesByBook,
                            QHash<QUuid, QSet<QString>> fileNamesByBook);
};

struct Verdict {
    enum class Kind { exact, contained, probable, none, unknown };
    Kind kind = Kind::none;
    std::optional<QUuid> book; // exact, contained, probable

    static Verdict exact(const QUuid& id) { return {Kind::exact, id}; }
    static Verdict contained(const QUuid& id) { return {Kind::contained, id}; }
    static Verdict probable(const QUuid& id) { return {Kind::probable, id}; }
    static Verdict none() { return {Kind::none, std::nullopt}; }
    static Verdict unknown() { return {Kind::unknown, std::nullopt}; }
    // exact, contained or probable.
    bool isDuplicate() const { return kind == Kind::exact || kind == Kind::contained || kind == Kind::probable; }
    bool operator==(const Verdict&) const = default;
};

// Where several stored books qualify, the one with the smallest identifier
// string (upper-case, hyphens) is named, so a verdict is repeatable.
Verdict classify(const QList<QUrl>& files, const Snapshot& snapshot, const QSet<QUuid>& leaveOut = {});

} // namespace LibraryDuplicateCheck
