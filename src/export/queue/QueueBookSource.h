#pragma once

// What a queued library book is built from, and the loader that reads it from
// the library: the book's chapters (source paths brought up to date when its
// files moved), its tags, its own settings, its revision and the outputs of
// its last build that are no library book's source files.

#include "model/BookMetadata.h"
#include "model/BookSnapshot.h"
#include "model/BookStateDTO.h"
#include "model/Bookmark.h"
#include "model/BuildRecord.h"
#include "model/ExportSettings.h"
#include "export/queue/QueueAsync.h"
#include "platform/Async.h"

#include <QFuture>
#include <QList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class LibraryPersistence;

struct QueueBuildInput {
    QList<Bookmark> bookmarks;
    BookMetadata metadata;
    std::optional<ExportSettings> settings;
    qint64 revision = 0;
    std::vector<BuildRecord::Output> previousBuildOutputs;
    // Ends the source access the load started; called once, when the build
    // no longer needs the sources. Safe from any thread.
    std::function<QFuture<void>()> releaseAccess;
};

class QueueBookSource {
public:
    virtual ~QueueBookSource() = default;
    // The book's build input; none when it cannot be built from the library
    // now. Never throws. Continues on `executor` after every wait.
    virtual AsyncTask<std::optional<QueueBuildInput>> loadBuildInput(QUuid book,
                                                                     std::shared_ptr<QueueExecutor> executor) = 0;
};

// A hook of the open book on the GUI thread, awaited by its future.
using QueueBookHook = std::function<QFuture<void>(const QUuid& book)>;

class LibraryQueueBookSource : public QueueBookSource {
public:
    // `onQuarantined`: the stored record of the book could not be read and was
    // set aside. `preloadFlush`: awaited first, so that pending edits of the
    // book reach the library before it is read.
    LibraryQueueBookSource(std::shared_ptr<LibraryPersistence> persistence, QueueBookHook onQuarantined = {},
                           QueueBookHook preloadFlush = {});

    AsyncTask<std::optional<QueueBuildInput>> loadBuildInput(QUuid book, std::shared_ptr<QueueExecutor> executor) override;

    // The build's tags from the stored snapshot: no title gives "", the
    // sort-as title and author are kept, the album sort fields left out.
    static BookMetadata makeBuildMetadata(const BookSnapshot& snapshot);
    // The outputs of `state`'s last build that are no source of this book (its
    // tracks and their cross-file segments) nor of another book (`otherBooksKeys`
    // gives those path keys; asked only when there are outputs).
    static std::vector<BuildRecord::Output> previousOutputs(const BookStateDTO& state,
                                                            const std::function<QSet<QString>()>& otherBooksKeys);

private:
    std::shared_ptr<LibraryPersistence> m_persistence;
    QueueBookHook m_onQuarantined;
    QueueBookHook m_preloadFlush;
};
