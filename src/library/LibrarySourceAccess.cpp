#include "library/LibrarySourceAccess.h"

#include "library/BookmarkVault.h"
#include "library/LibraryPathKey.h"
#include "library/LibraryPersistence.h"

#include <QDir>

namespace LibrarySourceAccess {

namespace {

// The stored paths of one book; nothing when its file is missing or unreadable.
std::optional<QStringList> storedPaths(const LibraryPersistence& persistence, const QUuid& book)
{
    const auto persisted = persistence.vault(book).read();
    if (!persisted)
        return std::nullopt;
    QStringList paths;
    for (const auto& entry : persisted->entries)
        paths.append(entry.originalPath);
    return paths;
}

} // namespace

QList<QUuid> storedBookIDs(const LibraryPersistence& persistence)
{
    QList<QUuid> ids;
    const QDir books(persistence.booksURL());
    if (!books.exists())
        return ids;
    for (const QString& name : books.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::NoSort)) {
        if (name.size() != 36)
            continue;
        const QUuid id = QUuid::fromString(name);
        if (!id.isNull())
            ids.append(id);
    }
    return ids;
}

QSet<QString> otherBooksSourcePaths(const LibraryPersistence& persistence, const std::optional<QUuid>& leaveOut)
{
    return otherBooksSourceKeys(persistence, leaveOut).pathKeys;
}

SourceKeys otherBooksSourceKeys(const LibraryPersistence& persistence, const std::optional<QUuid>& leaveOut)
{
    SourceKeys keys;
    LibraryPathKey::Resolver resolver;
    for (const QUuid& book : storedBookIDs(persistence)) {
        if (leaveOut && *leaveOut == book)
            continue;
        for (const QString& path : storedPaths(persistence, book).value_or(QStringList())) {
            keys.pathKeys.insert(resolver.pathKey(path));
            keys.nameKeys.insert(LibraryPathKey::nameKey(path));
        }
    }
    return keys;
}

QSet<QString> bookSourcePathKeys(const LibraryPersistence& persistence, const QUuid& book)
{
    QSet<QString> keys;
    LibraryPathKey::Resolver resolver;
    for (const QString& path : persistence.vault(book).storedOriginalPaths())
        keys.insert(resolver.pathKey(path));
    return keys;
}

DuplicateCheckSnapshot duplicateCheckSnapshot(const LibraryPersistence& persistence)
{
    DuplicateCheckSnapshot snapshot;
    for (const QUuid& book : storedBookIDs(persistence)) {
        const auto paths = storedPaths(persistence, book);
        if (!paths || paths->isEmpty())
            continue;
        QSet<QString> identities;
        QSet<QString> names;
        for (const QString& path : *paths) {
            identities.insert(LibraryPathKey::pathKey(path));
            names.insert(LibraryPathKey::nameKey(path));
        }
        snapshot.identitiesByBook.insert(book, identities);
        snapshot.fileNamesByBook.insert(book, names);
    }
    return snapshot;
}

} // namespace LibrarySourceAccess
