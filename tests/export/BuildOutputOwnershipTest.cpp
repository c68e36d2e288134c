/*
 * Checks how the build finds, recognises and discards an earlier output, using real files in
 * temporary folders. A stored output is resolved through its bookmark, two addresses are compared
 * by the file they lead to, and an old book is moved to the Trash, with a refusal forced through a
 * replaceable set of file operations. Some tests change state of the whole process, such as the
 * message handler, the environment and the working folder, and put it back before their last
 * checks.
 */
#include "ReplaceTestSupport.h"

#include "export/replace/BuildOutputOwnership.h"
#include "platform/SecurityScopedBookmark.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

using replace_test::writeAll;

// Walks one output through its states: no bookmark, a bookmark with and without access requested,
// and a bookmark whose file is gone. The first and last must give an empty result.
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
    // Declining access does not stop the output from resolving; only the started flag differs.
    EXPECT_FALSE(BuildOutputOwnership::resolveScopedOutput(output, false)->started);
    QFile::remove(book);
    EXPECT_FALSE(BuildOutputOwnership::resolveScopedOutput(output, true));
}

// A Qt message handler is a plain function pointer, so the lambda installed below cannot capture
// anything. The function's static list gives it a place to write to.
QStringList& capturedLines()
{
    static QStringList lines;
    return lines;
}

TEST(BuildOutputOwnershipTest, TrashAnswers)
{
    replace_test::ScopedAppFolders folders;
    const QString book = folders.scratch() + QStringLiteral("/Book.m4b");
    replace_test::FaultyFileOperations files;
    // The list outlives a single run of the test, so leftovers from a repeat in the same process
    // would be counted.
    capturedLines().clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { capturedLines() << message; });
    const auto trashLines = [] {
        return capturedLines().filter(QStringLiteral("Could not move the previous build to the Trash"));
    };
    // Nothing there: nothing to do, nothing logged.
    EXPECT_TRUE(BuildOutputOwnership::moveToTrash(QUrl::fromLocalFile(book), files));
    // The missing file is noticed before the file operations are asked, so no call is recorded.
    EXPECT_EQ(files.calls(QStringLiteral("trashItem")), 0);
    EXPECT_TRUE(trashLines().isEmpty());
    // A refusal: false, the file where it was, one line with the reason.
    writeAll(book, "b");
    files.failCall(QStringLiteral("trashItem"));
    EXPECT_FALSE(BuildOutputOwnership::moveToTrash(QUrl::fromLocalFile(book), files));
    EXPECT_TRUE(QFile::exists(book));
    // Restored before the first assertion that can leave the test, otherwise later tests would run
    // with their messages swallowed.
    qInstallMessageHandler(previous);
    ASSERT_EQ(trashLines().size(), 1) << capturedLines().join('\n').toStdString();
    EXPECT_TRUE(trashLines()[0].contains(QStringLiteral("[Export] Could not move the previous build to the Trash: ")))
        << trashLines()[0].toStdString();
    // Taken: true, and the file is in the Trash under its name.
    replace_test::FaultyFileOperations working;
    // A new object with no failure set, whose call count starts at zero.
    EXPECT_TRUE(BuildOutputOwnership::moveToTrash(QUrl::fromLocalFile(book), working));
    EXPECT_FALSE(QFile::exists(book));
    EXPECT_EQ(working.calls(QStringLiteral("trashItem")), 1);
}

// Identity is neither the path nor the content: a different spelling and a symbolic link both
// match the book, while a copy with equal bytes does not.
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
    // A missing file is the same file as nothing, not even itself; an
    // address that is no local file is never the same file.
    const QUrl none = QUrl::fromLocalFile(folders.scratch() + QStringLiteral("/none"));
    EXPECT_FALSE(BuildOutputOwnership::isSameFile(none, none));
    EXPECT_FALSE(BuildOutputOwnership::isSameFile(a, QUrl(QStringLiteral("https://example.invalid/Book.m4b"))));
    EXPECT_TRUE(BuildOutputOwnership::isSameFile(a, a));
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
    // Kept apart from the value, because a variable that was unset must be removed again, not set
    // to an empty string.
    const bool hadPrevious = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
    // In test mode QStandardPaths ignores XDG_DATA_HOME and uses a folder of its own, so the path
    // set above would have no effect.
    QStandardPaths::setTestModeEnabled(false);
    const QString workingBefore = QDir::currentPath();
    // Starts empty, so anything that turns up in it must have been put there by the move.
    QTemporaryDir working;
    ASSERT_TRUE(QDir::setCurrent(working.path()));

    const QString book = home.filePath(QStringLiteral("Book.m4b"));
    writeAll(book, "b");
    // Only stored here and checked further down, once the folder, the test mode and the
    // environment are back.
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
    // Hidden entries are listed too, since a trash folder made in the wrong place could have a
    // name starting with a dot.
    EXPECT_TRUE(QDir(working.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}
