#pragma once

#include "ui/outline/ChapterOutlineView.h"
#include "ui/outline/OutlineCallbacks.h"
#include "model/BookMetadata.h"
#include "model/Bookmark.h"

#include <QHash>

#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class BookMetadataStore;
class BookmarksStore;
class BookmarksUndoManager;
class ChapterViewModel;
class ChaptersService;
class ConfirmationPresenter;
class FileImporting;
class ImportCoordinator;
class MetadataPersistence;
class QMessageBox;
class QSettings;
class QWidget;
class SnapshotService;

// The open library book as the main window sees it. Every slot may be empty;
// with the library switched off none is used.
struct MainWindowLibraryHooks {
    // The open library book (none: no book is open from the library).
    std::function<std::optional<QUuid>()> currentBookID;
    // Whether an edit of the book is refused because it waits in the build
    // queue or is being built; the guard tells the user why itself.
    std::function<bool(const std::optional<QUuid>& bookID, const QString& title, bool force)> blocksEdit;
    // An exclusive library operation (adopting a build, adding books, reverting) runs.
    std::function<bool()> exclusiveOperationRunning;
    std::function<bool()> isSingleExportActive;
    // Saves and detaches the open library book and empties the editor.
    std::function<void()> closeActiveBook;
    // The open book was changed by the editor.
    std::function<void()> noteEdit;

    // Whether the coordinator exists now (none: it does when `closeActiveBook` is set).
    std::function<bool()> coordinatorExists;

    bool hasActiveBookCoordinator() const
    {
        return closeActiveBook && (!coordinatorExists || coordinatorExists());
    }
};

// Everything the main window's content works with, filled by the application.
// The five objects of the open book are required; every other slot may be
// empty and the action that needs it then does nothing (or stays disabled).
struct ContentViewServices {
    ImportCoordinator* importer = nullptr;
    std::shared_ptr<ChapterViewModel> chapters;
    std::shared_ptr<BookmarksStore> bookmarks;
    std::shared_ptr<BookMetadataStore> book;
    std::shared_ptr<BookmarksUndoManager> undoManager;

    // What the outline view model is made with.
    std::shared_ptr<ChaptersService> chaptersService;
    // The outline's services (its view model is filled in by the window);
    // without a player store the chapter area shows "Loading...".
    ChapterOutlineServices outline;
    // The callbacks the outline has published to the application's container.
    std::function<OutlineCallbacks()> outlineCallbacks;

    // Expands dropped folders into the importable files inside (none: nothing is expanded).
    std::shared_ptr<const FileImporting> fileImporter;
    std::shared_ptr<SnapshotService> snapshotService;
    std::shared_ptr<MetadataPersistence> metadataPersistence;
    // Stops playback (none: no player).
    std::function<void()> stopPlayback;

    // Export window: opening it (none: Build stays disabled) and closing it when open.
    std::function<void()> openExportWindow;
    std::function<void()> closeExportWindow;
    // The Edit Book Info window: opening it for the book and closing it when
    // open (none: not part of this build; Edit Book Info and Fetch Metadata stay disabled).
    std::function<void()> showBookInfoWindow;
    std::function<void()> closeBookInfoWindow;
    // The Batch Rename window (none: the rename button's Batch Rename form stays disabled).
    std::function<void(const QList<Bookmark>&, const BookMetadata&, std::function<void(const QHash<QUuid, QString>&)>)>
        batchRenameWindow;

    // How the outline view model asks before joining and removing (none: message boxes),
    // and who is told while such a confirmation is showing.
    std::shared_ptr<ConfirmationPresenter> confirmationPresenter;
    std::function<void(bool active)> setAlertActive;

    MainWindowLibraryHooks library;

    // Preferences: "library.enabled" and the "suppressAlert_" keys (none: the application's).
    std::shared_ptr<QSettings> settings;

    // Shows an alert. `asSheet` asks for a window-modal alert (open()); an
    // app-modal alert runs exec(). The answer arrives through the box's
    // finished signal either way. None: the default presentation.
    std::function<void(QMessageBox* box, bool asSheet)> presentAlert;
    // The system beep of a refused action (none: QApplication::beep).
    std::function<void()> beep;
    // The open panel of Add and Browse (none: the file dialog); empty when cancelled.
    std::function<QList<QUrl>(QWidget* parent)> chooseFiles;
};
