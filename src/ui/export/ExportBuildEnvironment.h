#pragma once

// What a build from the export window reaches outside the model: the panels
// and alerts (one presenter, answerable by tests), the default export folder,
// the file system, the work folder of the source copies, the completion
// sound, playback, the window, the build queue's single-export progress and
// the active library book. Every member is optional; an empty one falls back
// to the application's own service or does nothing.

#include "model/BuildRecord.h"
#include "model/ExportSettings.h"
#include "ui/library/ActiveBookCoordinator.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class FileOperations;

// The panels and alerts of the build road. Each call is modal and returns the answer.
class ExportBuildDialogs {
public:
    enum class RebuildAnswer { replace, keepBoth, cancel };

    virtual ~ExportBuildDialogs() = default;
    // The save panel for one M4B file; none when cancelled.
    virtual std::optional<QUrl> chooseSaveFile(const QString& suggestedName, const QString& startFolder) = 0;
    // The folder panel for split parts; none when cancelled.
    virtual std::optional<QUrl> chooseSplitFolder(const QString& startFolder) = 0;
    // The folder panel for one file per chapter; none when cancelled.
    virtual std::optional<QUrl> chooseMultiFileFolder(const QString& startFolder) = 0;
    // "<name>" already exists: true for Replace.
    virtual bool confirmReplaceFile(const QString& fileName, const QString& folderName) = 0;
    // No free numbered name in the folder.
    virtual void showNoFreeName(const QString& folderName) = 0;
    // The book's own previous build is at the destination.
    virtual RebuildAnswer askRebuild(const QString& fileName) = 0;
    // The destination is a name of the book's last build, but the file there
    // was changed outside Tolvane since: it stays, and the book is built
    // beside it under `newName`.
    virtual void showChangedOutside(const QString& fileName, const QString& folderName, const QString& newName) = 0;
    // The name was free when the build began, but another file came to stand
    // there during it: that file stays, and the book is saved as `newName`.
    virtual void showNameTaken(const QString& fileName, const QString& folderName, const QString& newName) = 0;
    // The book's folder exists and holds only the chapter files Tolvane
    // saved there last time (or nothing): true for Replace, which replaces
    // or removes those files.
    virtual bool confirmReplaceFolder(const QString& folderName) = 0;
    // The book's folder holds other files, which stay: the book goes into a
    // new folder `newFolderName` beside it. True to go on.
    virtual bool confirmNewFolderBeside(const QString& folderName, const QString& newFolderName) = 0;
    // The file chosen in the save panel is one of the book's own sources.
    virtual void showSourceRefused(const QString& fileName) = 0;
};

struct ExportBuildEnvironment {
    using Outputs = QList<std::pair<QUrl, BuildRecord::Output::Kind>>;

    // Empty: the standard message boxes and file dialogs.
    std::shared_ptr<ExportBuildDialogs> dialogs;
    // The default export folder; empty: the settings service's stored folder.
    std::function<std::optional<QUrl>()> defaultExportFolder;
    // The folder the panels open in; empty: the user's Documents folder.
    QString documentsFolder;
    // The file system of installing and setting aside; none: the standard one.
    FileOperations* files = nullptr;
    // Where the per-build folders of the source copies go; empty: the private work folder.
    QString workRoot;

    // Completion sound: prepared at the start, played on success; empty: the settings service.
    std::function<void()> prepareCompletionSound;
    std::function<void()> playCompletionSound;
    // Stops playback before a build; empty: nothing.
    std::function<void()> stopPlayback;
    // Brings the export window to the front; empty: the top-level widget named "export.window".
    std::function<void()> bringWindowToFront;

    // The build queue's share of a running single export (none: no queue controller).
    std::function<std::optional<double>()> singleExportProgress;
    std::function<void(std::optional<double>)> setSingleExportProgress;
    std::function<void(const QUuid& bookID)> markJustBuilt;

    // The active library book (all empty: no active-book coordinator).
    std::function<std::optional<ActiveBookCoordinator::BuildStartToken>()> currentBook;
    std::function<std::optional<BuildRecord>()> currentLastBuild;
    std::function<void(ActiveBookCoordinator::BuildStartToken, Outputs, OutputFormat)> recordBuildFinished;
    // Stores the book's last build again after the application rewrote its
    // files in place (the record remembers them as they are now).
    std::function<void(const QUuid& bookID, const BuildRecord&)> rememberLastBuild;
    // The path keys of every library book's stored sources, asked for on a
    // worker thread; empty: read from the default library folder.
    std::function<QSet<QString>()> libraryBookSourceKeys;
};
