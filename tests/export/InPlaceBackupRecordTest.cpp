// What Update Metadata keeps of a real book it edits where it stands: the
// bytes its edit replaces, not a copy of the book, from which the book comes
// back byte for byte; nothing when it is refused or fails; a backup of its
// own even for a book of a name another update backed up in the same
// second. And the free room another writer left inside the moov (a
// tagger's padding) takes a small edit without moving the audio.

#include "Mp4TestSupport.h"
#include "ReplaceTestSupport.h"
#include "TestMedia.h"

#include "export/inplace/DefaultInPlaceUpdateService.h"
#include "export/inplace/InPlaceBackups.h"
#include "export/inplace/InPlaceUpdateError.h"
#include "media/BinaryResolver.h"
#include "mp4/Mp4Chapters.h"
#include "mp4/Mp4MovieFile.h"
#include "platform/CancellationToken.h"

#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace inplace_backup_record {

using namespace Mp4Test;
using replace_test::readAll;

namespace {

// Runs the service on generated books with real tagging tools, then compares the files byte for
// byte. GoogleTest builds a new fixture for each test, so every test gets its own folders object.
class InPlaceBackupRecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The override is set through a static call and would outlive the fixture, which is why
        // TearDown replaces it.
        BinaryResolver::setToolsFolderOverride(QFileInfo(toolPath(QStringLiteral("mp4tags"))).absolutePath());
        atomicParsley = QStandardPaths::findExecutable(QStringLiteral("AtomicParsley"));
        // A fatal failure in SetUp skips the test body, so no test runs with an empty tool path;
        // TearDown still runs.
        ASSERT_FALSE(atomicParsley.isEmpty()) << "AtomicParsley (scripts/setup.sh installs it) makes a tagger's padding";
    }
    void TearDown() override { BinaryResolver::setToolsFolderOverride(QString()); }

    // Makes a mono AAC book under the scratch folder. At 32 kbit/s, 40 seconds come to about
    // 160,000 bytes of audio, enough to tell a small change record from a full copy. The layout
    // arguments go to the encoder last: "+faststart" puts the moov before the media, and without
    // it the moov ends up behind. The check is an EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    QString book(const QString& name, const QStringList& layout)
    {
        const QString path = folders.scratch() + QLatin1Char('/') + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_TRUE(TestMedia::makeTone(path, 40.0, 22050, 1, QStringList{"-c:a", "aac", "-b:a", "32k"} + layout));
        return path;
    }
    // Writes the title into the file itself, not into a second file beside it. Returns false on a
    // timeout after 60 seconds, a crash or a non-zero exit code.
    bool tagWithAtomicParsley(const QString& path, const QString& title) const
    {
        QProcess ap;
        ap.start(atomicParsley, {path, "--title", title, "--overWrite"});
        return ap.waitForFinished(60000) && ap.exitStatus() == QProcess::NormalExit && ap.exitCode() == 0;
    }
    // Runs a single-file update and hands any exception back as a value, so a test can look at the
    // files before judging the error. The backup path is assigned only when the update returns;
    // after a failure it keeps whatever the caller put in it.
    static std::exception_ptr update(const QString& path, const BookMetadata& metadata,
                                     const QList<ChapterInfo>& chapters, QString* backup)
    {
        DefaultInPlaceUpdateService service;
        ManualCancellationToken token;
        try {
            *backup = service.updateMetadata(
                InPlaceUpdateMode::singleFile(QUrl::fromLocalFile(path), InPlaceSourceFormat::m4b), metadata, chapters,
                token, {});
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }
    // Looks in subfolders too, so a copy inside a session folder would also be found. QDirIterator
    // promises no order, so compare the result only with lists of at most one entry, as the tests
    // here do.
    QStringList backups() const
    {
        QStringList found;
        QDirIterator it(folders.backupsRoot(), {QStringLiteral("*.bak")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        return found;
    }
    // Keeps the full nanosecond part, which QFileInfo would cut to milliseconds: 2 s and 5 ns
    // become 2'000'000'005. A restore that brought back only whole seconds would therefore show
    // up.
    static qint64 modifiedNs(const QString& path)
    {
        struct stat st {};
        ::stat(QFile::encodeName(path).constData(), &st);
        return qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    }
    // Gives the offset of the largest mdat box, taken as the one with the audio, since a file may
    // hold further, smaller ones. Of two equal boxes the first wins, and -1 means there is no mdat
    // with a size above zero.
    static qint64 audioAt(const QString& path)
    {
        const Mp4MovieFile file = Mp4MovieFile::open(path);
        qint64 largest = -1;
        qint64 size = 0;
        for (const Mp4TopBox& b : file.topLevel())
            if (b.type == "mdat" && b.size > size) {
                size = b.size;
                largest = b.offset;
            }
        return largest;
    }

    replace_test::ScopedAppFolders folders;
    QString atomicParsley;
};

} // namespace

TEST_F(InPlaceBackupRecordTest, TheBackupHoldsWhatTheEditReplacesAndPutsTheBookBackByteForByte)
{
    const QStringList fastStart{"-movflags", "+faststart"};
    BookMetadata retitled{.title = QStringLiteral("Retitled"), .author = QStringLiteral("A. Writer")};
    BookMetadata covered = retitled;
    covered.coverImageData = TestMedia::makeJpeg(200, 200);
    const QList<ChapterInfo> chapters = {{QStringLiteral("One"), 0, std::nullopt},
                                         {QStringLiteral("Two"), 2.5, std::nullopt}};
    // One way the moov and the audio can lie in the file, together with the edit made to it. The
    // cases differ in whether the new moov fits where the old one stood.
    struct Case {
        const char* name;
        QStringList layout;
        bool editedBefore; // room beside the moov, as a first edit leaves it
        bool padded;       // a tagger's padding inside the moov
        BookMetadata metadata;
        QList<ChapterInfo> chapters;
    };
    const QList<Case> cases = {
        {"fast start without room: the audio moves", fastStart, false, false, covered, chapters},
        {"fast start with room", fastStart, true, false, covered, chapters},
        {"moov behind the media", {}, false, false, covered, chapters},
        {"moov behind the media, a title", {}, false, false, retitled, {}},
        {"a tagger's padding, a title", fastStart, false, true, retitled, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a folder of its own ("1/Book.m4b", "2/Book.m4b"), so no case starts from
        // a book that an earlier one edited.
        const QString path = book(QStringLiteral("%1/Book.m4b").arg(++n), c.layout);
        if (c.editedBefore) {
            ASSERT_EQ(runTool(QStringLiteral("mp4tags"), {"-song", "First", path}).exitCode, 0);
        }
        if (c.padded) {
            ASSERT_TRUE(tagWithAtomicParsley(path, QStringLiteral("Tagged")));
        }
        // Read after the preparing edits, so the restore has to bring back the prepared book and
        // not the freshly encoded one.
        const QByteArray before = readAll(path);
        const qint64 timeBefore = modifiedNs(path);

        QString backup;
        const std::exception_ptr error = update(path, c.metadata, c.chapters, &backup);
        ASSERT_FALSE(error) << localizedDescription(error).toStdString();
        // Without a real change the comparison after the restore would pass and prove nothing.
        ASSERT_NE(readAll(path), before);
        EXPECT_TRUE(InPlaceBackups::isChangeRecord(backup));
        EXPECT_LT(QFileInfo(backup).size(), before.size() / 2) << "the backup costs what the edit replaced";
        // Holds from the second case on only because each round removes its backup at the end.
        EXPECT_EQ(backups(), QStringList{backup});

        // The restore writes the file, which would by itself give it a new modification time; the
        // old one has to come back along with the bytes.
        InPlaceBackups::restore(path, backup, FileOperations::standard());
        EXPECT_EQ(readAll(path), before);
        EXPECT_EQ(modifiedNs(path), timeBefore);
        DefaultInPlaceUpdateService::removeBackup(backup);
    }
}

TEST_F(InPlaceBackupRecordTest, ARefusedOrFailedUpdateLeavesNoBackup)
{
    // Refused: the tables point past the audio (the book was cut short).
    const QString cut = book(QStringLiteral("cut/Book.m4b"), {"-movflags", "+faststart"});
    // With the moov in front, cutting 4096 bytes off the end takes media data only. The tables
    // stay whole and still describe audio that is gone.
    QByteArray bytes = readAll(cut);
    bytes.chop(4096);
    ASSERT_TRUE(writeFile(cut, bytes));
    // Failed: the book cannot be written.
    const QString locked = book(QStringLiteral("locked/Book.m4b"), {});
    ASSERT_TRUE(QFile(locked).setPermissions(QFileDevice::ReadOwner));
    for (const QString& path : {cut, locked}) {
        SCOPED_TRACE(path.toStdString());
        const QByteArray before = readAll(path);
        QString backup;
        const std::exception_ptr error = update(path, BookMetadata{.title = QStringLiteral("New")}, {}, &backup);
        // For the superuser the update of the locked book goes through and leaves a backup. That
        // book must stay last in the list, or this backup would break the backups() check of a
        // later round.
        if (getuid() == 0 && path == locked)
            continue; // the superuser writes into any file
        ASSERT_TRUE(error) << "the update went through";
        EXPECT_EQ(readAll(path), before);
        EXPECT_EQ(backups(), QStringList());
    }
}

TEST_F(InPlaceBackupRecordTest, TwoUpdatesOfBooksOfOneNameInOneSecondEachKeepABackup)
{
    const QString first = book(QStringLiteral("first/Book.m4b"), {});
    const QString second = book(QStringLiteral("second/Book.m4b"), {});
    const QByteArray firstBytes = readAll(first);
    const QByteArray secondBytes = readAll(second);
    // Whatever second the updates run in, its backup name is taken already.
    QDir().mkpath(folders.backupsRoot());
    // Takes the plain backup names from now to now + 4 s, so both updates find theirs in use.
    // Names made from the first book serve for the second as well, because only the file name and
    // the time enter them, not the folder.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int s = 0; s < 5; ++s)
        ASSERT_TRUE(writeFile(folders.backupsRoot() + QLatin1Char('/') + InPlaceBackups::backupName(first, now.addSecs(s)),
                              "another update's backup"));
    QString firstBackup;
    QString secondBackup;
    const std::exception_ptr a = update(first, BookMetadata{.title = QStringLiteral("One")}, {}, &firstBackup);
    const std::exception_ptr b = update(second, BookMetadata{.title = QStringLiteral("Two")}, {}, &secondBackup);
    ASSERT_FALSE(a) << localizedDescription(a).toStdString();
    ASSERT_FALSE(b) << localizedDescription(b).toStdString();
    // Both updates run into the same taken names, so the second must also step past the number
    // that the first one was given.
    EXPECT_NE(firstBackup, secondBackup);
    // The files that held the names must keep their content: a taken name is stepped over, never
    // overwritten.
    for (int s = 0; s < 5; ++s)
        EXPECT_EQ(readAll(folders.backupsRoot() + QLatin1Char('/') + InPlaceBackups::backupName(first, now.addSecs(s))),
                  QByteArray("another update's backup"));
    // Each backup has to bring back its own book, which would fail if the two updates had shared a
    // file.
    InPlaceBackups::restore(first, firstBackup, FileOperations::standard());
    InPlaceBackups::restore(second, secondBackup, FileOperations::standard());
    EXPECT_EQ(readAll(first), firstBytes);
    EXPECT_EQ(readAll(second), secondBytes);
}

TEST_F(InPlaceBackupRecordTest, ATaggersPaddingTakesASmallEditWithoutMovingTheAudio)
{
    const QString path = book(QStringLiteral("padded/Book.m4b"), {"-movflags", "+faststart"});
    ASSERT_TRUE(tagWithAtomicParsley(path, QStringLiteral("Tagged")));
    // Size and audio offset are taken after the padding is in place. If both stay the same, the
    // edit was absorbed inside the moov: growth would change the size or push the audio back.
    const qint64 size = QFileInfo(path).size();
    const qint64 audio = audioAt(path);
    const QStringList packets = audioPackets(path);
    // The edits build on each other in one file. The third replaces the title of the first with a
    // longer one, so the padding must still have room after two earlier edits.
    for (const QStringList& edit : {QStringList{"-song", "A New Title"}, QStringList{"-comment", "A comment"},
                                    QStringList{"-song", "Another and longer title than the one before"}}) {
        SCOPED_TRACE(edit.join(' ').toStdString());
        const RunResult r = runTool(QStringLiteral("mp4tags"), edit + QStringList{path});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(audioAt(path), audio) << "the audio moved";
        EXPECT_EQ(QFileInfo(path).size(), size);
        EXPECT_EQ(layoutProblems(path), QStringList());
        // An unchanged offset alone does not show that the audio still plays the same, so the
        // packets are compared as well.
        EXPECT_EQ(audioPackets(path), packets);
    }
    // The title comes from the third edit and the comment from the second, so rewriting one tag
    // must have kept the other.
    EXPECT_EQ(ffprobe({"-show_entries", "format_tags=title:format_tags=comment", "-of", "csv=p=0"}, path).trimmed(),
              QStringLiteral("Another and longer title than the one before,A comment"));
}

} // namespace inplace_backup_record
