/*
 * Runs the export window model through whole builds without an encoder, a real panel or the system
 * trash. A test fills the answer queues, gets a model from the fixture, starts an export and then
 * pumps the event loop until the model is idle. The service double keeps each request and posts
 * its ending to the application's queue, so a build moves on only while events are processed.
 * Environment callbacks write what the model reports into fixture members, which the test reads
 * afterwards together with the folders on disk. Switches and answers have to be set before the
 * step that reads them.
 */
#pragma once

// Doubles for the build road of the export window model: an export service
// that writes a marker file and waits when asked, panels and alerts answered
// from queues, a file system whose trash is a folder and whose copies can
// fail half-way, and a fixture with a small book and a library book double.

#include "ExportModelTestSupport.h"
#include "ProcessBounds.h"

#include "export/replace/FileOperations.h"
#include "export/service/DefaultExportService.h"
#include "platform/ExportDiagnosticLogger.h"
#include "ui/export/ExportBuildEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QThread>

#include <cerrno>
#include <deque>

// Polls a condition while keeping the calling thread's event loop alive. The condition is tested
// before the clock, so one that already holds returns true without any event being processed; a
// false result means it still failed after more than ms milliseconds.
inline bool roadWaitFor(const std::function<bool()>& done, int ms = 15000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        // Queued completions are delivered here. Sleeping without this call would leave them in
        // the queue, and the wait would run to its limit.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

inline QByteArray roadFileBytes(const QString& path)
{
    QFile f(path);
    // The marker keeps a file that cannot be opened distinct from an empty one, which gives an
    // empty array.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

inline void roadWriteFile(const QString& path, const QByteArray& bytes)
{
    // Parent folders are made first because opening a file for writing does not create them. An
    // existing file is truncated, so old bytes never trail the new ones.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
}

// Every entry of a folder, hidden ones included, with its bytes ("<dir>" for folders).
inline std::map<QString, QByteArray> roadListing(const QString& folder)
{
    std::map<QString, QByteArray> out;
    const QDir dir(folder);
    for (const QFileInfo& info : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        out[info.fileName()] = info.isDir() ? QByteArray("<dir>") : roadFileBytes(info.filePath());
    return out;
}

// Holds every request open until succeed or fail ends it, either from a queued event or by a
// direct call from the test. Whichever comes first ends the call; the later one finds finished set
// and does nothing, so a completion runs at most once per call.
class FakeExportService : public ExportService {
public:
    struct Call {
        QList<Bookmark> bookmarks;
        QUrl output;
        ExportSettings settings;
        QSet<QString> protectedIds;
        std::function<void(const ExportProgress&)> progress;
        std::function<void(const ExportOutcome&)> completion;
        std::shared_ptr<ExportOperationTask> task;
        bool finished = false;
    };

    std::shared_ptr<ExportTask> exportBook(const QList<Bookmark>& bookmarks, const BookMetadata&,
                                           const QUrl& outputURL, const ExportSettings& settings,
                                           const QSet<QString>& protectedIds,
                                           std::function<void(const ExportProgress&)> progress,
                                           std::function<void(const ExportOutcome&)> completion) override
    {
        auto task = std::make_shared<ExportOperationTask>();
        calls.push_back(Call{bookmarks, outputURL, settings, protectedIds, progress, completion, task});
        // The lambdas keep an index and not a reference, since a later push_back may move the
        // elements of calls.
        const std::size_t index = calls.size() - 1;
        // Read when the export starts, so changing the switch later affects only later calls.
        // Cancelling posts the failure instead of completing inside the cancel call.
        if (honourCancel)
            task->setOnCancel([this, index] {
                QMetaObject::invokeMethod(
                    qApp, [this, index] { fail(index, std::make_exception_ptr(ExportError::cancelled())); },
                    Qt::QueuedConnection);
            });
        // Queued so that the caller holds the returned task before the completion runs. A cancel
        // made after this call returns is posted behind this event and therefore loses to it; a
        // test of cancelling needs autoFinish off.
        if (autoFinish)
            QMetaObject::invokeMethod(qApp, [this, index] { succeed(index); }, Qt::QueuedConnection);
        return task;
    }

    // Writes what a build writes (the file, or one file per chapter in the folder) and reports success.
    void succeed(std::size_t index)
    {
        // at() throws for an index that no export has reached, so wait for the call to be recorded
        // before ending it by hand.
        Call& c = calls.at(index);
        if (c.finished)
            return;
        // Set before the completion runs, so an attempt to end the same call from inside the
        // completion is ignored.
        c.finished = true;
        const QString out = c.output.toLocalFile();
        // For these formats the output URL is taken as a folder. One chapter file is written into
        // it, and the folder itself is reported as the result.
        if (c.settings.outputFormat != OutputFormat::m4b) {
            roadWriteFile(QDir(out).filePath(QStringLiteral("01 Chapter.") + rawValue(c.settings.outputFormat)), payload);
        } else if (c.settings.splitMode != SplitMode::off) {
            roadWriteFile(QDir(out).filePath(QStringLiteral("Book - Part 1.m4b")), payload);
            roadWriteFile(QDir(out).filePath(QStringLiteral("Book - Part 2.m4b")), payload);
            // A split build also gets a folder as output but reports its first part, not the
            // folder. The return keeps the general completion below from running as well.
            c.completion(ExportOutcome::success(QUrl::fromLocalFile(QDir(out).filePath("Book - Part 1.m4b"))));
            return;
        } else {
            roadWriteFile(out, payload);
        }
        c.completion(ExportOutcome::success(c.output));
    }

    // Ends the call without writing or removing anything, so the disk stays as the build left it.
    void fail(std::size_t index, std::exception_ptr error)
    {
        Call& c = calls.at(index);
        if (c.finished)
            return;
        c.finished = true;
        c.completion(ExportOutcome::failure(error));
    }

    std::vector<Call> calls;
    // When off, a call stays open until the test ends it, which leaves time to inspect or cancel a
    // running build.
    bool autoFinish = true;
    bool honourCancel = true;
    // Read when succeed runs, not when the export starts; changing it between two builds makes
    // their files distinguishable.
    QByteArray payload = "BUILT";
};

// Each question is logged in shown and then takes the front of a queue. An empty queue gives the
// declining answer (no URL, false or cancel), so an unexpected question never blocks a test and
// still shows up in the log.
class FakeBuildDialogs : public ExportBuildDialogs {
public:
    std::optional<QUrl> chooseSaveFile(const QString& name, const QString&) override
    {
        shown << QStringLiteral("save:") + name;
        return take(saveAnswers);
    }
    // Shares folderAnswers with the per-chapter panel, so answers must be queued in the order the
    // two panels open.
    std::optional<QUrl> chooseSplitFolder(const QString&) override
    {
        shown << QStringLiteral("splitFolder");
        return take(folderAnswers);
    }
    std::optional<QUrl> chooseMultiFileFolder(const QString& startFolder) override
    {
        shown << QStringLiteral("multiFileFolder");
        multiFileStart = startFolder;
        return take(folderAnswers);
    }
    bool confirmReplaceFile(const QString& fileName, const QString& folderName) override
    {
        // The two-argument arg fills both places in one pass, so a file name that itself contains
        // %2 is not substituted again.
        shown << QStringLiteral("fileExists:%1|%2").arg(fileName, folderName);
        if (whileAsking)
            whileAsking();
        // This queue also serves the two folder questions below, so its answers are used up in the
        // order the questions come, whatever their kind.
        return take(replaceAnswers).value_or(false);
    }
    void showNoFreeName(const QString& folderName) override { shown << QStringLiteral("noFreeName:") + folderName; }
    RebuildAnswer askRebuild(const QString& fileName) override
    {
        shown << QStringLiteral("rebuild:") + fileName;
        // Called after the question is logged and before the queue is read, so the hook can still
        // supply the answer. It stays set and runs again at the next file-replace or rebuild
        // question; the folder questions do not call it.
        if (whileAsking)
            whileAsking();
        return take(rebuildAnswers).value_or(RebuildAnswer::cancel);
    }
    void showChangedOutside(const QString& fileName, const QString& folderName, const QString& newName) override
    {
        shown << QStringLiteral("changedOutside:%1|%2|%3").arg(fileName, folderName, newName);
    }
    void showNameTaken(const QString& fileName, const QString& folderName, const QString& newName) override
    {
        shown << QStringLiteral("nameTaken:%1|%2|%3").arg(fileName, folderName, newName);
    }
    bool confirmReplaceFolder(const QString& folderName) override
    {
        shown << QStringLiteral("folderExists:") + folderName;
        return take(replaceAnswers).value_or(false);
    }
    bool confirmNewFolderBeside(const QString& folderName, const QString& newFolderName) override
    {
        shown << QStringLiteral("folderHoldsOthers:%1|%2").arg(folderName, newFolderName);
        return take(replaceAnswers).value_or(false);
    }
    void showSourceRefused(const QString& fileName) override { shown << QStringLiteral("sourceRefused:") + fileName; }

    template <class T>
    static std::optional<T> take(std::deque<T>& answers)
    {
        if (answers.empty())
            return std::nullopt;
        T v = answers.front();
        answers.pop_front();
        return v;
    }
    // Chosen over the template for URL queues, which would otherwise yield an optional inside an
    // optional. A queued nullopt stands for a dismissed panel: with nullopt and then a URL queued,
    // the first panel is dismissed and the second returns the URL.
    static std::optional<QUrl> take(std::deque<std::optional<QUrl>>& answers)
    {
        if (answers.empty())
            return std::nullopt;
        std::optional<QUrl> v = answers.front();
        answers.pop_front();
        return v;
    }

    QStringList shown;
    QString multiFileStart; // where the last per-chapter folder panel opened
    std::deque<std::optional<QUrl>> saveAnswers;
    std::deque<std::optional<QUrl>> folderAnswers;
    std::deque<bool> replaceAnswers;
    std::deque<RebuildAnswer> rebuildAnswers;
    // Runs while a replace question is open, before it is answered.
    std::function<void()> whileAsking;
};

// The trash is a folder; a copy can be made to stop half-way with a full disk.
class TrashFolderFiles : public FileOperations {
public:
    explicit TrashFolderFiles(QString trash) : trash(std::move(trash)) {}
    // The Trash keeps each item under the name it is recorded with, and
    // `trashedFrom` where that record says it was.
    void trashItem(const QString& path, const QString& originalPath = {}) override
    {
        // Thrown before anything is touched, so the item stays at its path and trashedFrom gains
        // no entry.
        if (refuseTrash)
            throw FileOperationError(QStringLiteral("The Trash refuses it"), EXDEV);
        QDir().mkpath(trash);
        // Example: trashing /w/tmp1 with original path /o/Book.m4b puts it in the trash folder as
        // Book.m4b and records /o/Book.m4b under that name.
        const QString original = originalPath.isEmpty() ? path : originalPath;
        const QString name = QFileInfo(original).fileName();
        moveItem(path, QDir(trash).filePath(name));
        // Recorded only after the move, so a move that throws leaves no entry. The key is the bare
        // name, so a second item of the same name overwrites the first one's record.
        trashedFrom.insert(name, QFileInfo(original).absoluteFilePath());
    }
    // A file system like exFAT: no two names traded in one step, no second link.
    void exchangeItems(const QString& a, const QString& b) override
    {
        // Refuses before the base class acts, leaving both items as they were. Linking fails under
        // the same switch but with EPERM instead of EINVAL.
        if (likeExfat)
            throw FileOperationError::fromErrno(QStringLiteral("Cannot exchange"), a, EINVAL);
        FileOperations::exchangeItems(a, b);
    }
    void linkItem(const QString& existing, const QString& link) override
    {
        if (likeExfat)
            throw FileOperationError::fromErrno(QStringLiteral("Cannot link"), existing, EPERM);
        FileOperations::linkItem(existing, link);
    }
    void copyItem(const QString& from, const QString& to) override
    {
        if (failCopies) {
            const QByteArray bytes = readFile(from);
            // Leaves a real partial file behind before throwing: the 8 bytes of SOURCE-1 become
            // SOUR, and the 5 bytes of BUILT become BU because the division rounds down.
            roadWriteFile(to, bytes.left(bytes.size() / 2));
            throw FileOperationError(QStringLiteral("No space left on device"), ENOSPC);
        }
        FileOperations::copyItem(from, to);
    }
    void createDirectory(const QString& path, bool intermediate, unsigned mode) override
    {
        if (beforeCreateDirectory)
            beforeCreateDirectory(path);
        FileOperations::createDirectory(path, intermediate, mode);
    }
    QString trash;
    QHash<QString, QString> trashedFrom;
    bool refuseTrash = false;
    bool likeExfat = false;
    bool failCopies = false;
    // Called before a folder is made (another process may make it first).
    std::function<void(const QString&)> beforeCreateDirectory;
};

// A book of two source files, a default export folder, and doubles for the
// queue, the completion sound and the active library book.
class BuildRoadFixture : public ExportModelFixture {
protected:
    void SetUp() override
    {
        // The base goes first because the lines below use members that come from it, such as dir
        // and prefs.
        ExportModelFixture::SetUp();
        ExportDiagnosticLogger::setLogFolder(dir.filePath(QStringLiteral("logs")));
        prefs->setValue(QStringLiteral("exportFilenameFormat"), QStringLiteral("title"));
        prefs->setValue(QStringLiteral("library.enabled"), false);
        sources = dir.filePath(QStringLiteral("sources"));
        out = dir.filePath(QStringLiteral("out"));
        work = dir.filePath(QStringLiteral("work"));
        // Only the export folder is made in advance; the work folder is just a path at this point.
        QDir().mkpath(out);
        roadWriteFile(QDir(sources).filePath("01.mp3"), "SOURCE-1");
        roadWriteFile(QDir(sources).filePath("02.mp3"), "SOURCE-2");
        setBook({QDir(sources).filePath("01.mp3"), QDir(sources).filePath("02.mp3")});
        metadata.update([](BookMetadataFields& f) { f.title = QStringLiteral("Book"); });

        files = std::make_unique<TrashFolderFiles>(dir.filePath(QStringLiteral("trash")));
        dialogs = std::make_shared<FakeBuildDialogs>();
        service = std::make_shared<FakeExportService>();
        env.setSingleExportActive = [this](bool active) { singleExport << active; };
        // The book does not change during these tests: the observation's
        // re-application of the preset would only race with their settings.
        env.firstObservationDelayMs = 600000;
        env.build.dialogs = dialogs;
        // A plain pointer: the fixture keeps ownership, so a model must not use it after the
        // fixture is gone.
        env.build.files = files.get();
        env.build.workRoot = work;
        env.build.documentsFolder = dir.path();
        // The flag is read at each call, so a test can take the default folder away even after the
        // model exists.
        env.build.defaultExportFolder = [this]() -> std::optional<QUrl> {
            return useDefaultFolder ? std::optional<QUrl>(QUrl::fromLocalFile(out)) : std::nullopt;
        };
        env.build.prepareCompletionSound = [this] { ++soundsPrepared; };
        env.build.playCompletionSound = [this] { ++soundsPlayed; };
        env.build.bringWindowToFront = [] {};
        // Gives the same token each time unless the test changes bookID, so the active book
        // appears unchanged from the start of a build to its end.
        env.build.currentBook = [this]() -> std::optional<ActiveBookCoordinator::BuildStartToken> {
            return ActiveBookCoordinator::BuildStartToken{bookID, 7};
        };
        // Returns whatever the test put in lastBuild. A finished build is added to records but
        // does not update this, so a test of rebuilding sets it itself.
        env.build.currentLastBuild = [this] { return lastBuild; };
        env.build.recordBuildFinished = [this](ActiveBookCoordinator::BuildStartToken token,
                                               ExportBuildEnvironment::Outputs outputs, OutputFormat) {
            records.append({token, outputs});
        };
        env.build.markJustBuilt = [this](const QUuid& id) { justBuilt << id; };
        env.build.libraryBookSourceKeys = [this] { return libraryKeys; };
    }
    void TearDown() override
    {
        // The session is ended before the log folder is reset, and the base is torn down last.
        ExportDiagnosticLogger::shared().endSession();
        ExportDiagnosticLogger::setLogFolder({});
        ExportModelFixture::TearDown();
    }

    // Makes one track per path with identical length, format and rate values. It does not write
    // the files; SetUp creates its two sources beforehand.
    void setBook(const QStringList& paths)
    {
        QList<Track> tracks;
        for (const QString& p : paths)
            tracks.append(exportSourceTrack(p, 60, QStringLiteral("mp3"), 64000));
        bookmarks.setBookmarks(chaptersOf(tracks));
    }

    std::unique_ptr<ExportViewModel> makeBuildModel()
    {
        // The model gets raw pointers to fixture members, so it must be destroyed before the
        // fixture. The service is shared, which lets the test inspect calls while the model runs.
        return std::make_unique<ExportViewModel>(service, &bookmarks, &metadata, inPlace.get(), env);
    }

    // Waits until the model leaves the build (any state but progress, nothing running).
    static bool settled(ExportViewModel& vm)
    {
        return roadWaitFor([&] {
            // All three must hold in the same pass, as the state alone does not show whether a
            // task or the preparing of sources is still under way. A model that has not started
            // yet also passes, so call this after starting the build.
            return !vm.state().is<ExportState::Progress>() && !vm.hasRunningBuildTask() && !vm.isPreparingSources();
        });
    }

    // The copies of the sources are removed in the background once a build
    // ends: true when the work folder is (or soon becomes) empty.
    bool workFolderEmpty() const
    {
        // A work folder that was never created lists as empty and passes at once. One empty
        // reading is enough, so ask only after the build has settled.
        return roadWaitFor(
            [&] { return QDir(work).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty(); },
            workBoundMs);
    }

    QString sources;
    QString out;
    QString work;
    bool useDefaultFolder = true;
    std::unique_ptr<TrashFolderFiles> files;
    std::shared_ptr<FakeBuildDialogs> dialogs;
    std::shared_ptr<FakeExportService> service;
    QList<bool> singleExport;
    int soundsPrepared = 0;
    int soundsPlayed = 0;
    QUuid bookID = QUuid::createUuid();
    std::optional<BuildRecord> lastBuild;
    QList<std::pair<ActiveBookCoordinator::BuildStartToken, ExportBuildEnvironment::Outputs>> records;
    QList<QUuid> justBuilt;
    QSet<QString> libraryKeys;
};
