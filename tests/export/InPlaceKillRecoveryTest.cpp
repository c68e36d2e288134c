/*
 * Kills a metadata update halfway through its write and checks that the book can still be
 * recovered. The test starts its own executable again as a child, limited to one test, and passes
 * it a folder tree through an environment variable. The child overwrites the book with partial
 * bytes, writes a marker file and sleeps; the parent polls for that marker, so the kill lands
 * after the damage. The parent then finds the backup in the support folder both processes use and
 * puts it back over the book.
 */
#include "InPlaceTestSupport.h"

#include "export/inplace/DefaultInPlaceUpdateService.h"
#include "export/replace/RecoveredOriginals.h"
#include "export/replace/SafeFileReplace.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <cstdlib>

namespace {

using replace_test::readAll;
using replace_test::writeAll;

// Carries the root folder to the child. When it is unset or empty, as in an ordinary run, the
// child test skips itself.
const char* const kKillChildEnv = "TOLVANE_INPLACE_KILL_CHILD";

// Forces the slowest replacement path (overwrite in place) and stops halfway
// through it, after damaging the file, until the process is killed.
class KillStallingOperations : public FileOperations {
public:
    explicit KillStallingOperations(QString marker) : m_marker(std::move(marker)) {}
    // With the swap and the staging file both refused, copyContents over the destination is what
    // remains.
    void replaceItem(const QString&, const QString&) override { throw FileOperationError(QStringLiteral("no swap")); }
    void createFile(const QString&, unsigned) override { throw FileOperationError(QStringLiteral("no staging")); }
    void copyContents(const QString& destination, const QString&, const CancellationToken*) override
    {
        QFile file(destination);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write("HALF-WRITTEN");
        // The close flushes QFile's buffer before the marker appears; otherwise the kill could
        // find the partial bytes not yet in the file.
        file.close();
        replace_test::writeAll(m_marker, "stalled");
        // The parent polls every 20 ms, so a minute keeps the child inside this call until it is
        // killed.
        QThread::sleep(60);
    }

private:
    QString m_marker;
};

// The writer a killed update runs: it puts its working copy in place over the
// book through safe replacement with the update's backup, as the real writers do.
class KillStallingWriting : public inplace_test::FakeInPlaceWriting {
public:
    explicit KillStallingWriting(QString marker) : m_ops(std::move(marker)) {}
    void writeMetadataAndChaptersFromBackup(const QList<MetadataItem>&, const QList<ChapterInfo>&, const QString& path,
                                            bool, const CancellationToken* token,
                                            const std::optional<QString>& backup) override
    {
        const QString work = path + QStringLiteral(".work");
        replace_test::writeAll(work, "NEW-TAGGED-BOOK-BYTES");
        // The backup has to exist by now: its path is dereferenced here and serves as the rollback
        // source.
        SafeFileReplace::replace(path, work, SafeFileReplace::Rollback::fromExisting(*backup), token, m_ops);
    }

private:
    KillStallingOperations m_ops;
};

// Runs only inside the child process started by the test below.
TEST(InPlaceKillChild, UpdateThatStalls)
{
    const QByteArray root = qgetenv(kKillChildEnv);
    if (root.isEmpty())
        GTEST_SKIP() << "runs only as the child of InPlaceKillRecoveryTest";
    const QString dir = QString::fromLocal8Bit(root);
    // This must be the support folder that the parent's ScopedAppFolders reports, since the parent
    // looks for the backup there.
    AppFolders::setApplicationSupportOverride(dir + QStringLiteral("/support"));
    AppFolders::setTemporaryDirectoryOverride(dir + QStringLiteral("/work"));
    auto writing = std::make_shared<KillStallingWriting>(dir + QStringLiteral("/stalled"));
    DefaultInPlaceUpdateService service(writing);
    ManualCancellationToken token;
    const QString book = dir + QStringLiteral("/books/Book.m4b");
    service.updateMetadata(InPlaceUpdateMode::singleFile(QUrl::fromLocalFile(book), InPlaceSourceFormat::m4b),
                           BookMetadata{.title = QStringLiteral("Book")}, {}, token, {});
    // Reached only when the update returns, which means that the stall did not hold.
    FAIL() << "the update should have been killed";
}

TEST(InPlaceKillRecoveryTest, KilledUpdateLeavesTheOriginalForTheNextLaunch)
{
    replace_test::ScopedAppFolders folders;
    const QString root = QFileInfo(folders.support()).absolutePath();
    const QString book = root + QStringLiteral("/books/Book.m4b");
    const QByteArray original = "ORIGINAL-BOOK-BYTES-0123";
    writeAll(book, original);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kKillChildEnv), root);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The filter keeps the child to the stalling test; without it the child would run this test
    // too and start children of its own.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=InPlaceKillChild.UpdateThatStalls")});
    ASSERT_TRUE(child.waitForStarted(10000));
    QElapsedTimer timer;
    timer.start();
    // The child's exit also ends the wait, so an early failure does not cost the full 30 seconds,
    // and the assertion below prints the child's output.
    while (!QFile::exists(root + QStringLiteral("/stalled")) && timer.elapsed() < 30000
           && child.state() == QProcess::Running)
        QThread::msleep(20);
    ASSERT_TRUE(QFile::exists(root + QStringLiteral("/stalled"))) << child.readAll().toStdString();
    child.kill(); // SIGKILL: no clean-up code runs
    child.waitForFinished(10000);

    // Proves that the original bytes were gone from the book when the kill came; otherwise the
    // recovery below would show nothing.
    EXPECT_EQ(readAll(book), QByteArray("HALF-WRITTEN"));

    // The next launch sweeps; the update's backup is young and stays.
    sweepSafeReplaceLeftovers(86400);
    QString backup;
    QDirIterator it(folders.backupsRoot(), {QStringLiteral("Book_*.m4b.bak")}, QDir::Files);
    if (it.hasNext())
        backup = it.next();
    ASSERT_FALSE(backup.isEmpty());
    EXPECT_EQ(readAll(backup), original);

    // Putting the backup back recovers the book byte for byte.
    const QString restore = folders.scratch() + QStringLiteral("/restore.m4b");
    // A copy goes into the replacement, so the backup itself is not the file handed over.
    FileOperations::standard().copyItem(backup, restore);
    SafeFileReplace::replace(book, restore);
    EXPECT_EQ(readAll(book), original);
}

} // namespace
