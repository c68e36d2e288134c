/*
 * Prepares a main window test: SetUp publishes a shared dependency container built on the
 * fixture's own stores, view model and undo manager, and services() hands the same objects to the
 * content view, so a test can change a store and see the window react. show() builds the window
 * from those services; the other helpers make files, send drops and wait for imports. Alerts,
 * beeps, playback stops and file choices go through plain fields that a test reads or sets.
 * TearDown destroys the window before the importer, because the view's services hold a bare
 * pointer to it.
 */
#pragma once
// A main window around the content view over a real open book: stores, an
// import coordinator that loads real files, the live container's player on a
// stand-in engine. Alerts are collected instead of shown and beeps counted.

#include "FakePlaybackEngine.h"
#include "ProcessBounds.h"
#include "TestMedia.h"
#include "app/Dependencies.h"
#include "app/OutlineWiring.h"
#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "book/BookmarksUndoManager.h"
#include "book/ChapterViewModel.h"
#include "import/AudioMetadataService.h"
#include "import/FileImportService.h"
#include "platform/Localization.h"
#include "ui/import/ImportCoordinator.h"
#include "ui/mainwindow/ChapterBlock.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/mainwindow/MainWindowDrops.h"
#include "ui/outline/ChapterOutlineView.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QMainWindow>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace content_view_test {

// Records import alerts instead of showing them.
class RecordingImportAlerts : public ImportAlertPresenter {
public:
    void showAlert(const std::function<ImportAlertText()>& text) override
    {
        // The text is a function, evaluated here at once; title and message are appended together,
        // so equal indexes in both lists belong to one alert.
        shown << text().title;
        messages << text().message;
    }
    QStringList shown;
    QStringList messages;
};

} // namespace content_view_test

class ContentViewFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Puts defaults in place first, so a container left by an earlier test is no longer the
        // shared one while the live one is built.
        Dependencies::replaceShared(Dependencies::makeDefault());
        Dependencies::LiveOptions options;
        options.settings = settings.get();
        options.playbackEngines = engines;
        deps = Dependencies::live(store, metadata, options);
        // The live container gets the fixture's undo manager and view model before it is
        // published; otherwise code that reads the shared container would work on other objects
        // than the test does.
        deps.bookmarksUndoManager = undo;
        deps.chapterViewModel = chapters;
        Dependencies::replaceShared(deps);
        chapters->setMetadataService(std::make_shared<AudioMetadataService>());
        ImportCoordinator::Services importServices;
        importServices.fileImporter = std::make_shared<FileImportService>();
        importServices.loader = std::make_shared<DefaultImportTrackLoader>(std::make_shared<AudioMetadataService>());
        importServices.alerts = importAlerts;
        importer = std::make_unique<ImportCoordinator>(importServices);
    }
    void TearDown() override
    {
        // The window goes first, since its content view was given a bare pointer to the importer.
        // The importer then gets up to ten seconds to finish running work before it is destroyed.
        window.reset();
        if (importer)
            importer->waitForIdle(10000);
        importer.reset();
        // The language is held by a shared object that outlives the fixture, so a test that
        // switched it would otherwise change the texts seen by the next one.
        Localization::shared().setLanguage(QStringLiteral("en"));
        Dependencies::replaceShared(Dependencies::makeDefault());
    }

    // Returns a fresh set on each call, so a test can alter single fields and pass the result to
    // show(). The callbacks capture the fixture and two pointers are bare, so nothing built from
    // the set may outlive the fixture.
    ContentViewServices services()
    {
        const Dependencies d = Dependencies::shared();
        ContentViewServices s;
        s.importer = importer.get();
        s.chapters = chapters;
        s.bookmarks = store;
        s.book = metadata;
        s.undoManager = undo;
        s.chaptersService = d.chaptersService;
        s.outline = OutlineWiring::servicesFrom(d, nullptr);
        s.outline.undoManager = undo;
        s.outline.settings = settings.get();
        // Looks the container up at each call, so a container replaced after the window was built
        // is still picked up.
        s.outlineCallbacks = [] { return Dependencies::shared().outline; };
        s.fileImporter = std::make_shared<FileImportService>();
        s.stopPlayback = [this] { ++playbackStops; };
        s.settings = settings;
        // Keeps the box and its sheet flag at the same index of two lists. The box is not opened,
        // so no modal loop blocks the test, which can press its buttons itself.
        s.presentAlert = [this](QMessageBox* box, bool asSheet) {
            alerts << box;
            sheets << asSheet;
        };
        s.beep = [this] { ++beeps; };
        // Reads the field when the view asks, so a test may set the files after show().
        s.chooseFiles = [this](QWidget*) { return chosenFiles; };
        return s;
    }

    // Shows the window with the content view (and its toolbar).
    void show(ContentViewServices s)
    {
        // A second call replaces the earlier window and the content view inside it; pointers taken
        // from the old one are then invalid.
        window = std::make_unique<QMainWindow>();
        content = new ContentView(std::move(s), window.get());
        window->setCentralWidget(content);
        window->addToolBar(content->toolbar());
        window->resize(560, 620);
        window->show();
        window->activateWindow();
        // A failed ASSERT leaves only this function: settle() is skipped, but the calling test
        // runs on.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        settle();
    }
    void show() { show(services()); }

    // Repeats event processing with a short wait, because handling one event can queue another.
    // Six rounds of 5 ms give chained events and short timers about 30 ms.
    static void settle(int rounds = 6)
    {
        for (int i = 0; i < rounds; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(5);
        }
    }

    QString mp3(const QString& name, double seconds = 2.0)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(TestMedia::makeTone(path, seconds)) << name.toStdString();
        return path;
    }
    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        // Opening for writing empties an existing file of that name. The file is closed when `f`
        // goes out of scope, so the bytes are written out before the caller uses the path.
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    QString image(const QString& name, QColor color)
    {
        QImage img(40, 40, QImage::Format_RGB32);
        img.fill(color);
        const QString path = dir.filePath(name);
        // The image format follows from the suffix of `name`, so the name needs one that Qt can
        // write.
        EXPECT_TRUE(img.save(path));
        return path;
    }
    Track track(const QString& name, double seconds)
    {
        TrackFields f;
        f.id = QUuid::createUuid();
        // The file exists but holds a single byte, not audio; the duration comes from the
        // argument. Use mp3() where the file must really be read.
        f.url = QUrl::fromLocalFile(writeFile(name, "x"));
        // Cuts at the first dot: "f1.mp3" gives "f1", and "a.b.mp3" would give "a".
        f.title = name.section('.', 0, 0);
        f.duration = seconds;
        return Track(std::move(f));
    }
    // A book of `n` chapters "C1".."Cn", one 60-second file each; the tracks are loaded too.
    void makeBook(int n)
    {
        QList<Bookmark> list;
        QList<Track> tracks;
        for (int i = 1; i <= n; ++i) {
            Bookmark b;
            b.title = QStringLiteral("C%1").arg(i);
            b.tracks = {track(QStringLiteral("f%1.mp3").arg(i), 60)};
            // The same track values go into both lists, so ids match between the view model and
            // the store. With n = 2 the files are f1.mp3 and f2.mp3, under chapters C1 and C2; n =
            // 0 gives an empty book.
            tracks << b.tracks;
            list << b;
        }
        chapters->setTracks(tracks);
        store->setBookmarks(list);
        settle();
    }
    QStringList titles() const
    {
        QStringList out;
        for (const Bookmark& b : store->bookmarks())
            out << b.title;
        return out;
    }

    // A real drag and drop of files on `target` at `pos` (target coordinates).
    static void dropOn(QWidget* target, const QList<QUrl>& urls, QPoint pos = {}, const QImage& image = {})
    {
        // A null point means the centre. QPoint(0, 0) is null too, so a drop on the exact top left
        // corner cannot be asked for.
        if (pos.isNull())
            pos = target->rect().center();
        // Lives on the stack for all three events, which are delivered synchronously; a handler
        // that works on later must have copied what it needs.
        QMimeData mime;
        if (!urls.isEmpty())
            mime.setUrls(urls);
        if (!image.isNull())
            mime.setImageData(image);
        // Keep the order enter, move, drop: Qt passes the later two on to the widget that accepted
        // the enter.
        QDragEnterEvent enter(pos, Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(target, &enter);
        QDragMoveEvent move(pos, Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(target, &move);
        QDropEvent drop(QPointF(pos), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(target, &drop);
    }
    static QList<QUrl> urlsOf(const QStringList& paths)
    {
        QList<QUrl> urls;
        for (const QString& p : paths)
            urls << QUrl::fromLocalFile(p);
        return urls;
    }
    // Waits until the drop handler reports that its work ended.
    bool waitForDropWork(QSignalSpy& spy, int count = 1)
    {
        // Counts the signals since the spy was made, not since this call: create the spy before
        // the drop, and ask for 2 to wait for a second drop.
        return QTest::qWaitFor([&] { return spy.count() >= count; }, 20000);
    }
    bool waitForImport()
    {
        // Waits for the start first, because an importer that has not begun yet is idle too. The
        // result is true only if a start was seen and the work then ended in time.
        const bool started =
            QTest::qWaitFor([&] { return importer->hasRunningImport() || importer->isImporting(); }, workBoundMs);
        const bool idle = importer->waitForIdle(30000);
        settle();
        return started && idle;
    }
    // Saves a grab of `w` beside the test output (kept with TOLVANE_KEEP_TEST_OUTPUT).
    QString grab(QWidget* w, const QString& name)
    {
        const QString folder = qEnvironmentVariableIsSet("TOLVANE_KEEP_TEST_OUTPUT")
                                   ? QDir::temp().filePath(QStringLiteral("tolvane-grabs"))
                                   : dir.filePath(QStringLiteral("grabs"));
        // Saving does not create folders, so the folder is made first; one that already exists is
        // fine.
        QDir().mkpath(folder);
        const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
        EXPECT_TRUE(w->grab().save(path)) << path.toStdString();
        return path;
    }
    // The last alert that was presented and still exists.
    QMessageBox* lastAlert() const { return alerts.isEmpty() ? nullptr : alerts.last().data(); }
    // Gives the first button with that role, or null if the box has none, so check the result
    // before clicking.
    static QAbstractButton* buttonWithRole(QMessageBox* box, QMessageBox::ButtonRole role)
    {
        for (QAbstractButton* b : box->buttons())
            if (box->buttonRole(b) == role)
                return b;
        return nullptr;
    }

    // Must stay declared before `settings`, whose initialiser builds its path from this folder.
    QTemporaryDir dir;
    std::shared_ptr<QSettings> settings =
        std::make_shared<QSettings>(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    std::shared_ptr<BookmarksStore> store = std::make_shared<BookmarksStore>();
    std::shared_ptr<BookMetadataStore> metadata = std::make_shared<BookMetadataStore>();
    std::shared_ptr<BookmarksUndoManager> undo = std::make_shared<BookmarksUndoManager>();
    std::shared_ptr<ChapterViewModel> chapters = std::make_shared<ChapterViewModel>();
    std::shared_ptr<FakePlaybackEngineFactory> engines = std::make_shared<FakePlaybackEngineFactory>();
    std::shared_ptr<content_view_test::RecordingImportAlerts> importAlerts =
        std::make_shared<content_view_test::RecordingImportAlerts>();
    Dependencies deps;
    std::unique_ptr<ImportCoordinator> importer;
    std::unique_ptr<QMainWindow> window;
    ContentView* content = nullptr;
    // An entry turns null when its box is destroyed. lastAlert() then returns null and does not
    // fall back to an earlier box.
    QList<QPointer<QMessageBox>> alerts;
    QList<bool> sheets;
    int beeps = 0;
    int playbackStops = 0;
    QList<QUrl> chosenFiles;
};
