#pragma once

#include <QList>
#include <QUrl>

#include <functional>

class LibraryStore;

// The Help menu's Show Library Data Folder: the file manager shows the folder
// that holds the library's files, with the library folder selected.
namespace LibraryDataFolder {

using Revealer = std::function<void(const QList<QUrl>&)>;

// Nothing when the library was not wired in this run (`store` null). A library
// folder that no longer exists is still handed over. `revealer` null: the
// desktop's file manager.
void reveal(const LibraryStore* store, const Revealer& revealer = nullptr);

} // namespace LibraryDataFolder
