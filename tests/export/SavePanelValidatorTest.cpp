#include "export/SavePanelValidator.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QStorageInfo>
#include <QTemporaryDir>

TEST(SavePanelValidatorTest, SystemFoldersAndRootAreRefused)
{
    const char* refused[] = {"/book.m4b", "/usr/share/book.m4b", "/etc/book.m4b", "/lib64/x/book.m4b",
                             "/boot/book.m4b", "/proc/book.m4b", "/run/user/book.m4b", "/usr/../etc/book.m4b"};
    for (const char* path : refused) {
        QString folder;
        EXPECT_FALSE(SavePanelValidator::isAcceptable(path, &folder)) << path;
        EXPECT_FALSE(folder.isEmpty());
    }
    try {
        SavePanelValidator::validateDestination("/usr/local/book.m4b");
        FAIL() << "accepted a system folder";
    } catch (const DestinationRefusedError& e) {
        EXPECT_EQ(e.code(), 513);
        EXPECT_EQ(e.folderPath(), "/usr/local");
    }
}

TEST(SavePanelValidatorTest, UserFoldersAreAccepted)
{
    QTemporaryDir dir;
    // A folder merely named like a system one is fine: the test is on the path's beginning.
    QDir(dir.path()).mkpath("usr/etc");
    EXPECT_TRUE(SavePanelValidator::isAcceptable(dir.filePath("usr/etc/book.m4b")));
    EXPECT_TRUE(SavePanelValidator::isAcceptable(dir.filePath("not/yet/made/book.m4b")));
    // "/usrbooks" is not inside "/usr": only a read-only root refuses it,
    // and then for the root's sake. "/usr" itself is refused, and named.
    QString folder;
    const bool accepted = SavePanelValidator::isAcceptable("/usrbooks/book.m4b", &folder);
    if (QStorageInfo(QStringLiteral("/")).isReadOnly()) {
        EXPECT_FALSE(accepted);
        EXPECT_EQ(folder, QStringLiteral("/usrbooks"));
    } else {
        EXPECT_TRUE(accepted);
        EXPECT_TRUE(folder.isEmpty()) << folder.toStdString();
    }
    QString refused;
    EXPECT_FALSE(SavePanelValidator::isAcceptable("/usr/book.m4b", &refused));
    EXPECT_EQ(refused, QStringLiteral("/usr"));
    refused.clear();
    EXPECT_FALSE(SavePanelValidator::isAcceptable("/usr/share/books/book.m4b", &refused));
    EXPECT_EQ(refused, QStringLiteral("/usr/share/books"));
}

TEST(SavePanelValidatorTest, ReadOnlyVolumeIsRefused)
{
    // Any read-only mount this machine has (a container's /sys or a squashfs
    // is typical); skipped when there is none outside the system folders.
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        const QString root = volume.rootPath();
        if (!volume.isReadOnly() || root == "/")
            continue;
        bool system = false;
        for (const QString& f : SavePanelValidator::systemFolders())
            system = system || root == f || root.startsWith(f + "/");
        if (system)
            continue;
        EXPECT_FALSE(SavePanelValidator::isAcceptable(root + "/book.m4b")) << root.toStdString();
        return;
    }
    GTEST_SKIP() << "no read-only volume outside the system folders";
}
