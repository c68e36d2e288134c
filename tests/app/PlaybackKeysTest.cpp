// The playback keys in the main window, on a stand-in engine: Space pauses
// whatever is selected while something plays and plays the selection
// otherwise, also after the player moved on by itself or by a key. A file
// replaced since the book read it shows its new length once it plays.

#include "AppTestSupport.h"
#include "Eventually.h"
#include "FakePlaybackEngine.h"
#include "TestMedia.h"
#include "app/AppMenus.h"
#include "app/Dependencies.h"
#include "app/MainWindow.h"
#include "book/BookmarksStore.h"
#include "book/BookmarksUndoManager.h"
#include "book/ChapterViewModel.h"
#include "book/PlayerStore.h"
#include "import/AudioMetadataService.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/outline/ChapterOutlineModel.h"
#include "ui/outline/ChapterOutlineView.h"

#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

namespace playback_keys_test {

// All steps but runOn are sent to the outline as mouse or key events. The last one makes the
// newest fake engine reach its end, as when a file plays out.
enum class Step { select0, select1, select2, space, ctrlRight, nextTrack, runOn };

// What the player shows after a step: the chapter it holds (-1: none) and
// whether it plays.
struct Seen {
    int chapter = -1;
    bool playing = false;
    bool operator==(const Seen&) const = default;
};

// Lets a failed comparison print readable values: Seen{1, false} gives "{chapter 1, paused}". It
// has to stay in the namespace of Seen, where GoogleTest finds it by argument-dependent lookup.
std::ostream& operator<<(std::ostream& os, const Seen& s)
{
    return os << "{chapter " << s.chapter << (s.playing ? ", playing}" : ", paused}");
}

} // namespace playback_keys_test

using playback_keys_test::Seen;
using playback_keys_test::Step;

// Each test gets its own application with a book of three chapters, each holding one track of 60
// s. Tests act through run() and compare what seen() reports afterwards.
class PlaybackKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Just the title of an alert is kept, so tests compare titles. The lambda captures this
        // fixture, so TearDown must take the presenter away again.
        AppAlerts::setPresenter([this](const QString& title, const QString&) { alerts << title; });
        controller = startQuietController(prefs.store, [this](AppController& c) { c.setPlaybackEngines(engines); });
        window = controller->mainWindow();
        ASSERT_NE(window, nullptr);
        QList<Bookmark> chapters;
        for (int i = 0; i < 3; ++i) {
            const QString path = dir.filePath(QStringLiteral("c%1.mp3").arg(i));
            // The file only has to exist: the temporary QFile creates it empty and closes it at
            // once. The length comes from the track's fields below.
            QFile(path).open(QIODevice::WriteOnly);
            TrackFields f;
            f.id = QUuid::createUuid();
            f.url = QUrl::fromLocalFile(path);
            f.title = QStringLiteral("c%1").arg(i);
            f.duration = 60;
            Bookmark b;
            b.title = QStringLiteral("Chapter %1").arg(i + 1);
            b.tracks = {Track(std::move(f))};
            chapters << b;
        }
        Dependencies::shared().bookmarksStore->setBookmarks(chapters);
        // Qt triggers a window's shortcuts only while that window is active, so the tests must not
        // send keys before this wait is over.
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        settle();
        outline = window->content()->outline();
        ASSERT_NE(outline, nullptr);
        ASSERT_TRUE(outline->isVisible());
    }
    void TearDown() override
    {
        // The application ends first, while the alert presenter and the shared dependencies it was
        // using are still in place. The defaults then keep this test's stores out of the next one.
        controller.reset();
        AppAlerts::setPresenter({});
        Dependencies::replaceShared(Dependencies::makeDefault());
    }
    static void settle()
    {
        // The wait runs the event loop, and its timers and events may queue new player tasks, so
        // the tasks are drained once more after it.
        drainPlayerTasks();
        QTest::qWait(10);
        drainPlayerTasks();
    }
    // Every engine the player made becomes ready at once, as a quick file does.
    void settlePlayer()
    {
        for (int i = 0; i < 3; ++i) {
            settle();
            // A round looks at the newest engine only, and the status check keeps it from being
            // made ready twice. There are several rounds because a ready engine can lead the
            // player to make another one.
            if (FakePlaybackEngine* e = engines->last(); e && e->status() == PlaybackEngine::Status::unknown)
                e->becomeReady(60);
        }
        settle();
    }
    // Performs one step and settles the player, so callers can compare seen() right after it.
    void run(Step step)
    {
        switch (step) {
        case Step::select0:
        case Step::select1:
        case Step::select2: {
            const int row = step == Step::select0 ? 0 : step == Step::select1 ? 1 : 2;
            const QRect r = outline->visualRect(outline->indexOfRow(row));
            // visualRect() is in viewport coordinates, so the click goes to the viewport and not
            // to the outline itself.
            QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, r.center());
            break;
        }
        case Step::space:
            QTest::keyClick(outline, Qt::Key_Space);
            break;
        case Step::ctrlRight:
            QTest::keyClick(outline, Qt::Key_Right, Qt::ControlModifier);
            break;
        case Step::nextTrack:
            QTest::keyClick(outline, Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
            break;
        case Step::runOn:
            // Without an engine this step does nothing.
            if (FakePlaybackEngine* e = engines->last())
                e->reachEnd();
            break;
        }
        settlePlayer();
    }
    Seen seen() const
    {
        const PlayingState& state = Dependencies::shared().playerStore->playingState();
        Seen s;
        s.playing = state.isPlaying;
        // The player knows its chapter by id, so the row is looked up in the store. With no
        // playing id, or one that is not in the list, the chapter stays -1.
        if (const auto id = state.playingBookmarkID()) {
            const QList<Bookmark>& list = Dependencies::shared().bookmarksStore->bookmarks();
            for (int i = 0; i < list.size(); ++i)
                if (list[i].id == *id)
                    s.chapter = i;
        }
        return s;
    }

    QTemporaryDir dir;
    IsolatedSettings prefs;
    std::shared_ptr<FakePlaybackEngineFactory> engines = std::make_shared<FakePlaybackEngineFactory>();
    std::unique_ptr<AppController> controller;
    // Both pointers are borrowed from the application and must not be used once the controller is
    // reset.
    MainWindow* window = nullptr;
    ChapterOutlineView* outline = nullptr;
    QStringList alerts;
};

TEST_F(PlaybackKeys, SpacePausesWhatPlaysAndPlaysTheSelectionOtherwise)
{
    struct Case {
        const char* what;
        QList<std::pair<Step, Seen>> steps;
    };
    const Seen none{-1, false};
    // Playing does not move the selection. In the last case row 1 is selected and Next Track moves
    // the player to chapter 2; Space pauses 2, and the next Space starts 1 again, since that row
    // is still the selected one.
    const QList<Case> cases{
        {"a selected chapter plays, pauses, then plays from its start",
         {{Step::select0, none}, {Step::space, {0, true}}, {Step::space, {0, false}}, {Step::space, {0, true}}}},
        {"after Ctrl+Right, Space pauses instead of starting over",
         {{Step::select0, none}, {Step::space, {0, true}}, {Step::ctrlRight, {0, true}}, {Step::space, {0, false}},
          {Step::space, {0, true}}}},
        {"after a run-on into the next chapter, Space pauses, then plays the new selection",
         {{Step::select0, none}, {Step::space, {0, true}}, {Step::runOn, {1, true}}, {Step::space, {1, false}},
          {Step::select2, {1, false}}, {Step::space, {2, true}}}},
        {"another selection while playing still pauses",
         {{Step::select0, none}, {Step::space, {0, true}}, {Step::select2, {0, true}}, {Step::space, {0, false}},
          {Step::space, {2, true}}}},
        {"after Next Track, Space pauses the chapter the player moved to",
         {{Step::select1, none}, {Step::space, {1, true}}, {Step::nextTrack, {2, true}}, {Step::space, {2, false}},
          {Step::space, {1, true}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one application. Stopping empties the player but is not relied on to
        // clear the selection, so each case begins with a select step.
        Dependencies::shared().playerStore->stop();
        settle();
        ASSERT_EQ(seen(), none);
        for (qsizetype i = 0; i < c.steps.size(); ++i) {
            run(c.steps[i].first);
            // A mismatch does not end the case, so later steps are still reported. Steps count
            // from 0 here.
            EXPECT_EQ(seen(), c.steps[i].second) << "after step " << i;
        }
    }
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(QLatin1Char('|')).toStdString();
}

TEST_F(PlaybackKeys, SpaceWithNothingSelectedSaysSo)
{
    // No row has been clicked since the start, so there is no selection to play.
    run(Step::space);
    EXPECT_EQ(seen(), Seen{});
    EXPECT_EQ(alerts, QStringList{QStringLiteral("Cannot Play")});
}

TEST_F(PlaybackKeys, WithoutAnAudioOutputTheRowDoesNotShowPlayingAndAnAlertSaysWhy)
{
    engines->audioOutput = false;
    run(Step::select1);
    run(Step::space);
    EXPECT_EQ(seen(), Seen{});
    // The refusal has to come before an engine is made, not after one fails.
    EXPECT_TRUE(engines->engines.isEmpty());
    EXPECT_EQ(alerts, QStringList{QStringLiteral("No Audio Output")});
}

TEST_F(PlaybackKeys, AFileReplacedByAShorterOneShowsItsNewLengthOnceItPlays)
{
    // A book of two files read as the import reads them, an hour ago.
    for (const auto& [name, seconds] : {std::pair{"one.flac", 10}, std::pair{"two.flac", 3}}) {
        const QString file = dir.filePath(QString::fromLatin1(name));
        ASSERT_TRUE(TestMedia::makeTone(file, seconds));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // The old time makes the replacement differ clearly in modification time, even where file
        // times are coarse. Qt needs the file open to set it.
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
    }
    const AudioMetadataService metadata;
    const QList<Track> read = metadata.refreshCachedFormats(
        metadata.loadBatch({QUrl::fromLocalFile(dir.filePath("one.flac")), QUrl::fromLocalFile(dir.filePath("two.flac"))},
                           false)
            .tracks);
    ASSERT_EQ(read.size(), 2);
    controller->chapters()->setTracks(read);
    controller->chapters()->tracksDidChange();
    // Replaces the three chapters of SetUp by one for each file read, built from the same tracks
    // that the chapter view model holds.
    Dependencies::shared().bookmarksStore->setBookmarks(BookmarksStore::makeBookmarks(read));
    settle();
    // Reads the text of the duration column, so the checks cover what the row displays and not
    // just the stored number.
    const auto shown = [&](int row) {
        return outline->model()->data(outline->indexOfRow(row).siblingAtColumn(ChapterOutlineModel::DurationColumn))
            .toString();
    };
    ASSERT_EQ(shown(0), QStringLiteral("0:10"));

    // Replaced under the same name by a recording of 4 s, then played.
    ASSERT_TRUE(TestMedia::makeTone(dir.filePath("new.flac"), 4));
    // QFile::rename() does not overwrite, so the old file has to go first.
    ASSERT_TRUE(QFile::remove(dir.filePath("one.flac")));
    ASSERT_TRUE(QFile::rename(dir.filePath("new.flac"), dir.filePath("one.flac")));
    run(Step::select0);
    run(Step::space);
    ASSERT_EQ(seen(), (Seen{0, true}));
    // The limit of 9 lies between the old 10 s and the new 4 s, so this waits only for the change.
    // The exact length is checked below.
    ASSERT_EVENTUALLY(Dependencies::shared().bookmarksStore->bookmarks().first().duration < 9);
    settle();
    EXPECT_EQ(seen(), (Seen{0, true})) << "the new length stops nothing";
    EXPECT_EQ(shown(0), QStringLiteral("0:04"));
    // The other file was not replaced, so its row must keep its length.
    EXPECT_EQ(shown(1), QStringLiteral("0:03"));
    EXPECT_NEAR(controller->chapters()->tracks().first().duration(), 4, 0.01);
    EXPECT_FALSE(controller->undoManager()->canUndo()) << "no edit of the user's to undo";
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(QLatin1Char('|')).toStdString();
}

// Quitting while a chapter plays: the sound fades out before the process
// ends, rather than being cut off at full level with the player, and the
// end waits for the player to go (not past a short limit).
TEST_F(PlaybackKeys, QuittingWhilePlayingFadesTheSoundOutBeforeTheEnd)
{
    // A held fade leaves the engine in the middle of fading, so the test can look at the state
    // between the quit request and the end.
    engines->holdFades = true;
    run(Step::select1);
    run(Step::space);
    ASSERT_EQ(seen(), (Seen{1, true}));
    // A QPointer turns null when its object is deleted, which lets the later check tell whether
    // the engine is still alive.
    QPointer<FakePlaybackEngine> engine = engines->last();
    ASSERT_TRUE(engine);
    QSignalSpy terminating(controller.get(), &AppController::willTerminate);
    EXPECT_TRUE(controller->requestQuit());
    // The request only begins the quit. The signal has to arrive although the fade is still held.
    ASSERT_EVENTUALLY_EQ(terminating.count(), 1);
    EXPECT_EQ(engines->fadesAsked, 1);
    EXPECT_TRUE(engine) << "the player stays while its sound fades out";
    // The player already shows nothing, although its engine is still there to fade.
    EXPECT_EQ(seen(), Seen{});
    // The test removes the held engine itself, before TearDown ends the controller.
    delete engine.data();
}
