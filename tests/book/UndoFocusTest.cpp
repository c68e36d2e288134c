/*
 * Runs a move and then a delete of tracks through execute and undo against one shared store, once
 * with chapter X open and once with it collapsed, and compares the focus each command reports
 * afterwards.
 */
#include "BookFixtures.h"

#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "book/ChapterEditCommands.h"
#include "book/ChapterViewModel.h"
#include "book/DeleteCommands.h"

#include <gtest/gtest.h>

#include <memory>

// After an undo the focus goes to the restored tracks where their chapter is
// open in the outline, and to the chapter where it is collapsed.
TEST(UndoFocus, MoveAndDeleteTracksFollowTheOutlineState)
{
    for (const bool expanded : {true, false}) {
        auto store = std::make_shared<BookmarksStore>();
        auto model = std::make_shared<ChapterViewModel>();
        auto metadata = std::make_shared<BookMetadataStore>();
        const Track a = track("/b/a.mp3", 1), b = track("/b/b.mp3", 2), c = track("/b/c.mp3", 3);
        const Bookmark x = chapter("X", {a, b}), y = chapter("Y", {c});
        store->setBookmarks({x, y});
        model->setTracks({a, b, c});
        model->tracksDidChange();
        // The store keeps the open chapters as a set of ids, so the empty set leaves X collapsed.
        store->setExpanded(expanded ? QSet<QUuid>{x.id} : QSet<QUuid>{});

        // X holds just a and b, so moving both to Y empties it and the chapter goes away. Undo has
        // to bring back the chapter as well as its tracks.
        MoveTracksCommand move(store, {a.id(), b.id()}, y.id, 0);
        move.execute();
        EXPECT_EQ(titles(store->bookmarks()), QStringList{"Y"});
        move.undo();
        EXPECT_EQ(titles(store->bookmarks()), (QStringList{"X", "Y"}));
        // The restored chapter must keep its old id: the open state and the focus checks below
        // look it up by that id.
        EXPECT_EQ(store->bookmarks()[0].id, x.id);
        if (expanded) {
            EXPECT_EQ(move.nextFocusTrackIDs(), (QSet<QUuid>{a.id(), b.id()}));
            EXPECT_FALSE(move.nextFocusBookmarkID().has_value());
        } else {
            EXPECT_TRUE(move.nextFocusTrackIDs().isEmpty());
            EXPECT_EQ(move.nextFocusBookmarkID(), x.id);
        }

        // This starts from the state the undo above restored. X keeps one of its two tracks here,
        // so the chapter stays, and undo must put b back at index 1.
        DeleteTracksCommand remove(store, {b.id()}, metadata, model);
        remove.execute();
        EXPECT_EQ(store->bookmarks()[0].tracks.size(), 1);
        EXPECT_EQ(model->tracks().size(), 2);
        EXPECT_EQ(remove.undo(), QSet<QUuid>{x.id});
        EXPECT_EQ(store->bookmarks()[0].tracks.size(), 2);
        EXPECT_EQ(store->bookmarks()[0].tracks[1].id(), b.id());
        EXPECT_EQ(model->tracks().size(), 3);
        if (expanded) {
            EXPECT_EQ(remove.nextFocusTrackIDs(), QSet<QUuid>{b.id()});
        } else {
            EXPECT_EQ(remove.nextFocusBookmarkID(), x.id);
        }
    }
}
