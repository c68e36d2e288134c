#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include "library/LibraryDuplicateCheck.h"
#include "platform/FileContentIdentity.h"

#include <memory>
#include <mutex>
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

// The duplicate check's snapshot of every stored book, kept from one add to
// the next. The first call reads every book's file; each later one reads only
// the files written since (told by file identity, size and modification time), takes in
// the books added and drops the ones removed, and changes the index by those
// books alone. A file changed in the last second is read again each time, as
// a second write within one tick of the file clock may leave the same stamp. A snapshot handed out stays as it was. Any thread, one call at
// a time; another library folder starts anew.
class KeptDuplicateSnapshot {
public:
    LibraryDuplicateCheck::Snapshot current(const LibraryPersistence& persistence);
    // The files the last call read.
    int filesReadLastTime() const;

private:
    struct Known {
        std::optional<FileContentIdentity> stamp; // none while the file is not there
        bool settled = false;                     // unchanged for over a second when stamped
    };
    void take(const QUuid& book, const std::optional<QStringList>& paths);
    void drop(const QUuid& book);

    mutable std::mutex m_mutex;
    QString m_root;
    QHash<QUuid, Known> m_stamps;
    QHash<QUuid, QSet<QString>> m_identities;
    QHash<QUuid, QSet<QString>> m_names;
    std::shared_ptr<LibraryDuplicateCheck::Index> m_index;
    int m_filesRead = 0;
};

} // namespace LibrarySourceAccess
