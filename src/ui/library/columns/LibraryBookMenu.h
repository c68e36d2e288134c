#pragma once
// The books column's decisions about one book that are not drawing: the
// items of its context menu with their enablement, and the texts of the
// confirmation before it is removed.

#include "library/LibraryBookSummary.h"
#include "library/SourceReachability.h"
#include "ui/library/columns/LibraryQueueFeed.h"

#include <QString>

#include <optional>
#include <vector>

namespace LibraryBookMenu {

enum class Item { addToQueue, reveal, locate, revealExport, switchToBuilt, revert, remove };

// Which flows the column was given; an absent one disables its item.
struct Available {
    bool enqueue = false;
    bool revealSource = false;
    bool locate = false;
    bool revealLastExport = false;
    bool switchToBuiltFile = false;
    bool revert = false;
};

struct Entry {
    Item item;
    QString title;
    bool enabled = true;
    // A divider goes before this entry.
    bool dividerBefore = false;
};

// The menu, top to bottom. `reachability` is the store's entry for the book (none when it has none).
std::vector<Entry> entries(const LibraryBookSummary& summary, const std::optional<LibraryBookBadge>& badge,
                           const std::optional<SourceReachability::Status>& reachability, const Available& available);

struct RemovalTexts {
    QString title;
    QString message;
    QString confirm;
};
// The confirmation's texts by the book's queue badge.
RemovalTexts removalTexts(const LibraryBookSummary& summary, const std::optional<LibraryBookBadge>& badge);

} // namespace LibraryBookMenu
