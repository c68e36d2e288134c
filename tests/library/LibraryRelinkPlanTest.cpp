/*
 * Checks how missing files are paired with files found elsewhere by the trailing components of
 * their paths. The RelinkPlan tests build the index from literal paths through indexOf and compare
 * the plan made from it, so they need no files on disk. The RelinkScan tests lay out real trees in
 * a temporary folder and have them scanned up to a limit. Both halves meet in wasTruncated: a scan
 * that goes over its limit sets it, and a plan made from such an index matches nothing.
 */
#include "library/LibraryRelink.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace relink_plan_test {

using LibraryRelink::Candidates;
using LibraryRelink::Move;
using LibraryRelink::Plan;

QUrl file(const char* path)
{
    return QUrl::fromLocalFile(QString::fromUtf8(path));
}

// The trailing slash belongs to the expected value: QUrl treats /Old and /Old/ as different, and a
// folder move is compared with the slashed form.
QUrl folder(const char* path)
{
    return QUrl::fromLocalFile(QString::fromUtf8(path) + QLatin1Char('/'));
}

Candidates indexOf(const QList<const char*>& paths)
{
    Candidates candidates;
    for (const char* path : paths)
        candidates.add(file(path));
    return candidates;
}

void touch(const QString& path)
{
    // Opening a file for writing does not create its parent folders, so they have to exist first.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
}

TEST(RelinkPlan, SuffixKeysAreEveryTrailingRunOfComponentsLowerCasedAndComposed)
{
    Candidates candidates;
    candidates.add(file("/Volumes/Old/Books/A/01.MP3"));
    QStringList keys = candidates.bySuffix.keys();
    // Sorted so that the comparison does not depend on the order in which the container gives its
    // keys. Five components make five keys, from the bare file name to the whole path.
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"01.mp3", "a/01.mp3", "books/a/01.mp3", "old/books/a/01.mp3",
                                 "volumes/old/books/a/01.mp3"}));

    // A decomposed accent finds the precomposed one, and dot segments vanish.
    const QString decomposed = QStringLiteral("/Old/Cafe\u0301/./x/../Track.mp3");
    // With ./x/../ resolved, the missing path reads /Old/Café/Track.mp3. It shares café/track.mp3
    // with this candidate once both spellings of the accent are composed.
    candidates.add(QUrl::fromLocalFile(QStringLiteral("/N/Caf\u00e9/Track.mp3")));
    const Plan found = LibraryRelink::plan({QUrl::fromLocalFile(decomposed)}, candidates);
    ASSERT_EQ(found.matched.size(), 1);
    EXPECT_EQ(found.matched[0].to, QUrl::fromLocalFile(QStringLiteral("/N/Caf\u00e9/Track.mp3")));

    // A file added twice stands twice under each of its keys.
    candidates.add(file("/Volumes/Old/Books/A/01.MP3"));
    // Two entries under one key make that key ambiguous, which is what stops a search in the
    // matching table below.
    EXPECT_EQ(candidates.bySuffix.value(QStringLiteral("a/01.mp3")).size(), 2);
}

TEST(RelinkPlan, MatchingTable)
{
    struct Case {
        const char* name;
        QList<const char*> index;
        QList<const char*> missing;
        // Pairs of old and new URL, expected in the order of the missing list.
        QList<Move> matched;
        // Expected sorted by path, whatever the order of the missing list.
        QList<QUrl> unmatched;
        // What remains on both sides once the shared tail is cut off. /Volumes/Old/Books/A/01.mp3
        // and /Volumes/New/Books/A/01.mp3 share Books/A/01.mp3, which leaves /Volumes/Old and
        // /Volumes/New. It is absent when nothing matched, when the old side is left empty or when
        // two matches disagree.
        std::optional<Move> folderMove;
    };
    // The search goes from the longest suffix to the shortest. In the second case books/a/01.mp3
    // names one file and matches, while Other/A/01.mp3 gets down to a/01.mp3, which names two
    // files, and ends there unmatched. In the third case cd1/01.mp3 and the bare 01.mp3 lead two
    // missing files to the same target, so neither gets it.
    const QList<Case> cases{
        {"letter case is ignored, and the shared tail is ignored case-insensitively",
         {"/New/book/track.mp3"},
         {"/Old/Book/Track.MP3"},
         {{file("/Old/Book/Track.MP3"), file("/New/book/track.mp3")}},
         {},
         Move{folder("/Old"), folder("/New")}},
        {"the unique longest suffix wins; a key naming two files stops the search",
         {"/N/Books/A/01.mp3", "/N/Backup/A/01.mp3"},
         {"/Old/Other/A/01.mp3", "/Old/Books/A/01.mp3"},
         {{file("/Old/Books/A/01.mp3"), file("/N/Books/A/01.mp3")}},
         {file("/Old/Other/A/01.mp3")},
         Move{folder("/Old"), folder("/N")}},
        {"two missing files landing on one file both stay unmatched",
         {"/new/CD1/01.mp3"},
         {"/old/CD2/01.mp3", "/old/CD1/01.mp3"},
         {},
         {file("/old/CD1/01.mp3"), file("/old/CD2/01.mp3")},
         std::nullopt},
        {"one file suffices for a folder move",
         {"/Volumes/New/Books/A/01.mp3"},
         {"/Volumes/Old/Books/A/01.mp3"},
         {{file("/Volumes/Old/Books/A/01.mp3"), file("/Volumes/New/Books/A/01.mp3")}},
         {},
         Move{folder("/Volumes/Old"), folder("/Volumes/New")}},
        {"no folder move when the tail empties the old list",
         {"/Volumes/X/Books/A/01.mp3"},
         {"/Books/A/01.mp3"},
         {{file("/Books/A/01.mp3"), file("/Volumes/X/Books/A/01.mp3")}},
         {},
         std::nullopt},
        {"no folder move for different new folders",
         {"/N1/A/01.mp3", "/N2/B/02.mp3"},
         {"/Old/A/01.mp3", "/Old/B/02.mp3"},
         {{file("/Old/A/01.mp3"), file("/N1/A/01.mp3")}, {file("/Old/B/02.mp3"), file("/N2/B/02.mp3")}},
         {},
         std::nullopt},
        {"prefixes are compared case-sensitively",
         {"/new/A/01.mp3", "/New/B/02.mp3"},
         {"/Old/A/01.mp3", "/Old/B/02.mp3"},
         {{file("/Old/A/01.mp3"), file("/new/A/01.mp3")}, {file("/Old/B/02.mp3"), file("/New/B/02.mp3")}},
         {},
         std::nullopt},
        {"matched keeps the missing order, unmatched is by path",
         {"/N/x/2.mp3", "/N/x/1.mp3"},
         {"/O/x/z.mp3", "/O/x/2.mp3", "/O/x/a.mp3", "/O/x/1.mp3"},
         {{file("/O/x/2.mp3"), file("/N/x/2.mp3")}, {file("/O/x/1.mp3"), file("/N/x/1.mp3")}},
         {file("/O/x/a.mp3"), file("/O/x/z.mp3")},
         Move{folder("/O"), folder("/N")}},
        {"an empty missing list", {"/N/a.mp3"}, {}, {}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<QUrl> missing;
        for (const char* path : c.missing)
            missing.append(file(path));
        const Plan made = LibraryRelink::plan(missing, indexOf(c.index));
        EXPECT_EQ(made.matched, c.matched);
        EXPECT_EQ(made.unmatched, c.unmatched);
        EXPECT_EQ(made.folderMove, c.folderMove);
    }
}

TEST(RelinkPlan, ATruncatedIndexMatchesNothing)
{
    Candidates candidates = indexOf({"/N/a.mp3"});
    // Without this flag /O/a.mp3 would match through the key a.mp3. A partial index cannot show
    // that a key is unique, since the part not scanned may hold a second file of that name.
    candidates.wasTruncated = true;
    const Plan made = LibraryRelink::plan({file("/O/b.mp3"), file("/O/a.mp3")}, candidates);
    EXPECT_TRUE(made.matched.isEmpty());
    // The unmatched list is sorted by path here too: b was passed in first and comes out last.
    EXPECT_EQ(made.unmatched, (QList<QUrl>{file("/O/a.mp3"), file("/O/b.mp3")}));
    EXPECT_FALSE(made.folderMove.has_value());
}

TEST(RelinkPlan, CommonParentFolderTable)
{
    struct Case {
        QList<const char*> files;
        // A plain path without a trailing slash, except for the root itself, which is also the
        // answer for an empty list.
        const char* expected;
    };
    // Whole components are compared, with case: /a/B and /a/b meet only at /a. A single file gives
    // its own folder, and dot segments are resolved first, so /a/./b/../c counts as /a/c.
    const QList<Case> cases{
        {{}, "/"},
        {{"/a/b/c/1.mp3", "/a/b/d/2.mp3"}, "/a/b"},
        {{"/Volumes/A/x.mp3", "/Users/b/y.mp3"}, "/"},
        {{"/a/b/c/1.mp3"}, "/a/b/c"},
        {{"/a/B/1.mp3", "/a/b/2.mp3"}, "/a"},
        {{"/x.mp3"}, "/"},
        {{"/a/./b/../c/1.mp3", "/a/c/2.mp3"}, "/a/c"},
    };
    for (const Case& c : cases) {
        QList<QUrl> urls;
        for (const char* path : c.files)
            urls.append(file(path));
        EXPECT_EQ(LibraryRelink::commonParentFolder(urls), QString::fromUtf8(c.expected)) << c.expected;
    }
}

TEST(RelinkScan, OnlyVisibleRegularFilesAreIndexed)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("New"));
    touch(root + QStringLiteral("/Book/01.mp3"));
    touch(root + QStringLiteral("/Book/.hidden.mp3"));
    // The file's own name is not hidden, so this shows that hidden folders are not entered.
    touch(root + QStringLiteral("/.cache/02.mp3"));
    // Outside lies beside the scanned root and can be reached only through the Linked symlink made
    // below.
    touch(dir.filePath(QStringLiteral("Outside/03.mp3")));
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/Book/01.mp3"), root + QStringLiteral("/Book/link.mp3")));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("Outside")), root + QStringLiteral("/Linked")));

    const Candidates candidates(QUrl::fromLocalFile(root), LibraryRelink::scanCeiling);
    EXPECT_FALSE(candidates.wasTruncated);
    QList<QUrl> indexed;
    for (const QUrl& url : candidates.bySuffix.value(QStringLiteral("book/01.mp3")))
        indexed.append(url);
    EXPECT_EQ(indexed, (QList<QUrl>{QUrl::fromLocalFile(root + QStringLiteral("/Book/01.mp3"))}));
    // Each indexed file is filed under its bare name, so looking up that shortest key is enough to
    // prove a file absent.
    for (const char* absent : {".hidden.mp3", "02.mp3", "link.mp3", "03.mp3"})
        EXPECT_FALSE(candidates.bySuffix.contains(QString::fromLatin1(absent))) << absent;

    // A folder that does not exist gives the same value as an index never filled, with no error
    // and no truncation.
    EXPECT_EQ(Candidates(QUrl::fromLocalFile(dir.filePath(QStringLiteral("none"))), 10), Candidates());
}

TEST(RelinkScan, TheCeilingAdmitsExactlyTheLimit)
{
    QTemporaryDir dir;
    for (int i = 0; i < 5; ++i)
        touch(dir.filePath(QStringLiteral("f/%1.mp3").arg(i)));
    const QUrl root = QUrl::fromLocalFile(dir.path());

    const Candidates atLimit(root, 5);
    EXPECT_FALSE(atLimit.wasTruncated);
    EXPECT_EQ(atLimit.bySuffix.value(QStringLiteral("f/0.mp3")).size(), 1);
    const Candidates over(root, 4);
    EXPECT_TRUE(over.wasTruncated);
    // Which four of the five files get in depends on the order of the directory listing, so they
    // are counted and not named.
    int filed = 0;
    for (int i = 0; i < 5; ++i)
        filed += over.bySuffix.contains(QStringLiteral("%1.mp3").arg(i)) ? 1 : 0;
    EXPECT_EQ(filed, 4);
    // The missing source really is there, but a partial index never matches.
    const Plan made = LibraryRelink::plan({QUrl::fromLocalFile(QStringLiteral("/gone/f/0.mp3"))}, over);
    EXPECT_TRUE(made.matched.isEmpty());
}

TEST(RelinkScan, TheDefaultCeilingIsFiftyThousandFiles)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    for (int i = 0; i < LibraryRelink::scanCeiling; ++i) {
        // Spreads the files over subfolders of 1000: file 2500 becomes /2/2500. Constructing the
        // QFile touches nothing on disk, so the folder can still be made before the open.
        QFile f(root + QStringLiteral("/%1/%2").arg(i / 1000).arg(i));
        if (i % 1000 == 0)
            QDir().mkpath(QFileInfo(f).path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QObject context;
    auto exceeds = LibraryRelink::folderExceedsScanLimit(QUrl::fromLocalFile(root), &context);
    // qWaitFor keeps the event loop running while it polls, so a result delivered through that
    // loop can arrive.
    ASSERT_TRUE(QTest::qWaitFor([&] { return exceeds.isDone(); }, 120000));
    EXPECT_FALSE(exceeds.result());

    // One file above the ceiling is enough to turn the answer round.
    touch(root + QStringLiteral("/extra"));
    auto over = LibraryRelink::folderExceedsScanLimit(QUrl::fromLocalFile(root), &context);
    ASSERT_TRUE(QTest::qWaitFor([&] { return over.isDone(); }, 120000));
    EXPECT_TRUE(over.result());
}

} // namespace relink_plan_test
