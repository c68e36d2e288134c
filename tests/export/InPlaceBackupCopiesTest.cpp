/*
 * Checks that a per-file update leaves a session folder holding one backup per book file plus a
 * list that ties each copy to its original. The first test goes through the update service and
 * reads the list back. The other two call InPlaceBackups directly, once with a list that cannot be
 * written and once with lists written by hand. Each test builds its own ScopedAppFolders before
 * anything touches the disk.
 */
#include "InPlaceTestSupport.h"

#include "export/inplace/DefaultInPlaceUpdateService.h"
#include "export/inplace/InPlaceBackups.h"
#include "export/inplace/InPlaceUpdateError.h"

namespace inplace_copies_test {

using replace_test::readAll;
using replace_test::writeAll;

QString listOf(const QString& session) { return session + QLatin1Char('/') + QLatin1String(InPlaceBackups::copiesListName); }

} // namespace inplace_copies_test

using namespace inplace_copies_test;

TEST(InPlaceBackupCopiesTest, APerFileUpdateRecordsWhichFileEachCopyWasMadeFrom)
{
    replace_test::ScopedAppFolders folders;
    // The book files hold only their own names as text, not audio, so the service gets a fake
    // writer.
    auto writing = std::make_shared<inplace_test::FakeInPlaceWriting>();
    DefaultInPlaceUpdateService service(writing);
    QList<InPlaceUpdateMode::FileUpdate> files;
    QStringList paths;
    for (const QString& name : {QStringLiteral("01 Opening.m4a"), QStringLiteral("02 Middle.m4a"), QStringLiteral("03.m4a")}) {
        const QString path = folders.scratch() + QStringLiteral("/Book/") + name;
        writeAll(path, name.toUtf8());
        paths.append(path);
        files.append({QUrl::fromLocalFile(path), name, std::nullopt});
    }
    ManualCancellationToken token;
    // For several files the returned path is the session folder, not a single copy.
    const QString session = service.updateMetadata(InPlaceUpdateMode::multipleFiles(files), BookMetadata{.title = QStringLiteral("B")},
                                                   {}, token, {});
    const QList<InPlaceBackups::RecordedCopy> recorded = InPlaceBackups::recordedCopies(session, FileOperations::standard());
    ASSERT_EQ(recorded.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(recorded[i].original, paths[i]);
        EXPECT_EQ(QFileInfo(recorded[i].copy).absolutePath(), session);
        EXPECT_EQ(readAll(recorded[i].copy), QFileInfo(paths[i]).fileName().toUtf8()) << "the copy holds the bytes before the update";
        EXPECT_EQ(InPlaceBackups::recordedCopyOf(session, paths[i], FileOperations::standard()), recorded[i].copy);
    }
    // The list is no backup of its own: the session still lists one copy per file.
    EXPECT_EQ(QDir(session).entryList(QDir::Files).size(), 3);
    // A file that was never part of the update gives nullopt, not an error.
    EXPECT_EQ(InPlaceBackups::recordedCopyOf(session, folders.scratch() + QStringLiteral("/Book/04.m4a"),
                                             FileOperations::standard()),
              std::nullopt);

    // A one-file update keeps its single copy outside any session and records nothing.
    const QString single = service.updateMetadata(InPlaceUpdateMode::singleFile(files[0].url, InPlaceSourceFormat::m4a),
                                                  BookMetadata{.title = QStringLiteral("B")}, {}, token, {});
    EXPECT_EQ(QFileInfo(single).absolutePath(), folders.backupsRoot());
    EXPECT_FALSE(QFile::exists(folders.backupsRoot() + QLatin1Char('/') + QLatin1String(InPlaceBackups::copiesListName)));
}

TEST(InPlaceBackupCopiesTest, ACopyThatCannotBeRecordedIsNotKept)
{
    replace_test::ScopedAppFolders folders;
    auto& files = FileOperations::standard();
    const QString session = InPlaceBackups::createSessionFolder(files);
    const QString book = folders.scratch() + QStringLiteral("/01.m4a");
    writeAll(book, "one");
    // A folder under the list's name makes the list unwritable while the session itself still
    // takes files, so only the recording step can fail.
    QDir().mkpath(listOf(session)); // the list's place is taken: it cannot be written
    try {
        InPlaceBackups::createBackup(book, session, files);
        FAIL() << "expected backupFailed";
    } catch (const InPlaceUpdateError& e) {
        EXPECT_EQ(e.kind(), InPlaceUpdateError::Kind::backupFailed);
    }
    // A copy missing from the list could not be matched to its original, so the failed call must
    // take it away again. The folder standing in for the list is not counted, because QDir::Files
    // leaves directories out.
    EXPECT_TRUE(QDir(session).entryList(QDir::Files).isEmpty());
}

TEST(InPlaceBackupCopiesTest, OnlyPlainNamesInsideTheSessionAreRead)
{
    replace_test::ScopedAppFolders folders;
    auto& files = FileOperations::standard();
    const QString session = InPlaceBackups::createSessionFolder(files);
    const struct {
        const char* what;
        // The last row has four entries: "../1.m4a.bak" and ".." lead out of the session, one has
        // no original, and only "3_s.m4a.bak" is read. A bad entry is dropped alone and does not
        // spoil the rest of the list.
        QByteArray list;
        QStringList copies;
    } rows[] = {
        {"no list", {}, {}},
        {"not JSON", "{copies: [", {}},
        {"paths that leave the session are skipped",
         R"({"schemaVersion":1,"copies":[{"original":"/b/1.m4a","copy":"../1.m4a.bak"},{"original":"/b/2.m4a","copy":".."},)"
         R"({"original":"","copy":"x.bak"},{"original":"/b/3.m4a","copy":"3_s.m4a.bak"}]})",
         {QStringLiteral("3_s.m4a.bak")}},
    };
    for (const auto& row : rows) {
        // All rows share one session, so the previous row's list has to go first; a row with no
        // bytes then runs with no list file at all.
        QFile::remove(listOf(session));
        if (!row.list.isEmpty())
            writeAll(listOf(session), row.list);
        QStringList copies;
        // Cutting the session path and its slash leaves the bare name, so "<session>/3_s.m4a.bak"
        // is compared as "3_s.m4a.bak".
        for (const auto& recorded : InPlaceBackups::recordedCopies(session, files))
            copies.append(recorded.copy.mid(session.size() + 1));
        EXPECT_EQ(copies, row.copies) << row.what;
    }
}
