#pragma once
// Setting and removing chapter covers as one undoable step each: every
// change of covers made by one user action goes into one
// SetChapterArtworkCommand run by the book's undo manager.

#include "import/tags/ChapterArtworkNormalizer.h"

#include <QList>
#include <QUuid>

#include <memory>

class BookmarksStore;
class BookmarksUndoManager;

// Lays normalised images on chapters. One image goes to every chosen chapter
// that still exists; several images go to consecutive chapters starting at
// the first chosen one (images without data, or past the last chapter, are
// skipped). True when a command was run; false when nothing could change.
bool applyChapterArtwork(const QList<NormalizedChapterArtworkItem>& items, const QList<QUuid>& bookmarkIDs,
                         const std::shared_ptr<BookmarksStore>& store, BookmarksUndoManager& undoManager);

// Removes the covers of the chosen chapters that have one; nothing happens
// (and no undo entry is made) when none has.
void removeChapterArtwork(const QList<QUuid>& bookmarkIDs, const std::shared_ptr<BookmarksStore>& store,
                          BookmarksUndoManager& undoManager);
