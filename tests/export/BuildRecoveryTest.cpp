// What the next start settles after a kill when the destination changed in
// between: a name that holds a file the build did not place keeps it byte
// for byte, what the build held for that name comes back under a free
// numbered name, and nothing displaced is removed for good. Notes that reach
// their folder through a link, or name a folder of another process or of one
// still running, settle nothing.

#include "ReplaceTestSupport.h"

#include "export/replace/BuildJournal.h"
#include "platform/WorkArea.h"

#include <QDirIterator>
#include <QUuid>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using replace_test::readAll;
using replace_test::writeAll;

// Process ids above the kernel's limit: these processes cannot be running.
const QString kDeadOwner = QStringLiteral("4194399-17");
const QString kOtherDeadOwner = QStringLiteral("4194398-17");

QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// "device:inode:size:modification time in ns", as the notes record a file.
QString identity(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return QStringLiteral("%1:%2:%3:%4")
        .arg(quint64(st.st_dev))
        .arg(quint64(st.st_ino))
        .arg(qint64(st.st_size))
        .arg(qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
}

// A file's new content under a new inode, as a copy from a backup arrives.
void replaceFile(const QString& path, const QByteArray& bytes)
{
    const QString temporary = path + QStringLiteral(".incoming");
    writeAll(temporary, bytes);
    ASSERT_TRUE(::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) == 0);
}

// Every file in the user's Trash, with its bytes.
QStringList trashed()
{
    QStringList found;
    QDirIterator it(QDir::homePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains(QStringLiteral("/Trash/files/")))
            found << path;
    }
    return found;
}

QStringList trashedSince(const QStringList& before)
{
    QStringList added;
    for (const QString& path : trashed())
        if (!before.contains(path))
            added << QString::fromUtf8(readAll(path));
    added.sort();
    return added;
}

class BuildRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        out = QFileInfo(folders.scratch()).canonicalFilePath() + QStringLiteral("/out");
        QDir().mkpath(out);
    }

    QString at(const QString& name) const { return QDir(out).filePath(name); }

    // A note of `owner` (a process that is gone) naming `folder`; `files`
    // is the identity record of the notes that keep one.
    void note(const QString& kind, const QString& folder, const std::optional<QString>& files,
              const QString& owner = kDeadOwner) const
    {
        QDir().mkpath(BuildJournal::folder());
        QByteArray text = (kind + QLatin1Char('\n') + folder).toUtf8();
        if (files)
            text += "\n{\"files\":[" + files->toUtf8() + "]}";
        writeAll(BuildJournal::folder() + QLatin1Char('/') + owner + QLatin1Char('_') + newId()
                     + QStringLiteral(".note"),
                 text);
    }

    QStringList hiddenEntries() const
    {
        return QDir(out).entryList({QStringLiteral(".*")}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    replace_test::ScopedAppFolders folders;
    QString out;
};

// A queued rebuild of out/Book.m4b killed at a moment of its own, then the
// user's own copy put under the book's name (or not): the user's file stays
// byte for byte, and the book the rebuild held comes back as "Book 2.m4b".
TEST_F(BuildRecoveryTest, AUserFileAtTheBooksNameAfterAKilledRebuildIsKept)
{
    enum class Killed {
        whileBuilding,     // the new book still in the hidden folder
        afterTheLink,      // the old book linked in the hidden folder, not yet replaced
        afterTheRename,    // the new book under the name, the old one hidden
        earlierVersion,    // an earlier version's note: the old book moved aside
    };
    struct Case {
        const char* name;
        Killed killed;
        std::optional<QByteArray> userCopy; // put under the name after the kill
        QByteArray atTheName;
        std::optional<QByteArray> atTheFreeName;
        QStringList toTheTrash;
    };
    const Case cases[] = {
        {"killed while building", Killed::whileBuilding, std::nullopt, "OLD BOOK", std::nullopt, {}},
        {"killed while building, the user's copy put there since", Killed::whileBuilding, QByteArray("USER COPY"),
         "USER COPY", std::nullopt, {}},
        {"killed with the old book linked aside", Killed::afterTheLink, std::nullopt, "OLD BOOK", std::nullopt, {}},
        {"killed after the new book took the name", Killed::afterTheRename, std::nullopt, "NEW BOOK", std::nullopt,
         {"OLD BOOK"}},
        {"killed after the rename, the user's copy put there since", Killed::afterTheRename, QByteArray("USER COPY"),
         "USER COPY", QByteArray("OLD BOOK"), {}},
        {"an earlier version's note, the user's copy under the name", Killed::earlierVersion,
         QByteArray("USER COPY"), "USER COPY", QByteArray("OLD BOOK"), {}},
        {"an earlier version's note, the name free", Killed::earlierVersion, std::nullopt, "OLD BOOK", std::nullopt,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        const QString book = at(QStringLiteral("Book.m4b"));
        writeAll(book, "OLD BOOK");
        const QString oldIdentity = identity(book);
        const QString hidden = at((c.killed == Killed::earlierVersion ? QStringLiteral(".tolvane-previous-")
                                                                       : QStringLiteral(".tolvane-rebuild-")
                                       + kDeadOwner + QLatin1Char('-'))
                                  + newId());
        QString record = QStringLiteral("{\"name\":\"Book.m4b\",\"setAside\":\"") + oldIdentity + QStringLiteral("\"");
        const QString made = hidden + QStringLiteral("/new/Book.m4b");
        const QString kept = hidden + QStringLiteral("/old/Book.m4b");
        if (c.killed == Killed::afterTheLink || c.killed == Killed::afterTheRename) {
            // The new book was whole and noted before it was put in place.
            writeAll(made, "NEW BOOK");
            record += QStringLiteral(",\"placed\":\"") + identity(made) + QStringLiteral("\"");
            QDir().mkpath(hidden + QStringLiteral("/old"));
        }
        switch (c.killed) {
        case Killed::whileBuilding:
            writeAll(made, "NEW BOOK");
            writeAll(hidden + QStringLiteral("/new/.Book.m4b.tolvane-part-") + kDeadOwner + QStringLiteral("-1.m4b"),
                     "PART");
            break;
        case Killed::afterTheLink:
            ASSERT_EQ(::link(QFile::encodeName(book).constData(), QFile::encodeName(kept).constData()), 0);
            break;
        case Killed::afterTheRename:
            ASSERT_TRUE(QFile::rename(book, kept));
            ASSERT_TRUE(QFile::rename(made, book));
            break;
        case Killed::earlierVersion:
            QDir().mkpath(hidden);
            ASSERT_TRUE(QFile::rename(book, hidden + QStringLiteral("/Book.m4b")));
            break;
        }
        record += QLatin1Char('}');
        if (c.killed == Killed::earlierVersion)
            note(QStringLiteral("previousBuild"), hidden, std::nullopt);
        else
            note(QStringLiteral("previousBuild"), hidden, record);
        if (c.userCopy)
            replaceFile(book, *c.userCopy);

        const QStringList trashBefore = trashed();
        BuildJournal::recoverEnded();

        EXPECT_EQ(readAll(book), c.atTheName);
        if (c.atTheFreeName)
            EXPECT_EQ(readAll(at(QStringLiteral("Book 2.m4b"))), *c.atTheFreeName);
        else
            EXPECT_FALSE(QFile::exists(at(QStringLiteral("Book 2.m4b"))));
        EXPECT_EQ(trashedSince(trashBefore), c.toTheTrash);
        EXPECT_TRUE(hiddenEntries().isEmpty()) << hiddenEntries().join(' ').toStdString();
        EXPECT_TRUE(QDir(BuildJournal::folder()).entryList(QDir::Files).isEmpty());
    }
}

// A per-chapter rebuild killed after its commit list was written (and after
// `swapped` of its names were swapped), then one chapter file replaced by the
// user: that file stays byte for byte, the new chapter of its name comes back
// as "… 2.m4a", every other name holds the new set, and no earlier file is
// lost (each is under its name or in the Trash).
TEST_F(BuildRecoveryTest, AChapterFileReplacedAfterAKilledCommitIsKept)
{
    const QStringList set{"01 Chapter.m4a", "02 Chapter.m4a", "03 Chapter.m4a", "cover.jpg"};
    enum class Change { replacedByACopy, overwrittenInPlace, putAtANewName, none };
    struct Case {
        const char* name;
        Change change;
        int swapped;
        bool earlierVersion; // a commit list of names only
    };
    const Case cases[] = {
        {"replaced by a copy, nothing swapped yet", Change::replacedByACopy, 0, false},
        {"overwritten in place, nothing swapped yet", Change::overwrittenInPlace, 0, false},
        {"replaced by a copy after one name was swapped", Change::replacedByACopy, 1, false},
        {"a file put at a name the new set adds", Change::putAtANewName, 0, false},
        {"no change: the swap is finished", Change::none, 2, false},
        {"an earlier version's list: no file under a name is taken for the earlier set's",
         Change::replacedByACopy, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        // The earlier set has no "03 Chapter.m4a": the new set adds it.
        for (const QString& name : set)
            if (name != QStringLiteral("03 Chapter.m4a"))
                writeAll(at(name), "old " + name.toUtf8());
        writeAll(at(QStringLiteral("notes.txt")), "the user's own notes");
        const QString hidden = at(QStringLiteral(".tolvane-set-") + kDeadOwner + QStringLiteral("-") + newId());
        QStringList records;
        for (const QString& name : set) {
            writeAll(hidden + QStringLiteral("/new/") + name, "new " + name.toUtf8());
            QString record = QStringLiteral("{\"name\":\"") + name + QStringLiteral("\",\"placed\":\"")
                + identity(hidden + QStringLiteral("/new/") + name) + QStringLiteral("\"");
            if (QFile::exists(at(name)))
                record += QStringLiteral(",\"earlier\":\"") + identity(at(name)) + QStringLiteral("\"");
            records << record + QLatin1Char('}');
        }
        QDir().mkpath(hidden + QStringLiteral("/old"));
        writeAll(hidden + QStringLiteral("/commit"), c.earlierVersion
                                                         ? set.join(QLatin1Char('\n')).toUtf8()
                                                         : "{\"files\":[" + records.join(',').toUtf8() + "]}");
        for (int i = 0; i < c.swapped; ++i) {
            if (QFile::exists(at(set[i]))) {
                ASSERT_TRUE(QFile::rename(at(set[i]), hidden + QStringLiteral("/old/") + set[i]));
            }
            ASSERT_TRUE(QFile::rename(hidden + QStringLiteral("/new/") + set[i], at(set[i])));
        }
        note(QStringLiteral("fileSet"), hidden, QString());

        QString changed;
        switch (c.change) {
        case Change::replacedByACopy:
            changed = QStringLiteral("02 Chapter.m4a");
            replaceFile(at(changed), "the user's own chapter file");
            break;
        case Change::overwrittenInPlace:
            changed = QStringLiteral("02 Chapter.m4a");
            writeAll(at(changed), "the user's own chapter file");
            break;
        case Change::putAtANewName:
            changed = QStringLiteral("03 Chapter.m4a");
            writeAll(at(changed), "the user's own chapter file");
            break;
        case Change::none: break;
        }

        const QStringList trashBefore = trashed();
        BuildJournal::recoverEnded();

        EXPECT_EQ(readAll(at(QStringLiteral("notes.txt"))), QByteArray("the user's own notes"));
        QStringList expectedTrash;
        for (const QString& name : set) {
            const QString free = QFileInfo(name).completeBaseName() + QStringLiteral(" 2.") + QFileInfo(name).suffix();
            const bool earlierHeld = c.earlierVersion && name != QStringLiteral("03 Chapter.m4a");
            if (name == changed) {
                EXPECT_EQ(readAll(at(name)), QByteArray("the user's own chapter file")) << name.toStdString();
                EXPECT_EQ(readAll(at(free)), "new " + name.toUtf8()) << name.toStdString();
            } else if (earlierHeld) {
                EXPECT_EQ(readAll(at(name)), "old " + name.toUtf8()) << name.toStdString();
                EXPECT_EQ(readAll(at(free)), "new " + name.toUtf8()) << name.toStdString();
            } else {
                EXPECT_EQ(readAll(at(name)), "new " + name.toUtf8()) << name.toStdString();
                EXPECT_FALSE(QFile::exists(at(free))) << free.toStdString();
                if (name != QStringLiteral("03 Chapter.m4a"))
                    expectedTrash << QStringLiteral("old ") + name;
            }
        }
        expectedTrash.sort();
        EXPECT_EQ(trashedSince(trashBefore), expectedTrash);
        EXPECT_TRUE(hiddenEntries().isEmpty()) << hiddenEntries().join(' ').toStdString();
        EXPECT_TRUE(QDir(BuildJournal::folder()).entryList(QDir::Files).isEmpty());
    }
}

// Notes that would reach past the folders their own process made settle
// nothing: the folder, its files and the names beside it stay as they are.
TEST_F(BuildRecoveryTest, NotesThatReachPastTheirOwnFoldersAreRefused)
{
    const QString real = QFileInfo(folders.scratch()).canonicalFilePath() + QStringLiteral("/real");
    const QString linked = QFileInfo(folders.scratch()).canonicalFilePath() + QStringLiteral("/linked");
    QDir().mkpath(real + QStringLiteral("/out"));
    ASSERT_TRUE(QFile::link(real, linked));

    struct Case {
        const char* name;
        QString folder;     // the hidden folder as the note names it
        QString noteOwner;  // the process that wrote the note (gone)
        QString kind;
    };
    const QString heldIn = real + QStringLiteral("/out/.tolvane-previous-") + kDeadOwner + QLatin1Char('-') + newId();
    const QString liveSet = out + QStringLiteral("/.tolvane-set-") + OwnerMark::current() + QStringLiteral("-AB12");
    const QString otherSet = out + QStringLiteral("/.tolvane-set-") + kOtherDeadOwner + QStringLiteral("-CD34");
    const Case cases[] = {
        {"a link in a parent folder", linked + QStringLiteral("/out/") + QFileInfo(heldIn).fileName(), kDeadOwner,
         QStringLiteral("setAside")},
        {"the set folder of a process that still runs", liveSet, kDeadOwner, QStringLiteral("fileSet")},
        {"the set folder of another process", otherSet, kDeadOwner, QStringLiteral("fileSet")},
    };
    writeAll(heldIn + QStringLiteral("/Book.m4b"), "held book");
    for (const QString& set : {liveSet, otherSet}) {
        writeAll(set + QStringLiteral("/new/01 Chapter.m4a"), "new chapter");
        QDir().mkpath(set + QStringLiteral("/old"));
        writeAll(set + QStringLiteral("/commit"), "01 Chapter.m4a");
    }
    writeAll(at(QStringLiteral("01 Chapter.m4a")), "old chapter");

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        note(c.kind, c.folder, QString(), c.noteOwner);
        BuildJournal::recoverEnded();
        EXPECT_EQ(readAll(heldIn + QStringLiteral("/Book.m4b")), QByteArray("held book"));
        EXPECT_FALSE(QFile::exists(real + QStringLiteral("/out/Book.m4b")));
        for (const QString& set : {liveSet, otherSet}) {
            EXPECT_EQ(readAll(set + QStringLiteral("/new/01 Chapter.m4a")), QByteArray("new chapter"));
            EXPECT_TRUE(QFile::exists(set + QStringLiteral("/commit")));
        }
        EXPECT_EQ(readAll(at(QStringLiteral("01 Chapter.m4a"))), QByteArray("old chapter"));
    }
}

} // namespace
