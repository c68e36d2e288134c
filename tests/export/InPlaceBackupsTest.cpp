/*
 * Pins down how backups are named and placed, which of them the purge by age removes, and which
 * paths removeBackup agrees to delete. The tests work on small text files in folders made by
 * ScopedAppFolders, since none of these steps needs real audio. Ages are faked by moving creation
 * dates back, so nothing has to wait.
 */
#include "ReplaceTestSupport.h"

#include "export/inplace/InPlaceBackups.h"
#include "export/inplace/InPlaceUpdateError.h"

namespace {

using replace_test::readAll;
using replace_test::writeAll;

// Sets the creation date the given number of seconds into the past; the purge test changes nothing
// else, so this is the date the purge goes by.
void backupAge(const QString& path, qint64 seconds)
{
    FileOperations::standard().setCreationDate(path, QDateTime::currentDateTimeUtc().addSecs(-seconds));
}

TEST(InPlaceBackupsTest, NamesAndPlaces)
{
    replace_test::ScopedAppFolders folders;
    const QDateTime moment(QDate(2026, 12, 12), QTime(8, 52, 16), Qt::UTC);
    // The time has hyphens where ISO 8601 has colons, and the original extension stays in front of
    // ".bak".
    EXPECT_EQ(InPlaceBackups::backupName(QStringLiteral("/x/Chapter 01.m4a"), moment),
              QStringLiteral("Chapter 01_2026-12-12T08-52-16Z.m4a.bak"));
    // A name without an extension keeps the dot that would precede it, hence the two dots before
    // "bak".
    EXPECT_EQ(InPlaceBackups::backupName(QStringLiteral("/x/Book"), moment), QStringLiteral("Book_2026-12-12T08-52-16Z..bak"));

    auto& files = FileOperations::standard();
    const QString book = folders.scratch() + QStringLiteral("/Book.m4b");
    writeAll(book, "book bytes");
    const QString backup = InPlaceBackups::createBackup(book, std::nullopt, files);
    EXPECT_EQ(QFileInfo(backup).absolutePath(), folders.backupsRoot());
    EXPECT_TRUE(QFileInfo(backup).fileName().startsWith(QStringLiteral("Book_")));
    EXPECT_EQ(readAll(backup), QByteArray("book bytes"));

    const QString session = InPlaceBackups::createSessionFolder(files);
    EXPECT_TRUE(QFileInfo(session).fileName().startsWith(QStringLiteral("session-")));
    // Only the length is compared, because the time and the eight characters after it differ from
    // run to run.
    EXPECT_EQ(QFileInfo(session).fileName().size(), QStringLiteral("session-2026-12-12T08-52-16Z-1F3A9C07").size());
    // A backup whose name is taken (same name, same second) goes under the
    // next free number; nothing is overwritten.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The clock may tick between here and the backup, so the names of three seconds are taken, not
    // just one.
    for (int s = 0; s < 3; ++s)
        writeAll(session + QLatin1Char('/') + InPlaceBackups::backupName(book, now.addSecs(s)), "earlier backup");
    const QString numbered = InPlaceBackups::createBackup(book, session, files);
    EXPECT_EQ(readAll(numbered), QByteArray("book bytes"));
    // Numbering starts at 2. The second half of the condition covers a slow run: if the clock has
    // reached now + 3 s, that plain name is free and is used without a number.
    EXPECT_TRUE(QFileInfo(numbered).fileName().contains(QStringLiteral("Z-2.m4b.bak")) || readAll(
                    session + QLatin1Char('/') + InPlaceBackups::backupName(book, now.addSecs(3))) == "book bytes")
        << numbered.toStdString();
    for (int s = 0; s < 3; ++s)
        EXPECT_EQ(readAll(session + QLatin1Char('/') + InPlaceBackups::backupName(book, now.addSecs(s))),
                  QByteArray("earlier backup"));
    EXPECT_EQ(InPlaceBackups::backupName(book, moment, 2), QStringLiteral("Book_2026-12-12T08-52-16Z-2.m4b.bak"));
}

TEST(InPlaceBackupsTest, PurgeByAgeAndKind)
{
    replace_test::ScopedAppFolders folders;
    auto& files = FileOperations::standard();
    const QString root = InPlaceBackups::backupsRootFolder(files);
    writeAll(root + QStringLiteral("/old_x.m4b.bak"), "o");
    writeAll(root + QStringLiteral("/young_x.m4b.bak"), "y");
    writeAll(root + QStringLiteral("/session-old/a.m4a.bak"), "a");
    writeAll(root + QStringLiteral("/notes.txt"), "n");
    // The limit is 7 days, so 8 days must go and 6 days must stay.
    backupAge(root + QStringLiteral("/old_x.m4b.bak"), 8 * 86400);
    backupAge(root + QStringLiteral("/young_x.m4b.bak"), 6 * 86400);
    // Only the folder is made old; the copy inside keeps its fresh date. A session is judged and
    // removed as a whole.
    backupAge(root + QStringLiteral("/session-old"), 8 * 86400);
    // Far past the limit, but neither a .bak file nor a session folder, so it must survive.
    backupAge(root + QStringLiteral("/notes.txt"), 80 * 86400);
    InPlaceBackups::purgeOldBackups(files);
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/old_x.m4b.bak")));
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("/young_x.m4b.bak")));
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/session-old")));
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("/notes.txt")));
    EXPECT_EQ(folders.logLines(QStringLiteral("[InPlaceUpdate] purging backup older than 7 days: '")).size(), 2);
}

TEST(InPlaceBackupsTest, RemoveOnlyBackupsInsideTheDataFolder)
{
    replace_test::ScopedAppFolders folders;
    auto& files = FileOperations::standard();
    // Each path that must survive misses one condition: this one has the right ending but lies
    // outside the data folder, library.json lies inside without the ending, and Other is a folder
    // but no session. A .bak file elsewhere in the data folder does qualify.
    const QString outside = folders.scratch() + QStringLiteral("/Documents/x.m4b.bak");
    const QString plain = folders.support() + QStringLiteral("/library.json");
    const QString folder = folders.support() + QStringLiteral("/Other");
    const QString inside = folders.support() + QStringLiteral("/Elsewhere/x.m4b.bak");
    const QString session = folders.backupsRoot() + QStringLiteral("/session-1/a.bak");
    for (const QString& p : {outside, plain, folder + QStringLiteral("/f"), inside, session})
        writeAll(p, "x");
    // A refused path is passed over without an exception, so only the files on disk show what
    // happened.
    InPlaceBackups::removeBackup(outside, files);
    InPlaceBackups::removeBackup(plain, files);
    InPlaceBackups::removeBackup(folder, files);
    InPlaceBackups::removeBackup(inside, files);
    // Passes the session folder itself, which goes together with the copy in it.
    InPlaceBackups::removeBackup(QFileInfo(session).absolutePath(), files);
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_TRUE(QFile::exists(plain));
    EXPECT_TRUE(QFile::exists(folder));
    EXPECT_FALSE(QFile::exists(inside));
    EXPECT_FALSE(QFile::exists(QFileInfo(session).absolutePath()));
}

} // namespace
