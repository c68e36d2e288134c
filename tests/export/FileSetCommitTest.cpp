// A per-chapter set put in place as a unit, and the notes that let the next
// start settle what a killed build left beside its outputs.

#include "ReplaceTestSupport.h"

#include "export/replace/BuildJournal.h"
#include "export/replace/FileSetCommit.h"
#include "export/replace/ReplacedFilesStash.h"
#include "platform/WorkArea.h"

#include <QDirIterator>

#include <cstdio>
#include <fcntl.h>

namespace {

using replace_test::readAll;
using replace_test::writeAll;

const QStringList kSet{"01 - Chapter 1.m4a", "02 - Chapter 2.m4a", "03 - Chapter 3.m4a", "cover.jpg"};

// A process id that cannot be running: above the kernel's limit.
const QString kDeadOwner = QStringLiteral("4194399-17");

QStringList hiddenEntries(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral(".*")}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// "old", "new" or "mixed" (or "missing") for the set's names in `folder`.
QString setState(const QString& folder)
{
    QSet<QString> seen;
    for (const QString& name : kSet) {
        const QByteArray bytes = readAll(QDir(folder).filePath(name));
        seen.insert(bytes.startsWith("old ") ? QStringLiteral("old")
                        : bytes.startsWith("new ") ? QStringLiteral("new")
                                                   : QStringLiteral("missing"));
    }
    return seen.size() == 1 ? *seen.begin() : QStringLiteral("mixed");
}

class FileSetCommitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        out = folders.scratch() + QStringLiteral("/out");
        QDir().mkpath(out);
        for (const QString& name : kSet)
            writeAll(QDir(out).filePath(name), "old " + name.toUtf8());
        writeAll(QDir(out).filePath(QStringLiteral("notes.txt")), "the user's own notes");
    }
    void TearDown() override { FileSetCommit::setRenameObserver({}); }

    // A set folder of an ended process as a kill left it: every new file
    // staged, the "commit" file written or not, and `swapped` names already
    // swapped; with `halfway`, the next name's earlier file is set aside but
    // its new one is not in yet; with `traded`, the next name's new file and
    // earlier file have traded places, the earlier one not yet set aside.
    QString killedSet(bool committed, int swapped, bool halfway, bool traded = false) const
    {
        const QString set = QDir(out).filePath(QStringLiteral(".tolvane-set-") + kDeadOwner + QStringLiteral("-AB12"));
        QDir().mkpath(set + QStringLiteral("/new"));
        QDir().mkpath(set + QStringLiteral("/old"));
        for (const QString& name : kSet)
            writeAll(set + QStringLiteral("/new/") + name, "new " + name.toUtf8());
        if (committed)
            FileSetCommit::writeCommitList(set, kSet);
        for (int i = 0; i < swapped + (halfway ? 1 : 0) && i < kSet.size(); ++i) {
            const QString name = kSet.at(i);
            EXPECT_TRUE(QFile::rename(QDir(out).filePath(name), set + QStringLiteral("/old/") + name));
            if (i < swapped) {
                EXPECT_TRUE(QFile::rename(set + QStringLiteral("/new/") + name, QDir(out).filePath(name)));
            }
        }
        if (traded && swapped < kSet.size()) {
            EXPECT_EQ(::renameat2(AT_FDCWD, QFile::encodeName(set + QStringLiteral("/new/") + kSet.at(swapped)).constData(),
                                  AT_FDCWD, QFile::encodeName(QDir(out).filePath(kSet.at(swapped))).constData(),
                                  RENAME_EXCHANGE),
                      0);
        }
        return set;
    }

    replace_test::ScopedAppFolders folders;
    QString out;
};

TEST_F(FileSetCommitTest, TheNextStartLeavesTheWholeOldSetOrTheWholeNewOne)
{
    struct Case {
        const char* name;
        bool committed;
        int swapped;
        bool halfway;
        const char* expected;
        bool traded = false;
    };
    const Case cases[] = {
        {"staged, never decided", false, 0, false, "old"},
        {"killed as a name was taken, its earlier file not yet set aside", true, 1, false, "new", true},
        {"decided, nothing swapped yet", true, 0, false, "new"},
        {"killed with one name empty", true, 0, true, "new"},
        {"two names swapped", true, 2, false, "new"},
        {"two swapped and the third name empty", true, 2, true, "new"},
        {"every name swapped, hidden folder left", true, int(kSet.size()), false, "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& name : kSet)
            writeAll(QDir(out).filePath(name), "old " + name.toUtf8());
        const QString set = killedSet(c.committed, c.swapped, c.halfway, c.traded);
        EXPECT_EQ(FileSetCommit::settleEnded(out), 1);
        EXPECT_EQ(setState(out), QString::fromLatin1(c.expected));
        // No file of either set is left beside them.
        EXPECT_EQ(QDir(out).entryList(QDir::Files, QDir::Name), QStringList(kSet) << QStringLiteral("notes.txt"));
        EXPECT_EQ(readAll(QDir(out).filePath(QStringLiteral("notes.txt"))), QByteArray("the user's own notes"));
        EXPECT_TRUE(hiddenEntries(out).isEmpty()) << hiddenEntries(out).join(' ').toStdString();
    }
}

TEST_F(FileSetCommitTest, SetsOfRunningBuildsAreLeftAlone)
{
    // This process's own set is a build in progress.
    FileSetCommit live(out);
    writeAll(live.stagedPath(QDir(out).filePath(kSet.at(0))), "new");
    EXPECT_EQ(FileSetCommit::settleEnded(out), 0);
    EXPECT_FALSE(FileSetCommit::settle(live.setFolder()));
    EXPECT_TRUE(QFileInfo::exists(live.stagedPath(QDir(out).filePath(kSet.at(0)))));
    live.abandon();
    EXPECT_TRUE(hiddenEntries(out).isEmpty());
}

// A name changed between the "commit" list and its swap in a live commit
// keeps the file there: the new file of that name goes beside it under a
// numbered name, the rest of the set comes in, and the user is told.
TEST_F(FileSetCommitTest, ALiveCommitNeverSetsAsideAFileItDidNotRecord)
{
    QList<BuildJournal::Notice> told;
    BuildJournal::setNoticeHandler([&](const BuildJournal::Notice& n) { told.append(n); });
    FileSetCommit set(out);
    for (const QString& name : kSet)
        writeAll(set.stagedPath(QDir(out).filePath(name)), "new " + name.toUtf8());
    FileSetCommit::setRenameObserver([&](int done, const QString& next) {
        if (done == 1)
            writeAll(QDir(out).filePath(next), "the user's own file, written just now");
    });
    const QList<BuildJournal::Notice> beside = set.commit(kSet);
    BuildJournal::setNoticeHandler({});
    EXPECT_EQ(readAll(QDir(out).filePath(kSet.at(1))), QByteArray("the user's own file, written just now"));
    const QString placed = QDir(out).filePath(QStringLiteral("02 - Chapter 2 2.m4a"));
    EXPECT_EQ(readAll(placed), "new " + kSet.at(1).toUtf8());
    for (const QString& name : {kSet.at(0), kSet.at(2), kSet.at(3)})
        EXPECT_EQ(readAll(QDir(out).filePath(name)), "new " + name.toUtf8());
    ASSERT_EQ(beside.size(), 1);
    EXPECT_EQ(beside[0].name, kSet.at(1));
    EXPECT_EQ(beside[0].keptAs, placed);
    EXPECT_EQ(beside[0].cause, BuildJournal::Notice::Cause::changedOutside);
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told[0].keptAs, placed);
    EXPECT_TRUE(hiddenEntries(out).isEmpty());
    EXPECT_TRUE(BuildJournal::notes().isEmpty());
}

// What the names held when the build began is all a commit gives up. A file
// another program (or another build) put under a name since, free then or
// holding the earlier file then, stays byte for byte; the new file goes
// beside it, and the user hears which name was changed and which was taken.
TEST_F(FileSetCommitTest, AFileThatCameUnderANameSinceTheBuildBeganStays)
{
    QList<BuildJournal::Notice> told;
    BuildJournal::setNoticeHandler([&](const BuildJournal::Notice& n) { told.append(n); });
    const QString fourth = QStringLiteral("04 - Chapter 4.m4a");
    const QStringList names = kSet + QStringList{fourth};
    FileSetCommit set(out);
    set.holdNames(names);
    for (const QString& name : names)
        writeAll(set.stagedPath(QDir(out).filePath(name)), "new " + name.toUtf8());
    // During the build: the first chapter's file is written over, and the
    // fourth chapter's name, free when the build began, is taken.
    writeAll(QDir(out).filePath(kSet.at(0)), "another program's version of the first chapter");
    writeAll(QDir(out).filePath(fourth), "another build's fourth chapter");
    const QList<BuildJournal::Notice> beside = set.commit(names);
    BuildJournal::setNoticeHandler({});

    EXPECT_EQ(readAll(QDir(out).filePath(kSet.at(0))), QByteArray("another program's version of the first chapter"));
    EXPECT_EQ(readAll(QDir(out).filePath(fourth)), QByteArray("another build's fourth chapter"));
    EXPECT_EQ(readAll(QDir(out).filePath(QStringLiteral("01 - Chapter 1 2.m4a"))), "new " + kSet.at(0).toUtf8());
    EXPECT_EQ(readAll(QDir(out).filePath(QStringLiteral("04 - Chapter 4 2.m4a"))), "new " + fourth.toUtf8());
    for (const QString& name : {kSet.at(1), kSet.at(2), kSet.at(3)})
        EXPECT_EQ(readAll(QDir(out).filePath(name)), "new " + name.toUtf8());
    using Cause = BuildJournal::Notice::Cause;
    ASSERT_EQ(beside.size(), 2);
    EXPECT_EQ(beside[0].name, kSet.at(0));
    EXPECT_EQ(beside[0].cause, Cause::changedOutside);
    EXPECT_EQ(beside[1].name, fourth);
    EXPECT_EQ(beside[1].keptAs, QDir(out).filePath(QStringLiteral("04 - Chapter 4 2.m4a")));
    EXPECT_EQ(beside[1].cause, Cause::nameTaken);
    EXPECT_EQ(told.size(), 2);
    EXPECT_EQ(readAll(QDir(out).filePath(QStringLiteral("notes.txt"))), QByteArray("the user's own notes"));
    EXPECT_TRUE(hiddenEntries(out).isEmpty());
    EXPECT_TRUE(BuildJournal::notes().isEmpty());
    // The set is recorded as it now stands, under the names its files took,
    // and nothing else of the folder: a later replace gives up only these.
    const QHash<QString, FileContentIdentity> written = FileSetCommit::writtenSet(out);
    QStringList writtenNames = written.keys();
    writtenNames.sort();
    EXPECT_EQ(writtenNames, (QStringList{"01 - Chapter 1 2.m4a", "02 - Chapter 2.m4a", "03 - Chapter 3.m4a",
                                         "04 - Chapter 4 2.m4a", "cover.jpg"}));
    for (auto it = written.cbegin(); it != written.cend(); ++it)
        EXPECT_TRUE(BuildJournal::matches(QDir(out).filePath(it.key()), it.value())) << it.key().toStdString();
}

TEST_F(FileSetCommitTest, CommitSwapsTheWholeSetAndKeepsOtherFiles)
{
    {
        FileSetCommit set(out);
        for (const QString& name : kSet)
            writeAll(set.stagedPath(QDir(out).filePath(name)), "new " + name.toUtf8());
        writeAll(set.stagingFolder() + QStringLiteral("/.safereplace-left.tmp"), "not part of the set");
        ASSERT_EQ(BuildJournal::notes().size(), 1);
        EXPECT_EQ(BuildJournal::notes().at(0).folder, set.setFolder());
        set.commit(kSet);
    }
    EXPECT_EQ(setState(out), QStringLiteral("new"));
    EXPECT_EQ(readAll(QDir(out).filePath(QStringLiteral("notes.txt"))), QByteArray("the user's own notes"));
    EXPECT_TRUE(hiddenEntries(out).isEmpty());
    EXPECT_TRUE(BuildJournal::notes().isEmpty());

    // An abandoned set (a failed or cancelled build) leaves the folder as it was.
    {
        FileSetCommit set(out);
        writeAll(set.stagedPath(QDir(out).filePath(kSet.at(0))), "newer");
    }
    EXPECT_EQ(setState(out), QStringLiteral("new"));
    EXPECT_TRUE(hiddenEntries(out).isEmpty());
    EXPECT_TRUE(BuildJournal::notes().isEmpty());
}

TEST_F(FileSetCommitTest, ASwapThatFailsHalfwayIsUndone)
{
    // The third name's earlier file cannot be set aside (its place in the
    // hidden folder is taken): the swap cannot finish, and what it did is
    // undone before the error reaches the build.
    FileSetCommit set(out);
    for (const QString& name : kSet)
        writeAll(set.stagedPath(QDir(out).filePath(name)), "new " + name.toUtf8());
    QStringList seen;
    FileSetCommit::setRenameObserver([&](int done, const QString& next) {
        seen << QString::number(done);
        if (done == 2)
            writeAll(set.setFolder() + QStringLiteral("/old/") + next, "in the way");
    });
    EXPECT_THROW(set.commit(kSet), FileOperationError);
    EXPECT_EQ(seen, (QStringList{"0", "1", "2"}));
    EXPECT_EQ(setState(out), QStringLiteral("old"));
    EXPECT_TRUE(hiddenEntries(out).isEmpty());
    EXPECT_TRUE(BuildJournal::notes().isEmpty());
}

// A swap undone after a new file went beside a name another program wrote
// to: that program's file stays under the name, the new file leaves the
// numbered name again, the rest is the old set, and nobody is told of a
// file that is not there.
TEST_F(FileSetCommitTest, AnUndoneSwapKeepsTheFileBesideWhichANewOneWent)
{
    QList<BuildJournal::Notice> told;
    BuildJournal::setNoticeHandler([&](const BuildJournal::Notice& n) { told.append(n); });
    FileSetCommit set(out);
    for (const QString& name : kSet)
        writeAll(set.stagedPath(QDir(out).filePath(name)), "new " + name.toUtf8());
    FileSetCommit::setRenameObserver([&](int done, const QString& next) {
        if (done == 1)
            writeAll(QDir(out).filePath(next), "the user's own file, written just now");
        if (done == 2)
            writeAll(set.setFolder() + QStringLiteral("/old/") + next, "in the way");
    });
    EXPECT_THROW(set.commit(kSet), FileOperationError);
    BuildJournal::setNoticeHandler({});
    EXPECT_EQ(readAll(QDir(out).filePath(kSet.at(1))), QByteArray("the user's own file, written just now"));
    EXPECT_FALSE(QFileInfo::exists(QDir(out).filePath(QStringLiteral("02 - Chapter 2 2.m4a"))));
    for (const QString& name : {kSet.at(0), kSet.at(2), kSet.at(3)})
        EXPECT_EQ(readAll(QDir(out).filePath(name)), "old " + name.toUtf8());
    EXPECT_TRUE(told.isEmpty());
    EXPECT_TRUE(hiddenEntries(out).isEmpty());
    EXPECT_TRUE(BuildJournal::notes().isEmpty());
}

// The journal's notes of ended processes, settled at the next start. The
// held folders and notes here are an earlier version's: their notes record no
// identities, so no file under a name is taken for the build's own.
TEST_F(FileSetCommitTest, TheLaunchSweepSettlesWhatEndedBuildsLeft)
{
    const QString book = QDir(out).filePath(QStringLiteral("Book.m4b"));
    const QString extra = QDir(out).filePath(QStringLiteral("Bonus.mp3"));
    const auto heldFolder = [&](const QString& file, const QByteArray& bytes) {
        const QString held = QDir(out).filePath(QStringLiteral(".tolvane-previous-")
                                                + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
        writeAll(held + QLatin1Char('/') + QFileInfo(file).fileName(), bytes);
        return held;
    };
    const auto note = [&](const QString& kind, const QString& folder, const QString& owner = kDeadOwner) {
        QDir().mkpath(BuildJournal::folder());
        writeAll(BuildJournal::folder() + QLatin1Char('/') + owner + QStringLiteral("_")
                     + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".note"),
                 (kind + QLatin1Char('\n') + folder).toUtf8());
    };
    // (Notices that earlier tests left waiting for a handler go first.)
    BuildJournal::setNoticeHandler([](const BuildJournal::Notice&) {});
    QList<BuildJournal::Notice> told;
    BuildJournal::setNoticeHandler([&](const BuildJournal::Notice& notice) { told.append(notice); });

    // A queued book's previous build, set aside while a killed build ran;
    // whatever stands under the name now stays, and the book comes back
    // beside it.
    QFile::remove(book);
    writeAll(book, "a file under the name");
    const QString previous = heldFolder(book, "the previous book");
    note(QStringLiteral("previousBuild"), previous);
    // Another build's set-aside file whose name is free returns; one whose
    // name is taken comes back beside it, and nothing is overwritten.
    const QString extraHeld = heldFolder(extra, "bonus track");
    note(QStringLiteral("setAside"), extraHeld);
    const QString taken = heldFolder(QDir(out).filePath(QStringLiteral("notes.txt")), "an older note");
    note(QStringLiteral("setAside"), taken);
    // A note of a running process (this one) is not touched.
    const QString running = heldFolder(QDir(out).filePath(QStringLiteral("mine.m4b")), "mine");
    note(QStringLiteral("setAside"), running, OwnerMark::current());
    // Notes that name anything but a build's hidden folder are dropped, and
    // what they name stays where it is.
    const QString userFolder = folders.scratch() + QStringLiteral("/music");
    writeAll(userFolder + QStringLiteral("/song.mp3"), "a song");
    note(QStringLiteral("setAside"), userFolder);
    note(QStringLiteral("setAside"), out + QStringLiteral("/../out/.tolvane-previous-X"));
    note(QStringLiteral("fileSet"), userFolder);
    // A half-done swap of a chapter set is finished.
    killedSet(true, 1, true);
    note(QStringLiteral("fileSet"), QDir(out).filePath(QStringLiteral(".tolvane-set-") + kDeadOwner + "-AB12"));
    // A note whose folder went is dropped.
    note(QStringLiteral("setAside"), QDir(out).filePath(QStringLiteral(".tolvane-previous-GONE")));

    EXPECT_EQ(BuildJournal::recoverEnded(), 4);
    BuildJournal::setNoticeHandler({});
    EXPECT_EQ(readAll(book), QByteArray("a file under the name"));
    EXPECT_EQ(readAll(QDir(out).filePath(QStringLiteral("Book 2.m4b"))), QByteArray("the previous book"));
    EXPECT_EQ(readAll(extra), QByteArray("bonus track"));
    EXPECT_EQ(setState(out), QStringLiteral("new"));
    EXPECT_EQ(readAll(QDir(out).filePath(QStringLiteral("notes.txt"))), QByteArray("the user's own notes"));
    EXPECT_EQ(readAll(QDir(out).filePath(QStringLiteral("notes 2.txt"))), QByteArray("an older note"));
    EXPECT_EQ(readAll(running + QStringLiteral("/mine.m4b")), QByteArray("mine"));
    EXPECT_EQ(readAll(userFolder + QStringLiteral("/song.mp3")), QByteArray("a song"));
    EXPECT_EQ(hiddenEntries(out), QStringList{QFileInfo(running).fileName()});
    QStringList left;
    for (const BuildJournal::Note& n : BuildJournal::notes())
        left << n.folder;
    EXPECT_EQ(left, QStringList{running});
    // The user hears once of each file that came back under another name.
    QStringList heard;
    for (const BuildJournal::Notice& n : told)
        heard << n.name + QStringLiteral(" -> ") + QFileInfo(n.keptAs).fileName();
    heard.sort();
    EXPECT_EQ(heard, (QStringList{"Book.m4b -> Book 2.m4b", "notes.txt -> notes 2.txt"}));
}

// A stash writes its note before its folder is made, and drops it when the
// folder is gone; a folder that keeps files keeps its note.
TEST_F(FileSetCommitTest, StashesKeepANoteWhileTheirFolderHoldsFiles)
{
    const QString book = QDir(out).filePath(QStringLiteral("Book.m4b"));
    writeAll(book, "old book");
    struct Case {
        const char* name;
        bool succeed;
    };
    for (const Case c : {Case{"discarded after success", true}, Case{"restored after a failure", false}}) {
        SCOPED_TRACE(c.name);
        ReplacedFilesStash stash(out);
        EXPECT_TRUE(BuildJournal::notes().isEmpty());
        const std::optional<FileContentIdentity> before = FileContentIdentity::ofEntry(book);
        stash.stash(book);
        ASSERT_EQ(BuildJournal::notes().size(), 1);
        EXPECT_EQ(BuildJournal::notes().at(0).kind, BuildJournal::Kind::setAside);
        EXPECT_EQ(BuildJournal::notes().at(0).entries,
                  (QList<BuildJournal::Entry>{{QStringLiteral("Book.m4b"), before, std::nullopt}}));
        EXPECT_EQ(BuildJournal::notes().at(0).folder, stash.stashDir());
        EXPECT_EQ(BuildJournal::notes().at(0).owner, OwnerMark::current());
        writeAll(book, "new book");
        if (c.succeed)
            stash.discard();
        else
            stash.restore();
        EXPECT_TRUE(BuildJournal::notes().isEmpty());
        writeAll(book, "old book");
    }
    replace_test::FaultyFileOperations files;
    files.failCall(QStringLiteral("trashItem"));
    ReplacedFilesStash stash(out);
    stash.stash(book, files);
    writeAll(book, "partial");
    stash.restore(files);
    EXPECT_EQ(BuildJournal::notes().size(), 1) << "the held book waits for the next start";
}

} // namespace
