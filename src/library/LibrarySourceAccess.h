#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

class LibraryPersistence;

// Which files on disk are the sources of which stored book, read from every
// book's "bookmarks.plist" alone: no bookmark is resolved, no access started,
// no "book.json" touched, nothing written. Runs on the caller's thread.
namespace LibrarySourceAccess {

struct SourceKeys {
    QSet<QString> pathKeys;
    QSet<QString> nameKeys;
};

struct DuplicateCheckSnapshot {
    QHash<QUuid, QSet<QString>> identitiesByBook; // path keys per book
    QHash<QUuid, QSet<QString>> fileNamesByBook;  // name keys per book
};

// The book folders' identifiers, in listing order.
QList<QUuid> storedBookIDs(const LibraryPersistence& persistence);
// Path keys of every book's sources except those of `leaveOut`.
QSet<QString> otherBooksSourcePaths(const LibraryPersistence& persistence, const std::optional<QUuid>& leaveOut);
SourceKeys otherBooksSourceKeys(const LibraryPersistence& persistence, const std::optional<QUuid>& leaveOut);
QSet<QString> bookSourcePathKeys(const LibraryPersistence& persistence, const QUuid& book);
// Books whose file reads with at least one entry.
DuplicateCheckSnapshot duplicateCheckSnapshot(const LibraryPersistence& persistence);

} // namespace LibrarySourceAccess
