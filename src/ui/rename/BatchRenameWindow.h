#pragma once

// The Batch Rename window: at most one. show() closes an open one without
// committing anything and opens a new window, with a fresh screen, for the
// chapters it is given; the screen's Apply and Apply & Close hand their
// renames to the commit callback, and Cancel, Apply & Close and the close
// button close it. The title carries the chapter count and follows a change
// of the interface language. Escape acts as Cancel, Return as Apply & Close
// while that button is enabled; Space and Ctrl+Backspace do nothing where no
// control takes them. The standard editing shortcuts reach the text fields
// through Qt's own handling.

#include "model/BookMetadata.h"
#include "model/Bookmark.h"

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QString>
#include <QUuid>

#include <functional>

class BatchRenameView;

namespace BatchRenameWindow {

inline constexpr const char* windowIdentifier = "BatchRenameWindow";

using CommitAction = std::function<void(const QHash<QUuid, QString>&)>;

void show(const QList<Bookmark>& bookmarks, const BookMetadata& metadata, CommitAction onCommit);
// Closes the open window, if any; commits nothing. The screen's Cancel.
void close();
// Sets the open window's title again in the current language.
void refreshTitle();

// The open window and its screen, or none.
QMainWindow* currentWindow();
BatchRenameView* currentView();
// The chapter count of the open window; 0 when none is open.
int itemCount();

// The title for `count` chapters in the current language.
QString title(int count);

// Where a window of `size` goes: centred 50 below the anchor's centre.
QPoint placement(const QRect& anchor, const QSize& size);

} // namespace BatchRenameWindow
