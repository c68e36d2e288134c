/*
 * Decides whether an open book can switch to its built file, and sorts the sources it would leave
 * behind. The verdict runs its checks in order and hands back either the resolved target or one
 * blocker. Files are compared by path key rather than by URL, and former sources are sorted
 * against key and name sets that the caller supplies.
 */
#include "library/BuildAdoption.h"

#include "library/LibraryPathKey.h"

#include <QHash>

#include <algorithm>

namespace BuildAdoption {

namespace {

// Whether every source is `target` (and there is one): the first other file
// settles it, so a book of many parts costs a look or two.
bool readsOnly(const QList<QUrl>& sources, const QUrl& target)
{
    // all_of is true for an empty list, so without this check a book with no sources would count
    // as already adopted.
    if (sources.isEmpty())
        return false;
    LibraryPathKey::Resolver resolver;
    const QString targetKey = resolver.urlKey(target);
    return std::all_of(sources.begin(), sources.end(),
                       [&](const QUrl& url) { return resolver.urlKey(url) == targetKey; });
}

} // namespace

Verdict verdict(const OpenBook& book, const OutputResolver& resolve)
{
    if (!book.isOpen)
        return Verdict::blocked(Blocker::neverBuilt);
    // Resolving comes after the open check but ahead of the others, so the resolver also runs for
    // a book that a later check blocks, such as one with unbuilt edits. Its failure is reported
    // only once those checks have passed.
    std::optional<QUrl> target;
    if (book.lastBuild && !book.lastBuild->outputs.empty())
        target = resolve(book.lastBuild->outputs.front());
    if (!book.lastBuild || book.lastBuild->outputs.empty())
        return Verdict::blocked(Blocker::neverBuilt);
    if (book.lastBuild->format != OutputFormat::m4b || book.lastBuild->outputs.size() != 1
        || book.lastBuild->outputs.front().kind != BuildRecord::Output::Kind::file)
        return Verdict::blocked(Blocker::notASingleFile);
    if (book.revision != book.builtRevision)
        return Verdict::blocked(Blocker::unbuiltEdits);
    if (!target)
        return Verdict::blocked(Blocker::outputMissing);
    if (readsOnly(book.sourceURLs, *target))
        return Verdict::blocked(Blocker::alreadyAdopted);
    return Verdict::ready(*target);
}

QSet<QString> pathKeySet(const QList<QUrl>& urls)
{
    LibraryPathKey::Resolver resolver;
    QSet<QString> keys;
    keys.reserve(urls.size());
    for (const QUrl& url : urls)
        keys.insert(resolver.urlKey(url));
    return keys;
}

FormerSources formerSources(const QList<QUrl>& sources, const QUrl& target, const QSet<QString>& otherBooksKeys,
                            const QSet<QString>& otherBooksNames, const QSet<QString>& ownStoredKeys)
{
    LibraryPathKey::Resolver resolver;
    const QString targetKey = resolver.urlKey(target);
    // Whether a key goes to the trash is settled where it first appears.
    QHash<QString, bool> settled;
    FormerSources result;
    for (const QUrl& url : sources) {
        const QString key = resolver.urlKey(url);
        if (key == targetKey)
            continue;
        auto found = settled.constFind(key);
        if (found == settled.constEnd()) {
            // A key another book stores is never a candidate. Otherwise the name matters only when
            // this book has stored keys and this one is not among them: with /old/a.mp3 stored and
            // /new/a.mp3 as the source, another book's a.mp3 makes the file shared.
            const bool candidate = !otherBooksKeys.contains(key)
                && (ownStoredKeys.isEmpty() || ownStoredKeys.contains(key)
                    || !otherBooksNames.contains(LibraryPathKey::nameKey(url.toLocalFile())));
            found = settled.insert(key, candidate);
            if (candidate) {
                result.trashCandidates.append(url);
                continue;
            }
        }
        // Repeats of a candidate reach this point and are dropped, while a shared key is appended
        // again for each repeat.
        if (!*found)
            result.sharedWithOtherBooks.append(url);
    }
    return result;
}

QList<QUrl> trashCandidates(const QList<QUrl>& sources, const QUrl& target, const QSet<QString>& otherBooksKeys,
                            const QSet<QString>& otherBooksNames, const QSet<QString>& ownStoredKeys)
{
    return formerSources(sources, target, otherBooksKeys, otherBooksNames, ownStoredKeys).trashCandidates;
}

} // namespace BuildAdoption
