/*
 * Checks reverting an open book to what a fresh import of its sources gives. The tests use real
 * persistence in a temporary folder and real audio files. The fixture imports generated tones,
 * stores the result as a book built at revision 3, opens it and makes one saved edit, so each test
 * that calls makeBook starts at revision 4 with a chapter titled "Edited". A test then disturbs
 * one thing, such as a source file, the chapter sheet or the write to disk, runs the revert, and
 * compares the outcome with the editor, the coordinator and the record on disk.
 */
#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "book/BookmarksUndoManager.h"
#include "book/ChapterEditCommands.h"
#include "book/ChapterViewModel.h"
#include "import/AudioMetadataService.h"
#include "library/LibraryPersistence.h"
#include "platform/CancellationToken.h"
#include "platform/DelayClock.h"
#include "support/TestMedia.h"
#include "ui/library/ActiveBookCoordinator.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace revert_test {

using Outcome = ActiveBookCoordinator::RevertOutcome;
using Kind = ActiveBookCoordinator::RevertOutcome::Kind;
using Blocker = ActiveBookCoordinator::RevertBlocker;
using Exclusive = ActiveBookCoordinator::ExclusiveOperation;

// The real persistence, with book records that can be made to fail.
class RevertBackend : public PersistenceStoreBackend {
public:
    using PersistenceStoreBackend::PersistenceStoreBackend;
    // While this is set, a book write ends at once with a failure and does not reach the base
    // class, so the record on disk keeps its last saved content.
    bool failWrites = false;
    QFuture<LibraryOutcome<bool>> writeBook(const BookStateDTO& state) override
    {
        if (failWrites)
            return QtFuture::makeReadyFuture(
                LibraryOutcome<bool>{std::nullopt, LibraryFailure{QStringLiteral("disk full"), std::nullopt}});
        return PersistenceStoreBackend::writeBook(state);
    }
};

// Runs the Qt event loop while waiting, so work delivered to this thread can still complete. A
// task that takes longer than 60 seconds is recorded as a test failure.
template <class T>
T waitFor(const AsyncTask<T>& task)
{
    EXPECT_TRUE(QTest::qWaitFor([&] { return task.isDone(); }, 60000));
    return task.result();
}

QStringList titlesOf(const QList<Bookmark>& bookmarks)
{
    QStringList out;
    for (const Bookmark& b : bookmarks)
        out.append(b.title);
    return out;
}

// The whole outcome is compared, zeros included, so a refusal that also reported unreadable files
// would not match.
Outcome refusedWith(Blocker why)
{
    return Outcome{Kind::refused, 0, why, 0, 0};
}

// Five short tones made once for every test of this file.
class RevertTest : public ::testing::Test {
protected:
    // The 3-second file serves books with a single source, whose chapter sheet places a second
    // chapter at one second; that point has to lie inside the audio. Tests work on copies, so a
    // test that damages a source leaves this shared set intact for the others.
    static void SetUpTestSuite()
    {
        media = new QTemporaryDir();
        for (int i = 1; i <= 5; ++i)
            ASSERT_TRUE(TestMedia::makeTone(media->filePath(QStringLiteral("tone%1.mp3").arg(i)), 1.0));
        ASSERT_TRUE(TestMedia::makeTone(media->filePath(QStringLiteral("long.mp3")), 3.0));
    }
    static void TearDownTestSuite()
    {
        delete media;
        media = nullptr;
    }

    void SetUp() override
    {
        settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
        // The store writes through the backend, while the tests read through this object directly.
        // Checks of the disk therefore see what was really saved and not what the store remembers.
        persistence = std::make_unique<LibraryPersistence>(dir.filePath(QStringLiteral("Library")), false);
        backend = std::make_shared<RevertBackend>(*persistence);
        store = std::make_unique<LibraryStore>(backend, 700ms, std::make_shared<ManualDelayClock>());
        store->setMountedTest([](const QString&) { return true; });
        editor = ActiveBookCoordinator::Editor{std::make_shared<BookmarksStore>(), std::make_shared<BookMetadataStore>(),
                                               std::make_shared<ChapterViewModel>(), std::make_shared<BookmarksUndoManager>()};
        // The coordinator keeps raw pointers to the store and settings, so it is declared after
        // them and destroyed first. The two callbacks append a word each to the same log, which
        // lets a test check both whether they ran and in which order.
        coordinator = std::make_unique<ActiveBookCoordinator>(
            store.get(), editor, ActiveBookCoordinator::Importer{[this] { return importing; }, [this] { ++importCancels; }},
            [this] { log += QStringLiteral("stop;"); }, [this] { log += QStringLiteral("close;"); }, settings.get());
        // No repair of broken test files through ffmpeg.
        coordinator->setRevertMetadataService([] {
            AudioMetadataService::Options options;
            options.repairer = [](const QString&) { return std::optional<QString>(); };
            return std::make_shared<const AudioMetadataService>(options);
        });
    }

    // Copies `tones` into the book folder, imports them and opens the result
    // as a library book that was built at revision 3 and edited once since.
    void makeBook(int tones, const QByteArray& cue = {})
    {
        const QString folder = dir.filePath(QStringLiteral("Book"));
        QDir().mkpath(folder);
        QList<QUrl> urls;
        for (int i = 1; i <= tones; ++i) {
            const QString name = tones == 1 ? QStringLiteral("long.mp3") : QStringLiteral("tone%1.mp3").arg(i);
            // The number is padded to two digits, so 1 becomes 01.mp3. A chapter sheet is written
            // as 01.cue and so shares its base name with the first audio file.
            const QString path = folder + QStringLiteral("/%1.mp3").arg(i, 2, 10, QLatin1Char('0'));
            ASSERT_TRUE(QFile::copy(media->filePath(name), path));
            urls.append(QUrl::fromLocalFile(path));
        }
        if (!cue.isEmpty()) {
            QFile sheet(folder + QStringLiteral("/01.cue"));
            ASSERT_TRUE(sheet.open(QIODevice::WriteOnly));
            sheet.write(cue);
        }
        HeadlessBookImporter::Request request;
        request.urls = urls;
        request.bookID = QUuid::createUuid();
        request.createdAt = created;
        const HeadlessBookImporter::Outcome imported = waitFor(HeadlessBookImporter::makeBook(request, coordinator.get()));
        ASSERT_TRUE(imported.ok());
        book = imported.book->state;
        ExportSettings exportSettings;
        // An unusual value, so that settings reset by a revert would differ from the ones stored
        // here.
        exportSettings.splitSizeMB = 77;
        book.settings = exportSettings;
        BuildRecord build;
        build.format = OutputFormat::m4b;
        build.builtRevision = 3;
        build.date = created;
        build.outputs = {BuildRecord::Output{QUrl::fromLocalFile(dir.filePath(QStringLiteral("Out.m4b"))), std::nullopt,
                                             BuildRecord::Output::Kind::file}};
        book.lastBuild = build;
        // Both revisions equal the one in the build record, which makes the book unedited since
        // its build until the rename below.
        book.revision = 3;
        book.builtRevision = 3;
        sources = urls;
        ASSERT_TRUE(waitFor(store->createBook(book, urls)).ok());
        ASSERT_EQ(waitFor(coordinator->switchTo(book.id)).kind, ActiveBookCoordinator::SwitchResult::Kind::switched);

        // One edit: a renamed chapter, undoable.
        const Bookmark& first = editor.bookmarks->bookmarks().front();
        editor.undoManager->execute(
            std::make_shared<EditBookmarkCommand>(editor.bookmarks, first.id, first.title, QStringLiteral("Edited")));
        // The revision goes from 3 to 4 while the built revision stays at 3. The state is then
        // flushed explicitly, because the store's save delay runs on a manual clock that no test
        // here advances; without the flush the disk would still hold revision 3.
        coordinator->noteEdit();
        ASSERT_EQ(coordinator->currentRevision(), 4);
        ASSERT_TRUE(waitFor(store->flushPendingSave(book.id, *coordinator->captureState())) == std::nullopt);
        // Opening the book may have run the callbacks too. Emptying the log leaves only what the
        // revert adds.
        log.clear();
    }

    Outcome revert(std::shared_ptr<const CancellationToken> cancellation = nullptr)
    {
        return waitFor(coordinator->revertToImport(book.id, false, std::nullopt, std::move(cancellation)));
    }

    // Nothing of the open book or its record moved.
    void expectUnchanged()
    {
        // The renamed title and the undo entry prove that the edit survived in memory, revision 4
        // on disk that nothing was written over it. The empty log shows that neither callback ran,
        // so a revert that fails early must not disturb the user's open book.
        EXPECT_EQ(titlesOf(editor.bookmarks->bookmarks()).front(), QStringLiteral("Edited"));
        EXPECT_EQ(coordinator->currentRevision(), 4);
        EXPECT_TRUE(editor.undoManager->canUndo());
        EXPECT_EQ(persistence->readBook(book.id).revision, 4);
        EXPECT_FALSE(coordinator->exclusiveOperation().has_value());
        EXPECT_TRUE(log.isEmpty());
    }

    static inline QTemporaryDir* media = nullptr;
    // A fixed moment in the past, so a kept creation time can be compared exactly and a new edit
    // time is sure to be later.
    const QDateTime created = QDateTime::fromSecsSinceEpoch(1735689600, Qt::UTC);
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<LibraryPersistence> persistence;
    std::shared_ptr<RevertBackend> backend;
    std::unique_ptr<LibraryStore> store;
    ActiveBookCoordinator::Editor editor;
    std::unique_ptr<ActiveBookCoordinator> coordinator;
    bool importing = false;
    int importCancels = 0;
    QString log;
    BookStateDTO book;
    QList<QUrl> sources;
};

TEST_F(RevertTest, ACleanRevertKeepsTheBooksIdentityAndCountsAsOneEdit)
{
    makeBook(5);
    const QStringList imported = titlesOf(book.bookmarks);
    // Counted from here because importing and opening the book may already have cancelled imports;
    // the revert itself must add exactly one.
    const int cancelsBefore = importCancels;
    const Outcome outcome = revert();
    EXPECT_EQ(outcome, (Outcome{Kind::reverted, 5, std::nullopt, 0, 0}));

    EXPECT_EQ(titlesOf(editor.bookmarks->bookmarks()), imported);
    EXPECT_EQ(coordinator->currentBookID(), std::optional<QUuid>(book.id));
    // The revert goes forward from 4 to 5 instead of back to 3. With the built revision still at
    // 3, the book counts as changed since its build, although its chapters match the import again.
    EXPECT_EQ(coordinator->currentRevision(), 5);
    EXPECT_EQ(coordinator->currentBuiltRevision(), 3);
    EXPECT_EQ(coordinator->currentSettings(), book.settings);
    EXPECT_EQ(coordinator->currentLastBuild(), book.lastBuild);
    EXPECT_EQ(coordinator->currentCreatedAt(), created);
    EXPECT_GT(coordinator->currentEditedAt(), created);
    EXPECT_FALSE(editor.undoManager->canUndo());
    EXPECT_FALSE(coordinator->exclusiveOperation().has_value());
    EXPECT_EQ(coordinator->currentSourceURLs(), sources);
    // The order matters here: the fourth constructor callback runs before the third, each of them
    // once.
    EXPECT_EQ(log, QStringLiteral("close;stop;"));
    EXPECT_EQ(importCancels, cancelsBefore + 1);

    const BookStateDTO stored = persistence->readBook(book.id);
    EXPECT_EQ(stored.id, book.id);
    EXPECT_EQ(titlesOf(stored.bookmarks), imported);
    EXPECT_EQ(stored.revision, 5);
    EXPECT_EQ(stored.builtRevision, 3);
    EXPECT_EQ(stored.settings, book.settings);
    EXPECT_EQ(stored.createdAt, created);
    EXPECT_EQ(store->summary(book.id)->revision, 5);
}

TEST_F(RevertTest, OneUnreadableSourceOfFiveChangesNothing)
{
    makeBook(5);
    // This is 03.mp3, the third of five sources. Its audio is replaced by 4096 letters, so it
    // still exists but cannot be read as sound.
    QFile broken(sources[2].toLocalFile());
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write(QByteArray(4096, 'x'));
    // Closing flushes the buffered bytes, so the revert reads the damaged content and not an empty
    // file.
    broken.close();
    // The last two numbers are the unreadable and the total sources. One bad file out of five is
    // enough to drop the whole revert, because a partial result would lose chapters.
    EXPECT_EQ(revert(), (Outcome{Kind::partiallyUnreadable, 0, std::nullopt, 1, 5}));
    expectUnchanged();
}

TEST_F(RevertTest, ASourceReadOnlyThroughARepairedCopyChangesNothing)
{
    makeBook(5);
    const QString repairs = dir.filePath(QStringLiteral("repairs"));
    const QString damaged = sources[1].toLocalFile();
    // Replaces the service from the fixture with one where a repair succeeds. The strings are
    // captured by value, so the closures do not depend on this test's local variables.
    coordinator->setRevertMetadataService([repairs, damaged] {
        AudioMetadataService::Options options;
        options.durableRepairFolder = repairs;
        // Only the original path is reported as broken. The repaired copy has another path and
        // goes through the normal loader, so the file is readable, but only by way of the copy.
        options.loader = [damaged](const QUrl& url, const std::atomic<bool>& cancelled) -> LoadOneResult {
            if (url.toLocalFile() == damaged)
                return {std::nullopt, TrackLoadOutcome::FailureReason::brokenAudioStream};
            return AudioMetadataService::loadFileTrack(url, cancelled);
        };
        options.repairer = [repairs](const QString& path) -> std::optional<QString> {
            QDir().mkpath(repairs + QStringLiteral("/work"));
            const QString copy = repairs + QStringLiteral("/work/") + QFileInfo(path).fileName();
            return QFile::copy(path, copy) ? std::optional<QString>(copy) : std::nullopt;
        };
        return std::make_shared<const AudioMetadataService>(options);
    });
    // A successful repair still ends the revert, with its own outcome kind, so the book's tracks
    // do not come to point at the copy.
    EXPECT_EQ(revert(), Outcome::of(Kind::repairCopy));
    expectUnchanged();
}

TEST_F(RevertTest, AChapterLayoutFromALostChapterFileIsRefused)
{
    // Sheet times are minutes, seconds and frames, so 00:01:00 is one second. The single 3-second
    // source is split there into a chapter of one second and one of two.
    const QByteArray cue = "TITLE \"Book\"\n  TRACK 01 AUDIO\n    TITLE \"Sheet One\"\n    INDEX 01 00:00:00\n"
                           "  TRACK 02 AUDIO\n    TITLE \"Sheet Two\"\n    INDEX 01 00:01:00\n";
    makeBook(1, cue);
    ASSERT_EQ(titlesOf(book.bookmarks), (QStringList{"Sheet One", "Sheet Two"}));
    ASSERT_TRUE(book.bookmarks.front().isSidecarChapter);

    // Found again, the chapter file gives its layout back.
    EXPECT_EQ(revert().kind, Kind::reverted);
    EXPECT_EQ(titlesOf(editor.bookmarks->bookmarks()), (QStringList{"Sheet One", "Sheet Two"}));

    // Taken after the first revert, which already moved the revision on and removed the "Edited"
    // title. For that reason expectUnchanged does not fit here and the comparison uses this state.
    const BookStateDTO before = *coordinator->captureState();
    ASSERT_TRUE(QFile::remove(dir.filePath(QStringLiteral("Book/01.cue"))));
    log.clear();
    // The audio is still readable, but without the sheet a new import could not give the two
    // chapters back. The revert is refused instead of collapsing them.
    EXPECT_EQ(revert(), refusedWith(Blocker::sidecar));
    EXPECT_EQ(coordinator->captureState()->bookmarks, before.bookmarks);
    EXPECT_EQ(coordinator->currentRevision(), before.revision);
    EXPECT_FALSE(coordinator->exclusiveOperation().has_value());
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(RevertTest, ACancelledReadReleasesTheClaimAndChangesNothing)
{
    makeBook(2);
    // The token is cancelled before the revert begins, so the outcome does not depend on how fast
    // the files are read.
    auto token = std::make_shared<ManualCancellationToken>();
    token->cancel();
    EXPECT_EQ(revert(token), Outcome::of(Kind::cancelled));
    expectUnchanged();
}

TEST_F(RevertTest, AFailedSavePutsThePreviousBookBack)
{
    makeBook(2);
    const QList<Bookmark> before = editor.bookmarks->bookmarks();
    // Set only after makeBook, whose own writes must succeed. The files are read normally, and the
    // revert fails at the last step, when the new state is saved.
    backend->failWrites = true;
    EXPECT_EQ(revert(), Outcome::of(Kind::saveFailed));
    EXPECT_EQ(editor.bookmarks->bookmarks(), before);
    EXPECT_EQ(editor.chapters->tracks().size(), 2);
    EXPECT_EQ(coordinator->currentRevision(), 4);
    EXPECT_EQ(coordinator->currentBuiltRevision(), 3);
    // Bookmarks and revisions come back, but the undo history does not. This is the difference
    // from the earlier failures, where expectUnchanged still finds an undo entry.
    EXPECT_FALSE(editor.undoManager->canUndo());
    EXPECT_FALSE(coordinator->exclusiveOperation().has_value());
    backend->failWrites = false;
    EXPECT_EQ(persistence->readBook(book.id).revision, 4);
    // The state kept for a retry is the previous one, not the reverted one.
    waitFor(store->saveNow());
    // Writes work again at this point. Had the reverted state been kept for the retry, the record
    // would now hold revision 5 and the imported title.
    EXPECT_EQ(persistence->readBook(book.id).revision, 4);
    EXPECT_EQ(titlesOf(persistence->readBook(book.id).bookmarks).front(), QStringLiteral("Edited"));
}

TEST_F(RevertTest, TheGuardsComeFirstInTheirOrderAndTouchNothing)
{
    makeBook(2);
    // Marks one source as unresolved and every volume as unmounted. The path alone then decides
    // between missing and offline.
    const auto unreachable = [this](SourceReachability::Status status) {
        // A gone file on the system volume is missing; one on an unmounted disk is offline.
        const QUrl url = status == SourceReachability::Status::missing
                             ? sources.front()
                             : QUrl::fromLocalFile(QStringLiteral("/media/tester/Gone/01.mp3"));
        store->setMountedTest([](const QString&) { return false; });
        store->applyReachability(book.id, {{url, BookmarkVault::ResolvedSource{url, false, false}}});
    };
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QUuid book;
        bool queued;
        Outcome expected;
    };
    const QUuid other = QUuid::createUuid();
    // Several rows set up two obstacles at once and expect the one that is tested first: import
    // before export, attention before no sources, no sources before offline, and a missing source
    // before the queue. Swapping two such guards in the coordinator makes the matching row fail.
    const QList<Case> cases{
        {"another book", [] {}, other, false, Outcome::of(Kind::notActive)},
        {"an import runs (before the export test)", [&] {
             importing = true;
             coordinator->setSingleExportTest([] { return true; });
         }, book.id, false, Outcome::of(Kind::busyImporting)},
        {"a single export runs", [&] { coordinator->setSingleExportTest([] { return true; }); }, book.id, false,
         Outcome::of(Kind::busyExporting)},
        {"attention comes before no sources", [&] {
             store->markNeedsAttention(book.id);
             editor.bookmarks->setBookmarks({});
         }, book.id, false, refusedWith(Blocker::attention)},
        {"no sources comes before offline", [&] {
             editor.bookmarks->setBookmarks({});
             unreachable(SourceReachability::Status::offline);
         }, book.id, false, refusedWith(Blocker::noSources)},
        {"offline", [&] { unreachable(SourceReachability::Status::offline); }, book.id, false,
         refusedWith(Blocker::unavailable)},
        {"missing", [&] { unreachable(SourceReachability::Status::missing); }, book.id, true,
         refusedWith(Blocker::unavailable)},
        {"queued", [] {}, book.id, true, refusedWith(Blocker::queued)},
        {"another operation holds the book", [&] {
             ASSERT_TRUE(coordinator->beginExclusiveOperation(Exclusive::addingBooks, std::nullopt));
         }, book.id, false, Outcome::of(Kind::busy)},
    };
    // Saved before a row changes anything, because rows mark the book for attention and empty its
    // chapter list. Both are put back after each row.
    const BookStateDTO original = *coordinator->captureState();
    const std::vector<LibraryBookSummary> summaries = store->summaries();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const Outcome outcome = waitFor(coordinator->revertToImport(c.book, c.queued));
        EXPECT_EQ(outcome, c.expected);
        EXPECT_TRUE(log.isEmpty());
        EXPECT_EQ(coordinator->currentRevision(), 4);
        // Another operation's claim stays; none of the refusals made one.
        EXPECT_EQ(coordinator->exclusiveOperation(),
                  c.expected.kind == Kind::busy ? std::optional<Exclusive>(Exclusive::addingBooks) : std::nullopt);

        // Undoes whatever the row arranged, including rows that made no claim. Restoring the
        // summaries removes the attention mark, and the empty reachability result removes the
        // unresolved source; otherwise an earlier guard would answer for all later rows.
        coordinator->endExclusiveOperation(Exclusive::addingBooks);
        importing = false;
        coordinator->setSingleExportTest([] { return false; });
        store->setSummaries(summaries);
        store->applyReachability(book.id, {});
        editor.bookmarks->setBookmarks(original.bookmarks);
    }
}

} // namespace revert_test
