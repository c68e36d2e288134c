#include "ReplaceTestSupport.h"

#include "export/replace/BuildOutputOwnership.h"
#include "platform/SecurityScopedBookmark.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

using replace_test::writeAll;

TEST(BuildOutputOwnershipTest, ResolvesOnlyReachableOutputs)
{
    replace_test::ScopedAppFolders folders;
    const QString book = folders.scratch() + QStringLiteral("/Book.m4b");
    writeAll(book, "b");
    BuildRecord::Output output;
    output.url = QUrl::fromLocalFile(book);
    EXPECT_FALSE(BuildOutputOwnership::resolveScopedOutput(output, true)); // no bookmark
    output.bookmark = SecurityScopedBookmark::create(output.url);
    ASSERT_TRUE(output.bookmark);
    const auto withAccess = BuildOutputOwnership::resolveScopedOutput(output, true);
    ASSERT_TRUE(withAccess);
    EXPECT_EQ(withAccess->url.toLocalFile(), book);
    EXPECT_TRUE(withAccess->started);
    EXPECT_FALSE(BuildOutputOwnership::resolveScopedOutput(output, false)->started);
    QFile::remove(book);
    EXPECT_FALSE(BuildOutputOwnership::resolveScopedOutput(output, true));
}

TEST(BuildOutputOwnershipTest, TrashAnswers)
{
    replace_test::ScopedAppFolders folders;
    const QString book = folders.scratch() + QStringLiteral("/Book.m4b");
    replace_test::FaultyFileOperations files;
    EXPECT_TRUE(BuildOutputOwnership::moveToTrash(QUrl::fromLocalFile(book), files));
    EXPECT_EQ(files.calls(QStringLiteral("trashItem")), 0);
    writeAll(book, "b");
    files.failCall(QStringLiteral("trashItem"));
    EXPECT_FALSE(BuildOutputOwnership::moveToTrash(QUrl::fromLocalFile(book), files));
    EXPECT_TRUE(QFile::exists(book));
}

TEST(BuildOutputOwnershipTest, SameFileMeansSameIdentity)
{
    replace_test::ScopedAppFolders folders;
    const QString book = folders.scratch() + QStringLiteral("/Book.m4b");
    const QString copy = folders.scratch() + QStringLiteral("/Copy.m4b");
    writeAll(book, "b");
    writeAll(copy, "b");
    const QString link = folders.scratch() + QStringLiteral("/Link.m4b");
    ASSERT_TRUE(QFile::link(book, link));
    const QUrl a = QUrl::fromLocalFile(book);
    EXPECT_TRUE(BuildOutputOwnership::isSameFile(a, QUrl::fromLocalFile(folders.scratch() + QStringLiteral("/./Book.m4b"))));
    EXPECT_TRUE(BuildOutputOwnership::isSameFile(a, QUrl::fromLocalFile(link)));
    EXPECT_FALSE(BuildOutputOwnership::isSameFile(a, QUrl::fromLocalFile(copy)));
    EXPECT_FALSE(BuildOutputOwnership::isSameFile(a, QUrl::fromLocalFile(folders.scratch() + QStringLiteral("/none"))));
}

} // namespace

TEST(BuildOutputOwnershipTest, TrashGoesToTheUsersTrashAlsoBeforeTheDataFolderExists)
{
    // A fresh account has no data folder yet: the trash must still be the
    // user's own, never one made in the working folder. The data folder is a
    // temporary one that does not exist yet.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString dataHome = home.filePath(QStringLiteral("share"));
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    const bool hadPrevious = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
    QStandardPaths::setTestModeEnabled(false);
    const QString workingBefore = QDir::currentPath();
    QTemporaryDir working;
    ASSERT_TRUE(QDir::setCurrent(working.path()));

    const QString book = home.filePath(QStringLiteral("Book.m4b"));
    writeAll(book, "b");
    const bool trashed = BuildOutputOwnership::moveToTrash(QUrl::fromLocalFile(book));

    QDir::setCurrent(workingBefore);
    QStandardPaths::setTestModeEnabled(true);
    if (hadPrevious)
        qputenv("XDG_DATA_HOME", previous);
    else
        qunsetenv("XDG_DATA_HOME");
    EXPECT_TRUE(trashed);
    EXPECT_FALSE(QFile::exists(book));
    EXPECT_TRUE(QFile::exists(dataHome + QStringLiteral("/Trash/files/Book.m4b")));
    EXPECT_TRUE(QDir(working.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}
