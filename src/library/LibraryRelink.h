#pragma once

#include "library/LibraryPathRemapper.h"

#include "platform/Async.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>

class LibraryPersistence;
class LibraryStore;
class QObject;

// Finding a library book's moved source files again. The planning half
// indexes every regular file under a folder the user chose by its trailing
// path components, matches each missing source to exactly one file, and
// recognises when all of them moved together from one old folder to one new
// one. The applying half rewrites the book's stored paths and bookmarks
// through the library store, brings the editor up to date when the book is
// open, and relinks every other book that the same folder move repairs.
// Audio files themselves are never moved or changed.
namespace LibraryRelink {

using Move = LibraryPathRemapper::Move;

// Folder walks stop after this many files.
inline constexpr int scanCeiling = 50000;

// Every indexed file under each of its suffix keys.
struct Candidates {
    // Suffix key (the last k components, composed and lower-cased) to every
    // file whose path ends in them, in indexing order.
    QHash<QString, QList<QUrl>> bySuffix;
    // The walk stopped at its limit: the index holds only part of the folder.
    bool wasTruncated = false;

    Candidates() = default;
    // Indexes the regular files below `folder`: hidden entries and symbolic
    // links are passed over, unreadable subfolders skipped. Blocks; run it
    // away from the GUI thread.
    Candidates(const QUrl& folder, int limit);
    // Files `file` under every suffix key of its path (twice when added twice).
    void add(const QUrl& file);

    bool operator==(const Candidates& other) const = default;
};

struct Plan {
    // One move per missing source that found exactly one file, in the order
    // of the missing list.
    QList<Move> matched;
    // Sources that found no file, or a file another source found too; by path.
    QList<QUrl> unmatched;
    // The one folder move that explains every matched file.
    std::optional<Move> folderMove;

    bool operator==(const Plan& other) const = default;
};

struct Outcome {
    int relinkedFiles = 0;
    int stillMissing = 0;
    int otherBooksRelinked = 0;
    int otherFilesRelinked = 0;
    // The located book's record was not rewritten.
    bool recordFailed = false;

    bool operator==(const Outcome& other) const = default;
};

// The path components of a file URL (cleaned, links not followed), without the root.
QStringList components(const QUrl& url);
// The key of the last `length` components: joined with "/", composed, lower-cased.
QString suffixKey(const QStringList& components, qsizetype length);

Plan plan(const QList<QUrl>& missing, const Candidates& candidates);
// The folder move every matched move agrees on, when there is one.
std::optional<Move> folderMove(const QList<Move>& matched);
// The deepest folder shared by the files ("/" when none).
QString commonParentFolder(const QList<QUrl>& files);
// Whether the folder holds more than `limit` files; the walk runs on a worker
// thread and the task resumes in `context`'s thread.
AsyncTask<bool> folderExceedsScanLimit(QUrl folder, QObject* context, int limit = scanCeiling);

// Stored source paths by book, from each book's "bookmarks.plist" (empty for a
// book whose file is missing or unreadable).
using StoredPaths = QMap<QUuid, QStringList>;
StoredPaths storedPathsByBook(const LibraryPersistence& persistence, const QUuid& leaveOut);
// The books, other than `leaveOut`, whose every stored path lies under the
// move's old folder, at least one of them gone, and every one found again
// under the new folder; ascending by their text form.
QList<QUuid> booksFixedByMove(const Move& folderMove, const StoredPaths& paths, const QUuid& leaveOut);
// A move per stored path that the folder move covers and whose new file exists.
QList<Move> movesForPaths(const QStringList& storedPaths, const Move& folderMove);

// Brings the open book up to date after its stored paths were rewritten.
using ApplyRelinkedState = std::function<AsyncTask<>(QUuid book, QList<Move> moves)>;
// The running application's open-book owner, asked afresh every time; an
// empty function when there is none.
using CoordinatorProvider = std::function<ApplyRelinkedState()>;

// The book's sources that cannot be reached, by path; the book's reachability
// is published from the same look.
AsyncTask<QList<QUrl>> missingPaths(QUuid book, LibraryStore& store);
AsyncTask<QList<QUuid>> otherBooksFixedByMove(Move folderMove, QUuid located, LibraryStore& store);
// Relinks the located book through the plan's matched moves, then, while the
// plan has a folder move, every other book it repairs, one after another.
AsyncTask<Outcome> apply(Plan plan, QUuid located, LibraryStore& store, CoordinatorProvider coordinator);

} // namespace LibraryRelink
