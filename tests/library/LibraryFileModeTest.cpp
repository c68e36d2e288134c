/*
 * Narrows a record's mode to 0600, rewrites it through DefaultLibraryFileOperations and checks
 * that the new bytes are there under the old mode.
 */
#include "library/LibraryFileOperations.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

mode_t modeOf(const QString& path)
{
    // The mask drops the file type bits. A failed stat gives 07777, which cannot pass for the
    // expected 0600.
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 07777;
}

} // namespace

// A record rewritten keeps its file's mode: a private library stays private.
TEST(LibraryFileMode, RewrittenRecordKeepsItsMode)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    DefaultLibraryFileOperations files;
    const QString record = dir.filePath("book.json");
    files.writeFileAtomically(record, "{}");
    ASSERT_EQ(::chmod(QFile::encodeName(record).constData(), 0600), 0);
    files.writeFileAtomically(record, "{\"a\":1}");
    EXPECT_EQ(modeOf(record), 0600u);
    QFile f(record);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("{\"a\":1}"));
}
