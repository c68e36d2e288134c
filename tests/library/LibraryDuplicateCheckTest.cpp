/*
 * Checks how classify() compares the files planned for a new book with a snapshot of the stored
 * books. The verdict is exact, contained, probable, none, or unknown when the snapshot cannot be
 * trusted. Tests build a plain snapshot with snapshotOf(), which holds path keys and name keys for
 * each book, and often derive a second one from its two maps with Snapshot::indexed(). Both must
 * lead to the same verdict, so a change to the matching rules has to be made for the walk and for
 * the index alike.
 */
#include "library/LibraryDuplicateCheck.h"
#include "library/LibraryPathKey.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace library_duplicate_check_test {

using LibraryDuplicateCheck::Snapshot;
using LibraryDuplicateCheck::Verdict;

// The names give the order of the identifiers as text: 0A sorts before 0B. Where several books
// qualify equally, the tests expect bookLow.
const QUuid bookLow("{0A000000-0000-0000-0000-000000000001}");
const QUuid bookHigh("{0B000000-0000-0000-0000-000000000002}");

QList<QUrl> urls(const QStringList& paths)
{
    QList<QUrl> out;
    for (const QString& path : paths)
        out.append(QUrl::fromLocalFile(path));
    return out;
}

// A trusted snapshot of stored books, keyed as the library keys its sources.
Snapshot snapshotOf(const QList<std::pair<QUuid, QStringList>>& books)
{
    Snapshot snapshot;
    snapshot.isTrustworthy = true;
    for (const auto& [id, paths] : books) {
        for (const QString& path : paths) {
            // Each path is kept under two keys. The path key tells whether it is the same file,
            // and the name key only whether a file elsewhere is named alike.
            snapshot.identitiesByBook[id].insert(LibraryPathKey::pathKey(path));
            snapshot.fileNamesByBook[id].insert(LibraryPathKey::nameKey(path));
        }
    }
    return snapshot;
}

TEST(DuplicateCheck, TrustAndEmptyLists)
{
    // Trust is decided before emptiness: an empty list against an unavailable snapshot is still
    // unknown, and against a trusted one it is none.
    EXPECT_EQ(LibraryDuplicateCheck::classify({}, Snapshot::unavailable()), Verdict::unknown());
    EXPECT_EQ(LibraryDuplicateCheck::classify(urls({"/a/1.mp3"}), Snapshot::unavailable()), Verdict::unknown());
    EXPECT_FALSE(Snapshot::unavailable().isTrustworthy);
    EXPECT_EQ(LibraryDuplicateCheck::classify({}, snapshotOf({{bookLow, {"/a/1.mp3"}}})), Verdict::none());
}

TEST(DuplicateCheck, VerdictsByPathsAndNames)
{
    // Three files over two folders, so a case can plan all of them, or take the first two with
    // mid(0, 2) as a part of the book.
    const QStringList twoDiscs {"/Old/Saga/CD1/chapter 01.mp3", "/Old/Saga/CD1/chapter 02.mp3",
                                "/Old/Saga/CD2/chapter 03.mp3"};
    struct Case {
        const char* name;
        QList<std::pair<QUuid, QStringList>> stored;
        QStringList planned;
        Verdict expected;
    };
    // Paths are compared first: equal sets are exact, and planned files that are part of a larger
    // book are contained. A path listed twice counts once, so four planned entries still equal
    // three stored files. Failing that, the names must be the same set, with no extra on either
    // side, and at least two different ones. Names that are bare numbers do not count: 0008 is
    // bare, while 12345 and 1.5 are informative. Letter case matters in folders but not in names.
    const QList<Case> cases {
        {"the same files in any order, listed twice",
         {{bookLow, twoDiscs}},
         {"/Old/Saga/CD2/chapter 03.mp3", "/Old/Saga/CD1/chapter 01.mp3", "/Old/Saga/CD1/chapter 02.mp3",
          "/Old/Saga/CD1/chapter 01.mp3"},
         Verdict::exact(bookLow)},
        // These paths lie on the root's file system, which tells case apart:
        // folders of another letter case are other folders, which hold a
        // book of the same names at most.
        {"the same names in folders of another letter case",
         {{bookLow, twoDiscs}},
         {"/old/SAGA/cd2/Chapter 03.MP3", "/Old/Saga/CD1/chapter 01.mp3", "/Old/Saga/CD1/chapter 02.mp3"},
         Verdict::probable(bookLow)},
        {"one disc of a two-disc book", {{bookLow, twoDiscs}}, twoDiscs.mid(0, 2), Verdict::contained(bookLow)},
        {"two containing books: the smaller identifier",
         {{bookHigh, twoDiscs}, {bookLow, twoDiscs + QStringList {"/Old/Saga/extra.mp3"}}},
         twoDiscs.mid(0, 1),
         Verdict::contained(bookLow)},
        {"an exact book wins over an earlier containing one",
         {{bookLow, twoDiscs}, {bookHigh, twoDiscs.mid(0, 2)}},
         twoDiscs.mid(0, 2),
         Verdict::exact(bookHigh)},
        {"same informative names elsewhere",
         {{bookLow, {"/Old/chapter 01.mp3", "/Old/chapter 02.mp3"}}},
         {"/New/Chapter 01.mp3", "/New/chapter 02.mp3"},
         Verdict::probable(bookLow)},
        {"bare track numbers say nothing",
         {{bookLow, {"/Old/01.mp3", "/Old/02.mp3"}}},
         {"/New/01.mp3", "/New/02.mp3"},
         Verdict::none()},
        {"numbers with spaces are bare too",
         {{bookLow, {"/Old/ 7 .mp3", "/Old/0008.m4a"}}},
         {"/New/ 7 .mp3", "/New/0008.m4a"},
         Verdict::none()},
        {"five digits and a point between digits are informative",
         {{bookLow, {"/Old/12345.mp3", "/Old/1.5.mp3"}}},
         {"/New/12345.mp3", "/New/1.5.mp3"},
         Verdict::probable(bookLow)},
        {"one extra planned file",
         {{bookLow, {"/Old/chapter 01.mp3", "/Old/chapter 02.mp3"}}},
         {"/New/chapter 01.mp3", "/New/chapter 02.mp3", "/New/chapter 03.mp3"},
         Verdict::none()},
        {"one extra stored file",
         {{bookLow, {"/Old/chapter 01.mp3", "/Old/chapter 02.mp3", "/Old/chapter 03.mp3"}}},
         {"/New/chapter 01.mp3", "/New/chapter 02.mp3"},
         Verdict::none()},
        {"probable ties: the smaller identifier",
         {{bookHigh, {"/B/chapter 01.mp3", "/B/chapter 02.mp3"}},
          {bookLow, {"/A/chapter 01.mp3", "/A/chapter 02.mp3"}}},
         {"/New/chapter 01.mp3", "/New/chapter 02.mp3"},
         Verdict::probable(bookLow)},
        {"a single file is never probable",
         {{bookLow, {"/Old/The Whole Book.m4b"}}},
         {"/New/The Whole Book.m4b"},
         Verdict::none()},
        {"one name in several folders is never probable",
         {{bookLow, {"/Old/a/track.mp3", "/Old/b/track.mp3"}}},
         {"/New/a/track.mp3", "/New/b/track.mp3"},
         Verdict::none()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LibraryDuplicateCheck::classify(urls(c.planned), snapshotOf(c.stored)), c.expected);
        // The same verdicts through the index an add builds once for all its books.
        const Snapshot plain = snapshotOf(c.stored);
        // indexed() receives only the two maps, yet its verdicts must match those of the trusted
        // plain snapshot, so it has to mark its result as trusted itself. Equality must hold even
        // though one side was filled by hand.
        const Snapshot indexed = Snapshot::indexed(plain.identitiesByBook, plain.fileNamesByBook);
        ASSERT_TRUE(indexed.index);
        EXPECT_EQ(indexed, plain);
        EXPECT_EQ(LibraryDuplicateCheck::classify(urls(c.planned), indexed), c.expected);
    }
}

TEST(DuplicateCheck, ALinkedFileIsItsDestinationAndLeftOutBooksAreSkipped)
{
    // Real folders are needed here because a link can be followed only on disk. The stored book
    // holds the real paths and the planned files go through the link, so they match as exact only
    // if both lead to the same path key.
    QTemporaryDir dir;
    const QString real = dir.filePath(QStringLiteral("Real"));
    QDir().mkpath(real);
    // Each temporary QFile closes at the end of its statement and leaves an empty file, which is
    // enough since the books are compared by path and name.
    for (const char* name : {"chapter 1.mp3", "chapter 2.mp3"})
        QFile(real + u'/' + QString::fromUtf8(name)).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::link(real, dir.filePath(QStringLiteral("Link"))));

    const Snapshot snapshot =
        snapshotOf({{bookHigh, {real + QStringLiteral("/chapter 1.mp3"), real + QStringLiteral("/chapter 2.mp3")}},
                    {bookLow, {"/Old/chapter 1.mp3", "/Old/chapter 2.mp3"}}});
    const QList<QUrl> viaLink =
        urls({dir.filePath(QStringLiteral("Link/chapter 1.mp3")), dir.filePath(QStringLiteral("Link/chapter 2.mp3"))});
    EXPECT_EQ(LibraryDuplicateCheck::classify(viaLink, snapshot), Verdict::exact(bookHigh));
    // Without the exact book, the same names elsewhere remain.
    EXPECT_EQ(LibraryDuplicateCheck::classify(viaLink, snapshot, {bookHigh}), Verdict::probable(bookLow));
    // With both books left out nothing remains to compare, which gives none and not unknown,
    // because the snapshot is still trusted.
    EXPECT_EQ(LibraryDuplicateCheck::classify(viaLink, snapshot, {bookHigh, bookLow}), Verdict::none());

    const Snapshot indexed = Snapshot::indexed(snapshot.identitiesByBook, snapshot.fileNamesByBook);
    EXPECT_EQ(LibraryDuplicateCheck::classify(viaLink, indexed), Verdict::exact(bookHigh));
    EXPECT_EQ(LibraryDuplicateCheck::classify(viaLink, indexed, {bookHigh}), Verdict::probable(bookLow));
    EXPECT_EQ(LibraryDuplicateCheck::classify(viaLink, indexed, {bookHigh, bookLow}), Verdict::none());
}

// Among many stored books the index names the same book as a walk in
// identifier order would: the smallest identifier string of those that qualify.
TEST(DuplicateCheck, TheIndexNamesTheSmallestQualifyingBookAmongMany)
{
    // The order is that of the identifier's text, with both sides in upper case, and not QUuid's
    // own comparison.
    const auto byString = [](const QUuid& a, const QUuid& b) {
        return a.toString(QUuid::WithoutBraces).toUpper() < b.toString(QUuid::WithoutBraces).toUpper();
    };
    QList<std::pair<QUuid, QStringList>> stored;
    QList<QUuid> sameNames;
    // All 300 books have the same two file names in folders of their own, so every one of them
    // qualifies as probable for those names. The identifiers are random, so the order of insertion
    // says nothing about which is smallest.
    for (int i = 0; i < 300; ++i)
        stored.append({sameNames.emplace_back(QUuid::createUuid()), {QStringLiteral("/Lib/%1/chapter 01.mp3").arg(i),
                                             QStringLiteral("/Lib/%1/chapter 02.mp3").arg(i)}});
    const QStringList shared{"/Shared/part 1.mp3", "/Shared/part 2.mp3"};
    QList<QUuid> containers;
    // Each of these five books holds both shared files and one extra, so planning just the shared
    // pair is contained in all five and exact in none.
    for (int i = 0; i < 5; ++i) {
        containers.append(QUuid::createUuid());
        stored.append({containers.back(), shared + QStringList{QStringLiteral("/Shared/extra %1.mp3").arg(i)}});
    }
    std::sort(containers.begin(), containers.end(), byString);
    std::sort(sameNames.begin(), sameNames.end(), byString);
    const Snapshot plain = snapshotOf(stored);
    const Snapshot indexed = Snapshot::indexed(plain.identitiesByBook, plain.fileNamesByBook);
    for (const Snapshot* snapshot : {&plain, &indexed}) {
        EXPECT_EQ(LibraryDuplicateCheck::classify(urls(shared), *snapshot), Verdict::contained(containers[0]));
        // Leaving out the smallest container must bring up the next one, not end the search.
        EXPECT_EQ(LibraryDuplicateCheck::classify(urls(shared), *snapshot, {containers[0]}),
                  Verdict::contained(containers[1]));
        EXPECT_EQ(LibraryDuplicateCheck::classify(urls({"/Elsewhere/chapter 01.mp3", "/Elsewhere/chapter 02.mp3"}),
                                                  *snapshot),
                  Verdict::probable(sameNames[0]));
    }
}

} // namespace library_duplicate_check_test
