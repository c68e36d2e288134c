/*
 * Checks how an open book follows its files after they moved from one folder to another. The
 * fixture joins a real library store and coordinator to a fake backend, opens book A from /Old,
 * and then sets the backend up as if a relink had already led its record to /New. Each test hands
 * the coordinator a list of moves and compares the editor's paths, the URLs under access and the
 * calls that reached the backend. Covered are the relink that is applied, the conditions that turn
 * it away, and a switch to another book that overtakes it halfway.
 */
#include "FakeLibraryBackend.h"

#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "book/BookmarksUndoManager.h"
#include "book/ChapterEditCommands.h"
#include "book/ChapterViewModel.h"
#include "library/LibrarySummaryBuilder.h"
#include "platform/DelayClock.h"
#include "ui/library/ActiveBookCoordinator.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace relinked_state_test {

using Move = LibraryPathRemapper::Move;

Track relinkTrack(const QString& path)
{
    return Track(TrackFields{.id = QUuid::createUuid(), .url = QUrl::fromLocalFile(path), .title = path, .duration = 30});
}

// Builds a book of two 30-second chapters with one track each, so the folder /Old/A gives
// /Old/A/01.mp3 and /Old/A/02.mp3, the second starting at 30 where the first ends. Revision 4 and
// built revision 2 differ, so a test notices when either is reset or copied over the other.
BookStateDTO relinkBook(const QString& folder)
{
    Bookmark one;
    one.title = QStringLiteral("One");
    one.tracks = {relinkTrack(folder + QStringLiteral("/01.mp3"))};
    one.duration = 30;
    Bookmark two;
    two.title = QStringLiteral("Two");
    two.tracks = {relinkTrack(folder + QStringLiteral("/02.mp3"))};
    two.startOffset = 30;
    two.duration = 30;
    BookSnapshot metadata;
    metadata.title = folder;
    BookStateDTO state = BookStateDTO::makeNew({one, two}, metadata);
    state.revision = 4;
    state.builtRevision = 2;
    return state;
}

class RelinkedStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
        backend = std::make_shared<FakeLibraryBackend>();
        store = std::make_unique<LibraryStore>(backend, 700ms, std::make_shared<ManualDelayClock>());
        store->setMountedTest([](const QString&) { return true; });
        editor = ActiveBookCoordinator::Editor{std::make_shared<BookmarksStore>(), std::make_shared<BookMetadataStore>(),
                                               std::make_shared<ChapterViewModel>(), std::make_shared<BookmarksUndoManager>()};
        // The coordinator receives raw pointers to the store and the settings, so both must
        // outlive it. The member order below ensures this, because members are destroyed in
        // reverse order of declaration. The import flag is read through a lambda at call time, so
        // a test can flip it after setup.
        coordinator = std::make_unique<ActiveBookCoordinator>(
            store.get(), editor, ActiveBookCoordinator::Importer{[this] { return importing; }, [] {}}, [] {}, [] {},
            settings.get());
        bookA = relinkBook(QStringLiteral("/Old/A"));
        bookB = relinkBook(QStringLiteral("/Old/B"));
        backend->stored.insert(bookA.id, bookA);
        backend->stored.insert(bookB.id, bookB);
        store->setSummaries({LibrarySummaryBuilder::summary(bookA, {}, false), LibrarySummaryBuilder::summary(bookB, {}, false)});
        // Only the first file of each book is granted, so after a switch the coordinator holds one
        // URL. Later access counts start from that one.
        backend->accessible.insert(bookA.id, {QUrl::fromLocalFile(QStringLiteral("/Old/A/01.mp3"))});
        backend->accessible.insert(bookB.id, {QUrl::fromLocalFile(QStringLiteral("/Old/B/01.mp3"))});
        auto opened = coordinator->switchTo(bookA.id);
        EXPECT_TRUE(opened.isDone());
        // Where the rewritten bookmarks now lead.
        backend->accessible.insert(bookA.id, {QUrl::fromLocalFile(QStringLiteral("/New/A/01.mp3")),
                                              QUrl::fromLocalFile(QStringLiteral("/New/A/02.mp3"))});
        backend->probes.insert(bookA.id, {{QUrl::fromLocalFile(QStringLiteral("/New/A/01.mp3")), true, std::nullopt}});
    }

    QStringList editorPaths() const
    {
        QStringList out;
        for (const Bookmark& b : editor.bookmarks->bookmarks())
            for (const Track& t : b.tracks)
                out.append(t.url().toLocalFile());
        return out;
    }

    // Puts a command on the undo stack without altering the book, since the title is replaced by
    // itself. A cleared undo history then shows up while the content stays comparable. The editor
    // must hold at least one chapter, because front() on an empty list is undefined.
    void makeUndoable()
    {
        const Bookmark& first = editor.bookmarks->bookmarks().front();
        editor.undoManager->execute(std::make_shared<EditBookmarkCommand>(editor.bookmarks, first.id, first.title, first.title));
    }

    const QList<Move> moves{{QUrl::fromLocalFile(QStringLiteral("/Old/A")), QUrl::fromLocalFile(QStringLiteral("/New/A"))}};
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    std::shared_ptr<FakeLibraryBackend> backend;
    std::unique_ptr<LibraryStore> store;
    ActiveBookCoordinator::Editor editor;
    std::unique_ptr<ActiveBookCoordinator> coordinator;
    bool importing = false;
    BookStateDTO bookA;
    BookStateDTO bookB;
};

TEST_F(RelinkedStateTest, TheOpenBookFollowsItsRelinkedFiles)
{
    const qint64 revisionsBefore = store->reachabilityRevision();
    auto applied = coordinator->applyRelinkedState(bookA.id, moves);
    ASSERT_TRUE(applied.isDone());
    EXPECT_EQ(editorPaths(), (QStringList{"/New/A/01.mp3", "/New/A/02.mp3"}));
    EXPECT_EQ(editor.chapters->tracks().front().url(), QUrl::fromLocalFile(QStringLiteral("/New/A/01.mp3")));
    EXPECT_FALSE(editor.undoManager->canUndo());
    EXPECT_EQ(coordinator->currentRevision(), 4);
    EXPECT_EQ(coordinator->currentBuiltRevision(), 2);
    // Setup started access to one URL; the relink stops that one and starts two, so the count is 1
    // - 1 + 2 = 2. A missing stop would leave 3.
    EXPECT_EQ(coordinator->accessedURLs(), backend->accessible.value(bookA.id));
    // The old access was stopped, the new one is held once.
    EXPECT_EQ(backend->openAccess.value(bookA.id), 2);
    // Reachability changes once for the whole relink, not once for each of the two moved files.
    EXPECT_EQ(store->reachabilityRevision(), revisionsBefore + 1);
    EXPECT_EQ(store->reachability().value(bookA.id), SourceReachability::Status::reachable);
    // Nothing is written: the relink saved the record already.
    EXPECT_TRUE(backend->writesOf(bookA.id).empty());
}

TEST_F(RelinkedStateTest, NothingChangesWhenTheGuardsSaySo)
{
    struct Case {
        const char* name;
        QUuid book;
        QList<Move> moves;
        bool importing;
        bool claimed;
    };
    // Each row breaks one condition of the successful call in the test above, so a failing row
    // points at a single guard.
    const QList<Case> cases{
        {"another book", bookB.id, moves, false, false},
        {"no moves", bookA.id, {}, false, false},
        {"an import runs", bookA.id, moves, true, false},
        {"an exclusive operation runs", bookA.id, moves, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeUndoable();
        ASSERT_TRUE(editor.undoManager->canUndo());
        importing = c.importing;
        if (c.claimed) {
            ASSERT_TRUE(coordinator->beginExclusiveOperation(ActiveBookCoordinator::ExclusiveOperation::addingBooks,
                                                             std::nullopt));
        }
        // Taken after the claim, so the later comparison covers only what the relink itself sends
        // to the backend.
        const std::size_t callsBefore = backend->calls.size();
        auto applied = coordinator->applyRelinkedState(c.book, c.moves);
        ASSERT_TRUE(applied.isDone());
        EXPECT_EQ(editorPaths(), (QStringList{"/Old/A/01.mp3", "/Old/A/02.mp3"}));
        EXPECT_TRUE(editor.undoManager->canUndo());
        // Setup has already made the backend grant the /New files for book A. Seeing the old URL
        // here therefore means that access was not started again.
        EXPECT_EQ(coordinator->accessedURLs(), (QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/Old/A/01.mp3"))}));
        EXPECT_EQ(backend->calls.size(), callsBefore);
        // All rows share one fixture. A claim or import flag left behind would turn the next row
        // away for the wrong reason.
        coordinator->endExclusiveOperation(ActiveBookCoordinator::ExclusiveOperation::addingBooks);
        importing = false;
    }
}

TEST_F(RelinkedStateTest, AccessStartedWhileAnotherBookOpenedIsStoppedAtOnce)
{
    // Backend calls now wait until they are released by hand. This lets the test halt the relink
    // after the old access has ended and before the new one is in place.
    backend->holdCalls = true;
    auto applied = coordinator->applyRelinkedState(bookA.id, moves);
    ASSERT_TRUE(backend->releaseNext(QStringLiteral("stopAccessingSources")));
    ASSERT_FALSE(applied.isDone());
    // While access to the new locations is being started, the user opens book B.
    auto switched = coordinator->switchTo(bookB.id);
    // Finishing one held call can lead to another, so one release may not be enough. The limit of
    // 50 rounds turns a stuck task into a failed assertion instead of an endless loop.
    for (int i = 0; i < 50 && !(applied.isDone() && switched.isDone()); ++i)
        backend->releaseAll();
    ASSERT_TRUE(applied.isDone());
    ASSERT_TRUE(switched.isDone());
    EXPECT_EQ(coordinator->currentBookID(), std::optional<QUuid>(bookB.id));
    // Whichever task finishes last, the URLs obtained for book A must not replace those of the
    // book that is now open.
    EXPECT_EQ(coordinator->accessedURLs(), backend->accessible.value(bookB.id));
    // Every start for book A has been paired with a stop.
    EXPECT_EQ(backend->openAccess.value(bookA.id), 0);
    EXPECT_EQ(backend->openAccess.value(bookB.id), 1);
}

} // namespace relinked_state_test
