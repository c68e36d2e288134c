/*
 * Checks how play gestures, the player service and the speed keys act on one player store that
 * runs on a fake engine. The gesture handler only returns a decision, based on what is playing and
 * on the row it remembers, and the tests set up the playing state themselves. The service passes
 * calls on to the store's thread, at once or queued, so tests drain the queue before they read
 * results. Speed keys go through the shortcut monitor to that service, and the new rate is also
 * saved in the settings.
 */
#include "BookFixtures.h"
#include "FakePlaybackEngine.h"

#include "book/BookmarksStore.h"
#include "book/PlaybackServices.h"
#include "book/PlayerStore.h"
#include "ui/KeyboardShortcutMonitor.h"

#include <QApplication>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace {

class PlaybackControlsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        settings = std::make_unique<QSettings>(dir.filePath("prefs.ini"), QSettings::IniFormat);
        factory = std::make_shared<FakePlaybackEngineFactory>();
        player = std::make_unique<PlayerStore>(&bookmarks, settings.get(), factory);
        // The paths lie in the temporary folder, but no audio files are created there, since the
        // fake engine does the playing.
        t1 = track(dir.filePath("1.mp3"), 10);
        t2 = track(dir.filePath("2.mp3"), 10);
        t3 = track(dir.filePath("3.mp3"), 10);
        // Belongs to no chapter, unlike the other three tracks.
        loose = track(dir.filePath("loose.mp3"), 10);
        c1 = chapter("One", {t1, t2});
        c2 = chapter("Two", {t3});
        bookmarks.setBookmarks({c1, c2});
    }

    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    BookmarksStore bookmarks;
    std::shared_ptr<FakePlaybackEngineFactory> factory;
    // Declared after the store and the settings it points to, so it is destroyed before them.
    std::unique_ptr<PlayerStore> player;
    Track t1 = track("/a", 1), t2 = t1, t3 = t1, loose = t1;
    Bookmark c1, c2;
};

} // namespace

TEST_F(PlaybackControlsFixture, GestureDecisions)
{
    // The handler remembers rows between calls, so the order of the checks matters. `clearMemory`
    // marks where a check must not depend on the ones before it.
    DefaultPlaybackActionHandler handler(player.get(), &bookmarks);
    using PI = PlayableItem;
    using PA = PlaybackAction;

    // Nothing plays: the play answer.
    EXPECT_EQ(handler.action(PI::track(t2.id())), PA::playBookmark(c1.id, t2.id()));
    // A track inside a chapter is played as part of that chapter, a loose one by itself.
    EXPECT_EQ(handler.action(PI::track(loose.id())), PA::playTrack(loose.id()));
    EXPECT_EQ(handler.action(PI::bookmark(QUuid::createUuid())).kind, PA::Kind::playBookmark);
    EXPECT_FALSE(handler.shouldStopFirst());

    // Paused on a track: a gesture on it plays it again rather than stopping.
    player->playBookmark(c1.id, t2.id());
    player->togglePlayPause();
    handler.clearMemory();
    EXPECT_EQ(handler.action(PI::track(t2.id())), PA::playBookmark(c1.id, t2.id()));

    // A chapter plays, nothing remembered: another chapter plays at once.
    player->playBookmark(c1.id);
    handler.clearMemory();
    EXPECT_EQ(handler.action(PI::bookmark(c2.id)), PA::playBookmark(c2.id));

    // A chapter plays after a gesture on it: a different row stops first and is remembered.
    handler.clearMemory();
    // Nobody carries out the returned stop, so chapter One goes on playing for the next lines.
    // That is why the gesture on another row is again answered with stop.
    EXPECT_EQ(handler.action(PI::bookmark(c1.id)), PA::stop()) << "the playing chapter, no memory: stop";
    EXPECT_EQ(handler.action(PI::track(t3.id())), PA::stop());
    EXPECT_TRUE(handler.shouldStopFirst());
    EXPECT_EQ(handler.lastSelectedItem(), PI::track(t3.id()));
    // The row was remembered by the previous call, so repeating the gesture plays it, and the wish
    // to stop first is cleared.
    EXPECT_EQ(handler.action(PI::track(t3.id())), PA::playBookmark(c2.id, t3.id())) << "the same row again plays";
    EXPECT_FALSE(handler.shouldStopFirst());

    // The track being heard, repeated: stop.
    player->playBookmark(c1.id, t2.id());
    handler.clearMemory();
    EXPECT_EQ(handler.action(PI::track(t2.id())), PA::stop());
    // The player was never really stopped, so the same gesture gets the same answer and does not
    // turn into play.
    EXPECT_EQ(handler.action(PI::track(t2.id())), PA::stop());
    // A chapter counts as playing through its current track too.
    player->playTrack(t1.id());
    // The track was started without its chapter, yet chapter One contains it and therefore counts
    // as playing.
    handler.clearMemory();
    EXPECT_EQ(handler.action(PI::bookmark(c1.id)), PA::stop());

    // A chapter not in the list never counts as playing.
    const QUuid gone = QUuid::createUuid();
    handler.clearMemory();
    EXPECT_EQ(handler.action(PI::bookmark(gone)), PA::playBookmark(gone));
}

TEST_F(PlaybackControlsFixture, ServiceRunsStoreCallsOnTheStoreThread)
{
    DefaultPlayerService service(player.get());
    service.playBookmark(c2.id, std::nullopt);
    EXPECT_EQ(player->playingState().playingBookmarkID(), c2.id) << "on the main thread the call is made at once";

    QThread worker;
    worker.start();
    QObject context;
    // An object's invoked calls run in the thread it lives in, so moving it makes the lambdas
    // below run on the worker.
    context.moveToThread(&worker);
    // Blocks until the lambda has returned, so the service call has surely been made when the rate
    // is read. The rate is still 1.0 because this thread has not yet worked through its queue.
    QMetaObject::invokeMethod(&context, [&] { service.setPlaybackRate(1.5f); }, Qt::BlockingQueuedConnection);
    EXPECT_FLOAT_EQ(player->playbackRate(), 1.0f) << "from another thread the call is queued";
    drainPlayerTasks();
    EXPECT_FLOAT_EQ(player->playbackRate(), 1.5f);
    QMetaObject::invokeMethod(&context, [&] { service.stop(); }, Qt::BlockingQueuedConnection);
    drainPlayerTasks();
    EXPECT_EQ(player->playingState(), PlayingState{});
    worker.quit();
    // A thread object must not be destroyed while its thread is running, so the test waits for the
    // end.
    worker.wait();
}

TEST(KeyboardSpeedSteps, StepsUpAndDown)
{
    struct Case {
        float from, up, down;
    };
    // Each row holds the start, the next step up and the next step down. From 1.3, which lies
    // between steps, the neighbours are 1.5 and 1.25. Values outside the range come back to its
    // ends: 0.5 gives 1.0 both ways and 3.0 gives 2.0 both ways.
    const Case cases[] = {{1.0f, 1.25f, 1.0f}, {1.3f, 1.5f, 1.25f}, {1.75f, 2.0f, 1.5f},
                          {2.0f, 2.0f, 1.75f}, {0.5f, 1.0f, 1.0f},  {3.0f, 2.0f, 2.0f}};
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(KeyboardShortcutMonitor::speedUpFrom(c.from), c.up) << c.from;
        EXPECT_FLOAT_EQ(KeyboardShortcutMonitor::speedDownFrom(c.from), c.down) << c.from;
    }
}

TEST_F(PlaybackControlsFixture, SpeedKeysChangeAndRememberTheRate)
{
    auto service = std::make_shared<DefaultPlayerService>(player.get());
    // The monitor asks for the player through a callback, so it gets the current one at the time
    // it is needed.
    KeyboardShortcutMonitor monitor(service, [this] { return player.get(); }, settings.get());
    monitor.startMonitoring();

    QWidget window;
    auto* field = new QLineEdit(&window);
    auto* other = new QWidget(&window);
    // A plain widget takes no focus by default, and the keys need a focused target that is not a
    // text field.
    other->setFocusPolicy(Qt::StrongFocus);
    window.show();
    QApplication::setActiveWindow(&window);
    other->setFocus();
    // Without this focus the key presses below would prove nothing, so the test stops here if the
    // window did not get it.
    ASSERT_EQ(QApplication::focusWidget(), other);

    player->setPlaybackRate(1.75f);
    QTest::keyClick(other, Qt::Key_Greater, Qt::ShiftModifier);
    drainPlayerTasks();
    EXPECT_FLOAT_EQ(player->playbackRate(), 2.0f);
    EXPECT_DOUBLE_EQ(settings->value("PlaybackRate").toDouble(), 2.0);

    // At 2.0 the rate cannot rise, so a saved value would look the same before and after. Removing
    // the key makes the new write visible.
    settings->remove("PlaybackRate");
    QTest::keyClick(other, Qt::Key_Greater, Qt::ShiftModifier);
    drainPlayerTasks();
    EXPECT_FLOAT_EQ(player->playbackRate(), 2.0f);
    EXPECT_TRUE(settings->contains("PlaybackRate")) << "at the top the rate is written again";

    // At the lowest step the key leaves the rate at 1.0, which is also the starting value for the
    // checks that follow.
    player->setPlaybackRate(1.0f);
    QTest::keyClick(other, Qt::Key_Less, Qt::ShiftModifier);
    drainPlayerTasks();
    EXPECT_FLOAT_EQ(player->playbackRate(), 1.0f);

    // Other modifiers with Shift pass through.
    for (const Qt::KeyboardModifier extra : {Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier}) {
        QTest::keyClick(other, Qt::Key_Greater, Qt::ShiftModifier | extra);
        drainPlayerTasks();
        EXPECT_FLOAT_EQ(player->playbackRate(), 1.0f) << int(extra);
    }

    // In a text field the key types its character.
    field->setFocus();
    // The monitor watches the whole application but has to let this press through while the user
    // is typing.
    QTest::keyClick(field, Qt::Key_Greater, Qt::ShiftModifier);
    drainPlayerTasks();
    EXPECT_FLOAT_EQ(player->playbackRate(), 1.0f);
    EXPECT_EQ(field->text(), QStringLiteral(">"));
}

TEST_F(PlaybackControlsFixture, SpeedKeysWithoutPlayerStoreAreConsumedButChangeNothing)
{
    auto service = std::make_shared<DefaultPlayerService>(player.get());
    // The service still has a working player, so it is the null from this callback alone that
    // keeps the rate unchanged.
    KeyboardShortcutMonitor monitor(service, [] { return nullptr; }, settings.get());
    monitor.startMonitoring();
    QWidget target;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Greater, Qt::ShiftModifier, QStringLiteral(">"));
    EXPECT_TRUE(QApplication::sendEvent(&target, &press) && true);
    drainPlayerTasks();
    EXPECT_FLOAT_EQ(player->playbackRate(), 1.0f);
    // Without a player there is no rate to remember, so nothing may be saved either.
    EXPECT_FALSE(settings->contains("PlaybackRate"));
}
