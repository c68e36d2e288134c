#include "Eventually.h"
#include "FakePlaybackEngine.h"
#include "app/AppController.h"
#include "app/AppMenus.h"
#include "app/AppTestSupport.h"
#include "app/MainWindow.h"
#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "book/BookmarksViewModel.h"
#include "book/ChaptersService.h"
#include "book/PlayerStore.h"
#include "export/inplace/InPlaceEligibility.h"
#include "ui/ChapterOutline.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QMessageBox>
#include <QTimer>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace shell_menus_test {

// Splits are always possible; each split is recorded.
class SplittableChapters : public DefaultChaptersService {
public:
    // Says yes even for an id that belongs to no bookmark, which lets a test select a freshly made
    // UUID and still reach the split branch.
    bool canSplitBookmark(const QUuid&) const override { return true; }
};

class FakeOutline : public QWidget, public ChapterOutline {
public:
    FakeOutline() : vm({}, std::make_shared<SplittableChapters>()) {}
    BookmarksViewModel* outlineViewModel() override { return &vm; }
    int selectedRow() const override { return row; }
    // With the defaults both numbers are -1, so this answers true for "no row" as well. A caller
    // has to rule out -1 before it asks, or a missing selection would be reported as a track.
    bool rowIsTrack(int r) const override { return r == trackRow; }
    void beginInlineRename() override { ++inlineRenames; }
    BookmarksStore* outlineStore() override { return &store; }
    std::shared_ptr<BookMetadataStore> outlineMetadataStore() override { return metadata; }

    BookmarksViewModel vm;
    BookmarksStore store;
    std::shared_ptr<BookMetadataStore> metadata = std::make_shared<BookMetadataStore>();
    // -1 means that no row is selected; a trackRow of -1 means that no real row is a track.
    int row = -1;
    int trackRow = -1;
    int inlineRenames = 0;
};

// Says every book can be updated in place.
class AlwaysEligible : public InPlaceEligibilityService {
public:
    // Ignores the book, the source info and the snapshot, so in the update test the menu item
    // depends on the remaining conditions, such as a chapter renamed since the snapshot.
    InPlaceEligibility checkEligibility(const QList<Bookmark>&, const std::optional<ZedudizokSourceInfo>&,
                                        const std::optional<QList<ChapterSnapshot>>&) const override
    {
        return InPlaceEligibility::eligible(InPlaceUpdateMode::singleFile(QUrl::fromLocalFile(QStringLiteral("/b/x.m4b")),
                                                                          InPlaceSourceFormat::m4b));
    }
};

struct Alert {
    QString title;
    QString message;
};

} // namespace shell_menus_test

class ShellMenusFixture : public ::testing::Test {
protected:
    // The container is replaced before the window is made, so the window and its menus come up
    // with this test's book, settings and engines. If the window does not become active, the fatal
    // assertion keeps the test body from running with `menus` still null; TearDown runs all the
    // same.
    void SetUp() override
    {
        // The presenter holds `this`, so it has to be taken out again before the fixture is gone.
        AppAlerts::setPresenter([this](const QString& t, const QString& m) { alerts.push_back({t, m}); });
        // The live container, its player driven by a stand-in engine.
        Dependencies::LiveOptions options;
        // A raw pointer: `prefs` keeps ownership and must outlive the container's use of it.
        // TearDown swaps the container while `prefs` still exists.
        options.settings = prefs.store.get();
        options.playbackEngines = engines;
        Dependencies::replaceShared(Dependencies::live(bookmarks, std::make_shared<BookMetadataStore>(), options));
        window = std::make_unique<MainWindow>(&controller);
        outline = new shell_menus_test::FakeOutline;
        // The window takes ownership of the outline here; `outline` is a plain pointer that
        // dangles once the window is destroyed.
        window->setCentralWidget(outline);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        menus = window->menus();
    }
    void TearDown() override
    {
        // Goes first, while the container and the presenter it was set up with are still in place.
        // The presenter and the container follow, as both refer to members of this fixture.
        window.reset();
        AppAlerts::setPresenter({});
        Dependencies::replaceShared(Dependencies::makeDefault());
    }
    // Alerts are queued on the event loop.
    std::vector<shell_menus_test::Alert> alertsAfter(const std::function<void()>& action)
    {
        // Drops what earlier calls left, so the result holds the alerts that arrive during the
        // action and in the 20 ms of event loop after it. Without that wait a queued alert would
        // be missed and an empty result would prove nothing.
        alerts.clear();
        action();
        QTest::qWait(20);
        return alerts;
    }
    // The paths are made up. Tests tell tracks apart by URL, and by the new id that each call
    // creates.
    static Track trackAt(const QString& path)
    {
        TrackFields fields;
        fields.id = QUuid::createUuid();
        fields.url = QUrl::fromLocalFile(path);
        return Track(fields);
    }
    // Sets no id: the tests read it from the returned object, so they keep that object and compare
    // its id with what the player was given.
    static Bookmark chapterWith(const QString& title, QList<Track> tracks = {})
    {
        Bookmark b;
        b.title = title;
        b.tracks = std::move(tracks);
        return b;
    }

    // Must stand before `controller`, whose initializer takes its store. Members are built from
    // top to bottom and destroyed in reverse.
    IsolatedSettings prefs;
    AppController controller{prefs.store};
    std::shared_ptr<BookmarksStore> bookmarks = std::make_shared<BookmarksStore>();
    std::shared_ptr<FakePlaybackEngineFactory> engines = std::make_shared<FakePlaybackEngineFactory>();
    std::unique_ptr<MainWindow> window;
    shell_menus_test::FakeOutline* outline = nullptr;
    AppMenus* menus = nullptr;
    std::vector<shell_menus_test::Alert> alerts;
};

TEST_F(ShellMenusFixture, JoinSplitPrefersSplitAndExplainsWhenNeitherFits)
{
    QList<QUuid> split;
    // Takes the place of the real split: it notes the id and returns an empty list, so no new
    // chapters come out of it.
    outline->vm.onSplit = [&](const QUuid& id) {
        split << id;
        return QList<QUuid>{};
    };
    const QUuid chapter = QUuid::createUuid();
    outline->vm.setSelection({chapter});
    EXPECT_TRUE(alertsAfter([&] { menus->joinOrSplit(); }).empty());
    EXPECT_EQ(split, QList<QUuid>{chapter});

    // The same command with an empty selection: neither a split nor a join fits, so it must end in
    // exactly one alert.
    outline->vm.setSelection({});
    const auto shown = alertsAfter([&] { menus->joinOrSplit(); });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, QStringLiteral("Cannot Join or Split"));
    EXPECT_TRUE(shown[0].message.startsWith(QStringLiteral("Please select either:\n")));
}

TEST_F(ShellMenusFixture, RenameExplainsMissingOrWrongSelectionAndRenamesOneInPlace)
{
    struct RenameCase {
        const char* name;
        int row;
        int trackRow;
        const char* message; // empty: renamed in place
    };
    const RenameCase cases[] = {
        {"nothing selected", -1, -1, "Please select a bookmark to rename."},
        {"a track row", 2, 2, "Please select a bookmark (not a track) to rename."},
        {"one chapter", 0, -1, ""},
    };
    // Stays selected for all three cases, even "nothing selected". There the complaint comes from
    // the outline's row being -1, not from the view model's selection.
    outline->vm.setSelection({QUuid::createUuid()});
    for (const RenameCase& c : cases) {
        SCOPED_TRACE(c.name);
        outline->row = c.row;
        outline->trackRow = c.trackRow;
        // The outline is shared by the cases and its counter keeps growing, so each case compares
        // with the value from just before its own command.
        const int before = outline->inlineRenames;
        const auto shown = alertsAfter([&] { menus->renameSelection(); });
        if (*c.message) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].title, QStringLiteral("Cannot Rename"));
            EXPECT_EQ(shown[0].message, QString::fromUtf8(c.message));
            EXPECT_EQ(outline->inlineRenames, before);
        } else {
            EXPECT_TRUE(shown.empty());
            EXPECT_EQ(outline->inlineRenames, before + 1);
        }
    }
}

TEST_F(ShellMenusFixture, RemoveTitleFollowsTheSelection)
{
    // No outline at all and an outline without a selection give the same general title, so the
    // function has to accept null.
    EXPECT_EQ(AppMenus::removeTitle(nullptr), QStringLiteral("Remove"));
    EXPECT_EQ(AppMenus::removeTitle(outline), QStringLiteral("Remove"));
    outline->vm.setSelection({QUuid::createUuid()});
    EXPECT_EQ(AppMenus::removeTitle(outline), QStringLiteral("Remove Bookmark"));
    outline->vm.setSelection({QUuid::createUuid(), QUuid::createUuid()});
    EXPECT_EQ(AppMenus::removeTitle(outline), QStringLiteral("Remove 2 Bookmarks"));
    // Two chapters were selected just before, yet the title counts the three tracks alone: neither
    // 2 nor 5.
    outline->vm.setTrackSelection({QUuid::createUuid(), QUuid::createUuid(), QUuid::createUuid()});
    EXPECT_EQ(AppMenus::removeTitle(outline), QStringLiteral("Remove 3 Tracks"));
}

TEST_F(ShellMenusFixture, MenusDoNothingWhileAnEditorWindowIsInFront)
{
    // A top-level window of its own, without a parent, so that it can take the front from the main
    // window.
    QWidget editor;
    editor.setWindowTitle(QStringLiteral("Edit Book Info"));
    editor.show();
    editor.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
    // The main window with its outline still exists, but the guards judge the window in front.
    EXPECT_FALSE(AppMenus::canPerformChapterCommand());
    EXPECT_FALSE(AppMenus::canHandlePlaybackCommand());
    EXPECT_TRUE(alertsAfter([&] { menus->removeSelection(); }).empty());
    // Only the title changes; the same window stays in front. That is enough to let chapter
    // commands through, so the guards go by the title's text, and the two guards do not refuse the
    // same set of titles.
    editor.setWindowTitle(QStringLiteral("Engine Settings"));
    EXPECT_TRUE(AppMenus::canPerformChapterCommand());
    EXPECT_FALSE(AppMenus::canHandlePlaybackCommand()); // the Playback list is longer
    // That window has no chapter outline.
    const auto shown = alertsAfter([&] { menus->joinOrSplit(); });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, QStringLiteral("Cannot Perform Action"));
    EXPECT_EQ(shown[0].message, QStringLiteral("No bookmarks view found."));
    // Export Chapters… says nothing when no outline is found.
    EXPECT_TRUE(alertsAfter([&] { menus->exportChapters(); }).empty());
    editor.close();
}

TEST_F(ShellMenusFixture, ExportChaptersProposesASafeNameAndWritesTheList)
{
    // The slash turns into a space, and the colon with the blank after it leaves one space, not
    // two.
    EXPECT_EQ(AppMenus::sanitizedFileName(QStringLiteral("Part 1/2: Intro")), QStringLiteral("Part 1 2 Intro"));
    // A title made of separators alone gives an empty string, not a row of blanks, so a caller can
    // test for empty and use another name.
    EXPECT_EQ(AppMenus::sanitizedFileName(QStringLiteral("///")), QString());
    // The backslash and the tab each end up as one space, while the control character and the
    // outer blanks disappear.
    EXPECT_EQ(AppMenus::sanitizedFileName(QStringLiteral(" a\\b\tc\x01 ")), QStringLiteral("a b c"));

    QTemporaryDir out;
    QStringList proposed;
    // Stands in for the save dialog. It notes the proposed name and answers with one fixed path,
    // so both exports below go to the same file. It refers to locals of this test and must not be
    // called after the body ends.
    menus->setSavePathChooser([&](const QString& name) {
        proposed << name;
        return out.filePath(QStringLiteral("list.txt"));
    });
    // No chapters: nothing is asked.
    menus->exportChapters();
    EXPECT_TRUE(proposed.isEmpty());

    // Filled in the outline's own store, not in the fixture's `bookmarks`, because the export
    // takes its chapters from the outline it finds.
    outline->store.setBookmarks({chapterWith(QStringLiteral("Opening")), chapterWith(QStringLiteral("Ending"))});
    outline->metadata->update([](BookMetadataFields& f) { f.title = QStringLiteral("  Part 1/2: Intro "); });
    menus->exportChapters();
    // A title of blanks counts as no title, so the second proposal is the fallback "Chapters".
    outline->metadata->update([](BookMetadataFields& f) { f.title = QStringLiteral("   "); });
    menus->exportChapters();
    EXPECT_EQ(proposed, (QStringList{"Part 1 2 Intro", "Chapters"}));
    QFile written(out.filePath(QStringLiteral("list.txt")));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // Holds two things: the last chapter comes last with a blank before its title, and no line
    // break follows it.
    EXPECT_TRUE(QString::fromUtf8(written.readAll()).endsWith(QStringLiteral(" Ending")));

    // A failed write is reported with its description.
    menus->setSavePathChooser([&](const QString&) { return out.filePath(QStringLiteral("missing/dir/list.txt")); });
    // The folders in this path were not created inside the temporary directory, so the file cannot
    // be opened for writing.
    const auto shown = alertsAfter([&] { menus->exportChapters(); });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, QStringLiteral("Export Failed"));
    EXPECT_FALSE(shown[0].message.isEmpty());
}

TEST_F(ShellMenusFixture, PlayStopPicksWhatToPlay)
{
    struct Calls {
        int toggles = 0;
        QList<std::pair<QUuid, std::optional<QUuid>>> played;
        QList<float> rates;
        int skips = 0;
    } calls;
    // The player's functions refer to these two flags, so a test step changes the player's answer
    // just by setting one. No new player has to be installed.
    bool playing = false;
    bool loaded = false;
    auto player = std::make_shared<Dependencies::Player>();
    player->isPlaying = [&] { return playing; };
    player->hasLoadedItem = [&] { return loaded; };
    player->togglePlayPause = [&] { ++calls.toggles; };
    player->playBookmark = [&](const QUuid& c, const std::optional<QUuid>& t) { calls.played.append({c, t}); };
    player->setPlaybackRate = [&](float r) { calls.rates << r; };
    player->skipForward = [&] { ++calls.skips; };

    // Without a player the speed is not stored.
    Dependencies::update([](Dependencies& d) { d.player.reset(); });
    menus->setSpeed(1.25F);
    EXPECT_FALSE(prefs.store->contains(QStringLiteral("PlaybackRate")));
    Dependencies::update([&](Dependencies& d) { d.player = player; });

    // An empty book: the drop zone is nudged, no alert.
    QSignalSpy wiggle(menus, &AppMenus::dropZoneWiggle);
    // Here the fixture's book has no chapters yet. The wiggle is the whole answer, so the spy must
    // have seen exactly one.
    EXPECT_TRUE(alertsAfter([&] { menus->playStop(); }).empty());
    EXPECT_EQ(wiggle.count(), 1);

    const Track first = trackAt(QStringLiteral("/b/1.mp3"));
    const Track second = trackAt(QStringLiteral("/b/2.mp3"));
    const Bookmark one = chapterWith(QStringLiteral("One"), {first});
    const Bookmark two = chapterWith(QStringLiteral("Two"), {second});
    bookmarks->setBookmarks({one, two});

    // The book now has chapters but nothing is selected, so this time the command explains itself
    // instead of nudging the drop zone.
    auto shown = alertsAfter([&] { menus->playStop(); });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, QStringLiteral("Please select a bookmark or track to play."));

    // Only a track is selected. The command has to find the chapter that holds it: track 2 belongs
    // to "Two", so the player gets that chapter's id together with the track's.
    outline->vm.setTrackSelection({second.id()});
    alertsAfter([&] { menus->playStop(); });
    ASSERT_EQ(calls.played.size(), 1);
    EXPECT_EQ(calls.played[0].first, two.id);
    EXPECT_EQ(calls.played[0].second, second.id());

    playing = true; // while playing, Play / Stop pauses whatever is selected
    alertsAfter([&] { menus->playStop(); });
    EXPECT_EQ(calls.toggles, 1);
    // Still the one call from before: the pause must not start the selected track as well.
    EXPECT_EQ(calls.played.size(), 1);

    menus->setSpeed(1.25F);
    QTest::qWait(10);
    // 1.25 has an exact binary form, so the lists can be compared with plain equality.
    EXPECT_EQ(calls.rates, QList<float>{1.25F});
    EXPECT_FLOAT_EQ(prefs.store->value(QStringLiteral("PlaybackRate")).toFloat(), 1.25F);

    // The argument names the player function to run. `playing` is still true here and the skip is
    // refused all the same: what decides is hasLoadedItem, which is switched on for the second
    // try.
    shown = alertsAfter([&] { menus->performWhilePlaying(&Dependencies::Player::skipForward); });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, QStringLiteral("Cannot Skip"));
    loaded = true;
    EXPECT_TRUE(alertsAfter([&] { menus->performWhilePlaying(&Dependencies::Player::skipForward); }).empty());
    EXPECT_EQ(calls.skips, 1);
}

// Play / Stop and the skip and track items do nothing at all (no call, no
// alert) while an alert of the application shows, while no window is in
// front, and while a window whose title holds one of the build's, the
// book's or the settings' words is in front; the speed items still set the
// speed there. The main window in front lets them act.
TEST_F(ShellMenusFixture, PlaybackCommandsDoNothingWhileTheGuardRefuses)
{
    struct Calls {
        int toggles = 0;
        int plays = 0;
        int skips = 0;
        QList<float> rates;
    } calls;
    bool loaded = false;
    auto player = std::make_shared<Dependencies::Player>();
    player->isPlaying = [] { return false; };
    player->hasLoadedItem = [&] { return loaded; };
    player->togglePlayPause = [&] { ++calls.toggles; };
    player->playBookmark = [&](const QUuid&, const std::optional<QUuid>&) { ++calls.plays; };
    player->skipForward = [&] { ++calls.skips; };
    player->setPlaybackRate = [&](float r) { calls.rates << r; };
    Dependencies::update([&](Dependencies& d) { d.player = player; });
    const Bookmark chapter = chapterWith(QStringLiteral("One"), {trackAt(QStringLiteral("/b/1.mp3"))});
    bookmarks->setBookmarks({chapter});
    outline->vm.setSelection({chapter.id});
    // A refused Play / Stop must not fall through to the nudge of the drop zone either, and that
    // would not show up as an alert or a player call.
    QSignalSpy wiggles(menus, &AppMenus::dropZoneWiggle);

    // Each command with nothing loaded and with something loaded: what it did.
    const auto tryAll = [&] {
        // Starts from zero, so the counts belong to this run alone. Each run has two rounds of
        // three commands.
        calls = {};
        std::vector<shell_menus_test::Alert> shown;
        for (const bool isLoaded : {false, true}) {
            loaded = isLoaded;
            for (const auto& alert : alertsAfter([&] {
                     menus->playStop();
                     menus->performWhilePlaying(&Dependencies::Player::skipForward);
                     menus->setSpeed(1.25F);
                 }))
                shown.push_back(alert);
        }
        return shown;
    };
    const auto expectRefused = [&](const char* what) {
        SCOPED_TRACE(what);
        // Checked next to the commands' effects, so the guard's answer and what the commands
        // really do cannot drift apart.
        EXPECT_FALSE(AppMenus::canHandlePlaybackCommand());
        EXPECT_TRUE(tryAll().empty());
        EXPECT_EQ(calls.plays + calls.toggles + calls.skips, 0);
        EXPECT_EQ(wiggles.count(), 0);
        // One entry per round of tryAll: the speed command goes through in both, although
        // everything else is refused.
        EXPECT_EQ(calls.rates, (QList<float> {1.25F, 1.25F}));
    };

    // The main window is still in front, so the alert state alone causes this refusal. It is taken
    // back right after, or it would hide the reason for the refusals that follow.
    Dependencies::shared().alertStateObserver->setAlertActive(true);
    expectRefused("an alert of the application shows");
    Dependencies::shared().alertStateObserver->setAlertActive(false);

    QWidget front;
    front.show();
    // Each title is tried in the same window, which is activated again and waited for before the
    // commands run.
    for (const char* title : {"Build Settings", "Building \u201CBook\u201D", "Edit Book Info", "Export Chapters",
                              "Metadata Lookup", "Settings", "FFmpeg Details"}) {
        front.setWindowTitle(QString::fromUtf8(title));
        front.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&front));
        expectRefused(title);
    }
    front.hide();
    window->hide();
    // Whether hiding both windows leaves no active one is up to the platform. If one remains after
    // 2 seconds this case is skipped, not failed.
    if (QTest::qWaitFor([] { return QApplication::activeWindow() == nullptr; }, 2000))
        expectRefused("no window in front");
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    // The main window in front: played, then skipped once something is loaded.
    EXPECT_TRUE(AppMenus::canHandlePlaybackCommand());
    const auto shown = tryAll();
    // One alert from two rounds: with nothing loaded the skip explains itself, with something
    // loaded it runs. Play / Stop plays in both rounds, as this player says it is not playing,
    // which gives 2 plays and 1 skip.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, QStringLiteral("Cannot Skip"));
    EXPECT_EQ(calls.plays, 2);
    EXPECT_EQ(calls.skips, 1);
}

// What stopped by itself as it played (the sound output went away) is
// played on where it stopped by Play / Stop, as its alert tells, whatever
// is selected; once playing again, Play / Stop pauses, and from a pause it
// starts the selection again.
TEST_F(ShellMenusFixture, PlayStopPlaysOnWhatStoppedByItselfWhereItStopped)
{
    const Track first = trackAt(QStringLiteral("/b/1.mp3"));
    const Track second = trackAt(QStringLiteral("/b/2.mp3"));
    const Bookmark one = chapterWith(QStringLiteral("One"), {first});
    const Bookmark two = chapterWith(QStringLiteral("Two"), {second});
    bookmarks->setBookmarks({one, two});
    const std::shared_ptr<PlayerStore> store = Dependencies::shared().playerStore;
    ASSERT_TRUE(store);
    outline->vm.setSelection({two.id});
    EXPECT_TRUE(alertsAfter([&] { menus->playStop(); }).empty());
    ASSERT_NE(engines->last(), nullptr);
    engines->last()->becomeReady(100);
    drainPlayerTasks();
    // Must be set before the failure: this is the place the player has to remember and return to.
    engines->last()->position = 42.5;
    engines->last()->fail();
    drainPlayerTasks();
    ASSERT_FALSE(store->playingState().isPlaying);

    // Selects the other chapter on purpose. If the selection decided, track 1 would be loaded; the
    // checks below expect track 2 again.
    outline->vm.setSelection({one.id});
    // Taken before the command, so that the check can tell a newly made engine from the failed one
    // being used again.
    const auto made = engines->engines.size();
    alertsAfter([&] { menus->playStop(); });
    drainPlayerTasks();
    ASSERT_EQ(engines->engines.size(), made + 1) << "loaded anew";
    EXPECT_EQ(engines->last()->asset()->url(), second.url());
    // The seek is looked for only after the new engine has reported ready and the player's tasks
    // have run.
    engines->last()->becomeReady(100);
    drainPlayerTasks();
    ASSERT_FALSE(engines->last()->seeks.isEmpty());
    EXPECT_DOUBLE_EQ(engines->last()->seeks.last(), 42.5) << "where it stopped";
    EXPECT_TRUE(store->playingState().isPlaying);
    EXPECT_EQ(store->playingState().playingBookmarkID(), two.id);

    // A pause is no loss: from there Play / Stop plays the selection.
    alertsAfter([&] { menus->playStop(); });
    drainPlayerTasks();
    EXPECT_FALSE(store->playingState().isPlaying);
    alertsAfter([&] { menus->playStop(); });
    drainPlayerTasks();
    // "One" was selected all along. It was passed over after the failure but is used after the
    // pause, so the remembered place must not outlive its one use.
    EXPECT_EQ(engines->last()->asset()->url(), first.url());
    EXPECT_EQ(store->playingState().playingBookmarkID(), one.id);
}

TEST_F(ShellMenusFixture, PlaybackMenuDrivesTheLivePlayer)
{
    // Runs a menu item by its key. A macro of the ASSERT family cannot be used in a lambda that
    // returns a value, so an unknown key is noted as a failure and the `if` avoids the null
    // pointer.
    auto trigger = [&](const char* key) {
        QAction* action = menus->action(QString::fromLatin1(key));
        EXPECT_NE(action, nullptr) << key;
        return alertsAfter([&] {
            if (action)
                action->trigger();
        });
    };
    const char* const items[] = {"command.play.stop",     "playback.speed.normal", "playback.speed.1.5x",
                                 "command.skip.forward",  "command.skip.backward", "command.next.track",
                                 "command.previous.track"};
    // Still with an empty book and nothing loaded. A disabled QAction ignores trigger(), so these
    // items must be enabled for the explaining alerts below to appear at all.
    menus->refreshEnabledStates();
    for (const char* key : items)
        EXPECT_TRUE(menus->action(QString::fromLatin1(key))->isEnabled()) << key;

    const Track first = trackAt(QStringLiteral("/b/1.mp3"));
    const Track second = trackAt(QStringLiteral("/b/2.mp3"));
    const Bookmark chapter = chapterWith(QStringLiteral("One"), {first, second});
    bookmarks->setBookmarks({chapter});
    const std::shared_ptr<PlayerStore> store = Dependencies::shared().playerStore;
    ASSERT_TRUE(store);

    // Nothing loaded yet: the skip items explain instead.
    auto shown = trigger("command.skip.forward");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, QStringLiteral("Cannot Skip"));
    // The refused skip must not have created an engine as a side effect.
    EXPECT_TRUE(engines->engines.isEmpty());

    // Play / Stop plays the selected chapter from its first track.
    outline->vm.setSelection({chapter.id});
    EXPECT_TRUE(trigger("command.play.stop").empty());
    // Used for the steps up to Next Track; from there on the test asks for the last engine again,
    // since another file gets loaded.
    FakePlaybackEngine* engine = engines->last();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->asset()->url(), first.url());
    engine->becomeReady(100);
    drainPlayerTasks();
    EXPECT_TRUE(store->playingState().isPlaying);
    EXPECT_EQ(store->playingState().playingBookmarkID(), chapter.id);
    EXPECT_EQ(store->currentTrackID(), first.id());

    // Skip Forward moves 30 seconds ahead in the loaded file.
    engine->position = 10;
    EXPECT_TRUE(trigger("command.skip.forward").empty());
    drainPlayerTasks();
    ASSERT_FALSE(engine->seeks.isEmpty());
    // The seek carries the target position, not the distance: 10 + 30 = 40.
    EXPECT_DOUBLE_EQ(engine->seeks.last(), 40);

    // A speed item sets the running player's rate and remembers it.
    trigger("playback.speed.1.5x");
    drainPlayerTasks();
    // The speed has to arrive in three places: the store, the running engine and the settings.
    EXPECT_FLOAT_EQ(store->playbackRate(), 1.5F);
    EXPECT_FLOAT_EQ(engine->rate(), 1.5F);
    EXPECT_FLOAT_EQ(prefs.store->value(QStringLiteral("PlaybackRate")).toFloat(), 1.5F);

    // Next Track loads the chapter's second file.
    EXPECT_TRUE(trigger("command.next.track").empty());
    drainPlayerTasks();
    ASSERT_NE(engines->last(), nullptr);
    EXPECT_EQ(engines->last()->asset()->url(), second.url());
    EXPECT_EQ(store->currentTrackID(), second.id());
    // Without the ready report the second file would not have started, and Play / Stop below would
    // have no playback to pause.
    engines->last()->becomeReady(100);
    drainPlayerTasks();

    // Play / Stop while playing pauses; the paused chapter can still be skipped in.
    EXPECT_TRUE(trigger("command.play.stop").empty());
    drainPlayerTasks();
    EXPECT_FALSE(store->playingState().isPlaying);
    EXPECT_TRUE(trigger("command.skip.backward").empty());
}

namespace shell_menus_test {

// Answers the next modal confirmation: records its modality, ticks the
// checkbox when asked and presses the button with `buttonText`. A box without
// that button (other texts, another box) is a failure and is dismissed, so
// the test goes on instead of waiting on the box for ever.
void answerConfirmation(const QString& buttonText, bool tick, Qt::WindowModality* seen)
{
    // Call this before the command that opens the box: a timer still fires while a modal box runs
    // its event loop. The timer polls until it finds a box and then deletes itself, so each call
    // has to be followed by one, and `seen` must stay alive until then.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Stopped before anything is pressed, so a further tick cannot answer a second box.
        poll->stop();
        poll->deleteLater();
        *seen = box->windowModality();
        // The tick has to come before the click, which closes the box.
        if (tick && box->checkBox())
            box->checkBox()->setChecked(true);
        // Buttons may carry a mnemonic by the time the box shows ("&Cancel").
        QStringList texts;
        for (QAbstractButton* b : box->buttons()) {
            texts << b->text();
            if (QString(b->text()).remove(QLatin1Char('&')) == buttonText) {
                b->click();
                return;
            }
        }
        ADD_FAILURE() << "no " << buttonText.toStdString() << " button in the box, only: "
                      << texts.join(QStringLiteral(", ")).toStdString();
        box->reject();
    });
    poll->start(10);
}

} // namespace shell_menus_test

TEST_F(ShellMenusFixture, UpdateMetadataAlwaysAsksFirstEvenWithoutAWindow)
{
    QList<bool> opened;
    Dependencies::update([&](Dependencies& d) {
        // Replaces opening the export window by noting its argument, so the number of entries
        // tells how often an update was let through and no file is touched.
        d.inPlaceEligibilityService = std::make_shared<shell_menus_test::AlwaysEligible>();
        d.openExportWindow = [&](bool inPlace) { opened << inPlace; };
    });
    bookmarks->setBookmarks({chapterWith(QStringLiteral("One")), chapterWith(QStringLiteral("Two"))});
    // The state that later changes are measured against. It has to be taken before the rename,
    // otherwise the new title would count as unchanged.
    bookmarks->captureChapterSnapshot();
    // Nothing changed yet: refused with a beep, nothing asked.
    EXPECT_FALSE(AppMenus::hasUpdatableChanges());
    EXPECT_EQ(menus->action(QStringLiteral("command.update.metadata"))->isEnabled(), false);
    bookmarks->renameBookmark(bookmarks->bookmarks().first().id, QStringLiteral("Prologue"));
    menus->refreshEnabledStates();
    // The item follows once the in-place answer came from its worker.
    ASSERT_EVENTUALLY(menus->action(QStringLiteral("command.update.metadata"))->isEnabled());
    menus->retranslate();
    EXPECT_EQ(menus->action(QStringLiteral("command.update.metadata"))->toolTip(),
              QStringLiteral("Update metadata in the original files without re-encoding"));

    window->hide(); // no main or key window
    Qt::WindowModality modality = Qt::NonModal;
    // Ticks the checkbox and then cancels: a refusal must not switch the question off, even with
    // the tick.
    shell_menus_test::answerConfirmation(QStringLiteral("Cancel"), true, &modality);
    menus->updateMetadata();
    // NonModal serves as "not answered yet". With the window hidden the box has nothing to attach
    // to, so it has to block the whole application.
    ASSERT_EVENTUALLY_EQ(modality, Qt::ApplicationModal);
    // Gives a wrongly started export time to show up before its absence is checked.
    QTest::qWait(20);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_FALSE(prefs.store->value(QStringLiteral("suppressAlert_writeMetadata")).toBool());

    // Set back, so that an answer to this second box writes a fresh value.
    modality = Qt::NonModal;
    shell_menus_test::answerConfirmation(QStringLiteral("Update"), true, &modality);
    menus->updateMetadata();
    ASSERT_EVENTUALLY_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first(), true);
    EXPECT_TRUE(prefs.store->value(QStringLiteral("suppressAlert_writeMetadata")).toBool());

    // Silenced: the next update opens the export window without asking.
    menus->updateMetadata();
    // No answer is prepared and nothing is waited for: the count goes from 1 to 2 within the call
    // itself, so no box can have come between.
    EXPECT_EQ(opened.size(), 2);
}
