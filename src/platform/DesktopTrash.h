#pragma once

// The desktop's Trash, as file managers keep it: a "files" folder holding
// what was trashed and an "info" folder with one ".trashinfo" record per
// item, whose Path is where the item was, so that Restore puts it back there.
// The home Trash serves items on the home Trash's own device; an item on
// another volume goes to that volume's Trash (".Trash/<uid>" when an
// administrator made ".Trash", else ".Trash-<uid>" at the volume's top),
// and, where the volume has none it can use, is copied into the home Trash
// and removed only once the copy is whole.
//
// The item's name and recorded place can be another than where it lies
// now: a file that waits under a hidden name of its folder for its end is
// recorded under the name, and at the place, it had before.

#include <QString>

namespace DesktopTrash {

struct Result {
    bool trashed = false;
    int code = 0;     // errno of the step that failed
    QString reason;   // what failed, for the log and the error text
    QString trashedAs; // the item's path inside the Trash
};

// Moves the item at `path` into the Trash, recorded as having been at
// `originalPath` (empty: `path`), under that path's name. Nothing is
// removed unless it reached the Trash whole.
Result moveToTrash(const QString& path, const QString& originalPath = {});

// The home Trash folder (".../Trash" of the user's data folder).
QString homeTrash();

} // namespace DesktopTrash
