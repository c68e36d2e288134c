/*
 * Drives SafeFileReplace::replace through its fallbacks and checks that the previous content can
 * still be found after each outcome. The table injects failures step by step: direct swap, swap
 * through a staged copy, in-place overwrite guarded by a parked copy or a backup, restore, and
 * rescue. Single tests then cover file modes, symbolic links, unsuitable backups, a cancel in the
 * middle of the overwrite, and finding an interruption inside wrapped errors. Each test works in
 * its own ScopedAppFolders and reads the disk and log afterwards.
 */
#include "ReplaceTestSupport.h"

#include "platform/CancellationToken.h"
#include "export/inplace/InPlaceUpdateError.h"
#include "export/replace/RecoveredOriginals.h"
#include "export/replace/SafeFileReplace.h"
#include "model/ExportError.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <atomic>

namespace {

using replace_test::readAll;
using replace_test::writeAll;

// 27 bytes against 35 for the replacement. The different lengths mean that a restore must also
// bring back the old size, not just overwrite the beginning.
const QByteArray kSafeOriginal = "ORIGINAL-CONTENT-0123456789";
const QByteArray kSafeReplacement = "REPLACEMENT-CONTENT-WITH-MORE-BYTES";

// The outcomes differ in what the caller can rely on: after fileError or cancelled the destination
// holds its old content, while interrupted means it is damaged and a recovery path is supplied.
enum class SafeThrown { nothing, fileError, cancelled, interrupted };
enum class SafeDestination { replaced, original, damaged };

// One row of the table: the faults to inject, the token and backup to pass, and the state expected
// afterwards.
struct SafeReplaceCase {
    const char* name;
    // Operation name and call number, as failCall takes them; 0 fails every call.
    QList<QPair<QString, int>> faults;
    bool withToken;
    // Has an effect only together with withToken, since the token is otherwise not handed over.
    bool cancelled;
    bool withBackup;           // an existing complete backup as rollback
    SafeThrown thrown;
    SafeDestination destination;
    bool logsOverwrite;        // "[SafeFileReplace]" lines appear
    bool parkedCopyRemains;    // a "safereplace-restore-" copy is left in the work folder
    bool rescuedCopyMade;      // a copy lands in the rescued-copies folder
};

// A token that reads cancelled from its n-th question on.
class SafeCountdownToken : public CancellationToken {
public:
    explicit SafeCountdownToken(int cancelFrom) : m_cancelFrom(cancelFrom) {}
    // Counts each question, so with cancelFrom 4 the first three answers are false and the fourth
    // and later ones true. The counter is mutable because the interface makes this method const.
    bool isCancelled() const override { return ++m_asked >= m_cancelFrom; }

private:
    int m_cancelFrom;
    mutable std::atomic<int> m_asked{0};
};

// Lists files and folders, hidden ones included, so leftovers with a leading dot are seen as well.
// A folder that does not exist gives an empty list.
QStringList safeEntries(const QString& folder, const QString& prefix)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString name = QFileInfo(it.next()).fileName();
        if (name.startsWith(prefix))
            out.append(name);
    }
    return out;
}

class SafeFileReplaceTable : public ::testing::TestWithParam<SafeReplaceCase> {};

TEST_P(SafeFileReplaceTable, EveryStepKeepsTheOriginalFindable)
{
    const SafeReplaceCase& c = GetParam();
    replace_test::ScopedAppFolders folders;
    const QString dest = folders.scratch() + QStringLiteral("/Book.m4b");
    const QString replacement = folders.scratch() + QStringLiteral("/new.m4b");
    const QString backup = folders.scratch() + QStringLiteral("/Book.m4b.bak");
    writeAll(dest, kSafeOriginal);
    writeAll(replacement, kSafeReplacement);
    if (c.withBackup)
        writeAll(backup, kSafeOriginal);

    replace_test::FaultyFileOperations files;
    // The faults are set before the first operation, so call numbers count from the start of
    // replace().
    for (const auto& [op, nth] : c.faults)
        files.failCall(op, nth);
    ManualCancellationToken token;
    if (c.cancelled)
        token.cancel();
    const auto rollback = c.withBackup ? SafeFileReplace::Rollback::fromExisting(backup)
                                       : SafeFileReplace::Rollback::snapshot();

    SafeThrown thrown = SafeThrown::nothing;
    // Keeps a copy of the error, so its recovery path can be read after the catch block has ended.
    std::optional<SafeFileReplace::WriteInterruptedError> interruption;
    try {
        SafeFileReplace::replace(dest, replacement, rollback, c.withToken ? &token : nullptr, files);
    } catch (const SafeFileReplace::WriteInterruptedError& e) {
        thrown = SafeThrown::interrupted;
        interruption = e;
    } catch (const ExportError& e) {
        EXPECT_TRUE(e.is<ExportError::Cancelled>());
        thrown = SafeThrown::cancelled;
    } catch (const FileOperationError&) {
        thrown = SafeThrown::fileError;
    }
    // Cast to int because googletest has no readable form for these enums when a check fails.
    EXPECT_EQ(int(thrown), int(c.thrown));

    const QByteArray now = readAll(dest);
    switch (c.destination) {
    case SafeDestination::replaced:
        EXPECT_EQ(now, kSafeReplacement);
        break;
    case SafeDestination::original:
        EXPECT_EQ(now, kSafeOriginal);
        break;
    case SafeDestination::damaged:
        // The exact damage is left open; what matters is that the old content is no longer there.
        EXPECT_NE(now, kSafeOriginal);
        break;
    }
    // Whatever happened, the previous bytes are somewhere the user (and the launch sweep) can find them.
    if (c.destination != SafeDestination::replaced) {
        EXPECT_FALSE(replace_test::findOriginalBytes(folders, dest, kSafeOriginal).isEmpty());
    }
    if (thrown == SafeThrown::interrupted) {
        // The path named in the error must hold the complete old content, since the message shows
        // the user that path and nothing else to go by.
        EXPECT_EQ(readAll(interruption->recoveryPath()), kSafeOriginal);
        EXPECT_EQ(interruption->fileName(), QStringLiteral("Book.m4b"));
        EXPECT_TRUE(interruption->errorDescription().contains(QStringLiteral("“Book.m4b”")));
        EXPECT_TRUE(interruption->errorDescription().endsWith(QStringLiteral(":\n\n") + interruption->recoveryPath()));
        EXPECT_EQ(folders.logLines(QStringLiteral("[SafeFileReplace] CRITICAL: restore failed (")).size(), 1);
    }

    EXPECT_EQ(!folders.logLines(QStringLiteral("[SafeFileReplace]")).isEmpty(), c.logsOverwrite);
    // A parked copy may stay only where the rescue could not move it away. In every other row a
    // leftover would be clutter in the work folder.
    EXPECT_EQ(!safeEntries(folders.temp(), QStringLiteral("safereplace-restore-")).isEmpty(), c.parkedCopyRemains);
    QStringList rescued = safeEntries(folders.recovered(), QStringLiteral("Book-"));
    // The ".origin" files beside the rescued copies would otherwise make an empty rescue look
    // successful.
    rescued.removeIf([](const QString& n) { return n.endsWith(QStringLiteral(".origin")); });
    EXPECT_EQ(!rescued.isEmpty(), c.rescuedCopyMade);
    // Staging files are made beside the destination under this prefix and must be gone after every
    // outcome.
    EXPECT_TRUE(safeEntries(folders.scratch(), QStringLiteral(".safereplace-")).isEmpty());
    // The replacement is consumed only by a successful swap; a caller's backup is never consumed.
    if (c.withBackup) {
        EXPECT_EQ(readAll(backup), kSafeOriginal);
    }
}

// These must match the names FaultyFileOperations passes to maybeFail; a misspelled one would set
// a fault that never fires.
const QString kRep = QStringLiteral("replaceItem");
const QString kCopy = QStringLiteral("copyItem");
const QString kMove = QStringLiteral("moveItem");
const QString kContents = QStringLiteral("copyContents");
const QString kProbe = QStringLiteral("probeWritable");
const QString kCreate = QStringLiteral("createFile");

// Failing replaceItem once leads to the staged swap, and failing it always leads to the overwrite.
// Without a token staging uses copyItem, so copy 1 is staging, copy 2 parks the original and copy
// 3 is the rescue when moving fails. In those rows contents call 1 is the overwrite and call 2 the
// restore: failing only 1 gives the original back, failing both gives an interruption. With a
// backup no copy is parked, and the rescue copies the backup so that the caller keeps it.
INSTANTIATE_TEST_SUITE_P(
    Steps, SafeFileReplaceTable,
    ::testing::Values(
        SafeReplaceCase{"Swap", {}, false, false, false, SafeThrown::nothing, SafeDestination::replaced, false, false, false},
        SafeReplaceCase{"StagedSwap", {{kRep, 1}}, false, false, false, SafeThrown::nothing, SafeDestination::replaced, false, false, false},
        SafeReplaceCase{"StagedSwapWithToken", {{kRep, 1}}, true, false, false, SafeThrown::nothing, SafeDestination::replaced, false, false, false},
        SafeReplaceCase{"StagingCopyFails", {{kRep, 1}, {kCopy, 1}}, false, false, false, SafeThrown::nothing, SafeDestination::replaced, true, false, false},
        SafeReplaceCase{"StagingCreateFails", {{kRep, 1}, {kCreate, 1}}, true, false, false, SafeThrown::nothing, SafeDestination::replaced, true, false, false},
        SafeReplaceCase{"StagedSwapFails", {{kRep, 0}}, false, false, false, SafeThrown::nothing, SafeDestination::replaced, true, false, false},
        SafeReplaceCase{"CancelledDuringStaging", {{kRep, 1}}, true, true, false, SafeThrown::cancelled, SafeDestination::original, false, false, false},
        SafeReplaceCase{"CancelledBeforeOverwrite", {{kRep, 0}, {kCreate, 1}}, true, true, false, SafeThrown::cancelled, SafeDestination::original, true, false, false},
        SafeReplaceCase{"NotWritable", {{kRep, 0}, {kProbe, 1}}, false, false, false, SafeThrown::fileError, SafeDestination::original, false, false, false},
        SafeReplaceCase{"ParkingFails", {{kRep, 0}, {kCopy, 2}}, false, false, false, SafeThrown::fileError, SafeDestination::original, true, false, false},
        SafeReplaceCase{"OverwriteFailsRestoreWorks", {{kRep, 0}, {kContents, 1}}, false, false, false, SafeThrown::fileError, SafeDestination::original, true, false, false},
        SafeReplaceCase{"RestoreFailsRescueMoves", {{kRep, 0}, {kContents, 0}}, false, false, false, SafeThrown::interrupted, SafeDestination::damaged, true, false, true},
        SafeReplaceCase{"RescueMoveFailsCopies", {{kRep, 0}, {kContents, 0}, {kMove, 0}}, false, false, false, SafeThrown::interrupted, SafeDestination::damaged, true, true, true},
        SafeReplaceCase{"RescueFailsParkedCopyStays", {{kRep, 0}, {kContents, 0}, {kMove, 0}, {kCopy, 3}}, false, false, false, SafeThrown::interrupted, SafeDestination::damaged, true, true, false},
        SafeReplaceCase{"BackupServesAsRestoreSource", {{kRep, 0}, {kContents, 1}}, false, false, true, SafeThrown::fileError, SafeDestination::original, true, false, false},
        SafeReplaceCase{"BackupRescuedByCopy", {{kRep, 0}, {kContents, 0}}, false, false, true, SafeThrown::interrupted, SafeDestination::damaged, true, false, true}),
    [](const ::testing::TestParamInfo<SafeReplaceCase>& info) { return std::string(info.param.name); });

TEST(SafeFileReplaceTest, SwapConsumesTheReplacementAndKeepsTheDestinationMode)
{
    replace_test::ScopedAppFolders folders;
    const QString dest = folders.scratch() + QStringLiteral("/a.m4b");
    const QString replacement = folders.scratch() + QStringLiteral("/b.m4b");
    writeAll(dest, kSafeOriginal);
    writeAll(replacement, kSafeReplacement);
    // Narrows the destination to its owner, so that the mode of the replacement, created with the
    // default permissions, would show if it were carried over by the swap.
    QFile::setPermissions(dest, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    SafeFileReplace::replace(dest, replacement);
    EXPECT_EQ(readAll(dest), kSafeReplacement);
    // The replacement's name is gone after the swap, so a caller must not use that path again.
    EXPECT_FALSE(QFile::exists(replacement));
    const auto mode = QFile::permissions(dest);
    EXPECT_TRUE(mode & QFileDevice::WriteOwner);
    EXPECT_FALSE(mode & (QFileDevice::ReadGroup | QFileDevice::ReadOther));
}

// A book reached through a symbolic link is replaced where it lies; the
// link stays a link.
TEST(SafeFileReplaceTest, BookBehindASymbolicLinkIsReplacedAndTheLinkKept)
{
    replace_test::ScopedAppFolders folders;
    QDir(folders.scratch()).mkpath(QStringLiteral("books"));
    const QString target = folders.scratch() + QStringLiteral("/books/real.m4b");
    const QString link = folders.scratch() + QStringLiteral("/link.m4b");
    const QString replacement = folders.scratch() + QStringLiteral("/b.m4b");
    writeAll(target, kSafeOriginal);
    writeAll(replacement, kSafeReplacement);
    // Group read without read for others is a mode that a freshly created file seldom has, so
    // finding it again shows that it came from the target.
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    ASSERT_TRUE(QFile::link(target, link));
    SafeFileReplace::replace(link, replacement);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    // Replacing the link itself would leave an ordinary file here and the old content in the
    // target.
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), target);
    EXPECT_EQ(readAll(target), kSafeReplacement);
    EXPECT_EQ(QFile::permissions(target) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::ReadGroup);
}

TEST(SafeFileReplaceTest, BackupOfAnotherSizeIsNotTrustedAndACopyIsParked)
{
    replace_test::ScopedAppFolders folders;
    const QString dest = folders.scratch() + QStringLiteral("/Book.m4b");
    const QString replacement = folders.scratch() + QStringLiteral("/new.m4b");
    const QString backup = folders.scratch() + QStringLiteral("/stale.bak");
    writeAll(dest, kSafeOriginal);
    writeAll(replacement, kSafeReplacement);
    // 5 bytes against the destination's 27, so this backup cannot be a copy of it.
    writeAll(backup, "short");
    replace_test::FaultyFileOperations files;
    files.failCall(kRep, 0);
    // Both the overwrite and the restore fail, which forces a rescue and so reveals which file
    // served as the source.
    files.failCall(kContents, 0);
    try {
        SafeFileReplace::replace(dest, replacement, SafeFileReplace::Rollback::fromExisting(backup), nullptr, files);
        FAIL() << "expected an interruption";
    } catch (const SafeFileReplace::WriteInterruptedError& e) {
        // The rescued copy holds the destination's previous bytes, not the stale backup.
        EXPECT_EQ(readAll(e.recoveryPath()), kSafeOriginal);
    }
    // The destination given as its own backup is ignored as well.
    writeAll(dest, kSafeOriginal);
    replace_test::FaultyFileOperations files2;
    files2.failCall(kRep, 0);
    // Only the overwrite fails, after damaging the destination. A restore that read from the
    // destination itself would copy the damage back, so the result shows that a separate copy was
    // used.
    files2.failCall(kContents, 1);
    EXPECT_THROW(
        SafeFileReplace::replace(dest, replacement, SafeFileReplace::Rollback::fromExisting(dest), nullptr, files2),
        FileOperationError);
    EXPECT_EQ(readAll(dest), kSafeOriginal);
    EXPECT_EQ(files2.calls(kCopy), 2); // staging copy, then the parked copy
}

// Cuts the in-place overwrite into 4-byte chunks so a cancel lands halfway.
class SafeSmallChunkOperations : public replace_test::FaultyFileOperations {
public:
    // Replaces the faulty version completely: calls are not counted under "copyContents" and
    // faults set for that name have no effect. The other operations still fail as requested.
    void copyContents(const QString& destination, const QString& source, const CancellationToken* token) override
    {
        copyFileContents(destination, source, token, 4);
    }
};

TEST(SafeFileReplaceTest, OverwriteCancelledHalfwayIsRestoredByteForByte)
{
    replace_test::ScopedAppFolders folders;
    const QString dest = folders.scratch() + QStringLiteral("/Book.m4b");
    const QString replacement = folders.scratch() + QStringLiteral("/new.m4b");
    writeAll(dest, kSafeOriginal);
    writeAll(replacement, kSafeReplacement);
    SafeSmallChunkOperations files;
    files.failCall(kRep, 0);
    // With a token, staging begins by creating a file. Failing that sends the run to the overwrite
    // before staging has used up any of the token's answers.
    files.failCall(kCreate, 0);
    // Asked once before the overwrite, once at its start, once per chunk: cancelled at the second chunk.
    SafeCountdownToken token(4);
    // The token stays cancelled from its fourth question on, so the restore can only succeed if it
    // does not obey the token. The overwrite would need nine chunks for 35 bytes and is stopped at
    // the second.
    try {
        SafeFileReplace::replace(dest, replacement, {}, &token, files);
        FAIL() << "expected a cancellation";
    } catch (const ExportError& e) {
        EXPECT_TRUE(e.is<ExportError::Cancelled>());
    }
    EXPECT_EQ(readAll(dest), kSafeOriginal);
    EXPECT_EQ(folders.logLines(QStringLiteral("[SafeFileReplace] in-place overwrite FAILED (")).size(), 1);
    // Once the restore has worked, the parked copy has served its purpose and must be removed.
    EXPECT_TRUE(safeEntries(folders.temp(), QStringLiteral("safereplace-restore-")).isEmpty());
}

TEST(SafeFileReplaceTest, WriteInterruptionIsFoundThroughWrapping)
{
    const SafeFileReplace::WriteInterruptedError inner(QStringLiteral("Book.m4b"), QStringLiteral("/r/Book.m4b"));
    // Nests the interruption two levels deep, inside an in-place update error that itself sits
    // inside an export error. The search has to open both wrappers to reach the recovery path.
    const auto wrapped = std::make_exception_ptr(ExportError::underlying(
        std::make_exception_ptr(InPlaceUpdateError::metadataWriteFailed(std::make_exception_ptr(inner)))));
    const auto found = SafeFileReplace::writeInterruptedError(wrapped);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->recoveryPath(), QStringLiteral("/r/Book.m4b"));

    // Errors without an interruption inside: a cancel, two update errors that carry no nested
    // exception, and a type the search does not know. Each must give an empty result and not
    // throw.
    const std::exception_ptr notFound[] = {
        std::make_exception_ptr(ExportError::cancelled()),
        std::make_exception_ptr(InPlaceUpdateError::unsupportedFormat()),
        std::make_exception_ptr(InPlaceUpdateError::exportSessionFailed(QStringLiteral("failed"))),
        std::make_exception_ptr(std::runtime_error("other")),
    };
    for (const auto& error : notFound)
        EXPECT_FALSE(SafeFileReplace::writeInterruptedError(error).has_value());
    // The backup error is a second wrapper kind, and here it is the outermost one, so the search
    // must not depend on an export error around it.
    EXPECT_TRUE(SafeFileReplace::writeInterruptedError(std::make_exception_ptr(
                    InPlaceUpdateError::backupFailed(std::make_exception_ptr(inner))))
                    .has_value());
}

} // namespace
