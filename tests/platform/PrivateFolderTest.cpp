#include "platform/PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

mode_t modeOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 07777;
    return info.st_mode & 0777;
}

} // namespace

TEST(PrivateFolder, WorkFoldersAreOpenOnlyToTheUser)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const mode_t oldMask = ::umask(022);

    // A new folder, with missing parents.
    const QString fresh = root.filePath("a/b/work");
    EXPECT_TRUE(PrivateFolder::make(fresh));
    EXPECT_EQ(modeOf(fresh), 0700u);

    // An existing folder of the user's is narrowed.
    const QString open = root.filePath("open");
    ASSERT_TRUE(QDir().mkdir(open));
    ASSERT_TRUE(::chmod(QFile::encodeName(open).constData(), 0755) == 0);
    EXPECT_TRUE(PrivateFolder::make(open));
    EXPECT_EQ(modeOf(open), 0700u);

    // A file or a link in the way is not a folder to work in.
    QFile file(root.filePath("file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_FALSE(PrivateFolder::make(root.filePath("file")));
    ASSERT_TRUE(QFile::link(open, root.filePath("link")));
    EXPECT_FALSE(PrivateFolder::make(root.filePath("link")));
    EXPECT_FALSE(PrivateFolder::make(QString()));
    ::umask(oldMask);
}
