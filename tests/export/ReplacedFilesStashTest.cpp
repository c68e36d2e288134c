/*
 * Checks how existing files are set aside in a hidden folder while a build writes its outputs, and
 * how they come back or are dropped. A stash starts live, collects files through stash(), and ends
 * with restore() after a failure or discard() after a success. Files that remain in a stash no
 * longer live are picked up by returnOrphans(). The tests read results from the disk, the live
 * flag and the diagnostic log.
 */
#include "ReplaceTestSupport.h"

#include "export/replace/ReplacedFilesStash.h"

namespace {

using replace_test::readAll;
using replace_test::writeAll;

// The names begin with a dot, so QDir lists them only with the Hidden flag. An empty result means
// that no stash folder is left.
QStringList stashHiddenFolders(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral(".tolvane-previous-*")}, QDir::Dirs | QDir::Hidden);
}

TEST(ReplacedFilesStashTest, NothingToStashCreatesNothing)
{
    replace_test::ScopedAppFolders folders;
    ReplacedFilesStash stash(folders.scratch());
    EXPECT_TRUE(stash.stashDir().contains(QStringLiteral("/.tolvane-previous-")));
    // The stash counts as live from construction, before its folder exists on disk.
    EXPECT_TRUE(ReplacedFilesStash::isLive(stash.stashDir()));
    // Stashing a missing file neither throws nor creates the hidden folder, so a first build
    // leaves no trace.
    stash.stash(folders.scratch() + QStringLiteral("/missing.m4b"));
    EXPECT_FALSE(stash.stashDirCreated());
    EXPECT_TRUE(stashHiddenFolders(folders.scratch()).isEmpty());
    stash.discard();
    EXPECT_FALSE(ReplacedFilesStash::isLive(stash.stashDir()));
}

TEST(ReplacedFilesStashTest, RestorePutsFilesBackOverPartialOutputs)
{
    replace_test::ScopedAppFolders folders;
    const QString cover = folders.scratch() + QStringLiteral("/cover.jpg");
    const QString book = folders.scratch() + QStringLiteral("/Book.m4b");
    writeAll(cover, "old cover");
    writeAll(book, "old book");
    ReplacedFilesStash stash(folders.scratch());
    stash.stash(cover);
    stash.stash(book);
    // The file is moved, not copied, which leaves its name free for the build's output.
    EXPECT_FALSE(QFile::exists(book));
    ASSERT_EQ(stash.stashed().size(), 2);
    // The list keeps the order of the stash() calls, so index 1 is the book.
    EXPECT_EQ(readAll(stash.stashed().at(1).held), QByteArray("old book"));
    // Puts a file under the old name, so restore() has to replace it instead of failing on a taken
    // name.
    writeAll(book, "partial output of a failed build");

    stash.restore();
    EXPECT_EQ(readAll(book), QByteArray("old book"));
    EXPECT_EQ(readAll(cover), QByteArray("old cover"));
    EXPECT_TRUE(stashHiddenFolders(folders.scratch()).isEmpty());
    EXPECT_FALSE(ReplacedFilesStash::isLive(stash.stashDir()));
}

// After a successful build the new file must stay, and the old one goes together with the hidden
// folder.
TEST(ReplacedFilesStashTest, DiscardDeletesTheSetAsideFiles)
{
    replace_test::ScopedAppFolders folders;
    const QString book = folders.scratch() + QStringLiteral("/Book.m4b");
    writeAll(book, "old book");
    ReplacedFilesStash stash(folders.scratch());
    stash.stash(book);
    writeAll(book, "new book");
    stash.discard();
    EXPECT_EQ(readAll(book), QByteArray("new book"));
    EXPECT_TRUE(stashHiddenFolders(folders.scratch()).isEmpty());
}

TEST(ReplacedFilesStashTest, FailedStashLeavesTheFileAndTheListAlone)
{
    replace_test::ScopedAppFolders folders;
    const QString book = folders.scratch() + QStringLiteral("/Book.m4b");
    writeAll(book, "old book");
    replace_test::FaultyFileOperations files;
    // The first move is the one that would set the book aside. When it throws, the file must not
    // enter the list, or a later restore would look for a held copy that was never made.
    files.failCall(QStringLiteral("moveItem"), 1);
    ReplacedFilesStash stash(folders.scratch());
    EXPECT_THROW(stash.stash(book, files), FileOperationError);
    EXPECT_TRUE(stash.stashed().isEmpty());
    EXPECT_EQ(readAll(book), QByteArray("old book"));
    stash.restore(files);
}

TEST(ReplacedFilesStashTest, APutBackThatFailsKeepsTheFileInTheHiddenFolder)
{
    replace_test::ScopedAppFolders folders;
    const QString a = folders.scratch() + QStringLiteral("/01.mp3");
    const QString b = folders.scratch() + QStringLiteral("/02.mp3");
    writeAll(a, "one");
    writeAll(b, "two");
    replace_test::FaultyFileOperations files;
    ReplacedFilesStash stash(folders.scratch());
    stash.stash(a, files);
    stash.stash(b, files);
    // Moves 1 and 2 set the files aside; move 3 puts 02.mp3 back, move 4 (01.mp3) fails.
    files.failCall(QStringLiteral("moveItem"), 4);
    // Files go back in reverse order, the last one stashed first. A failed move is logged and does
    // not throw out of restore().
    stash.restore(files);

    EXPECT_EQ(readAll(b), QByteArray("two"));
    EXPECT_FALSE(QFile::exists(a));
    const QString hidden = QFileInfo(stash.stashDir()).fileName();
    EXPECT_EQ(readAll(stash.stashDir() + QStringLiteral("/01.mp3")), QByteArray("one"));
    const QStringList critical = folders.logLines(QStringLiteral("[Stash] CRITICAL: could not put '01.mp3' back ("));
    ASSERT_EQ(critical.size(), 1);
    EXPECT_TRUE(critical.first().endsWith(QStringLiteral(") — it stays in '") + hidden
                                          + QStringLiteral("' inside the destination folder")));
    // Although a file is still held, the stash is no longer live. That lets returnOrphans() below
    // take the folder, since it leaves live ones alone.
    EXPECT_FALSE(ReplacedFilesStash::isLive(stash.stashDir()));

    // The next build into the folder returns it.
    ReplacedFilesStash::returnOrphans(folders.scratch());
    // This pass uses the real file operations, so the move that failed before now succeeds and the
    // emptied folder goes.
    EXPECT_EQ(readAll(a), QByteArray("one"));
    EXPECT_TRUE(stashHiddenFolders(folders.scratch()).isEmpty());
}

TEST(ReplacedFilesStashTest, OrphansAfterACrashComeBackBesideWhatTookTheirNames)
{
    replace_test::ScopedAppFolders folders;
    const QString dir = folders.scratch();
    // What a build of an earlier version killed after stashing leaves behind.
    const QString orphan = dir + QStringLiteral("/.tolvane-previous-6F1C2B4A-0000-4000-8000-000000000001");
    writeAll(orphan + QStringLiteral("/Book.m4b"), "old book");
    writeAll(orphan + QStringLiteral("/cover.jpg"), "old cover");
    // Takes the name of one orphan, so both cases occur in one pass: Book.m4b gets its own name
    // back, and the old cover has to become "cover 2.jpg" without touching the newer one.
    writeAll(dir + QStringLiteral("/cover.jpg"), "a newer cover");
    // A live stash of a running build into the same folder.
    ReplacedFilesStash live(dir);
    writeAll(dir + QStringLiteral("/chapter.m4a"), "chapter");
    // The hidden folder of this stash has the same prefix as the orphan's, so only the live flag
    // keeps it from being emptied.
    live.stash(dir + QStringLiteral("/chapter.m4a"));
    // An entry with the prefix that cannot be listed.
    writeAll(dir + QStringLiteral("/.tolvane-previous-not-a-folder"), "x");

    ReplacedFilesStash::returnOrphans(dir);

    EXPECT_EQ(readAll(dir + QStringLiteral("/Book.m4b")), QByteArray("old book"));
    EXPECT_EQ(readAll(dir + QStringLiteral("/cover.jpg")), QByteArray("a newer cover"));
    EXPECT_EQ(readAll(dir + QStringLiteral("/cover 2.jpg")), QByteArray("old cover"));
    EXPECT_FALSE(QFileInfo::exists(orphan));
    EXPECT_EQ(folders.logLines(QStringLiteral("[Stash] returned 'Book.m4b' left behind by an interrupted build")).size(),
              1);
    EXPECT_EQ(folders.logLines(QStringLiteral("[Stash] 'cover.jpg' of an interrupted build came back as 'cover 2.jpg'"))
                  .size(),
              1);
    EXPECT_TRUE(QFile::exists(live.stashDir() + QStringLiteral("/chapter.m4a")));
    EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/.tolvane-previous-not-a-folder")));
    // The live stash still works after the orphan pass and can return its own file.
    live.restore();
    EXPECT_EQ(readAll(dir + QStringLiteral("/chapter.m4a")), QByteArray("chapter"));
}

} // namespace
