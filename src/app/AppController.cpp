#include "app/AppController.h"
#include "app/QueueWiring.h"
#include "app/ExportWindowWiring.h"

#include "app/AppMenus.h"
#include "app/LibrarySheetsWiring.h"
#include "app/FileOpenInbox.h"
#include "app/InterfaceFont.h"
#include "app/LocalizationManager.h"
#include "app/SettingsWiring.h"
#include "app/SupportEmail.h"
#include "ui/components/WindowOwner.h"
#include "ui/export/ExportBuildDialogs.h"
#include "ui/editor/BookMetadataEditorWindow.h"
#include "book/AutoSavers.h"
#include "book/BookMetadataStore.h"
#include "book/BookPersistence.h"
#include "book/BookmarksStore.h"
#include "book/BookmarksUndoManager.h"
#include "book/ChapterViewModel.h"
#include "book/PlaybackServices.h"
#include "book/PlayerStore.h"
#include "book/ReplacedFileLengths.h"
#include "export/HardwareInfo.h"
#include "export/replace/BuildJournal.h"
#include "export/replace/RecoveredOriginals.h"
#include "platform/ExportDiagnosticLogger.h"
#include "platform/ExportHardwareFacts.h"
#include "import/AudioMetadataService.h"
#include "import/SupportedMediaTypes.h"
#include "import/tags/LanguageCodeMapper.h"
#include "library/LibraryPersistence.h"
#include "library/LibraryStore.h"
#include "library/SourceReachabilityMonitor.h"
#include "media/ChildProcessReaper.h"
#include "export/build/ExportSourceCopies.h"
#include "media/FileRepairService.h"
#include "model/AppSettingsService.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "ui/DiagnosticLogWindow.h"
#include "ui/KeyboardShortcutMonitor.h"
#include "ui/components/ControlKeys.h"
#include "ui/components/FocusChain.h"
#include "ui/components/FocusRingStyle.h"
#include "ui/components/AccessibleTree.h"
#include "ui/components/Mnemonics.h"
#include "ui/components/TabKeys.h"
#include "ui/whatsnew/WhatsNewCoordinator.h"
#include "ui/whatsnew/WhatsNewWindow.h"
#include "app/MainWindow.h"
#include "platform/FreedMemory.h"
#include "ui/import/ImportCoordinator.h"
#include "ui/import/ImportTexts.h"
#include "ui/import/ExtractedAudioCleanup.h"
#include "ui/library/ActiveBookCoordinator.h"
#include "ui/library/LibraryAddBooksService.h"
#include "platform/WorkArea.h"
#include "platform/BackgroundWrittenSettings.h"

#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSysInfo>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>

namespace app_controller_detail {

void startupLog(const QString& message)
{
    Log::info(QStringLiteral("Startup"), message);
    // An open diagnostic-log session shows what the running application does
    // (files handed over by a second start, imports begun); idle, it drops it.
    ExportDiagnosticLogger::shared().log(QStringLiteral("[Startup] ") + message);
}

// The X keycode (evdev code + 8) of the key that carries "0" in the digit
// row; layouts that turn Shift+0 into another character keep it.
constexpr quint32 digitRowZeroScanCode = 19;

bool defaultQuitPrompt(const QuitWarning& warning)
{
    QMessageBox box(QMessageBox::Warning, warning.title, warning.title);
    box.setInformativeText(warning.informativeText);
    QPushButton* keep = box.addButton(warning.keepButton, QMessageBox::RejectRole);
    QPushButton* quit = box.addButton(warning.quitButton, QMessageBox::DestructiveRole);
    box.setDefaultButton(keep);
    box.setWindowModality(Qt::ApplicationModal);
    WindowOwner::attach(&box);
    box.exec();
    return box.clickedButton() == quit;
}

} // namespace app_controller_detail

AppController::AppController(std::shared_ptr<QSettings> store, QObject* parent)
    : QObject(parent), m_store(store ? std::move(store) : std::make_shared<BackgroundWrittenSettings>())
{
    // The open book's state objects, made once and kept for the process.
    m_book = std::make_shared<BookMetadataStore>();
    m_bookmarks = std::make_shared<BookmarksStore>();
    m_undoManager = std::make_shared<BookmarksUndoManager>();
    m_chapters = std::make_shared<ChapterViewModel>();
    // A segment list may name any file of the open book's own track list.
    m_bookmarks->setSourceTracksProvider([chapters = std::weak_ptr<ChapterViewModel>(m_chapters)] {
        const auto model = chapters.lock();
        return model ? model->tracks() : QList<Track>();
    });
    // The chapter view model loads with an audio metadata service of its own.
    m_chapters->setMetadataService(std::make_shared<AudioMetadataService>());
    if (qApp)
        connect(qApp, &QCoreApplication::aboutToQuit, this, &AppController::terminateCleanUp);
    m_releaseAfterClose = new QTimer(this);
    m_releaseAfterClose->setSingleShot(true);
    m_releaseAfterClose->setInterval(1000);
    connect(m_releaseAfterClose, &QTimer::timeout, this, [] { FreedMemory::release(); });
}

AppController::~AppController()
{
    FileOpenInbox::shared().setHandler({});
    BuildJournal::setNoticeHandler({});
    RecoveryNotices::setHandler({});
    delete m_mainWindow.data();
    // The library's objects go with this object, and with them the library lock.
    if (m_libraryStore)
        Dependencies::update([](Dependencies& d) {
            d.libraryStore.reset();
            d.activeBookCoordinator.reset();
            d.libraryAddBooksService.reset();
            d.storeExportSettings = {};
        });
    m_reachabilityMonitor.reset();
    m_activeBook.reset();
    m_libraryStore.reset();
    // The container's import slots point at this object.
    if (m_importer)
        Dependencies::update([](Dependencies& d) {
            d.startImport = {};
            d.startOutsideImport = {};
            d.isImporting = {};
        });
}

const QStringList& AppController::auxiliaryWindowIdentifiers()
{
    static const QStringList ids{QStringLiteral("export.window"), QStringLiteral("metadata.editor.window"),
                                 QStringLiteral("metadata.lookup.window"), QStringLiteral("queue.window")};
    return ids;
}

MainWindow* AppController::mainWindow() const
{
    return m_mainWindow;
}

bool AppController::libraryEnabled() const
{
    return m_store->value(QStringLiteral("library.enabled"), false).toBool();
}

void AppController::start()
{
    AppSettingsService(m_store).migrateLegacyKeys();
    // The saved language is applied, and its text table read, before the
    // first window or menu is built: a start in any language shows it
    // everywhere from the first frame (one table is a few milliseconds).
    LocalizationManager::shared();
    Localization::shared().preload();
    // The font follows the language too, at this start and at every switch.
    InterfaceFont::follow();
    // The language-name index and the other languages' text tables are
    // costly; they are read off the main thread once, a moment after the
    // window is up, so start-up does not share the processor with them (a
    // reader that needs them first reads them itself).
    QTimer::singleShot(1000, this, [] {
        QThreadPool::globalInstance()->start([] { LanguageCodeMapper::warmUp(); });
        LocalizationManager::prewarmLanguageTables();
    });
    // Repair folders of an earlier run that nothing refers to any more.
    QThreadPool::globalInstance()->start(
        [] { FileRepairService::shared().cleanupStaleRepairDirectories([](const QString&) { return false; }); });

    // The export's diagnostics and speed test read the machine through the
    // export's own hardware service.
    ExportHardwareFacts::installProvider(&AppController::systemHardwareFacts);
    // Visible diagnostic-log sessions show in the live log window.
    DiagnosticLogWindow::install();

    app_controller_detail::startupLog(QStringLiteral("%1 · %2 · locale %3")
                                          .arg(SupportEmail::buildTag(), QSysInfo::prettyProductName(),
                                               QLocale().name()));
    if (qApp)
        qApp->installEventFilter(this);
    // Screen readers read every window in the order the eye reads it.
    AccessibleTree::install();
    // Every dialog's buttons get mnemonics unique in the dialog.
    Mnemonics::DialogWatcher::install();
    // Every alert opens over its window, not at the screen's corner or centre.
    WindowOwner::placeAlertsOverTheirWindows();
    // Every window: Tab in reading order, the default button focused at once.
    FocusChain::Watcher::install();
    // A focused control keeps its own Space and Return; key releases stay in
    // the window of their press; Shift+F10 opens context menus.
    ControlKeys::Watcher::install();
    // Tabbed windows change tabs with Ctrl+Tab and Ctrl+PageDown (and back).
    TabKeys::Watcher::install();
    // A focused push button shows a ring, unlike the default button's mark.
    FocusRingStyle::install();

    // Soundtracks of videos from an earlier run that no stored book needs.
    ExtractedAudioCleanup::atLaunch(*m_store);

    installLiveContainer();
    openWindow(QString::fromLatin1(mainWindowIdentifier));
    mainWindowStartUp();
    launchRestore();

    // The release notes open by themselves on the first launch of a newer
    // version, once the main window is up.
    WhatsNewWindow::setActions({[](const QString& subject, const QString& body) {
                                    return SupportEmail::composeURL(subject, body);
                                },
                                {}});
    DefaultWhatsNewCoordinator::shared().useSettings(m_store);
    QTimer::singleShot(0, this, [] { DefaultWhatsNewCoordinator::shared().checkForUpdate(); });
}

void AppController::installLiveContainer()
{
    if (m_dependencies)
        return;
    Dependencies::LiveOptions options;
    options.settings = m_store.get();
    options.playbackEngines = m_playbackEngines;
    Dependencies container = Dependencies::live(m_bookmarks, m_book, options);
    container.bookmarksUndoManager = m_undoManager;
    container.chapterViewModel = m_chapters;

    // The import coordinator over the container's import service and an
    // audio metadata service of its own.
    ImportCoordinator::Services importServices;
    if (const auto* importer = dynamic_cast<const DefaultImportService*>(container.importService.get()))
        importServices.fileImporter = importer->fileImportService();
    importServices.loader = std::make_shared<DefaultImportTrackLoader>(std::make_shared<AudioMetadataService>());
    // Imports are refused while a library operation rewrites the open book.
    importServices.exclusiveOperationRunning = [this] {
        return m_activeBook && m_activeBook->exclusiveOperation().has_value();
    };
    m_importer = std::make_unique<ImportCoordinator>(importServices);
    container.startImport = [this](const QList<QUrl>& urls) {
        m_importer->startImport(urls, m_chapters, m_book, m_bookmarks, m_undoManager);
    };
    container.startOutsideImport = [this](const QList<QUrl>& urls) {
        m_importer->startImport(urls, m_chapters, m_book, m_bookmarks, m_undoManager, ImportOrigin::outside);
    };
    // Soundtracks that only the dropped part of the edit history held go.
    m_importer->followHistory(m_undoManager, [chapters = m_chapters, bookmarks = m_bookmarks] {
        QList<Track> tracks = chapters->tracks();
        for (const Bookmark& chapter : bookmarks->bookmarks())
            tracks += chapter.tracks;
        return tracks;
    });
    container.isImporting = [this] { return m_importer && m_importer->isImporting(); };
    ExportWindowWiring::install(*this, container);
    if (container.playerStore) {
        // A file replaced since the book read it shows its new length once it plays.
        new ReplacedFileLengths(m_bookmarks.get(), m_chapters.get(), container.playerStore.get(),
                                m_chapters->metadataService(), container.playerStore.get());
        // Without a sound device nothing plays; the user is told why.
        connect(container.playerStore.get(), &PlayerStore::audioOutputMissing, this, [] {
            AppAlerts::showInfo(
                [] { return Localization::text("alert.no.audio.output.title", "No Audio Output"); },
                [] {
                    return Localization::text("alert.no.audio.output.message",
                                              "Nothing can be played because no audio output is available. Connect a "
                                              "sound device or start the sound server, then try again.");
                });
        });
        // What played stopped by itself (the sound output went away): the
        // user is told, and Play goes on from there.
        connect(container.playerStore.get(), &PlayerStore::playbackInterrupted, this, [] {
            AppAlerts::showInfo(
                [] { return Localization::text("alert.playback.interrupted.title", "Playback Stopped"); },
                [] {
                    return Localization::text("alert.playback.interrupted.message",
                                              "Playback stopped because the sound output went away; press Play to go "
                                              "on from where it stopped.");
                });
        });
        // A file of the book that could not be played as the book went on
        // to it was skipped; the user is told which one.
        connect(container.playerStore.get(), &PlayerStore::fileSkipped, this, [](const QUrl& url, bool wentOn) {
            const QString name = url.isLocalFile() ? QFileInfo(url.toLocalFile()).fileName() : url.toDisplayString();
            AppAlerts::showInfo(
                [] { return Localization::text("alert.playback.file.skipped.title", "File Skipped"); },
                [name, wentOn] {
                    return ImportTexts::fill(
                        wentOn ? Localization::text(
                                     "alert.playback.file.skipped.message",
                                     "\u201C%@\u201D could not be read, so playback went on with the file after it.",
                                     "%@ is the file's name")
                               : Localization::text("alert.playback.file.skipped.last.message",
                                                    "\u201C%@\u201D could not be read, so playback stopped.",
                                                    "%@ is the file's name; no file follows it"),
                        {name});
                });
        });
    }
    Dependencies::replaceShared(container);
    m_dependencies = container;
}

void AppController::mainWindowStartUp()
{
    // The library is wired once per process; a library that could not be
    // opened leaves the slot empty, so a later showing tries again.
    if (libraryEnabled() && !m_activeBook && !m_wiringLibrary) {
        wireLibrary();
        return;
    }
    attachAutoSavers();
    m_startUpFinished = true;
    emit startUpFinished();
}

AsyncTask<> AppController::wireLibrary()
{
    m_wiringLibrary = true;
    QPointer<AppController> self(this);
    std::shared_ptr<LibraryPersistence> persistence;
    try {
        persistence = std::make_shared<LibraryPersistence>(m_libraryFolder, false);
        if (persistence->folderNotWritable())
            RecoveryNotices::post({persistence->rootURL(),
                                   [root = persistence->rootURL()] {
                                       return Localization::text(
                                                  "recovery.dataFolder.readOnly",
                                                  "Tolvane cannot write its data folder \u201C%@\u201D. Your library "
                                                  "opens as it was saved, but nothing you change in it is saved "
                                                  "until the folder can be written again.",
                                                  "Start alert line: the library's folder is read-only; %@ is its "
                                                  "path")
                                           .replace(QStringLiteral("%@"), root);
                                   },
                                   {},
                                   RecoveryNotices::Notice::Kind::notWritable});
    } catch (const std::exception& error) {
        // Plain mode for this run; nothing is shown.
        Log::info(QStringLiteral("Library"), QStringLiteral("The library could not be opened: %1")
                                                 .arg(QString::fromLocal8Bit(error.what())));
        m_wiringLibrary = false;
        attachAutoSavers();
        m_startUpFinished = true;
        emit startUpFinished();
        co_return;
    }
    // The store's backend keeps the persistence alive for as long as it lives.
    std::shared_ptr<LibraryStoreBackend> backend(new PersistenceStoreBackend(*persistence),
                                                 [persistence](PersistenceStoreBackend* b) { delete b; });
    auto store = std::make_shared<LibraryStore>(backend, std::chrono::milliseconds(700));
    // Handed over in a shared box: a list of 100,000 books is not copied out of the future.
    const std::shared_ptr<std::vector<LibraryBookSummary>> loaded = co_await awaitFuture(
        persistence->run([](LibraryPersistence& p) {
            return std::make_shared<std::vector<LibraryBookSummary>>(p.loadIndex(false));
        }),
        store.get());
    std::vector<LibraryBookSummary> summaries = std::move(*loaded);
    // The leftovers of interrupted saves go once the list is read, on the
    // same serial executor as every write, a portion of folders at a time.
    persistence->sweepLeftoversInPortions();
    if (!self)
        co_return;
    store->setSummaries(std::move(summaries));
    co_await store->backfillSummaries();
    if (!self)
        co_return;

    auto coordinator = std::make_shared<ActiveBookCoordinator>(
        store.get(), ActiveBookCoordinator::Editor{m_bookmarks, m_book, m_chapters, m_undoManager},
        ActiveBookCoordinator::Importer::of(m_importer.get()),
        [] {
            if (const auto player = Dependencies::shared().playerService)
                player->stop();
        },
        [] {
            // The export window closes here once it exists.
            BookMetadataEditorWindow::close();
        },
        m_store.get());
    // A single export of the build queue holds the open book (none without a queue).
    coordinator->setSingleExportTest([] {
        const Dependencies d = Dependencies::shared();
        return d.queueActivity && d.queueActivity().singleExportActive;
    });
    m_libraryStore = store;
    m_activeBook = coordinator;
    const std::weak_ptr<ActiveBookCoordinator> weakCoordinator = coordinator;
    Dependencies::update([&](Dependencies& d) {
        d.libraryStore = store;
        d.activeBookCoordinator = coordinator;
        d.libraryAddBooksService = LibrarySheetsWiring::makeAddBooksService(d, store.get(), coordinator.get());
        // The export window hands the open book's changed export settings here.
        d.storeExportSettings = [weakCoordinator](const ExportSettings& settings) {
            if (const auto c = weakCoordinator.lock())
                c->storeExportSettings(settings);
        };
    });
    m_reachabilityMonitor = std::make_unique<SourceReachabilityMonitor>(store.get(), std::chrono::milliseconds(1000));
    m_queue = QueueWiring::wire(persistence, store, coordinator);

    // The user hears of a failed save once per run, and of an import that
    // could not become a library book.
    connect(store.get(), &LibraryStore::saveFailed, this, [this](const QString& message) {
        showLibraryAlert(QStringLiteral("library.saveFailedAlert"),
                         Localization::text("library.save.failed.title", "Your changes could not be saved"),
                         message + QLatin1Char('\n')
                             + Localization::text("library.save.failed.message",
                                                  "Tolvane keeps your changes and tries again with the next change "
                                                  "and when you quit."));
    });
    connect(coordinator.get(), &ActiveBookCoordinator::importNotAdded, this, [this](const QString& message) {
        showLibraryAlert(QStringLiteral("library.importNotAddedAlert"),
                         Localization::text("library.import.notAdded.title", "The import was not added to the library"),
                         message);
    });
    if (m_importer) {
        m_importer->setOnImportCompleted([weakCoordinator](const QList<QUrl>& urls) {
            if (const auto c = weakCoordinator.lock())
                c->saveEditorAsNewBook(urls);
        });
        // The importer is this object's own: it never outlives it.
        m_importer->setStoredBookOpener(
            [this](QList<QUrl> audio, ImportOrigin origin) { return openStoredBook(std::move(audio), origin); });
    }
    if (m_mainWindow && m_mainWindow->menus())
        m_mainWindow->menus()->refreshEnabledStates();

    co_await coordinator->restoreLastActiveBook();
    if (!self)
        co_return;
    store->refreshAllReachability();
    m_wiringLibrary = false;
    attachAutoSavers();
    m_startUpFinished = true;
    emit startUpFinished();
    // Reading a large index leaves the parts it was parsed in freed on every worker.
    FreedMemory::release();
}

void AppController::attachAutoSavers()
{
    const Dependencies d = Dependencies::shared();
    if (m_activeBook) {
        // Library mode: every change of the open book counts as an edit of it.
        QPointer<ActiveBookCoordinator> coordinator(m_activeBook.get());
        auto noteEdit = [coordinator] {
            if (coordinator)
                coordinator->noteEdit();
        };
        m_autoSaver = std::make_unique<BookmarksAutoSaver>(m_bookmarks.get(), true, false,
                                                           [noteEdit](const QList<Bookmark>&) { noteEdit(); });
        m_metadataAutoSaver = std::make_unique<BookMetadataAutoSaver>(m_book.get(), noteEdit, d.metadataPersistence);
        return;
    }
    m_autoSaver = std::make_unique<BookmarksAutoSaver>(
        m_bookmarks.get(), true, true, [snapshot = d.snapshotService](const QList<Bookmark>&) {
            if (snapshot)
                snapshot->saveSnapshot();
        });
    m_metadataAutoSaver = std::make_unique<BookMetadataAutoSaver>(m_book.get(), nullptr, d.metadataPersistence);
}

QMessageBox* AppController::showLibraryAlert(const QString& name, const QString& title, const QString& message)
{
    // Over the window in use (the Build window as a build ends), which it
    // blocks and takes the keyboard from; else over the main window.
    QWidget* owner = WindowOwner::current();
    auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::Ok,
                                owner ? owner : static_cast<QWidget*>(m_mainWindow));
    box->setObjectName(name);
    box->setInformativeText(message);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return box;
}

void AppController::tellKeptAside(const QString& name, const QString& keptAs)
{
    const QString line = Localization::text("recovery.keptAside.item", "“%1$@” in “%3$@” is now “%2$@”.",
                                            "One file an interrupted build held: its name, its new name, its folder")
                             .replace(QStringLiteral("%1$@"), name)
                             .replace(QStringLiteral("%2$@"), QFileInfo(keptAs).fileName())
                             .replace(QStringLiteral("%3$@"), QFileInfo(QFileInfo(keptAs).path()).fileName());
    // Told once: one alert, which lists what comes back while it is open.
    if (m_keptAsideAlert) {
        m_keptAsideAlert->setInformativeText(m_keptAsideAlert->informativeText() + QLatin1Char('\n') + line);
        return;
    }
    m_keptAsideAlert = showLibraryAlert(
        QStringLiteral("recovery.keptAsideAlert"),
        Localization::text("recovery.keptAside.title", "Kept under a new name",
                           "Alert title: files an interrupted build held came back under new names"),
        Localization::text("recovery.keptAside.message",
                           "A build was interrupted while it held these files. Other files have taken their names "
                           "since and were left as they are.",
                           "Alert text above the list of files that came back under new names")
            + QStringLiteral("\n\n") + line);
}

void AppController::tellBuiltBeside(const BuildJournal::Notice& notice)
{
    const bool changed = notice.cause == BuildJournal::Notice::Cause::changedOutside;
    const QString line = ChangedOutsideTexts::item(notice.name, QFileInfo(notice.keptAs).fileName(),
                                                   QFileInfo(QFileInfo(notice.keptAs).path()).fileName());
    // One alert for each cause, which lists the names told while it is open.
    QPointer<QMessageBox>& alert = changed ? m_changedOutsideAlert : m_nameTakenAlert;
    if (alert) {
        alert->setInformativeText(alert->informativeText() + QLatin1Char('\n') + line);
        return;
    }
    alert = changed ? showLibraryAlert(QStringLiteral("build.changedOutsideAlert"), ChangedOutsideTexts::title(),
                                       ChangedOutsideTexts::message() + QStringLiteral("\n\n") + line)
                    : showLibraryAlert(QStringLiteral("build.nameTakenAlert"), ChangedOutsideTexts::nameTakenTitle(),
                                       ChangedOutsideTexts::nameTakenMessage() + QStringLiteral("\n\n") + line);
}

void AppController::tellRecovery(const RecoveryNotices::Notice& notice)
{
    m_recoveryNotices.append(notice);
    const auto message = [this] {
        QStringList told;
        for (const RecoveryNotices::Notice& n : std::as_const(m_recoveryNotices))
            told << (n.what ? n.what() : QString()) + SettingsWiring::lostSettingsLine(n.settingLost)
                    + (n.keptAs.isEmpty() ? QString() : QLatin1Char(' ') + RecoveryNotices::keptAsLine(n.keptAs));
        return told.join(QStringLiteral("\n\n"));
    };
    // A title true of every line under it: damage, a folder that cannot be
    // written, or both.
    const auto title = [this] {
        bool damaged = false, notWritable = false;
        for (const RecoveryNotices::Notice& n : std::as_const(m_recoveryNotices))
            (n.kind == RecoveryNotices::Notice::Kind::notWritable ? notWritable : damaged) = true;
        if (notWritable && !damaged)
            return Localization::text("recovery.alert.title.notWritable", "Tolvane cannot save your library",
                                      "Start alert title: the data folder the app keeps the library in cannot be "
                                      "written (nothing was found damaged)");
        if (notWritable)
            return Localization::text("recovery.alert.title.both",
                                      "Tolvane found damaged files and cannot save your library",
                                      "Start alert title: files the app keeps for itself were found damaged, and "
                                      "its data folder cannot be written");
        return Localization::text("recovery.alert.title", "Some of Tolvane's own files were damaged",
                                  "Start alert title: files the app keeps for itself (a book's record, the build "
                                  "queue, the settings) were found damaged");
    };
    // One alert for the whole start, which lists what is told while it is open.
    if (m_recoveryAlert) {
        m_recoveryAlert->setWindowTitle(title());
        m_recoveryAlert->setText(title());
        m_recoveryAlert->setInformativeText(message());
        return;
    }
    m_recoveryAlert = showLibraryAlert(QStringLiteral("startup.recoveryAlert"), title(), message());
    // Told in the interface's language, also after a switch while it is open.
    connect(&Localization::shared(), &Localization::languageChanged, m_recoveryAlert,
            [box = m_recoveryAlert.data(), title, message] {
                box->setWindowTitle(title());
                box->setText(title());
                box->setInformativeText(message());
            });
    connect(m_recoveryAlert, &QObject::destroyed, this, [this] { m_recoveryNotices.clear(); });
}

void AppController::launchRestore()
{
    if (m_didRestoreThisLaunch)
        return;
    m_didRestoreThisLaunch = true;
    const Dependencies d = Dependencies::shared();
    if (m_importer)
        m_importer->setFinalizer(d.importFinalizerService);
    FileOpenInbox::shared().setHandler([this](const QList<QUrl>& urls) { importOpenedFiles(urls); });
    FileOpenInbox::shared().flush();
    if (d.playerService) {
        // The player's keys from the first showing of the main window on. The
        // monitor remembers speeds in the preferences store, which it keeps
        // alive for as long as it lives.
        const std::weak_ptr<PlayerStore> weakStore = d.playerStore;
        auto* monitor = new KeyboardShortcutMonitor(
            d.playerService, [weakStore]() -> PlayerStore* { return weakStore.lock().get(); }, m_store.get());
        std::shared_ptr<KeyboardShortcutMonitor> owned(monitor,
                                                       [store = m_store](KeyboardShortcutMonitor* m) { delete m; });
        owned->startMonitoring();
        Dependencies::update([&](Dependencies& shared) { shared.keyboardShortcutMonitor = owned; });
    }
    app_controller_detail::startupLog(QStringLiteral("Startup: app launched with empty state (snapshots disabled)"));
    // What ended processes left: their work folders and part files at once,
    // source copies no running instance owns, and leftovers of interrupted
    // file replacements older than one day. A file an interrupted build held
    // that cannot take back its name is told of here.
    const QPointer<AppController> self(this);
    BuildJournal::setNoticeHandler([self](const BuildJournal::Notice& notice) {
        QMetaObject::invokeMethod(
            qApp,
            [self, notice] {
                if (!self)
                    return;
                if (notice.cause == BuildJournal::Notice::Cause::interrupted)
                    self->tellKeptAside(notice.name, notice.keptAs);
                else
                    self->tellBuiltBeside(notice);
            },
            Qt::QueuedConnection);
    });
    // What the start found damaged among the application's own files.
    RecoveryNotices::setHandler([self](const RecoveryNotices::Notice& notice) {
        QMetaObject::invokeMethod(
            qApp,
            [self, notice] {
                if (self)
                    self->tellRecovery(notice);
            },
            Qt::QueuedConnection);
    });
    QThreadPool::globalInstance()->start([] {
        WorkArea::sweep();
        SandboxFileManager().removeStaleExportFolders();
        sweepSafeReplaceLeftovers(86400);
    });
}

void AppController::openFiles(const QList<QUrl>& urls)
{
    app_controller_detail::startupLog(QStringLiteral("application(open:) received %1 url(s)").arg(urls.size()));
    FileOpenInbox::shared().enqueue(urls);
}

QList<QUrl> AppController::importableOpenedFiles(const QList<QUrl>& urls)
{
    QList<QUrl> kept;
    for (const QUrl& url : urls) {
        const QString path = url.toLocalFile();
        const QFileInfo info(path);
        const bool isFolder = info.exists() ? info.isDir() : path.endsWith(QLatin1Char('/'));
        if (isFolder || SupportedAudioTypes::isSupported(url) || SupportedVideoTypes::isSupported(url))
            kept << url;
    }
    return kept;
}

void AppController::importOpenedFiles(const QList<QUrl>& urls)
{
    const QList<QUrl> kept = importableOpenedFiles(urls);
    if (kept.isEmpty())
        return;
    if (!m_startUpFinished) {
        // The library (and the book it reopens) first: the files then find
        // the book they may already be.
        QPointer<AppController> self(this);
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = connect(this, &AppController::startUpFinished, this, [self, once, kept] {
            disconnect(*once);
            if (self)
                self->importOpenedFiles(kept);
        });
        return;
    }
    emit openedFilesReadyForImport(kept);
    const Dependencies d = Dependencies::shared();
    if (d.startOutsideImport) {
        app_controller_detail::startupLog(QStringLiteral("Opened files: importing %1 item(s)").arg(kept.size()));
        d.startOutsideImport(kept);
    } else
        app_controller_detail::startupLog(QStringLiteral("Opened files wait: no import is available in this build"));
}

AsyncTask<bool> AppController::openStoredBook(QList<QUrl> audio, ImportOrigin origin)
{
    QPointer<AppController> self(this);
    const std::shared_ptr<ActiveBookCoordinator> coordinator = m_activeBook;
    const std::shared_ptr<LibraryAddBooksService> adds = Dependencies::shared().libraryAddBooksService;
    if (!coordinator || !adds)
        co_return false;
    // Files dropped on the open book, or chosen for it, join that book.
    if (origin == ImportOrigin::editor && coordinator->currentBookID())
        co_return false;
    const LibraryDuplicateCheck::Snapshot snapshot = co_await adds->duplicateSnapshot();
    if (!self)
        co_return false;
    using Kind = LibraryDuplicateCheck::Verdict::Kind;
    const LibraryDuplicateCheck::Verdict verdict = co_await adds->classify(audio, snapshot);
    if (!self)
        co_return false;
    if ((verdict.kind != Kind::exact && verdict.kind != Kind::contained) || !verdict.book)
        co_return false;
    app_controller_detail::startupLog(QStringLiteral("Opened files: already the library book %1, opening it")
                                          .arg(verdict.book->toString(QUuid::WithoutBraces)));
    using Switch = ActiveBookCoordinator::SwitchResult::Kind;
    const ActiveBookCoordinator::SwitchResult switched = co_await coordinator->switchTo(*verdict.book);
    co_return switched.kind == Switch::switched || switched.kind == Switch::alreadyActive;
}

void AppController::openWindow(const QString& identifier)
{
    if (identifier != QLatin1String(mainWindowIdentifier))
        return;
    if (!m_mainWindow) {
        m_mainWindow = new MainWindow(this);
        LibrarySheetsWiring::connectPresenter();
        LibrarySheetsWiring::attachSheets(m_mainWindow);
    }
    m_mainWindow->show();
    m_mainWindow->raise();
    m_mainWindow->activateWindow();
}

void AppController::showMainWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isWindow() || !w->isVisible() || w->isMinimized())
            continue;
        const Qt::WindowType type = w->windowType();
        if (type != Qt::Window && type != Qt::Dialog)
            continue;
        if (auxiliaryWindowIdentifiers().contains(w->objectName()))
            continue;
        w->raise();
        w->activateWindow();
        return;
    }
    openWindow(QString::fromLatin1(mainWindowIdentifier));
}

bool AppController::requestQuit()
{
    if (m_quitting)
        return true;
    const Dependencies d = Dependencies::shared();
    const int inPlace = d.inPlaceWriteCount ? d.inPlaceWriteCount() : 0;
    const std::optional<QueueActivity> queue = d.queueActivity ? std::optional(d.queueActivity()) : std::nullopt;
    const std::optional<RunningExport> running = d.runningExport ? d.runningExport() : std::nullopt;
    // The single export's building line names the open library book.
    std::optional<QString> activeBookTitle;
    if (libraryEnabled() && m_libraryStore && m_libraryStore->activeBookID())
        if (const LibraryBookSummary* summary = m_libraryStore->summary(*m_libraryStore->activeBookID()))
            activeBookTitle = summary->title;
    const std::optional<QuitWarning> warning = QuitWarning::evaluate(inPlace, queue, running, activeBookTitle);
    if (warning) {
        m_askingToQuit = true;
        const bool quitAnyway =
            m_quitPrompt ? m_quitPrompt(*warning) : app_controller_detail::defaultQuitPrompt(*warning);
        m_askingToQuit = false;
        if (!quitAnyway)
            return false;
    }
    m_quitting = true;
    if (!warning) {
        finishQuit();
        return true;
    }

    // "Quit Anyway": stop what runs and let it roll back before the process ends.
    emit cancellingRunningWork();
    const bool cancelExport = running && d.cancelExport;
    const bool stopQueue = queue && (queue->isProcessing || queue->singleExportActive) && d.stopQueue;
    m_pendingRollbacks = int(cancelExport) + int(stopQueue);
    if (m_pendingRollbacks == 0) {
        finishQuit();
        return true;
    }
    QPointer<AppController> self(this);
    auto rolledBack = [self] {
        QMetaObject::invokeMethod(
            qApp,
            [self] {
                if (!self || self->m_pendingRollbacks <= 0)
                    return;
                if (--self->m_pendingRollbacks == 0)
                    self->finishQuit();
            },
            Qt::QueuedConnection);
    };
    QTimer::singleShot(m_rollbackLimitMs, this, [this] {
        if (m_pendingRollbacks > 0) {
            app_controller_detail::startupLog(QStringLiteral("Quit: rollback did not finish in time; quitting"));
            m_pendingRollbacks = 0;
            finishQuit();
        }
    });
    if (cancelExport)
        d.cancelExport(rolledBack);
    if (stopQueue)
        d.stopQueue(rolledBack);
    return true;
}

void AppController::finishQuit()
{
    if (m_terminated || m_savingForQuit)
        return;
    // Library mode: the open book and every pending book save are written
    // before the process ends; the event loop serves meanwhile.
    if (libraryEnabled() && m_activeBook) {
        m_savingForQuit = true;
        saveLibraryThenQuit();
        return;
    }
    endProcess();
}

AsyncTask<> AppController::saveLibraryThenQuit()
{
    QPointer<AppController> self(this);
    const std::shared_ptr<ActiveBookCoordinator> coordinator = m_activeBook;
    const std::shared_ptr<LibraryStore> store = m_libraryStore;
    try {
        co_await coordinator->flushPendingSave();
        co_await store->saveNow();
    } catch (const std::exception& error) {
        Log::info(QStringLiteral("Library"),
                  QStringLiteral("Quit: saving the library failed: %1").arg(QString::fromLocal8Bit(error.what())));
    }
    if (self)
        self->endProcess();
}

void AppController::endProcess()
{
    if (m_terminated)
        return;
    emit willTerminate();
    terminateCleanUp();
    // What plays fades out before the process ends, rather than being cut
    // off at full level; a player that does not go in time is cut.
    const std::shared_ptr<PlayerStore> player = Dependencies::shared().playerStore;
    if (!player || !player->player()) {
        QCoreApplication::exit(0);
        return;
    }
    player->stopThen([] { QCoreApplication::exit(0); });
    QTimer::singleShot(quitFadeLimitMs, this, [] { QCoreApplication::exit(0); });
}

void AppController::terminateCleanUp()
{
    if (m_terminated)
        return;
    m_terminated = true;
    ChildProcessReaper::shared().terminateAll();
    FileRepairService::shared().cleanupStaleRepairDirectories([](const QString&) { return false; });
    // The source copies of builds: this instance's are done with, another running instance keeps its own.
    SandboxFileManager().removeStaleExportFolders();
    QSet<QUrl> keep;
    for (const Bookmark& chapter : m_bookmarks->bookmarks())
        for (const Track& track : chapter.tracks)
            keep.insert(track.url());
    ExtractedAudioCleanup::atQuit(*m_store, keep, m_importer && m_importer->isImporting());
    // Temporary copies (dragged and copied covers, work files) go with the process.
    WorkArea::removeOwnFolder();
}

bool AppController::isDiagnosticLogShortcut(const QKeyEvent& event)
{
    const QKeyCombination wanted = DiagnosticLogWindow::shortcut()[0];
    if (event.modifiers() != wanted.keyboardModifiers()) // keypad, Meta and every other flag pass on
        return false;
    return event.key() == wanted.key() || event.nativeScanCode() == app_controller_detail::digitRowZeroScanCode;
}

ExportHardwareFacts AppController::systemHardwareFacts()
{
    // The processors configured in the machine are not the hardware reader's;
    // the local reading gives them.
    ExportHardwareFacts facts = HardwareInfo::machineFacts();
    facts.totalCores = std::max(ExportHardwareFacts::localReading().totalCores, facts.activeCores);
    return facts;
}

bool AppController::isQuitShortcut(const QKeyEvent& event) const
{
    QAction* quit = m_mainWindow && m_mainWindow->menus()
        ? m_mainWindow->menus()->action(QStringLiteral("app.quit"))
        : nullptr;
    if (!quit)
        return false;
    const QKeySequence pressed(event.keyCombination());
    for (const QKeySequence& shortcut : quit->shortcuts())
        if (shortcut.matches(pressed) == QKeySequence::ExactMatch)
            return true;
    return false;
}

bool AppController::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()
        && isDiagnosticLogShortcut(*static_cast<QKeyEvent*>(event))) {
        ExportDiagnosticLogger::shared().startSession();
        return true;
    }
    // A window that closes (Batch Rename over thousands of chapters, a
    // build's window) lets go of what it showed; a menu or a tooltip does not count.
    if (event->type() == QEvent::Hide && watched->isWidgetType()) {
        const auto* widget = static_cast<const QWidget*>(watched);
        const Qt::WindowType type = widget->windowType();
        if (widget->isWindow() && (type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet || type == Qt::Tool))
            m_releaseAfterClose->start();
    }
    // An alert open over the window holds the menu's shortcuts back; Quit
    // still quits (the alert's own loop ends with the application's).
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() && QApplication::activeModalWidget()
        && !m_askingToQuit && isQuitShortcut(*static_cast<QKeyEvent*>(event))) {
        QTimer::singleShot(0, this, [this] { requestQuit(); });
        return true;
    }
    return QObject::eventFilter(watched, event);
}
