#pragma once
// Files and folders dropped on a book row of the library's books column join
// that book: the drop is expanded into audio and video files, the files the
// book already has are left out, the user confirms, a waiting build job of
// the book leaves the queue, the book becomes the open book and the ordinary
// import of the main window adds the new files. Every refusal is explained
// (or beeped) and changes nothing. One row drop runs at a time. GUI thread only.

#include "platform/Async.h"
#include "ui/library/columns/LibraryBooksColumn.h"
#include "ui/library/flows/QueuedEditGuard.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class ActiveBookCoordinator;
class BookMetadataStore;
class BookmarksStore;
class BookmarksUndoManager;
class ChapterViewModel;
class FileImporting;
class ImportCoordinator;
class LibraryStore;

namespace LibraryRowDrop {

// What the flow works with, taken from the application when a drop arrives.
struct Services {
    // The five the flow cannot do without: with one missing it does nothing.
    ActiveBookCoordinator* coordinator = nullptr;
    ImportCoordinator* importer = nullptr;
    std::shared_ptr<ChapterViewModel> chapters;
    std::shared_ptr<BookMetadataStore> book;
    std::shared_ptr<BookmarksStore> bookmarks;
    // Handed to the import with the three stores.
    std::shared_ptr<BookmarksUndoManager> undoManager;
    // Where the sources of a book that is not open are read (none: no sources known).
    LibraryStore* store = nullptr;
    // The queue and the library switch, for the queued-edit guard.
    QueuedEditGuard::Environment guard;
    // Expands the drop (none: a new file import service).
    std::shared_ptr<const FileImporting> fileImporter;
    // Whether the Add Books presenter is idle (none: the shared presenter's answer).
    std::function<bool()> addBooksIdle;
};

// A row drop is running.
bool inFlight();

// Adds the dropped files and folders to the book `bookID` (see the header comment).
AsyncTask<> addFilesToBook(Services services, QUuid bookID, std::optional<QString> title, QList<QUrl> urls);

// Tells why a row refused a drop: a beep at once for `busy` and `importing`;
// the attention or building notice from the event loop, after the drop has returned.
void presentRefusal(LibraryRowDropRefusal refusal, const std::optional<QString>& title);

// The standardised paths of the book's sources: the open book's tracks when
// it is the open book, else the paths stored with the book in the library
// (none without a library store).
QSet<QString> existingSourcePaths(const ActiveBookCoordinator& coordinator, const LibraryStore* store,
                                  const QUuid& bookID);

// The confirmation; true when the user chose to add the files.
bool confirmAdd(const QString& displayTitle, const QList<QUrl>& newFiles, int duplicateCount, bool switches,
                bool dequeues);

// An informational alert with one OK button. Both texts are asked again when
// the interface language changes while it is open.
void showNotice(const std::function<QString()>& title, const std::function<QString()>& message);

} // namespace LibraryRowDrop
