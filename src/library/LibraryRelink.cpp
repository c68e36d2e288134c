/*
 * Finds moved source files by comparing path endings and rewrites the stored paths of the books
 * that used them. Data runs from missingPaths and a Candidates index into plan, whose result apply
 * carries out. From the matched files, plan also derives a single folder move, which apply uses to
 * find and relink other books. The scan-limit walk and the reading of other books' stored paths
 * run on worker threads, while the existence checks in booksFixedByMove and movesForPaths run on
 * the calling thread.
 */
#include "library/LibraryRelink.h"

#include "library/BookmarkVault.h"
#include "library/LibraryPersistence.h"
#include "library/LibrarySourceAccess.h"
#include "library/LibraryStore.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QtConcurrent>

#include <algorithm>

namespace LibraryRelink {

namespace {

// Compares decoded paths, so a space sorts as a space and not as "%20".
bool pathLess(const QUrl& a, const QUrl& b)
{
    return a.path(QUrl::FullyDecoded) < b.path(QUrl::FullyDecoded);
}

// The one file that the longest indexed suffix of `missing` names, if any.
std::optional<QUrl> findFile(const QUrl& missing, const Candidates& candidates)
{
    // A file that looks unique in part of a folder may have a twin in the rest.
    if (candidates.wasTruncated)
        return std::nullopt;
    const QStringList parts = components(missing);
    // Longest ending first, so folder names settle what a file name alone cannot. For a missing
    // /old/Talk/a.wav with /new/Talk/a.wav and /new/Other/a.wav indexed, "old/talk/a.wav" is
    // absent, then "talk/a.wav" names one file and wins; "a.wav" would have named two.
    for (qsizetype k = parts.size(); k >= 1; --k) {
        const auto found = candidates.bySuffix.constFind(suffixKey(parts, k));
        if (found == candidates.bySuffix.constEnd())
            continue;
        if (found->size() == 1)
            return found->front();
        return std::nullopt; // ambiguous: a shorter key would only be more so
    }
    return std::nullopt;
}

// Builds a complete index up to the limit and keeps only its flag. The lambda holds copies, so the
// walk does not depend on the caller's arguments.
QFuture<bool> walkTruncates(const QUrl& folder, int limit)
{
    return QtConcurrent::run([folder, limit] { return Candidates(folder, limit).wasTruncated; });
}

// Only the pointer is captured, so the persistence object must outlive the worker's read.
QFuture<StoredPaths> readStoredPaths(const LibraryPersistence* persistence, const QUuid& leaveOut)
{
    return QtConcurrent::run([persistence, leaveOut] { return storedPathsByBook(*persistence, leaveOut); });
}

QUrl directoryURL(const QStringList& parts)
{
    return QUrl::fromLocalFile(QLatin1Char('/') + parts.join(QLatin1Char('/')) + QLatin1Char('/'));
}

} // namespace

// Skipping empty parts drops the piece before the leading slash: /old/a.wav gives "old" and
// "a.wav", and the root gives an empty list.
QStringList components(const QUrl& url)
{
    return LibraryPathRemapper::standardizedPath(url).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// The length must lie between 1 and the number of parts, as the loops in findFile and
// Candidates::add ensure. Composing makes an accented letter equal whether it was stored as one
// code point or as a letter plus accent.
QString suffixKey(const QStringList& parts, qsizetype length)
{
    const QString joined = parts.mid(parts.size() - length).join(QLatin1Char('/'));
    return joined.normalized(QString::NormalizationForm_C).toLower();
}

Candidates::Candidates(const QUrl& folder, int limit)
{
    const QString root = folder.toLocalFile();
    // An unusable folder leaves an empty index with wasTruncated false, so it looks the same as a
    // folder without files.
    if (root.isEmpty() || !QFileInfo(root).isDir())
        return;
    // Without QDir::Hidden, hidden files and folders are neither listed nor
    // entered; links to folders are not followed.
    QDirIterator walk(root, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    int count = 0;
    while (walk.hasNext()) {
        walk.next();
        const QFileInfo info = walk.fileInfo();
        // isFile() is also true for a link to a file, so links need their own test.
        if (info.isSymLink() || !info.isFile())
            continue;
        // Tested before adding, so exactly `limit` files is not a truncation: with a limit of 2,
        // the third file sets the flag and the first two stay indexed.
        if (count + 1 > limit) {
            wasTruncated = true;
            return;
        }
        ++count;
        add(QUrl::fromLocalFile(info.filePath()));
    }
}

void Candidates::add(const QUrl& file)
{
    const QStringList parts = components(file);
    // A path of n components is filed n times: /m/Talk/a.wav goes under "a.wav", "talk/a.wav" and
    // "m/talk/a.wav".
    for (qsizetype k = 1; k <= parts.size(); ++k)
        bySuffix[suffixKey(parts, k)].append(file);
}

Plan plan(const QList<QUrl>& missing, const Candidates& candidates)
{
    Plan result;
    if (missing.isEmpty())
        return result;
    QList<QUrl> noCandidate;
    QList<std::pair<QUrl, QUrl>> found;
    // Counts how many missing sources found each file. Moves can be accepted only after this pass,
    // because a later source may claim the same file; then neither gets it. A source listed twice
    // therefore ends up unmatched twice.
    QHash<QString, int> finders;
    for (const QUrl& url : missing) {
        if (const auto file = findFile(url, candidates)) {
            found.append({url, *file});
            finders[LibraryPathRemapper::standardizedPath(*file)] += 1;
        } else {
            noCandidate.append(url);
        }
    }
    for (const auto& [from, to] : found) {
        if (finders.value(LibraryPathRemapper::standardizedPath(to)) == 1)
            result.matched.append(Move{from, to});
        else
            result.unmatched.append(from);
    }
    result.unmatched += noCandidate;
    std::stable_sort(result.unmatched.begin(), result.unmatched.end(), pathLess);
    // Only matched files are consulted, so unmatched sources do not prevent a folder move.
    result.folderMove = folderMove(result.matched);
    return result;
}

// Strips the trailing names both sides share and requires the same remainder from every move.
// /old/Talk/a.wav to /new/Talk/a.wav and /old/b.wav to /new/b.wav both leave /old to /new, which
// is the result.
std::optional<Move> folderMove(const QList<Move>& matched)
{
    if (matched.isEmpty())
        return std::nullopt;
    std::optional<std::pair<QStringList, QStringList>> prefixes;
    for (const Move& move : matched) {
        QStringList from = components(move.from);
        QStringList to = components(move.to);
        if (from.isEmpty() || to.isEmpty())
            return std::nullopt;
        while (!from.isEmpty() && !to.isEmpty()
               && QString::compare(from.back(), to.back(), Qt::CaseInsensitive) == 0) {
            from.removeLast();
            to.removeLast();
        }
        // One side is used up, as in /Talk/a.wav to /new/Talk/a.wav, so there is no pair of named
        // folders to return. Identical paths end here too.
        if (from.isEmpty() || to.isEmpty())
            return std::nullopt;
        if (!prefixes)
            prefixes = std::make_pair(from, to);
        else if (prefixes->first != from || prefixes->second != to)
            return std::nullopt;
    }
    return Move{directoryURL(prefixes->first), directoryURL(prefixes->second)};
}

QString commonParentFolder(const QList<QUrl>& files)
{
    if (files.isEmpty())
        return QStringLiteral("/");
    std::optional<QStringList> shared;
    for (const QUrl& url : files) {
        QStringList folder = components(url);
        if (!folder.isEmpty())
            folder.removeLast();
        // The root entry is common to all lists, so the shared part never becomes empty and a size
        // of 1 means that only the root is shared.
        folder.prepend(QStringLiteral("/"));
        if (!shared) {
            shared = folder;
            continue;
        }
        qsizetype n = 0;
        // Whole names are compared, case included: /a/b/1.wav and /a/c/2.wav share /a, while
        // /music and /music2 share only the root.
        while (n < shared->size() && n < folder.size() && (*shared)[n] == folder[n])
            ++n;
        shared->resize(n);
    }
    if (shared->size() <= 1)
        return QStringLiteral("/");
    return QLatin1Char('/') + shared->mid(1).join(QLatin1Char('/'));
}

AsyncTask<bool> folderExceedsScanLimit(QUrl folder, QObject* context, int limit)
{
    co_return co_await awaitFuture(walkTruncates(folder, limit), context);
}

// ------------------------------------------------------------------ other books

StoredPaths storedPathsByBook(const LibraryPersistence& persistence, const QUuid& leaveOut)
{
    StoredPaths result;
    for (const QUuid& book : LibrarySourceAccess::storedBookIDs(persistence)) {
        if (book == leaveOut)
            continue;
        QStringList paths;
        if (const auto persisted = persistence.vault(book).read())
            for (const BookmarkVault::Entry& entry : persisted->entries)
                paths.append(entry.originalPath);
        // A book without readable entries still gets an empty list, which booksFixedByMove passes
        // over.
        result.insert(book, paths);
    }
    return result;
}

QList<Move> movesForPaths(const QStringList& storedPaths, const Move& folderMove)
{
    QList<Move> moves;
    for (const QString& path : storedPaths) {
        const QUrl stored = QUrl::fromLocalFile(path);
        const QUrl moved = LibraryPathRemapper::remapURL(stored, {folderMove});
        // An unchanged path lies outside the folder move and needs no relink.
        if (LibraryPathRemapper::standardizedPath(moved) == path)
            continue;
        if (!QFileInfo::exists(moved.toLocalFile()))
            continue;
        moves.append(Move{stored, moved});
    }
    return moves;
}

QList<QUuid> booksFixedByMove(const Move& folderMove, const StoredPaths& paths, const QUuid& leaveOut)
{
    QString prefix = LibraryPathRemapper::standardizedPath(folderMove.from);
    // Without the closing slash, a move from /old would also claim files in /older.
    if (!prefix.endsWith(QLatin1Char('/')))
        prefix += QLatin1Char('/');
    QList<QUuid> books;
    for (auto it = paths.constBegin(); it != paths.constEnd(); ++it) {
        const QStringList& stored = it.value();
        if (it.key() == leaveOut || stored.isEmpty())
            continue;
        const bool allUnder = std::all_of(stored.begin(), stored.end(),
                                          [&](const QString& path) { return path.startsWith(prefix); });
        if (!allUnder)
            continue;
        // A book whose files all still exist at their old places is left alone, even if copies
        // exist in the new folder.
        const bool oneGone = std::any_of(stored.begin(), stored.end(),
                                         [](const QString& path) { return !QFileInfo::exists(path); });
        if (!oneGone)
            continue;
        // movesForPaths drops paths it cannot find, so a smaller count means a partial repair:
        // with three stored paths and two found, the book is left out.
        if (movesForPaths(stored, folderMove).size() != stored.size())
            continue;
        books.append(it.key());
    }
    // The map iterates in QUuid's own order, which need not be the order of the text.
    std::sort(books.begin(), books.end(), [](const QUuid& a, const QUuid& b) {
        return a.toString(QUuid::WithoutBraces).toUpper() < b.toString(QUuid::WithoutBraces).toUpper();
    });
    return books;
}

// ------------------------------------------------------------------ applying

AsyncTask<QList<QUrl>> missingPaths(QUuid book, LibraryStore& store)
{
    const BookmarkVault::Resolutions resolved = co_await store.resolveSources(book);
    store.applyReachability(book, resolved);
    QList<QUrl> missing;
    for (const auto& [stored, source] : resolved)
        if (!source.isReachable)
            missing.append(source.url);
    std::stable_sort(missing.begin(), missing.end(), pathLess);
    co_return missing;
}

AsyncTask<QList<QUuid>> otherBooksFixedByMove(Move folderMove, QUuid located, LibraryStore& store)
{
    const LibraryPersistence* persistence = store.backend().persistence();
    if (!persistence)
        co_return QList<QUuid>{};
    const StoredPaths paths = co_await awaitFuture(readStoredPaths(persistence, located), &store);
    co_return booksFixedByMove(folderMove, paths, located);
}

// The store is held by reference across suspensions and must outlive the task. The plan is taken
// by value, so it stays valid while the task waits.
AsyncTask<Outcome> apply(Plan plan, QUuid located, LibraryStore& store, CoordinatorProvider coordinator)
{
    Outcome outcome;
    // Taken from the plan and not recounted after relinking.
    outcome.stillMissing = int(plan.unmatched.size());
    if (plan.matched.isEmpty())
        co_return outcome;

    const LibraryStore::RelinkResult relinked = co_await store.relinkBook(located, plan.matched);
    outcome.relinkedFiles = relinked.relinkedEntries;
    // A failed record rewrite is only reported: the open book is still updated and other books are
    // still relinked.
    outcome.recordFailed = !relinked.stateRewritten;
    if (coordinator)
        if (const ApplyRelinkedState applyState = coordinator())
            co_await applyState(located, plan.matched);

    if (!plan.folderMove)
        co_return outcome;
    const QList<QUuid> others = co_await otherBooksFixedByMove(*plan.folderMove, located, store);
    const LibraryPersistence* persistence = store.backend().persistence();
    for (const QUuid& book : others) {
        // Paths are read again because earlier relinks in this loop may have suspended since the
        // list of books was made. Without persistence the list is already empty.
        const QStringList stored = persistence ? persistence->vault(book).storedOriginalPaths() : QStringList();
        const QList<Move> moves = movesForPaths(stored, *plan.folderMove);
        if (moves.isEmpty())
            continue;
        const LibraryStore::RelinkResult result = co_await store.relinkBook(book, moves);
        // Nothing was relinked, so the book is not counted and the open-book owner is not called.
        if (result.relinkedEntries == 0)
            continue;
        outcome.otherBooksRelinked += 1;
        outcome.otherFilesRelinked += result.relinkedEntries;
        if (coordinator)
            if (const ApplyRelinkedState applyState = coordinator())
                co_await applyState(book, moves);
    }
    co_return outcome;
}

} // namespace LibraryRelink
