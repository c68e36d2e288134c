#include "AppTestSupport.h"
#include "app/AppController.h"
#include "app/Dependencies.h"
#include "book/BookMetadataStore.h"
#include "book/BookPersistence.h"
#include "book/BookmarksStore.h"
#include "book/BookmarksUndoManager.h"
#include "book/ChapterViewModel.h"
#include "book/PlaybackServices.h"
#include "book/UndoCommand.h"
#include "import/sidecar/SidecarFileCache.h"
#include "ui/export/window/ExportWindowServices.h"

#include <gtest/gtest.h>

namespace export_window_wiring_test {

// Counts what is asked of the player and of the book's saved state.
struct Counts {
    int stops = 0;
    int snapshotClears = 0;
    int metadataClears = 0;
};

// Counts the stops and ignores every other command, so nothing is played. It keeps a reference, so
// the Counts must outlive it.
class CountingPlayer : public PlayerService {
public:
    explicit CountingPlayer(Counts& counts) : m_counts(counts) {}
    void playTrack(const QUuid&) override {}
    void playBookmark(const QUuid&, std::optional<QUuid>) override {}
    void togglePlayPause() override {}
    void stop() override { ++m_counts.stops; }
    void nextTrack() override {}
    void previousTrack() override {}
    void skipForward() override {}
    void skipBackward() override {}
    void setPlaybackRate(float) override {}

private:
    Counts& m_counts;
};

// Saving does nothing, so changes to the book made by the test write no session; only the clearing
// is counted.
class CountingSnapshots : public SnapshotService {
public:
    explicit CountingSnapshots(Counts& counts) : m_counts(counts) {}
    void saveSnapshot() override {}
    void clearSnapshot() override { ++m_counts.snapshotClears; }

private:
    Counts& m_counts;
};

// As with the snapshots, saves are dropped and only clears are counted, which leaves no stored
// details behind.
class CountingMetadata : public MetadataPersistence {
public:
    explicit CountingMetadata(Counts& counts) : m_counts(counts) {}
    void save(const BookSnapshot&) override {}
    void clear() override { ++m_counts.metadataClears; }

private:
    Counts& m_counts;
};

// An edit that changes nothing and reports no affected ids. It is there only to give the undo
// history an entry that clearing must remove.
class RenameStep : public UndoCommand {
public:
    QSet<QUuid> execute() override { return {}; }
    QSet<QUuid> undo() override { return {}; }
    QString actionName() const override { return QStringLiteral("Rename Chapter"); }
};

} // namespace export_window_wiring_test

using namespace export_window_wiring_test;

// Clearing the book after a build, outside the library: playback stops, the
// chapters, the tracks, the book's details and the edit history are emptied,
// the saved session and details are cleared and no chapter-file text is
// kept.
TEST(ExportWindowWiring, ClearingTheBookAfterABuildEmptiesEveryPartOfIt)
{
    IsolatedSettings prefs;
    std::unique_ptr<AppController> controller = startQuietController(prefs.store);
    // Declared before the dependencies copied below, which hold the counting services, and so
    // destroyed after them.
    Counts counts;
    // Put in place after the controller has started, so that what it does while starting is not
    // counted.
    Dependencies::update([&](Dependencies& d) {
        d.playerService = std::make_shared<CountingPlayer>(counts);
        d.snapshotService = std::make_shared<CountingSnapshots>(counts);
        d.metadataPersistence = std::make_shared<CountingMetadata>(counts);
    });
    // Taken after the update, so it includes the counting services. The stores are reached through
    // pointers, so this copy shows the changes that clearing makes.
    const Dependencies d = Dependencies::shared();
    ASSERT_TRUE(d.bookmarksStore && d.chapterViewModel && d.bookMetadataStore && d.bookmarksUndoManager);
    // The same track goes into the chapter and into the track list, because these are held
    // separately and each must be emptied.
    const Track track(TrackFields {.id = QUuid::createUuid(),
                                   .url = QUrl::fromLocalFile(QStringLiteral("/b/1.mp3")),
                                   .title = QStringLiteral("One"),
                                   .duration = 1.0});
    Bookmark chapter;
    chapter.title = QStringLiteral("Opening");
    chapter.tracks = {track};
    d.bookmarksStore->setBookmarks({chapter});
    d.chapterViewModel->setTracks({track});
    d.chapterViewModel->tracksDidChange();
    d.bookMetadataStore->update([](BookMetadataFields& f) { f.title = QStringLiteral("A Book"); });
    // Running the step through the manager is what records it. The check that follows makes sure
    // that the later "cannot undo" is a result of the clearing.
    d.bookmarksUndoManager->execute(std::make_shared<RenameStep>());
    ASSERT_TRUE(d.bookmarksUndoManager->canUndo());
    // The cache is shared by the process, so the exact count of 1 also confirms that it held no
    // other entry before.
    SidecarFileCache::shared().store(QStringLiteral("00:00:00 Opening"), QUrl::fromLocalFile(QStringLiteral("/b/1.cue")),
                                     {});
    ASSERT_EQ(SidecarFileCache::shared().count(), 1);

    ASSERT_TRUE(ExportWindowServices::current().clearBook);
    ExportWindowServices::current().clearBook();
    // Exactly one call each: a part left out gives 0, and a part cleared twice gives 2.
    EXPECT_EQ(counts.stops, 1);
    EXPECT_EQ(counts.snapshotClears, 1);
    EXPECT_EQ(counts.metadataClears, 1);
    EXPECT_TRUE(d.bookmarksStore->bookmarks().isEmpty());
    EXPECT_TRUE(d.chapterViewModel->tracks().isEmpty());
    EXPECT_TRUE(d.bookMetadataStore->fields().title.isEmpty());
    EXPECT_FALSE(d.bookmarksUndoManager->canUndo());
    EXPECT_EQ(SidecarFileCache::shared().count(), 0);
    // The controller goes first, while the dependencies it worked with are still in place; the
    // defaults then replace the counting services for later tests.
    controller.reset();
    Dependencies::replaceShared(Dependencies::makeDefault());
}
