// The whole road a new user takes: a folder of chapters dropped on the empty
// window, a few edits in the outline, Ctrl+E and Build, the progress and the
// Engine Room, the completed screen and a book that plays as edited. The
// application is built as its executable builds it (same controller,
// container and real services) and driven only through Qt events.

#include "TestMedia.h"
#include "TextFit.h"
#include "ToneChecks.h"
#include "app/AppController.h"
#include "app/AppTestSupport.h"
#include "app/Application.h"
#include "app/MainWindow.h"
#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "media/FFmpegConfigurationService.h"
#include "model/AppSettingsService.h"
#include "model/ExportState.h"
#include "platform/ExportDiagnosticLogger.h"
#include "ui/export/ExportViewModel.h"
#include "ui/export/engineroom/EngineRoomModel.h"
#include "ui/export/engineroom/EngineRoomView.h"
#include "ui/export/engineroom/EngineRoomWindow.h"
#include "ui/export/window/ExportSheet.h"
#include "ui/export/window/ExportWindow.h"
#include "ui/import/ImportCoordinator.h"
#include "ui/mainwindow/ChapterBlock.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/mainwindow/DropZoneView.h"
#include "ui/mainwindow/MainToolbar.h"
#include "ui/outline/ChapterOutlineDelegate.h"
#include "ui/outline/ChapterOutlineView.h"
#include "XvfbRerun.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cmath>

namespace {

// Twelve chapters of two seconds make a book of 24 s. Steps 4 and 7 count on these numbers: rows
// 10 and 11 are the last two, and their join lasts 4 s.
constexpr int chapterCount = 12;
constexpr double chapterSeconds = 2.0;

// A tone of its own for each chapter, 150 Hz above the one before: 300 Hz for index 0, 1950 Hz for
// index 11. This is how the finished sound tells which chapter is playing.
double toneOf(int index)
{
    return 300.0 + 150.0 * index;
}

struct Chapter {
    // The title as the metadata file has it; start and end are in seconds from the beginning of
    // the book.
    QString title;
    double start = 0;
    double end = 0;
};

// The chapters of a built file, read with ffmpeg's metadata writer.
QList<Chapter> chaptersOf(const QString& path, const QString& scratch)
{
    const QString meta = scratch + QStringLiteral("/chapters.txt");
    // A file left by an earlier call must not be read as the result of this one.
    QFile::remove(meta);
    if (!TestMedia::runFFmpeg({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                               QStringLiteral("-f"), QStringLiteral("ffmetadata"), meta}))
        return {};
    QFile f(meta);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QList<Chapter> out;
    double timebase = 0.001;
    for (const QString& raw : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line == QLatin1String("[CHAPTER]")) {
            out.append(Chapter{});
            timebase = 0.001;
        } else if (!out.isEmpty() && line.startsWith(QLatin1String("TIMEBASE="))) {
            // START and END count in units of TIMEBASE: with 1/1000, START=2000 becomes 2.0 s. The
            // factor is applied as each line is read, so TIMEBASE has to stand before them in its
            // chapter.
            const QStringList parts = line.mid(9).split(QLatin1Char('/'));
            if (parts.size() == 2 && parts[1].toDouble() > 0)
                timebase = parts[0].toDouble() / parts[1].toDouble();
        } else if (!out.isEmpty() && line.startsWith(QLatin1String("START="))) {
            out.last().start = line.mid(6).toDouble() * timebase;
        } else if (!out.isEmpty() && line.startsWith(QLatin1String("END="))) {
            out.last().end = line.mid(4).toDouble() * timebase;
        } else if (!out.isEmpty() && line.startsWith(QLatin1String("title="))) {
            // A title= line before the first [CHAPTER] is the book's own; the check for an empty
            // list passes over it.
            out.last().title = line.mid(6);
        }
    }
    return out;
}

// Decoding and the tone checks must use the same rate, or the times found would not fit the
// chapter marks.
constexpr int decodeRate = 44100;

// The tone change near `around`: where the tone `before` gives way and where
// `after` begins, each by its own power over 10 ms against the other tone's
// (a join may leave a short silence between). A count of zero crossings
// cannot tell these tones apart: the tail of one tone, fading out through
// the encoder's padding, crosses zero as often as the next one.
struct ToneChange {
    // Both are seconds from the beginning of the book, so they compare directly with
    // Chapter::start.
    double previousEnds = 0;
    double nextBegins = 0;
};

std::optional<ToneChange> toneChange(const QVector<float>& s, double around, double before, double after)
{
    // Each search gets a limit half a chapter away: for a mark at 2.0 s that is 1.0 s on one side
    // and 3.0 s on the other, short of the neighbouring changes at 0 and 4 s. A negative result
    // from either means no change was found.
    const double previousEnds
        = ToneChecks::giveWay(s, decodeRate, before, after, around, around - chapterSeconds / 2, 0.2);
    const double nextBegins = ToneChecks::onset(s, decodeRate, after, before, around, around + chapterSeconds / 2, 0.2);
    if (previousEnds < 0 || nextBegins < 0)
        return std::nullopt;
    return ToneChange{previousEnds, nextBegins};
}

// Whether the model carries the build road (destination, export service,
// outcome): its cancel of a running build comes with it.
template <class M>
constexpr bool hasBuildRoad()
{
    // The call is tested on the template parameter M, so a model without cancelExport gives false
    // here instead of failing to compile.
    return requires(M& m) { m.cancelExport(); };
}

// Gives each test its own home, media and export folders and a freshly started AppController.
// runRoad then drives the windows by events, and TearDown closes whatever is still open, also when
// an assertion ended the road halfway.
class WholeRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        configureApplicationIdentity();
        // The desktop's folders inside this test's own home.
        for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
            // Set before AppController is built, so that the paths it looks up lead here. Child
            // processes started later inherit the variables too.
            const QString folder = home.filePath(QString::fromLatin1(var));
            QDir().mkpath(folder);
            qputenv(var, folder.toUtf8());
        }
        ASSERT_TRUE(exportFolder.isValid());
        ASSERT_TRUE(media.isValid());
        ExportDiagnosticLogger::setToolFactsProvider(ffmpegDiagnosticToolFacts);
        // The road closes windows while it still needs the event loop; closing the last one must
        // not quit the application.
        qApp->setQuitOnLastWindowClosed(false);
        // Taken before the controller exists, so that step 8 can subtract folders this test did
        // not make.
        tempBefore = workFolders();
        QSettings& prefs = AppSettingsService::shared().defaults();
        prefs.setValue(QStringLiteral("playSoundOnImportCompletion"), false);
        prefs.setValue(QStringLiteral("playSoundOnExportCompletion"), false);
        // The build writes here, and step 7 looks for the book in the same folder.
        AppSettingsService::shared().saveExportSaveLocation(QUrl::fromLocalFile(exportFolder.path()));
        // A quit test earlier leaves the application "quitting"; a short run of its loop clears that.
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
        controller = std::make_unique<AppController>();
        controller->start();
    }
    void TearDown() override
    {
        // Runs after a failed assertion as well, so the windows may or may not be there, and the
        // controller is null if SetUp stopped early.
        if (ExportWindow::sharedWindow())
            ExportWindow::closeExportWindow();
        if (QWidget* engine = EngineRoomWindow::window())
            engine->close();
        // An import still at work would lose the controller under it, so it gets up to 30 s to
        // finish before the reset.
        if (controller && controller->importCoordinator())
            controller->importCoordinator()->waitForIdle(30000);
        controller.reset();
        // The shared dependencies belong to the whole process; the next test starts with new ones.
        Dependencies::replaceShared(Dependencies::makeDefault());
    }

    // Folders a build works in that are not there before the test. Only this
    // process's own folders count: the shared temporary folder holds the
    // homes of other test processes, whose builds run at the same time.
    QStringList workFolders() const
    {
        QStringList found;
        // Should one of these roots lie inside the other, a folder is listed twice. That does no
        // harm, as step 8 takes folders out with removeAll, which drops every copy.
        for (const QString& root : {home.path(), QDir::homePath()}) {
            QDirIterator it(root, {QStringLiteral("TolvaneExport-*")}, QDir::Dirs | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                found << it.next();
        }
        return found;
    }

    // Waits for `done`; on a time-out prints the window's state and the diagnostic log.
    bool step(const char* what, const std::function<bool()>& done, int ms = 120000)
    {
        // qWaitFor keeps the event loop running between its looks at `done`, so the windows go on
        // working while the test waits.
        if (QTest::qWaitFor(done, ms))
            return true;
        QString state = QStringLiteral("no export window");
        if (ExportWindowDelegate* d = ExportWindow::sharedDelegate(); d && d->vm)
            state = d->vm->state().caseName() + QStringLiteral(" phase '") + d->vm->currentPhase()
                    + QStringLiteral("' error '") + d->vm->errorMessage().value_or(QString()) + QLatin1Char('\'');
        // ADD_FAILURE only records the failure and goes on; callers wrap step in ASSERT_TRUE to
        // stop the road there.
        ADD_FAILURE() << "timed out: " << what << "\n  state: " << state.toStdString() << "\n  log:\n"
                      << EngineRoomModel::shared().fullLog().toStdString()
                      << ExportDiagnosticLogger::shared().joinedLines().toStdString();
        return false;
    }

    void grab(QWidget* w, const QString& name)
    {
        // Pictures are kept only when this variable names a folder: "1-empty" is saved as
        // road-1-empty.png. Both tests use the same names, so the later one replaces the pictures
        // of the earlier one.
        const QString folder = qEnvironmentVariable("TOLVANE_KEEP_TEST_OUTPUT");
        if (folder.isEmpty() || !w)
            return;
        QDir().mkpath(folder);
        w->grab().save(QDir(folder).filePath(QStringLiteral("road-") + name + QStringLiteral(".png")));
    }

    bool makeBookFolder(const QString& folder)
    {
        QDir().mkpath(folder);
        for (int i = 0; i < chapterCount; ++i) {
            // The files get album, artist and track tags but no title, so the "Chapter 1" expected
            // in step 3 cannot come from a title tag. For i = 0 the source is a sine of 300 Hz
            // lasting 2 s.
            const QString path = folder + QStringLiteral("/Chapter %1.mp3").arg(i + 1);
            if (!TestMedia::runFFmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                       QStringLiteral("sine=frequency=%1:sample_rate=44100:duration=%2")
                                           .arg(toneOf(i))
                                           .arg(chapterSeconds),
                                       QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"),
                                       QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("64k"),
                                       QStringLiteral("-metadata"), QStringLiteral("album=Road Test"),
                                       QStringLiteral("-metadata"), QStringLiteral("artist=Ann Walker"),
                                       QStringLiteral("-metadata"), QStringLiteral("track=%1").arg(i + 1), path}))
                return false;
        }
        QFile cover(folder + QStringLiteral("/cover.jpg"));
        return cover.open(QIODevice::WriteOnly) && cover.write(TestMedia::makeJpeg(300, 300)) > 0;
    }

    QStringList titles() const
    {
        QStringList out;
        for (const Bookmark& b : controller->bookmarks()->bookmarks())
            out << b.title;
        return out;
    }

    // Void because the ASSERT macros and GTEST_SKIP return from the function they stand in. They
    // leave only runRoad, so the tests do nothing after calling it.
    void runRoad(bool checkToneTiming);

    void clickRow(ChapterOutlineView* view, int row, Qt::KeyboardModifiers mods = {})
    {
        // A row out of view has a rectangle outside the viewport, and a click there would miss it.
        // Rows count from 0.
        view->scrollTo(view->indexOfRow(row));
        QTest::qWait(30);
        const QRect r = view->visualRect(view->indexOfRow(row));
        // visualRect is in the viewport's coordinates, so the click goes to the viewport and not
        // to the view.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, mods, r.center());
        QTest::qWait(30);
    }

    // Declared before the controller, so these folders outlive it: members are destroyed in
    // reverse order.
    QTemporaryDir home;
    QTemporaryDir media;
    QTemporaryDir exportFolder;
    QStringList tempBefore;
    std::unique_ptr<AppController> controller;
};

// The road; `checkToneTiming` also holds each chapter mark to its tone change.
void WholeRoad::runRoad(bool checkToneTiming)
{
    MainWindow* window = controller->mainWindow();
    ASSERT_TRUE(window);
    ContentView* content = window->content();
    ASSERT_TRUE(content);
    window->activateWindow();
    // Keyboard shortcuts reach only an active window, and steps 4 and 5 depend on them.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));

    // 1. The empty window: the ready drop zone, only Add enabled.
    DropZoneView* dropZone = content->chapterBlock()->dropZone();
    ASSERT_TRUE(dropZone);
    EXPECT_TRUE(dropZone->isVisible());
    EXPECT_EQ(dropZone->state(), DropZoneView::State::ReadyFull);
    // Collecting the names, rather than checking Add alone, makes a failure show which other
    // button was enabled.
    QStringList enabled;
    for (QAction* a : content->toolbar()->shownButtons())
        if (a->isEnabled())
            enabled << a->objectName();
    EXPECT_EQ(enabled, QStringList{"toolbar.add"});
    grab(window, QStringLiteral("1-empty"));

    // 2. Twelve tagged chapters and a cover, dropped as one folder.
    const QString folder = media.filePath(QStringLiteral("Road Test"));
    ASSERT_TRUE(makeBookFolder(folder));
    {
        // The enter event comes first, as in a real drag. sendEvent delivers before it returns, so
        // the mime data on the stack lives long enough for both events.
        const QPoint pos = dropZone->rect().center();
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(folder)});
        QDragEnterEvent enter(pos, Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(dropZone, &enter);
        QDropEvent drop(QPointF(pos), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(dropZone, &drop);
    }
    // The drop only starts the import. The twelve bookmarks may be there before the import has
    // finished its other work, hence the second wait for idle.
    ASSERT_TRUE(step("import", [&] { return controller->bookmarks()->bookmarks().size() == chapterCount; }));
    ASSERT_TRUE(controller->importCoordinator()->waitForIdle(120000));
    TextFit::waitForLayout(window);
    grab(window, QStringLiteral("2-imported"));

    // 3. Natural order; the header shows the tags.
    QStringList expected;
    // Sorted as plain text, "Chapter 10" would come before "Chapter 2"; twelve files are enough to
    // show the difference.
    for (int i = 1; i <= chapterCount; ++i)
        expected << QStringLiteral("Chapter %1").arg(i);
    EXPECT_EQ(titles(), expected);
    auto* title = window->findChild<QLabel*>(QStringLiteral("cover.title"));
    auto* author = window->findChild<QLabel*>(QStringLiteral("cover.author"));
    ASSERT_TRUE(title && author);
    EXPECT_EQ(title->text(), QStringLiteral("Road Test"));
    EXPECT_EQ(author->text(), QStringLiteral("Ann Walker"));

    // 4. Rename the first chapter inline; join the last two; undo and redo the join.
    ChapterOutlineView* outline = content->outline();
    ASSERT_TRUE(outline);
    clickRow(outline, 0);
    QTest::keyClick(outline, Qt::Key_Return);
    (void)QTest::qWaitFor([outline] { return outline->outlineDelegate()->currentEditor() != nullptr; }, 10000);
    // Still null if the wait above ran out; the assertion below catches it.
    QLineEdit* editor = outline->outlineDelegate()->currentEditor();
    ASSERT_TRUE(editor);
    // With the old title selected, typing replaces it. The keys go to the editor, and the second
    // Return commits the name.
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("Opening"));
    QTest::keyClick(editor, Qt::Key_Return);
    // value(0) gives an empty string for an empty list, where first() must not be called.
    ASSERT_TRUE(step("rename", [&] { return titles().value(0) == QStringLiteral("Opening"); }, 10000));
    // Rows 10 and 11 are chapters 11 and 12; Shift extends the selection from one to the other.
    clickRow(outline, 10);
    clickRow(outline, 11, Qt::ShiftModifier);
    QAction* join = content->toolbar()->button(QStringLiteral("toolbar.join"));
    ASSERT_TRUE(join && join->isEnabled());
    // This click has to return while the question is still open, because the search for the
    // message box comes after it. A dialog that blocked in its own loop would hold the test here.
    QTest::mouseClick(content->toolbar()->widgetForAction(join), Qt::LeftButton);
    // The join asks first.
    QMessageBox* confirm = nullptr;
    ASSERT_TRUE(step("join question", [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                confirm = box;
        return confirm != nullptr;
    }, 10000));
    EXPECT_EQ(confirm->text(), QStringLiteral("Join Bookmarks?"));
    // The button is chosen by its role, so its label may change. The loop stops right after the
    // click, since that can close the box it is asking.
    for (QAbstractButton* b : confirm->buttons())
        if (confirm->buttonRole(b) == QMessageBox::AcceptRole || confirm->buttonRole(b) == QMessageBox::YesRole) {
            QTest::mouseClick(b, Qt::LeftButton);
            break;
        }
    ASSERT_TRUE(step("join", [&] { return titles().size() == chapterCount - 1; }, 10000));
    // Undo must take back the join alone: the count goes from 11 to 12, redo brings it to 11
    // again, and the first title has to be "Opening" still.
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(step("undo", [&] { return titles().size() == chapterCount; }, 10000));
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(step("redo", [&] { return titles().size() == chapterCount - 1; }, 10000));
    EXPECT_EQ(titles().first(), QStringLiteral("Opening"));
    grab(window, QStringLiteral("4-edited"));

    // 5. Ctrl+E opens the export window on the Presets tab.
    window->activateWindow();
    QTest::keyClick(window, Qt::Key_E, Qt::ControlModifier);
    ASSERT_TRUE(step("export window", [&] { return ExportWindow::sharedWindow() && ExportWindow::sharedWindow()->isVisible(); }, 10000));
    ExportWindowWidget* exportWindow = ExportWindow::sharedWindow();
    ExportViewModel* vm = ExportWindow::sharedDelegate()->vm;
    ASSERT_TRUE(vm);
    EXPECT_EQ(exportWindow->objectName(), QStringLiteral("export.window"));
    EXPECT_EQ(vm->selectedTab(), ExportViewModel::ExportTab::presets);
    TextFit::waitForLayout(exportWindow);
    grab(exportWindow, QStringLiteral("5-export-window"));

    // GTEST_SKIP returns from runRoad, with steps 1 to 5 already checked. As runRoad is no
    // template, the code below must compile either way.
    if constexpr (!hasBuildRoad<ExportViewModel>())
        GTEST_SKIP() << "steps 6 to 8 need the build road of the export model (Build hands over to the "
                        "destination and the export service), which this build does not have yet";

    // Every state the model publishes, with the progress of the running ones.
    QStringList states;
    QList<double> fractions;
    QStringList phases;
    // The listeners are connected before Build is pressed, so the first state is caught. A state
    // signalled several times in a row is listed once.
    QObject::connect(vm, &ExportViewModel::stateChanged, vm, [&, vm] {
        if (states.isEmpty() || states.last() != vm->state().caseName())
            states << vm->state().caseName();
    });
    QObject::connect(vm, &ExportViewModel::progressChanged, vm, [&, vm] { fractions << vm->progress(); });
    QObject::connect(vm, &ExportViewModel::currentPhaseChanged, vm, [&, vm] {
        if (!vm->currentPhase().isEmpty())
            phases << vm->currentPhase();
    });
    // "Log" as soon as the progress screen shows.
    bool logPressed = false;
    QObject::connect(vm, &ExportViewModel::stateChanged, vm, [&, vm] {
        if (!logPressed && vm->state().is<ExportState::Progress>()) {
            logPressed = true;
            auto* sheet = ExportWindow::sharedDelegate()->hostingController.data();
            // The click waits for the next turn of the event loop, when all receivers of this
            // stateChanged have run and the sheet could put up its progress screen. With the sheet
            // as context, nothing is clicked if it is gone by then.
            QTimer::singleShot(0, sheet, [sheet] { QTest::mouseClick(sheet->engineRoomButton(), Qt::LeftButton); });
        }
    });

    auto* build = exportWindow->findChild<QPushButton*>(QStringLiteral("export.idle.build"));
    ASSERT_TRUE(build && build->isVisible() && build->isEnabled());
    QTest::mouseClick(build, Qt::LeftButton);

    // 6. Progress with rising fractions and a phase; the Engine Room follows the build.
    ASSERT_TRUE(step("progress screen", [&] { return states.contains(QStringLiteral("progress")); }, 30000));
    ASSERT_TRUE(step("engine room", [&] { return EngineRoomWindow::window() && EngineRoomWindow::window()->isVisible(); }, 10000));
    grab(exportWindow, QStringLiteral("6-progress"));

    // 7. The completed screen and the built book.
    ASSERT_TRUE(step("completed", [&] { return vm->state().is<ExportState::Completed>() || vm->state().is<ExportState::Error>(); }, 300000));
    ASSERT_TRUE(vm->state().is<ExportState::Completed>()) << vm->errorMessage().value_or(QString()).toStdString();
    grab(exportWindow, QStringLiteral("7-completed"));
    grab(EngineRoomWindow::window(), QStringLiteral("7-engine-room"));
    EXPECT_EQ(states.first(), QStringLiteral("progress")) << states.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(states.last(), QStringLiteral("completed"));
    ASSERT_GE(fractions.size(), 2);
    EXPECT_LT(fractions.first(), fractions.last());
    // Sorted allows equal neighbours, so a bar that stood still would pass here; the line above
    // demands a real rise from first to last.
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_FALSE(phases.isEmpty());
    auto* feed = EngineRoomWindow::window()->findChild<QTextEdit*>(QStringLiteral("engine.feed"));
    ASSERT_TRUE(feed);
    EXPECT_GT(feed->document()->blockCount(), 5) << "the build's lines, kept after it ended";

    const QString built = QDir(exportFolder.path()).filePath(vm->outputFileName() + QStringLiteral(".m4b"));
    ASSERT_TRUE(QFileInfo::exists(built)) << built.toStdString();
    // Canonical paths agree even when the temporary folder is reached through a symbolic link.
    // They are empty for a missing file, so the check that the book exists has to come first.
    EXPECT_EQ(QFileInfo(vm->state().get<ExportState::Completed>()->url.toLocalFile()).canonicalFilePath(),
              QFileInfo(built).canonicalFilePath());
    QString decodeErrors;
    // Decodes the whole book and throws the sound away. ffmpeg can report a decoding error and
    // still exit with success, so its error text must be empty as well.
    EXPECT_TRUE(TestMedia::runFFmpeg({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), built,
                                      QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")},
                                     &decodeErrors));
    EXPECT_TRUE(decodeErrors.trimmed().isEmpty()) << decodeErrors.toStdString();
    const QList<Chapter> chapters = chaptersOf(built, media.path());
    ASSERT_EQ(chapters.size(), chapterCount - 1);
    EXPECT_EQ(chapters.first().title, QStringLiteral("Opening"));
    EXPECT_NEAR(chapters.last().end - chapters.last().start, 2 * chapterSeconds, 0.1) << "the joined chapter";
    const QVector<float> samples = ToneChecks::decode(built, decodeRate);
    ASSERT_FALSE(samples.isEmpty());
    // Starts at 1, since no tone precedes the first chapter. Only the last two chapters were
    // joined, so index and tone still agree: the last mark, i = 10, parts 1650 Hz from 1800 Hz.
    // The change to 1950 Hz lies inside the joined chapter and has no mark.
    for (int i = 1; checkToneTiming && i < chapters.size(); ++i) {
        const auto change = toneChange(samples, chapters[i].start, toneOf(i - 1), toneOf(i));
        ASSERT_TRUE(change) << "chapter " << i;
        // The mark lies where one tone gives way to the next, give or take 30 ms.
        EXPECT_GE(chapters[i].start, change->previousEnds - 0.030) << "chapter " << i + 1;
        EXPECT_LE(chapters[i].start, change->nextBegins + 0.030) << "chapter " << i + 1;
    }

    // 8. OK closes the window; quitting leaves no work folder.
    exportWindow->activateWindow();
    // The window may be deleted as it closes. The QPointer turns null then, while exportWindow
    // would dangle.
    QPointer<ExportWindowWidget> guarded(exportWindow);
    auto* ok = exportWindow->findChild<QPushButton*>(QStringLiteral("export.completed.ok"));
    ASSERT_TRUE(ok);
    QTest::mouseClick(ok, Qt::LeftButton);
    ASSERT_TRUE(step("window closed", [&] { return !guarded || !guarded->isVisible(); }, 5000));
    EXPECT_FALSE(ExportWindow::sharedWindow());
    bool terminated = false;
    // Connected before the quit is asked for, so that a signal sent during requestQuit itself is
    // not missed.
    QObject::connect(controller.get(), &AppController::willTerminate, [&] { terminated = true; });
    controller->requestQuit();
    ASSERT_TRUE(step("quit", [&] { return terminated; }, 60000));
    // Looked up only after willTerminate; what was there before the test does not count.
    QStringList left = workFolders();
    for (const QString& before : tempBefore)
        left.removeAll(before);
    EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char('\n')).toStdString();
}

// The same road on a real X server, where one is installed.
TEST(WholeRoadOnXcb, RunsUnderXvfbWhereInstalled)
{
    // The filter needs a dot right after WholeRoad, so it picks the two fixture tests below and
    // not this one, which would otherwise start itself again.
    XvfbRerun::run(QStringLiteral("WholeRoad.*"), QStringLiteral("the road"), 600000);
}

TEST_F(WholeRoad, FromADroppedFolderToABuiltBook)
{
    // Still checks the number of chapters, the first title and the length of the joined one; only
    // the decoded tones are left out.
    runRoad(false);
}

TEST_F(WholeRoad, EveryChapterMarkMeetsItsToneChange)
{
    runRoad(true);
}

} // namespace
