// The export window model's destination step: the save panel, the folder
// panels for split parts and per-chapter files, or the default export folder
// with its refusal to write over a source, its replace question and, with the
// library on, the check for the book's own previous build.

#include "ui/export/ExportViewModel.h"

#include "book/BookmarksStore.h"
#include "export/build/ExportSourceCopies.h"
#include "export/replace/BuildJournal.h"
#include "export/replace/BuildOutputOwnership.h"
#include "export/replace/FileSetCommit.h"
#include "export/replace/OutputPart.h"
#include "export/replace/FileOperations.h"
#include "export/tags/ExportDestination.h"
#include "model/AppSettingsService.h"
#include "platform/ExportDiagnosticLogger.h"
#include "platform/FutureThen.h"
#include "platform/Localization.h"
#include "platform/SecurityScopedBookmark.h"
#include "ui/export/ExportBuildDialogs.h"

#include <QPointer>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>

namespace {

QString destinationPathOf(const QUrl& url)
{
    return url.isLocalFile() ? url.toLocalFile() : url.path();
}

// "<base> <n>.<ext>" beside `destination`.
QUrl destinationNumbered(const QUrl& destination, int n)
{
    const QFileInfo info(destinationPathOf(destination));
    const QString ext = info.suffix();
    const QString name = info.completeBaseName() + QLatin1Char(' ') + QString::number(n)
        + (ext.isEmpty() ? QString() : QLatin1Char('.') + ext);
    return QUrl::fromLocalFile(QDir(info.absolutePath()).filePath(name));
}

} // namespace

// ---- helpers --------------------------------------------------------------------

ExportBuildDialogs& ExportViewModel::buildDialogs()
{
    if (m_env.build.dialogs)
        return *m_env.build.dialogs;
    if (!m_defaultBuildDialogs)
        m_defaultBuildDialogs = makeStandardExportBuildDialogs([self = QPointer<ExportViewModel>(this)]() -> QWidget* {
            QWidget* widget = self ? qobject_cast<QWidget*>(self->parent()) : nullptr;
            return widget ? widget->window() : nullptr;
        });
    return *m_defaultBuildDialogs;
}

FileOperations& ExportViewModel::buildFiles() const
{
    return m_env.build.files ? *m_env.build.files : FileOperations::standard();
}

QString ExportViewModel::documentsFolder() const
{
    if (!m_env.build.documentsFolder.isEmpty())
        return m_env.build.documentsFolder;
    // A Documents folder that is not there would leave the panels in the
    // home folder telling "Directory not found".
    const QStringList docs = QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation);
    return docs.isEmpty() || !QFileInfo(docs.first()).isDir() ? QDir::homePath() : docs.first();
}

void ExportViewModel::setQueueSingleExportActive(bool active)
{
    if (m_env.setSingleExportActive)
        m_env.setSingleExportActive(active);
}

void ExportViewModel::setQueueSingleExportProgress(std::optional<double> fraction)
{
    if (m_env.build.setSingleExportProgress)
        m_env.build.setSingleExportProgress(fraction);
}

void ExportViewModel::endWithoutBuilding()
{
    setQueueSingleExportActive(false);
    stopSecurityScopedAccess();
    setState(ExportState::Idle{});
}

bool ExportViewModel::isDestinationTaken(const QUrl& url, const QSet<QString>& keys) const
{
    const QString path = destinationPathOf(url);
    return buildFiles().exists(path) || keys.contains(ExportInputs::identity(path));
}

// ---- destination step -----------------------------------------------------------

void ExportViewModel::chooseDestination()
{
    if (m_selectedTab == ExportTab::custom)
        CustomPresetPersistence::saveCustomOutputFormat(prefs(), m_settings.outputFormat);

    m_requestedOutputURL.reset();
    if (m_settings.splitMode != SplitMode::off) {
        splitFolderChosen(buildDialogs().chooseSplitFolder(documentsFolder()));
        return;
    }
    if (m_settings.outputFormat != OutputFormat::m4b) {
        chooseMultiFileFolder();
        return;
    }

    const std::optional<QUrl> defaultFolder = m_env.build.defaultExportFolder
        ? m_env.build.defaultExportFolder()
        : AppSettingsService::shared().resolveExportSaveLocation();
    QString name = outputFileName() + QStringLiteral(".m4b");
    if (!defaultFolder || !defaultFolder->isLocalFile()) {
        saveLocationChosen(buildDialogs().chooseSaveFile(name, documentsFolder()));
        return;
    }

    const QUrl folder = *defaultFolder;
    const QString folderPath = folder.toLocalFile();
    const QString folderName = QFileInfo(QDir::cleanPath(folderPath)).fileName();
    QUrl destination = QUrl::fromLocalFile(QDir(folderPath).filePath(name));
    m_requestedOutputURL = destination;
    beginSecurityScopedAccess(folder);

    if (libraryEnabled()) {
        guardLibraryDestinationOnWorker(name, destination, folder);
        return;
    }

    const QList<Bookmark> chapters = m_bookmarksStore ? m_bookmarksStore->bookmarks() : QList<Bookmark>();
    const QSet<QString> protectedKeys = bookSourceKeys();
    if (!ExportInputs::sourceReplacedBy(destination.toLocalFile(), chapters, protectedKeys).isEmpty()) {
        // A hard link of a source has another path key: it counts as taken too.
        QSet<QString> taken = protectedKeys;
        std::optional<QUrl> free;
        for (int attempt = 0; attempt < 2 && !free; ++attempt) {
            const std::optional<QString> candidate
                = ExportDestination::firstFreeURL(destination.toLocalFile(), 999, taken);
            if (!candidate)
                break;
            if (ExportInputs::sourceReplacedBy(*candidate, chapters, protectedKeys).isEmpty())
                free = QUrl::fromLocalFile(*candidate);
            else
                taken.insert(ExportInputs::identity(*candidate));
        }
        if (!free) {
            buildDialogs().showNoFreeName(folderName);
            endWithoutBuilding();
            return;
        }
        ExportDiagnosticLogger::shared().log(QStringLiteral("[Export] '") + destination.fileName()
                                             + QStringLiteral("' is a source file of this book \u2014 ")
                                             + QStringLiteral("building into '") + free->fileName()
                                             + QStringLiteral("' instead of writing over it"));
        destination = *free;
        name = free->fileName();
    }

    // The question is about the file the name holds now: only that very
    // file gives the name up, also when another takes its place while the
    // question stands.
    const std::optional<FileContentIdentity> held = FileContentIdentity::versionOf(destination.toLocalFile());
    if (buildFiles().exists(destination.toLocalFile()) && !buildDialogs().confirmReplaceFile(name, folderName)) {
        endWithoutBuilding();
        return;
    }
    stopSecurityScopedAccess();
    startSingleExport(name, destination, held);
}

void ExportViewModel::saveLocationChosen(const std::optional<QUrl>& chosen)
{
    std::optional<QUrl> url = chosen;
    const QList<Bookmark> chapters = m_bookmarksStore ? m_bookmarksStore->bookmarks() : QList<Bookmark>();
    const QSet<QString> protectedKeys = bookSourceKeys();
    // A save-panel build sets the chosen file aside and discards it on
    // success, so a source of the book chosen here would be lost: refuse it
    // and ask again.
    while (url && url->isLocalFile()
           && !ExportInputs::sourceReplacedBy(url->toLocalFile(), chapters, protectedKeys).isEmpty()) {
        buildDialogs().showSourceRefused(url->fileName());
        url = buildDialogs().chooseSaveFile(url->fileName(), QFileInfo(url->toLocalFile()).absolutePath());
    }
    if (!url || !url->isLocalFile()) {
        endWithoutBuilding();
        return;
    }
    m_requestedOutputURL = *url;
    setProgress(0);
    m_exportStartDate = QDateTime::currentDateTime();
    setState(ExportState::Progress{ProgressInfo{0, QStringLiteral("Starting export\u2026")}});
    const QUrl destination = *url;
    QMetaObject::invokeMethod(
        this, [this, destination] { runReplacingExport(destination); }, Qt::QueuedConnection);
}

void ExportViewModel::splitFolderChosen(const std::optional<QUrl>& folder)
{
    if (!folder || !folder->isLocalFile()) {
        endWithoutBuilding();
        return;
    }
    setProgress(0);
    m_exportStartDate = QDateTime::currentDateTime();
    setState(ExportState::Progress{ProgressInfo{0, QStringLiteral("Starting split export\u2026")}});
    const QUrl chosen = *folder;
    QMetaObject::invokeMethod(
        this, [this, chosen] { runSplitExport(chosen); }, Qt::QueuedConnection);
}

void ExportViewModel::startSingleExport(const QString& name, const QUrl& destination,
                                        const std::optional<FileContentIdentity>& held)
{
    setProgress(0);
    m_exportStartDate = QDateTime::currentDateTime();
    setState(ExportState::Progress{ProgressInfo{0, QStringLiteral("Starting export\u2026")}});
    QMetaObject::invokeMethod(
        this, [this, name, destination, held] { runSingleExport(name, destination, held); }, Qt::QueuedConnection);
}

// ---- library mode: the book's previous build ------------------------------------

QSet<QString> ExportViewModel::bookSourceKeys() const
{
    if (!m_bookmarksStore)
        return {};
    const quint64 revision = m_bookmarksStore->revision();
    if (!m_bookSourceKeys || m_bookSourceKeys->revision != revision)
        m_bookSourceKeys = SourceKeys{revision, ExportInputs::protectedSourceIdentities(m_bookmarksStore->bookmarks())};
    return m_bookSourceKeys->keys;
}

void ExportViewModel::resolveBookSourceKeysOnWorker()
{
    if (!m_bookmarksStore || m_resolvingSourceKeys
        || (m_bookSourceKeys && m_bookSourceKeys->revision == m_bookmarksStore->revision()))
        return;
    m_resolvingSourceKeys = true;
    const quint64 revision = m_bookmarksStore->revision();
    thenOn(QtConcurrent::run([chapters = m_bookmarksStore->bookmarks()] {
        return ExportInputs::protectedSourceIdentities(chapters);
    // The answer comes through the application, not the model: a worker
    // that ends while the model is being destroyed would otherwise post its
    // answer to an object already gone. The model is asked for on the main
    // thread, where it lives and dies.
    }), QCoreApplication::instance(), [alive = QPointer<ExportViewModel>(this), this, revision](const QSet<QString>& keys) {
        if (!alive)
            return;
        m_resolvingSourceKeys = false;
        // Keys of chapters that changed meanwhile are dropped: the Build
        // click works out those of the chapters as they are.
        if (m_bookmarksStore && m_bookmarksStore->revision() == revision)
            m_bookSourceKeys = SourceKeys{revision, keys};
    });
}

void ExportViewModel::guardLibraryDestinationOnWorker(const QString& name, const QUrl& destination, const QUrl& folder)
{
    setState(ExportState::Progress{ProgressInfo{0, QStringLiteral("Starting export\u2026")}});
    // What the worker needs is taken here, where it lives: the chapters as
    // they are (with their keys when those are known already) and the record
    // of the book's last build.
    const quint64 revision = m_bookmarksStore ? m_bookmarksStore->revision() : 0;
    const QList<Bookmark> chapters = m_bookmarksStore ? m_bookmarksStore->bookmarks() : QList<Bookmark>();
    std::optional<QSet<QString>> knownBookKeys;
    if (m_bookSourceKeys && m_bookmarksStore && m_bookSourceKeys->revision == revision)
        knownBookKeys = m_bookSourceKeys->keys;
    std::optional<BuildRecord> lastBuild;
    if (m_env.build.currentLastBuild)
        lastBuild = m_env.build.currentLastBuild();
    const std::function<QSet<QString>()> libraryKeys = m_env.build.libraryBookSourceKeys
        ? m_env.build.libraryBookSourceKeys
        : [] { return ExportInputs::librarySourceIdentities(std::nullopt); };

    const std::optional<QUuid> captured = m_currentExportId;
    QPointer<ExportViewModel> self(this);
    thenOn(QtConcurrent::run([chapters, knownBookKeys, lastBuild, libraryKeys] {
        LibraryDestinationKeys keys;
        QSet<QString> bookKeys = knownBookKeys ? *knownBookKeys : ExportInputs::protectedSourceIdentities(chapters);
        keys.protectedKeys = libraryKeys();
        keys.protectedKeys.unite(bookKeys);
        if (lastBuild) {
            // Only a file still as the build wrote it is the previous build:
            // one moved away, another put in its place, or one changed by
            // another program since, is not.
            keys.previousKeys = ExportInputs::pathKeySet(BuildOutputOwnership::asBuiltOutputs(*lastBuild));
            for (const BuildRecord::Output& output : lastBuild->outputs)
                keys.recordedOutputs.insert(ExportInputs::identity(destinationPathOf(output.url)), output);
        }
        return std::pair{keys, bookKeys};
    }), QCoreApplication::instance(), [self, name, destination, folder, captured, revision](
                        const std::pair<LibraryDestinationKeys, QSet<QString>>& gathered) {
        // A cancel or a newer start owns the window now.
        if (!self || !captured || self->m_currentExportId != captured)
            return;
        if (self->m_bookmarksStore && self->m_bookmarksStore->revision() == revision)
            self->m_bookSourceKeys = SourceKeys{revision, gathered.second};
        const GuardedDestination guarded = self->guardLibraryDestination(destination, gathered.first);
        if (!self)
            return;
        switch (guarded.kind) {
        case GuardedDestination::Kind::use:
            self->stopSecurityScopedAccess();
            self->startSingleExport(name, guarded.url, std::nullopt);
            return;
        case GuardedDestination::Kind::cancelled:
            self->endWithoutBuilding();
            return;
        case GuardedDestination::Kind::noFreeName:
            self->buildDialogs().showNoFreeName(QFileInfo(QDir::cleanPath(folder.toLocalFile())).fileName());
            self->endWithoutBuilding();
            return;
        }
    });
}

ExportViewModel::GuardedDestination ExportViewModel::guardLibraryDestination(const QUrl& destination,
                                                                            const LibraryDestinationKeys& keys)
{
    m_replacingPreviousBuild.reset();
    const QSet<QString>& protectedKeys = keys.protectedKeys;
    const QSet<QString>& previousKeys = keys.previousKeys;
    const QHash<QString, BuildRecord::Output>& recordedOutputs = keys.recordedOutputs;
    const QList<Bookmark> chapters = m_bookmarksStore ? m_bookmarksStore->bookmarks() : QList<Bookmark>();
    // The first name of the last build passed over because the file there was
    // changed outside Tolvane: the user is told where the book goes instead.
    QString changedName;

    QUrl candidate = destination;
    int counter = 2;
    for (;;) {
        const QString path = candidate.toLocalFile();
        if (!buildFiles().exists(path)) {
            if (!changedName.isEmpty())
                buildDialogs().showChangedOutside(changedName, QFileInfo(QFileInfo(path).absolutePath()).fileName(),
                                                  candidate.fileName());
            return {GuardedDestination::Kind::use, candidate};
        }
        // Taken before anything is looked at or asked: what is under the name now.
        const std::optional<FileContentIdentity> asked = FileContentIdentity::versionOf(path);
        const QString key = ExportInputs::identity(path);
        const auto recorded = recordedOutputs.constFind(key);
        const bool mayReplace = !protectedKeys.contains(key)
            && ExportInputs::sourceReplacedBy(path, chapters, protectedKeys).isEmpty();
        // Keys ignore letter case, so the file itself must also be the
        // recorded output, as the build wrote it, before it is offered for
        // replacing.
        const bool previousBuild = mayReplace && previousKeys.contains(key) && recorded != recordedOutputs.cend()
            && destinationPathOf(recorded->url) == path && BuildOutputOwnership::isAsBuilt(*recorded);
        if (previousBuild) {
            switch (buildDialogs().askRebuild(candidate.fileName())) {
            case ExportBuildDialogs::RebuildAnswer::replace:
                // Installing replaces only the very file the question was
                // about: one that took its place while the question stood
                // stays, and the book goes beside it with the alert.
                m_replacingPreviousBuild = asked;
                return {GuardedDestination::Kind::use, candidate};
            case ExportBuildDialogs::RebuildAnswer::cancel:
                return {GuardedDestination::Kind::cancelled, {}};
            case ExportBuildDialogs::RebuildAnswer::keepBoth:
                break;
            }
        } else if (mayReplace && recorded != recordedOutputs.cend() && changedName.isEmpty()) {
            changedName = candidate.fileName();
        }
        if (counter >= 1000)
            return {GuardedDestination::Kind::noFreeName, {}};
        candidate = destinationNumbered(destination, counter);
        ++counter;
    }
}

// ---- one file per chapter: the book's folder ------------------------------------

ExportViewModel::BookFolderLook ExportViewModel::lookAtBookFolder(const QString& path)
{
    BookFolderLook look;
    const QHash<QString, FileContentIdentity> written = FileSetCommit::writtenSet(path);
    const QStringList names
        = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        // What builds of this folder leave while they run is theirs to settle.
        if (BuildJournal::isHiddenFolderName(name) || OutputPart::isPartName(name))
            continue;
        const auto recorded = written.constFind(name);
        if (recorded != written.constEnd() && BuildJournal::matches(QDir(path).filePath(name), *recorded))
            look.ownSet.insert(name, *recorded);
        else
            look.holdsOthers = true;
    }
    return look;
}

void ExportViewModel::chooseMultiFileFolder()
{
    // The panel opens in the folder the book's builds go to, where one is
    // chosen and there.
    const std::optional<QUrl> chosen = m_env.build.defaultExportFolder
        ? m_env.build.defaultExportFolder()
        : AppSettingsService::shared().resolveExportSaveLocation();
    const QString start = chosen && chosen->isLocalFile() && QFileInfo(chosen->toLocalFile()).isDir()
        ? chosen->toLocalFile()
        : documentsFolder();
    multiFileFolderChosen(buildDialogs().chooseMultiFileFolder(start));
}

void ExportViewModel::multiFileFolderChosen(const std::optional<QUrl>& parent)
{
    if (!parent || !parent->isLocalFile()) {
        setQueueSingleExportActive(false);
        setState(ExportState::Idle{});
        return;
    }
    const QString folderName = outputFileName();
    const QUrl folder = QUrl::fromLocalFile(QDir(parent->toLocalFile()).filePath(folderName));
    if (refuseWithoutRoom(*parent, adaptSettingsToSource(m_settings))) {
        setQueueSingleExportActive(false);
        return;
    }
    m_exportStartDate = QDateTime::currentDateTime();
    setState(ExportState::Progress{ProgressInfo{0, QStringLiteral("Preparing files\u2026")}});
    const std::optional<QUuid> captured = m_currentExportId;
    QPointer<ExportViewModel> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, folder, folderName, captured] {
            if (!self)
                return;
            self->prepareSandbox([self, folder, folderName, captured](std::optional<SandboxPrepareResult> prepared,
                                                                       std::exception_ptr error) {
                if (!self) {
                    if (prepared)
                        SandboxFileManager::cleanup(prepared->tempDir);
                    return;
                }
                if (error) {
                    // A newer start or a cancel owns the window now.
                    if (self->m_currentExportId && self->m_currentExportId != captured)
                        return;
                    self->setQueueSingleExportActive(false);
                    try {
                        std::rethrow_exception(error);
                    } catch (const SandboxCopyCancelled&) {
                        self->setState(ExportState::Idle{});
                    } catch (...) {
                        self->setErrorMessage(localizedDescription(error));
                        self->setState(ExportState::Error{ExportError::underlying(error)});
                    }
                    return;
                }
                self->startMultiFileExport(folder, folderName, *prepared, captured);
            });
        },
        Qt::QueuedConnection);
}

void ExportViewModel::startMultiFileExport(const QUrl& folder, const QString& folderName,
                                           const SandboxPrepareResult& prepared,
                                           const std::optional<QUuid>& capturedId)
{
    if (!capturedId || !m_currentExportId || *m_currentExportId != *capturedId) {
        SandboxFileManager::cleanup(prepared.tempDir);
        return;
    }
    QUrl target = folder;
    const QString parentName = QFileInfo(QFileInfo(folder.toLocalFile()).absolutePath()).fileName();
    const auto giveUp = [&] {
        SandboxFileManager::cleanup(prepared.tempDir);
        setQueueSingleExportActive(false);
        setState(ExportState::Idle{});
    };
    // The next free folder name beside the book's folder.
    const auto freeBeside = [&]() -> std::optional<QUrl> {
        const std::optional<QString> free = ExportDestination::firstFreeURL(folder.toLocalFile(), 999, {});
        if (!free)
            return std::nullopt;
        return QUrl::fromLocalFile(*free);
    };
    bool folderExisted = buildFiles().exists(folder.toLocalFile());
    QHash<QString, FileContentIdentity> replacedSet;
    if (folderExisted) {
        // Only the set of chapter files saved here last time, as it was
        // saved, is ever given up; a folder with any other file is not shared.
        const BookFolderLook look = lookAtBookFolder(folder.toLocalFile());
        if (look.holdsOthers) {
            const std::optional<QUrl> free = freeBeside();
            if (!free) {
                buildDialogs().showNoFreeName(parentName);
                giveUp();
                return;
            }
            if (!buildDialogs().confirmNewFolderBeside(folderName, free->fileName())) {
                giveUp();
                return;
            }
            target = *free;
            folderExisted = false;
        } else if (!buildDialogs().confirmReplaceFolder(folderName)) {
            giveUp();
            return;
        } else {
            replacedSet = look.ownSet;
        }
    }
    QString takenName;
    try {
        if (!folderExisted) {
            // Made in a step that refuses a folder that is there: one that
            // came to the name since (another instance's) is not shared.
            buildFiles().createDirectory(QFileInfo(target.toLocalFile()).absolutePath(), true);
            for (int attempt = 0;; ++attempt) {
                try {
                    buildFiles().createDirectory(target.toLocalFile(), false);
                    break;
                } catch (const FileOperationError& error) {
                    const std::optional<QUrl> free = freeBeside();
                    if (error.code() != EEXIST || attempt >= 5 || !free)
                        throw;
                    if (takenName.isEmpty())
                        takenName = target.fileName();
                    target = *free;
                }
            }
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        SandboxFileManager::cleanup(prepared.tempDir);
        setQueueSingleExportActive(false);
        setErrorMessage(QStringLiteral("Failed to create output folder: ") + localizedDescription(error));
        setState(ExportState::Error{ExportError::underlying(error)});
        return;
    }
    setProgress(0);
    setState(ExportState::Progress{ProgressInfo{
        0, Localization::text("export.multifile.starting.format", "Starting %1 export\u2026",
                              "Multi-file export starting message")
               .arg(rawValue(m_settings.outputFormat).toUpper())}});
    QPointer<ExportViewModel> self(this);
    QTimer::singleShot(100, this, [self, target, prepared, folderExisted, replacedSet, takenName] {
        if (self)
            self->runMultiFileExport(target, prepared, folderExisted, replacedSet, takenName);
    });
}
