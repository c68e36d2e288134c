// The chapter playback keys in a stand-in of the lookup sheet: a search field,
// a result list and the chapter list, in a window named as the sheet's.

#include "PreviewTestSupport.h"
#include "ui/lookup/preview/ChapterPlaybackKeyboardMonitor.h"
#include "ui/lookup/preview/LookupChapterPreviewList.h"
#include "XvfbRerun.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace PreviewTest;

namespace {

// A sheet with three looked-up chapters that match the book, and the result list focused on row 0.
// That list has its own use for the arrow keys, so its current row tells whether a key was
// consumed or passed on. The monitor is not started here; each test does that in its own way.
class ChapterPlaybackKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig.bookmarks = twoFileBook();
        rig.bookmarks.append(chapter(QStringLiteral("Three"), {track(QStringLiteral("/book/three.m4a"), 60)}, 0, 60));
        // The lengths equal those of the book's chapters: 600, 300 and 60 seconds.
        rig.tracks = lengthsOnly({600'000, 300'000, 60'000});
        // With an exact match a preview plays the book's own chapter through playBookmark, the
        // call that played() collects.
        rig.match = matchOf(ChapterMatchResult::Kind::exactMatch);
        for (const Bookmark& b : rig.bookmarks)
            rig.match.pairs.append({b.id, b.title});

        // The monitor tells the sheet from other windows by this name.
        sheet.setObjectName(QString::fromLatin1(ChapterPlaybackKeyboardMonitor::lookupWindowName));
        auto* layout = new QVBoxLayout(&sheet);
        search = new QLineEdit;
        results = new QListWidget;
        results->addItems({QStringLiteral("First"), QStringLiteral("Second"), QStringLiteral("Third")});
        list = new LookupChapterPreviewList;
        list->setTracks(rig.tracks);
        list->attachPreview(rig.preview.get());
        layout->addWidget(search);
        layout->addWidget(results);
        layout->addWidget(list);
        sheet.resize(420, 360);
        sheet.show();
        sheet.activateWindow();
        // Keyboard focus needs an active window, so this has to come before the focus is set and
        // checked.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
        results->setCurrentRow(0);
        results->setFocus();
        QApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), results);
    }

    void TearDown() override { monitor.stop(); }

    // The book chapters played so far, as positions in the book.
    QList<int> played() const
    {
        QList<int> out;
        // Calls are matched to the book by bookmark ID, in the order they were made, so replayed
        // chapters appear again.
        for (const PlayerCall& c : rig.player->callsOf(PlayerCall::Kind::playBookmark))
            for (int i = 0; i < rig.bookmarks.size(); ++i)
                if (rig.bookmarks[i].id == c.bookmarkID)
                    out.append(i);
        return out;
    }

    Rig rig;
    QWidget sheet;
    QLineEdit* search = nullptr;
    QListWidget* results = nullptr;
    LookupChapterPreviewList* list = nullptr;
    // Declared last and so destroyed first, before the widgets and the preview it works with.
    ChapterPlaybackKeyboardMonitor monitor;
};

} // namespace

TEST_F(ChapterPlaybackKeys, ArrowsStepThePreviewInsteadOfTheResultList)
{
    monitor.start(rig.preview.get());
    // The key is sent to the result list itself, which would move to row 1 if the monitor let it
    // through.
    QTest::keyClick(results, Qt::Key_Down);
    EXPECT_EQ(rig.preview->playingChapterIndex(), 0);
    EXPECT_EQ(list->playingChapterIndex(), 0) << "the row follows";
    EXPECT_EQ(results->currentRow(), 0) << "the key was consumed";
    QTest::keyClick(results, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(rig.preview->playingChapterIndex(), 1) << "modifiers are not looked at";
    QTest::keyClick(results, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(rig.preview->playingChapterIndex(), 0);

    // Space stops; a second Space with nothing playing is still consumed.
    QTest::keyClick(results, Qt::Key_Space);
    EXPECT_EQ(rig.preview->playingChapterIndex(), std::nullopt);
    QTest::keyClick(results, Qt::Key_Space);
    EXPECT_EQ(rig.preview->playingChapterIndex(), std::nullopt);

    QTest::keyClick(results, Qt::Key_Up);
    EXPECT_EQ(rig.preview->playingChapterIndex(), 2) << "Up with nothing playing starts the last";

    // Held keys repeat: every repeated press steps once more.
    for (int i = 0; i < 2; ++i) {
        // The final true marks the event as an auto-repeat, which keyClick does not produce.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(results, &repeat);
    }
    EXPECT_EQ(rig.preview->playingChapterIndex(), 0);
    // Down, Shift+Down and Ctrl+Up gave 0, 1, 0; Up after the stop gave 2; the two repeats gave 1
    // and 0. The Space presses start nothing.
    EXPECT_EQ(played(), (QList<int>{0, 1, 0, 2, 1, 0}));


    // Other keys pass.
    QTest::keyClick(results, Qt::Key_End);
    EXPECT_EQ(results->currentRow(), 2);

    // A key given to the window, as the display delivers it, steps once and
    // does not reach the list.
    QTest::keyClick(sheet.windowHandle(), Qt::Key_Down);
    EXPECT_EQ(rig.preview->playingChapterIndex(), 1);
    EXPECT_EQ(results->currentRow(), 2);
}

TEST_F(ChapterPlaybackKeys, TextControlsGetTheirKeys)
{
    monitor.start(rig.preview.get());
    search->setFocus();
    QApplication::processEvents();
    QTest::keyClicks(search, QStringLiteral("a b"));
    QTest::keyClick(search, Qt::Key_Space);
    QTest::keyClick(search, Qt::Key_Up);
    // The spaces arrive as text, including the last one, which would otherwise have been taken as
    // the stop key.
    EXPECT_EQ(search->text(), QStringLiteral("a b "));
    EXPECT_EQ(rig.preview->playingChapterIndex(), std::nullopt);
    // No call of any kind reached the player, not even a pause.
    EXPECT_TRUE(rig.player->calls.isEmpty());

    // The spin box and the editable combo box count as text controls because the user can type
    // into them; the fixed combo box and the list do not. A null widget, as when nothing has the
    // focus, is accepted and gives false.
    QPlainTextEdit plain;
    QSpinBox spin;
    QComboBox editable;
    editable.setEditable(true);
    QComboBox fixed;
    QListWidget other;
    EXPECT_TRUE(ChapterPlaybackKeyboardMonitor::isTextControl(search));
    EXPECT_TRUE(ChapterPlaybackKeyboardMonitor::isTextControl(&plain));
    EXPECT_TRUE(ChapterPlaybackKeyboardMonitor::isTextControl(&spin));
    EXPECT_TRUE(ChapterPlaybackKeyboardMonitor::isTextControl(&editable));
    EXPECT_FALSE(ChapterPlaybackKeyboardMonitor::isTextControl(&fixed));
    EXPECT_FALSE(ChapterPlaybackKeyboardMonitor::isTextControl(&other));
    EXPECT_FALSE(ChapterPlaybackKeyboardMonitor::isTextControl(nullptr));
}

TEST_F(ChapterPlaybackKeys, KeysPassInAnotherWindowAndWithoutAPreview)
{
    monitor.start(rig.preview.get());
    QWidget otherWindow;
    // The monitor keeps listening here, and only the window differs from the sheet.
    otherWindow.setObjectName(QStringLiteral("metadata.editor.window"));
    auto* otherList = new QListWidget(&otherWindow);
    otherList->addItems({QStringLiteral("a"), QStringLiteral("b")});
    otherWindow.show();
    otherWindow.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&otherWindow));
    otherList->setCurrentRow(0);
    otherList->setFocus();
    QTest::keyClick(otherList, Qt::Key_Down);
    QTest::keyClick(otherList, Qt::Key_Space);
    // Down moved this list from row 0 to row 1, so the key was passed on.
    EXPECT_EQ(otherList->currentRow(), 1);
    EXPECT_TRUE(rig.player->calls.isEmpty());
    // Hidden so that the sheet can become the active window again.
    otherWindow.hide();

    sheet.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    results->setFocus();

    // A menu open over the sheet keeps its keys.
    QMenu menu(&sheet);
    menu.addAction(QStringLiteral("Audible"));
    menu.addAction(QStringLiteral("MusicBrainz"));
    // popup() returns at once, unlike exec(), so the test can go on while the menu is open.
    menu.popup(sheet.mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    ASSERT_EQ(QApplication::activePopupWidget(), &menu);
    QTest::keyClick(&menu, Qt::Key_Down);
    // Down highlighted an entry, so the menu received the key although it belongs to the sheet.
    EXPECT_NE(menu.activeAction(), nullptr);
    EXPECT_TRUE(rig.player->calls.isEmpty());
    menu.close();

    // A match that allows no preview: the list moves as usual.
    rig.match = matchOf(ChapterMatchResult::Kind::countMismatch);
    // Tracks with neither starts nor lengths cannot be mapped onto a book with a different chapter
    // count, so no preview is allowed. The running monitor notices the change without a new start.
    rig.tracks = {lookedUp(1, {}), lookedUp(2, {})};
    QTest::keyClick(results, Qt::Key_Down);
    EXPECT_EQ(results->currentRow(), 1);
    EXPECT_EQ(rig.preview->playingChapterIndex(), std::nullopt);

    // The preview went away: keys pass.
    rig.match = matchOf(ChapterMatchResult::Kind::durationMismatch);
    // The monitor is still started with this preview and has to cope with its deletion.
    rig.preview.reset();
    QTest::keyClick(results, Qt::Key_Down);
    EXPECT_EQ(results->currentRow(), 2);
}

TEST_F(ChapterPlaybackKeys, StartTwiceListensOnceAndStopEndsIt)
{
    monitor.start(rig.preview.get());
    // If the second start added another listener, the single press below would step twice and play
    // chapter 1 as well.
    monitor.start(rig.preview.get());
    EXPECT_TRUE(monitor.isListening());
    QTest::keyClick(results, Qt::Key_Down);
    EXPECT_EQ(played(), (QList<int>{0})) << "one press, one step";
    monitor.stop();
    EXPECT_FALSE(monitor.isListening());
    QTest::keyClick(results, Qt::Key_Down);
    // The list moves from row 0 to row 1 because the key now reaches it.
    EXPECT_EQ(results->currentRow(), 1) << "after one stop no filter is left";
    EXPECT_EQ(played(), (QList<int>{0}));
    // Stopping a stopped monitor is allowed; TearDown relies on that too.
    monitor.stop();
}

// The list starts the keys when it is shown and stops them, and the preview,
// when it is hidden.
TEST_F(ChapterPlaybackKeys, TheListTiesTheKeysToBeingShown)
{
    // No show event will follow for a list that is already visible, so attaching the monitor has
    // to start it at once.
    list->setKeyboardMonitor(&monitor);
    EXPECT_TRUE(monitor.isListening()) << "the list is already shown";
    QTest::keyClick(results, Qt::Key_Down);
    EXPECT_EQ(rig.preview->playingChapterIndex(), 0);
    list->hide();
    EXPECT_FALSE(monitor.isListening());
    EXPECT_EQ(rig.preview->playingChapterIndex(), std::nullopt);
    // Hiding pauses the player as well as clearing the index, so no sound goes on without a
    // visible row.
    EXPECT_FALSE(rig.player->callsOf(PlayerCall::Kind::pause).isEmpty());
    QTest::keyClick(results, Qt::Key_Down);
    EXPECT_EQ(results->currentRow(), 1);
    list->show();
    EXPECT_TRUE(monitor.isListening());
}

// The same keys as a user's display delivers them.
TEST(ChapterPlaybackKeysOnX, PassOnARealXServer)
{
    // The filter has a dot right after the suite name, so it leaves out this test, whose suite is
    // ChapterPlaybackKeysOnX, and the rerun does not start itself again.
    XvfbRerun::run(QStringLiteral("ChapterPlaybackKeys.*"), QStringLiteral("the chapter keys"), 300000);
}
