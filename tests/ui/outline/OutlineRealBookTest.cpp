// Over a book made of real audio files, every edit made in the outline is one
// undo step that undo takes back whole.

#include "OutlineTestSupport.h"

#include "TestMedia.h"
#include "book/ChapterViewModel.h"
#include "book/DeleteCommands.h"
#include "import/AudioMetadataService.h"
#include "ui/outline/ChapterOutlineDelegate.h"

#include <QLineEdit>
#include <QMimeData>

namespace outline_real_book_test {

// Keeps the order of the list, so comparing two results shows a reorder as well as a rename.
QStringList titlesOf(const QList<Bookmark>& list)
{
    QStringList out;
    for (const Bookmark& b : list)
        out.append(b.title);
    return out;
}

} // namespace outline_real_book_test

using outline_real_book_test::titlesOf;

// Wires the view model to real undo commands, runs six edits through keys, drops and direct calls,
// then undoes them all. The steps build on each other: each one relies on the rows and chapters
// left by the one before.
TEST_F(OutlineFixture, EveryOutlineEditOfAnImportedBookIsOneUndoStep)
{
    QList<QUrl> urls;
    for (int i = 1; i <= 4; ++i) {
        const QString path = dir.filePath(QStringLiteral("%1 Part.m4a").arg(i));
        // The tones last 1.25, 1.5, 1.75 and 2 seconds, so the files differ in length.
        ASSERT_TRUE(TestMedia::makeTone(path, 1.0 + i * 0.25));
        urls.append(QUrl::fromLocalFile(path));
    }
    const QList<Track> tracks = AudioMetadataService().loadTracks(urls);
    ASSERT_EQ(tracks.size(), 4);
    store->setBookmarks(BookmarksStore::makeBookmarks(tracks));
    ASSERT_EQ(store->bookmarks().size(), 4);

    // The main window's wiring of the view model's flows to undoable commands.
    auto chaptersVM = std::make_shared<ChapterViewModel>();
    chaptersVM->setTracks(tracks);
    // Turns off the alerts for joining and removing, which would otherwise leave the test waiting
    // for an answer.
    for (const char* key : {"suppressAlert_joinBookmarks", "suppressAlert_removeBookmarks", "suppressAlert_removeTracks"})
        settings->setValue(QLatin1String(key), true);
    vm->setSettings(settings);
    vm->onJoin = [this](const QList<QUuid>& ids) -> std::optional<QUuid> {
        undo->execute(std::make_shared<MergeBookmarksCommand>(store, ids));
        // The first id is handed back as the result of the join. The list must not be empty, since
        // first() needs an element.
        return ids.first();
    };
    vm->onDelete = [this, chaptersVM](const QSet<QUuid>& ids) {
        undo->execute(std::make_shared<DeleteBookmarksCommand>(store, ids, metadata, chaptersVM));
    };
    vm->onDeleteTracks = [this, chaptersVM](const QSet<QUuid>& ids) {
        undo->execute(std::make_shared<DeleteTracksCommand>(store, ids, metadata, chaptersVM));
    };
    show(420, 400);
    // Drop events sent by hand have no running drag behind them and so no source of their own.
    // Naming the view makes them count as drags from the outline.
    view->dragSourceOf = [this](const QDropEvent*) -> QObject* { return view; };
    const QStringList original = titlesOf(store->bookmarks());

    // Each step: the edit, then one more undo entry, then undo restores the titles.
    int steps = 0;
    // The undo count is a running total compared with steps, so an edit that adds two entries or
    // none fails here and throws off the later steps too.
    auto oneStep = [&](const char* what, const std::function<void()>& edit) {
        const QList<Bookmark> before = store->bookmarks();
        edit();
        settle();
        ++steps;
        EXPECT_EQ(undo->undoCount(), steps) << what;
        // An edit counts as a change if the number of chapters, the titles in order, or the first
        // chapter's track count or cover differs. Moving a track out of the first chapter, for
        // example, shows in its track count, which falls from 2 to 1.
        EXPECT_NE(store->bookmarks().size() == before.size() && titlesOf(store->bookmarks()) == titlesOf(before)
                      && store->bookmarks()[0].tracks.size() == before[0].tracks.size()
                      && store->bookmarks()[0].artworkData == before[0].artworkData,
                  true)
            << what << " changed something";
    };

    oneStep("rename", [&] {
        clickRow(0);
        QTest::keyClick(view, Qt::Key_Return);
        settle();
        QLineEdit* editor = view->outlineDelegate()->currentEditor();
        // Inside a lambda a failed ASSERT leaves the lambda only, so oneStep still goes on to its
        // own checks.
        ASSERT_NE(editor, nullptr);
        editor->setText(QStringLiteral("Opening"));
        QTest::keyClick(editor, Qt::Key_Return);
    });
    oneStep("reorder by dragging", [&] {
        clickRow(0);
        QMimeData data;
        // The text gives the kind of drag but not the chapter, so what moves has to come from the
        // outline's own state, here the row just clicked.
        data.setText(QStringLiteral("tv-local-dnd-bookmark"));
        const QRect last = view->visualRect(view->indexOfRow(3));
        // A point near the bottom edge of the last row asks for a place after it, which is why
        // "Opening" ends up last.
        const QPoint below(last.center().x(), last.bottom() - 1);
        QDragEnterEvent enter(below, Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(view->viewport(), &enter);
        QDropEvent drop(below, Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(view->viewport(), &drop);
    });
    EXPECT_EQ(store->bookmarks().last().title, QStringLiteral("Opening"));
    oneStep("join with Ctrl+G", [&] {
        clickRow(0);
        clickRow(1, Qt::ShiftModifier);
        QTest::keyClick(view, Qt::Key_G, Qt::ControlModifier);
    });
    // Four chapters have become three and the first holds two tracks. The next step depends on
    // both, so the test stops here if they are wrong.
    ASSERT_EQ(store->bookmarks().size(), 3);
    ASSERT_EQ(store->bookmarks()[0].tracks.size(), 2);
    oneStep("move a track into another chapter", [&] {
        view->expand(view->indexOfRow(0));
        settle();
        clickRow(1); // the first track of the joined chapter
        QMimeData data;
        data.setText(QStringLiteral("tv-local-dnd-track"));
        // Looked up by id because the opened chapter shifts the rows: its two tracks take rows 1
        // and 2, which puts the third chapter on row 4.
        const QRect target = view->visualRect(indexOf(store->bookmarks()[2].id));
        const QPoint lower(target.center().x(), target.bottom() - 1);
        QDragEnterEvent enter(lower, Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(view->viewport(), &enter);
        QDropEvent drop(lower, Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(view->viewport(), &drop);
    });
    EXPECT_EQ(store->bookmarks()[2].tracks.size(), 2);
    oneStep("set a cover", [&] {
        vm->setSelection({store->bookmarks()[0].id});
        settle();
        // The fixture's artwork picker returns this field, so it must be set before the call
        // below. The image bytes travel in the struct, and the test writes no c.jpg.
        picked = PickedChapterArtwork{TestMedia::makeJpeg(200, 120), QUrl::fromLocalFile(dir.filePath("c.jpg"))};
        view->performSetChapterArtwork();
    });
    oneStep("remove with Delete", [&] {
        // An earlier step clicked a track row. Clearing the track selection makes Delete act on
        // the chapter.
        vm->setTrackSelection({});
        vm->setSelection({store->bookmarks()[1].id});
        settle();
        QTest::keyClick(view, Qt::Key_Delete);
    });
    EXPECT_EQ(store->bookmarks().size(), 2);

    while (undo->canUndo()) {
        undo->undo();
        settle();
    }
    EXPECT_EQ(titlesOf(store->bookmarks()), original) << "undo takes every step back";
    // Titles alone would not reveal a track left behind by the join or a cover that stayed.
    EXPECT_EQ(store->bookmarks()[0].tracks.size(), 1);
    EXPECT_FALSE(store->bookmarks()[0].artworkData.has_value());
    EXPECT_EQ(view->outlineModel()->rowCount(), 4) << "the outline follows";
}
