/*
 * Runs the chapter and track commands against a small four-chapter book and checks that undo and
 * redo bring back the right state and selection. The tests build a fresh book, run a command
 * either through the undo manager or directly, and compare value copies of the chapters, the track
 * list and the book's details. Direct runs are used where the returned selection matters, since a
 * command's execute serves as both first run and redo. Further tests cover what deletion keeps,
 * where the focus goes next, the manager's stacks and callbacks, and how often a large rename
 * writes the list.
 */
#include "BookFixtures.h"

#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "book/BookmarksUndoManager.h"
#include "book/ChapterEditCommands.h"
#include "book/ChapterListCommands.h"
#include "book/ChapterViewModel.h"
#include "book/DeleteCommands.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Everything a command may touch, compared field by field.
struct BookState {
    QList<Bookmark> chapters;
    QList<Track> tracks;
    BookSnapshot metadata;
};

// Lengths are compared exactly, without a tolerance, because an undo should put back the stored
// value and not one worked out again.
void expectSameTrack(const Track& a, const Track& b, const std::string& where)
{
    EXPECT_EQ(a.id(), b.id()) << where;
    EXPECT_EQ(a.url(), b.url()) << where;
    EXPECT_EQ(a.title(), b.title()) << where;
    EXPECT_EQ(a.duration(), b.duration()) << where;
    EXPECT_EQ(a.comment(), b.comment()) << where;
}

// The size checks are fatal because the loops index both lists by the first one's size. They leave
// only this helper, so the caller goes on with its next step; the text in where tells which step
// failed.
void expectSameState(const BookState& a, const BookState& b, const std::string& where)
{
    ASSERT_EQ(a.chapters.size(), b.chapters.size()) << where;
    for (qsizetype i = 0; i < a.chapters.size(); ++i) {
        const Bookmark& x = a.chapters[i];
        const Bookmark& y = b.chapters[i];
        const std::string at = where + " chapter " + std::to_string(i);
        EXPECT_EQ(x.id, y.id) << at;
        EXPECT_EQ(x.title, y.title) << at;
        EXPECT_EQ(x.startOffset, y.startOffset) << at;
        EXPECT_EQ(x.duration, y.duration) << at;
        EXPECT_EQ(x.isSidecarChapter, y.isSidecarChapter) << at;
        EXPECT_EQ(x.artworkData, y.artworkData) << at;
        EXPECT_EQ(x.artworkSourceURL, y.artworkSourceURL) << at;
        ASSERT_EQ(x.tracks.size(), y.tracks.size()) << at;
        for (qsizetype j = 0; j < x.tracks.size(); ++j)
            expectSameTrack(x.tracks[j], y.tracks[j], at + " track " + std::to_string(j));
    }
    ASSERT_EQ(a.tracks.size(), b.tracks.size()) << where;
    for (qsizetype j = 0; j < a.tracks.size(); ++j)
        expectSameTrack(a.tracks[j], b.tracks[j], where + " list track " + std::to_string(j));
    EXPECT_EQ(a.metadata, b.metadata) << where;
}

// Four chapters over five files: B holds two tracks (20 + 30 = 50 s) and the others one, so
// splitting, partial deletion and emptying a chapter can all be tried. The files add up to 150 s.
// The tracks are declared before the chapters because members are initialised in that order and
// the chapters copy them.
struct Book {
    std::shared_ptr<BookmarksStore> store = std::make_shared<BookmarksStore>();
    std::shared_ptr<ChapterViewModel> model = std::make_shared<ChapterViewModel>();
    std::shared_ptr<BookMetadataStore> metadata = std::make_shared<BookMetadataStore>();
    BookmarksUndoManager manager;

    Track t1 = track("/book/01.mp3", 10), t2 = track("/book/02.mp3", 20), t3 = track("/book/03.mp3", 30),
          t4 = track("/book/04.mp3", 40), t5 = track("/book/05.mp3", 50);
    Bookmark a = chapter("A", {t1}, 0, 10), b = chapter("B", {t2, t3}, 0, 50), c = chapter("C", {t4}, 0, 40),
             d = chapter("D", {t5}, 0, 50);

    Book()
    {
        store->setAutoSortProvider([] { return true; });
        // Set before the store receives its copy of C; a later change to this member would not
        // reach the store. C is the chapter with old artwork that the artwork case removes and
        // undo must return.
        c.artworkData = QByteArray("old art");
        c.artworkSourceURL = QUrl::fromLocalFile("/art/old.png");
        store->replaceBookmarks({a, b, c, d});
        model->setTracks({t1, t2, t3, t4, t5});
        model->tracksDidChange();
        metadata->update([](BookMetadataFields& f) {
            f.title = "Title";
            f.author = "Author";
        });
    }
    // Returns copies, so a state taken before a command stays as it was while the book changes.
    BookState state() const { return {store->bookmarks(), model->tracks(), metadata->makeSnapshot()}; }
};

struct CommandCase {
    const char* name;
    // Takes the book as an argument because the commands name chapters and tracks by id, and those
    // belong to the one book the case runs on.
    std::function<std::shared_ptr<UndoCommand>(Book&)> make;
    std::function<void(Book&, const BookState& before)> checkAfter;
};

} // namespace

// Takes each command through execute, undo, redo and a second undo. The state before the command
// must come back exactly both times; after the redo, the commands that make new ids are held to
// their titles only.
TEST(UndoCommands, EveryCommandRestoresAndRedoesExactly)
{
    const QList<CommandCase> cases = {
        {"add", [](Book& k) {
             auto cmd = std::make_shared<AddBookmarksCommand>(k.store, QList<Track>{track("/book/06.mp3", 5)}, k.model);
             cmd->setAutoSortProvider([] { return true; });
             return cmd;
         },
         [](Book& k, const BookState&) { EXPECT_EQ(k.store->bookmarks().size(), 5); EXPECT_EQ(k.model->tracks().size(), 6); }},
        {"apply", [](Book& k) {
             NormalizedChapter one;
             one.title = "All";
             one.startMs = 0;
             // 150000 is the length of the five files in milliseconds: 10 + 20 + 30 + 40 + 50 =
             // 150 s.
             return std::make_shared<ApplySidecarChaptersCommand>(k.store, QList<NormalizedChapter>{one}, 150000, "x.cue");
         },
         [](Book& k, const BookState&) { EXPECT_EQ(titles(k.store->bookmarks()), QStringList{"All"}); }},
        {"batch rename", [](Book& k) {
             return std::make_shared<BatchRenameCommand>(k.store, QList<BatchRenameCommand::Rename>{{k.a.id, "A", "One"}, {k.c.id, "C", "Three"}});
         },
         [](Book& k, const BookState&) { EXPECT_EQ(titles(k.store->bookmarks()), (QStringList{"One", "B", "Three", "D"})); }},
        {"delete chapters", [](Book& k) {
             return std::make_shared<DeleteBookmarksCommand>(k.store, QSet<QUuid>{k.b.id, k.d.id}, k.metadata, k.model);
         },
         [](Book& k, const BookState&) {
             EXPECT_EQ(titles(k.store->bookmarks()), (QStringList{"A", "C"}));
             // A and C play one file each, so the files of B (two) and D (one) leave the track
             // list: 5 - 3 = 2.
             EXPECT_EQ(k.model->tracks().size(), 2);
         }},
        {"delete all chapters", [](Book& k) {
             return std::make_shared<DeleteBookmarksCommand>(k.store, QSet<QUuid>{k.a.id, k.b.id, k.c.id, k.d.id}, k.metadata, k.model);
         },
         [](Book& k, const BookState& before) {
             EXPECT_TRUE(k.store->bookmarks().isEmpty());
             // Deleting every chapter empties the chapter list but leaves all five tracks in the
             // track list; emptying that is left to the closing of the book.
             EXPECT_EQ(k.model->tracks().size(), before.tracks.size());
             // The main window closes the book after this.
             k.model->clear();
             // With the tracks and details gone as well, the undo has to restore more than the
             // chapters the command itself removed.
             k.metadata->reset();
         }},
        {"delete tracks", [](Book& k) {
             return std::make_shared<DeleteTracksCommand>(k.store, QSet<QUuid>{k.t2.id(), k.t4.id()}, k.metadata, k.model);
         },
         [](Book& k, const BookState&) {
             // C loses its only track and goes with it, while B keeps 03.mp3 and shrinks from 50
             // to 30 s.
             EXPECT_EQ(titles(k.store->bookmarks()), (QStringList{"A", "B", "D"}));
             EXPECT_EQ(k.store->bookmarks()[1].duration, 30);
         }},
        {"edit", [](Book& k) { return std::make_shared<EditBookmarkCommand>(k.store, k.b.id, "B", "Bee"); },
         [](Book& k, const BookState&) { EXPECT_EQ(k.store->bookmarks()[1].title, "Bee"); }},
        {"merge", [](Book& k) { return std::make_shared<MergeBookmarksCommand>(k.store, QList<QUuid>{k.c.id, k.a.id}); },
         [](Book& k, const BookState&) { EXPECT_EQ(titles(k.store->bookmarks()), (QStringList{"A", "B", "D"})); }},
        {"reorder", [](Book& k) { return std::make_shared<ReorderBookmarksCommand>(k.store, QSet<qsizetype>{0, 2}, 4); },
         [](Book& k, const BookState&) { EXPECT_EQ(titles(k.store->bookmarks()), (QStringList{"B", "D", "A", "C"})); }},
        {"split", [](Book& k) { return std::make_shared<SplitBookmarkCommand>(k.store, k.b.id); },
         [](Book& k, const BookState&) { EXPECT_EQ(titles(k.store->bookmarks()), (QStringList{"A", "02.mp3", "03.mp3", "C", "D"})); }},
        {"move tracks", [](Book& k) { return std::make_shared<MoveTracksCommand>(k.store, QList<QUuid>{k.t1.id()}, k.d.id, 1); },
         [](Book& k, const BookState&) {
             // Moving its only track away removes A, so D slides from place 3 to place 2. Place 1
             // inside D puts the moved track after 05.mp3.
             EXPECT_EQ(titles(k.store->bookmarks()), (QStringList{"B", "C", "D"}));
             EXPECT_EQ(k.store->bookmarks()[2].tracks[1].id(), k.t1.id());
         }},
        {"artwork", [](Book& k) {
             // A change lists the old picture and its source before the new ones. C goes from a
             // picture to none and A from none to a picture, so undo has to handle both
             // directions.
             return std::make_shared<SetChapterArtworkCommand>(
                 k.store,
                 QList<SetChapterArtworkCommand::Change>{
                     {k.c.id, k.c.artworkData, k.c.artworkSourceURL, std::nullopt, std::nullopt},
                     {k.a.id, std::nullopt, std::nullopt, QByteArray("new"), QUrl::fromLocalFile("/art/new.png")}},
                 false);
         },
         [](Book& k, const BookState&) {
             EXPECT_FALSE(k.store->bookmarks()[2].artworkData.has_value());
             EXPECT_EQ(k.store->bookmarks()[0].artworkData, QByteArray("new"));
         }},
    };

    for (const CommandCase& c : cases) {
        Book book;
        const BookState before = book.state();
        auto command = c.make(book);
        book.manager.execute(command);
        // Runs before the next state is taken because a check may change the book: the one for
        // deleting all chapters also closes it.
        c.checkAfter(book, before);
        const BookState after = book.state();
        book.manager.undo();
        expectSameState(book.state(), before, std::string(c.name) + " after undo");
        book.manager.redo();
        const BookState redone = book.state();
        // Split and add make fresh ids on every run; compare their shape.
        const std::string name = c.name;
        // These names must match the table above. A new case whose command makes fresh ids on redo
        // belongs here too, or the exact comparison below fails on the ids.
        if (name == "split" || name == "apply" || name == "add") {
            EXPECT_EQ(titles(redone.chapters), titles(after.chapters)) << c.name;
        } else if (name == "delete all chapters") {
            // Redo runs while undo/redo is in progress, so the book is not
            // closed again: the lists stay as undo left them.
            EXPECT_TRUE(redone.chapters.isEmpty());
            // Undo had brought back the five tracks and the details, and the redo takes away only
            // the chapters.
            EXPECT_EQ(redone.tracks.size(), before.tracks.size());
            EXPECT_EQ(redone.metadata, before.metadata);
        } else {
            expectSameState(redone, after, std::string(c.name) + " after redo");
        }
        // The second undo shows that the redo did not spoil what the command remembers: it must
        // lead back to the very first state, even where the redo made other ids than the first
        // run.
        book.manager.undo();
        expectSameState(book.state(), before, std::string(c.name) + " after second undo");
    }
}

// What each chapter edit selects after it runs, after its undo and after its
// redo, with the list it leaves each time (A B C D to begin with).
TEST(UndoCommands, EachChapterEditSelectsWhatItTouched)
{
    using Ids = QSet<QUuid>;
    struct Case {
        const char* name;
        std::function<std::shared_ptr<UndoCommand>(Book&)> make;
        // Left empty for the split, whose new ids cannot be known beforehand; the loop then works
        // them out from the list.
        std::function<Ids(Book&)> selected;     // after execute and after redo (none: the new chapters)
        QStringList after;                      // titles after execute
        std::function<Ids(Book&)> undoSelected; // after undo
    };
    // Serves both as the result of edits that change nothing and as the list expected after every
    // undo.
    const QStringList unchanged{"A", "B", "C", "D"};
    // A reorder's target is a gap counted in the list before the move. Moving places 0 and 2 to
    // gap 4 takes A and C out and sets them after D, giving B D A C; moving place 1 to gap 2
    // leaves B where it is; place 9 does not exist and is dropped. A merge goes by list order, so
    // C and A merge into A whichever is named first. An unknown id does not count, leaving one
    // chapter and nothing to merge, and a repeated id counts once.
    const Case cases[] = {
        {"rename", [](Book& k) { return std::make_shared<EditBookmarkCommand>(k.store, k.b.id, "B", "Bee"); },
         [](Book& k) { return Ids{k.b.id}; }, {"A", "Bee", "C", "D"}, [](Book& k) { return Ids{k.b.id}; }},
        {"rename to the same title", [](Book& k) { return std::make_shared<EditBookmarkCommand>(k.store, k.b.id, "B", "B"); },
         [](Book& k) { return Ids{k.b.id}; }, unchanged, [](Book& k) { return Ids{k.b.id}; }},
        {"merge given out of list order",
         [](Book& k) { return std::make_shared<MergeBookmarksCommand>(k.store, QList<QUuid>{k.c.id, k.a.id}); },
         [](Book& k) { return Ids{k.a.id}; }, {"A", "B", "D"}, [](Book& k) { return Ids{k.a.id, k.c.id}; }},
        {"merge of one chapter changes nothing",
         [](Book& k) { return std::make_shared<MergeBookmarksCommand>(k.store, QList<QUuid>{k.c.id, QUuid::createUuid()}); },
         [](Book&) { return Ids{}; }, unchanged, [](Book&) { return Ids{}; }},
        {"merge naming a chapter twice",
         [](Book& k) { return std::make_shared<MergeBookmarksCommand>(k.store, QList<QUuid>{k.a.id, k.b.id, k.a.id}); },
         [](Book& k) { return Ids{k.a.id}; }, {"A", "C", "D"}, [](Book& k) { return Ids{k.a.id, k.b.id}; }},
        {"reorder to the end",
         [](Book& k) { return std::make_shared<ReorderBookmarksCommand>(k.store, QSet<qsizetype>{0, 2}, 4); },
         [](Book& k) { return Ids{k.a.id, k.c.id}; }, {"B", "D", "A", "C"}, [](Book& k) { return Ids{k.a.id, k.c.id}; }},
        {"reorder onto its own place",
         [](Book& k) { return std::make_shared<ReorderBookmarksCommand>(k.store, QSet<qsizetype>{1}, 2); },
         [](Book& k) { return Ids{k.b.id}; }, unchanged, [](Book& k) { return Ids{k.b.id}; }},
        {"reorder with a place beyond the list",
         [](Book& k) { return std::make_shared<ReorderBookmarksCommand>(k.store, QSet<qsizetype>{1, 9}, 0); },
         [](Book& k) { return Ids{k.b.id}; }, {"B", "A", "C", "D"}, [](Book& k) { return Ids{k.b.id}; }},
        {"split", [](Book& k) { return std::make_shared<SplitBookmarkCommand>(k.store, k.b.id); }, nullptr,
         {"A", "02.mp3", "03.mp3", "C", "D"}, [](Book& k) { return Ids{k.b.id}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Book book;
        auto command = c.make(book);
        // Collects the ids that are none of the four original chapters. It reads the store at the
        // moment of the call, so it has to run after an execute and before the undo that takes
        // those chapters away.
        const auto newChapters = [&] {
            Ids ids;
            for (const Bookmark& chapter : book.store->bookmarks())
                if (chapter.id != book.a.id && chapter.id != book.b.id && chapter.id != book.c.id && chapter.id != book.d.id)
                    ids.insert(chapter.id);
            return ids;
        };
        // The command is run directly, not through the manager, so that the selection from undo
        // and from the repeated run can be read as return values.
        const Ids first = command->execute();
        EXPECT_EQ(titles(book.store->bookmarks()), c.after);
        // An empty function counts as false, which picks the computed ids for the split.
        EXPECT_EQ(first, c.selected ? c.selected(book) : newChapters());
        EXPECT_EQ(command->undo(), c.undoSelected(book));
        EXPECT_EQ(titles(book.store->bookmarks()), unchanged);
        const Ids again = command->execute();
        EXPECT_EQ(titles(book.store->bookmarks()), c.after);
        EXPECT_EQ(again, c.selected ? c.selected(book) : newChapters());
        if (!c.selected) {
            // B held two tracks, so its split makes two chapters.
            EXPECT_EQ(again.size(), 2);
            EXPECT_FALSE(again.intersects(first)) << "a redone split makes chapters of new ids";
        }
        // For the split this undo must remove the chapters of the second run, whose ids differ
        // from those of the first.
        EXPECT_EQ(command->undo(), c.undoSelected(book));
        EXPECT_EQ(titles(book.store->bookmarks()), unchanged);
    }
}

// Moving tracks: the undo name counts them ("Move Track" for one, "Move
// Tracks" otherwise, also for none), and the move, its undo and its redo all
// hand back the moved tracks as the selection.
TEST(UndoCommands, MovingTracksNamesItselfByTheCountAndSelectsTheTracks)
{
    struct Case {
        const char* name;
        int tracks;
        const char* actionName;
    };
    const Case cases[] = {
        {"no track", 0, "Move Tracks"},
        {"one track", 1, "Move Track"},
        {"two tracks", 2, "Move Tracks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Book book;
        const QList<QUuid> all{book.t1.id(), book.t2.id()};
        // A count of 0 gives an empty list, so the first case moves nothing. With 2, the tracks
        // come from two different chapters, A and B.
        const QList<QUuid> moved = all.mid(0, c.tracks);
        auto command = std::make_shared<MoveTracksCommand>(book.store, moved, book.d.id, 0);
        // Asked before the first run: the name depends on the ids handed in and not on what was
        // moved.
        EXPECT_EQ(command->actionName(), QString::fromLatin1(c.actionName));
        const QSet<QUuid> expected(moved.begin(), moved.end());
        EXPECT_EQ(command->execute(), expected);
        EXPECT_EQ(command->undo(), expected);
        EXPECT_EQ(command->execute(), expected);
    }
}

TEST(UndoCommands, AddUndoKeepsTracksThatWereThereBefore)
{
    Book book;
    // 02.mp3 is already in the track list; the add must not take it away.
    auto command = std::make_shared<AddBookmarksCommand>(book.store, QList<Track>{book.t2, track("/book/07.mp3", 7)}, book.model);
    command->setAutoSortProvider([] { return false; });
    book.manager.execute(command);
    // Six and not seven: only 07.mp3 is new, since 02.mp3 is already listed and is not added
    // twice.
    EXPECT_EQ(book.model->tracks().size(), 6);
    book.manager.undo();
    EXPECT_EQ(book.model->tracks().size(), 5);
    // A count of five alone would also fit if the undo had taken 02.mp3 and left 07.mp3, so the
    // track is looked up by its id.
    EXPECT_TRUE(std::any_of(book.model->tracks().begin(), book.model->tracks().end(),
                            [&](const Track& t) { return t.id() == book.t2.id(); }));
}

TEST(UndoCommands, DeletingKeepsFilesOtherChaptersStillPlay)
{
    Book book;
    // Two chapters cut from one long file.
    const Track whole = track("/book/long.m4b", 100);
    // Marks at 0 and 50 in a 100 s file give two chapters that share the one file.
    const QList<Bookmark> parts = BookmarksStore::makeBookmarks({track("/book/long.m4b", 100, {mark("p1", 0), mark("p2", 50)})});
    book.store->replaceBookmarks(parts);
    book.model->setTracks({whole});
    book.model->tracksDidChange();

    book.manager.execute(std::make_shared<DeleteBookmarksCommand>(book.store, QSet<QUuid>{parts[0].id}, book.metadata, book.model));
    EXPECT_EQ(book.store->bookmarks().size(), 1);
    // The second part still plays the file, so its entry stays in the track list although a
    // chapter that used it is gone.
    EXPECT_EQ(book.model->tracks().size(), 1);

    // Deleting no tracks at all must not clear away any entry of the track list either.
    book.manager.execute(std::make_shared<DeleteTracksCommand>(book.store, QSet<QUuid>{}, book.metadata, book.model));
    EXPECT_EQ(book.model->tracks().size(), 1);
}

TEST(UndoCommands, FullClearIsDecidedByTheList)
{
    // {A, X}: X names no chapter, so A alone goes and the book is not cleared.
    Book book;
    book.store->replaceBookmarks({book.a, book.b});
    // Two ids are given and the book has two chapters, so comparing the counts alone would take
    // this for a full clear. What decides is whether any chapter is left in the list.
    auto command = std::make_shared<DeleteBookmarksCommand>(book.store, QSet<QUuid>{book.a.id, QUuid::createUuid()},
                                                            book.metadata, book.model);
    book.manager.execute(command);
    EXPECT_FALSE(command->wasFullClear());
    EXPECT_EQ(titles(book.store->bookmarks()), QStringList{"B"});
    // Only A's own file goes, 5 - 1 = 4. The track list still holds the files of C and D, which no
    // chapter in the store plays now; the deletion leaves them alone.
    EXPECT_EQ(book.model->tracks().size(), 4);
}

// The book's last track deleted: the book is empty (the main window then
// closes it, clearing the track list and the book's details); undo brings
// back the chapter, its track, the track list and the details; redo empties
// it again.
TEST(UndoCommands, DeletingTheLastTrackOfABookAndItsUndo)
{
    Book book;
    const Track only = track("/book/only.mp3", 60);
    const Bookmark chapterOfIt = chapter("Only", {only}, 0, 60);
    book.store->replaceBookmarks({chapterOfIt});
    book.model->setTracks({only});
    book.model->tracksDidChange();
    const BookState before = book.state();

    auto command = std::make_shared<DeleteTracksCommand>(book.store, QSet<QUuid>{only.id()}, book.metadata, book.model);
    EXPECT_EQ(command->actionName(), QStringLiteral("Delete Track"));
    book.manager.execute(command);
    EXPECT_TRUE(command->wasFullClear());
    EXPECT_TRUE(book.store->bookmarks().isEmpty());
    // An empty book has no track or chapter left to select, so both focus answers are empty.
    EXPECT_TRUE(command->nextFocusTrackIDs().isEmpty());
    EXPECT_FALSE(command->nextFocusBookmarkID().has_value());
    // The main window closes the emptied book.
    book.model->clear();
    book.metadata->reset();

    book.manager.undo();
    expectSameState(book.state(), before, "after undo");
    // The focus answer follows the command's last step: empty after the deletion, the restored
    // chapter after its undo.
    EXPECT_EQ(command->nextFocusBookmarkID(), chapterOfIt.id);
    EXPECT_EQ(book.manager.lastRedoCommand()->actionName(), QStringLiteral("Delete Track"));

    book.manager.redo();
    EXPECT_TRUE(book.store->bookmarks().isEmpty());
    // Unlike the first time, nothing has cleared the track list and details after the deletion.
    // The undo must still end in the same state, without adding the track a second time.
    book.manager.undo();
    expectSameState(book.state(), before, "after the second undo");
}

// The focus goes to a neighbour of what was deleted. Within a chapter that is the next track, or
// the one before if the last was deleted. When a whole chapter goes, it is the chapter that moves
// into its place, or the one before at the end of the list: without B or without D, it is C.
TEST(UndoCommands, DeleteTracksFocus)
{
    struct Case {
        const char* what;
        std::function<QSet<QUuid>(Book&)> ids;
        std::function<void(Book&, DeleteTracksCommand&)> check;
    };
    const QList<Case> cases = {
        {"first of two in a chapter", [](Book& k) { return QSet<QUuid>{k.t2.id()}; },
         [](Book& k, DeleteTracksCommand& c) { EXPECT_EQ(c.nextFocusTrackIDs(), QSet<QUuid>{k.t3.id()}); }},
        {"last of two", [](Book& k) { return QSet<QUuid>{k.t3.id()}; },
         [](Book& k, DeleteTracksCommand& c) { EXPECT_EQ(c.nextFocusTrackIDs(), QSet<QUuid>{k.t2.id()}); }},
        {"whole middle chapter", [](Book& k) { return QSet<QUuid>{k.t2.id(), k.t3.id()}; },
         [](Book& k, DeleteTracksCommand& c) { EXPECT_EQ(c.nextFocusBookmarkID(), k.c.id); }},
        {"whole last chapter", [](Book& k) { return QSet<QUuid>{k.t5.id()}; },
         [](Book& k, DeleteTracksCommand& c) { EXPECT_EQ(c.nextFocusBookmarkID(), k.c.id); }},
    };
    for (const Case& c : cases) {
        Book book;
        // Kept under its own type, because the focus answers are read from the command after the
        // manager has run it.
        auto command = std::make_shared<DeleteTracksCommand>(book.store, c.ids(book), book.metadata, book.model);
        book.manager.execute(command);
        c.check(book, *command);
    }
}

// Follows two renames of the same chapter through the manager and checks after each step which
// stacks are filled, which callbacks ran and what the last undone command is.
TEST(BookmarksUndoManager, StacksFlagsAndCallbacks)
{
    Book book;
    BookmarksUndoManager& m = book.manager;
    QStringList calls;
    m.onUndoRedoComplete = [&] { calls.append("complete"); };
    m.onSelectionChange = [&](const QSet<QUuid>&) { calls.append("select"); };
    bool performingSeen = false;
    // The flag is read inside the store's signal, while the command is writing the list; reading
    // it after the call has returned would not show what listeners see during the change.
    QObject::connect(book.store.get(), &BookmarksStore::bookmarksChanged, [&] { performingSeen = m.isPerformingUndoRedo(); });

    m.undo();
    m.redo();
    // Undo and redo with nothing to take back are allowed and run no callbacks.
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_FALSE(m.canUndo());

    auto first = std::make_shared<EditBookmarkCommand>(book.store, book.a.id, "A", "1");
    // Its old title is the one the first rename leaves, so the two have to be undone in reverse
    // order.
    auto second = std::make_shared<EditBookmarkCommand>(book.store, book.a.id, "1", "2");
    EXPECT_EQ(m.execute(first), QSet<QUuid>{book.a.id});
    EXPECT_FALSE(performingSeen);
    m.execute(second);
    // A plain execute hands its selection back as the return value; the callbacks are kept for
    // undo and redo.
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(m.undoCount(), 2);

    m.undo();
    EXPECT_TRUE(performingSeen);
    // Completion is reported before the selection changes, and each callback runs once for an
    // undo.
    EXPECT_EQ(calls, (QStringList{"complete", "select"}));
    EXPECT_EQ(m.lastUndoneCommand(), second);
    EXPECT_TRUE(m.canRedo());
    m.redo();
    // The last undone command is a memory of the latest undo and not the top of a stack: the redo
    // does not reset it, and neither does the clear further down.
    EXPECT_EQ(m.lastUndoneCommand(), second);
    m.undo();
    m.execute(std::make_shared<EditBookmarkCommand>(book.store, book.b.id, "B", "x"));
    // The second rename was waiting to be redone, and running a new command drops it.
    EXPECT_FALSE(m.canRedo());
    m.clear();
    EXPECT_FALSE(m.canUndo());
    EXPECT_EQ(m.lastUndoneCommand(), second);
}

TEST(UndoCommands, ThousandsOfRenamesAreOneWriteOfTheListEachWay)
{
    // 10,000 chapters renamed in one command, as a lookup's chapter names or
    // a batch rename give them: the list is written once for the whole
    // command, on execute, undo and redo alike, and every name comes back.
    constexpr int count = 10'000;
    auto store = std::make_shared<BookmarksStore>();
    QList<Bookmark> chapters;
    chapters.reserve(count);
    for (int i = 0; i < count; ++i)
        chapters.append(chapter(QStringLiteral("Old %1").arg(i), {track(QStringLiteral("/book/%1.mp3").arg(i), 60)}, 0, 60));
    store->replaceBookmarks(chapters);
    QList<BatchRenameCommand::Rename> renames;
    QStringList before;
    QStringList after;
    // Every other chapter keeps its name: only those named are touched.
    for (int i = 0; i < count; ++i) {
        before.append(chapters.at(i).title);
        // Even places get a new name and odd ones keep theirs, so 5,000 of the 10,000 chapters are
        // renamed.
        after.append(i % 2 == 0 ? QStringLiteral("New %1").arg(i) : chapters.at(i).title);
        if (i % 2 == 0)
            renames.append({chapters.at(i).id, chapters.at(i).title, after.last()});
    }
    BookmarksUndoManager manager;
    // Made after the list was first filled, so that write is not counted. The count is never reset
    // and runs 1, 2, 3 over execute, undo and redo.
    QSignalSpy writes(store.get(), &BookmarksStore::bookmarksChanged);
    const QSet<QUuid> touched = manager.execute(std::make_shared<BatchRenameCommand>(store, renames));
    EXPECT_EQ(touched.size(), count / 2);
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(titles(store->bookmarks()), after);
    manager.undo();
    EXPECT_EQ(writes.count(), 2);
    EXPECT_EQ(titles(store->bookmarks()), before);
    manager.redo();
    EXPECT_EQ(writes.count(), 3);
    EXPECT_EQ(titles(store->bookmarks()), after);
    // The chapters themselves stay as they were, their ids and files too.
    for (int i = 0; i < count; i += 997) {
        // Steps of 997 give eleven samples from 0 to 9970. As the step is odd, they alternate
        // between renamed and untouched chapters.
        EXPECT_EQ(store->bookmarks().at(i).id, chapters.at(i).id);
        EXPECT_EQ(store->bookmarks().at(i).tracks.first().url(), chapters.at(i).tracks.first().url());
    }
}
