#pragma once

#include "app/QuitWarning.h"
#include "app/Dependencies.h"
#include "export/replace/BuildJournal.h"
#include "platform/RecoveryNotices.h"

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QUrl>

#include <functional>
#include <memory>

template <class T>
class AsyncTask;
class QTimer;
class ActiveBookCoordinator;
namespace QueueWiring {
struct Wired;
}
class BookMetadataAutoSaver;
class BookMetadataStore;
class BookmarksAutoSaver;
class BookmarksStore;
class BookmarksUndoManager;
class ChapterViewModel;
class FileOpenInbox;
class ImportCoordinator;
enum class ImportOrigin;
class LibraryStore;
class QKeyEvent;
class MainWindow;
class PlaybackEngineFactory;
class SourceReachabilityMonitor;
struct ExportHardwareFacts;

// The application object: owns the open book's long-lived state objects,
// builds the live service container once, shows the main window with its
// menus, takes files opened from outside, and runs the one quit path (warning
// while work runs, cancelling it on "Quit Anyway", the clean-up at the end).
class AppController : public QObject {
    Q_OBJECT
public:
    // `store` is the preferences store (the application's own when none).
    explicit AppController(std::shared_ptr<QSettings> store = nullptr, QObject* parent = nullptr);
    ~AppController() override;

    // Start-up: legacy keys, background warm-ups, the machine facts of the
    // export, the diagnostic log window, live container, main window, launch
    // step, start-up log line.
    void start();

    // The player the live container's player store drives (none: Qt
    // Multimedia). Set before start().
    void setPlaybackEngines(std::shared_ptr<PlaybackEngineFactory> engines) { m_playbackEngines = std::move(engines); }

    // The machine facts the export's diagnostics and speed test use, read
    // from the system by the export's hardware service.
    static ExportHardwareFacts systemHardwareFacts();

    // The library folder (none: the application's own). Set before start().
    void setLibraryFolder(std::optional<QString> folder) { m_libraryFolder = std::move(folder); }

    // Files opened from outside; they reach the inbox and are imported together.
    void openFiles(const QList<QUrl>& urls);
    // The inbox handler: keeps folders and supported audio or video files and
    // hands them to the import of the open book.
    void importOpenedFiles(const QList<QUrl>& urls);
    // Folders and files with a supported audio or video extension, in order.
    static QList<QUrl> importableOpenedFiles(const QList<QUrl>& urls);
    // Library mode: opens the stored book that `audio` already is (all of its
    // files, or some of them) in place of an import that would copy it; true
    // when that book is open afterwards. Files for the open book from the
    // editor are left to join it.
    AsyncTask<bool> openStoredBook(QList<QUrl> audio, ImportOrigin origin);

    // The one quit path. Warns while work runs; "Keep ..." cancels the quit;
    // "Quit Anyway" cancels the running work, waits for its rollback, then
    // ends the event loop. Returns false when the quit was refused.
    bool requestQuit();
    bool isQuitting() const { return m_quitting; }

    // Opens the main window (or brings it forward): the window opener.
    void openWindow(const QString& identifier);
    // Brings the first visible titled window forward that is not auxiliary,
    // else asks for the main window.
    void showMainWindow();

    // Asks whether to quit despite `warning`; true for "Quit Anyway".
    using QuitPrompt = std::function<bool(const QuitWarning& warning)>;
    void setQuitPrompt(QuitPrompt prompt) { m_quitPrompt = std::move(prompt); }
    // How long "Quit Anyway" waits for a rollback before quitting regardless.
    void setRollbackTimeLimitMs(int ms) { m_rollbackLimitMs = ms; }

    MainWindow* mainWindow() const;
    const std::shared_ptr<BookmarksStore>& bookmarks() const { return m_bookmarks; }
    const std::shared_ptr<BookMetadataStore>& book() const { return m_book; }
    const std::shared_ptr<BookmarksUndoManager>& undoManager() const { return m_undoManager; }
    const std::shared_ptr<ChapterViewModel>& chapters() const { return m_chapters; }
    // The one import road into the open book (made with the live container).
    ImportCoordinator* importCoordinator() const { return m_importer.get(); }
    QSettings& settings() const { return *m_store; }
    bool libraryEnabled() const;
    // Library mode: the objects the main window's start-up made (none with
    // the library switched off, or while the start-up still runs).
    LibraryStore* libraryStore() const { return m_libraryStore.get(); }
    ActiveBookCoordinator* activeBook() const { return m_activeBook.get(); }
    SourceReachabilityMonitor* reachabilityMonitor() const { return m_reachabilityMonitor.get(); }
    // The main window's start-up has ended (in library mode: the library is
    // wired and the last book reopened).
    bool isStartUpFinished() const { return m_startUpFinished; }

    // The diagnostic log window's own shortcut (Ctrl+Alt+Shift+0, also when
    // the layout turns Shift+0 into another character): opens the export
    // diagnostic log and consumes the key.
    static bool isDiagnosticLogShortcut(const QKeyEvent& event);

    static constexpr const char* mainWindowIdentifier = "main";
    // The longest the end of the process waits for the sound to fade out.
    static constexpr int quitFadeLimitMs = 500;
    static const QStringList& auxiliaryWindowIdentifiers();

signals:
    // Files accepted from outside, handed to the import (after filtering).
    void openedFilesReadyForImport(const QList<QUrl>& urls);
    // "Quit Anyway" chose to stop running work; emitted before waiting.
    void cancellingRunningWork();
    // The main window's start-up has ended (see isStartUpFinished()).
    void startUpFinished();
    // The quit path is done; the event loop ends next.
    void willTerminate();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The key the Quit menu item has on this desktop.
    bool isQuitShortcut(const QKeyEvent& event) const;

private:
    void installLiveContainer();
    void mainWindowStartUp();
    AsyncTask<void> wireLibrary();
    void attachAutoSavers();
    QMessageBox* showLibraryAlert(const QString& name, const QString& title, const QString& message);
    // A file an interrupted build held came back beside the file that took its name.
    void tellKeptAside(const QString& name, const QString& keptAs);
    // A build found its name holding another file (one of the book's last
    // build changed outside Tolvane since, or a file that took the name of a
    // retried build) and built the book beside it.
    void tellBuiltBeside(const BuildJournal::Notice& notice);
    // A damaged file of the application's own, or a data folder it cannot
    // write: all of a start in one alert, in the interface's language.
    void tellRecovery(const RecoveryNotices::Notice& notice);
    void launchRestore();
    void finishQuit();
    AsyncTask<void> saveLibraryThenQuit();
    void endProcess();
    void terminateCleanUp();

    std::shared_ptr<QSettings> m_store;
    std::shared_ptr<BookmarksStore> m_bookmarks;
    std::shared_ptr<BookMetadataStore> m_book;
    std::shared_ptr<BookmarksUndoManager> m_undoManager;
    std::shared_ptr<ChapterViewModel> m_chapters;
    std::unique_ptr<ImportCoordinator> m_importer;
    std::unique_ptr<BookmarksAutoSaver> m_autoSaver;
    std::unique_ptr<BookMetadataAutoSaver> m_metadataAutoSaver;
    std::optional<Dependencies> m_dependencies;
    std::shared_ptr<PlaybackEngineFactory> m_playbackEngines;
    std::optional<QString> m_libraryFolder;
    std::shared_ptr<LibraryStore> m_libraryStore;
    std::shared_ptr<ActiveBookCoordinator> m_activeBook;
    std::unique_ptr<SourceReachabilityMonitor> m_reachabilityMonitor;
    std::shared_ptr<QueueWiring::Wired> m_queue;
    bool m_wiringLibrary = false;
    bool m_startUpFinished = false;
    bool m_savingForQuit = false;
    QPointer<MainWindow> m_mainWindow;
    QPointer<QMessageBox> m_keptAsideAlert;
    QPointer<QMessageBox> m_changedOutsideAlert;
    QPointer<QMessageBox> m_nameTakenAlert;
    QPointer<QMessageBox> m_recoveryAlert;
    QList<RecoveryNotices::Notice> m_recoveryNotices;
    QuitPrompt m_quitPrompt;
    bool m_didRestoreThisLaunch = false;
    bool m_quitting = false;
    bool m_askingToQuit = false;
    bool m_terminated = false;
    int m_pendingRollbacks = 0;
    int m_rollbackLimitMs = 120000;
    // Started when a window closes: once what it showed is gone, the pages
    // freed with it go back to the system.
    QTimer* m_releaseAfterClose = nullptr;
};
