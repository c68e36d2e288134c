// The one way a build's file reaches its name: a hidden part beside it,
// synced, checked and renamed over the name. A part that fails its check or
// is given up leaves the name as it was and nothing beside it.

#include "Mp4TestSupport.h"
#include "TestMedia.h"
#include "export/replace/FileOperations.h"
#include "export/replace/OutputPart.h"
#include "model/ExportError.h"
#include "platform/FileModes.h"
#include "platform/WorkArea.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

class OutputPartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        WorkArea::setRootOverride(dir.filePath(QStringLiteral("work")));
        QDir().mkpath(dir.filePath(QStringLiteral("out")));
    }
    void TearDown() override { WorkArea::setRootOverride({}); }

    QString out(const QString& name) const { return dir.filePath(QStringLiteral("out/") + name); }
    static void write(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    static QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<absent>");
    }
    QStringList listing() const
    {
        return QDir(dir.filePath(QStringLiteral("out"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir dir;
};

TEST_F(OutputPartTest, APartIsHiddenBesideItsNameAndKeepsTheExtension)
{
    const OutputPart part(out(QStringLiteral("My Book.m4b")));
    const QString name = QFileInfo(part.path()).fileName();
    EXPECT_EQ(QFileInfo(part.path()).path(), QFileInfo(out(QStringLiteral("x"))).path());
    EXPECT_TRUE(name.startsWith(QStringLiteral(".My Book.tolvane-part-")));
    EXPECT_TRUE(name.endsWith(QStringLiteral(".m4b")));
    EXPECT_TRUE(OutputPart::isPartName(name));
    EXPECT_EQ(OutputPart::ownerOf(name), OwnerMark::current());
    // A very long name still leaves room for the mark within 255 bytes.
    const OutputPart longPart(out(QString(250, QLatin1Char('a')) + QStringLiteral(".m4b")));
    EXPECT_LE(QFileInfo(longPart.path()).fileName().toUtf8().size(), 255);
}

TEST_F(OutputPartTest, CommitPutsTheWholeFileInPlaceOfThePreviousOne)
{
    write(out(QStringLiteral("Book.mp3")), "OLD BOOK");
    OutputPart part(out(QStringLiteral("Book.mp3")));
    write(part.path(), "NEW BOOK");
    EXPECT_EQ(read(out(QStringLiteral("Book.mp3"))), QByteArray("OLD BOOK")) << "untouched until the commit";
    part.commit();
    EXPECT_EQ(read(out(QStringLiteral("Book.mp3"))), QByteArray("NEW BOOK"));
    EXPECT_EQ(listing(), QStringList{QStringLiteral("Book.mp3")});
}

TEST_F(OutputPartTest, TheBookTakesTheModeOfANewFileWhateverThePartHad)
{
    // A part copied from a private file (a video's soundtrack) starts 0600.
    OutputPart part(out(QStringLiteral("Film.mp3")));
    write(part.path(), "SOUNDTRACK");
    ASSERT_TRUE(QFile::setPermissions(part.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    part.commit();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(out(QStringLiteral("Film.mp3"))).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, FileModes::newFileMode());
    EXPECT_EQ(FileModes::newFileMode() & 0044, 0666 & ~FileModes::processUmask() & 0044);
}

TEST_F(OutputPartTest, APartThatFailsItsCheckLeavesThePreviousFile)
{
    struct Case {
        const char* name;
        QByteArray content; // empty: nothing written
    };
    const Case cases[] = {
        {"nothing written", {}},
        {"empty file", QByteArray("")},
        {"an MP4 without its movie box", QByteArray("\x00\x00\x00\x10" "ftypM4B \x00\x00\x00\x00", 16)
                                             + QByteArray("\x00\x00\x00\x10mdat", 8) + QByteArray(8, 'a')},
        {"garbage", QByteArray("not a book at all")},
    };
    for (const Case& c : cases) {
        write(out(QStringLiteral("Book.m4b")), "OLD BOOK");
        OutputPart part(out(QStringLiteral("Book.m4b")));
        if (c.content.data() != nullptr)
            write(part.path(), c.content);
        EXPECT_THROW(part.commit(), ExportError) << c.name;
        EXPECT_EQ(read(out(QStringLiteral("Book.m4b"))), QByteArray("OLD BOOK")) << c.name;
        EXPECT_EQ(listing(), QStringList{QStringLiteral("Book.m4b")}) << c.name;
    }
}

TEST_F(OutputPartTest, ARealBookPassesTheCheck)
{
    const QString tone = dir.filePath(QStringLiteral("tone.m4a"));
    ASSERT_TRUE(TestMedia::makeTone(tone, 0.5));
    OutputPart part(out(QStringLiteral("Book.m4b")));
    ASSERT_TRUE(QFile::copy(tone, part.path()));
    part.commit();
    EXPECT_EQ(listing(), QStringList{QStringLiteral("Book.m4b")});
}

TEST_F(OutputPartTest, AGivenUpPartLeavesNothing)
{
    {
        OutputPart part(out(QStringLiteral("Book.m4b")));
        write(part.path(), "HALF");
    }
    EXPECT_TRUE(listing().isEmpty());
    // A folder under the name is never replaced.
    QDir().mkpath(out(QStringLiteral("Folder.mp3")));
    OutputPart part(out(QStringLiteral("Folder.mp3")));
    write(part.path(), "NEW");
    EXPECT_THROW(part.commit(), FileOperationError);
    EXPECT_TRUE(QFileInfo(out(QStringLiteral("Folder.mp3"))).isDir());
    EXPECT_EQ(listing(), QStringList{QStringLiteral("Folder.mp3")});
}

TEST_F(OutputPartTest, ASetIsCheckedWholeBeforeAnyFileIsReplaced)
{
    write(out(QStringLiteral("01.mp3")), "OLD 1");
    write(out(QStringLiteral("02.mp3")), "OLD 2");
    auto first = std::make_unique<OutputPart>(out(QStringLiteral("01.mp3")));
    auto second = std::make_unique<OutputPart>(out(QStringLiteral("02.mp3")));
    write(first->path(), "NEW 1"); // the second was never written
    EXPECT_THROW(OutputPart::commitAll({first.get(), second.get()}), ExportError);
    EXPECT_EQ(read(out(QStringLiteral("01.mp3"))), QByteArray("OLD 1"));
    EXPECT_EQ(read(out(QStringLiteral("02.mp3"))), QByteArray("OLD 2"));
    EXPECT_EQ(listing(), (QStringList{QStringLiteral("01.mp3"), QStringLiteral("02.mp3")}));

    first = std::make_unique<OutputPart>(out(QStringLiteral("01.mp3")));
    second = std::make_unique<OutputPart>(out(QStringLiteral("02.mp3")));
    write(first->path(), "NEW 1");
    write(second->path(), "NEW 2");
    OutputPart::commitAll({first.get(), second.get()});
    EXPECT_EQ(read(out(QStringLiteral("01.mp3"))), QByteArray("NEW 1"));
    EXPECT_EQ(read(out(QStringLiteral("02.mp3"))), QByteArray("NEW 2"));
}

TEST_F(OutputPartTest, OnlyDeadOwnersPartsAreRemovedBesideAName)
{
    const QString dead = QStringLiteral("%1-1").arg(OwnerMark::current().section(QLatin1Char('-'), 0, 0));
    write(out(QStringLiteral(".Book.tolvane-part-") + dead + QStringLiteral("-aaaa1111.m4b")), "HALF");
    const OutputPart living(out(QStringLiteral("Book.m4b")));
    write(living.path(), "BUILDING");
    write(out(QStringLiteral(".Other.tolvane-part-") + dead + QStringLiteral("-bbbb2222.m4b")), "NOT THIS BOOK'S");
    EXPECT_EQ(OutputPart::removeDeadParts(out(QStringLiteral("Book.m4b"))), 1);
    EXPECT_TRUE(QFileInfo::exists(living.path()));
    EXPECT_EQ(listing().size(), 2);
}

} // namespace
