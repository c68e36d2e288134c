/*
 * Drives the outline's view model through removing, joining, splitting and batch renaming, with
 * callbacks and a fake presenter in place of the surrounding program. A request goes from the
 * selection to a confirmation, waits there until the test answers, and only then reaches the
 * matching callback. The tests record those calls and compare their order with the alert state,
 * the saved suppress flags and the selection. The store, the settings and the presenter are shared
 * between the fixture and the view model.
 */
#include "BookFixtures.h"

#include "book/BookmarksStore.h"
#include "book/BookmarksViewModel.h"
#include "book/ChaptersService.h"
#include "model/SuppressibleAlert.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Holds each confirmation open until the test answers it.
struct HeldPresenter : ConfirmationPresenter {
    // Keeps every request ever shown, so its size tells how many alerts there have been, even
    // after they were answered.
    QList<ConfirmationRequest> shown;
    QList<std::function<void(bool, bool)>> pending;
    void confirm(const ConfirmationRequest& r, std::function<void(bool, bool)> done) override
    {
        shown.append(r);
        pending.append(std::move(done));
    }
    // Answers the oldest open request and removes it before running its callback. There must be
    // one waiting.
    void answer(bool confirmed, bool checkbox) { pending.takeFirst()(confirmed, checkbox); }
};

class OutlineFlowsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An ini file in the temporary folder keeps the flags away from the user's real settings.
        settings = std::make_shared<QSettings>(dir.filePath("s.ini"), QSettings::IniFormat);
        store.setBookmarks({a, b, c});
        // The adapter and the view model both work on the fixture's store through plain pointers
        // and do not own it.
        model = std::make_unique<BookmarksViewModel>(QList<Section>{},
                                                     std::make_shared<StoreChaptersServiceAdapter>(&store));
        model->setBookmarksStore(&store);
        model->setConfirmationPresenter(presenter);
        model->setSettings(settings);
    }

    // Members are destroyed in reverse order, so the folder outlasts the settings file inside it.
    QTemporaryDir dir;
    std::shared_ptr<QSettings> settings;
    BookmarksStore store;
    Bookmark a = chapter("A", {track("/b/a.mp3", 1)});
    Bookmark b = chapter("B", {track("/b/b.mp3", 1), track("/b/c.mp3", 1)});
    Bookmark c = chapter("C", {track("/b/d.mp3", 1)});
    std::shared_ptr<HeldPresenter> presenter = std::make_shared<HeldPresenter>();
    // Declared last and so destroyed first, while the store it points to still exists.
    std::unique_ptr<BookmarksViewModel> model;
};

} // namespace

TEST_F(OutlineFlowsFixture, TickedCheckboxIsRecordedAndAnnouncedBeforeTracksAreRemoved)
{
    QStringList events;
    // Using the view model as context ends the connection with it. The notifier is shared and
    // outlives this test.
    QObject::connect(&SuppressibleAlert::notifier(), &SuppressibleAlertNotifier::suppressibleAlertDidChange,
                     model.get(), [&] { events.append("announced"); });
    // Reads the flag from inside the removal, which shows whether it had already been saved when
    // the tracks go.
    model->onDeleteTracks = [&](const QSet<QUuid>& ids) {
        events.append(QStringLiteral("removed %1").arg(ids.size()));
        events.append(settings->value("suppressAlert_removeTracks").toBool() ? "flag set" : "flag unset");
    };
    const QSet<QUuid> tracks = {b.tracks[0].id(), b.tracks[1].id()};
    model->setTrackSelection(tracks);

    model->removeSelectedTracks();
    ASSERT_EQ(presenter->shown.size(), 1);
    EXPECT_EQ(presenter->shown[0].message, QStringLiteral("Remove 2 tracks?"));
    presenter->answer(false, true);
    EXPECT_TRUE(events.isEmpty()) << "cancelled with the box ticked: nothing, not even the flag";
    EXPECT_FALSE(settings->contains("suppressAlert_removeTracks"));

    model->removeSelectedTracks();
    presenter->answer(true, true);
    EXPECT_EQ(events, (QStringList{"announced", "removed 2", "flag set"}));

    events.clear();
    // The saved flag now skips the alert, so the removal runs at once. Nothing is announced
    // because the flag does not change again.
    model->removeSelectedTracks();
    EXPECT_EQ(presenter->shown.size(), 2) << "suppressed: no confirmation";
    EXPECT_EQ(events, (QStringList{"removed 2", "flag set"}));
}

TEST_F(OutlineFlowsFixture, JoinNeedsTwoChaptersAndMarksTheAlertWhileOpen)
{
    QList<bool> alertActive;
    model->setAlertActiveHandler([&](bool on) { alertActive.append(on); });
    QList<QUuid> joined;
    // The returned id is the chapter that remains after the join, and the view model selects it
    // afterwards.
    model->onJoin = [&](const QList<QUuid>& ids) {
        joined = ids;
        return std::optional<QUuid>(ids.first());
    };

    model->setSelection({c.id});
    model->joinSelectedBookmarks();
    EXPECT_TRUE(presenter->shown.isEmpty()) << "one chapter: no alert";

    // A selection is a set without order, so the order seen by `onJoin` has to come from the
    // chapter list: A before C.
    model->setSelection({c.id, a.id});
    model->joinSelectedBookmarks();
    ASSERT_EQ(presenter->shown.size(), 1);
    // The handler is told true when the alert opens and false once it has been answered.
    EXPECT_EQ(alertActive, QList<bool>{true});
    EXPECT_TRUE(joined.isEmpty()) << "the join waits for the answer";
    presenter->answer(true, false);
    EXPECT_EQ(alertActive, (QList<bool>{true, false}));
    EXPECT_EQ(joined, (QList<QUuid>{a.id, c.id})) << "chapter-list order, not selection order";
    EXPECT_EQ(model->selection(), QSet<QUuid>{a.id});
    // The box was not ticked, so confirming alone must not suppress later alerts.
    EXPECT_FALSE(settings->value("suppressAlert_joinBookmarks").toBool());
}

TEST_F(OutlineFlowsFixture, AnswerArrivingAfterTheViewModelIsGoneDoesNothing)
{
    bool removed = false;
    model->onDelete = [&](const QSet<QUuid>&) { removed = true; };
    model->setSelection({a.id});
    model->removeSelectedBookmarks();
    ASSERT_EQ(presenter->pending.size(), 1);
    // The presenter still holds the callback although the view model is gone. Running it must
    // neither touch the destroyed object nor reach `onDelete`.
    model.reset();
    presenter->answer(true, false);
    EXPECT_FALSE(removed);
}

TEST_F(OutlineFlowsFixture, SplitCountsChaptersOnlyAndBatchRenameIgnoresEmptyResults)
{
    QList<QUuid> splitIds;
    // Returns the kept chapter and a new one, and both become the selection after the split.
    model->onSplit = [&](const QUuid& id) {
        splitIds.append(id);
        return QList<QUuid>{id, QUuid::createUuid()};
    };
    model->setSelection({b.id});
    // With a track selected as well, `canSplit` says no, while the split call itself still goes
    // ahead for the one selected chapter.
    model->setTrackSelection({b.tracks[0].id()});
    EXPECT_FALSE(model->canSplit());
    model->splitSelectedBookmark();
    EXPECT_EQ(splitIds, QList<QUuid>{b.id}) << "only the chapter count decides";
    EXPECT_EQ(model->selection().size(), 2);

    model->onSplit = [](const QUuid&) { return QList<QUuid>{}; };
    model->setSelection({a.id});
    model->splitSelectedBookmark();
    EXPECT_EQ(model->selection(), QSet<QUuid>{a.id}) << "nothing made: selection kept";

    int batches = 0;
    model->onBatchRename = [&](const QList<ChapterRename>&) { ++batches; };
    // This window answers at once with an empty list of renames, which must not reach
    // `onBatchRename`.
    model->setBatchRenameWindow([](const QList<Bookmark>&, const BookMetadata&,
                                   BookmarksViewModel::BatchRenameResult done) { done({}); });
    model->batchRenameSelectedBookmarks(store.bookmarks(), BookMetadata{});
    EXPECT_EQ(batches, 0);
    model->setSelection({});
    bool opened = false;
    model->setBatchRenameWindow([&](const QList<Bookmark>&, const BookMetadata&,
                                    BookmarksViewModel::BatchRenameResult) { opened = true; });
    model->batchRenameSelectedBookmarks(store.bookmarks(), BookMetadata{});
    EXPECT_FALSE(opened) << "no chapter selected: no window";
}

TEST_F(OutlineFlowsFixture, EachCommitOfOneBatchRenameUndoesToTheTitleBeforeIt)
{
    QList<QList<ChapterRename>> batches;
    // Writes the new titles into the store as the program would, so that the second commit finds
    // changed titles there.
    model->onBatchRename = [&](const QList<ChapterRename>& renames) {
        batches.append(renames);
        for (const ChapterRename& r : renames)
            store.renameBookmark(r.id, r.newTitle);
    };
    // The window's callback is kept and called twice, so it must stay usable after its first call.
    BookmarksViewModel::BatchRenameResult commit;
    model->setBatchRenameWindow([&](const QList<Bookmark>&, const BookMetadata&,
                                    BookmarksViewModel::BatchRenameResult done) { commit = std::move(done); });
    model->setSelection({a.id, b.id});
    model->batchRenameSelectedBookmarks(store.bookmarks(), BookMetadata{});
    ASSERT_TRUE(commit);
    commit({{a.id, "A1"}});
    commit({{a.id, "A2"}, {b.id, "B2"}}); // a second Apply of the same window
    ASSERT_EQ(batches.size(), 2);
    ASSERT_EQ(batches[1].size(), 2);
    // Chapter A was renamed by the first commit, so its old title is now "A1", while B is still
    // "B". Old titles remembered from when the window opened would wrongly give "A".
    for (const ChapterRename& r : batches[1])
        EXPECT_EQ(r.oldTitle, r.id == a.id ? "A1" : "B") << "undo must bring back the first Apply's title";
}
