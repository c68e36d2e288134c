/*
 * Turns one book's summary, queue badge and reachability into the entries of its context menu, and
 * words the question asked before the book is removed. Neither function keeps state or starts
 * anything, so a caller who wants current answers must call again once the book or the queue has
 * changed. A waiting or running build matters to both: it switches off three of the menu items,
 * and it makes the removal texts say that the build is cancelled too.
 */
#include "ui/library/columns/LibraryBookMenu.h"

#include "platform/Localization.h"
#include "ui/library/columns/LibraryBookRow.h"

namespace LibraryBookMenu {

std::vector<Entry> entries(const LibraryBookSummary& summary, const std::optional<LibraryBookBadge>& badge,
                           const std::optional<SourceReachability::Status>& reachability, const Available& available)
{
    // Only pending and running count as being in the queue. A badge with another status, such as
    // failed, leaves the queue-dependent items available.
    const bool queuedOrBuilding =
        badge && (badge->status == QueueJobStatus::pending || badge->status == QueueJobStatus::running);
    // No entry for the book is not held against it: without one the book can still be queued.
    const bool unreachable = reachability && *reachability != SourceReachability::Status::reachable;
    const bool neverBuilt = !summary.builtAt.has_value();
    // Remove is enabled whatever the state; the other items need their flow to be given. Example:
    // at revision 5 with builtRevision 4, Switch to Built File is off because the two must match,
    // while Reveal Last Export stays on.
    return {
        {Item::addToQueue, Localization::text("library.sidebar.context.addToQueue", "Add to Queue"),
         available.enqueue && !summary.needsAttention && !queuedOrBuilding && !unreachable, false},
        {Item::reveal, Localization::text("library.sidebar.context.reveal", "Show Source in File Manager"),
         available.revealSource, true},
        {Item::locate, Localization::text("library.sidebar.context.locate", "Locate Missing Files\u2026"),
         available.locate, false},
        {Item::revealExport, Localization::text("library.sidebar.context.revealExport", "Reveal Last Export"),
         available.revealLastExport && !neverBuilt, false},
        {Item::switchToBuilt, Localization::text("library.sidebar.context.switchToBuilt", "Switch to Built File\u2026"),
         available.switchToBuiltFile && !neverBuilt && summary.revision == summary.builtRevision && !queuedOrBuilding,
         false},
        {Item::revert, Localization::text("library.sidebar.context.revert", "Revert to Import\u2026"),
         available.revert && !summary.needsAttention && !queuedOrBuilding, false},
        {Item::remove, Localization::text("library.sidebar.context.remove", "Remove from Library\u2026"), true, true},
    };
}

RemovalTexts removalTexts(const LibraryBookSummary& summary, const std::optional<LibraryBookBadge>& badge)
{
    RemovalTexts texts;
    texts.title = Localization::text("library.sidebar.remove.title", "Remove \u201C%@\u201D from Library?")
                      .replace(QStringLiteral("%@"), LibraryBookRow::displayTitle(summary));
    // A badge that is neither pending nor running gets the plain texts, just like no badge.
    if (badge && badge->status == QueueJobStatus::pending) {
        texts.message = Localization::text("library.sidebar.remove.body.queued",
                                           "This book is waiting in the build queue. Removing it cancels the queued "
                                           "build. Your audio files stay on disk.");
        texts.confirm = Localization::text("library.sidebar.remove.confirm.cancelBuild", "Cancel Build and Remove");
    } else if (badge && badge->status == QueueJobStatus::running) {
        texts.message = Localization::text("library.sidebar.remove.body.building",
                                           "Tolvane is building this book right now. Removing it cancels the build. "
                                           "Your audio files stay on disk.");
        texts.confirm = Localization::text("library.sidebar.remove.confirm.cancelBuild", "Cancel Build and Remove");
    } else {
        texts.message = Localization::text("library.sidebar.remove.body",
                                           "Removes the book from your library. Your audio files stay on disk.");
        texts.confirm = Localization::text("library.sidebar.remove.confirm", "Remove");
    }
    return texts;
}

} // namespace LibraryBookMenu
