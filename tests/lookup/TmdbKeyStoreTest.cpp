/*
 * Exercises a key store that keeps one key in a file under a given folder, checking it through its
 * own methods and by looking at the disk directly. Each test builds its own QTemporaryDir, which
 * deletes its folder when the test ends, so no key passes from one test to another. Permissions
 * are read with stat after the store has acted, because both saving and reading are expected to
 * leave the file at mode 0600.
 */
#include "lookup/TmdbKeyStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

int fileMode(const QString& path)
{
    // The word struct is needed here: the function stat hides the type of the same name.
    struct stat info { };
    // No masked mode is negative, so a missing file fails the comparison with 0600.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // The mask drops the file type bits: 0100600 for a regular file becomes 0600.
    return int(info.st_mode & 0777);
}

} // namespace

TEST(TmdbKeyStore, SavesTheTrimmedKeyOwnerOnlyAndRemovesItOnEmpty)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("data"));
    // Only the path has been built so far; the folder itself has to come from the store.
    TmdbKeyStore store(folder);
    EXPECT_FALSE(store.hasKey());
    EXPECT_TRUE(store.remove()); // nothing to remove is no failure

    const QString key = QStringLiteral("0123456789abcdef0123456789abcdef");
    ASSERT_TRUE(store.save(QStringLiteral("  ") + key + QStringLiteral("\n")));
    EXPECT_EQ(store.filePath(), QDir(folder).filePath(QStringLiteral("tmdb-access-key")));
    EXPECT_EQ(fileMode(store.filePath()), 0600);
    EXPECT_EQ(store.key(), key);
    // Only the key file is in the folder: no temporary file stays behind.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList {QStringLiteral("tmdb-access-key")});

    // A new key replaces the old one.
    ASSERT_TRUE(store.save(QStringLiteral("fedcba9876543210fedcba9876543210")));
    EXPECT_EQ(store.key(), QStringLiteral("fedcba9876543210fedcba9876543210"));
    EXPECT_EQ(fileMode(store.filePath()), 0600);

    // Blanks trim to an empty key, which counts as a successful save and deletes the file.
    ASSERT_TRUE(store.save(QStringLiteral("   ")));
    EXPECT_FALSE(QFile::exists(store.filePath()));
    EXPECT_FALSE(store.key());
}

TEST(TmdbKeyStore, AFileOthersCanReadIsNarrowedWhenRead)
{
    QTemporaryDir dir;
    TmdbKeyStore store(dir.path());
    QFile file(store.filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("abc\n");
    file.close();
    // The mode is set explicitly so that the starting point does not depend on the umask.
    ASSERT_EQ(::chmod(QFile::encodeName(store.filePath()).constData(), 0644), 0);
    EXPECT_EQ(store.key(), QStringLiteral("abc"));
    EXPECT_EQ(fileMode(store.filePath()), 0600);
}

TEST(TmdbKeyStore, AFailedSaveSaysWhyWithoutTheKey)
{
    QTemporaryDir dir;
    // The data folder cannot be made: a file stands in its place.
    const QString blocked = dir.filePath(QStringLiteral("blocked"));
    {
        // Opening for writing creates the file, and the end of the scope closes it before the
        // store runs.
        QFile file(blocked);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QString key = QStringLiteral("0123456789abcdef0123456789abcdef");
    QString error;
    TmdbKeyStore store(blocked + QStringLiteral("/data"));
    EXPECT_FALSE(store.save(key, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(error.contains(key));
    EXPECT_FALSE(store.hasKey());
}

TEST(TmdbKeyStore, WellFormedKeysAreThirtyTwoLowerCaseHexDigits)
{
    // Around the valid 32 digits stand upper case, 31 and 33 digits, one "g" and the empty string.
    const std::pair<const char*, bool> cases[] = {
        {"0123456789abcdef0123456789abcdef", true},  {"0123456789ABCDEF0123456789ABCDEF", false},
        {"0123456789abcdef0123456789abcde", false},  {"0123456789abcdef0123456789abcdef0", false},
        {"0123456789abcdeg0123456789abcdef", false}, {"", false},
    };
    for (const auto& [key, ok] : cases)
        EXPECT_EQ(TmdbKeyStore::isWellFormed(QLatin1String(key)), ok) << key;
}
