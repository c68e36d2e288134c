// Work folders hold copies of a user's book: other users may not read them.

#include "export/tags/MetadataToolSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <sys/stat.h>

TEST(WorkFolderPrivacy, MetadataWorkFolderIsOpenOnlyToTheUser)
{
    const mode_t oldMask = ::umask(022);
    const QString work = MetadataToolSupport::makeWorkFolder(QStringLiteral("metawrite-"));
    ::umask(oldMask);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(work).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    QDir(work).removeRecursively();
}
