// The private work area: owner marks tell living processes from ended ones,
// the sweep removes an ended process's folder and the part files it
// remembered, never a living one's, and never a remembered path that does not
// carry the dead owner's mark.

#include "platform/WorkArea.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class WorkAreaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        WorkArea::setRootOverride(dir.filePath(QStringLiteral("area")));
    }
    void TearDown() override { WorkArea::setRootOverride({}); }

    // The mark of a process that has ended: a child that ran and exited.
    static QString endedMark()
    {
        QProcess child;
        child.start(QStringLiteral("/bin/sh"), {"-c", "cut -d' ' -f22 /proc/$$/stat"});
        child.waitForFinished(10000);
        return QStringLiteral("%1-%2").arg(child.processId()).arg(QString::fromLatin1(child.readAll().trimmed()));
    }

    static void write(const QString& path, const QByteArray& bytes = "x")
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QTemporaryDir dir;
};

TEST_F(WorkAreaTest, MarksTellLivingProcessesFromEndedOnes)
{
    const QString mine = OwnerMark::current();
    EXPECT_TRUE(OwnerMark::isAlive(mine));
    const QString pid = mine.section(QLatin1Char('-'), 0, 0);
    EXPECT_FALSE(OwnerMark::isAlive(pid + QStringLiteral("-1"))) << "same id, another start: a reused id";
    EXPECT_FALSE(OwnerMark::isAlive(endedMark()));
    // What does not parse is left alone.
    for (const char* odd : {"", "abc", "12", "-5", "12-x"})
        EXPECT_TRUE(OwnerMark::isAlive(QString::fromLatin1(odd))) << odd;
}

TEST_F(WorkAreaTest, TheOwnFolderIsPrivateAndNamedByTheMark)
{
    const QString folder = WorkArea::folder();
    EXPECT_EQ(QFileInfo(folder).fileName(), OwnerMark::current());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(WorkArea::root()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(WorkArea::newPath(QStringLiteral("FFmpegExport-")).startsWith(folder + QStringLiteral("/FFmpegExport-")));
}

TEST_F(WorkAreaTest, NewFilesAreExclusiveAndReadableByTheUserOnly)
{
    const auto path = WorkArea::writeNewFile(QStringLiteral("cover-"), QStringLiteral(".jpg"), "JPEGDATA");
    ASSERT_TRUE(path.has_value());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(*path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    QFile file(*path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("JPEGDATA"));
}

TEST_F(WorkAreaTest, TheSweepTakesWhatEndedProcessesLeftAndNothingElse)
{
    const QString dead = endedMark();
    const QString root = WorkArea::root();
    const QString books = dir.filePath(QStringLiteral("books"));

    // A dead owner's folder with work in it, and what it remembered outside.
    const QString deadFolder = root + QLatin1Char('/') + dead;
    write(deadFolder + QStringLiteral("/FFmpegExport-1/segment_000.m4a"), QByteArray(4096, 'a'));
    const QString deadPart = books + QStringLiteral("/.Book.tolvane-part-") + dead + QStringLiteral("-abcd1234.m4b");
    write(deadPart);
    write(deadFolder + QStringLiteral("/remembered/1"), QFile::encodeName(deadPart));
    // A remembered path without the owner's mark is never removed.
    const QString usersFile = books + QStringLiteral("/Book.m4b");
    write(usersFile);
    write(deadFolder + QStringLiteral("/remembered/2"), QFile::encodeName(usersFile));
    // A living process's work and part file stay.
    const QString livePart = books + QLatin1Char('/')
        + WorkArea::markedName(QStringLiteral("Other"), QStringLiteral(".m4b"));
    write(livePart);
    const WorkArea::RememberedItem note(livePart);
    write(WorkArea::folder() + QStringLiteral("/FFmpegMux-2/list.txt"));
    // Something in the root that is not an owner's folder stays too.
    write(root + QStringLiteral("/notes/keep.txt"));

    const WorkArea::SweepResult result = WorkArea::sweep();
    EXPECT_EQ(result.removedFolders, QStringList{deadFolder});
    EXPECT_EQ(result.removedItems, QStringList{deadPart});
    EXPECT_FALSE(QFileInfo::exists(deadFolder));
    EXPECT_FALSE(QFileInfo::exists(deadPart));
    EXPECT_TRUE(QFileInfo::exists(usersFile));
    EXPECT_TRUE(QFileInfo::exists(livePart));
    EXPECT_TRUE(QFileInfo::exists(WorkArea::folder() + QStringLiteral("/FFmpegMux-2/list.txt")));
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/notes/keep.txt")));
}

TEST_F(WorkAreaTest, MarkedNamesCarryTheirOwner)
{
    const QString name = WorkArea::markedName(QStringLiteral("My Book"), QStringLiteral(".m4b"));
    EXPECT_TRUE(name.startsWith(QStringLiteral(".My Book.tolvane-part-")));
    EXPECT_TRUE(name.endsWith(QStringLiteral(".m4b")));
    EXPECT_EQ(WorkArea::ownerOfMarkedName(name), OwnerMark::current());
    for (const char* other : {"Book.m4b", ".Book.m4b", ".x.tolvane-part-", ".x.tolvane-part-12", ".x.tolvane-part-a-b-c"})
        EXPECT_TRUE(WorkArea::ownerOfMarkedName(QString::fromLatin1(other)).isEmpty()) << other;
}

} // namespace
