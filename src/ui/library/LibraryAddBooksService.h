#pragma once

#include "library/LibraryAddPlan.h"
#include "library/LibraryDuplicateCheck.h"
#include "library/LibrarySourceAccess.h"
#include "library/LibraryStoreBackend.h"
#include "ui/library/HeadlessBookImporter.h"

#include "import/FileImportService.h"
#include "platform/Async.h"
#include "platform/CancellationToken.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <variant>
#include <vector>

class ActiveBookCoordinator;
class AppSettingsService;
class LibraryStore;

// Adds dropped folders (or files) to the library as new books, behind the Add
// Books sheet: `prepare` groups the drop, scans each dropped root into books,
// reads the library once for the duplicate check and builds the first plan;
// `plan` builds it again in another mode; `run` imports every ticked row
// with the headless importer, one book after the other, and stores them all
// at once, holding the active book's exclusive claim meanwhile. Nothing is
// written before `run`. Every call runs on the GUI thread, hands its heavy
// work to worker threads and never throws.
class QThreadPool;

class LibraryAddBooksService : public QObject {
    Q_OBJECT
public:
    struct Services {
        // Groups the dropped items into folders of media files (null: a FileImportService).
        std::shared_ptr<const FileImporting> fileImporter;
        // Both null while the library is switched off.
        QPointer<LibraryStore> store;
        QPointer<ActiveBookCoordinator> coordinator;
        // The finaliser of every import (null: the importer's default).
        std::shared_ptr<const ImportFinalizing> finalizer;
        // The sort preferences (null: the application's settings service).
        AppSettingsService* settings = nullptr;
        // One new loading service per book (null: a default AudioMetadataService).
        std::function<std::shared_ptr<const AudioMetadataService>()> makeMetadataService;
        // The stored books' source identities (null: read from the store's
        // persistence; nothing when it has none). Runs on a worker thread.
        std::function<LibrarySourceAccess::DuplicateCheckSnapshot()> readSourceIdentities;
    };

    struct Preparation {
        LibraryAddPlan::Plan plan;
        QList<LibraryAddPlan::Candidate> candidates;
        LibraryDuplicateCheck::Snapshot snapshot;
        int videoFilesFound = 0; // video files of the drop; they are not added
        // Dropped items whose access was begun here; the sheet's owner ends it.
        QList<QUrl> scopedRoots;
        static Preparation empty();
    };

    enum class LibraryAddError { libraryUnavailable, busy };
    static QString message(LibraryAddError error);

    // Why a row made no book.
    struct RowFailure {
        QString title;
        std::variant<LibraryAddError, HeadlessBookImporter::ImportError, LibraryFailure> error;
        QString message() const;
    };

    struct Outcome {
        QList<QUuid> created;     // in row order
        QList<RowFailure> failed; // import failures and refusals, then store failures
        // Files that could not be read: those the drop held that no book
        // could take, and those of the ticked books that failed to load.
        int unreadableFiles = 0;
        int videoFilesLeftOut = 0; // video files of the drop; no book takes them
        bool cancelled = false;
        int planned = 0;               // included rows
        bool indexWriteFailed = false; // books stored, "index.json" not written
    };

    // Fraction 0...1 and the title of the book being made; on the GUI thread.
    using Progress = std::function<void(double fraction, const QString& title)>;

    explicit LibraryAddBooksService(Services services, QObject* parent = nullptr);

    AsyncTask<Preparation> prepare(QList<QUrl> urls, LibraryAddPlan::Mode mode);
    AsyncTask<LibraryAddPlan::Plan> plan(QList<LibraryAddPlan::Candidate> candidates,
                                         LibraryDuplicateCheck::Snapshot snapshot, LibraryAddPlan::Mode mode);
    // `isCancelled` is asked before each row; `task` (optional) is also
    // honoured inside each import.
    AsyncTask<Outcome> run(LibraryAddPlan::Plan plan, Progress progress, std::function<bool()> isCancelled,
                           std::shared_ptr<const CancellationToken> task = nullptr);

    // ---- steps
    struct Candidates {
        QList<LibraryAddPlan::Candidate> candidates;
        int videoFilesFound = 0;
    };
    // Audio files of each group scanned into books; the other files counted
    // as video. `unreadable` (audio files the walk left out) go with the
    // candidate whose root holds them; they and the videos of groups that
    // make no book go with the first candidate otherwise.
    static Candidates makeCandidates(const QList<SourceFileGroup>& groups, const QList<QUrl>& unreadable = {});
    AsyncTask<LibraryDuplicateCheck::Snapshot> duplicateSnapshot();
    // The verdict of `files` against `snapshot`, worked out on a worker: the
    // files' paths are resolved on disk, thousands of them for a large book.
    AsyncTask<LibraryDuplicateCheck::Verdict> classify(QList<QUrl> files, LibraryDuplicateCheck::Snapshot snapshot);
    static QList<LibraryAddPlan::Row> includedRows(const LibraryAddPlan::Plan& plan);

    // The workers the add's scans, plans and checks run on (tests hold them busy).
    static QThreadPool& workerPool();

    static constexpr int scanMaxDepth = 3;
    static constexpr int scanMaxFiles = 50000;

private:
    // Reports reach the GUI thread later than the row's start: one that
    // arrives after `currentRow` moved on is dropped, so the fraction never
    // goes back.
    HeadlessBookImporter::Progress reportRowProgress(int row, int rows, const QString& title, Progress progress,
                                                     std::shared_ptr<const int> currentRow);
    AppSettingsService& settings() const;

    Services m_services;
    // The stored books' sources and their index, kept current between adds.
    std::shared_ptr<LibrarySourceAccess::KeptDuplicateSnapshot> m_keptSnapshot =
        std::make_shared<LibrarySourceAccess::KeptDuplicateSnapshot>();
};
