/*
 * Builds the services for each test in SetUp() but leaves the view to show(), so a test can first
 * fill the store, change settings or replace view model callbacks. A rename runs from the view
 * through the view model to an undo command that works on the shared store. Artwork to pick is
 * read from a fixture field, while revealed files and artwork alerts are recorded in others, so no
 * dialog or file manager is needed. The shared Dependencies and ScrollState are reset before and
 * after each test.
 */
#pragma once
// A bare window holding a chapter outline over the open book's live services
// (the player on a stand-in engine), for the outline's tests.

#include "app/OutlineWiring.h"
#include "FakePlaybackEngine.h"
#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "book/BookmarksUndoManager.h"
#include "book/BookmarksViewModel.h"
#include "book/ChapterEditCommands.h"
#include "book/ChaptersService.h"
#include "book/PlayerStore.h"
#include "app/Dependencies.h"
#include "ui/outline/ChapterOutlineModel.h"
#include "ui/outline/ChapterOutlineView.h"

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

class OutlineFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ScrollState::shared().reset();
        Dependencies::replaceShared(Dependencies::makeDefault());
        Dependencies::LiveOptions options;
        options.settings = settings.get();
        // The fixture keeps the factory too, so a test can ask it for the last engine made.
        options.playbackEngines = engines;
        deps = Dependencies::live(store, metadata, options);
        vm = std::make_unique<BookmarksViewModel>(QList<Section>{}, deps.chaptersService);
        vm->setBookmarksStore(store.get());
        // Renames go through the undo history, as the main window arranges.
        vm->onRename = [this](const QUuid& id, const QString& title) {
            // Read before the command runs, so that the command carries the old title along. An id
            // missing from the store gives an empty title instead of a read through an empty
            // result.
            const auto b = store->bookmarkWithID(id);
            undo->execute(std::make_shared<EditBookmarkCommand>(store, id, b ? b->title : QString(), title));
        };
    }
    void TearDown() override
    {
        // The window goes first, while the view model, store and settings used by the view still
        // exist, and before the shared Dependencies, whose outline slots the closing view empties,
        // are replaced.
        window.reset();
        Dependencies::replaceShared(Dependencies::makeDefault());
        ScrollState::shared().reset();
    }

    // Shows the outline in a bare, active window.
    void show(int width = 420, int height = 320)
    {
        ChapterOutlineServices s = OutlineWiring::servicesFrom(deps, vm.get());
        s.undoManager = undo;
        s.settings = settings.get();
        // The field is read at the time of the call, so a test may set it after show().
        s.pickArtwork = [this] { return picked; };
        s.showInvalidArtworkAlert = [this] { ++invalidArtworkAlerts; };
        s.revealFiles = [this](const QList<QUrl>& urls) { revealed.append(urls); };
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The window owns the view. This plain pointer is valid from here until the window is
        // reset.
        view = new ChapterOutlineView(s, window.get());
        layout->addWidget(view);
        window->resize(width, height);
        window->show();
        window->activateWindow();
        // A failed ASSERT returns from show() only, so the test body would run on with a view that
        // has no focus.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        view->setFocus();
        settle();
    }
    static void settle()
    {
        // Handling one event can queue another, hence several passes. They do not wait, so a timer
        // with a delay may still be pending afterwards.
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    }
    QString file(const QString& name)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        // Opening for writing creates an empty file, so the path exists on disk but holds no
        // audio.
        f.open(QIODevice::WriteOnly);
        return path;
    }
    Track track(const QString& name, double seconds)
    {
        TrackFields f;
        f.id = QUuid::createUuid();
        f.url = QUrl::fromLocalFile(file(name));
        // Keeps the text before the first dot: "a1.mp3" gives "a1".
        f.title = name.section('.', 0, 0);
        f.duration = seconds;
        return Track(std::move(f));
    }
    Bookmark chapter(const QString& title, QList<Track> tracks)
    {
        Bookmark b;
        b.title = title;
        b.tracks = std::move(tracks);
        return b;
    }
    // Chapters "C1".."Cn", one file each.
    QList<Bookmark> chapters(int n)
    {
        QList<Bookmark> list;
        for (int i = 1; i <= n; ++i)
            list.append(chapter(QStringLiteral("C%1").arg(i), {track(QStringLiteral("f%1.mp3").arg(i), 60)}));
        return list;
    }
    QModelIndex indexOf(const QUuid& id) const { return view->outlineModel()->indexForId(id); }
    void clickRow(int row, Qt::KeyboardModifiers mods = {})
    {
        const QRect r = view->visualRect(view->indexOfRow(row));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, mods, r.center());
        settle();
    }

    // The order of these members matters. The settings need the directory's path when they are
    // built, and destruction runs backwards, so the view model goes before the store it points to.
    QTemporaryDir dir;
    std::shared_ptr<QSettings> settings =
        std::make_shared<QSettings>(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    std::shared_ptr<BookmarksStore> store = std::make_shared<BookmarksStore>();
    std::shared_ptr<BookMetadataStore> metadata = std::make_shared<BookMetadataStore>();
    std::shared_ptr<BookmarksUndoManager> undo = std::make_shared<BookmarksUndoManager>();
    std::shared_ptr<FakePlaybackEngineFactory> engines = std::make_shared<FakePlaybackEngineFactory>();
    Dependencies deps;
    std::unique_ptr<BookmarksViewModel> vm;
    std::unique_ptr<QWidget> window;
    ChapterOutlineView* view = nullptr;
    std::optional<PickedChapterArtwork> picked;
    int invalidArtworkAlerts = 0;
    QList<QUrl> revealed;
};
