#pragma once

#include "book/BookmarksStore.h"
#include "library/LibraryBookSummary.h"
#include "library/LibraryPathRemapper.h"
#include "library/LibraryStore.h"

#include "model/BookStateDTO.h"
#include "model/BuildRecord.h"
#include "model/ExportSettings.h"
#include "model/Track.h"

#include "platform/Async.h"

#include "ui/library/HeadlessBookImporter.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSettings>
#include <QUrl>
#include <QUuid>

#include <coroutine>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class AudioMetadataService;
class BookMetadataStore;
class BookmarksStore;
class CancellationToken;
class BookmarksUndoManager;
class ChapterViewModel;
class ImportCoordinator;

// Which library book is open in the editor. Opens and closes books, copies a
// stored book into the editor's stores and captures it back, counts edits as
// revisions, records finished builds, reopens the last book at launch and lets
// one long library operation at a time hold the editor.
//
// Opening, closing and bringing an import into the library run one after
// another in the order they were asked for, so every source access started is
// stopped exactly once and the editor always ends with one consistent book.
class ActiveBookCoordinator : public QObject {
    Q_OBJECT
public:
    struct BuildStartToken {
        QUuid bookID;
        std::int64_t revision = 0;
        bool operator==(const BuildStartToken& other) const = default;
    };

    enum class ExclusiveOperation { adoptingBuild, addingBooks, revertingToImport };
    static QString rawValue(ExclusiveOperation operation);

    struct SwitchResult {
        enum class Kind { busy, loadFailed, switched, alreadyActive, busyImporting, busyExporting };
        Kind kind = Kind::switched;
        std::optional<ExclusiveOperation> operation; // busy
        std::optional<QUuid> bookID;                 // loadFailed
        bool operator==(const SwitchResult& other) const = default;
        static SwitchResult of(Kind kind) { return SwitchResult{kind, std::nullopt, std::nullopt}; }
    };

    struct AdoptionResult {
        QUrl target;
        QList<QUrl> trashed;
        QList<QUrl> sharedWithOtherBooks;
        QList<QUrl> trashFailed;
        bool operator==(const AdoptionResult& other) const = default;
    };

    struct LaunchRestoreDecision {
        std::optional<QUuid> restore; // absent: none
        bool operator==(const LaunchRestoreDecision& other) const = default;
    };

    // What the coordinator uses of the import into the editor.
    struct Importer {
        std::function<bool()> isImporting;
        // Stops the running import and its caching pass.
        std::function<void()> cancel;
        static Importer of(ImportCoordinator* coordinator);
    };

    struct Editor {
        std::shared_ptr<BookmarksStore> bookmarks;
        std::shared_ptr<BookMetadataStore> book;
        std::shared_ptr<ChapterViewModel> chapters;
        std::shared_ptr<BookmarksUndoManager> undoManager;
    };

    // `settings` null: the application's user-defaults store.
    ActiveBookCoordinator(LibraryStore* store, Editor editor, Importer importer, std::function<void()> onStopPlayback,
                          std::function<void()> onCloseBookWindows, QSettings* settings = nullptr,
                          QObject* parent = nullptr);
    ~ActiveBookCoordinator() override;

    void setSingleExportTest(std::function<bool()> test) { m_isSingleExportActive = std::move(test); }
    bool isSingleExportActive() const { return m_isSingleExportActive(); }

    // ---- state
    LibraryStore& store() const { return *m_store; }
    const std::optional<QUuid>& currentBookID() const { return m_currentBookID; }
    std::int64_t currentRevision() const { return m_currentRevision; }
    std::int64_t currentBuiltRevision() const { return m_currentBuiltRevision; }
    const QDateTime& currentCreatedAt() const { return m_currentCreatedAt; }
    const QDateTime& currentEditedAt() const { return m_currentEditedAt; }
    const std::optional<ExportSettings>& currentSettings() const { return m_currentSettings; }
    const std::optional<BuildRecord>& currentLastBuild() const { return m_currentLastBuild; }
    const std::optional<ExclusiveOperation>& exclusiveOperation() const { return m_exclusiveOperation; }
    const QList<QUrl>& accessedURLs() const { return m_accessedURLs; }
    quint64 lastFingerprint() const { return m_lastFingerprint; }
    std::optional<BuildStartToken> buildStartToken() const;

    // ---- primitives
    std::optional<BookStateDTO> captureState() const;
    quint64 fingerprint() const;
    void loadStores(const BookStateDTO& state);
    // What the editor's stores take of a stored book: made on any thread, so
    // opening a book of thousands of chapters does not order its tracks or
    // summarise its chapters on the window's thread.
    struct LoadedChapters {
        QList<Track> tracks;
        std::vector<qsizetype> naturalOrder;
        BookmarksStore::PreparedBookmarks bookmarks;
    };
    static LoadedChapters prepareChapters(const QList<Bookmark>& bookmarks);
    // As loadStores(state), with `chapters` made of the state's chapters.
    void loadStores(const BookStateDTO& state, const LoadedChapters& chapters);
    bool beginExclusiveOperation(ExclusiveOperation operation, const std::optional<QUuid>& bookID);
    // Clears the claim only while it still holds `operation`.
    void endExclusiveOperation(ExclusiveOperation operation);
    bool isImportInProgress() const;
    // The open book's files, each once, in first-use order; with a `limit`,
    // only the first `limit` of them (the walk ends there).
    QList<QUrl> currentSourceURLs(qsizetype limit = -1) const;

    // ---- switching and closing
    AsyncTask<SwitchResult> switchTo(QUuid bookID);
    AsyncTask<> closeActiveBook();
    void clearEditor();

    // ---- saving, edits, builds, launch
    void noteEdit();
    AsyncTask<> flushPendingSave();
    AsyncTask<> recordBuildFinished(BuildStartToken token, QList<std::pair<QUrl, BuildRecord::Output::Kind>> outputs,
                                    OutputFormat format);
    // The book's last build, its files rewritten in place by the application
    // (the record remembers them as they are now): stored in place of the
    // one stored, build date and revision kept.
    AsyncTask<> rememberLastBuild(QUuid bookID, BuildRecord record);
    AsyncTask<> saveEditorAsNewBook(QList<QUrl> sourceURLs);
    // ---- export settings and the built file
    void storeExportSettings(const ExportSettings& settings);
    bool absorbsNextSettingsUpdate() const { return m_absorbNextSettingsUpdate; }
    struct AdoptionKeys {
        QSet<QString> otherBooksKeys;
        QSet<QString> otherBooksFileNames;
        QSet<QString> ownStoredKeys;
    };
    // Puts the built file in the place of the book's former sources: editor,
    // stored bookmarks, stored record; then the trash, access and reachability.
    // Nothing when nothing was adopted (the record and bookmarks are as before).
    AsyncTask<std::optional<AdoptionResult>> adoptBuild(QUuid bookID, QUrl target, QList<Track> tracks,
                                                        bool moveOriginalsToTrash, AdoptionKeys keys);
    // Moves a file to the trash; true when nothing is left at its path.
    void setTrashMover(std::function<bool(const QUrl&)> mover) { m_moveToTrash = std::move(mover); }

    // ---- revert to import and relinked sources
    enum class RevertBlocker { noSources, unavailable, attention, sidecar, queued };
    struct RevertOutcome {
        enum class Kind {
            reverted,
            refused,
            partiallyUnreadable,
            notActive,
            busy,
            busyImporting,
            busyExporting,
            unreadable,
            repairCopy,
            cancelled,
            saveFailed
        };
        Kind kind = Kind::reverted;
        int sourceCount = 0;                  // reverted
        std::optional<RevertBlocker> blocker; // refused
        int unreadableCount = 0;              // partiallyUnreadable
        int totalCount = 0;                   // partiallyUnreadable
        bool operator==(const RevertOutcome& other) const = default;
        static RevertOutcome of(Kind kind) { return RevertOutcome{kind, 0, std::nullopt, 0, 0}; }
    };
    // Reads the open book's source files again as if they were dropped anew
    // and puts the result in place of its chapters and metadata, keeping its
    // identity, settings, build history and creation date. Changes nothing
    // unless every file reads back as itself and the chapter layout can be
    // made again; a failed save is rolled back. `sortOptions` absent: the
    // settings' choice. `cancellation` stops the re-reading.
    AsyncTask<RevertOutcome> revertToImport(QUuid bookID, bool isQueued,
                                            std::optional<HeadlessBookImporter::SortOptions> sortOptions = std::nullopt,
                                            std::shared_ptr<const CancellationToken> cancellation = nullptr);
    // The open book's stored paths were rewritten through `moves`: the editor
    // follows, and source access and reachability are taken up again.
    AsyncTask<> applyRelinkedState(QUuid bookID, QList<LibraryPathRemapper::Move> moves);
    // The reader a revert loads the files with, and an opening book's suspect
    // format caches are read again with; unset: a new default one each time.
    void setRevertMetadataService(std::function<std::shared_ptr<const AudioMetadataService>()> make)
    {
        m_makeRevertMetadataService = std::move(make);
    }

    static LaunchRestoreDecision decideLaunchRestore(bool libraryEnabled, const std::vector<LibraryBookSummary>& summaries,
                                                     bool startWithLastBook, const std::optional<QUuid>& remembered);
    AsyncTask<> restoreLastActiveBook();

signals:
    void exclusiveOperationChanged();
    void currentBookChanged();
    // Imported content could not be stored as a library book; the editor keeps it.
    void importNotAdded(const QString& message);

private:
    // One opening, closing or new book at a time, in arrival order.
    class SerialTurn;
    struct TurnAwaiter {
        ActiveBookCoordinator* owner;
        bool await_ready();
        void await_suspend(std::coroutine_handle<> handle);
        void await_resume() { }
    };
    TurnAwaiter waitForTurn() { return TurnAwaiter{this}; }
    void leaveTurn();

    void setCurrentBook(const std::optional<QUuid>& id);
    void copyRecordFields(const BookStateDTO& state);
    void resetRecordFields();
    AsyncTask<> stopAccess(QUuid book);
    AsyncTask<SwitchResult> switchToInTurn(QUuid bookID);

    AsyncTask<> restoreSourceBookmarks(QUuid book, std::optional<QByteArray> bytes);
    AsyncTask<RevertOutcome> revertInClaim(QUuid bookID, QList<QUrl> sources,
                                           std::optional<HeadlessBookImporter::SortOptions> sortOptions,
                                           std::shared_ptr<const CancellationToken> cancellation);

    QPointer<LibraryStore> m_store;
    std::function<bool(const QUrl&)> m_moveToTrash;
    std::function<std::shared_ptr<const AudioMetadataService>()> m_makeRevertMetadataService;
    Editor m_editor;
    Importer m_importer;
    std::function<void()> m_onStopPlayback;
    std::function<void()> m_onCloseBookWindows;
    std::function<bool()> m_isSingleExportActive = [] { return false; };
    QSettings* m_settings = nullptr;
    std::unique_ptr<QSettings> m_ownSettings;

    std::optional<QUuid> m_currentBookID;
    std::int64_t m_currentRevision = 0;
    std::int64_t m_currentBuiltRevision = 0;
    QDateTime m_currentCreatedAt;
    QDateTime m_currentEditedAt;
    std::optional<ExportSettings> m_currentSettings;
    std::optional<BuildRecord> m_currentLastBuild;
    std::optional<ExclusiveOperation> m_exclusiveOperation;
    bool m_absorbNextSettingsUpdate = false;
    // The book before each counted change of its export settings since its
    // last other edit, oldest first: settings changed back to one of these
    // are no change, and the changes counted since are taken back.
    struct SettingsBaseline {
        std::optional<ExportSettings> settings;
        std::int64_t revision = 0;
        QDateTime editedAt;
    };
    std::vector<SettingsBaseline> m_settingsBaselines;
    QList<QUrl> m_accessedURLs;
    quint64 m_lastFingerprint = 0;
    // Set while the editor is emptied or filled with a book: its change
    // signals then are not edits of the book that is (still) open.
    int m_replacingEditor = 0;

    bool m_inTurn = false;
    std::deque<std::coroutine_handle<>> m_waiting;
    // The cover's encoded bytes while the image is unchanged.
    mutable std::optional<std::pair<qint64, QByteArray>> m_coverCache;
};
