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
    if (hooks.publish)
        return;
    // The first outline keeps the scroll callbacks; a later one (a second
    // window) only takes the drop callbacks, which follow the newest.
    hooks.publish = [](const OutlineCallbacks& c) {
        bool ownsScroll = false;
        Dependencies::update([&](Dependencies& d) {
            if (!d.captureScrollPosition) {
                d.captureScrollPosition = c.captureScrollPosition;
                ownsScroll = true;
            }
            if (!d.scrollToSelection)
                d.scrollToSelection = c.scrollToSelection;
            if (!d.markProgrammaticSelection)
                d.markProgrammaticSelection = c.markProgrammaticSelection;
            if (!d.markProgrammaticScroll)
                d.markProgrammaticScroll = c.markProgrammaticScroll;
            d.chapterIDAtDropPoint = c.chapterIDAtDropPoint;
            d.highlightChapterDropTarget = c.highlightChapterDropTarget;
        });
        return ownsScroll;
    };
    hooks.withdraw = [] {
        Dependencies::update([](Dependencies& d) {
            d.captureScrollPosition = {};
            d.scrollToSelection = {};
            d.markProgrammaticSelection = {};
        });
    };
}

} // namespace OutlineWiring
