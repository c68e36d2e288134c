/*
 * Connects the chapter outline to the shared Dependencies in both directions. servicesFrom copies
 * the open book's services out for an outline, while the hooks carry an outline's callbacks back
 * into the container. Withdrawing empties the scroll capture slot, so the next outline to publish
 * becomes its owner.
 */
#include "app/OutlineWiring.h"

#include "app/Dependencies.h"

namespace OutlineWiring {

ChapterOutlineServices servicesFrom(const Dependencies& d, BookmarksViewModel* viewModel)
{
    ChapterOutlineServices s;
    s.store = d.bookmarksStore;
    s.viewModel = viewModel;
    s.undoManager = d.bookmarksUndoManager;
    s.playerStore = d.playerStore;
    s.playerService = d.playerService;
    s.playbackActionHandler = d.playbackActionHandler;
    s.metadataStore = d.bookMetadataStore;
    return s;
}

void installCallbackHooks()
{
    OutlineCallbackHooks& hooks = OutlineCallbackHooks::shared();
    // A set publish hook marks the work as done, so calling this again changes nothing.
    if (hooks.publish)
        return;
    // The first outline keeps the scroll callbacks; a later one (a second
    // window) only takes the drop callbacks, which follow the newest.
    hooks.publish = [](const OutlineCallbacks& c) {
        // True tells the caller that its captureScrollPosition went into an empty slot; a second
        // outline, published while the first still holds that slot, gets false.
        bool ownsScroll = false;
        Dependencies::update([&](Dependencies& d) {
            OutlineCallbacks& held = d.outline;
            if (!held.captureScrollPosition) {
                held.captureScrollPosition = c.captureScrollPosition;
                ownsScroll = true;
            }
            if (!held.scrollToSelection)
                held.scrollToSelection = c.scrollToSelection;
            if (!held.markProgrammaticSelection)
                held.markProgrammaticSelection = c.markProgrammaticSelection;
            if (!held.markProgrammaticScroll)
                held.markProgrammaticScroll = c.markProgrammaticScroll;
            held.chapterIDAtDropPoint = c.chapterIDAtDropPoint;
            held.highlightChapterDropTarget = c.highlightChapterDropTarget;
        });
        return ownsScroll;
    };
    hooks.withdraw = [] {
        Dependencies::update([](Dependencies& d) {
            d.outline.captureScrollPosition = {};
            d.outline.scrollToSelection = {};
            d.outline.markProgrammaticSelection = {};
        });
    };
}

} // namespace OutlineWiring
