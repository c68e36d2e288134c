/*
 * Checks where BookmarksStore::addTracks puts new files in a book that already has chapters. Files
 * belong together when their names share the part before "Part N", and neighbouring chapters of
 * one group form a run. Each test builds a book with setBookmarks, adds tracks and compares the
 * resulting chapter titles, which are the file names.
 */
#include "BookFixtures.h"

#include "book/BookmarksStore.h"

#include <gtest/gtest.h>

namespace {

class AddTracksFixture : public ::testing::Test {
protected:
    // The provider answers true for every test, so all the placements below are those made with
    // automatic sorting on.
    void SetUp() override { store.setAutoSortProvider([] { return true; }); }

    static Track file(const QString& name) { return track("/books/" + name, 10); }
    static Bookmark emptyChapter(const QString& title) { return chapter(title, {}); }

    BookmarksStore store;
};

} // namespace

TEST_F(AddTracksFixture, NewFilesOfSeveralGroupsLandInTheirOwnRuns)
{
    // Both input orders must give the same book: every group's run moves by
    // what was inserted before it.
    const QList<QList<QString>> inputs = {{"A - Part 2.mp3", "B - Part 2.mp3"}, {"B - Part 2.mp3", "A - Part 2.mp3"}};
    for (const QList<QString>& input : inputs) {
        // Replaces the whole book, so the second pass starts again from four chapters and not from
        // the result of the first.
        store.setBookmarks(BookmarksStore::makeBookmarks(
            {file("A - Part 1.mp3"), file("A - Part 3.mp3"), file("B - Part 1.mp3"), file("B - Part 3.mp3")}));
        QList<Track> added;
        for (const QString& name : input)
            added.append(file(name));
        // A's Part 2 goes in at index 1, which moves B's run from 2 to 3, so B's Part 2 belongs at
        // index 4. An index worked out before the first insertion would be one too low.
        store.addTracks(added);
        EXPECT_EQ(titles(store.bookmarks()),
                  (QStringList{"A - Part 1.mp3", "A - Part 2.mp3", "A - Part 3.mp3", "B - Part 1.mp3",
                               "B - Part 2.mp3", "B - Part 3.mp3"}))
            << input.join(", ").toStdString();
    }
}

TEST_F(AddTracksFixture, GroupsWithoutRunAreAppendedWholeAndInNaturalOrder)
{
    store.setBookmarks(BookmarksStore::makeBookmarks({file("Kept.mp3")}));
    // Part 9 must come before Part 10, which a plain string comparison would reverse.
    store.addTracks({file("Beta - Part 10.mp3"), file("Alpha - Part 2.mp3"), file("Beta - Part 9.mp3"),
                     file("Alpha - Part 1.mp3"), file("Beta - Part 9.mp3")});
    const QStringList got = titles(store.bookmarks());
    // One kept chapter plus five added files. This is an ASSERT because first() below needs a list
    // that isn't empty.
    ASSERT_EQ(got.size(), 6);
    EXPECT_EQ(got.first(), QStringLiteral("Kept.mp3")) << "new groups come after every existing chapter";
    // The two groups follow one another, each whole and in natural order; a
    // file given twice is added twice.
    const QStringList alpha = {"Alpha - Part 1.mp3", "Alpha - Part 2.mp3"};
    const QStringList beta = {"Beta - Part 9.mp3", "Beta - Part 9.mp3", "Beta - Part 10.mp3"};
    const QStringList rest = got.mid(1);
    // The order of the two groups is left open; only mixing them or splitting one would fail.
    EXPECT_TRUE(rest == alpha + beta || rest == beta + alpha) << rest.join(" | ").toStdString();
}

TEST_F(AddTracksFixture, ChapterWithoutTracksStaysInsideItsRun)
{
    QList<Bookmark> list = BookmarksStore::makeBookmarks({file("Book - Part 1.mp3")});
    list.append(emptyChapter("Interlude"));
    list.append(BookmarksStore::makeBookmarks({file("Book - Part 3.mp3"), file("Other - Part 1.mp3")}));
    list.prepend(emptyChapter("Preface"));
    // The book is now Preface, Part 1, Interlude, Part 3, Other Part 1; two additions make the
    // seven expected below.
    store.setBookmarks(list);

    store.addTracks({file("Book - Part 2.mp3"), file("Other - Part 2.mp3")});
    const QStringList got = titles(store.bookmarks());
    ASSERT_EQ(got.size(), 7);
    EXPECT_EQ(got.first(), QStringLiteral("Preface")) << "an empty chapter before the first run belongs to none";
    const qsizetype interlude = got.indexOf("Interlude");
    // indexOf gives -1 for a missing title, so this also catches a lost chapter.
    EXPECT_GT(interlude, 0);
    EXPECT_LT(interlude, 5) << "the empty chapter stays within the Book run: " << got.join(" | ").toStdString();
    // Indexes 1 to 4 hold the three Book parts and the Interlude, whose exact place among them is
    // not fixed.
    QStringList book = got.mid(1, 4);
    book.removeAll("Interlude");
    EXPECT_EQ(book, (QStringList{"Book - Part 1.mp3", "Book - Part 2.mp3", "Book - Part 3.mp3"}));
    EXPECT_EQ(got.mid(5), (QStringList{"Other - Part 1.mp3", "Other - Part 2.mp3"}));
}

TEST_F(AddTracksFixture, LastOfSeveralRunsOfOneGroupTakesTheNewFile)
{
    store.setBookmarks(BookmarksStore::makeBookmarks(
        {file("Book - Part 4.mp3"), file("Other.mp3"), file("Book - Part 1.mp3"), file("Book - Part 3.mp3")}));
    // Part 4 at index 0 is a run of its own, cut off by Other. Part 2 would also sort before it,
    // but must go between Parts 1 and 3 in the later run.
    store.addTracks({file("Book - Part 2.mp3")});
    EXPECT_EQ(titles(store.bookmarks()), (QStringList{"Book - Part 4.mp3", "Other.mp3", "Book - Part 1.mp3",
                                                      "Book - Part 2.mp3", "Book - Part 3.mp3"}));
}
