// The import alerts, New Book, and the library-mode paths of the main
// window's content (the library itself stands in as fakes).

#include "ContentViewTestSupport.h"
#include "ProcessBounds.h"

#include "model/SuppressibleAlert.h"
#include "ui/mainwindow/DropZoneView.h"

#include <QCheckBox>
#include <QToolButton>

namespace content_view_alerts_test {

// Each track gets a fresh id and a URL under /books, so "a.m4b" becomes /books/a.m4b. No such
// files are written, which is enough for the alerts, since they list file names.
QList<Track> tracksNamed(const QStringList& names)
{
    QList<Track> out;
    for (const QString& n : names) {
        TrackFields f;
        f.id = QUuid::createUuid();
        f.url = QUrl::fromLocalFile(QStringLiteral("/books/") + n);
        out << Track(f);
    }
    return out;
}

// A loader that takes every AAC file in an MP4 for xHE-AAC.
class XHEAACLoader : public DefaultImportTrackLoader {
public:
    using DefaultImportTrackLoader::DefaultImportTrackLoader;
    // The URL is ignored, so a tone written by makeTone is reported as xHE-AAC and the test needs
    // no real recording in that format.
    bool isXHEAACFile(const QUrl&) override { return true; }
};

} // namespace content_view_alerts_test

using content_view_alerts_test::tracksNamed;

TEST_F(ContentViewFixture, AnXHEAACImportAlertsOnceAndASuppressedAlertStillEmptiesTheList)
{
    // The importer is swapped before show(), and it gets the fixture's importAlerts. The loader is
    // the one service that behaves differently from plain AAC handling.
    ImportCoordinator::Services importServices;
    importServices.fileImporter = std::make_shared<FileImportService>();
    importServices.loader =
        std::make_shared<content_view_alerts_test::XHEAACLoader>(std::make_shared<AudioMetadataService>());
    importServices.alerts = importAlerts;
    importer = std::make_unique<ImportCoordinator>(importServices);
    const QString talk = dir.filePath(QStringLiteral("talk.m4a"));
    const QString more = dir.filePath(QStringLiteral("more.m4a"));
    ASSERT_TRUE(TestMedia::makeTone(talk, 1.0));
    ASSERT_TRUE(TestMedia::makeTone(more, 1.0));
    show();

    // The first drop goes to the chapter block because the book is still empty. The second goes to
    // the outline area, which shows once there is a chapter.
    dropOn(content->chapterBlock(), urlsOf({talk}));
    ASSERT_TRUE(waitForImport());
    // The alert can come up after the import has ended, so its arrival is waited for separately.
    ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.size() == 1; }, workBoundMs));
    EXPECT_EQ(alerts[0]->objectName(), QStringLiteral("main.xheaacAlert"));
    // The detected list is already empty while the alert is still open. Emptying it does not
    // depend on how the user answers.
    EXPECT_TRUE(importer->detectedXHEAACFiles().isEmpty());
    // The tick has to be set before the click, because the click closes the box and the answer is
    // taken then.
    alerts[0]->checkBox()->setChecked(true);
    buttonWithRole(alerts[0], QMessageBox::AcceptRole)->click();
    settle();

    // Switched off: the next such import shows nothing, and the list is emptied all the same.
    dropOn(content->outlineArea(), urlsOf({more}));
    ASSERT_TRUE(waitForImport());
    // Two chapters, one from talk.m4a and one from more.m4a, show that the second import has been
    // written. Checking the alert count earlier could pass merely because the import was not done.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->bookmarks().size() == 2; }, workBoundMs));
    settle();
    EXPECT_EQ(alerts.size(), 1);
    EXPECT_TRUE(importer->detectedXHEAACFiles().isEmpty());
}

TEST_F(ContentViewFixture, SixProtectedFilesListFiveAndAnOverflowLineAndTheirChaptersGo)
{
    // Seven chapters C1 to C7, with tracks f1.mp3 to f7.mp3. The first six tracks are then treated
    // as protected.
    makeBook(7);
    show();
    const QList<Bookmark> list = store->bookmarks();
    QList<Track> protectedTracks;
    for (int i = 0; i < 6; ++i)
        protectedTracks << list[i].tracks.first();
    // A chapter that also holds an unprotected track goes too.
    QList<Bookmark> changed = list;
    // C6 now holds the protected f6 and the unprotected f7. C7 also holds f7 but no protected
    // track, so it must be the one chapter left at the end.
    changed[5].tracks << list[6].tracks.first();
    store->setBookmarks(changed);
    const QList<Track> five = protectedTracks.mid(0, 5);
    // Five files are exactly the limit, so there is no overflow line. With six the line counts
    // what is left over: 6 - 5 = 1.
    EXPECT_EQ(ContentView::alertOverflowLine(five, QStringLiteral("… and %d more")), QString());
    // Five parts after the split also mean the list has no trailing line break, which would add an
    // empty sixth part.
    EXPECT_EQ(ContentView::alertFileList(five).split('\n').size(), 5);

    content->showProtectedFilesAlert(protectedTracks);
    QMessageBox* box = lastAlert();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(sheets.last());
    EXPECT_EQ(box->text(), "DRM-Protected Files Detected");
    const QString expectedList = "• f1.mp3\n• f2.mp3\n• f3.mp3\n• f4.mp3\n• f5.mp3\n… and 1 more";
    EXPECT_TRUE(box->informativeText().contains("cannot be processed:\n\n" + expectedList + "\n\nTolvane cannot"))
        << box->informativeText().toStdString();
    // The sixth file is counted in the overflow line and must not be named as well.
    EXPECT_FALSE(box->informativeText().contains("f6.mp3"));
    // No button has been clicked yet, so the chapters go when the alert is shown and not when it
    // is answered.
    EXPECT_EQ(titles(), QStringList{"C7"});
    EXPECT_EQ(undo->undoCount(), 0) << "not an undoable edit";
}

TEST_F(ContentViewFixture, TheXHEAACAlertCanBeSwitchedOffAndFollowsTheLanguage)
{
    show();
    // The table covers just the keys checked after the switch to German, plus the button text. The
    // %d in the overflow line must survive translation, as the count is filled in there.
    QHash<QString, QString> german{{"alert.xheaac.detected.title", "xHE-AAC-Hörbuch erkannt"},
                                   {"alert.button.ok", "OK"},
                                   {"alert.dontshow", "Nicht mehr anzeigen"},
                                   {"alert.xheaac.detected.more", "… und %d weitere"}};
    Localization::shared().registerTable("de", german);
    // Seven files make the list stop at e.m4b, the fifth, and the overflow line say 7 - 5 = 2.
    content->showXHEAACAlert(tracksNamed({"a.m4b", "b.m4b", "c.m4b", "d.m4b", "e.m4b", "f.m4b", "g.m4b"}));
    QMessageBox* box = lastAlert();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "xHE-AAC zedudizok detected");
    EXPECT_TRUE(box->informativeText().contains("• e.m4b\n… and 2 more\n\nEditing its metadata"))
        << box->informativeText().toStdString();
    // True here: the audio is never re-encoded, since ffmpeg cannot decode it.
    EXPECT_TRUE(box->informativeText().contains("cannot decode")) << box->informativeText().toStdString();
    EXPECT_FALSE(box->informativeText().contains("re-encoded")) << box->informativeText().toStdString();
    ASSERT_NE(box->checkBox(), nullptr);
    box->show();
    settle();
    grab(box, QStringLiteral("alert-xheaac-en"));
    // The language changes while the box is open, and the same box must show the new texts. The
    // overflow line keeps its count of 2, so it is composed again from the files and the new
    // pattern.
    Localization::shared().setLanguage("de");
    settle();
    EXPECT_EQ(box->text(), QStringLiteral("xHE-AAC-Hörbuch erkannt"));
    EXPECT_EQ(box->checkBox()->text(), "Nicht mehr anzeigen");
    EXPECT_TRUE(box->informativeText().contains(QStringLiteral("… und 2 weitere")));
    grab(box, QStringLiteral("alert-xheaac-de"));
    // Localization is shared by the whole process, so the language goes back to English here. The
    // rest of this test and later tests would otherwise run with German texts.
    Localization::shared().setLanguage("en");

    // Closed unticked: nothing stored; ticked: stored.
    buttonWithRole(box, QMessageBox::AcceptRole)->click();
    settle();
    // A fresh SuppressibleAlert is asked with the same settings, so the check reads the stored
    // state and not something remembered by the box.
    EXPECT_FALSE(SuppressibleAlert(SuppressibleAlert::xheaacDetected).isSuppressed(*settings));
    // The first box is closed, so storing the tick needs a second one. A single file is enough to
    // bring it up.
    content->showXHEAACAlert(tracksNamed({"a.m4b"}));
    ASSERT_EQ(alerts.size(), 2);
    lastAlert()->checkBox()->setChecked(true);
    buttonWithRole(lastAlert(), QMessageBox::AcceptRole)->click();
    settle();
    EXPECT_TRUE(SuppressibleAlert(SuppressibleAlert::xheaacDetected).isSuppressed(*settings));
    // Switched off: nothing is shown.
    content->showXHEAACAlert(tracksNamed({"a.m4b"}));
    EXPECT_EQ(alerts.size(), 2);
    // An empty list does nothing either.
    content->showProtectedFilesAlert({});
    EXPECT_EQ(alerts.size(), 2);
}

TEST_F(ContentViewFixture, NewBookAsksOnceAndThenClearsEverything)
{
    makeBook(3);
    // The title is set so that clearing the metadata can be seen later; an empty title would prove
    // nothing.
    metadata->update([](auto& m) { m.title = QStringLiteral("Old Book"); });
    content = nullptr;
    show();
    const QList<Bookmark> list = store->bookmarks();
    // One of three chapters is deleted, which leaves two. That is why the cancelled attempt below
    // expects two chapters, and why there is an undo step for New Book to discard.
    content->deleteChapters({list[0].id}); // something to undo
    ASSERT_TRUE(undo->canUndo());

    // Cancel: nothing changes, the tick is not kept.
    content->startNewBook();
    EXPECT_TRUE(alerts.isEmpty()) << "asked on the next turn";
    settle();
    ASSERT_EQ(alerts.size(), 1);
    QMessageBox* box = lastAlert();
    EXPECT_EQ(box->text(), "Create New Book");
    EXPECT_EQ(box->informativeText(), "Creating a new book will clear all data. This action cannot be undone.");
    EXPECT_EQ(buttonWithRole(box, QMessageBox::AcceptRole)->text(), "Create");
    EXPECT_EQ(buttonWithRole(box, QMessageBox::RejectRole)->text(), "Cancel");
    // Ticking and then cancelling must not store the choice. Otherwise the next New Book would
    // clear the book without asking, although the user had just refused.
    box->checkBox()->setChecked(true);
    buttonWithRole(box, QMessageBox::RejectRole)->click();
    settle();
    EXPECT_EQ(store->bookmarks().size(), 2);
    EXPECT_FALSE(settings->value("suppressAlert_newBook").toBool());

    // Create with the box ticked: everything goes, and Undo is unavailable.
    content->startNewBook();
    settle();
    ASSERT_EQ(alerts.size(), 2);
    lastAlert()->checkBox()->setChecked(true);
    buttonWithRole(lastAlert(), QMessageBox::AcceptRole)->click();
    settle();
    EXPECT_TRUE(store->bookmarks().isEmpty());
    EXPECT_TRUE(chapters->tracks().isEmpty());
    EXPECT_TRUE(metadata->fields().title.isEmpty());
    EXPECT_FALSE(undo->canUndo());
    EXPECT_TRUE(settings->value("suppressAlert_newBook").toBool());
    // One stop over both attempts: the cancelled New Book left playback alone and the confirmed
    // one stopped it.
    EXPECT_EQ(playbackStops, 1);
    EXPECT_TRUE(content->chapterBlock()->isVisible());
    // With the book empty again there is nothing to clear, so the New Book button is disabled.
    EXPECT_FALSE(content->toolbar()->button("toolbar.newbook")->isEnabled());

    // Switched off: the next New Book clears at once.
    makeBook(2);
    content->startNewBook();
    // There is no settle() before this check. With the question switched off the book is cleared
    // inside startNewBook(), while with the question on nothing happens until a later turn.
    EXPECT_TRUE(store->bookmarks().isEmpty());
    EXPECT_EQ(alerts.size(), 2);
}

TEST_F(ContentViewFixture, NewBookStopsARunningImportBeforeClearing)
{
    // With the question switched off, startNewBook() acts within the call, so it meets the import
    // while that is still running.
    settings->setValue("suppressAlert_newBook", true);
    QStringList files;
    for (int i = 1; i <= 6; ++i)
        files << mp3(QStringLiteral("t%1.mp3").arg(i), 1.0);
    show();
    importer->startImport(urlsOf(files), chapters, metadata, store, undo);
    ASSERT_TRUE(importer->hasRunningImport());
    content->startNewBook();
    // Both flags must be down as soon as startNewBook() returns. Background work may still be
    // winding down, which is what the wait below is for.
    EXPECT_FALSE(importer->isImporting());
    EXPECT_FALSE(importer->hasRunningImport());
    // Waits up to 20 seconds for the importer to become idle before looking at the store. Without
    // it, a late write from the stopped import would go unnoticed.
    ASSERT_TRUE(importer->waitForIdle(20000));
    settle();
    EXPECT_TRUE(store->bookmarks().isEmpty()) << "the stopped import writes nothing";
    EXPECT_TRUE(chapters->tracks().isEmpty());
    EXPECT_FALSE(undo->canUndo());
}

TEST_F(ContentViewFixture, TheDropZoneShowsTheImportsProgressAndCancelStopsIt)
{
    QStringList files;
    for (int i = 1; i <= 12; ++i)
        files << mp3(QStringLiteral("p%1.mp3").arg(i), 0.5);
    show();
    importer->startImport(urlsOf(files), chapters, metadata, store, undo);
    // The files are listed off the main thread first; the zone shows the
    // import once they are (later on a busy machine).
    DropZoneView* zone = content->chapterBlock()->dropZone();
    EXPECT_TRUE(QTest::qWaitFor([&] { return zone->inputs().importing; }, workBoundMs));
    grab(window.get(), QStringLiteral("main-importing"));
    ASSERT_NE(zone->cancelButton(), nullptr);
    zone->cancelButton()->click();
    // Clicking Cancel ends the importing state at once, within the click. The idle wait that
    // follows gives remaining background work time to end before the window is checked.
    EXPECT_FALSE(importer->isImporting());
    ASSERT_TRUE(importer->waitForIdle(20000));
    settle();
    // The drop zone is still there, so the cancelled import left no chapters behind.
    EXPECT_TRUE(content->chapterBlock()->showsDropZone());
}

// ------------------------------------------------------------------ library mode

TEST_F(ContentViewFixture, LibraryModeHasTheBottomBarFiveToolbarButtonsAndTheGuard)
{
    // The setting is stored before show(s), so the window comes up in library mode.
    settings->setValue("library.enabled", true);
    ContentViewServices s = services();
    // The hooks capture these locals by reference. Changing blocked or busy later in the test
    // therefore changes what the library answers without building the window again.
    bool blocked = true;
    QList<std::optional<QUuid>> asked;
    const QUuid bookID = QUuid::createUuid();
    s.library.currentBookID = [&] { return std::optional<QUuid>(bookID); };
    s.library.blocksEdit = [&](const std::optional<QUuid>& id, const QString&, bool force) {
        // Every call to the guard in this test has to come without force; a forced call fails here
        // even if the rest goes well.
        EXPECT_FALSE(force);
        asked << id;
        return blocked;
    };
    int closed = 0;
    bool busy = true;
    s.library.closeActiveBook = [&] { ++closed; };
    s.library.exclusiveOperationRunning = [&] { return busy; };
    s.library.isSingleExportActive = [] { return false; };
    show(s);
    EXPECT_TRUE(content->bottomBar()->isVisible());
    EXPECT_TRUE(content->bottomAddButton()->isEnabled());
    // Nothing is selected in an empty book, so Remove is off while Add is on.
    EXPECT_FALSE(content->bottomRemoveButton()->isEnabled());
    EXPECT_EQ(content->toolbar()->shownButtons().size(), 5);
    EXPECT_FALSE(content->chapterBlock()->dropZone()->inputs().drawsChrome);

    // A drop on a book waiting for its build: refused before anything is read.
    const QString one = mp3("one.mp3", 1.0);
    dropOn(content->chapterBlock(), urlsOf({one}));
    settle();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.first(), bookID);
    EXPECT_FALSE(importer->hasRunningImport());
    // Allowed: the guard is asked once for the drop, which then imports.
    blocked = false;
    dropOn(content->chapterBlock(), urlsOf({one}));
    ASSERT_TRUE(waitForImport());
    // The count goes from 1 to 2, so the accepted drop asked one question in all and the import it
    // started did not ask again.
    EXPECT_EQ(asked.size(), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->bookmarks().size() == 1; }, workBoundMs));
    // Back to an empty book before Browse is tried. If one.mp3 were still in it, the same file
    // would count as already present and the import would add nothing.
    undo->clear();
    store->setBookmarks({});
    chapters->clear();
    settle();
    blocked = true;
    // Browse meets the same guard as a drop, before the panel opens: a book
    // waiting for its build takes no files either way.
    chosenFiles = urlsOf({one});
    content->chapterBlock()->browseForFiles();
    settle();
    // The refused Browse asked the guard once, taking the count from 2 to 3. The allowed one below
    // takes it to 4.
    EXPECT_EQ(asked.size(), 3);
    EXPECT_FALSE(importer->hasRunningImport() || importer->isImporting());
    EXPECT_TRUE(store->bookmarks().isEmpty());
    blocked = false;
    content->chapterBlock()->browseForFiles();
    EXPECT_TRUE(importer->hasRunningImport() || importer->isImporting());
    ASSERT_TRUE(waitForImport());
    EXPECT_EQ(asked.size(), 4);

    // New Book: a busy library beeps; otherwise the book is closed without asking.
    content->startNewBook();
    settle();
    // The refusal shows up as one beep and an untouched close counter. Once busy is false, the
    // same call reaches closeActiveBook.
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(closed, 0);
    busy = false;
    content->startNewBook();
    settle();
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(ContentViewFixture, InLibraryModeTheHeaderCardFloatsOverTheOutline)
{
    settings->setValue("library.enabled", true);
    show();
    // An empty book has no outline for the card to float over, so library mode alone does not make
    // it float.
    EXPECT_FALSE(content->isHeaderFloating());
    makeBook(3);
    settle();
    EXPECT_TRUE(content->isHeaderFloating());
    ASSERT_NE(content->outline(), nullptr);
    EXPECT_EQ(ContentView::outlineTopInsetUnderCard, 156);
    // The viewport's position includes the outline's frame, so the frame width is taken off. With
    // a frame of 1 pixel the viewport would sit at 157 and the inset still be 156.
    EXPECT_EQ(content->outline()->viewport()->y() - content->outline()->frameWidth(), 156);
    // QRect::bottom() is the last row inside the rectangle, so 1 is added to get the first free
    // pixel. A card 156 pixels high from 0 has its bottom at 155, and 156 is where the viewport
    // may begin.
    EXPECT_LE(content->headerCard()->geometry().bottom() + 1, content->outline()->viewport()->y())
        << "the first row starts below the card";
    EXPECT_EQ(content->headerCard()->geometry().top(), 0);
    EXPECT_FALSE(content->bottomRemoveButton()->isEnabled());
    content->bookmarksViewModel()->setSelection({store->bookmarks().first().id});
    // The Remove button follows the action flags, which are brought up to date here after the
    // selection changed.
    content->bookmarksViewModel()->updateActionFlags();
    settle();
    EXPECT_TRUE(content->bottomRemoveButton()->isEnabled());
    grab(window.get(), QStringLiteral("main-library-mode"));
    // The last chapter gone: the card goes back above the column.
    store->setBookmarks({});
    settle();
    EXPECT_FALSE(content->isHeaderFloating());
}

TEST_F(ContentViewFixture, WithTheLibraryOffTheGuardIsNeverAsked)
{
    ContentViewServices s = services();
    int asked = 0;
    // This guard would refuse every edit, so if it were consulted with the library off, both the
    // counter and the result below would show it.
    s.library.blocksEdit = [&](const std::optional<QUuid>&, const QString&, bool) {
        ++asked;
        return true;
    };
    show(s);
    EXPECT_FALSE(content->dropHandler()->guardBlocksEdit());
    EXPECT_EQ(asked, 0);
    // A dropped PDF alone on the drop zone still starts an (empty) import.
    const QString pdf = writeFile("manual.pdf", "%PDF-1.4");
    // The spy is connected before the drop so that a run that ends quickly is not missed. A run
    // with nothing to add must still report its end.
    QSignalSpy ended(importer.get(), &ImportCoordinator::runEnded);
    dropOn(content->chapterBlock(), urlsOf({pdf}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return ended.count() > 0; }, workBoundMs));
    EXPECT_TRUE(store->bookmarks().isEmpty());
}
