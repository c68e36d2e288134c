/*
 * Runs the library twice on one temporary folder and one settings file, to show that an edit
 * survives a refused write and a restart. The first run saves the editor as a new book, edits it
 * while writes fail, then closes it with writes working again. The second run starts with fresh
 * objects and restores the book from what the first left behind. Time is advanced by hand, while
 * asynchronous tasks are awaited with a bounded event loop.
 */
#include "ProcessBounds.h"
#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "book/BookmarksUndoManager.h"
#include "book/ChapterViewModel.h"
#include "library/LibraryPersistence.h"
#include "library/LibraryPreferences.h"
#include "platform/DelayClock.h"
#include "ui/library/ActiveBookCoordinator.h"

#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Keeps processing events while it polls, so work that finishes through the event loop can
// complete; gives false if the task is not done within workBoundMs.
template <class T>
bool restartWait(const AsyncTask<T>& task)
{
    return QTest::qWaitFor([&] { return task.isDone(); }, workBoundMs);
}

// The real persistence, with book writes that can be made to fail.
struct RestartBackend : PersistenceStoreBackend {
    using PersistenceStoreBackend::PersistenceStoreBackend;
    bool failWrites = false;
    QFuture<LibraryOutcome<bool>> writeBook(const BookStateDTO& state) override
    {
        // The refusal is a future that is already finished and carries a failure instead of a
        // value. The base class is not called, so the state passed in does not reach the disk.
        if (failWrites)
            return QtFuture::makeReadyFuture(
                LibraryOutcome<bool>{std::nullopt, LibraryFailure{QStringLiteral("disk full"), std::nullopt}});
        return PersistenceStoreBackend::writeBook(state);
    }
};

// One run of the library as the shell wires it, on a given folder and preferences.
struct LibraryRun {
    LibraryRun(const QString& root, QSettings& settings)
        : persistence(root, false)
        , backend(std::make_shared<RestartBackend>(persistence))
        , clock(std::make_shared<ManualDelayClock>())
        , store(backend, 700ms, clock)
        , editor{std::make_shared<BookmarksStore>(), std::make_shared<BookMetadataStore>(),
                 std::make_shared<ChapterViewModel>(), std::make_shared<BookmarksUndoManager>()}
        , coordinator(&store, editor, {}, [] {}, [] {}, &settings)
    {
        // Fills the store from the index on disk, which is how the second run knows about the book
        // saved by the first.
        store.setSummaries(persistence.loadIndex());
    }

    // Declaration order matters: members are built from top to bottom, and backend takes
    // persistence, store takes backend and clock, and coordinator takes the store's address and
    // editor. Destruction runs in reverse, so coordinator goes before the store it points to.
    LibraryPersistence persistence;
    std::shared_ptr<RestartBackend> backend;
    std::shared_ptr<ManualDelayClock> clock;
    LibraryStore store;
    ActiveBookCoordinator::Editor editor;
    ActiveBookCoordinator coordinator;
};

TEST(LibraryRestartTest, AnImportedBookKeepsItsEditsThroughAFailedWriteAndARestart)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("Library"));
    QSettings settings(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("library.enabled"), true);
    settings.setValue(QStringLiteral("library.startWithLastBook"), true);
    // Declared outside both runs, so the identifier from the first can be compared with the
    // restored one.
    QUuid id;
    {
        LibraryRun run(root, settings);
        Bookmark chapter;
        chapter.title = QStringLiteral("Imported");
        chapter.tracks = {Track(TrackFields{.id = QUuid::createUuid(),
                                            .url = QUrl::fromLocalFile(dir.filePath(QStringLiteral("a.mp3"))),
                                            .title = QStringLiteral("a"), .duration = 12})};
        chapter.duration = 12;
        run.editor.bookmarks->setBookmarks({chapter});
        auto imported = run.coordinator.saveEditorAsNewBook({});
        ASSERT_TRUE(restartWait(imported));
        ASSERT_TRUE(run.coordinator.currentBookID().has_value());
        id = *run.coordinator.currentBookID();

        // The disk refuses the autosave; the edit is kept, and closing the
        // book writes it once the disk works again.
        run.backend->failWrites = true;
        QList<Bookmark> list = run.editor.bookmarks->bookmarks();
        list[0].title = QStringLiteral("Edited");
        run.editor.bookmarks->setBookmarks(list);
        run.coordinator.noteEdit();
        // Matches the 700 ms delay given to the store, so the autosave falls due without real
        // waiting and meets the failing backend.
        run.clock->advance(700ms);
        EXPECT_TRUE(run.store.hasPendingSave(id));
        // Must come before closing, because closing is what writes the pending edit.
        run.backend->failWrites = false;
        auto closed = run.coordinator.closeActiveBook();
        ASSERT_TRUE(restartWait(closed));
        EXPECT_TRUE(run.editor.bookmarks->bookmarks().isEmpty());
    }
    {
        // The first run has been destroyed by now, so the book can only come from the folder and
        // the settings.
        LibraryRun again(root, settings);
        ASSERT_EQ(again.store.summaries().size(), 1u);
        // The import, one refused write and one successful write on closing leave the revision at
        // 1.
        EXPECT_EQ(again.store.summaries()[0].revision, 1);
        auto restored = again.coordinator.restoreLastActiveBook();
        ASSERT_TRUE(restartWait(restored));
        EXPECT_EQ(again.coordinator.currentBookID(), std::optional<QUuid>(id));
        ASSERT_EQ(again.editor.bookmarks->bookmarks().size(), 1);
        EXPECT_EQ(again.editor.bookmarks->bookmarks()[0].title, QStringLiteral("Edited"));
        EXPECT_EQ(again.coordinator.currentRevision(), 1);
    }
}

} // namespace
