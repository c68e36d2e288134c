#include "library/BuildAdoption.h"

#include "library/LibraryPathKey.h"

namespace BuildAdoption {

Verdict verdict(const OpenBook& book, const OutputResolver& resolve)
{
    if (!book.isOpen)
        return Verdict::blocked(Blocker::neverBuilt);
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
    if (pathKeySet(book.sourceURLs) == QSet<QString>{LibraryPathKey::pathKey(target->toLocalFile())})
        return Verdict::blocked(Blocker::alreadyAdopted);
    return Verdict::ready(*target);
}

QSet<QString> pathKeySet(const QList<QUrl>& urls)
{
    QSet<QString> keys;
    for (const QUrl& url : urls)
        keys.insert(LibraryPathKey::pathKey(url.toLocalFile()));
    return keys;
}

QList<QUrl> trashCandidates(const QList<QUrl>& sources, const QUrl& target, const QSet<QString>& otherBooksKeys,
                            const QSet<QString>& otherBooksNames, const QSet<QString>& ownStoredKeys)
{
    const QString targetKey = LibraryPathKey::pathKey(target.toLocalFile());
    QSet<QString> seen;
    QList<QUrl> result;
    for (const QUrl& url : sources) {
        const QString key = LibraryPathKey::pathKey(url.toLocalFile());
        if (key == targetKey || otherBooksKeys.contains(key) || seen.contains(key))
            continue;
        seen.insert(key);
        if (!ownStoredKeys.isEmpty() && !ownStoredKeys.contains(key)
            && otherBooksNames.contains(LibraryPathKey::nameKey(url.toLocalFile())))
            continue;
        result.append(url);
    }
    return result;
}

} // namespace BuildAdoption
