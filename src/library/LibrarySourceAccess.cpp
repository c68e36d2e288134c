/*
 * Turns the source paths stored for each book into path keys and file-name keys, the two forms by
 * which sources are compared. The free functions walk the book folders and read the stored paths
 * afresh on each call. KeptDuplicateSnapshot keeps the keys between calls instead, and uses file
 * stamps to decide which books to read again. Its maps and its index must change together, which
 * is why changes to single books go through take() and drop().
 */
#include "library/LibrarySourceAccess.h"

#include "library/BookmarkVault.h"
#include "library/LibraryPathKey.h"
#include "library/LibraryPersistence.h"

#include <QDateTime>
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

// The keys the duplicate check knows a book's sources by.
SourceKeys duplicateCheckKeys(const QStringList& paths)
{
    SourceKeys keys;
    for (const QString& path : paths) {
        keys.pathKeys.insert(LibraryPathKey::pathKey(path));
        keys.nameKeys.insert(LibraryPathKey::nameKey(path));
    }
    return keys;
}

} // namespace

QList<QUuid> storedBookIDs(const LibraryPersistence& persistence)
{
    QList<QUuid> ids;
    const QDir books(persistence.booksURL());
    if (!books.exists())
        return ids;
    // Plain files are listed too; the name alone decides. Thirty-six characters is the length of
    // an identifier with hyphens and no braces, so braced forms are passed over.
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
        // A book whose file cannot be read adds no keys, and the walk goes on.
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
        // Such a book is absent from both maps rather than present with empty sets.
        if (!paths || paths->isEmpty())
            continue;
        const SourceKeys keys = duplicateCheckKeys(*paths);
        snapshot.identitiesByBook.insert(book, keys.pathKeys);
        snapshot.fileNamesByBook.insert(book, keys.nameKeys);
    }
    return snapshot;
}

// Takes a book out of the index with the very keys it was inserted under, so the index call must
// come before the maps forget them. Does nothing for a book that holds no keys.
void KeptDuplicateSnapshot::drop(const QUuid& book)
{
    const auto identities = m_identities.constFind(book);
    if (identities == m_identities.constEnd())
        return;
    m_index->erase(book, *identities, m_names.value(book));
    m_identities.erase(identities);
    m_names.remove(book);
}

void KeptDuplicateSnapshot::take(const QUuid& book, const std::optional<QStringList>& paths)
{
    // The old keys go first, so a second read replaces them; a book left without paths simply
    // stays out.
    drop(book);
    if (!paths || paths->isEmpty())
        return;
    const SourceKeys keys = duplicateCheckKeys(*paths);
    m_index->insert(book, keys.pathKeys, keys.nameKeys);
    m_identities.insert(book, keys.pathKeys);
    m_names.insert(book, keys.nameKeys);
}

LibraryDuplicateCheck::Snapshot KeptDuplicateSnapshot::current(const LibraryPersistence& persistence)
{
    // Held through the file reads as well, so a concurrent call waits for the whole refresh.
    std::lock_guard guard(m_mutex);
    if (!m_index || m_root != persistence.rootURL()) {
        // Stamps and keys belong to one library folder; clearing them together with the index
        // makes every book be read anew.
        m_root = persistence.rootURL();
        m_stamps.clear();
        m_identities.clear();
        m_names.clear();
        m_index = std::make_shared<LibraryDuplicateCheck::Index>();
    } else if (m_index.use_count() > 1) {
        // A snapshot handed out earlier still reads this index.
        m_index = std::make_shared<LibraryDuplicateCheck::Index>(*m_index);
    }
    m_filesRead = 0;
    // Milliseconds become nanoseconds, less one second. With the clock at 10,000 ms the limit is
    // 9,000,000,000 ns: a file modified at 8 s is settled, one at 9.5 s is not.
    const qint64 settledBefore = QDateTime::currentMSecsSinceEpoch() * 1000000 - 1000000000;
    const QList<QUuid> listed = storedBookIDs(persistence);
    QSet<QUuid> present;
    present.reserve(listed.size());
    for (const QUuid& book : listed) {
        present.insert(book);
        // The stamp is taken before the read: a file replaced in between is read again next time.
        const std::optional<FileContentIdentity> stamp = FileContentIdentity::of(persistence.vault(book).fileURL());
        const auto known = m_stamps.constFind(book);
        // Two absent stamps also compare equal, so a book whose file stays missing is skipped as
        // well.
        if (known != m_stamps.constEnd() && known->settled && known->stamp == stamp)
            continue;
        m_stamps.insert(book, {stamp, !stamp || stamp->modifiedNs < settledBefore});
        if (stamp)
            ++m_filesRead;
        // Without a stamp nothing is read, and take() only removes what the book had before.
        take(book, stamp ? storedPaths(persistence, book) : std::nullopt);
    }
    // Books whose folder is gone since the last call; erase() hands back the next position, so the
    // loop must not advance by itself.
    for (auto it = m_stamps.begin(); it != m_stamps.end();) {
        if (present.contains(it.key())) {
            ++it;
            continue;
        }
        drop(it.key());
        it = m_stamps.erase(it);
    }
    LibraryDuplicateCheck::Snapshot snapshot;
    // Qt's hashes share their data until one side changes, so these copies are cheap and later
    // updates leave them as they are.
    snapshot.identitiesByBook = m_identities;
    snapshot.fileNamesByBook = m_names;
    snapshot.isTrustworthy = true;
    snapshot.index = m_index;
    return snapshot;
}

int KeptDuplicateSnapshot::filesReadLastTime() const
{
    std::lock_guard guard(m_mutex);
    return m_filesRead;
}

} // namespace LibrarySourceAccess
