/*
 * Checks how a dropped folder's file list is split into books, and how folder names are judged.
 * The fixture creates empty files under one root in a temporary directory, hands their URLs to the
 * scan, and compares the resulting groups: root, files in order, part count and wrapped flag. The
 * order of the URL list matters throughout, because the expected lists are built by indexing into
 * it. Tests that try several layouts empty the root between them. The name tests at the end pass
 * plain strings and touch no disk.
 */
#include "library/LibraryFolderScan.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace library_folder_scan_test {

using LibraryFolderScan::BookGroup;

// A dropped folder with empty files at the given relative paths.
class FolderScanTest : public ::testing::Test {
protected:
    // The root lies one level below the temporary directory, so a test can put a file beside it
    // that is outside the dropped folder.
    QString rootPath() const { return QDir(dir.path()).filePath(QStringLiteral("Drop")); }
    QUrl root() const { return QUrl::fromLocalFile(rootPath()); }
    QUrl url(const QString& relative) const { return QUrl::fromLocalFile(rootPath() + u'/' + relative); }

    // Returns the URLs in the order of the given paths, not in directory order, so a test can
    // choose an input order and tell it apart from the order the scan produces.
    QList<QUrl> make(const QStringList& relativePaths) const
    {
        QList<QUrl> out;
        for (const QString& relative : relativePaths) {
            const QString path = rootPath() + u'/' + relative;
            // QFile::open creates no folders, so the parents must exist first; for "CD1/a.mp3"
            // this makes both the root and CD1.
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            // An ASSERT would not compile here, since it returns void from a function that returns
            // a list.
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            out.append(QUrl::fromLocalFile(path));
        }
        return out;
    }

    // The fixed 3 is the level at which the A/B/C/D chain stops, at A/B/C. Tests lower maxFiles to
    // reach the ceiling with a few files.
    LibraryFolderScan::Result scan(const QList<QUrl>& files, int maxFiles = 50000) const
    {
        return LibraryFolderScan::scan(root(), files, 3, maxFiles);
    }

    QTemporaryDir dir;
};

TEST_F(FolderScanTest, DiscAndPartFoldersFoldIntoOneBookByMajorityOrSequence)
{
    struct Case {
        const char* name;
        QStringList files;
        int groups;
        // 0 means the folders were not folded into parts; a single disc folder still gives 1.
        int partCount; // of the first group
    };
    // Two disc folders of three are a majority, so Scans joins the book without counting as a
    // part; one of two is not, so CD1 and Bonus stay apart. "Part" folders fold when their numbers
    // run on from one: 2, 3 and 1, 3 both give two books.
    const QList<Case> cases {
        {"two discs", {"CD1/a.mp3", "CD2/b.mp3"}, 1, 2},
        {"discs are a majority", {"CD1/a.mp3", "CD2/b.mp3", "Scans/c.mp3"}, 1, 2},
        {"one disc beside another folder", {"CD1/a.mp3", "Bonus/b.mp3"}, 2, 0},
        {"a single disc folder", {"Disc 1/a.mp3"}, 1, 1},
        {"parts from one", {"Part 1/a.mp3", "Part 2/b.mp3"}, 1, 2},
        {"parts from two", {"Part 2/a.mp3", "Part 3/b.mp3"}, 2, 0},
        {"parts with a gap", {"Part 1/a.mp3", "Part 3/b.mp3"}, 2, 0},
        {"bare numbers", {"1/a.mp3", "2/b.mp3"}, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Folders of the previous row would otherwise remain under the same root; make() creates
        // the root again.
        QDir(rootPath()).removeRecursively();
        const QList<QUrl> files = make(c.files);
        const LibraryFolderScan::Result result = scan(files);
        // Must stop the test on a wrong count, because the lines below index into the groups.
        ASSERT_EQ(result.groups.size(), c.groups);
        EXPECT_FALSE(result.wasTruncated);
        EXPECT_EQ(result.groups.front().partCount, c.partCount);
        if (c.groups == 1) {
            EXPECT_EQ(result.groups.front().root, root());
            EXPECT_EQ(result.groups.front().files, files);
        } else {
            // The first path section names the expected root, "CD1/a.mp3" giving "CD1". This needs
            // each two-group row to hold two files in two different folders.
            EXPECT_EQ(result.groups[0].root, url(c.files[0].section(u'/', 0, 0)));
            EXPECT_EQ(result.groups[1].root, url(c.files[1].section(u'/', 0, 0)));
        }
    }
}

TEST_F(FolderScanTest, DiscFoldersKeepTheOrderInWhichTheyFirstOccur)
{
    const QList<QUrl> files = make({"CD2/x.mp3", "CD1/y.mp3", "CD2/z.mp3"});
    const LibraryFolderScan::Result result = scan(files);
    ASSERT_EQ(result.groups.size(), 1);
    // CD2 is met first, so its x and z come together before CD1's y: neither the disc numbers nor
    // the plain input order decides.
    EXPECT_EQ(result.groups[0].files, (QList<QUrl> {files[0], files[2], files[1]}));
}

TEST_F(FolderScanTest, WrapperFoldersAreSteppedThroughKeepingAMeaningfulName)
{
    // Author/Title: the book is named by the title folder.
    QList<QUrl> files = make({"Title/a.mp3", "Title/b.mp3"});
    LibraryFolderScan::Result result = scan(files);
    ASSERT_EQ(result.groups.size(), 1);
    EXPECT_EQ(result.groups[0], (BookGroup {url(QStringLiteral("Title")), files, 0, true}));

    // Title/2019: a bare year does not name the book; the wrapper does.
    QDir(rootPath()).removeRecursively();
    files = make({"2019/a.mp3"});
    result = scan(files);
    ASSERT_EQ(result.groups.size(), 1);
    EXPECT_EQ(result.groups[0], (BookGroup {root(), files, 0, true}));

    // A chain of four single folders: the folder at level three takes everything beneath it.
    QDir(rootPath()).removeRecursively();
    // The deeper file is listed first on purpose: the expected order, b before a, shows that a
    // folder's own files precede those beneath it.
    files = make({"A/B/C/D/a.mp3", "A/B/C/b.mp3"});
    result = scan(files);
    ASSERT_EQ(result.groups.size(), 1);
    EXPECT_EQ(result.groups[0].root, url(QStringLiteral("A/B/C")));
    EXPECT_EQ(result.groups[0].files, (QList<QUrl> {files[1], files[0]}));
    EXPECT_TRUE(result.groups[0].isWrapped);
}

TEST_F(FolderScanTest, OwnFilesBesideSubfolders)
{
    // Two unrelated subfolders: the root's own files are one book, each subfolder another.
    QList<QUrl> files = make({"intro.mp3", "Alpha/a.mp3", "Beta/b.mp3"});
    LibraryFolderScan::Result result = scan(files);
    ASSERT_EQ(result.groups.size(), 3);
    EXPECT_EQ(result.groups[0], (BookGroup {root(), {files[0]}, 0, false}));
    EXPECT_EQ(result.groups[1], (BookGroup {url(QStringLiteral("Alpha")), {files[1]}, 0, false}));
    EXPECT_EQ(result.groups[2], (BookGroup {url(QStringLiteral("Beta")), {files[2]}, 0, false}));

    // One subfolder joins the folder's own book, own files first.
    QDir(rootPath()).removeRecursively();
    // Input order is again the reverse of the expected one, so keeping the list as given would
    // fail.
    files = make({"Extras/x.mp3", "main.mp3"});
    result = scan(files);
    ASSERT_EQ(result.groups.size(), 1);
    EXPECT_EQ(result.groups[0], (BookGroup {root(), {files[1], files[0]}, 0, false}));
}

TEST_F(FolderScanTest, AFileLinkedFromOutsideTheRootCountsAsTheRootsOwn)
{
    const QList<QUrl> inside = make({"Alpha/a.mp3", "Beta/b.mp3"});
    const QString outside = dir.filePath(QStringLiteral("elsewhere.mp3"));
    QFile(outside).open(QIODevice::WriteOnly);
    const QString link = rootPath() + QStringLiteral("/Alpha/linked.mp3");
    // By its path the link lies in Alpha, but its target lies beside the root. It is grouped by
    // where it leads, while the group keeps the URL of the link itself.
    ASSERT_TRUE(QFile::link(outside, link));
    const LibraryFolderScan::Result result = scan({inside[0], QUrl::fromLocalFile(link), inside[1]});
    ASSERT_EQ(result.groups.size(), 3);
    EXPECT_EQ(result.groups[0], (BookGroup {root(), {QUrl::fromLocalFile(link)}, 0, false}));
    EXPECT_EQ(result.groups[1].files, QList<QUrl> {inside[0]});
}

TEST_F(FolderScanTest, AboveTheCeilingTheFirstFilesMakeOneUnanalysedGroup)
{
    // An empty list gives a default result with no groups, not one empty group.
    EXPECT_EQ(scan({}), LibraryFolderScan::Result {});

    // These files are never created; the URLs alone are enough for the scan here.
    const QList<QUrl> files {url(QStringLiteral("CD1/a.mp3")), url(QStringLiteral("CD2/b.mp3")),
                             url(QStringLiteral("Other/c.mp3"))};
    // The root is spelled with "." and ".." and must come out equal to root(). With three files
    // and a ceiling of 2, the first two are kept, and CD1 and CD2 are not counted as parts.
    const LibraryFolderScan::Result cut =
        LibraryFolderScan::scan(QUrl::fromLocalFile(rootPath() + QStringLiteral("/./x/..")), files, 3, 2);
    EXPECT_TRUE(cut.wasTruncated);
    ASSERT_EQ(cut.groups.size(), 1);
    EXPECT_EQ(cut.groups[0], (BookGroup {root(), files.mid(0, 2), 0, false}));
    // Exactly at the ceiling the structure is analysed.
    EXPECT_FALSE(scan(files, 3).wasTruncated);

    // The real ceiling, with 50,001 files in one folder.
    QList<QUrl> many;
    many.reserve(50001);
    // Files rotate through three disc folders, so grouping by disc would reorder them. The last
    // one kept, 49999, lies in Disc 1 (49999 % 3 = 1), which shows that the input order was left
    // alone.
    for (int i = 0; i < 50001; ++i)
        many.append(url(QStringLiteral("Disc %1/%2.mp3").arg(i % 3).arg(i)));
    const LibraryFolderScan::Result big = scan(many);
    EXPECT_TRUE(big.wasTruncated);
    ASSERT_EQ(big.groups.size(), 1);
    EXPECT_EQ(big.groups[0].files.size(), 50000);
    EXPECT_EQ(big.groups[0].files.back(), many[49999]);
    EXPECT_EQ(big.groups[0].partCount, 0);
}

TEST(FolderScanNames, CleanTitle)
{
    // A leading track number and a trailing bracketed year go, along with outer white space. A
    // name with nothing else in it, such as "(1998)" or "007", comes back unchanged, and so do a
    // four-digit prefix and "01. 2nd Night", where a digit follows the prefix.
    const QList<std::pair<QString, QString>> cases {
        {"01 - Night Train", "Night Train"},
        {"3) Night Train (1998)", "Night Train"},
        {"Night Train [2001] ", "Night Train"},
        {"01. 2nd Night", "01. 2nd Night"},
        {"(1998)", "(1998)"},
        {"   ", "   "},
        {"\tNight Train\t", "Night Train"},
        {"007", "007"},
        {"1000. Finale", "1000. Finale"},
    };
    for (const auto& [name, title] : cases)
        EXPECT_EQ(LibraryFolderScan::cleanTitle(name), title) << name.toStdString();
}

TEST(FolderScanNames, MeaningfulAndDiscNames)
{
    // Blank names, disc names and bare numbers of three or four digits say nothing about a book;
    // five digits already count as a name.
    const QList<std::pair<QString, bool>> meaningful {
        {"", false},     {"   ", false}, {"CD 2", false},   {"007", false},        {"2019", false},
        {"12345", true}, {"Book", true}, {"Диск 3", false}, {"Night Train", true},
    };
    for (const auto& [name, expected] : meaningful)
        EXPECT_EQ(LibraryFolderScan::isMeaningfulName(name), expected) << name.toStdString();

    // Case and the separator before the number do not matter, and Russian words count too. The
    // number is required, three digits are too many, and nothing may stand before the word.
    const QList<std::pair<QString, bool>> disc {
        {"CD1", true},        {"cd 02", true},    {"Disc-3", true},  {"DISK_4", true},
        {" Disc . 5 ", true}, {"ЧАСТЬ 2", true},  {"том1", true},    {"CD 100", false},
        {"CD", false},        {"Discs 1", false}, {"My CD1", false},
    };
    for (const auto& [name, expected] : disc)
        EXPECT_EQ(LibraryFolderScan::isDiscFolderName(name), expected) << name.toStdString();
}

TEST(FolderScanNames, NumberedSequences)
{
    // The names must share their prefix, ignoring case, and count up without gap or repeat from 0
    // or 1. One name is no sequence, and zero-padded numbers are refused.
    const QList<std::pair<QStringList, bool>> cases {
        {{"Part 1", "Part 2", "Part 3"}, true},
        {{"1", "2"}, true},
        {{"part 0", "Part 1"}, true},
        {{"Part 2", "Part 3"}, false},
        {{"Part 1", "Part 3"}, false},
        {{"Part 001", "Part 002"}, false},
        {{"Part 1", "Extras 2"}, false},
        {{"Part 1", "Part 1"}, false},
        {{"Part 1"}, false},
    };
    for (const auto& [names, expected] : cases)
        EXPECT_EQ(LibraryFolderScan::isNumberedSequence(names), expected) << names.join(u',').toStdString();
}

} // namespace library_folder_scan_test
