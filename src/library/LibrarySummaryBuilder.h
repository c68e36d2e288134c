#pragma once

#include "library/LibraryAssetStore.h"
#include "library/LibraryBookSummary.h"

#include "model/BookSnapshot.h"
#include "model/BookStateDTO.h"
#include "model/Bookmark.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The derived fields of a book's index row, computed from its stored state.
namespace LibrarySummaryBuilder {

// Lower-case file extensions of the distinct source files, most frequent
// first, ties in order of first appearance.
QStringList sourceFormats(const QList<Bookmark>& bookmarks);
// The blank ones of "title", "author", "narrator", "year", "genre", in that order.
QStringList missingTags(const BookSnapshot& metadata);
// Absent, or nothing but white space and line breaks.
bool isBlank(const std::optional<QString>& text);
// The folder of the first track of the first chapter; "" when there is none.
QString sourceHint(const QList<Bookmark>& bookmarks);
QString sourceHint(const BookStateDTO& state);
// A cover in the state (even an empty one), or a "cover" reference in the record.
bool hasArtwork(const BookSnapshot& metadata, const LibraryAssetStore::AssetRefs& refs);

// The index row of a readable stored book: copied fields, the derived ones
// above, `needsAttention` false. `refs` are the record's asset references (the
// images of a state fresh from the editor count through the state itself).
LibraryBookSummary summary(const BookStateDTO& state, const LibraryAssetStore::AssetRefs& refs, bool hasThumb);

} // namespace LibrarySummaryBuilder
