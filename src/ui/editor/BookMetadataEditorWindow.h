#pragma once

// The Edit Book Info window: at most one, opened or brought forward by
// show(). It makes the editor's view model and view, places itself near the
// window the user works in, routes Ctrl+V to the cover while the Essentials
// tab shows and the clipboard holds an image, and lets Ctrl+Z reach the
// window's own history (an applied lookup) once the focused field has
// nothing left to undo. Other parts close it through close() when the open
// book changes; closing never saves.

#include "ui/lookup/sheet/LookupSheetServices.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <memory>

class BookMetadataEditorView;
class BookMetadataEditorViewModel;
class BookMetadataService;
class BookMetadataSessionStore;
class BookMetadataStore;
class BookmarksStore;
class BookmarksUndoManager;
class QUndoStack;
class QWidget;

namespace BookMetadataEditorWindow {

inline constexpr const char* identifier = "metadata.editor.window";

// What one opening of the window needs of the service container.
struct Services {
    // A new, empty one for each opening.
    std::shared_ptr<BookMetadataSessionStore> session;
    std::shared_ptr<BookMetadataService> service;
    std::shared_ptr<BookmarksStore> bookmarks;
    std::shared_ptr<BookmarksUndoManager> undoManager;
    // The online lookup's player, alert flag and network.
    LookupSheetServices lookup;
};

void show(const std::shared_ptr<BookMetadataStore>& store, const Services& services);
// The open editor window, or none.
QWidget* currentWindow();
BookMetadataEditorView* currentView();
// The window's own history (an applied lookup); none without a window.
QUndoStack* currentUndoStack();
// Closes the open window; nothing when none is open.
void close();

// The top-left corner of `size` against the reference window's frame:
// centred 40 right of it and with its top where a 450 × 500 area centred on
// the reference and raised by 35 would have its top; kept 8 inside `area`.
QPoint placement(const QRect& reference, const QSize& frameSize, int chromeHeight, const QRect& area);
void placeWindow(QWidget* window);
// Centred on the active window's screen (else the primary), 40 right and 35 up.
void centerWindowOnActiveScreen(QWidget* window);
// Ctrl+V: a cover from the clipboard while the Essentials tab shows.
bool routeCoverPaste(BookMetadataEditorViewModel* vm);

// Asks the open editor to show the online lookup.
void postShowFetchMetadata();

// The announcement postShowFetchMetadata makes.
class Notifications : public QObject {
    Q_OBJECT
public:
    static Notifications& shared();
signals:
    void showFetchMetadata();
};

} // namespace BookMetadataEditorWindow
