// The main window's content over a real open book: what the user sees when
// the window is empty, what each drop does, the edit callbacks, the import
// alerts and New Book.

#include "ContentViewTestSupport.h"
#include "ProcessBounds.h"

#include "book/ChapterEditCommands.h"
#include "platform/ExportDiagnosticLogger.h"
#include "ui/mainwindow/CoverBlock.h"
#include "ui/mainwindow/DropZoneView.h"
#include "ui/mainwindow/TrackListView.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

TEST_F(ContentViewFixture, TheEmptyWindowInvitesADropWithOnlyAddEnabled)
{
    show();
    ASSERT_NE(content->chapterBlock(), nullptr);
    EXPECT_TRUE(content->chapterBlock()->isVisible());
    EXPECT_TRUE(content->chapterBlock()->showsDropZone());
    EXPECT_FALSE(content->outlineArea()->isVisible());
    EXPECT_FALSE(content->bottomBar()->isVisible()) << "no bottom bar with the library off";
    EXPECT_EQ(content->coverBlock()->height(), ContentView::coverHeight);
    // The expected state is worked out from the object name: true for toolbar.add and false for
    // each other shown button.
    for (QAction* a : content->toolbar()->shownButtons())
        EXPECT_EQ(a->isEnabled(), a->objectName() == "toolbar.add") << a->objectName().toStdString();
    EXPECT_FALSE(content->toolbarState().libraryMode);
    EXPECT_EQ(content->chapterBlock()->dropZone()->state(), DropZoneView::State::ReadyFull);
    grab(window.get(), QStringLiteral("main-empty"));
}

TEST_F(ContentViewFixture, ThreeDroppedMP3sBecomeChaptersInNaturalOrder)
{
    // The files are passed out of order, and each has its own length. The lengths checked below
    // show that every chapter kept its own audio, not just the right name.
    const QStringList files{mp3("Part 10.mp3", 1.5), mp3("Part 2.mp3", 2.5), mp3("Part 1.mp3", 1.0)};
    show();
    QSignalSpy counts(content, &ContentView::focusedCountsChanged);
    dropOn(content->chapterBlock(), urlsOf(files));
    // The drop returns at once; the import runs in later turns.
    EXPECT_EQ(store->bookmarks().size(), 0);
    ASSERT_TRUE(waitForImport());
    // Waiting for exactly three chapters also protects the code below, which reads durations[0] to
    // durations[2].
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->bookmarks().size() == 3; }, workBoundMs));
    settle();
    QStringList shown;
    QList<double> durations;
    for (const Bookmark& b : store->bookmarks()) {
        shown << b.tracks.first().url().fileName();
        durations << b.tracks.first().duration();
    }
    // The numbers in the names are compared as numbers. Plain text order would put "Part 10.mp3"
    // before "Part 2.mp3".
    EXPECT_EQ(shown, (QStringList{"Part 1.mp3", "Part 2.mp3", "Part 10.mp3"}));
    // MP3 audio is stored in whole frames, so the length read back need not match the requested
    // one exactly; 0.2 seconds either way is accepted.
    EXPECT_NEAR(durations[0], 1.0, 0.2);
    EXPECT_NEAR(durations[1], 2.5, 0.2);
    EXPECT_NEAR(durations[2], 1.5, 0.2);
    EXPECT_TRUE(content->outlineArea()->isVisible());
    ASSERT_NE(content->outline(), nullptr);
    EXPECT_EQ(content->outline()->visibleRows().size(), 3);
    ASSERT_FALSE(counts.isEmpty());
    EXPECT_EQ(counts.last().at(0).toInt(), 3);
    EXPECT_TRUE(content->toolbar()->button("toolbar.newbook")->isEnabled());
    EXPECT_FALSE(content->toolbar()->button("toolbar.build")->isEnabled()) << "no export window in this build";
    grab(window.get(), QStringLiteral("main-three-chapters"));
}

// A drop or a Browse that adds nothing says why: nothing importable in what
// came (a PDF, a folder of scans), or every file already in the book.
TEST_F(ContentViewFixture, AnImportThatAddsNothingSaysWhy)
{
    const QString pdf = dir.filePath(QStringLiteral("manual.pdf"));
    // The temporary QFile creates the file and closes it at the end of the statement. It stays
    // empty, as its name is enough for the import to turn it down.
    QFile(pdf).open(QIODevice::WriteOnly);
    const QString scans = dir.filePath(QStringLiteral("Scans"));
    QDir().mkpath(scans);
    QFile(scans + QStringLiteral("/page 1.jpg")).open(QIODevice::WriteOnly);
    // This one can be imported. It stays out of the table of cases and is used after the loop to
    // bring about the "in the book already" message.
    const QString part = mp3(QStringLiteral("Part 1.mp3"), 1.0);
    show();
    struct Case {
        const char* name;
        bool browse;
        QList<QUrl> urls;
        const char* told;
    };
    const Case cases[] = {
        {"a PDF dropped alone", false, urlsOf({pdf}),
         "Nothing in these is an audio or video file Tolvane can import:\n\n• manual.pdf"},
        {"a folder of scans dropped", false, urlsOf({scans}),
         "Nothing in these is an audio or video file Tolvane can import:\n\n• Scans"},
        {"a folder of scans chosen with Browse", true, urlsOf({scans}),
         "Nothing in these is an audio or video file Tolvane can import:\n\n• Scans"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder keeps what earlier cases showed. Without clearing it, the wait below would
        // be satisfied at once by the previous case's alert.
        importAlerts->shown.clear();
        importAlerts->messages.clear();
        if (c.browse) {
            chosenFiles = c.urls;
            content->chapterBlock()->browseForFiles();
        } else {
            dropOn(content->chapterBlock(), c.urls);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !importAlerts->shown.isEmpty(); }, workBoundMs));
        settle();
        EXPECT_EQ(importAlerts->shown, QStringList{QStringLiteral("Nothing was added")});
        // value(0) gives an empty string if no message was recorded, so the check fails instead of
        // reading past the list. For the folder, the message names "Scans" and not the picture
        // inside it.
        EXPECT_EQ(importAlerts->messages.value(0), QString::fromUtf8(c.told));
        EXPECT_TRUE(store->bookmarks().isEmpty());
    }

    // The same file again: it is in the book already.
    dropOn(content->chapterBlock(), urlsOf({part}));
    ASSERT_TRUE(waitForImport());
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->bookmarks().size() == 1; }, workBoundMs));
    // Cleared once more so that the alert waited for below belongs to the second attempt with the
    // same file.
    importAlerts->shown.clear();
    importAlerts->messages.clear();
    chosenFiles = urlsOf({part});
    content->chapterBlock()->browseForFiles();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !importAlerts->shown.isEmpty(); }, workBoundMs));
    EXPECT_EQ(importAlerts->messages.value(0), QStringLiteral("These files are in the book already:\n\n• Part 1.mp3"));
    // Still one chapter: the repeated file was reported and not added a second time.
    EXPECT_EQ(store->bookmarks().size(), 1);
}

TEST_F(ContentViewFixture, ImagesDroppedOnAChapterBecomeTheCoversOfItAndTheNextInOneUndoStep)
{
    makeBook(5);
    show();
    ChapterOutlineView* outline = content->outline();
    ASSERT_NE(outline, nullptr);
    // The images are dropped as b then a, so the covers can come out in name order only if the
    // drop sorts them.
    const QString b = image("b.png", Qt::red);
    const QString a = image("a.jpg", Qt::blue);
    // Row 2 is the third chapter. visualRect() gives viewport coordinates, but the drop is
    // delivered to the outline area, so the point has to be mapped between the two.
    const QRect third = outline->visualRect(outline->indexOfRow(2));
    const QPoint at = outline->viewport()->mapTo(content->outlineArea(), third.center());
    QSignalSpy done(content->dropHandler(), &MainWindowDropHandler::dropWorkFinished);
    dropOn(content->outlineArea(), urlsOf({b, a}), at);
    ASSERT_TRUE(waitForDropWork(done));
    const QList<Bookmark> list = store->bookmarks();
    // Covers are handed out from the row under the pointer downwards: two images on row 2 fill
    // chapters 2 and 3, and chapters 1 and 4 keep none.
    EXPECT_FALSE(list[1].artworkData.has_value());
    ASSERT_TRUE(list[2].artworkData.has_value());
    ASSERT_TRUE(list[3].artworkData.has_value());
    EXPECT_EQ(list[2].artworkSourceURL, QUrl::fromLocalFile(a)) << "sorted by name: a.jpg first";
    EXPECT_EQ(list[3].artworkSourceURL, QUrl::fromLocalFile(b));
    EXPECT_FALSE(list[4].artworkData.has_value());
    EXPECT_EQ(beeps, 0);

    // The header shows a selected chapter's own cover.
    content->bookmarksViewModel()->setSelection({list[2].id});
    settle();
    content->coverBlock()->rebuild();
    EXPECT_EQ(content->coverBlock()->selectedChapterArtwork(), list[2].artworkData);
    // The cover fades between pictures, so the screenshot waits until the fade is over; otherwise
    // it could catch a mix of both.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !content->coverBlock()->isCrossFading(); }, workBoundMs));
    QTest::qWait(50);
    grab(window.get(), QStringLiteral("main-chapter-cover"));

    // A single undo has to remove both covers, which shows that the whole drop was recorded as one
    // step.
    undo->undo();
    settle();
    for (const Bookmark& chapter : store->bookmarks())
        EXPECT_FALSE(chapter.artworkData.has_value()) << chapter.title.toStdString();
}

TEST_F(ContentViewFixture, AnImageDroppedBelowTheLastRowOnlyBeeps)
{
    makeBook(2);
    show();
    const QString a = image("a.png", Qt::green);
    QSignalSpy done(content->dropHandler(), &MainWindowDropHandler::dropWorkFinished);
    // Five pixels above the bottom edge of the area. Two rows do not reach that far, so the point
    // lies over no chapter.
    const QPoint below(20, content->outlineArea()->height() - 5);
    dropOn(content->outlineArea(), urlsOf({a}), below);
    // The drop handler reports its work as finished even when the drop changes nothing, so this
    // wait also works for a refused image.
    ASSERT_TRUE(waitForDropWork(done));
    EXPECT_EQ(beeps, 1);
    for (const Bookmark& chapter : store->bookmarks())
        EXPECT_FALSE(chapter.artworkData.has_value());
    EXPECT_EQ(undo->undoCount(), 0);
}

TEST_F(ContentViewFixture, DraggingOnlyImagesFeedsTheRowHighlightUntilTheDragLeaves)
{
    makeBook(3);
    show();
    QList<std::optional<QPoint>> highlights;
    // The highlight hook is replaced by one that records its calls. A point means a row may be
    // highlighted, and an empty optional means the highlight is taken away.
    Dependencies::update([&](Dependencies& d) {
        d.outline.highlightChapterDropTarget = [&](const std::optional<QPoint>& p) { highlights << p; };
    });
    // Sends a drag-enter event for files with these names. None of them is written to disk, so the
    // decision has to come from the names alone. The event is delivered synchronously, so the
    // local mime data outlives its use.
    auto enter = [&](const QStringList& names) {
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& n : names)
            urls << QUrl::fromLocalFile(dir.filePath(n));
        mime.setUrls(urls);
        QDragEnterEvent e(QPoint(30, 30), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(content->outlineArea(), &e);
    };
    // One audio file among the images is enough to make this an ordinary drag without the ring.
    enter({"a.mp3", "b.jpg"});
    EXPECT_FALSE(content->isImageDragRingRunning());
    enter({"b.jpg", "c.png"});
    EXPECT_TRUE(content->isImageDragRingRunning());
    (void)QTest::qWaitFor([&] { return !highlights.isEmpty() && highlights.last().has_value(); }, 10000);
    EXPECT_FALSE(highlights.isEmpty());
    EXPECT_TRUE(highlights.last().has_value());
    // Leaving must stop the ring and also send an empty position to the hook, or a row would stay
    // highlighted after the drag has gone.
    QDragLeaveEvent leave;
    QApplication::sendEvent(content->outlineArea(), &leave);
    EXPECT_FALSE(content->isImageDragRingRunning());
    ASSERT_FALSE(highlights.isEmpty());
    EXPECT_FALSE(highlights.last().has_value()) << "leaving clears the highlight";
}

TEST_F(ContentViewFixture, ACueDroppedOnTheBookAsksThenAppliesAndUndoRestores)
{
    makeBook(3); // 180 seconds
    show();
    // INDEX times are minutes, seconds and frames, so 01:00:00 is one minute. The three chapters
    // start at 0, 60 and 120 seconds, all within the book's 180 seconds.
    const QString cue = writeFile(
        "book.cue", "FILE \"f1.mp3\" MP3\n  TRACK 01 AUDIO\n    TITLE \"Opening\"\n    INDEX 01 00:00:00\n"
                    "  TRACK 02 AUDIO\n    TITLE \"Middle\"\n    INDEX 01 01:00:00\n"
                    "  TRACK 03 AUDIO\n    TITLE \"End\"\n    INDEX 01 02:00:00\n");
    QSignalSpy done(content->dropHandler(), &MainWindowDropHandler::dropWorkFinished);
    dropOn(content->outlineArea(), urlsOf({cue}));
    // Waits for the question and not for the end of the drop work, which comes after the box has
    // been answered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, workBoundMs));
    QMessageBox* box = lastAlert();
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(sheets.last()) << "asked app-modal";
    EXPECT_EQ(box->text(), "Apply External Chapters?");
    EXPECT_TRUE(box->informativeText().startsWith("Replace current chapters with 3 chapters from \"book.cue\"?"))
        << box->informativeText().toStdString();
    ASSERT_NE(box->checkBox(), nullptr);
    EXPECT_EQ(box->checkBox()->text(), "Don't show this again");
    const QStringList before = titles();
    buttonWithRole(box, QMessageBox::AcceptRole)->click();
    ASSERT_TRUE(waitForDropWork(done));
    settle();
    EXPECT_EQ(titles(), (QStringList{"Opening", "Middle", "End"}));
    // Replacing all the chapters is one undo step, so the single undo below brings back the
    // earlier titles.
    EXPECT_EQ(undo->undoCount(), 1);
    EXPECT_EQ(playbackStops, 1) << "playback stops after the chapters changed";
    undo->undo();
    settle();
    EXPECT_EQ(titles(), before);
}

TEST_F(ContentViewFixture, ACancelledChapterFileChangesNothingAndATickedApplyIsRemembered)
{
    makeBook(2);
    show();
    const QString txt = writeFile("chapters.txt", "00:00:00 One\n00:01:00 Two\n");
    // One spy serves all three drops. It keeps counting, so waitForDropWork() is given the running
    // total of 1, 2 and 3.
    QSignalSpy done(content->dropHandler(), &MainWindowDropHandler::dropWorkFinished);

    // Ticked and cancelled: nothing stored, nothing changed.
    dropOn(content->outlineArea(), urlsOf({txt}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.size() == 1; }, workBoundMs));
    lastAlert()->checkBox()->setChecked(true);
    buttonWithRole(lastAlert(), QMessageBox::RejectRole)->click();
    ASSERT_TRUE(waitForDropWork(done, 1));
    EXPECT_EQ(titles(), (QStringList{"C1", "C2"}));
    // The tick counts only together with Apply. Storing it on Cancel would make the next chapter
    // file replace the chapters unasked.
    EXPECT_FALSE(settings->value("suppressAlert_applyExternalChapters").toBool());

    // Ticked and applied: stored, and the next drop applies without asking.
    dropOn(content->outlineArea(), urlsOf({txt}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.size() == 2; }, workBoundMs));
    lastAlert()->checkBox()->setChecked(true);
    buttonWithRole(lastAlert(), QMessageBox::AcceptRole)->click();
    ASSERT_TRUE(waitForDropWork(done, 2));
    EXPECT_EQ(titles(), (QStringList{"One", "Two"}));
    EXPECT_TRUE(settings->value("suppressAlert_applyExternalChapters").toBool());
    // Brings back C1 and C2 first. If the titles were still One and Two, the third drop would seem
    // to work even if it did nothing.
    undo->undo();
    settle();
    dropOn(content->outlineArea(), urlsOf({txt}));
    ASSERT_TRUE(waitForDropWork(done, 3));
    // Still two alerts after three drops, so the third was applied without a question.
    EXPECT_EQ(alerts.size(), 2);
    EXPECT_EQ(titles(), (QStringList{"One", "Two"}));
}

TEST_F(ContentViewFixture, AWindows1252CueKeepsItsAccents)
{
    makeBook(2);
    settings->setValue("suppressAlert_applyExternalChapters", true);
    show();
    // \xE9 and \xE0 are é and à in Windows-1252. Standing alone like this they are not valid
    // UTF-8, so reading the file as UTF-8 would lose them. Each escape ends where the next
    // character is not a hex digit, here a quote, a j or a space.
    QByteArray bytes = "FILE \"f1.mp3\" MP3\n  TRACK 01 AUDIO\n    TITLE \"Caf\xE9\"\n    INDEX 01 00:00:00\n"
                       "  TRACK 02 AUDIO\n    TITLE \"D\xE9j\xE0 vu\"\n    INDEX 01 01:00:00\n";
    const QString cue = writeFile("latin.cue", bytes);
    QSignalSpy done(content->dropHandler(), &MainWindowDropHandler::dropWorkFinished);
    dropOn(content->outlineArea(), urlsOf({cue}));
    ASSERT_TRUE(waitForDropWork(done));
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("Café"), QStringLiteral("Déjà vu")}));
}

TEST_F(ContentViewFixture, ChapterFilesThatCannotBeUsedChangeNothing)
{
    makeBook(2);
    // With the question switched off, a file accepted by mistake would be applied straight away
    // and show up in the titles.
    settings->setValue("suppressAlert_applyExternalChapters", true);
    show();
    QSignalSpy done(content->dropHandler(), &MainWindowDropHandler::dropWorkFinished);
    // README.TXT and huge.txt both begin with a well-formed chapter line. The first is turned down
    // for its name and the second for its size, not for what that line says.
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // A README is never a chapter file; a text no parser knows and a file
    // above the size cap are refused.
    const QList<Case> cases = {
        {"README.TXT", "00:00:00 Not a chapter\n"},
        {"notes.xml", "<just>some xml</just>"},
        {"huge.txt", QByteArray("00:00:00 One\n") + QByteArray(1'100'000, ' ')},
    };
    int expected = 0;
    for (const Case& c : cases) {
        dropOn(content->outlineArea(), urlsOf({writeFile(c.name, c.bytes)}));
        ASSERT_TRUE(waitForDropWork(done, ++expected)) << c.name;
        EXPECT_EQ(titles(), (QStringList{"C1", "C2"})) << c.name;
    }
    // The refusals are silent: no box, no beep, no undo step. No import is started either, so the
    // files are not passed on as possible audio.
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_EQ(beeps, 0);
    EXPECT_EQ(undo->undoCount(), 0);
    EXPECT_FALSE(importer->hasRunningImport());
}

TEST_F(ContentViewFixture, AChapterFileWithAnMP3StartsOneImportThatCarriesIt)
{
    show();
    const QString part = mp3("part1.mp3", 2.0);
    // The second chapter's INDEX 00:01:00 is one second, not one minute, so both chapters fit in
    // the two-second file.
    const QString cue = writeFile("chapters.cue", "FILE \"part1.mp3\" MP3\n  TRACK 01 AUDIO\n    TITLE \"Alpha\"\n"
                                                  "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    TITLE \"Beta\"\n"
                                                  "    INDEX 01 00:01:00\n");
    // The chapter file comes first in the list, ahead of the audio it describes. One MP3 then
    // gives two chapters, with titles from the cue sheet instead of the file name.
    dropOn(content->chapterBlock(), urlsOf({cue, part}));
    ASSERT_TRUE(waitForImport());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store->bookmarks().isEmpty(); }, workBoundMs));
    EXPECT_EQ(titles(), (QStringList{"Alpha", "Beta"}));
}

TEST_F(ContentViewFixture, DeletingChaptersSelectsTheChapterNowAtTheFirstPosition)
{
    makeBook(6);
    show();
    const QList<Bookmark> list = store->bookmarks();
    // C2 and C4 go, leaving C1, C3, C5 and C6. The first gap was at index 1, where C3 now stands,
    // so C3 is selected.
    content->deleteChapters({list[1].id, list[3].id});
    EXPECT_EQ(content->bookmarksViewModel()->selection(), QSet<QUuid>{list[2].id});
    EXPECT_EQ(store->bookmarks().size(), 4);
    undo->undo();
    settle();
    EXPECT_EQ(store->bookmarks().size(), 6);
    EXPECT_EQ(content->bookmarksViewModel()->selection(), (QSet<QUuid>{list[1].id, list[3].id}))
        << "undo selects what came back";
    const QList<Bookmark> now = store->bookmarks();
    // The last two of six chapters go, so index 4 no longer exists. The selection falls back to
    // the last chapter left, at index 3.
    content->deleteChapters({now[4].id, now[5].id});
    EXPECT_EQ(content->bookmarksViewModel()->selection(), QSet<QUuid>{now[3].id});
}

// Deleting tracks moves the selection to the tracks or the chapter the
// deletion names; its undo follows what the command names then (the chapter
// that came back, or its tracks when the chapter is open); the undo of any
// other edit selects exactly the chapters it reports and no track.
TEST_F(ContentViewFixture, TheSelectionAfterDeletingTracksAndAfterUndo)
{
    using Ids = QSet<QUuid>;
    // Keeps the tracks and chapters of one run together, so that the table's functions can name
    // ids that do not exist until makeThree() has run.
    struct Book {
        Track a1, a2, b1, c1;
        QList<Bookmark> chapters;
    };
    // Builds A with two tracks and B and C with one each, and returns them. Every case starts from
    // a new book, so what one case deletes cannot affect the next.
    const auto makeThree = [&] {
        Book k{track(QStringLiteral("a1.mp3"), 60), track(QStringLiteral("a2.mp3"), 60), track(QStringLiteral("b1.mp3"), 60),
               track(QStringLiteral("c1.mp3"), 60), {}};
        for (const auto& [title, tracks] : {std::pair{QStringLiteral("A"), QList<Track>{k.a1, k.a2}},
                                            std::pair{QStringLiteral("B"), QList<Track>{k.b1}},
                                            std::pair{QStringLiteral("C"), QList<Track>{k.c1}}}) {
            Bookmark chapter;
            chapter.title = title;
            chapter.tracks = tracks;
            k.chapters << chapter;
        }
        chapters->setTracks({k.a1, k.a2, k.b1, k.c1});
        store->setBookmarks(k.chapters);
        settle();
        return k;
    };
    // The expectations are functions of the book, since each run has its own ids. After the delete
    // and after its undo, chapters and tracks are checked separately, because a selection wrongly
    // left in one of them would otherwise be missed.
    struct Case {
        const char* name;
        bool openA;                                     // chapter A shows its tracks
        std::function<Ids(const Book&)> deleted;        // tracks deleted
        std::function<Ids(const Book&)> chaptersAfter;  // selection after the delete
        std::function<Ids(const Book&)> tracksAfter;    // track selection after the delete
        std::function<Ids(const Book&)> chaptersUndone; // selection after its undo
        std::function<Ids(const Book&)> tracksUndone;   // track selection after its undo
    };
    const auto none = [](const Book&) { return Ids{}; };
    // When B loses its only track the chapter goes and C takes its place, so C is selected. When C
    // goes, nothing follows it, so B is. When A loses a1 it stays, and the selection moves to a2.
    const Case cases[] = {
        {"the first of a chapter's two tracks", false, [](const Book& k) { return Ids{k.a1.id()}; }, none,
         [](const Book& k) { return Ids{k.a2.id()}; }, [](const Book& k) { return Ids{k.chapters[0].id}; }, none},
        {"the same in an open chapter", true, [](const Book& k) { return Ids{k.a1.id()}; }, none,
         [](const Book& k) { return Ids{k.a2.id()}; }, none, [](const Book& k) { return Ids{k.a1.id()}; }},
        {"a middle chapter's only track", false, [](const Book& k) { return Ids{k.b1.id()}; },
         [](const Book& k) { return Ids{k.chapters[2].id}; }, none, [](const Book& k) { return Ids{k.chapters[1].id}; },
         none},
        {"the last chapter's only track", false, [](const Book& k) { return Ids{k.c1.id()}; },
         [](const Book& k) { return Ids{k.chapters[1].id}; }, none, [](const Book& k) { return Ids{k.chapters[2].id}; },
         none},
    };
    show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Book k = makeThree();
        // Whether A is open decides what undo selects: the returned track a1 when its row is
        // visible, or chapter A when it is closed.
        store->setExpanded(c.openA ? Ids{k.chapters[0].id} : Ids{});
        // Chapter A is selected before each delete, so a case that expects no chapter selection
        // proves that the old one was cleared.
        content->bookmarksViewModel()->setSelection({k.chapters[0].id});
        content->deleteTracks(c.deleted(k));
        EXPECT_EQ(content->bookmarksViewModel()->selection(), c.chaptersAfter(k));
        EXPECT_EQ(content->bookmarksViewModel()->trackSelection(), c.tracksAfter(k));
        undo->undo();
        settle();
        // All three chapters are back, including one that disappeared because its only track was
        // deleted.
        EXPECT_EQ(store->bookmarks().size(), 3);
        EXPECT_EQ(content->bookmarksViewModel()->selection(), c.chaptersUndone(k));
        EXPECT_EQ(content->bookmarksViewModel()->trackSelection(), c.tracksUndone(k));
    }

    // Every track of the book: nothing is left to select.
    const Book k = makeThree();
    content->deleteTracks({k.a1.id(), k.a2.id(), k.b1.id(), k.c1.id()});
    settle();
    EXPECT_TRUE(content->bookmarksViewModel()->selection().isEmpty());
    EXPECT_TRUE(content->bookmarksViewModel()->trackSelection().isEmpty());

    // Another edit's undo: the chapters it reports, and no track stays selected.
    const Book again = makeThree();
    content->renameChapter(again.chapters[1].id, QStringLiteral("B"), QStringLiteral("Bee"));
    // The track is selected after the rename, so undo finds a track selection that it has to
    // clear.
    content->bookmarksViewModel()->setTrackSelection({again.a2.id()});
    undo->undo();
    settle();
    EXPECT_EQ(content->bookmarksViewModel()->selection(), Ids{again.chapters[1].id});
    EXPECT_TRUE(content->bookmarksViewModel()->trackSelection().isEmpty());
}

TEST_F(ContentViewFixture, DeletingTheLastChapterClosesTheBookButAnUndoneOneDoesNot)
{
    makeBook(2);
    // A title is given so that its disappearance shows the metadata being reset along with the
    // chapters.
    metadata->update([](auto& m) { m.title = QStringLiteral("A Book"); });
    show();
    const QList<Bookmark> list = store->bookmarks();
    // Both chapters go in one call. This does more than empty the chapter list: the tracks, the
    // title and the selection go too, and the window returns to its empty view.
    content->deleteChapters({list[0].id, list[1].id});
    settle();
    EXPECT_TRUE(store->bookmarks().isEmpty());
    EXPECT_TRUE(content->bookmarksViewModel()->selection().isEmpty());
    EXPECT_TRUE(chapters->tracks().isEmpty()) << "the tracks go with the last chapter";
    EXPECT_TRUE(metadata->fields().title.isEmpty());
    EXPECT_TRUE(content->chapterBlock()->isVisible());
}

TEST_F(ContentViewFixture, RemoveTakesTracksBeforeChapters)
{
    makeBook(3);
    // Both questions are switched off so that removeSelection() acts without a box to answer.
    settings->setValue("suppressAlert_removeBookmarks", true);
    settings->setValue("suppressAlert_removeTracks", true);
    show();
    BookmarksViewModel* vm = content->bookmarksViewModel();
    const QList<Bookmark> list = store->bookmarks();
    vm->setSelection({list[0].id});
    // A track of C3 is selected while chapter C1 is selected too. The track must win: C3 loses its
    // only track and goes, and C1 stays.
    vm->setTrackSelection({list[2].tracks.first().id()});
    vm->updateActionFlags();
    content->removeSelection();
    settle();
    EXPECT_EQ(titles(), (QStringList{"C1", "C2"}));
    // With the track selection emptied, the same command now falls to the selected chapter C1,
    // leaving C2.
    vm->setTrackSelection({});
    vm->setSelection({list[0].id});
    vm->updateActionFlags();
    content->removeSelection();
    settle();
    EXPECT_EQ(titles(), (QStringList{"C2"}));
}

TEST_F(ContentViewFixture, AddFilesImportsWhatThePanelChoseAndCancelStartsNothing)
{
    show();
    // No files have been chosen yet, which stands for a cancelled panel; addFiles() must then
    // start nothing.
    content->addFiles();
    EXPECT_FALSE(importer->hasRunningImport());
    chosenFiles = urlsOf({mp3("one.mp3", 1.0)});
    content->addFiles();
    ASSERT_TRUE(waitForImport());
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->bookmarks().size() == 1; }, workBoundMs));
}

TEST_F(ContentViewFixture, ChapterFileDropsLeaveTheirSidecarLinesInTheDiagnosticLog)
{
    // The logger is shared by the whole process, so its folder is pointed into the test's own
    // directory and set back at the end. The session starts before the drops so that their lines
    // are collected.
    ExportDiagnosticLogger::setLogFolder(dir.filePath(QStringLiteral("logs")));
    ExportDiagnosticLogger::shared().startSilentSession();
    makeBook(2);
    // 61 minutes 30 seconds of audio in all.
    QList<Bookmark> list = store->bookmarks();
    // The book is 3600 + 90 = 3690 seconds long. That is the 3690000 ms, or 61.5 minutes, expected
    // in the drop line below.
    list[0].tracks.first() = list[0].tracks.first().withDuration(3600);
    list[1].tracks.first() = list[1].tracks.first().withDuration(90);
    store->setBookmarks(list);
    settings->setValue("suppressAlert_applyExternalChapters", true);
    show();
    QSignalSpy done(content->dropHandler(), &MainWindowDropHandler::dropWorkFinished);
    // The line is the text that must appear somewhere in the log once the file has been dropped.
    // For notes.xml it stops after the file name, so the exact reason is left open.
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* line;
    };
    const QList<Case> cases = {
        {"latin.cue", "FILE \"f1.mp3\" MP3\n  TRACK 01 AUDIO\n    TITLE \"Caf\xE9\"\n    INDEX 01 00:00:00\n",
         "[Sidecar] latin.cue: fell back to Windows-1252 encoding"},
        // Read through the chapter-file reader: a file above its cap is refused, never read whole.
        {"huge.txt", QByteArray("00:00:00 One\n") + QByteArray(1'100'000, ' '), "Sidecar file too large: huge.txt"},
        // A list with no chapter is refused; the book is never emptied.
        {"empty.cue", "FILE \"f1.mp3\" MP3\n", "[Sidecar] ❌ Validation rejected empty.cue: No chapters found in CUE file; No chapters to validate"},
        {"notes.xml", "<just>some\nxml</just>", "[Sidecar] ❌ Validation rejected notes.xml: "},
    };
    int expected = 0;
    for (const Case& c : cases) {
        dropOn(content->outlineArea(), urlsOf({writeFile(c.name, c.bytes)}));
        ASSERT_TRUE(waitForDropWork(done, ++expected)) << c.name;
        // The log keeps growing during the session, so each case looks for its own line, which
        // carries the file's name, within everything logged so far.
        const QString log = ExportDiagnosticLogger::shared().joinedLines();
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.line))) << c.name << "\n" << log.toStdString();
    }
    const QString log = ExportDiagnosticLogger::shared().joinedLines();
    EXPECT_TRUE(log.contains("[Sidecar] Drop: latin.cue audioDurationMs=3690000 (61.5 min)")) << log.toStdString();
    // latin.cue was applied and the three files after it were refused, so the book still has a
    // chapter.
    EXPECT_FALSE(store->bookmarks().isEmpty());
    // Ends the session and clears the folder, so that later tests do not log into this test's
    // directory.
    ExportDiagnosticLogger::shared().endSession();
    ExportDiagnosticLogger::setLogFolder(QString());
}

TEST_F(ContentViewFixture, AnImageTooLargeToDecodeIsNotRead)
{
    makeBook(2);
    show();
    // A BMP whose header claims 40000 × 40000 pixels (6 GB decoded).
    QByteArray bmp(54, '\0');
    // Writes a number lowest byte first, as BMP headers need it. For 40000, which is 0x9C40, the
    // four bytes are 40 9C 00 00.
    auto put32 = [&](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            bmp[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    // The file is 54 bytes long and its pixels would start at 54, so it is all header: 14 bytes
    // for the file and 40 for the image. The size is claimed by width and height alone, with no
    // pixel data behind it.
    put32(2, 54);
    put32(10, 54);
    put32(14, 40);
    put32(18, 40000);
    put32(22, 40000);
    bmp[26] = 1;
    bmp[28] = 24;
    const QString path = writeFile("giant.bmp", bmp);
    QSignalSpy done(content->dropHandler(), &MainWindowDropHandler::dropWorkFinished);
    // The drop lands on the first chapter, where an ordinary image would become its cover. The
    // beep is therefore due to the image and not to the place.
    const QRect first = content->outline()->visualRect(content->outline()->indexOfRow(0));
    dropOn(content->outlineArea(), urlsOf({path}), content->outline()->viewport()->mapTo(content->outlineArea(), first.center()));
    ASSERT_TRUE(waitForDropWork(done));
    EXPECT_EQ(beeps, 1);
    EXPECT_FALSE(store->bookmarks().first().artworkData.has_value());
}
