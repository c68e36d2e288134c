/*
 * Turns the store's root path into a one-item list of local file URLs and hands it to the given
 * revealer or the desktop's file manager.
 */
#include "ui/library/LibraryDataFolder.h"

#include "library/LibraryStore.h"
#include "ui/outline/RevealInFileManager.h"

namespace LibraryDataFolder {

void reveal(const LibraryStore* store, const Revealer& revealer)
{
    if (!store)
        return;
    const QList<QUrl> folder{QUrl::fromLocalFile(store->backend().rootURL())};
    if (revealer)
        revealer(folder);
    else
        revealInFileManager(folder);
}

} // namespace LibraryDataFolder
