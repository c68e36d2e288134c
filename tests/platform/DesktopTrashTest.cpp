// The Trash as file managers read it: every item with a record whose Path
// is where the item was, so that Restore puts it back there.

#include "platform/DesktopTrash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The Path line of an item's record, unescaped as a file manager reads it.
QString recordedPath(const QString& record)
{
    const QByteArray text = readFile(record);
    for (const QByteArray& line : text.split('\n'))
        if (line.startsWith("Path="))
            return QFile::decodeName(QByteArray::fromPercentEncoding(line.mid(5)));
    return {};
}

class DesktopTrashTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        trash = DesktopTrash::homeTrash();
        QDir(trash).removeRecursively();
    }
    void TearDown() override { QDir(trash).removeRecursively(); }
    QTemporaryDir dir;
    QString trash;
};

// A file that waits under a hidden name for its end is recorded under its
// own name and where it was; names of every script survive the escaping,
// and a second item of one name gets a name of its own, with its own record.
TEST_F(DesktopTrashTest, AnItemIsRecordedWhereItWasUnderItsOwnName)
{
    struct Case {
        const char* name;
        QString fileName;
        QString trashedAs;
    };
    const Case cases[] = {
        {"plain", QStringLiteral("Book.m4b"), QStringLiteral("Book.m4b")},
        {"the same name again", QStringLiteral("Book.m4b"), QStringLiteral("Book.2.m4b")},
        {"spaces, percent, scripts", QStringLiteral("Das Buch 100% \u00e9t\u00e9 \u0416\u0443\u043a \u732b.m4b"),
         QStringLiteral("Das Buch 100% \u00e9t\u00e9 \u0416\u0443\u043a \u732b.m4b")},
        {"no suffix", QStringLiteral("README"), QStringLiteral("README")},
    };
    const QString folder = dir.filePath(QStringLiteral("out"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString original = QDir(folder).filePath(c.fileName);
        const QString waiting = QDir(folder).filePath(QStringLiteral(".hidden-part-123"));
        writeFile(waiting, QByteArray("BYTES OF ") + c.name);
        const DesktopTrash::Result result = DesktopTrash::moveToTrash(waiting, original);
        ASSERT_TRUE(result.trashed) << result.reason.toStdString();
        EXPECT_FALSE(QFileInfo::exists(waiting));
        EXPECT_EQ(result.trashedAs, trash + QStringLiteral("/files/") + c.trashedAs);
        EXPECT_EQ(readFile(result.trashedAs), QByteArray("BYTES OF ") + c.name);
        const QString record = trash + QStringLiteral("/info/") + c.trashedAs + QStringLiteral(".trashinfo");
        EXPECT_TRUE(readFile(record).startsWith("[Trash Info]\nPath=/"));
        EXPECT_EQ(recordedPath(record), original);
        EXPECT_TRUE(readFile(record).contains("\nDeletionDate=20"));
    }
}

// Without an original place the item is recorded where it lies; one that is
// not there goes nowhere and leaves no record.
TEST_F(DesktopTrashTest, AnItemIsRecordedWhereItLiesAndAMissingOneLeavesNoRecord)
{
    const QString file = dir.filePath(QStringLiteral("Chapter 1.mp3"));
    writeFile(file, "CHAPTER");
    ASSERT_TRUE(DesktopTrash::moveToTrash(file).trashed);
    EXPECT_EQ(recordedPath(trash + QStringLiteral("/info/Chapter 1.mp3.trashinfo")), file);

    const DesktopTrash::Result missing = DesktopTrash::moveToTrash(dir.filePath(QStringLiteral("none.m4b")));
    EXPECT_FALSE(missing.trashed);
    EXPECT_EQ(missing.code, ENOENT);
    EXPECT_FALSE(QFileInfo::exists(trash + QStringLiteral("/info/none.m4b.trashinfo")));
}

// A folder goes whole, with its contents.
TEST_F(DesktopTrashTest, AFolderGoesWithItsContents)
{
    const QString folder = dir.filePath(QStringLiteral("Book"));
    writeFile(folder + QStringLiteral("/01 Chapter.mp3"), "ONE");
    const DesktopTrash::Result result = DesktopTrash::moveToTrash(folder);
    ASSERT_TRUE(result.trashed);
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(readFile(result.trashedAs + QStringLiteral("/01 Chapter.mp3")), "ONE");
    EXPECT_EQ(recordedPath(trash + QStringLiteral("/info/Book.trashinfo")), folder);
}

} // namespace
