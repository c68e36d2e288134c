// The export window model's build starts: the prologue (pre-flight, copies of
// the sources, log header), the single, replacing, split and per-chapter
// starts through the export service, the installation of a single build, the
// user's cancel and the one outcome handler of every build.

#include "ui/export/ExportViewModel.h"

#include "book/BookmarksStore.h"
#include "export/build/BuildLogLines.h"
#include "export/build/ExportSourceCopies.h"
#include "export/replace/BuildJournal.h"
#include "export/replace/BuildOutputOwnership.h"
#include "export/replace/FileOperations.h"
#include "export/replace/OutputPart.h"
#include "export/replace/ReplacedFilesStash.h"
#include "export/replace/SafeFileReplace.h"
#include "export/service/DefaultExportService.h"
#include "export/strategies/OutOfSpace.h"
#include "export/tags/ExportDestination.h"
#include "export/validation/ExportValidationService.h"
#include "model/AppSettingsService.h"
#include "model/CrossFileSegmentStore.h"
#include "platform/ExportDiagnosticLogger.h"
#include "platform/FreedMemory.h"
#include "platform/FutureThen.h"
#include "platform/Localization.h"
#include "platform/Log.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace {

QString buildRoadPath(const QUrl& url)
{
    return url.isLocalFile() ? url.toLocalFile() : url.path();
}

bool buildRoadCancelled(const std::exception_ptr& error)
{
    if (ExportError::isCancellation(error))
        return true;
    try {
        std::rethrow_exception(error);
    } catch (const SandboxCopyCancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The distinct files of the chapters' tracks, in first-use order.
QList<QUrl> buildRoadTrackFiles(const QList<Bookmark>& chapters)
{
    QList<QUrl> urls;
    QSet<QString> seen;
    for (const Bookmark& b : chapters)
        for (const Track& t : b.tracks)
            if (!seen.contains(t.url().toString())) {
                seen.insert(t.url().toString());
                urls.append(t.url());
            }
    return urls;
}

// Copies `built` beside `destination` under its part name and syncs it, so
// that an interrupted copy never leaves a file that looks finished.
void buildRoadStage(const QString& built, const OutputPart& staged, FileOperations& files)
{
    files.copyItem(built, staged.path());
    staged.sync();
}

// Puts the single build's file at its destination. The name gives up only
// the file it held when the build began: in library mode only when that is
// the previous build the user chose to replace (`replacing`), as it was then
// (it goes to the Trash); otherwise the file the user agreed to replace
// (`heldAtStart`). It is looked at at the moment the book takes the name, in
// the step that takes it: any other file, also one that comes under the name
// while the book is copied beside it, stays and the book goes beside it (the
// caller tells the user). A failure leaves the destination as it was and
// removes what this step wrote.
struct InstallResult {
    ExportOutcome outcome;
    OutputPart::Replaced replaced; // what became of the file the book replaced
};

InstallResult buildRoadInstall(const QString& built, const QUrl& destination, bool library,
                               const std::optional<FileContentIdentity>& replacing,
                               const std::optional<FileContentIdentity>& heldAtStart, FileOperations& files)
{
    const QString path = buildRoadPath(destination);
    // Removed with what it holds whenever this step does not end in place.
    OutputPart staged(path, library ? replacing : heldAtStart);
    staged.setTellsWhenBeside(false);
    staged.useFiles(files);
    if (library)
        staged.trashReplaced(files);
    try {
        buildRoadStage(built, staged, files);
        staged.commitCopy();
        files.removeItemQuietly(built);
        const QString placed = staged.finalPath();
        if (placed == QFileInfo(path).absoluteFilePath())
            return {ExportOutcome::success(destination), staged.replaced()};
        ExportDiagnosticLogger::shared().log(QStringLiteral("[Export] '") + destination.fileName()
                                                 + QStringLiteral("' holds a file that is not this book's build; it "
                                                                  "stays as it is and the book is saved as '")
                                                 + QFileInfo(placed).fileName() + QStringLiteral("'"));
        return {ExportOutcome::success(QUrl::fromLocalFile(placed)), staged.replaced()};
    } catch (...) {
        files.removeItemQuietly(built);
        // The folder the user chose is named when it went or stopped taking
        // files, not the hidden file the book was copied into.
        const std::exception_ptr error = OutOfSpace::isOutOfSpace(std::current_exception())
            ? std::current_exception()
            : ExportDestination::explainedByFolder(path, false, std::current_exception());
        return {ExportOutcome::failure(error), {}};
    }
}

} // namespace

// ---- prologue ---------------------------------------------------------------------

namespace {

// The local files a build copies: every chapter's file and every file its
// segment list names, each once, in first-use order.
QList<QUrl> buildRoadSandboxSources(const QList<Bookmark>& chapters, const CrossFileSegmentStore::SourceFiles& known)
{
    QList<QUrl> sources;
    QSet<QString> seen;
    auto add = [&](const QUrl& url) {
        const QString key = QDir::cleanPath(url.toLocalFile());
        if (url.isLocalFile() && !seen.contains(key)) {
            seen.insert(key);
            sources.append(url);
        }
    };
    for (const Bookmark& b : chapters)
        for (const Track& t : b.tracks) {
            add(t.url());
            for (const QUrl& url : CrossFileSegmentStore::sourceURLs(t.comment(), known))
                add(url);
        }
    return sources;
}

// The chapters pointed at copies of their files in a fresh work folder under
// `workRoot`, or the error that ended the copies (their folder then removed).
// Any thread: it reads nothing but its arguments.
struct SandboxWork {
    std::optional<ExportViewModel::SandboxPrepareResult> prepared;
    std::exception_ptr error;
};

SandboxWork buildRoadSandbox(const QList<Bookmark>& chapters, const QList<Track>& bookFiles, const QString& workRoot,
                             const CancellationToken* token)
{
    const CrossFileSegmentStore::SourceFiles known(chapters, bookFiles);
    const QList<QUrl> sources = buildRoadSandboxSources(chapters, known);
    QString tempDir;
    QList<QUrl> copies;
    try {
        const SandboxFileManager manager(workRoot);
        tempDir = manager.createTempDirectory();
        copies = manager.copySources(sources, tempDir, token);
    } catch (...) {
        SandboxFileManager::cleanup(tempDir);
        return {std::nullopt, std::current_exception()};
    }
    QHash<QString, QUrl> byURL;
    QHash<QString, QString> byPath;
    for (qsizetype i = 0; i < sources.size() && i < copies.size(); ++i) {
        byURL.insert(sources[i].toString(), copies[i]);
        byPath.insert(QDir::cleanPath(sources[i].toLocalFile()), copies[i].toLocalFile());
    }
    QList<Bookmark> rewritten = chapters;
    for (Bookmark& b : rewritten)
        for (Track& t : b.tracks) {
            const std::optional<QString> comment = t.comment();
            if (byURL.contains(t.url().toString()))
                t = t.withURL(byURL.value(t.url().toString()));
            if (comment && comment->contains(QLatin1String(CrossFileSegmentStore::marker))) {
                if (auto segments = CrossFileSegmentStore::decode(comment, known)) {
                    for (CrossFileSegmentStore::Segment& s : *segments) {
                        const QString key = QDir::cleanPath(s.url.toLocalFile());
                        if (byPath.contains(key))
                            s.url = QUrl::fromLocalFile(byPath.value(key));
                    }
                    t = t.withComment(CrossFileSegmentStore::encode(*segments));
                }
            }
        }
    return {ExportViewModel::SandboxPrepareResult{rewritten, tempDir, ExportInputs::pathKeySet(sources),
                                                  buildRoadTrackFiles(chapters).size()},
            nullptr};
}

// A build refused because its output cannot fit at its destination.
struct RoomShortage {
    ExportError error;
    qint64 neededBytes = 0;
};

// Whether the output of `chapters` built with `settings` fits at
// `destination`. Any thread: it reads nothing but its arguments and the
// file system.
std::optional<RoomShortage> buildRoadRoomShortage(const QUrl& destination, const QList<Bookmark>& chapters,
                                                  const ExportSettings& settings)
{
    if (!destination.isLocalFile())
        return std::nullopt;
    const std::optional<qint64> bytes = DefaultExportService::encodedOutputBytes(chapters, settings);
    if (!bytes)
        return std::nullopt;
    std::optional<ExportError> full = OutOfSpace::refusal({{destination.toLocalFile(), *bytes}});
    if (!full)
        return std::nullopt;
    return RoomShortage{std::move(*full), *bytes};
}

// The prologue's work off the main thread, in the order of its checks: the
// files the chapters play, the room at the destination, then the copies.
struct PrologueWork {
    QStringList missing;
    std::optional<RoomShortage> noRoom;
    SandboxWork sandbox;
    bool startedLog = false;
};

// A build's work folder, made beside the window's thread, or why it was not.
struct WorkFolder {
    QString path;
    std::exception_ptr error;
};

// A silent log session the prologue's worker started for a build that then
// did not go ahead (its window closed, or it was cancelled) is ended, so the
// next build starts its own.
void endAbandonedLog(const PrologueWork& work)
{
    ExportDiagnosticLogger& logger = ExportDiagnosticLogger::shared();
    if (work.startedLog && logger.isActive() && logger.isSilentMode())
        logger.endSession();
}

} // namespace

void ExportViewModel::prepareSandbox(SandboxDone done)
{
    const QList<Bookmark> chapters = m_bookmarksStore ? m_bookmarksStore->bookmarks() : QList<Bookmark>();
    const QList<Track> bookFiles = m_bookmarksStore ? m_bookmarksStore->bookFiles() : QList<Track>();
    auto token = std::make_shared<ManualCancellationToken>();
    m_sandboxPrepareTask = token;
    const QString workRoot = m_env.build.workRoot;
    QPointer<ExportViewModel> self(this);
    thenOn(QtConcurrent::run([chapters, bookFiles, workRoot, token] {
        return buildRoadSandbox(chapters, bookFiles, workRoot, token.get());
    }), QCoreApplication::instance(), [self, token, done](const SandboxWork& work) {
        if (self && self->m_sandboxPrepareTask == token)
            self->m_sandboxPrepareTask.reset();
        done(work.prepared, work.error);
    });
}

ExportSettings ExportViewModel::adaptSettingsForBuild()
{
    const ExportSettings settings = adaptSettingsToSource(m_settings);
    m_adaptingToSources = true;
    setSettings(settings);
    m_adaptingToSources = false;
    return settings;
}

bool ExportViewModel::refuseWithoutRoom(const QUrl& destination, const ExportSettings& settings)
{
    const std::optional<RoomShortage> shortage = buildRoadRoomShortage(
        destination, m_bookmarksStore ? m_bookmarksStore->bookmarks() : QList<Bookmark>(), settings);
    if (!shortage)
        return false;
    refuseForRoom(shortage->error, shortage->neededBytes);
    return true;
}

void ExportViewModel::refuseForRoom(const ExportError& full, qint64 neededBytes)
{
    const auto* figures = std::get_if<ExportError::OutOfSpace>(&full.value());
    Log::line(QStringLiteral("Export"), QStringLiteral("The build was refused before it started: %1 bytes needed on '%2', %3 free")
                                            .arg(figures ? figures->neededBytes : neededBytes)
                                            .arg(figures ? figures->volume : QString())
                                            .arg(figures ? figures->freeBytes : -1));
    setErrorMessage(full.errorDescription());
    setState(ExportState::Error{full});
}

void ExportViewModel::refuseInaccessibleFiles(const QStringList& missing)
{
    const QString head = missing.mid(0, 5).join(QLatin1Char('\n'));
    const QString tail = missing.size() > 5
        ? QStringLiteral("\n... and ") + QString::number(missing.size() - 5) + QStringLiteral(" more")
        : QString();
    setErrorMessage(Localization::text("export.error.files.inaccessible",
                                       "Cannot access the following files:\n\n%1%2\n\nThe files may have been "
                                       "moved, renamed, or deleted. Remove the affected chapters and re-import "
                                       "the files.",
                                       "Error when source files are inaccessible before export")
                        .arg(head, tail));
    setState(ExportState::Error{ExportError::noSourceFiles()});
}

void ExportViewModel::buildPrologue(const QUrl& destination, PrologueDone done)
{
    const std::optional<QUuid> captured = m_currentExportId;
    if (m_env.build.stopPlayback)
        QMetaObject::invokeMethod(this, m_env.build.stopPlayback, Qt::QueuedConnection);
    const BookMetadata metadata = currentBookMetadata();
    const ExportSettings settings = adaptSettingsForBuild();
    // The book as it is at the Build click is what gets built; the checks of
    // its files and of the room it needs, and the copies of its sources, run
    // off the window's thread (a book of thousands of files takes a while).
    const QList<Bookmark> chapters = m_bookmarksStore ? m_bookmarksStore->bookmarks() : QList<Bookmark>();
    const QList<Track> bookFiles = m_bookmarksStore ? m_bookmarksStore->bookFiles() : QList<Track>();
    auto token = std::make_shared<ManualCancellationToken>();
    m_sandboxPrepareTask = token;
    const QString workRoot = m_env.build.workRoot;

    QPointer<ExportViewModel> self(this);
    thenOn(QtConcurrent::run([destination, chapters, bookFiles, settings, workRoot, token] {
        PrologueWork work;
        work.missing = SandboxFileManager::inaccessibleFileNames(buildRoadTrackFiles(chapters));
        if (work.missing.isEmpty() && !token->isCancelled())
            work.noRoom = buildRoadRoomShortage(destination, chapters, settings);
        if (work.missing.isEmpty() && !work.noRoom)
            work.sandbox = buildRoadSandbox(chapters, bookFiles, workRoot, token.get());
        // The build's silent log session starts here as well, off the
        // window's thread: its header reads the machine's facts, and its file
        // is created and synced.
        ExportDiagnosticLogger& logger = ExportDiagnosticLogger::shared();
        if (work.sandbox.prepared && !token->isCancelled() && !logger.isActive()) {
            logger.startSilentSession();
            work.startedLog = true;
        }
        return work;
    }), QCoreApplication::instance(), [self, token, captured, metadata, settings, done](const PrologueWork& work) {
        const std::optional<SandboxPrepareResult>& prepared = work.sandbox.prepared;
        if (self && self->m_sandboxPrepareTask == token)
            self->m_sandboxPrepareTask.reset();
        if (!self) {
            if (prepared)
                SandboxFileManager::cleanup(prepared->tempDir);
            endAbandonedLog(work);
            return;
        }
        // A cancel or a newer start has replaced this one: it owns the window
        // (and a newer start may already log into the session started here).
        if (self->m_currentExportId != captured) {
            if (prepared)
                SandboxFileManager::cleanup(prepared->tempDir);
            // A newer start owns the window and the queue's hold on it too:
            // what this one reports would end that hold under it.
            if (self->m_currentExportId)
                return;
            endAbandonedLog(work);
            done(std::nullopt);
            return;
        }
        if (!work.missing.isEmpty()) {
            self->refuseInaccessibleFiles(work.missing);
            done(std::nullopt);
            return;
        }
        if (work.noRoom) {
            self->refuseForRoom(work.noRoom->error, work.noRoom->neededBytes);
            done(std::nullopt);
            return;
        }
        if (!captured) {
            if (prepared)
                SandboxFileManager::cleanup(prepared->tempDir);
            done(std::nullopt);
            return;
        }
        if (const std::exception_ptr error = work.sandbox.error) {
            if (buildRoadCancelled(error)) {
                self->setQueueSingleExportActive(false);
                self->setState(ExportState::Idle{});
            } else {
                self->setErrorMessage(localizedDescription(error));
                self->setState(ExportState::Error{ExportError::underlying(error)});
            }
            done(std::nullopt);
            return;
        }
        ExportDiagnosticLogger& logger = ExportDiagnosticLogger::shared();
        if (!logger.isActive())
            logger.startSilentSession();
        self->logExportMode();
        self->logSourceSummary(prepared->distinctTrackFiles);
        done(ExportPrologue{prepared->bookmarks, metadata, settings, *captured, prepared->tempDir,
                            prepared->protectedSourceIdentities});
    });
}

// ---- starts -------------------------------------------------------------------------

void ExportViewModel::prepareBuildStart(const ExportSettings& settings)
{
    if (m_env.build.prepareCompletionSound)
        m_env.build.prepareCompletionSound();
    else
        AppSettingsService::shared().preloadCompletionSound(CompletionSoundPlayer::Channel::exportDone);
    if (libraryEnabled() && m_env.build.currentBook) {
        m_libraryBuildToken = m_env.build.currentBook();
        m_libraryBuildFormat = settings.outputFormat;
        m_libraryBuildSplit = settings.splitMode != SplitMode::off;
    }
    setQueueSingleExportActive(true);
}

void ExportViewModel::dispatchBuild(const QList<Bookmark>& bookmarks, const BookMetadata& metadata,
                                    const ExportSettings& settings, const QUrl& output,
                                    const QSet<QString>& protectedIds, const QUuid& exportId, const QString& tempDir,
                                    PostStep post)
{
    prepareBuildStart(settings);
    QPointer<ExportViewModel> self(this);
    if (!m_exportService) {
        deliverBuildResult(ExportOutcome::failure(std::make_exception_ptr(ExportError::failedToWrite())), tempDir,
                           post, self, exportId);
        return;
    }
    m_currentTask = m_exportService->exportBook(
        bookmarks, metadata, output, settings, protectedIds,
        [self, exportId](const ExportProgress& p) { relayBuildProgress(self, p.phase, p.fraction, exportId); },
        [self, exportId, tempDir, post](const ExportOutcome& outcome) {
            deliverBuildResult(outcome, tempDir, post, self, exportId);
        });
}

void ExportViewModel::runSingleExport(const QString& name, const QUrl& destination,
                                      const std::optional<FileContentIdentity>& heldAtStart)
{
    QPointer<ExportViewModel> self(this);
    buildPrologue(destination, [self, name, destination, heldAtStart](std::optional<ExportPrologue> prologue) {
        if (!self)
            return;
        if (!prologue) {
            self->setQueueSingleExportActive(false);
            return;
        }
        // The service writes into a work folder of this build, made beside
        // the window's thread (on a busy disk a folder and its lock take a
        // while); the file is installed at the destination afterwards.
        thenOn(QtConcurrent::run([root = self->m_env.build.workRoot]() -> WorkFolder {
            try {
                return {SandboxFileManager(root).createTempDirectory(), nullptr};
            } catch (...) {
                return {QString(), std::current_exception()};
            }
        }), self.data(), [self, name, destination, heldAtStart, prologue](const WorkFolder& made) {
            // A cancel or a newer start came while the folder was made.
            if (self->m_currentExportId != std::optional<QUuid>(prologue->exportId)) {
                SandboxFileManager::cleanupAside(made.path);
                SandboxFileManager::cleanupAside(prologue->tempDir);
                if (!self->m_currentExportId)
                    self->setQueueSingleExportActive(false);
                return;
            }
            if (made.error) {
                SandboxFileManager::cleanupAside(prologue->tempDir);
                self->setQueueSingleExportActive(false);
                self->handleExportResult(ExportOutcome::failure(made.error), prologue->exportId);
                return;
            }
            self->runSingleExportInto(*prologue, made.path, name, destination, heldAtStart);
        });
    });
}

void ExportViewModel::runSingleExportInto(const ExportPrologue& prologue, const QString& outputDir, const QString& name,
                                          const QUrl& destination,
                                          const std::optional<FileContentIdentity>& heldAtStart)
{
    QPointer<ExportViewModel> self(this);
    const QUrl temporary = QUrl::fromLocalFile(QDir(outputDir).filePath(name));
    const bool library = libraryEnabled();
    FileOperations* files = &buildFiles();
    const QUuid id = prologue.exportId;
    const std::optional<FileContentIdentity> replacing = std::exchange(m_replacingPreviousBuild, std::nullopt);
    dispatchBuild(
        prologue.bookmarks, prologue.metadata, prologue.settings, temporary, {}, id, prologue.tempDir,
        [self, destination, outputDir, library, replacing, heldAtStart, files, id](const ExportOutcome& result) {
            // A build the user cancelled installs nothing, even when the
            // service finished it anyway.
            if (!result.succeeded() || (self && self->m_currentExportId != id)) {
                SandboxFileManager::cleanupAside(outputDir);
                if (self)
                    self->handleExportResult(result, id);
                return;
            }
            const QString built = buildRoadPath(*result.url);
            // The build was to replace a file at the name (the book's
            // last build, or the file the user chose to replace).
            const bool replacesAFile = (library ? replacing : heldAtStart).has_value();
            thenOn(QtConcurrent::run([built, destination, library, replacing, heldAtStart, files] {
                return buildRoadInstall(built, destination, library, replacing, heldAtStart, *files);
            }), QCoreApplication::instance(), [self, outputDir, id, destination, replacesAFile](const InstallResult& done) {
                const ExportOutcome& installed = done.outcome;
                SandboxFileManager::cleanupAside(outputDir);
                if (self) {
                    self->m_replacedOutput = done.replaced;
                    self->handleExportResult(installed, id);
                }
                // The name came to hold another file during the build: the
                // file it was to replace changed by another program, or a
                // file came to a free name (another build finishing
                // first). It stayed, and the user learns why and where the
                // book went.
                if (!self || !installed.succeeded() || !installed.url || *installed.url == destination)
                    return;
                const QString folder = QFileInfo(QFileInfo(buildRoadPath(destination)).absolutePath()).fileName();
                if (replacesAFile)
                    self->buildDialogs().showChangedOutside(destination.fileName(), folder, installed.url->fileName());
                else
                    self->buildDialogs().showNameTaken(destination.fileName(), folder, installed.url->fileName());
            });
        });
}

void ExportViewModel::runReplacingExport(const QUrl& destination)
{
    QPointer<ExportViewModel> self(this);
    buildPrologue(destination, [self, destination](std::optional<ExportPrologue> prologue) {
        if (!self)
            return;
        if (!prologue) {
            self->setQueueSingleExportActive(false);
            return;
        }
        const QString path = destination.toLocalFile();
        const QString folder = QFileInfo(path).absolutePath();
        FileOperations& files = self->buildFiles();
        ReplacedFilesStash::returnOrphans(folder);
        auto stash = std::make_shared<ReplacedFilesStash>(folder);
        ExportDiagnosticLogger& logger = ExportDiagnosticLogger::shared();
        try {
            stash->stash(path, files);
            if (!stash->stashed().isEmpty())
                logger.log(QStringLiteral("[Export] '") + destination.fileName()
                           + QStringLiteral("' moved aside for the duration of the build; ")
                           + QStringLiteral("it returns unchanged if this export doesn't finish"));
        } catch (...) {
            logger.log(QStringLiteral("[Export] could not move '") + destination.fileName() + QStringLiteral("' aside (")
                       + localizedDescription(std::current_exception()) + QStringLiteral(") ")
                       + QStringLiteral("\u2014 it will be replaced without a way back"));
        }
        FileOperations* filesPtr = &files;
        const QUuid id = prologue->exportId;
        self->dispatchBuild(prologue->bookmarks, prologue->metadata, prologue->settings, destination, {}, id,
                            prologue->tempDir, [self, stash, filesPtr, id](const ExportOutcome& result) {
                                const bool cancelled = self && self->m_currentExportId != id;
                                if (result.succeeded() && !cancelled)
                                    stash->discard(*filesPtr);
                                else
                                    stash->restore(*filesPtr);
                                if (self)
                                    self->handleExportResult(result, id);
                            });
    });
}

void ExportViewModel::runSplitExport(const QUrl& folder)
{
    QPointer<ExportViewModel> self(this);
    buildPrologue(folder, [self, folder](std::optional<ExportPrologue> prologue) {
        if (!self)
            return;
        if (!prologue) {
            self->setQueueSingleExportActive(false);
            return;
        }
        self->dispatchBuild(prologue->bookmarks, prologue->metadata, prologue->settings, folder,
                            prologue->protectedSourceIdentities, prologue->exportId, prologue->tempDir, {});
    });
}

void ExportViewModel::runMultiFileExport(const QUrl& folder, const SandboxPrepareResult& prepared, bool folderExisted,
                                         const QHash<QString, FileContentIdentity>& replacedSet,
                                         const QString& takenName)
{
    if (m_env.build.stopPlayback)
        QMetaObject::invokeMethod(this, m_env.build.stopPlayback, Qt::QueuedConnection);
    const BookMetadata metadata = currentBookMetadata();
    const ExportSettings settings = adaptSettingsForBuild();
    if (!m_currentExportId) {
        setQueueSingleExportActive(false);
        SandboxFileManager::cleanup(prepared.tempDir);
        return;
    }
    ExportDiagnosticLogger& logger = ExportDiagnosticLogger::shared();
    if (!logger.isActive())
        logger.startSilentSession();
    logExportMode();
    logSourceSummary(prepared.distinctTrackFiles);
    QPointer<ExportViewModel> self(this);
    const QUuid id = *m_currentExportId;
    dispatchBuild(prepared.bookmarks, metadata, settings, folder, prepared.protectedSourceIdentities, id,
                  prepared.tempDir, [self, folderExisted, folder, id, replacedSet, takenName](const ExportOutcome& result) {
                      const bool cancelled = (!result.succeeded() && buildRoadCancelled(result.error))
                          || (self && self->m_currentExportId != id);
                      if (!folderExisted && cancelled) {
                          QDir(folder.toLocalFile()).removeRecursively();
                          ExportDiagnosticLogger::shared().log(
                              QStringLiteral("[MultiFile] cancelled \u2014 removed the folder this export had "
                                             "created: '")
                              + folder.fileName() + QLatin1Char('\''));
                      } else if (!folderExisted && !result.succeeded() && QDir().rmdir(folder.toLocalFile())) {
                          // A failed build leaves no empty folder of its own behind.
                          ExportDiagnosticLogger::shared().log(
                              QStringLiteral("[MultiFile] failed \u2014 removed the empty folder this export had "
                                             "created: '")
                              + folder.fileName() + QLatin1Char('\''));
                      }
                      if (result.succeeded() && !cancelled && self) {
                          // The files of the set replaced that the new set did
                          // not write over go to the Trash, each only while it
                          // is still the file saved then.
                          FileOperations& files = self->buildFiles();
                          for (auto it = replacedSet.cbegin(); it != replacedSet.cend(); ++it) {
                              const QString path = QDir(folder.toLocalFile()).filePath(it.key());
                              if (BuildJournal::matches(path, it.value()))
                                  BuildOutputOwnership::moveToTrash(QUrl::fromLocalFile(path), files);
                          }
                      }
                      if (self)
                          self->handleExportResult(result, id);
                      // Another folder took the book's folder name before this
                      // one was made: the book is in a folder of its own beside it.
                      if (self && result.succeeded() && !cancelled && !takenName.isEmpty())
                          self->buildDialogs().showNameTaken(
                              takenName, QFileInfo(QFileInfo(folder.toLocalFile()).absolutePath()).fileName(),
                              folder.fileName());
                  });
}

// ---- progress and completion hops ------------------------------------------------

void ExportViewModel::relayBuildProgress(QPointer<ExportViewModel> self, const QString& phase, double fraction,
                                         const QUuid& exportId)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, phase, fraction, exportId] {
            if (!self || self->m_currentExportId != exportId)
                return;
            self->setProgress(fraction);
            self->setCurrentPhase(phase);
            if (self->m_env.build.setSingleExportProgress) {
                const double shown = self->m_env.build.singleExportProgress
                    ? self->m_env.build.singleExportProgress().value_or(-1)
                    : -1;
                if (std::abs(shown - fraction) >= 0.005)
                    self->m_env.build.setSingleExportProgress(fraction);
            }
        },
        Qt::QueuedConnection);
}

void ExportViewModel::deliverBuildResult(const ExportOutcome& result, const QString& tempDir, PostStep post,
                                         QPointer<ExportViewModel> self, const QUuid& exportId)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [result, tempDir, post, self, exportId] {
            if (post)
                post(result);
            else if (self)
                self->handleExportResult(result, exportId);
            // A book of thousands of files leaves as many copies: they are
            // removed off the window's thread.
            if (!tempDir.isEmpty())
                (void)QtConcurrent::run([tempDir] { SandboxFileManager::cleanup(tempDir); });
        },
        Qt::QueuedConnection);
}

// ---- cancel and outcome ------------------------------------------------------------

void ExportViewModel::cancelExport()
{
    m_wasCancelledByUser = true;
    m_currentExportId.reset();
    if (m_currentTask) {
        m_currentTask->cancel();
        m_currentTask.reset();
    }
    if (m_sandboxPrepareTask) {
        m_sandboxPrepareTask->cancel();
        m_sandboxPrepareTask.reset();
    }
    m_libraryBuildToken.reset();
    m_libraryBuildFormat.reset();
    setQueueSingleExportActive(false);
    setQueueSingleExportProgress(std::nullopt);
    stopSecurityScopedAccess();
    setState(ExportState::Idle{});
}

void ExportViewModel::handleExportResult(const ExportOutcome& result, const QUuid& exportId)
{
    if (!m_currentExportId || *m_currentExportId != exportId)
        return;
    setQueueSingleExportActive(false);
    setQueueSingleExportProgress(std::nullopt);
    ExportDiagnosticLogger& logger = ExportDiagnosticLogger::shared();

    if (result.succeeded()) {
        const QUrl url = *result.url;
        m_lastOutputURL = url;
        std::optional<double> duration;
        if (m_exportStartDate)
            duration = double(m_exportStartDate->msecsTo(QDateTime::currentDateTime())) / 1000.0;
        // A book that did not take the name it was to take says where it
        // went; one that replaced a file says what became of it.
        const std::optional<QUrl> requested = std::exchange(m_requestedOutputURL, std::nullopt);
        ExportState::Completed completed{url, m_settings.outputFormat, duration,
                                         requested && requested->adjusted(QUrl::NormalizePathSegments)
                                                 != url.adjusted(QUrl::NormalizePathSegments)
                                             ? requested
                                             : std::nullopt};
        const OutputPart::Replaced replaced = std::exchange(m_replacedOutput, {});
        if (replaced.fate == OutputPart::Replaced::Fate::trashed) {
            completed.replaced = ExportState::Completed::Replaced::trashed;
        } else if (replaced.fate == OutputPart::Replaced::Fate::keptBeside) {
            completed.replaced = ExportState::Completed::Replaced::keptBeside;
            completed.replacedKeptAs = QUrl::fromLocalFile(replaced.keptAs);
        }
        setState(completed);
        playExportCompletionSound();
        bringExportWindowToFront();
        if (m_libraryBuildToken && m_env.build.recordBuildFinished) {
            const OutputFormat format = m_libraryBuildFormat.value_or(m_settings.outputFormat);
            ExportBuildEnvironment::Outputs outputs;
            if (format == OutputFormat::m4b && m_libraryBuildSplit) {
                for (const QUrl& part : SourceAnalyzer::splitPartURLs(url))
                    outputs.append({part, BuildRecord::Output::Kind::file});
            } else if (format == OutputFormat::m4b) {
                outputs.append({url, BuildRecord::Output::Kind::file});
            } else {
                outputs.append({url, BuildRecord::Output::Kind::folder});
            }
            m_env.build.recordBuildFinished(*m_libraryBuildToken, outputs, format);
            if (m_env.build.markJustBuilt)
                m_env.build.markJustBuilt(m_libraryBuildToken->bookID);
        }
        m_libraryBuildToken.reset();
        m_libraryBuildFormat.reset();
        m_libraryBuildSplit = false;
        logWrittenTags(url);
        if (logger.isActive() && logger.isSilentMode())
            logger.endSession();
        // A visible log session: the built file is checked against the book
        // and the report goes into the same log.
        if (logger.isActive() && !logger.isSilentMode()) {
            const ExportSettings settings = m_settings;
            const BookMetadata metadata = currentBookMetadata();
            const QList<Bookmark> chapters = m_bookmarksStore ? m_bookmarksStore->bookmarks() : QList<Bookmark>();
            (void)QtConcurrent::run([url, settings, metadata, chapters] {
                ExportValidationService().validate(url, settings, metadata, chapters);
            });
        }
    } else {
        stopSecurityScopedAccess();
        m_libraryBuildToken.reset();
        m_libraryBuildFormat.reset();
        m_libraryBuildSplit = false;
        if (buildRoadCancelled(result.error)) {
            setErrorMessage(std::nullopt);
            setRecoveredCopyURL(std::nullopt);
            setState(ExportState::Idle{});
        } else {
            const std::optional<SafeFileReplace::WriteInterruptedError> interrupted
                = SafeFileReplace::writeInterruptedError(result.error);
            const QString description = localizedDescription(result.error);
            QString message = interrupted ? description : ExportDiagnosticLogger::anonymize(description);
            if (logger.isActive()) {
                logger.logExportFinished();
                message += QStringLiteral("\n\n") + logger.joinedLines();
                if (logger.isSilentMode())
                    logger.endSession();
            }
            setErrorMessage(message);
            setRecoveredCopyURL(interrupted ? std::optional<QUrl>(QUrl::fromLocalFile(interrupted->recoveryPath()))
                                            : std::nullopt);
            setState(ExportState::Error{ExportError::underlying(result.error)});
            bringExportWindowToFront();
        }
    }
    m_currentTask.reset();
    // The build's workers freed what they made: a book of thousands of
    // chapters leaves tens of megabytes of it in their heaps otherwise.
    FreedMemory::release();
}

// ---- build log -----------------------------------------------------------------------

void ExportViewModel::logExportMode() const
{
    ExportDiagnosticLogger& logger = ExportDiagnosticLogger::shared();
    if (!logger.isActive())
        return;
    logger.log(BuildLogLines::exportModeLine(
        {m_selectedTab == ExportTab::presets, m_selectedPreset, m_isPresetCustomized, m_settings}));
}

void ExportViewModel::logSourceSummary(qsizetype distinctFiles) const
{
    ExportDiagnosticLogger& logger = ExportDiagnosticLogger::shared();
    if (!logger.isActive())
        return;
    BuildLogLines::SourceFacts facts;
    if (m_formatStringService.sourceInfo)
        facts.formatLabel = m_formatStringService.sourceInfo->formatLabel();
    facts.bitrateText = m_formatStringService.sourceBitrateText();
    facts.sampleRateText = m_formatStringService.sourceSampleRateText();
    facts.channelsText = m_formatStringService.sourceChannelsText();
    if (const auto& info = sourceInfo())
        facts.totalSizeText = formatFileSize(std::int64_t(info->totalSize));
    facts.distinctFiles = distinctFiles;
    facts.summary = summaryText();
    for (const QString& line : BuildLogLines::sourceSummaryLines(facts, currentBookMetadata()))
        logger.log(line);
}

void ExportViewModel::logWrittenTags(const QUrl& output) const
{
    ExportDiagnosticLogger& logger = ExportDiagnosticLogger::shared();
    if (!logger.isActive())
        return;
    const qsizetype chapters = m_bookmarksStore ? m_bookmarksStore->bookmarks().size() : 0;
    for (const QString& line : BuildLogLines::writtenTagsReport(output, currentBookMetadata(), chapters))
        logger.log(line);
}
