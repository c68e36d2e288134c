// The one way a build's file reaches its name: a hidden part beside it,
// synced, checked and renamed over the name. A part that fails its check or
// is given up leaves the name as it was and nothing beside it.

#include "Mp4TestSupport.h"
#include "ReplaceTestSupport.h"
#include "TestMedia.h"
#include "export/replace/BuildJournal.h"
#include "export/replace/FileOperations.h"
#include "export/replace/OutputPart.h"
#include "model/ExportError.h"
#include "platform/DesktopTrash.h"
#include "platform/FileModes.h"
#include "platform/WorkArea.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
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
    // A folder under the name is never replaced: the file goes beside it.
    QDir().mkpath(out(QStringLiteral("Folder.mp3")));
    OutputPart part(out(QStringLiteral("Folder.mp3")));
    write(part.path(), "NEW");
    part.commit();
    EXPECT_TRUE(QFileInfo(out(QStringLiteral("Folder.mp3"))).isDir());
    EXPECT_EQ(listing(), (QStringList{QStringLiteral("Folder 2.mp3"), QStringLiteral("Folder.mp3")}));
    EXPECT_EQ(read(out(QStringLiteral("Folder 2.mp3"))), QByteArray("NEW"));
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

// The name gives up only the file it held when the part was made. A file
// that came under it since (another build put in place first, a copy, an
// edit) stays byte for byte; the part takes the first free numbered name and
// the user is told where the book went.
TEST_F(OutputPartTest, AFileThatCameUnderTheNameDuringTheBuildStays)
{
    enum class Before { nothing, earlierBook };
    enum class During { fileAppears, fileReplaced, fileRewritten, nothing };
    struct Case {
        const char* name;
        Before before;
        During during;
        bool beside;
        // What the user is told: a free name another file came to was taken,
        // the file the build was to replace was changed outside.
        BuildJournal::Notice::Cause cause = BuildJournal::Notice::Cause::changedOutside;
    };
    using Cause = BuildJournal::Notice::Cause;
    const Case cases[] = {
        {"a free name taken by another build", Before::nothing, During::fileAppears, true, Cause::nameTaken},
        {"the earlier book replaced by another file", Before::earlierBook, During::fileReplaced, true},
        {"the earlier book rewritten in place", Before::earlierBook, During::fileRewritten, true},
        {"the earlier book as it was", Before::earlierBook, During::nothing, false},
        {"a free name still free", Before::nothing, During::nothing, false},
    };
    QList<BuildJournal::Notice> notices;
    BuildJournal::setNoticeHandler([&](const BuildJournal::Notice& n) { notices.append(n); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notices.clear();
        QDir(out(QString())).removeRecursively();
        QDir().mkpath(out(QString()));
        const QString name = out(QStringLiteral("Book.mp3"));
        if (c.before == Before::earlierBook)
            write(name, "EARLIER BOOK");
        OutputPart part(name);
        write(part.path(), "NEW BOOK");
        QByteArray stays;
        switch (c.during) {
        case During::fileAppears:
        case During::fileReplaced:
            write(out(QStringLiteral("other")), "ANOTHER BOOK");
            ASSERT_EQ(::rename(QFile::encodeName(out(QStringLiteral("other"))).constData(),
                               QFile::encodeName(name).constData()),
                      0);
            stays = "ANOTHER BOOK";
            break;
        case During::fileRewritten:
            write(name, "EARLIER BOOK, EDITED");
            stays = "EARLIER BOOK, EDITED";
            break;
        case During::nothing:
            break;
        }
        part.commit();
        if (c.beside) {
            const QString beside = out(QStringLiteral("Book 2.mp3"));
            EXPECT_EQ(part.finalPath(), beside);
            EXPECT_EQ(read(name), stays);
            EXPECT_EQ(read(beside), QByteArray("NEW BOOK"));
            EXPECT_EQ(listing(), (QStringList{QStringLiteral("Book 2.mp3"), QStringLiteral("Book.mp3")}));
            ASSERT_EQ(notices.size(), 1);
            EXPECT_EQ(notices[0].name, QStringLiteral("Book.mp3"));
            EXPECT_EQ(notices[0].keptAs, beside);
            EXPECT_EQ(notices[0].cause, c.cause);
        } else {
            EXPECT_EQ(part.finalPath(), name);
            EXPECT_EQ(read(name), QByteArray("NEW BOOK"));
            EXPECT_EQ(listing(), QStringList{QStringLiteral("Book.mp3")});
            EXPECT_TRUE(notices.isEmpty());
        }
    }
    BuildJournal::setNoticeHandler({});
}

// A replaced file goes to the desktop's Trash recorded under its own name at
// its own place, so that a file manager's Restore puts it back into its
// folder, also where the file system cannot trade two names (the file is set
// aside first and looked at there). A file renamed onto the name at the last
// moment before the book takes it is not the one to replace: it stays byte
// for byte, and nothing goes to the Trash.
TEST_F(OutputPartTest, AReplacedFileGoesToTheTrashRecordedAtItsName)
{
    struct Case {
        const char* name;
        bool likeExfat;
        bool renamedOnto;
    };
    const Case cases[] = {
        {"names traded in one step", false, false},
        {"no trade of two names", true, false},
        {"names traded, another file at the last moment", false, true},
        {"no trade, another file at the last moment", true, true},
    };
    const QString trash = DesktopTrash::homeTrash();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(trash).removeRecursively();
        QDir(out(QString())).removeRecursively();
        QDir().mkpath(out(QString()));
        replace_test::FaultyFileOperations files;
        if (c.likeExfat) {
            files.failCall(QStringLiteral("exchangeItems"));
            files.setErrorCode(EINVAL);
        }
        const QString name = out(QStringLiteral("Book.m4b"));
        write(name, "EARLIER BOOK");
        OutputPart part(name);
        part.trashReplaced(files);
        part.setTellsWhenBeside(false);
        write(part.path(), "NEW BOOK");
        if (c.renamedOnto) {
            write(out(QStringLiteral("other")), "THE USER'S FILE");
            OutputPart::setMomentObserver([&](OutputPart::Moment at, const QString&) {
                if (at == OutputPart::Moment::beforeRename)
                    ::rename(QFile::encodeName(out(QStringLiteral("other"))).constData(),
                             QFile::encodeName(name).constData());
            });
        }
        part.commitCopy();
        OutputPart::setMomentObserver({});
        if (c.renamedOnto) {
            EXPECT_EQ(read(name), QByteArray("THE USER'S FILE"));
            EXPECT_EQ(read(out(QStringLiteral("Book 2.m4b"))), QByteArray("NEW BOOK"));
            EXPECT_EQ(listing(), (QStringList{QStringLiteral("Book 2.m4b"), QStringLiteral("Book.m4b")}));
            EXPECT_FALSE(QFileInfo::exists(trash + QStringLiteral("/files/Book.m4b")));
            EXPECT_EQ(part.replaced().fate, OutputPart::Replaced::Fate::none);
            continue;
        }
        EXPECT_EQ(read(name), QByteArray("NEW BOOK"));
        EXPECT_EQ(listing(), QStringList{QStringLiteral("Book.m4b")});
        EXPECT_EQ(part.replaced().fate, OutputPart::Replaced::Fate::trashed);
        EXPECT_EQ(read(trash + QStringLiteral("/files/Book.m4b")), QByteArray("EARLIER BOOK"));
        const QByteArray record = read(trash + QStringLiteral("/info/Book.m4b.trashinfo"));
        EXPECT_TRUE(record.contains("\nPath=" + QFile::encodeName(name).toPercentEncoding("/") + "\n"))
            << record.toStdString();
    }
    QDir(trash).removeRecursively();
}

// The move that never replaces: a name taken at the moment of the move
// sends the file on to the next free one; with no free name it stays put.
TEST_F(OutputPartTest, AMoveToAFreeNameNeverReplacesAnything)
{
    FileOperations& files = FileOperations::standard();
    write(out(QStringLiteral("new")), "NEW");
    EXPECT_EQ(OutputPart::moveToFreeName(out(QStringLiteral("new")), out(QStringLiteral("Book.m4b")), files),
              out(QStringLiteral("Book.m4b")));
    write(out(QStringLiteral("new")), "NEWER");
    write(out(QStringLiteral("Book 2.m4b")), "TAKEN");
    EXPECT_EQ(OutputPart::moveToFreeName(out(QStringLiteral("new")), out(QStringLiteral("Book.m4b")), files),
              out(QStringLiteral("Book 3.m4b")));
    EXPECT_EQ(read(out(QStringLiteral("Book.m4b"))), QByteArray("NEW"));
    EXPECT_EQ(read(out(QStringLiteral("Book 2.m4b"))), QByteArray("TAKEN"));
    EXPECT_EQ(read(out(QStringLiteral("Book 3.m4b"))), QByteArray("NEWER"));
    // A plain move refuses a taken name too.
    EXPECT_THROW(files.moveItem(out(QStringLiteral("Book 3.m4b")), out(QStringLiteral("Book.m4b"))),
                 FileOperationError);
    EXPECT_EQ(read(out(QStringLiteral("Book.m4b"))), QByteArray("NEW"));
    for (int n = 4; n <= 999; ++n)
        write(out(QStringLiteral("Book %1.m4b").arg(n)), "TAKEN");
    write(out(QStringLiteral("last")), "LAST");
    EXPECT_THROW(OutputPart::moveToFreeName(out(QStringLiteral("last")), out(QStringLiteral("Book.m4b")), files),
                 FileOperationError);
    EXPECT_EQ(read(out(QStringLiteral("last"))), QByteArray("LAST"));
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
