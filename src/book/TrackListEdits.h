#pragma once
// Track-list steps the chapter commands share. Every write assigns the list
// and then calls tracksDidChange().

#include "book/ChapterViewModel.h"
#include "model/Bookmark.h"

#include <QList>
#include <QSet>
#include <QUrl>

namespace TrackListEdits {
void assign(ChapterViewModel& model, const QList<Track>& tracks);
// The file URLs of every track of every chapter.
QSet<QUrl> referencedURLs(const QList<Bookmark>& chapters);
// Removes the tracks whose file is in `urls` and is no longer played by any
// of `remaining`; writes only when something goes.
void removeUnreferenced(ChapterViewModel& model, const QSet<QUrl>& urls, const QList<Bookmark>& remaining);
// Appends, once per file, the tracks whose file the list lacks; when any
// were added, sorts the whole list in natural order (two writes).
void restoreMissing(ChapterViewModel& model, const QList<Track>& tracks);
} // namespace TrackListEdits
