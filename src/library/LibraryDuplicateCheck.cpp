/*
 * Compares planned files with the stored books in two stages, by path keys and then by file names.
 * `Index::of` builds the lookup lists in one go, while `insert` and `erase` change them one book
 * at a time; both ways keep identifier order, which decides the book a verdict names. `classify`
 * finds candidates through the index but checks their path keys in the snapshot's maps, so the two
 * must describe the same library.
 */
#include "library/LibraryDuplicateCheck.h"

#include "library/LibraryPathKey.h"

#include <QRegularExpression>

#include <algorithm>

namespace LibraryDuplicateCheck {

namespace {

QString canonical(const QUuid& id)
{
    // Ordering goes through this string, not QUuid's own comparison; sorting and searching must
    // agree on it or the binary search misses.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

void sortByIdentifier(QList<QUuid>& ids)
{
    // Each identifier's string is made once, not at every comparison.
    std::vector<std::pair<QString, QUuid>> keyed;
    keyed.reserve(size_t(ids.size()));
    for (const QUuid& id : ids)
        keyed.emplace_back(canonical(id), id);
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (qsizetype i = 0; i < ids.size(); ++i)
        ids[i] = keyed[size_t(i)].second;
}

// Into a list in identifier order, where it belongs (once).
void insertByIdentifier(QList<QUuid>& ids, const QUuid& id)
{
    // The search needs a list that is already sorted. Its strings are made only for the entries it
    // probes, around ten in a list of a thousand.
    const QString key = canonical(id);
    const auto at = std::lower_bound(ids.begin(), ids.end(), key,
                                     [](const QUuid& listed, const QString& k) { return canonical(listed) < k; });
    // `at` is the first entry not below the key, so if the book is listed already it is found
    // right there and a repeated insert changes nothing.
    if (at == ids.end() || *at != id)
        ids.insert(at, id);
}

void eraseFrom(QHash<QString, QList<QUuid>>& lists, const QString& key, const QUuid& id)
{
    // `find` is used because `operator[]` would create an empty list for an unknown key.
    const auto found = lists.find(key);
    if (found == lists.end())
        return;
    found->removeOne(id);
    // `classify` reads a missing key as "no book has this file", and an index built by `of` has no
    // empty lists, so an emptied one must go for the two to compare equal.
    if (found->isEmpty())
        lists.erase(found);
}

QString withoutExtension(const QString& name)
{
    // A leading dot does not start an extension: ".mp3" stays whole, while "part.1.mp3" becomes
    // "part.1".
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.left(dot) : name;
}

// Bare track numbers ("01.mp3", " 7 .m4a") say nothing: many books share them.
bool isBareNumber(const QString& name)
{
    // One to four digits count as bare: "0012.mp3" matches, "00012.mp3" and "Track 01.mp3" do not.
    static const QRegularExpression bare(QStringLiteral("^\\s*[0-9]{1,4}\\s*$"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    return bare.match(withoutExtension(name)).hasMatch();
}

} // namespace

const Snapshot& Snapshot::unavailable()
{
    static const Snapshot snapshot {};
    return snapshot;
}

QString Index::nameSetKey(const QSet<QString>& names)
{
    // A set has no fixed iteration order, so the names are sorted first: {"b.mp3", "a.mp3"} gives
    // "a.mp3/b.mp3" however it was filled.
    QStringList sorted(names.begin(), names.end());
    sorted.sort();
    return sorted.join(u'/');
}

Index Index::of(const QHash<QUuid, QSet<QString>>& identitiesByBook,
                const QHash<QUuid, QSet<QString>>& fileNamesByBook)
{
    Index index;
    index.pathKeyCount.reserve(identitiesByBook.size());
    for (auto it = identitiesByBook.constBegin(); it != identitiesByBook.constEnd(); ++it) {
        index.pathKeyCount.insert(it.key(), it.value().size());
        for (const QString& key : it.value())
            index.booksByPathKey[key].append(it.key());
    }
    // Books without names are left out, as they would otherwise all share the empty key and look
    // alike.
    for (auto it = fileNamesByBook.constBegin(); it != fileNamesByBook.constEnd(); ++it)
        if (!it.value().isEmpty())
            index.booksByNameSet[nameSetKey(it.value())].append(it.key());
    // The hash yields books in no particular order, so the lists are sorted once after filling.
    for (QList<QUuid>& books : index.booksByPathKey)
        if (books.size() > 1)
            sortByIdentifier(books);
    for (QList<QUuid>& books : index.booksByNameSet)
        if (books.size() > 1)
            sortByIdentifier(books);
    return index;
}

void Index::insert(const QUuid& book, const QSet<QString>& pathKeys, const QSet<QString>& nameKeys)
{
    // Earlier keys are not withdrawn here: a book whose files changed has to go through `erase`
    // with its old keys first.
    pathKeyCount.insert(book, pathKeys.size());
    for (const QString& key : pathKeys)
        insertByIdentifier(booksByPathKey[key], book);
    if (!nameKeys.isEmpty())
        insertByIdentifier(booksByNameSet[nameSetKey(nameKeys)], book);
}

void Index::erase(const QUuid& book, const QSet<QString>& pathKeys, const QSet<QString>& nameKeys)
{
    pathKeyCount.remove(book);
    for (const QString& key : pathKeys)
        eraseFrom(booksByPathKey, key, book);
    if (!nameKeys.isEmpty())
        eraseFrom(booksByNameSet, nameSetKey(nameKeys), book);
}

Snapshot Snapshot::indexed(QHash<QUuid, QSet<QString>> identitiesByBook, QHash<QUuid, QSet<QString>> fileNamesByBook)
{
    Snapshot snapshot;
    // The index has to be built before the maps are moved into the snapshot, while the parameters
    // still hold their contents.
    snapshot.index = std::make_shared<const Index>(Index::of(identitiesByBook, fileNamesByBook));
    snapshot.identitiesByBook = std::move(identitiesByBook);
    snapshot.fileNamesByBook = std::move(fileNamesByBook);
    snapshot.isTrustworthy = true;
    return snapshot;
}

Verdict classify(const QList<QUrl>& files, const Snapshot& snapshot, const QSet<QUuid>& leaveOut)
{
    if (!snapshot.isTrustworthy)
        return Verdict::unknown();
    if (files.isEmpty())
        return Verdict::none();
    std::shared_ptr<const Index> index = snapshot.index;
    if (!index)
        index = std::make_shared<const Index>(Index::of(snapshot.identitiesByBook, snapshot.fileNamesByBook));

    // The files of a book share a few folders: each folder is resolved once.
    LibraryPathKey::Resolver resolver;
    // As sets, these count a file given twice once, and the size comparisons below rely on that.
    QSet<QString> ids;
    QSet<QString> names;
    for (const QUrl& file : files) {
        const QString path = file.toLocalFile();
        ids.insert(resolver.pathKey(path));
        names.insert(LibraryPathKey::nameKey(path));
    }

    // Path stage: a book with all the planned files holds the rarest of them,
    // so only the books that hold it are looked at, in identifier order.
    const QList<QUuid>* holders = nullptr;
    // With lists of five and two books, only the two are checked. A key no book holds rules out
    // the whole path stage, but the name stage still runs.
    for (const QString& key : ids) {
        const auto found = index->booksByPathKey.constFind(key);
        if (found == index->booksByPathKey.constEnd()) {
            holders = nullptr;
            break;
        }
        if (!holders || found->size() < holders->size())
            holders = &*found;
    }
    std::optional<QUuid> containing;
    if (holders) {
        for (const QUuid& book : *holders) {
            if (leaveOut.contains(book))
                continue;
            const QSet<QString>& keys = snapshot.identitiesByBook[book];
            if (!std::all_of(ids.begin(), ids.end(), [&](const QString& k) { return keys.contains(k); }))
                continue;
            // All planned keys are in the book already, so equal sizes mean equal sets.
            if (keys.size() == ids.size())
                return Verdict::exact(book);
            // The first larger book is only remembered, because a later one may match exactly: for
            // planned {a, b}, holders {a, b, c} and then {a, b} give `exact` for the second.
            if (!containing)
                containing = book;
        }
    }
    if (containing)
        return Verdict::contained(*containing);

    // A single shared file name is too weak a sign of the same book.
    if (names.size() < 2)
        return Verdict::none();
    if (std::all_of(names.begin(), names.end(), isBareNumber))
        return Verdict::none();
    const auto sameNames = index->booksByNameSet.constFind(Index::nameSetKey(names));
    if (sameNames == index->booksByNameSet.constEnd())
        return Verdict::none();
    for (const QUuid& book : *sameNames) {
        if (leaveOut.contains(book))
            continue;
        // Equal name sets can hide different file counts: "1a.mp3" and "1b.mp3" in each of two
        // folders are four paths but two names, so a stored book with two paths does not match.
        const auto count = index->pathKeyCount.constFind(book);
        if (count != index->pathKeyCount.constEnd() && *count == ids.size())
            return Verdict::probable(book);
    }
    return Verdict::none();
}

} // namespace LibraryDuplicateCheck
