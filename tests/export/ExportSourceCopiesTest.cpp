/*
 * Checks how source files are copied into a private working folder before a build, how copy errors
 * are reported and which folders a sweep removes. Tests write sources into one temporary directory
 * and let the manager create its folders in another. They then compare the returned URLs, which
 * follow the order of the inputs, with what is on disk. The sweep in TearDown also deletes folders
 * the manager itself made, so a test has to finish its checks on them before it ends.
 */
#include "export/build/ExportSourceCopies.h"
#include "Unprivileged.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class SandboxCopiesTest : public ::testing::Test {
protected:
    void TearDown() override { manager.removeStaleExportFolders(); }
    // Returns the full path, creating parent folders as needed. The fill byte lets two files of
    // equal name and size be told apart by content.
    QString write(const QString& relative, int bytes, char fill = 'a')
    {
        const QString path = src.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(bytes, fill));
        return path;
    }
    static QByteArray bytesOf(const QUrl& url)
    {
        // An unopenable file yields an empty array, just as an empty file does, so callers compare
        // with non-empty content or a known size.
        QFile f(url.toLocalFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QStringList copiesIn(const QString& folder) const
    {
        // Sorting by name makes the list comparable with a fixed one, whatever order the file
        // system returns.
        return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    }

    QTemporaryDir src;
    QTemporaryDir work;
    // Declared after work because its initializer reads work.path(). Members are destroyed in
    // reverse order, so the directory outlives the manager.
    SandboxFileManager manager{work.path()};
};

} // namespace

TEST_F(SandboxCopiesTest, EqualNameAndSizeInTwoFoldersAreTwoFiles)
{
    // Disc 1/01.mp3 and Disc 2/01.mp3 of equal size: both must reach the build.
    const QString a = write(QStringLiteral("Disc 1/01.mp3"), 1000, 'a');
    const QString b = write(QStringLiteral("Disc 2/01.mp3"), 1000, 'b');
    const QString folder = manager.createTempDirectory();
    const QList<QUrl> copies
        = manager.copySources({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)}, folder);
    // Stops here on a wrong count, since the lines below index into the list.
    ASSERT_EQ(copies.size(), 2);
    EXPECT_NE(copies[0], copies[1]);
    EXPECT_EQ(bytesOf(copies[0]), QByteArray(1000, 'a'));
    EXPECT_EQ(bytesOf(copies[1]), QByteArray(1000, 'b'));
    // The number goes before the extension, and the first file keeps its plain name.
    EXPECT_EQ(copiesIn(folder), (QStringList{"01.mp3", "01_2.mp3"}));
    SandboxFileManager::cleanup(folder);
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(SandboxCopiesTest, OneFileReachedTwiceIsCopiedOnceAndNamesStayUnique)
{
    // The four sizes differ, so the size of a copy tells which source it came from.
    const QString a1 = write(QStringLiteral("x/a.m4b"), 1000);
    const QString a2 = write(QStringLiteral("y/a.m4b"), 2000);
    const QString a3 = write(QStringLiteral("z/a.m4b"), 3000);
    // Its real name equals the one generated for the second a.m4b, so a numbered name can itself
    // collide.
    const QString own = write(QStringLiteral("w/a_2.m4b"), 4000);
    QFile::link(a1, src.filePath(QStringLiteral("link.m4b")));
    const QString folder = manager.createTempDirectory();
    // Six inputs name four files. In order they become a.m4b, a_2.m4b, a.m4b again, a_3.m4b,
    // a_2_2.m4b (a_2.m4b is already taken) and, through the link, a.m4b once more.
    const QList<QUrl> copies = manager.copySources(
        {QUrl::fromLocalFile(a1), QUrl::fromLocalFile(a2), QUrl::fromLocalFile(a1), QUrl::fromLocalFile(a3),
         QUrl::fromLocalFile(own), QUrl::fromLocalFile(src.filePath(QStringLiteral("link.m4b")))},
        folder);
    ASSERT_EQ(copies.size(), 6);
    EXPECT_EQ(copies[0], copies[2]);
    EXPECT_EQ(copies[0], copies[5]); // the link names the same file
    EXPECT_EQ(copiesIn(folder), (QStringList{"a.m4b", "a_2.m4b", "a_2_2.m4b", "a_3.m4b"}));
    // 4000 bytes shows that this URL leads to the copy of w/a_2.m4b and not to the 2000-byte file
    // stored as a_2.m4b.
    EXPECT_EQ(bytesOf(copies[4]).size(), 4000);
    // Private: the folder 0700, the copies 0600.
    EXPECT_EQ(QFileInfo(folder).permissions() & 0x7777, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                            | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(copies[0].toLocalFile()).constData(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SandboxCopiesTest, MissingSourceFailsWithTheNotFoundHint)
{
    const QString folder = manager.createTempDirectory();
    try {
        manager.copySources({QUrl::fromLocalFile(src.filePath(QStringLiteral("gone.mp3")))}, folder);
        FAIL() << "no error";
    } catch (const SandboxCopyError& e) {
        EXPECT_EQ(e.reason(), SandboxCopyError::Reason::notFound);
        EXPECT_EQ(e.errorDescription(),
                  QStringLiteral("Cannot access file \"gone.mp3\". The file may have been moved or deleted. Remove "
                                 "the chapter and re-import the file."));
    }
    // This check needs no folder and throws nothing here: it returns the bare names of unreachable
    // files, and here.mp3 is left out because it exists.
    EXPECT_EQ(SandboxFileManager::inaccessibleFileNames(
                  {QUrl::fromLocalFile(write("here.mp3", 10)), QUrl::fromLocalFile(src.filePath("gone.mp3"))}),
              QStringList{"gone.mp3"});
}

TEST_F(SandboxCopiesTest, UnreadableSourceFailsWithThePermissionHint)
{
    // Every file is readable for the superuser: an ordinary user checks it.
    if (Unprivileged::ranInChild())
        return;
    const QString locked = write(QStringLiteral("locked.mp3"), 10);
    // Write permission alone leaves the file present but unreadable, which has to give a different
    // reason than a missing file.
    QFile::setPermissions(locked, QFileDevice::WriteOwner);
    const QString folder = manager.createTempDirectory();
    try {
        manager.copySources({QUrl::fromLocalFile(locked)}, folder);
        FAIL() << "no error";
    } catch (const SandboxCopyError& e) {
        EXPECT_EQ(e.reason(), SandboxCopyError::Reason::permissionDenied);
        EXPECT_TRUE(e.errorDescription().endsWith(QStringLiteral("The app lost access to this file. Remove the "
                                                                 "chapter and re-import the file.")));
    }
}

TEST_F(SandboxCopiesTest, CancelledCopyLeavesNoHalfFile)
{
    const QString big = write(QStringLiteral("big.wav"), 3 * 1024 * 1024);
    const QString folder = manager.createTempDirectory();
    ManualCancellationToken token;
    // Cancelled before either call, so both the single-file copy and the list copy must stop with
    // the cancellation type, which is separate from SandboxCopyError's reasons.
    token.cancel();
    EXPECT_THROW(SandboxFileManager::copyFile(big, QDir(folder).filePath("big.wav"), &token), SandboxCopyCancelled);
    EXPECT_THROW(manager.copySources({QUrl::fromLocalFile(big)}, folder, &token), SandboxCopyCancelled);
    EXPECT_TRUE(copiesIn(folder).isEmpty());
}

TEST_F(SandboxCopiesTest, SweepRemovesOnlyFoldersNoRunningInstanceOwns)
{
    const QString mine = manager.createTempDirectory();
    // Leftovers of an instance that is gone: a folder and a plain file of the name, no owner.
    QDir(work.path()).mkpath(QStringLiteral("TolvaneExport-LEFTOVER"));
    // The temporary QFile closes at the end of the statement and leaves an empty file behind.
    QFile(QDir(work.path()).filePath(QStringLiteral("TolvaneExport-FILE"))).open(QIODevice::WriteOnly);
    QDir(work.path()).mkpath(QStringLiteral("Other"));
    manager.removeStaleExportFolders();
    EXPECT_FALSE(QFileInfo::exists(mine)); // this instance is ending
    EXPECT_FALSE(QFileInfo::exists(QDir(work.path()).filePath("TolvaneExport-LEFTOVER")));
    EXPECT_FALSE(QFileInfo::exists(QDir(work.path()).filePath("TolvaneExport-FILE")));
    EXPECT_TRUE(QFileInfo::exists(QDir(work.path()).filePath("Other")));
}
