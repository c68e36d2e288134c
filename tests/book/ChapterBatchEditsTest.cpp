// Edits of many chapters at once: each writes the chapter list once, and
// undo and redo give back exactly the chapters, tracks and order of before.
#include "BookFixtures.h"

#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "book/BookmarksUndoManager.h"
#include "book/ChapterEditCommands.h"
#include "book/ChapterViewModel.h"
#include "book/DeleteCommands.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Every shown fact of a chapter list in one comparable text per chapter.
std::vector<std::string> shape(const QList<Bookmark>& list)
{
    // Ids are part of the text, so a chapter rebuilt with the same title and files but a new id
    // counts as different.
    std::vector<std::string> out;
    for (const Bookmark& b : list) {
        QString line = b.id.toString() + '|' + b.title + '|' + QString::number(b.startOffset) + '|'
                       + QString::number(b.duration) + '|' + (b.isSidecarChapter ? "s" : "-");
        // A track without a comment and one with an empty comment give the same text.
        for (const Track& t : b.tracks)
            line += '|' + t.id().toString() + ':' + t.url().path() + ':' + t.comment().value_or(QString());
        out.push_back(line.toStdString());
    }
    return out;
}

// Compares the model's flat track list by order, id and path. Lengths and comments are left out
// here because `shape` or the case checks deal with the chapters themselves.
std::vector<std::string> trackShape(const QList<Track>& tracks)
{
    std::vector<std::string> out;
    for (const Track& t : tracks)
        out.push_back((t.id().toString() + ':' + t.url().path()).toStdString());
    return out;
}

// A book of `count` chapters; every fifth holds two files. With
// `summedDurations` each chapter carries the sum of its files' lengths, as
// one gets back from putting deleted tracks back.
struct BigBook {
    std::shared_ptr<BookmarksStore> store = std::make_shared<BookmarksStore>();
    std::shared_ptr<ChapterViewModel> model = std::make_shared<ChapterViewModel>();
    std::shared_ptr<BookMetadataStore> metadata = std::make_shared<BookMetadataStore>();
    BookmarksUndoManager manager;

    explicit BigBook(int count, bool summedDurations = false)
    {
        QList<Bookmark> list;
        QList<Track> tracks;
        // Chapter 5, for example, holds 0005a.mp3 with length 10 + 5 = 15 and 0005b.mp3 with
        // length 3, so its sum is 18. Numbers are padded to four digits, which gives paths such as
        // /big/0199a.mp3.
        for (int i = 0; i < count; ++i) {
            QList<Track> held{track(QString("/big/%1a.mp3").arg(i, 4, 10, QChar('0')), 10 + i % 7)};
            if (i % 5 == 0)
                held.append(track(QString("/big/%1b.mp3").arg(i, 4, 10, QChar('0')), 3));
            // The flat list gets the same track values in chapter order, so the ids in both lists
            // agree and commands can match them.
            tracks.append(held);
            double sum = 0;
            for (const Track& t : held)
                sum += t.duration();
            // Without `summedDurations` the chapter's own duration stays 0, although its files
            // have lengths.
            list.append(chapter(QString("Chapter %1").arg(i), held, 0, summedDurations ? sum : 0));
        }
        store->replaceBookmarks(list);
        // The tracks have to be in place before the model is told that they changed.
        model->setTracks(tracks);
        model->tracksDidChange();
        metadata->update([](BookMetadataFields& f) { f.title = "Big"; });
    }
    // A copy in list order, so it stays as it was when the store changes later.
    QList<QUuid> ids() const
    {
        QList<QUuid> out;
        for (const Bookmark& b : store->bookmarks())
            out.append(b.id);
        return out;
    }
};

} // namespace

TEST(BookmarksStore, WithPlacedPutsChaptersWhereInsertingOneByOneWould)
{
    const auto named = [](const QStringList& names) {
        QList<Bookmark> list;
        for (const QString& n : names)
            list.append(chapter(n, {}));
        return list;
    };
    // `placed` pairs a chapter name with its index. Indexes rise within a case and count in the
    // list as it stands after the earlier entries have been put in.
    struct Case {
        const char* name;
        QStringList list;
        QList<std::pair<QString, qsizetype>> placed;
    };
    const QList<Case> cases = {
        {"into nothing", {}, {{"x", 0}, {"y", 1}}},
        {"nothing to put", {"a", "b"}, {}},
        {"front, middle and end", {"a", "b", "c"}, {{"x", 0}, {"y", 2}, {"z", 5}}},
        {"neighbours", {"a", "b", "c"}, {{"x", 1}, {"y", 2}, {"z", 3}}},
        {"past the end", {"a"}, {{"x", 4}, {"y", 9}}},
    };
    for (const Case& c : cases) {
        const QList<Bookmark> list = named(c.list);
        QList<BookmarksStore::Placed> placed;
        QList<Bookmark> expected = list;
        // The expected list comes from plain single inserts. For "front, middle and end", a b c
        // becomes x a b c, then x a y b c with y at 2, then x a y b c z with z at 5.
        for (const auto& [name, index] : c.placed) {
            placed.append({chapter(name, {}), index});
            // An index beyond the end is cut to the current size: with only "a" in the list, x at
            // 4 goes to 1 and y at 9 goes to 2. The same chapter object is used on both sides
            // because the comparison includes ids.
            expected.insert(std::min(index, expected.size()), placed.last().bookmark);
        }
        EXPECT_EQ(shape(BookmarksStore::withPlaced(list, placed)), shape(expected)) << c.name;
    }
}

TEST(ChapterBatchEdits, ManyChaptersChangeInOneWriteAndComeBackExactly)
{
    // `make` builds a command for a new book without running it. `checkAfter` sees the book once
    // the command has run, together with the chapter texts from before.
    struct Case {
        const char* name;
        bool summedDurations;
        std::function<std::shared_ptr<UndoCommand>(BigBook&)> make;
        std::function<void(const BigBook&, const std::vector<std::string>& before)> checkAfter;
    };
    const QList<Case> cases = {
        {"delete every third chapter", false,
         [](BigBook& k) {
             QSet<QUuid> doomed;
             const QList<QUuid> ids = k.ids();
             // Positions 0, 3, 6 up to 198 are deleted, which is 67 of the 200 chapters.
             for (qsizetype i = 0; i < ids.size(); i += 3)
                 doomed.insert(ids[i]);
             return std::make_shared<DeleteBookmarksCommand>(k.store, doomed, k.metadata, k.model);
         },
         [](const BigBook& k, const std::vector<std::string>& before) {
             std::vector<std::string> expected;
             for (size_t i = 0; i < before.size(); ++i)
                 if (i % 3 != 0)
                     expected.push_back(before[i]);
             EXPECT_EQ(shape(k.store->bookmarks()), expected);
             qsizetype kept = 0; // the files of the kept chapters stay in the track list, the others go
             for (const Bookmark& b : k.store->bookmarks())
                 kept += b.tracks.size();
             EXPECT_EQ(k.model->tracks().size(), kept);
         }},
        {"delete all chapters", false,
         [](BigBook& k) {
             // The ids need a variable of their own: `begin` and `end` must come from the same
             // list, and calling `ids()` twice would give two.
             const QList<QUuid> ids = k.ids();
             return std::make_shared<DeleteBookmarksCommand>(k.store, QSet<QUuid>(ids.begin(), ids.end()), k.metadata,
                                                             k.model);
         },
         [](const BigBook& k, const std::vector<std::string>&) { EXPECT_TRUE(k.store->bookmarks().isEmpty()); }},
        {"delete tracks across chapters", true,
         [](BigBook& k) {
             // The second file of every two-file chapter, and both files of every tenth chapter.
             QSet<QUuid> doomed;
             const QList<Bookmark>& list = k.store->bookmarks();
             // Of 200 chapters, the 40 at multiples of 5 hold two files. The 20 at multiples of 10
             // lose both, the other 20 lose only the second.
             for (qsizetype i = 0; i < list.size(); ++i) {
                 if (list[i].tracks.size() > 1)
                     doomed.insert(list[i].tracks[1].id());
                 if (i % 10 == 0)
                     doomed.insert(list[i].tracks[0].id());
             }
             return std::make_shared<DeleteTracksCommand>(k.store, doomed, k.metadata, k.model);
         },
         [](const BigBook& k, const std::vector<std::string>&) {
             // The 20 chapters left without files disappear from the list, and those that remain
             // hold one file each.
             EXPECT_EQ(k.store->bookmarks().size(), 200 - 20);
             for (const Bookmark& b : k.store->bookmarks())
                 EXPECT_EQ(b.tracks.size(), 1) << b.title.toStdString();
         }},
        {"join scattered chapters, ids given backwards", false,
         [](BigBook& k) {
             QList<QUuid> ids;
             const QList<QUuid> all = k.ids();
             // Runs 199, 195 and so on down to 7, which is (199 - 7) / 4 + 1 = 49 ids.
             for (qsizetype i = all.size() - 1; i >= 7; i -= 4)
                 ids.append(all[i]);
             return std::make_shared<MergeBookmarksCommand>(k.store, ids);
         },
         [](const BigBook& k, const std::vector<std::string>&) {
             // The 49 chapters become one, which leaves 152. It stands at the place and under the
             // title of the topmost one, chapter 7, while its files follow the order of the given
             // ids, so the file of chapter 199 comes first.
             EXPECT_EQ(k.store->bookmarks().size(), 200 - 49 + 1);
             EXPECT_EQ(k.store->bookmarks()[7].title, "Chapter 7");
             EXPECT_EQ(k.store->bookmarks()[7].tracks.first().url().path(), "/big/0199a.mp3");
         }},
        {"move scattered chapters into the middle", false,
         [](BigBook& k) {
             // There is no position 500 in a book of 200, so it must be ignored. The destination
             // 100 counts in the list as it was before the move.
             return std::make_shared<ReorderBookmarksCommand>(k.store, QSet<qsizetype>{0, 3, 99, 150, 199, 500}, 100);
         },
         [](const BigBook& k, const std::vector<std::string>& before) {
             std::vector<std::string> expected = before;
             std::vector<std::string> moved;
             // Taking from the highest position down keeps the lower positions valid. Each one is
             // put in front of those already taken, so the moved chapters end up in list order
             // again.
             for (const int p : {199, 150, 99, 3, 0}) {
                 moved.insert(moved.begin(), expected[size_t(p)]);
                 expected.erase(expected.begin() + p);
             }
             // Three of the moved stood above the destination.
             expected.insert(expected.begin() + (100 - 3), moved.begin(), moved.end());
             EXPECT_EQ(shape(k.store->bookmarks()), expected);
         }},
    };

    for (const Case& c : cases) {
        // Every case starts from its own book, so no case sees the changes or the history of
        // another.
        BigBook book(200, c.summedDurations);
        const std::vector<std::string> before = shape(book.store->bookmarks());
        const std::vector<std::string> tracksBefore = trackShape(book.model->tracks());
        auto command = c.make(book);
        // Watching begins after the command has been made, so only writes from running it are
        // counted.
        QSignalSpy writes(book.store.get(), &BookmarksStore::bookmarksChanged);
        book.manager.execute(command);
        EXPECT_EQ(writes.count(), 1) << c.name << ": execute";
        c.checkAfter(book, before);
        const std::vector<std::string> after = shape(book.store->bookmarks());

        // Resets the count so that the undo is measured alone.
        writes.clear();
        book.manager.undo();
        EXPECT_EQ(writes.count(), 1) << c.name << ": undo";
        EXPECT_EQ(shape(book.store->bookmarks()), before) << c.name << ": undo";
        EXPECT_EQ(trackShape(book.model->tracks()), tracksBefore) << c.name << ": undo, track list";
        // One command was executed, so after its undo the history can only go forward.
        EXPECT_TRUE(book.manager.canRedo()) << c.name;
        EXPECT_FALSE(book.manager.canUndo()) << c.name;

        // The texts hold ids, so a redo that gave a joined chapter a new id would fail here. The
        // second undo shows that the redo left the command able to restore everything once more.
        book.manager.redo();
        EXPECT_EQ(shape(book.store->bookmarks()), after) << c.name << ": redo";
        book.manager.undo();
        EXPECT_EQ(shape(book.store->bookmarks()), before) << c.name << ": second undo";
    }
}
