#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

// How a planned book's files relate to the books already in the library,
// from source paths and file names alone (never tags or audio): the same
// files, a part of one book's files, or the same file names at other paths.
// The library's side is a snapshot read once per add; classifying touches
// no library file. Safe on any thread.
namespace LibraryDuplicateCheck {

struct Snapshot {
    // Path keys (links resolved, cleaned, lower-cased) of each stored book's sources.
    QHash<QUuid, QSet<QString>> identitiesByBook;
    // Name keys (lower-cased last component) of the same books' sources.
    QHash<QUuid, QSet<QString>> fileNamesByBook;
    // False when reading the library was not reliable.
    bool isTrustworthy = false;

    bool operator==(const Snapshot&) const = default;
    // Both maps empty, not trustworthy.
    static const Snapshot& unavailable();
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
