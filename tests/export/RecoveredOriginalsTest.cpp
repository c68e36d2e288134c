/*
 * Checks how replaced files are rescued into a folder of recovered copies, and how old copies and
 * leftovers are cleared away. Each test sets up its own ScopedAppFolders, writes small files
 * there, and compares what is on disk after the call under test. Ages are simulated by moving a
 * file's creation date back, which has to happen after the file is written and before the purge or
 * sweep runs.
 */
#include "ReplaceTestSupport.h"

#include "export/replace/RecoveredOriginals.h"

#include <QDateTime>

namespace {

using replace_test::readAll;
using replace_test::writeAll;

// Sets the creation date to the given number of seconds before now, so 3600 makes the path look
// one hour old.
void recoveredAge(const QString& path, qint64 seconds)
{
    FileOperations::standard().setCreationDate(path, QDateTime::currentDateTimeUtc().addSecs(-seconds));
}

TEST(RecoveredOriginalsTest, CopyNamesCarryTheStampAndOneRetry)
{
    replace_test::ScopedAppFolders folders;
    const QDateTime may1 = QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0));
    const QString folder = folders.scratch();
    auto& files = FileOperations::standard();
    const QString first = RecoveredOriginals::copyURL(QStringLiteral("Chapter 1"), folder, QStringLiteral("mp3"), may1, files);
    EXPECT_EQ(first, folder + QStringLiteral("/Chapter 1-2024-05-01_10-00-00.mp3"));
    // The first name has to exist on disk, or the second call would have no clash to avoid.
    writeAll(first, "x");
    const QString second = RecoveredOriginals::copyURL(QStringLiteral("Chapter 1"), folder, QStringLiteral("mp3"), may1, files);
    // The added part is not known beforehand, so only the length is compared: a hyphen and eight
    // characters more than the first name.
    EXPECT_EQ(QFileInfo(second).fileName().size(), QStringLiteral("Chapter 1-2024-05-01_10-00-00-12345678.mp3").size());
    EXPECT_TRUE(second.endsWith(QStringLiteral(".mp3")));
    // An empty extension leaves no trailing dot.
    EXPECT_EQ(RecoveredOriginals::copyURL(QStringLiteral("Book"), folder, QString(), may1, files),
              folder + QStringLiteral("/Book-2024-05-01_10-00-00"));
}

TEST(RecoveredOriginalsTest, PreserveWritesANoteAndReusesAnIdenticalCopy)
{
    replace_test::ScopedAppFolders folders;
    const QString destination = folders.scratch() + QStringLiteral("/Chapter 1.mp3");
    const QString parked = folders.temp() + QStringLiteral("/safereplace-restore-A.bak");
    writeAll(parked, "previous bytes");
    // With true the parked source is gone afterwards; the call with false further down leaves it
    // in place.
    const auto copy = RecoveredOriginals::preserve(parked, destination, true, FileOperations::standard());
    ASSERT_TRUE(copy.has_value());
    EXPECT_TRUE(copy->startsWith(folders.recovered() + QStringLiteral("/Chapter 1-")));
    EXPECT_EQ(readAll(*copy), QByteArray("previous bytes"));
    // The note sits beside the copy under the copy's full name plus .origin, and holds the
    // destination path as UTF-8.
    EXPECT_EQ(QString::fromUtf8(readAll(*copy + QStringLiteral(".origin"))), destination);
    EXPECT_FALSE(QFile::exists(parked));

    // The same bytes for the same file again: the first copy is reused and the parked source goes.
    writeAll(parked, "previous bytes");
    // Makes the copy an hour old, so that an age below 60 seconds after the next call proves that
    // reuse renewed its date. Without this step the fresh copy would pass that check anyway.
    recoveredAge(*copy, 3600);
    const auto again = RecoveredOriginals::preserve(parked, destination, true, FileOperations::standard());
    EXPECT_EQ(again, copy);
    EXPECT_FALSE(QFile::exists(parked));
    EXPECT_LT(FileOperations::standard().creationDate(*copy)->secsTo(QDateTime::currentDateTimeUtc()), 60);
    EXPECT_EQ(folders.logLines(QStringLiteral("[RecoveredOriginals] an identical copy is already preserved at ")).size(), 1);

    // Another size, or another destination, gets a new copy.
    writeAll(parked, "other bytes, longer");
    // The destination is unchanged, but 19 bytes cannot match the 14 already preserved.
    const auto other = RecoveredOriginals::preserve(parked, destination, false, FileOperations::standard());
    ASSERT_TRUE(other.has_value());
    EXPECT_NE(*other, *copy);
    EXPECT_TRUE(QFile::exists(parked)); // copied, not moved
}

TEST(RecoveredOriginalsTest, MissingSourceCreatesNothing)
{
    replace_test::ScopedAppFolders folders;
    EXPECT_FALSE(RecoveredOriginals::preserve(folders.temp() + QStringLiteral("/none"), QStringLiteral("/x/Book.m4b"),
                                              true, FileOperations::standard()));
    // A failed rescue must not leave an empty folder behind either.
    EXPECT_FALSE(QFileInfo::exists(folders.recovered()));
}

TEST(RecoveredOriginalsTest, PurgeRemovesOldCopiesWithTheirNotes)
{
    replace_test::ScopedAppFolders folders;
    const QString folder = RecoveredOriginals::folderURL(FileOperations::standard());
    writeAll(folder + QStringLiteral("/Old-2024-01-01_00-00-00.m4b"), "old");
    writeAll(folder + QStringLiteral("/Old-2024-01-01_00-00-00.m4b.origin"), "/x/Old.m4b");
    // The name carries a 2024 stamp, but the file was created just now and survives: age is taken
    // from the creation date, not from the name.
    writeAll(folder + QStringLiteral("/New-2024-01-01_00-00-00.m4b"), "new");
    writeAll(folder + QStringLiteral("/Gone-2024-01-01_00-00-00.m4b.origin"), "/x/Gone.m4b");
    recoveredAge(folder + QStringLiteral("/Old-2024-01-01_00-00-00.m4b"), 31 * 86400);
    // This note has no copy beside it. It stays although it is 31 days old, while the note of the
    // old copy goes with that copy despite being new.
    recoveredAge(folder + QStringLiteral("/Gone-2024-01-01_00-00-00.m4b.origin"), 31 * 86400);
    // 2592000 seconds are 30 days, so the copy aged 31 days is one day past the limit.
    RecoveredOriginals::purge(2592000, FileOperations::standard());
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/Old-2024-01-01_00-00-00.m4b")));
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/Old-2024-01-01_00-00-00.m4b.origin")));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/New-2024-01-01_00-00-00.m4b")));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/Gone-2024-01-01_00-00-00.m4b.origin")));
    EXPECT_EQ(folders.logLines(QStringLiteral(
                  "[RecoveredOriginals] removing a rescued copy kept for 30 days: 'Old-2024-01-01_00-00-00.m4b'"))
                  .size(),
              1);
}

TEST(RecoveredOriginalsTest, LaunchSweepHonoursPrefixesAndAges)
{
    replace_test::ScopedAppFolders folders;
    const QString t = folders.temp();
    struct Entry {
        const char* name;
        bool folder;
        qint64 age;
        bool survives;
    };
    // The sweep below is given one day. FFmpegMux-1 at two days is past it and goes,
    // metawrite-fresh at one hour stays. A safereplace-restore file outlives that limit: it stays
    // at two days and goes at 31. unrelated.txt stays at 90 days because its name has none of the
    // swept prefixes.
    const Entry entries[] = {
        {"FFmpegMux-1", true, 2 * 86400, false},
        {"safereplace-restore-young.bak", false, 2 * 86400, true},
        {"safereplace-restore-old.bak", false, 31 * 86400, false},
        {"metawrite-fresh", true, 3600, true},
        {"unrelated.txt", false, 90 * 86400, true},
    };
    for (const Entry& e : entries) {
        const QString path = t + QLatin1Char('/') + QLatin1String(e.name);
        if (e.folder)
            writeAll(path + QStringLiteral("/inside.bin"), "x");
        else
            writeAll(path, "x");
        // For a folder entry the age is put on the folder itself, not on the file inside it.
        recoveredAge(path, e.age);
    }
    const QString oldBackup = folders.backupsRoot() + QStringLiteral("/Book_2026-01-01T00-00-00Z.m4b.bak");
    writeAll(oldBackup, "b");
    // Backups lie under a root of their own, and the same sweep call has to reach them; eight days
    // is old enough for removal.
    recoveredAge(oldBackup, 8 * 86400);

    sweepSafeReplaceLeftovers(86400);
    for (const Entry& e : entries)
        EXPECT_EQ(QFileInfo::exists(t + QLatin1Char('/') + QLatin1String(e.name)), e.survives) << e.name;
    EXPECT_FALSE(QFile::exists(oldBackup));
}

} // namespace
