#include "ReplaceTestSupport.h"

#include "export/replace/BuildOutputOwnership.h"
#include "platform/SecurityScopedBookmark.h"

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
