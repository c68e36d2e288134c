/*
 * Checks where a finished book is written when its name is free or taken, what the user is asked,
 * and which files stay untouched. The tests put files into a temporary output folder, queue the
 * answers the dialogs will give, start a build and wait until it settles. They then compare the
 * dialogs shown, the folder's bytes, the Trash and the library records with what is expected. The
 * table tests run many rows on one fixture, so they reset its shared state before each row. Others
 * hold the library read or the build open to cancel or change a file in between.
 */
#include "ExportBuildTestSupport.h"
#include "ui/export/window/ResultScreens.h"

#include "platform/FileContentIdentity.h"
#include "platform/SecurityScopedBookmark.h"
#include "ui/export/ExportBuildDialogs.h"

#include <QSemaphore>
#include <QThreadPool>

#include <atomic>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using DestListing = std::map<QString, QByteArray>;
using DestRebuild = ExportBuildDialogs::RebuildAnswer;

// What lies under the output name before the build starts; arrange() turns each value into files
// and fixture state. The cases from previousBuild to rewrittenPreviousBuildTimeKept begin with the
// same recorded build and differ in what happens to the file afterwards.
enum class DestThere {
    nothing,
    foreignFile,
    bookSource,
    previousBuild,
    movedPreviousBuild,
    // The user copied a file of their own onto the build's name: the same
    // inode, other bytes.
    copiedOntoPreviousBuild,
    // Another program touched it: only its modification time is new.
    touchedPreviousBuild,
    // A tagger rewrote it in place at the same size and put its time back:
    // device, inode, size and modification time are as built.
    rewrittenPreviousBuildTimeKept,
    // On disk this is the same as foreignFile; the only difference is that the file's key is
    // entered in libraryKeys.
    libraryBookSource
};

// One case of the table: the setup and the queued answers come first, then the expected outcome.
// The dialogs are compared in order and the folder listing in full, so an extra question or a
// stray file fails the row. A row that leaves out trash expects nothing in the Trash.
struct DestRow {
    const char* name;
    bool library;
    bool defaultFolder;
    DestThere there;
    std::deque<bool> replaceAnswers;
    // A row may queue an answer that it expects nobody to take. The rows with a changed build
    // queue replace, so a wrongly made offer would be accepted and would show up in both the
    // dialogs and the listing.
    std::deque<DestRebuild> rebuildAnswers;
    QStringList alerts;
    DestListing after; // the destination folder afterwards
    bool completed;
    QStringList trash = {};
};

// The contents all differ, so the bytes in a listing tell which file survived under which name.
const QByteArray destEarlier = "EARLIER";
const QByteArray destBuilt = "BUILT";
const QByteArray destUsers = "THE USER'S OWN RECORDING";
const QByteArray destRetagged = "RETAGGD"; // the size of destEarlier

} // namespace

class DestinationTable : public BuildRoadFixture {
protected:
    // Puts `there` at out/Book.m4b.
    void arrange(DestThere there)
    {
        const QString dest = QDir(out).filePath(QStringLiteral("Book.m4b"));
        switch (there) {
        case DestThere::nothing:
            break;
        case DestThere::foreignFile:
        case DestThere::libraryBookSource:
            roadWriteFile(dest, destEarlier);
            if (there == DestThere::libraryBookSource)
                libraryKeys.insert(ExportInputs::identity(dest));
            break;
        case DestThere::bookSource:
            roadWriteFile(dest, destEarlier);
            // The file under the output name becomes the book's first source. This replaces the
            // book set by the calling test, so arrange() has to run after that.
            setBook({dest, QDir(sources).filePath("02.mp3")});
            break;
        case DestThere::previousBuild:
        case DestThere::movedPreviousBuild:
        case DestThere::copiedOntoPreviousBuild:
        case DestThere::touchedPreviousBuild:
        case DestThere::rewrittenPreviousBuildTimeKept: {
            roadWriteFile(dest, destEarlier);
            // The record is taken before the branches below alter anything, so it describes the
            // file as built and every later change is measured against it.
            lastBuild = builtRecordOf(dest);
            if (there == DestThere::movedPreviousBuild) {
                // The user moved the build away; another file of the name came in its place.
                QDir().mkpath(dir.filePath("moved"));
                // Moving the old file instead of deleting it keeps its inode in use, so the new
                // file must get another one although its bytes are the same. QFile::rename does
                // not overwrite, so a second case of this kind in one test would first have to
                // empty the moved folder.
                QFile::rename(dest, dir.filePath("moved/Book.m4b"));
                roadWriteFile(dest, destEarlier);
            }
            if (there == DestThere::copiedOntoPreviousBuild) {
                const auto built = FileContentIdentity::of(dest);
                roadWriteFile(dest, destUsers); // truncates and writes the same file
                const auto now = FileContentIdentity::of(dest);
                // Confirms the setup: the write went into the same file and did not put a new one
                // in its place.
                EXPECT_TRUE(built && now && built->inode == now->inode && built->device == now->device);
            }
            if (there == DestThere::rewrittenPreviousBuildTimeKept) {
                const auto built = FileContentIdentity::ofEntry(dest);
                struct stat st {};
                // The times are read before the write so that they can be put back after it. A
                // failing ASSERT leaves only arrange(), not the test that called it.
                ASSERT_EQ(::stat(QFile::encodeName(dest).constData(), &st), 0);
                QFile file(dest);
                // ReadWrite does not truncate, so the 7 bytes of RETAGGD land exactly over the 7
                // of EARLIER, and both size and inode stay as they were.
                ASSERT_TRUE(file.open(QIODevice::ReadWrite));
                ASSERT_EQ(file.write(destRetagged), destRetagged.size());
                // Closing flushes the buffered write. If that happened after the times were put
                // back, the file would get a new modification time again.
                file.close();
                // utimensat takes the access time first and the modification time second.
                const struct timespec times[2] = {st.st_atim, st.st_mtim};
                ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(dest).constData(), times, 0), 0);
                EXPECT_EQ(FileContentIdentity::ofEntry(dest), built) << "the identity alone cannot tell";
            }
            if (there == DestThere::touchedPreviousBuild) {
                // QFile needs the file open to set its time. Nothing is written, and five seconds
                // ahead of now is far enough to differ even where file times are coarse.
                QFile file(dest);
                EXPECT_TRUE(file.open(QIODevice::ReadWrite));
                EXPECT_TRUE(
                    file.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
            }
            break;
        }
        }
    }
};

TEST_F(DestinationTable, WhatIsThereAndTheAnswerDecideWhatIsWritten)
{
    // The row names give library on or off, default folder or save panel, then what is there and
    // the answer. With the library off, a foreign file in the default folder brings a Replace
    // question; with it on, the file is left alone and the book becomes "Book 2.m4b" without a
    // question. A name picked in the save panel is written over with no further question, unless
    // it is one of the book's own sources: that is refused and the panel comes up again.
    const DestRow rows[] = {
        {"off, folder, nothing", false, true, DestThere::nothing, {}, {}, {}, {{"Book.m4b", destBuilt}}, true},
        {"off, folder, foreign, Replace", false, true, DestThere::foreignFile, {true}, {},
         {"fileExists:Book.m4b|out"}, {{"Book.m4b", destBuilt}}, true},
        {"off, folder, foreign, Cancel", false, true, DestThere::foreignFile, {false}, {},
         {"fileExists:Book.m4b|out"}, {{"Book.m4b", destEarlier}}, false},
        {"off, folder, source", false, true, DestThere::bookSource, {}, {}, {},
         {{"Book.m4b", destEarlier}, {"Book 2.m4b", destBuilt}}, true},
        {"off, panel, nothing", false, false, DestThere::nothing, {}, {}, {"save:Book.m4b"}, {{"Book.m4b", destBuilt}}, true},
        {"off, panel, foreign", false, false, DestThere::foreignFile, {}, {}, {"save:Book.m4b"},
         {{"Book.m4b", destBuilt}}, true},
        {"off, panel, source", false, false, DestThere::bookSource, {}, {},
         {"save:Book.m4b", "sourceRefused:Book.m4b", "save:Book.m4b"}, {{"Book.m4b", destEarlier}}, false},
        {"on, folder, nothing", true, true, DestThere::nothing, {}, {}, {}, {{"Book.m4b", destBuilt}}, true},
        {"on, folder, previous, Replace", true, true, DestThere::previousBuild, {}, {DestRebuild::replace},
         {"rebuild:Book.m4b"}, {{"Book.m4b", destBuilt}}, true, {"Book.m4b"}},
        {"on, folder, previous, Keep Both", true, true, DestThere::previousBuild, {}, {DestRebuild::keepBoth},
         {"rebuild:Book.m4b"}, {{"Book.m4b", destEarlier}, {"Book 2.m4b", destBuilt}}, true},
        {"on, folder, previous, Cancel", true, true, DestThere::previousBuild, {}, {DestRebuild::cancel},
         {"rebuild:Book.m4b"}, {{"Book.m4b", destEarlier}}, false},
        {"on, folder, foreign", true, true, DestThere::foreignFile, {}, {}, {},
         {{"Book.m4b", destEarlier}, {"Book 2.m4b", destBuilt}}, true},
        {"on, folder, moved previous", true, true, DestThere::movedPreviousBuild, {}, {},
         {"changedOutside:Book.m4b|out|Book 2.m4b"}, {{"Book.m4b", destEarlier}, {"Book 2.m4b", destBuilt}}, true},
        // Never offered for replacing: the user's file stays, nothing goes to
        // the Trash, the book goes beside it and the user is told why.
        {"on, folder, copied onto previous", true, true, DestThere::copiedOntoPreviousBuild, {},
         {DestRebuild::replace}, {"changedOutside:Book.m4b|out|Book 2.m4b"},
         {{"Book.m4b", destUsers}, {"Book 2.m4b", destBuilt}}, true},
        {"on, folder, touched previous", true, true, DestThere::touchedPreviousBuild, {}, {DestRebuild::replace},
         {"changedOutside:Book.m4b|out|Book 2.m4b"}, {{"Book.m4b", destEarlier}, {"Book 2.m4b", destBuilt}}, true},
        {"on, folder, previous rewritten in place with its time put back", true, true,
         DestThere::rewrittenPreviousBuildTimeKept, {}, {DestRebuild::replace},
         {"changedOutside:Book.m4b|out|Book 2.m4b"}, {{"Book.m4b", destRetagged}, {"Book 2.m4b", destBuilt}}, true},
        {"on, folder, library source", true, true, DestThere::libraryBookSource, {}, {}, {},
         {{"Book.m4b", destEarlier}, {"Book 2.m4b", destBuilt}}, true},
        {"on, folder, own source", true, true, DestThere::bookSource, {}, {}, {},
         {{"Book.m4b", destEarlier}, {"Book 2.m4b", destBuilt}}, true},
        {"on, panel, previous", true, false, DestThere::previousBuild, {}, {}, {"save:Book.m4b"},
         {{"Book.m4b", destBuilt}}, true},
    };
    for (const DestRow& row : rows) {
        SCOPED_TRACE(row.name);
        // All rows share one fixture, so whatever a row or arrange() can change is put back here.
        // State added to the table later needs its own reset, or one row's outcome leaks into the
        // next.
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        QDir(files->trash).removeRecursively();
        setBook({QDir(sources).filePath("01.mp3"), QDir(sources).filePath("02.mp3")});
        lastBuild.reset();
        libraryKeys.clear();
        records.clear();
        singleExport.clear();
        dialogs->shown.clear();
        soundsPlayed = 0;
        // Runs after the resets because it may set its own book, last build or library keys, which
        // they would wipe out.
        arrange(row.there);
        prefs->setValue(QStringLiteral("library.enabled"), row.library);
        useDefaultFolder = row.defaultFolder;
        dialogs->replaceAnswers = row.replaceAnswers;
        dialogs->rebuildAnswers = row.rebuildAnswers;
        // The second answer stands for a cancelled panel. Only the own-source row gets that far:
        // its first choice is refused, the panel returns and the build ends idle.
        dialogs->saveAnswers = {QUrl::fromLocalFile(QDir(out).filePath("Book.m4b")), std::nullopt};
        // The service keeps its calls across rows, so a cancelled row is checked against this
        // count and not against zero.
        const std::size_t callsBefore = service->calls.size();

        auto vm = makeBuildModel();
        vm->startBuild();
        ASSERT_TRUE(settled(*vm));

        EXPECT_EQ(dialogs->shown, row.alerts);
        EXPECT_EQ(roadListing(out), row.after);
        EXPECT_EQ(vm->state().is<ExportState::Completed>(), row.completed) << vm->state().caseName().toStdString();
        if (!row.completed) {
            EXPECT_TRUE(vm->state().is<ExportState::Idle>());
            EXPECT_EQ(service->calls.size(), callsBefore); // nothing was built
        }
        ASSERT_FALSE(singleExport.isEmpty());
        EXPECT_FALSE(singleExport.last());
        // The sound belongs to a finished book; a cancelled row stays silent.
        EXPECT_EQ(soundsPlayed, row.completed ? 1 : 0);
        QStringList trashed;
        for (const auto& [name, bytes] : roadListing(files->trash))
            trashed << name;
        // Only a recorded previous build that the user agrees to replace goes to the Trash. A
        // foreign file replaced with the library off, or any file replaced through the save panel,
        // leaves it empty.
        EXPECT_EQ(trashed, row.trash);
        // A record needs both: the library switched on and a build that completed.
        EXPECT_EQ(records.size(), row.library && row.completed ? 1 : 0);
        EXPECT_TRUE(workFolderEmpty());
        // Whatever the row did, the source file keeps its bytes.
        EXPECT_EQ(roadFileBytes(QDir(sources).filePath("01.mp3")), QByteArray("SOURCE-1"));
    }
}

// The plain name is the book's own source and every numbered name is taken, so there is nowhere to
// write. The build ends idle after a single alert, before the service is called.
TEST_F(BuildRoadFixture, NoFreeNumberedNameAsksNothingAndWritesNothing)
{
    const QString dest = QDir(out).filePath("Book.m4b");
    roadWriteFile(dest, "SRC");
    setBook({dest});
    // Fills 2 up to and including 999, the last number the search may use; one gap would let the
    // build go ahead under that name.
    for (int n = 2; n <= 999; ++n)
        roadWriteFile(QDir(out).filePath(QStringLiteral("Book %1.m4b").arg(n)), "X");
    // The first pass must leave the folder as it found it, so the second can run on the same
    // files.
    for (bool library : {false, true}) {
        SCOPED_TRACE(library);
        prefs->setValue(QStringLiteral("library.enabled"), library);
        dialogs->shown.clear();
        auto vm = makeBuildModel();
        vm->startBuild();
        ASSERT_TRUE(settled(*vm));
        EXPECT_EQ(dialogs->shown, QStringList{"noFreeName:out"});
        EXPECT_TRUE(vm->state().is<ExportState::Idle>());
        EXPECT_FALSE(singleExport.last());
        EXPECT_TRUE(service->calls.empty());
        EXPECT_EQ(roadFileBytes(dest), QByteArray("SRC"));
    }
}

// The library's books are read on a worker: the Build click returns while
// they are read, a cancel meanwhile builds and asks nothing, and a build that
// goes on still keeps off a library book's file.
TEST_F(BuildRoadFixture, LibraryBooksAreReadOffTheMainThreadAndACancelMeanwhileBuildsNothing)
{
    prefs->setValue(QStringLiteral("library.enabled"), true);
    const QString dest = QDir(out).filePath("Book.m4b");
    roadWriteFile(dest, "EARLIER");
    // Starts with no permits, so the first library read waits until the test releases one.
    QSemaphore reading;
    // Counted on a worker and read by the test's thread, hence atomic.
    std::atomic<int> reads{0};
    std::atomic<int> readsOnMainThread{0};
    // The callback holds references to this test's locals, so its reads have to be over before the
    // test returns.
    env.build.libraryBookSourceKeys = [&] {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            ++readsOnMainThread;
        // Held until the test lets go (at most a while, should the read block the test itself).
        reading.tryAcquire(1, 5000);
        // Counted after the wait, so a count of 1 means the first read has been let go and not
        // merely begun.
        ++reads;
        return QSet<QString>{ExportInputs::identity(dest)};
    };

    auto cancelled = makeBuildModel();
    cancelled->startBuild();
    // The read is still held here, so reaching this check in the progress state shows that
    // startBuild() did not wait for it.
    EXPECT_TRUE(cancelled->state().is<ExportState::Progress>());
    cancelled->cancelExport();
    // Released only after the cancel, so the library's keys arrive at a build that has already
    // been given up.
    reading.release();
    ASSERT_TRUE(roadWaitFor([&] { return reads == 1; }));
    // Waiting for the pool and then processing events lets the late result be delivered. Without
    // both, the checks below could pass simply because nothing had arrived yet.
    QThreadPool::globalInstance()->waitForDone(15000);
    QCoreApplication::processEvents();
    EXPECT_TRUE(cancelled->state().is<ExportState::Idle>());
    EXPECT_TRUE(dialogs->shown.isEmpty());
    EXPECT_TRUE(service->calls.empty());
    EXPECT_FALSE(singleExport.last());

    // This permit is there before the second build starts, so its read goes straight through.
    reading.release();
    auto built = makeBuildModel();
    built->startBuild();
    ASSERT_TRUE(settled(*built));
    EXPECT_TRUE(built->state().is<ExportState::Completed>());
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(readsOnMainThread, 0);
    EXPECT_TRUE(dialogs->shown.isEmpty());
    // The key returned by the worker marks "Book.m4b" as a library source, so the book goes beside
    // it without a question.
    EXPECT_EQ(roadListing(out), (DestListing{{"Book.m4b", "EARLIER"}, {"Book 2.m4b", "BUILT"}}));
}

TEST_F(BuildRoadFixture, SourceRefusalIsLoggedAndIgnoresLetterCaseAndLinks)
{
    // The default folder holds a link to the book's source under the output name.
    const QString real = QDir(sources).filePath("Book.m4b");
    roadWriteFile(real, "SRC");
    setBook({real});
    // Writing through this link would destroy the source itself. The link therefore has to count
    // as the file it points to, which sends the book to "Book 2.m4b".
    QFile::link(real, QDir(out).filePath("Book.m4b"));
    ExportDiagnosticLogger::shared().startSilentSession();
    auto vm = makeBuildModel();
    vm->startBuild();
    ASSERT_TRUE(settled(*vm));
    EXPECT_TRUE(vm->state().is<ExportState::Completed>());
    EXPECT_EQ(roadFileBytes(real), QByteArray("SRC"));
    EXPECT_EQ(roadFileBytes(QDir(out).filePath("Book 2.m4b")), QByteArray("BUILT"));
}

TEST_F(BuildRoadFixture, SplitAndPerChapterOutputsUseFolderPanelsAndStoreTheCustomFormat)
{
    auto vm = makeBuildModel();
    vm->setSelectedTab(ExportViewModel::ExportTab::custom);
    // The settings are a copy, changed and handed back whole; the same copy is carried on into the
    // second build below.
    ExportSettings s = vm->settings();
    s.outputFormat = OutputFormat::mp3;
    vm->setSettings(s);
    // No folder answer is queued, which counts as a cancel. The chosen format is stored all the
    // same, as the preference check shows.
    vm->startBuild(); // panel cancelled
    ASSERT_TRUE(settled(*vm));
    EXPECT_EQ(dialogs->shown, QStringList{"multiFileFolder"});
    EXPECT_EQ(prefs->value("CustomOutputFormat").toString(), QStringLiteral("mp3"));
    EXPECT_TRUE(vm->state().is<ExportState::Idle>());
    EXPECT_FALSE(singleExport.last());

    // Split parts go to the folder panel even with a default folder.
    s.outputFormat = OutputFormat::m4b;
    s.splitMode = SplitMode::byDuration;
    s.splitHours = 1;
    vm->setSettings(s);
    dialogs->shown.clear();
    // This time the panel gets an answer, so the split build can run to its end.
    dialogs->folderAnswers = {QUrl::fromLocalFile(out)};
    vm->startBuild();
    ASSERT_TRUE(settled(*vm));
    EXPECT_EQ(dialogs->shown, QStringList{"splitFolder"});
    ASSERT_TRUE(vm->state().is<ExportState::Completed>());
    // An ASSERT because calling back() on an empty container is undefined.
    ASSERT_FALSE(service->calls.empty());
    // Only the split build hands the book's own sources to the service to protect.
    EXPECT_EQ(service->calls.back().protectedIds,
              ExportInputs::pathKeySet({QUrl::fromLocalFile(QDir(sources).filePath("01.mp3")),
                                        QUrl::fromLocalFile(QDir(sources).filePath("02.mp3"))}));
}

// A split build is recorded with one output per part, while a build that writes a folder is
// recorded as that single folder.
TEST_F(BuildRoadFixture, LibraryRecordOfSplitAndPerChapterBuilds)
{
    prefs->setValue(QStringLiteral("library.enabled"), true);
    auto vm = makeBuildModel();
    ExportSettings s = vm->settings();
    s.splitMode = SplitMode::byDuration;
    s.splitHours = 1;
    vm->setSettings(s);
    dialogs->folderAnswers = {QUrl::fromLocalFile(out)};
    vm->startBuild();
    ASSERT_TRUE(settled(*vm));
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].first.bookID, bookID);
    // Two parts at one hour each; the second one carries its number in the file name.
    ASSERT_EQ(records[0].second.size(), 2);
    EXPECT_EQ(records[0].second[1].first.fileName(), QStringLiteral("Book - Part 2.m4b"));
    EXPECT_EQ(justBuilt, QList<QUuid>{bookID});

    // Emptied so that the single record expected below can only come from the second build.
    records.clear();
    s.splitMode = SplitMode::off;
    s.outputFormat = OutputFormat::m4a;
    vm->setSettings(s);
    // The first build had its own folder answer; the second asks again and needs another.
    dialogs->folderAnswers = {QUrl::fromLocalFile(out)};
    vm->startBuild();
    ASSERT_TRUE(settled(*vm));
    ASSERT_EQ(records.size(), 1);
    ASSERT_EQ(records[0].second.size(), 1);
    // The record names the "Book" folder inside the chosen one, not the files in it.
    EXPECT_EQ(records[0].second[0].first, QUrl::fromLocalFile(QDir(out).filePath("Book")));
    EXPECT_EQ(records[0].second[0].second, BuildRecord::Output::Kind::folder);
}

// The previous build the user chose to replace is changed by another program
// while the new one is built: installing leaves it and puts the book beside it.
TEST_F(BuildRoadFixture, APreviousBuildChangedDuringTheBuildIsNotTrashed)
{
    prefs->setValue(QStringLiteral("library.enabled"), true);
    const QString dest = QDir(out).filePath(QStringLiteral("Book.m4b"));
    roadWriteFile(dest, destEarlier);
    lastBuild = builtRecordOf(dest);
    dialogs->rebuildAnswers = {DestRebuild::replace};
    // Holds the build open inside the service until succeed() is called, which gives the test time
    // to change the file.
    service->autoFinish = false;

    auto vm = makeBuildModel();
    vm->startBuild();
    // Once the service has been called, the Replace question is already answered. The write below
    // therefore falls between the user's consent and the installing of the new book.
    ASSERT_TRUE(roadWaitFor([&] { return service->calls.size() == 1; }));
    roadWriteFile(dest, destUsers);
    service->succeed(0);
    ASSERT_TRUE(settled(*vm));

    EXPECT_EQ(dialogs->shown, (QStringList{"rebuild:Book.m4b", "changedOutside:Book.m4b|out|Book 2.m4b"}));
    EXPECT_EQ(roadListing(out), (DestListing{{"Book.m4b", destUsers}, {"Book 2.m4b", destBuilt}}));
    // The consent was for the earlier bytes, so the changed file is not moved to the Trash either.
    EXPECT_TRUE(roadListing(files->trash).empty());
    ASSERT_TRUE(vm->state().is<ExportState::Completed>()) << vm->state().caseName().toStdString();
    ASSERT_EQ(records.size(), 1);
    // The record has to name the file really written, or the next rebuild would look for this book
    // under the wrong name. value(0) gives a default entry when the list is empty, so the check
    // fails without a crash.
    EXPECT_EQ(records[0].second.value(0).first, QUrl::fromLocalFile(QDir(out).filePath("Book 2.m4b")));
}

// The book's last build went beside a file changed outside Tolvane ("Book
// 2.m4b", recorded as the last build); the changed file still holds the
// plain name. The next rebuild finds the last build at its numbered name and
// offers to replace it there; Keep Both goes on to the next free name. No
// byte-identical copy of the book piles up.
TEST_F(BuildRoadFixture, ARebuildFindsTheLastBuildAtItsNumberedName)
{
    prefs->setValue(QStringLiteral("library.enabled"), true);
    const QString plain = QDir(out).filePath(QStringLiteral("Book.m4b"));
    const QString numbered = QDir(out).filePath(QStringLiteral("Book 2.m4b"));
    struct Row {
        const char* name;
        DestRebuild answer;
        DestListing after;
    };
    // Replace frees the numbered name and the new book takes it again. Keep Both leaves "Book
    // 2.m4b" in place, so the next free number is 3.
    const Row rows[] = {
        {"Replace", DestRebuild::replace, {{"Book.m4b", destUsers}, {"Book 2.m4b", destBuilt}}},
        {"Keep Both", DestRebuild::keepBoth,
         {{"Book.m4b", destUsers}, {"Book 2.m4b", destEarlier}, {"Book 3.m4b", destBuilt}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        QDir(files->trash).removeRecursively();
        records.clear();
        dialogs->shown.clear();
        roadWriteFile(plain, destUsers);
        roadWriteFile(numbered, destEarlier);
        // The record points at the numbered file; the plain name holds bytes that no record
        // covers.
        lastBuild = builtRecordOf(numbered);
        dialogs->rebuildAnswers = {row.answer};

        auto vm = makeBuildModel();
        vm->startBuild();
        ASSERT_TRUE(settled(*vm));

        // The one question is about the numbered file; the changed file under the plain name
        // brings no alert of its own.
        EXPECT_EQ(dialogs->shown, (QStringList{"rebuild:Book 2.m4b"}));
        EXPECT_EQ(roadListing(out), row.after);
        ASSERT_TRUE(vm->state().is<ExportState::Completed>()) << vm->state().caseName().toStdString();
    }
}

// Wherever the book does not take the name it was to take, the completion
// says which file it wrote and that the name holds another file: the book's
// own source under the name (the built file opened as its own book), a
// file changed during the build. A book that took its name says nothing more.
TEST_F(DestinationTable, TheCompletionSaysWhichFileABookWentToInsteadOfItsName)
{
    struct Row {
        const char* name;
        DestThere there;
        bool changedDuringTheBuild;
        std::optional<QString> savedAs;
    };
    const Row rows[] = {
        {"its own source under the name", DestThere::bookSource, false, QStringLiteral("Book 2.m4b")},
        {"a file put under the name during the build", DestThere::nothing, true, QStringLiteral("Book 2.m4b")},
        {"a free name", DestThere::nothing, false, std::nullopt},
    };
    prefs->setValue(QStringLiteral("library.enabled"), true);
    const QString dest = QDir(out).filePath(QStringLiteral("Book.m4b"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Resets only what these rows touch. A row using another DestThere value may also need the
        // library keys, the Trash or the moved folder cleared, as in the large table.
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        setBook({QDir(sources).filePath("01.mp3"), QDir(sources).filePath("02.mp3")});
        lastBuild.reset();
        dialogs->shown.clear();
        arrange(row.there);
        // Only the row that changes the folder during the build holds the service open; the others
        // finish by themselves.
        service->autoFinish = !row.changedDuringTheBuild;
        const std::size_t callsBefore = service->calls.size();
        auto vm = makeBuildModel();
        vm->startBuild();
        if (row.changedDuringTheBuild) {
            ASSERT_TRUE(roadWaitFor([&] { return service->calls.size() > callsBefore; }));
            roadWriteFile(dest, destUsers);
            // The count taken before the build is also the index of the new call: with one earlier
            // call, the new one is number 1, counting from zero.
            service->succeed(callsBefore);
        }
        ASSERT_TRUE(settled(*vm));
        const auto* completed = vm->state().get<ExportState::Completed>();
        // get() yields null in any other state, so this has to hold before the fields are read.
        ASSERT_TRUE(completed) << vm->state().caseName().toStdString();
        if (row.savedAs) {
            EXPECT_EQ(completed->url.fileName(), *row.savedAs);
            // requestedURL is set only when the book went somewhere other than its name, and it
            // must be present before it is dereferenced.
            ASSERT_TRUE(completed->requestedURL);
            EXPECT_EQ(completed->requestedURL->fileName(), QStringLiteral("Book.m4b"));
            EXPECT_EQ(ExportCompletedView::savedAsText(completed->url, *completed->requestedURL),
                      QStringLiteral("Saved as \u201cBook 2.m4b\u201d: \u201cBook.m4b\u201d holds another file, "
                                     "which stays as it is."));
        } else {
            EXPECT_EQ(completed->url.fileName(), QStringLiteral("Book.m4b"));
            // Left empty when the book took its name, so there is nothing for the completion to
            // explain.
            EXPECT_FALSE(completed->requestedURL);
        }
    }
    service->autoFinish = true;
}

// What the alert says, in English: the file was changed outside Tolvane and
// stays; where the new book went. Nothing about an interruption.
TEST(ChangedOutsideTexts, SayWhatHappenedAndWhereTheBookWent)
{
    EXPECT_EQ(ChangedOutsideTexts::title(), QStringLiteral("Changed outside Tolvane"));
    EXPECT_EQ(ChangedOutsideTexts::message(),
              QStringLiteral("Tolvane replaces only the files it built, as it built them. Another program has changed "
                             "these since, so they stay as they are and the new book is saved beside them."));
    // The arguments are the file that stays, the new book's name and then the folder. The
    // fixture's "changedOutside" entries put the folder in the middle, so the two orders are
    // easily mixed up.
    EXPECT_EQ(ChangedOutsideTexts::item(QStringLiteral("gui.m4b"), QStringLiteral("gui 2.m4b"), QStringLiteral("out")),
              QStringLiteral("\u201cgui.m4b\u201d in \u201cout\u201d stays; the new book is \u201cgui 2.m4b\u201d."));
}
