#include "app/AppController.h"

#include "app/FileOpenInbox.h"
#include "app/LocalizationManager.h"
#include "app/SupportEmail.h"
#include "book/AutoSavers.h"
#include "book/BookMetadataStore.h"
#include "book/BookPersistence.h"
#include "book/BookmarksStore.h"
#include "book/BookmarksUndoManager.h"
#include "book/ChapterViewModel.h"
#include "export/replace/RecoveredOriginals.h"
#include "export/support/ExportDiagnosticLogger.h"
#include "import/tags/LanguageCodeMapper.h"
#include "media/ChildProcessReaper.h"
#include "media/FileRepairService.h"
#include "platform/AppSettingsService.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSysInfo>
#include <QThreadPool>
#include <QTimer>

namespace app_controller_detail {

void startupLog(const QString& message)
{
    Log::info(QStringLiteral("Startup"), message);
}

const QSet<QString>& openableExtensions()
{
    // Audio types of the Add Files panel, then the video types.
    static const QSet<QString> extensions{
        QStringLiteral("m4b"), QStringLiteral("m4a"), QStringLiteral("mp3"), QStringLiteral("aac"),
        QStringLiteral("wav"), QStringLiteral("flac"), QStringLiteral("ogg"), QStringLiteral("opus"),
        QStringLiteral("aiff"), QStringLiteral("aif"), QStringLiteral("caf"),
        QStringLiteral("mkv"), QStringLiteral("webm"), QStringLiteral("mp4"), QStringLiteral("m4v"),
        QStringLiteral("mov"), QStringLiteral("avi"), QStringLiteral("divx"), QStringLiteral("ts"),
        QStringLiteral("mts"), QStringLiteral("m2ts"), QStringLiteral("wmv"), QStringLiteral("asf"),
        QStringLiteral("flv"), QStringLiteral("f4v"), QStringLiteral("3gp"), QStringLiteral("3g2"),
        QStringLiteral("vob"), QStringLiteral("mpg"), QStringLiteral("mpeg"), QStringLiteral("mpe"),
        QStringLiteral("ogv")};
    return extensions;
}

bool defaultQuitPrompt(const QuitWarning& warning)
{
    QMessageBox box(QMessageBox::Warning, warning.title, warning.title);
    box.setInformativeText(warning.informativeText);
    QPushButton* keep = box.addButton(warning.keepButton, QMessageBox::RejectRole);
    QPushButton* quit = box.addButton(warning.quitButton, QMessageBox::DestructiveRole);
    box.setDefaultButton(keep);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    return box.clickedButton() == quit;
}

} // namespace app_controller_detail

AppController::AppController(std::shared_ptr<QSettings> store, QObject* parent)
    : QObject(parent), m_store(store ? std::move(store) : std::make_shared<QSettings>())
{
    // The open book's state objects, made once and kept for the process.
    m_book = std::make_shared<BookMetadataStore>();
    m_bookmarks = std::make_shared<BookmarksStore>();
    m_undoManager = std::make_shared<BookmarksUndoManager>();
    m_chapters = std::make_shared<ChapterViewModel>();
    if (qApp)
        connect(qApp, &QCoreApplication::aboutToQuit, this, &AppController::terminateCleanUp);
}

AppController::~AppController()
{
    FileOpenInbox::shared().setHandler({});
    delete m_mainWindow.data();
}

const QStringList& AppController::auxiliaryWindowIdentifiers()
{
    static const QStringList ids{QStringLiteral("export.window"), QStringLiteral("metadata.editor.window"),
                                 QStringLiteral("metadata.lookup.window"), QStringLiteral("queue.window")};
    return ids;
}

bool AppController::libraryEnabled() const
{
    return m_store->value(QStringLiteral("library.enabled"), false).toBool();
}

void AppController::start()
{
    AppSettingsService(m_store).migrateLegacyKeys();
    // The language-name index is costly; build it off the main thread once.
    QThreadPool::globalInstance()->start([] { LanguageCodeMapper::warmUp(); });
    // Repair folders of an earlier run that nothing refers to any more.
    QThreadPool::globalInstance()->start(
        [] { FileRepairService::shared().cleanupStaleRepairDirectories([](const QString&) { return false; }); });

    app_controller_detail::startupLog(QStringLiteral("%1 · %2 · locale %3")
                                          .arg(SupportEmail::buildTag(), QSysInfo::prettyProductName(),
                                               QLocale().name()));
    LocalizationManager::prewarmLanguageTables();
    if (qApp)
        qApp->installEventFilter(this);

    installLiveContainer();
    openWindow(QString::fromLatin1(mainWindowIdentifier));
    mainWindowStartUp();
    launchRestore();
}

void AppController::installLiveContainer()
{
    if (m_dependencies)
        return;
    Dependencies container = Dependencies::live(m_bookmarks, m_book);
    container.bookmarksUndoManager = m_undoManager;
    container.chapterViewModel = m_chapters;
    Dependencies::replaceShared(container);
    m_dependencies = container;
}

void AppController::mainWindowStartUp()
{
    const Dependencies d = Dependencies::shared();
    // The library and build queue are not part of this build: plain mode.
    m_autoSaver = std::make_unique<BookmarksAutoSaver>(
        m_bookmarks.get(), true, true, [snapshot = d.snapshotService](const QList<Bookmark>&) {
            if (snapshot)
                snapshot->saveSnapshot();
        });
    m_metadataAutoSaver = std::make_unique<BookMetadataAutoSaver>(m_book.get(), nullptr, d.metadataPersistence);
}

void AppController::launchRestore()
{
    if (m_didRestoreThisLaunch)
        return;
    m_didRestoreThisLaunch = true;
    FileOpenInbox::shared().setHandler([this](const QList<QUrl>& urls) { importOpenedFiles(urls); });
    FileOpenInbox::shared().flush();
    app_controller_detail::startupLog(QStringLiteral("Startup: app launched with empty state (snapshots disabled)"));
    // Leftovers of interrupted file replacements older than one day.
    QThreadPool::globalInstance()->start([] { sweepSafeReplaceLeftovers(86400); });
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
        if (isFolder || app_controller_detail::openableExtensions().contains(info.suffix().toLower()))
            kept << url;
    }
    return kept;
}

void AppController::importOpenedFiles(const QList<QUrl>& urls)
{
    const QList<QUrl> kept = importableOpenedFiles(urls);
    if (kept.isEmpty())
        return;
    emit openedFilesReadyForImport(kept);
    const Dependencies d = Dependencies::shared();
    if (d.startImport)
        d.startImport(kept);
    else
        app_controller_detail::startupLog(QStringLiteral("Opened files wait: no import is available in this build"));
}

void AppController::openWindow(const QString& identifier)
{
    if (identifier != QLatin1String(mainWindowIdentifier))
        return;
    if (!m_mainWindow)
        m_mainWindow = new MainWindow(this);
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
    const std::optional<QuitWarning> warning = QuitWarning::evaluate(inPlace, queue, running);
    if (warning) {
        const bool quitAnyway =
            m_quitPrompt ? m_quitPrompt(*warning) : app_controller_detail::defaultQuitPrompt(*warning);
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
    if (m_terminated)
        return;
    emit willTerminate();
    terminateCleanUp();
    QCoreApplication::exit(0);
}

void AppController::terminateCleanUp()
{
    if (m_terminated)
        return;
    m_terminated = true;
    ChildProcessReaper::shared().terminateAll();
    FileRepairService::shared().cleanupStaleRepairDirectories([](const QString&) { return false; });
}

bool AppController::isDiagnosticLogShortcut(const QKeyEvent& event)
{
    const Qt::KeyboardModifiers wanted = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if (event.modifiers() != wanted) // Shift, keypad and every other flag pass on
        return false;
    return event.key() == Qt::Key_0;
}

bool AppController::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()
        && isDiagnosticLogShortcut(*static_cast<QKeyEvent*>(event))) {
        ExportDiagnosticLogger::shared().startSession();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
