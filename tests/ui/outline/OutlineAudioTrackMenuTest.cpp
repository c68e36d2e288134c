/*
 * Checks the audio track submenu of the outline's context menu against tracks that came from
 * videos. Tests register video sources in the shared VideoSourceStore, fill the bookmark store
 * with chapters, show a real view, then ask it for a context menu and compare the submenu as text.
 * The last test goes further: it probes and extracts from a real video file, triggers menu entries
 * and waits for the view's finished signal before it looks at the bookmarks, announcements and
 * failures.
 */
#include "OutlineTestSupport.h"

#include "import/AudioMetadataService.h"
#include "import/video/VideoSourceStore.h"
#include "media/video/VideoAudioExtraction.h"
#include "media/video/VideoAudioProbe.h"
#include "platform/SecurityScopedBookmark.h"

#include "TestMedia.h"
#include "VideoFixtures.h"

#include <QMenu>
#include <QSignalSpy>

namespace {

// A null language leaves the tag unset, which the menu must cover with a numbered name. The layout
// is fixed, so expected labels differ only by language and codec.
VideoAudioStream menuStream(int index, const char* language, const char* codec = "aac")
{
    VideoAudioStream s;
    s.audioIndex = index;
    if (language)
        s.language = QString::fromLatin1(language);
    s.codec = QString::fromLatin1(codec);
    s.channelLayout = QStringLiteral("stereo");
    return s;
}

class OutlineAudioTrackMenu : public OutlineFixture {
protected:
    void SetUp() override
    {
        OutlineFixture::SetUp();
        // The store is reached through shared() and not owned by the fixture, so sources
        // registered by one test would still be there for the next.
        VideoSourceStore::shared().clear();
    }
    void TearDown() override
    {
        VideoSourceStore::shared().clear();
        OutlineFixture::TearDown();
    }
    void showWithAlerts()
    {
        ChapterOutlineServices s = OutlineWiring::servicesFrom(deps, vm.get());
        s.undoManager = undo;
        s.settings = settings.get();
        // Failure reasons are collected here so that a test can compare the exact text.
        s.showAudioTrackSwitchFailure = [this](const QString& reason) { failures << reason; };
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        // The window is the parent and deletes the view, so nothing else may delete it.
        view = new ChapterOutlineView(s, window.get());
        layout->addWidget(view);
        window->resize(420, 320);
        window->show();
        settle();
    }
    // The selected index serves both as the current stream and as the key of its extracted file,
    // so it must be the audioIndex of one of the streams. Without a video path the bookmark keeps
    // its default, which is enough for tests that only read the menu.
    void registerSource(const Track& t, QList<VideoAudioStream> streams, int selected, const QString& video = {})
    {
        VideoSourceInfo info;
        info.id = QUuid::createUuid();
        if (!video.isEmpty())
            info.bookmark = *SecurityScopedBookmark::create(QUrl::fromLocalFile(video));
        info.streams = std::move(streams);
        info.selectedAudioIndex = selected;
        info.variants.insert(selected, t.url());
        VideoSourceStore::shared().registerSource(info, t.url());
    }
    // Null means the item is absent, which tests rely on. The result belongs to the given menu, so
    // that menu must stay alive while the submenu is used.
    QMenu* audioMenu(QMenu* menu) const
    {
        for (QAction* a : menu->actions())
            if (a->objectName() == QLatin1String("contextmenu.audiotrack"))
                return a->menu();
        return nullptr;
    }
    // Folds check mark, label and enabled state into one string per action, so a single list
    // comparison also covers order and count.
    static QStringList entries(QMenu* menu)
    {
        QStringList out;
        for (QAction* a : menu->actions())
            out << (a->isChecked() ? QStringLiteral("[x] ") : QStringLiteral("[ ] ")) + a->text()
                       + (a->isEnabled() ? QString() : QStringLiteral(" (disabled)"));
        return out;
    }

    QStringList failures;
};

} // namespace

TEST_F(OutlineAudioTrackMenu, OnlyTracksOfVideosWithSeveralStreamsGetTheItem)
{
    const Track plain = track("plain.mp3", 10);
    const Track single = track("single.m4a", 10);
    const Track three = track("three.m4a", 10);
    registerSource(single, {menuStream(0, "eng")}, 0);
    // Stream 1 is the selected one, so Japanese gets the check mark. Stream 2 has no language and
    // is shown as "Track 3", its index plus one.
    registerSource(three, {menuStream(0, "eng"), menuStream(1, "jpn", "ac3"), menuStream(2, nullptr)}, 1);
    const Bookmark a = chapter("A", {plain});
    const Bookmark b = chapter("B", {single});
    // The unregistered track beside the eligible one must not hide the item.
    const Bookmark c = chapter("C", {plain, three});
    store->setBookmarks({a, b, c});
    showWithAlerts();

    EXPECT_FALSE(audioMenu(view->contextMenuFor(indexOf(a.id)).get()));
    EXPECT_FALSE(audioMenu(view->contextMenuFor(indexOf(b.id)).get()));

    // A chapter holding one eligible track: that track's streams, the current one checked.
    auto menu = view->contextMenuFor(indexOf(c.id));
    QMenu* audio = audioMenu(menu.get());
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->title(), QStringLiteral("Audio Track"));
    EXPECT_EQ(entries(audio), (QStringList{"[ ] English · AAC · stereo", "[x] Japanese · AC-3 · stereo",
                                           "[ ] Track 3 · AAC · stereo"}));
    // It follows the speed item and a separator.
    const QList<QAction*> actions = menu->actions();
    const qsizetype at = actions.indexOf(audio->menuAction());
    // indexOf gives -1 for a missing action; this stops the test before the two reads in front of
    // the submenu go out of range.
    ASSERT_GE(at, 2);
    EXPECT_TRUE(actions[at - 1]->isSeparator());
    EXPECT_EQ(actions[at - 2]->objectName(), QStringLiteral("playback.speed.menu"));
}

// With several chapters selected the menu offers the languages their tracks have in common,
// without codec or layout. The stream order differs between the first two tracks, so matching has
// to go by language and not by index.
TEST_F(OutlineAudioTrackMenu, SeveralTracksShareLanguages)
{
    const Track one = track("one.m4a", 10);
    const Track two = track("two.m4a", 10);
    const Track three = track("three.m4a", 10);
    registerSource(one, {menuStream(0, "eng"), menuStream(1, "jpn"), menuStream(2, "hun")}, 0);
    registerSource(two, {menuStream(0, "jpn"), menuStream(1, "eng"), menuStream(2, "hun")}, 1);
    registerSource(three, {menuStream(0, "fra"), menuStream(1, "deu")}, 0);
    store->setBookmarks({chapter("A", {one}), chapter("B", {two}), chapter("C", {three})});
    showWithAlerts();

    view->selectRows({0, 1});
    settle();
    auto menu = view->contextMenuFor(view->indexOfRow(0));
    QMenu* audio = audioMenu(menu.get());
    ASSERT_TRUE(audio);
    // Sorted by name; both carry English now; an unknown tag shows upper-cased.
    EXPECT_EQ(entries(audio), (QStringList{"[x] English", "[ ] HUN", "[ ] Japanese"}));
    // The action carries the raw tag, not the display name.
    EXPECT_EQ(audio->actions().at(0)->property("language").toString(), QStringLiteral("eng"));

    // Rows 0 and 2 are chapters A and C, whose tracks have no language in common. One disabled
    // entry then stands in for an empty submenu.
    view->selectRows({0, 2});
    settle();
    menu = view->contextMenuFor(view->indexOfRow(0));
    audio = audioMenu(menu.get());
    ASSERT_TRUE(audio);
    EXPECT_EQ(entries(audio), (QStringList{"[ ] No shared audio track (disabled)"}));
}

TEST_F(OutlineAudioTrackMenu, ChoosingAStreamSwitchesTheTrackAndTheRowFollows)
{
    // Works on a copy because the test deletes the video further down.
    const QString video = dir.filePath(QStringLiteral("Film.mkv"));
    ASSERT_TRUE(VideoFixtures::copyTo(VideoFixtures::movie(), video));
    const VideoProbeResult probe = VideoAudioProbe(TestMedia::ffmpegPath()).probe(QUrl::fromLocalFile(video));
    const VideoExtractionResult first = VideoAudioExtractionService(TestMedia::ffmpegPath())
                                            .extract(QUrl::fromLocalFile(video), probe.audioStreams[0],
                                                     dir.filePath(QStringLiteral("out")), 0);
    const Track english = AudioMetadataService().loadTracks({first.outputURL}).first();
    registerSource(english, probe.audioStreams, 0, video);
    const Bookmark film = chapter("Film", {english});
    store->setBookmarks({film});
    showWithAlerts();

    QStringList said;
    QObject::connect(view, &ChapterOutlineView::announced, [&](const QString& text) { said << text; });
    // One spy records all three switches, so last() reads the newest result. wait() counts only
    // signals that arrive while it runs; 60000 ms is its upper limit, not a fixed delay.
    QSignalSpy finished(view, &ChapterOutlineView::audioTrackSwitchFinished);

    // The stream it carries: announced, and nothing changes.
    auto menu = view->contextMenuFor(indexOf(film.id));
    audioMenu(menu.get())->actions().at(0)->trigger();
    ASSERT_TRUE(finished.wait(60000));
    EXPECT_EQ(said, (QStringList{"Switching audio track…", "Audio track switched"}));
    EXPECT_EQ(store->bookmarks().first().tracks.first().id(), english.id());

    // The commentary: the row shows the new track in place.
    said.clear();
    // Fetched anew so that the entries reflect the current bookmarks.
    menu = view->contextMenuFor(indexOf(film.id));
    audioMenu(menu.get())->actions().at(1)->trigger();
    ASSERT_TRUE(finished.wait(60000));
    EXPECT_EQ(finished.last().at(0).toBool(), true);
    EXPECT_EQ(said, (QStringList{"Switching audio track…", "Audio track switched"}));
    const Track now = store->bookmarks().first().tracks.first();
    EXPECT_NE(now.id(), english.id());
    EXPECT_NE(now.url(), english.url());
    settle();
    // Track rows appear under their chapter, so it is expanded before the new track's row is
    // looked up.
    view->expand(indexOf(film.id));
    settle();
    const QModelIndex row = indexOf(now.id());
    ASSERT_TRUE(row.isValid());
    EXPECT_EQ(view->outlineModel()->data(row.siblingAtColumn(1), Qt::DisplayRole).toString(), QStringLiteral("0:03"));
    menu = view->contextMenuFor(indexOf(film.id));
    EXPECT_EQ(entries(audioMenu(menu.get())),
              (QStringList{"[ ] English · AAC · mono", "[x] Commentary · AC-3 · 5.1"}));
    EXPECT_TRUE(failures.isEmpty());

    // The video is gone and English's file too: the alert says why, with no "switched".
    QFile::remove(video);
    QFile::remove(english.url().toLocalFile());
    said.clear();
    menu = view->contextMenuFor(indexOf(film.id));
    audioMenu(menu.get())->actions().at(0)->trigger();
    ASSERT_TRUE(finished.wait(60000));
    EXPECT_EQ(finished.last().at(0).toBool(), false);
    EXPECT_EQ(said, (QStringList{"Switching audio track…"}));
    EXPECT_EQ(failures,
              (QStringList{"The original video file is no longer available, so its audio track can’t be changed."}));
    // A failed switch leaves the chapter with the commentary track it had.
    EXPECT_EQ(store->bookmarks().first().tracks.first().id(), now.id());
}
