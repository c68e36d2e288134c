/*
 * Starts a real AppController and drives it through its public calls, its menu actions and
 * simulated key presses, then checks the shared Dependencies container, the menus, the windows and
 * the files on disk. Most tests run in ShellFixture, which starts the controller over isolated
 * preferences; the ShellStart tests build their own, and the mnemonic rules are tested without
 * one. A test swaps single container entries through Dependencies::update, after the start, to
 * play an export, a queue or an import. The container, the language, the log folder and the link
 * handler belong to the whole process, so they have to be put back before the next test. Results
 * that arrive through the event loop or another thread are waited for with a time limit.
 */
#include "app/AppController.h"
#include "AppTestSupport.h"
#include "Eventually.h"
#include "MenuText.h"
#include "KeyboardWalk.h"
#include "app/AppMenus.h"
#include "app/Application.h"
#include "app/LocalizationManager.h"
#include "ui/settings/LanguageSettingsRow.h"
#include "app/MainWindow.h"
#include "app/SupportEmail.h"
#include "book/BookmarksStore.h"
#include "book/BookMetadataStore.h"
#include "book/DeleteCommands.h"
#include "book/ChapterListCommands.h"
#include "book/ChapterEditCommands.h"
#include "book/BookmarksUndoManager.h"
#include "book/ChapterViewModel.h"
#include "book/PlaybackServices.h"
#include "book/PlayerStore.h"
#include "book/UndoCommand.h"
#include "export/HardwareInfo.h"
#include "export/inplace/DefaultInPlaceUpdateService.h"
#include "export/replace/BuildJournal.h"
#include "platform/ExportDiagnosticLogger.h"
#include "platform/ExportHardwareFacts.h"
#include "platform/Localization.h"
#include "ui/DiagnosticLogWindow.h"
#include "ui/KeyboardShortcutMonitor.h"
#include "ui/about/AboutAudioEngineView.h"
#include "ui/about/AboutWindowController.h"
#include "ui/components/LinkOpener.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>
#include <QTest>
#include <QTimer>
#include <QLabel>
#include <QToolButton>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// The shown top-level window named `name`, or nullptr.
QWidget* visibleTopLevel(const QString& name)
{
    // Name and visibility both count: a closed window can stay among the top-level widgets until
    // it is deleted, and must not be taken for the open one.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            return w;
    return nullptr;
}

// A build that runs until it is cancelled, then rolls back on its own thread.
struct FakeExport {
    // The worker thread sets running and rolledBack while the test thread reads them, so plain
    // bools would be a data race.
    std::atomic<bool> running{true};
    std::atomic<bool> cancelRequested{false};
    std::atomic<bool> rolledBack{false};
    std::thread worker;

    // Waits for the worker before the flags it writes go away; destroying a std::thread that is
    // still joinable would end the program. Without a cancel no thread was started, hence the
    // joinable() check.
    ~FakeExport()
    {
        if (worker.joinable())
            worker.join();
    }
    // Puts this object behind the container's runningExport and cancelExport entries. Both lambdas
    // hold a bare `this`, so the object has to outlive each call to them.
    void install()
    {
        Dependencies::update([this](Dependencies& d) {
            d.runningExport = [this]() -> std::optional<RunningExport> {
                // nullopt stands for no running export, so clearing `running` ends the export as
                // far as the container can tell.
                if (!running)
                    return std::nullopt;
                return RunningExport{QStringLiteral("Dune")};
            };
            // Returns at once and calls `done` later from the worker thread. The 120 ms leave the
            // test a span in which the cancel has been asked for but the rollback is not over.
            d.cancelExport = [this](std::function<void()> done) {
                cancelRequested = true;
                worker = std::thread([this, done] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(120)); // removing partial output
                    // rolledBack has to be set before done(): a quit that ends on done() must
                    // already find the rollback complete, which is what the quit test checks.
                    rolledBack = true;
                    running = false;
                    done();
                });
            };
        });
    }
};

// The container's ffmpeg facts, answered at once.
class InstantConfigService : public FFmpegConfigurationService {
public:
    EmbeddedFFmpegInfo embeddedInfo() override
    {
        // Counted so that a test can tell that opening the window asks the service once.
        ++reads;
        return {QStringLiteral("x86_64"), QStringLiteral("5.1.test"), 15, std::nullopt};
    }
    std::optional<QString> checkVersion(const QString&) override { return std::nullopt; }
    int reads = 0;
};

// A command that touches no chapter and returns empty id sets. Only its actionName matters, which
// the Edit menu puts after "Undo" and "Redo".
class FakeRenameCommand : public UndoCommand {
public:
    QSet<QUuid> execute() override { return {}; }
    QSet<QUuid> undo() override { return {}; }
    QString actionName() const override { return QStringLiteral("Rename Chapter"); }
};


} // namespace

class ShellFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        controller = std::make_unique<AppController>(prefs.store);
        controller->start();
        // Stays null when the start made no main window, so that a test can fail on its own
        // ASSERT_NE instead of crashing here.
        menus = controller->mainWindow() ? controller->mainWindow()->menus() : nullptr;
    }
    void TearDown() override
    {
        // Read before the reset, because the controller is gone by the time the answer is needed.
        const bool quit = controller && controller->isQuitting();
        // The controller goes before the container is replaced, so that its teardown still runs
        // against the container it worked with.
        controller.reset();
        if (quit) {
            // A quit leaves every event loop told to end at once, so the next
            // test's alerts and menus would return before they show: one round
            // of the application's own loop clears that.
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
            QCoreApplication::exec();
        }
        // Language and container outlive the fixture. The next test compares English texts and
        // starts from default entries, whatever this one left behind.
        Localization::shared().setLanguage(QStringLiteral("en"));
        Dependencies::replaceShared(Dependencies::makeDefault());
    }
    // Looks an action up by its text key. An unknown key fails the test under that key's name and
    // then counts as disabled, so the null pointer is never followed.
    bool enabled(const char* key) const
    {
        QAction* a = menus->action(QString::fromLatin1(key));
        EXPECT_NE(a, nullptr) << key;
        return a && a->isEnabled();
    }

    // Declared before the controller, which is built on this store: members are destroyed in
    // reverse order, so the store goes last.
    IsolatedSettings prefs;
    std::unique_ptr<AppController> controller;
    // Taken from the main window and not owned here; it must not be used once the controller has
    // been reset.
    AppMenus* menus = nullptr;
};

TEST_F(ShellFixture, StartBuildsTheContainerAndShowsTheMainWindowWithItsMenus)
{
    // A copy of the container as the start left it. The shared pointers are compared by identity:
    // the container and the controller must hold the same objects, not two equal ones.
    const Dependencies d = Dependencies::shared();
    EXPECT_EQ(d.bookmarksStore, controller->bookmarks());
    EXPECT_EQ(d.bookMetadataStore, controller->book());
    EXPECT_EQ(d.bookmarksUndoManager, controller->undoManager());
    EXPECT_EQ(d.chapterViewModel, controller->chapters());
    EXPECT_TRUE(controller->chapters()->metadataService());
    // The services of the running application, each once.
    EXPECT_NE(dynamic_cast<DefaultImportService*>(d.importService.get()), nullptr);
    EXPECT_TRUE(d.importFinalizerService);
    EXPECT_NE(dynamic_cast<DefaultPlayerService*>(d.playerService.get()), nullptr);
    // The player has to follow the very store the controller edits; with a second store, chapter
    // edits would not reach it.
    EXPECT_EQ(d.playerStore->bookmarksStore(), controller->bookmarks().get());
    EXPECT_NE(dynamic_cast<DefaultPlaybackActionHandler*>(d.playbackActionHandler.get()), nullptr);
    EXPECT_TRUE(d.keyboardShortcutMonitor);
    EXPECT_NE(dynamic_cast<DefaultInPlaceUpdateService*>(d.inPlaceUpdateService.get()), nullptr);
    // The import coordinator takes every import into the open book.
    EXPECT_TRUE(d.startImport);
    // An ASSERT, because the next line calls this entry and an unset one cannot be called.
    ASSERT_TRUE(d.isImporting);
    EXPECT_FALSE(d.isImporting());
    EXPECT_NE(controller->importCoordinator(), nullptr);

    MainWindow* window = controller->mainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->objectName(), QStringLiteral("main"));
    EXPECT_EQ(window->minimumSize(), QSize(495, 506));
    ASSERT_NE(menus, nullptr);
    QStringList titles;
    for (QMenu* m : menus->topLevelMenus())
        titles << withoutMnemonic(m->title());
    // The order counts as well as the names. Mnemonic markers are taken out first, so the list
    // holds whichever letters were marked.
    EXPECT_EQ(titles, (QStringList{"Tolvane", "File", "Edit", "View", "Chapters", "Playback", "Window", "Help"}));
}

TEST_F(ShellFixture, MenuItemsAreEnabledOnlyWhereTheyCanWork)
{
    ASSERT_NE(menus, nullptr);
    struct State {
        const char* key;
        bool enabled;
    };
    // An empty book; the player, the import, the settings and the about windows are there, but no export window, editor or library.
    const State states[] = {
        {"app.about", true},           {"app.checkforupdates", true},   {"app.about.audioengine", true},
        {"menu.settings", true},       {"app.quit", true},              {"command.new.book", false},
        {"command.add.files", true},  {"command.build.zedudizok", false}, {"command.fetch.metadata", false},
        {"command.update.metadata", false}, {"command.close.window", true}, {"undo", false},
        {"redo", false},               {"command.join.split", true},    {"command.rename", true},
        {"command.remove", true},      {"command.export.chapters", true}, {"command.play.stop", true},
        {"playback.speed.1.25x", true}, {"command.skip.forward", true}, {"window.main", true},
        {"help.whatsnew", true},      {"help.website", true},          {"help.support", true},
    };
    for (const State& s : states)
        EXPECT_EQ(enabled(s.key), s.enabled) << s.key;
    // Library items exist only with the library switched on.
    EXPECT_EQ(menus->action(QStringLiteral("menu.window.buildQueue")), nullptr);
    EXPECT_EQ(menus->action(QStringLiteral("help.libraryDataFolder")), nullptr);
    // An empty book has no built file to update.
    EXPECT_EQ(menus->action(QStringLiteral("command.update.metadata"))->toolTip().toStdString(),
              "Original source file was moved or deleted");

    // A chapter and an export window make New Book and Build available.
    QList<bool> exportWindowOpened;
    Dependencies::update([&](Dependencies& d) { d.openExportWindow = [&](bool inPlace) { exportWindowOpened << inPlace; }; });
    Bookmark chapter;
    chapter.title = QStringLiteral("One");
    controller->bookmarks()->setBookmarks({chapter});
    // Refreshed by hand after the container and the chapters changed, so the next checks do not
    // depend on when the menus update by themselves.
    menus->refreshEnabledStates();
    EXPECT_TRUE(enabled("command.new.book"));
    EXPECT_TRUE(enabled("command.build.zedudizok"));
    menus->action(QStringLiteral("command.build.zedudizok"))->trigger();
    EXPECT_EQ(exportWindowOpened, QList<bool>{false});

    // Undo names the last chapter edit.
    controller->undoManager()->execute(std::make_shared<FakeRenameCommand>());
    // The name of the last command is part of the item's text, so the text is renewed before it is
    // read.
    menus->retranslate();
    EXPECT_TRUE(enabled("undo"));
    EXPECT_EQ(withoutMnemonic(menus->action(QStringLiteral("undo"))->text()), QStringLiteral("Undo Rename Chapter"));
    menus->action(QStringLiteral("undo"))->trigger();
    menus->retranslate();
    // The one command has moved from the undo side to the redo side: Redo now carries its name,
    // and Undo, with nothing left to take back, falls to the bare word.
    EXPECT_TRUE(enabled("redo"));
    EXPECT_EQ(withoutMnemonic(menus->action(QStringLiteral("redo"))->text()), QStringLiteral("Redo Rename Chapter"));
    EXPECT_EQ(withoutMnemonic(menus->action(QStringLiteral("undo"))->text()), QStringLiteral("Undo"));
}

// The Edit menu names the chapter edits a user makes, before and after an
// undo, in English and German: adding one and several files, applying a
// chapter file, renaming one and several chapters, deleting chapters and
// tracks.
TEST_F(ShellFixture, UndoAndRedoNameTheChapterEdits)
{
    // Builds a track from given fields alone. No file is written at the path, so the duration is
    // handed in instead of being read from audio.
    auto fileTrack = [](const QString& name, double seconds) {
        TrackFields f;
        f.id = QUuid::createUuid();
        f.url = QUrl::fromLocalFile(QStringLiteral("/book/") + name);
        f.title = name;
        f.duration = seconds;
        return Track(std::move(f));
    };
    const std::shared_ptr<BookmarksStore> store = controller->bookmarks();
    const std::shared_ptr<ChapterViewModel> model = controller->chapters();
    const std::shared_ptr<BookMetadataStore> book = controller->book();
    // `make` is a factory and not a ready command, because a command needs the ids of chapters
    // that the loop below creates afresh for each case. `german` is null where only the English
    // name is compared.
    struct Case {
        const char* name;
        std::function<std::shared_ptr<UndoCommand>()> make;
        const char* english;
        const char* german;
    };
    // Edits of one and of several items stand side by side, since their wording differs: "Delete
    // Bookmark" for one chapter, "Delete 2 Bookmarks" for two.
    const QList<Case> cases = {
        {"add one", [&] { return std::make_shared<AddBookmarksCommand>(store, QList<Track>{fileTrack("05.mp3", 5)}, model); },
         "Add Track", "Titel hinzuf\u00fcgen"},
        {"add two",
         [&] {
             return std::make_shared<AddBookmarksCommand>(
                 store, QList<Track>{fileTrack("06.mp3", 5), fileTrack("07.mp3", 5)}, model);
         },
         "Add Tracks", nullptr},
        {"apply",
         [&] {
             // One chapter from 0 ms on. The 30000 passed with it is the length of the whole book
             // in milliseconds: three files of 10 s each.
             NormalizedChapter all;
             all.title = QStringLiteral("All");
             all.startMs = 0;
             return std::make_shared<ApplySidecarChaptersCommand>(store, QList<NormalizedChapter>{all}, 30000,
                                                                  QStringLiteral("Book.cue"));
         },
         "Apply Chapters from Book.cue", "Kapitel aus Book.cue \u00fcbernehmen"},
        {"rename one",
         [&] {
             const Bookmark first = store->bookmarks().first();
             return std::make_shared<EditBookmarkCommand>(store, first.id, first.title, QStringLiteral("Prologue"));
         },
         "Edit Bookmark", nullptr},
        {"rename two",
         [&] {
             const QList<Bookmark> list = store->bookmarks();
             return std::make_shared<BatchRenameCommand>(
                 store, QList<BatchRenameCommand::Rename>{{list[0].id, list[0].title, QStringLiteral("One")},
                                                          {list[1].id, list[1].title, QStringLiteral("Two")}});
         },
         "Rename 2 Items", nullptr},
        {"delete one chapter",
         [&] { return std::make_shared<DeleteBookmarksCommand>(store, QSet<QUuid>{store->bookmarks().first().id}, book, model); },
         "Delete Bookmark", nullptr},
        {"delete two chapters",
         [&] {
             const QList<Bookmark> list = store->bookmarks();
             return std::make_shared<DeleteBookmarksCommand>(store, QSet<QUuid>{list[0].id, list[1].id}, book, model);
         },
         "Delete 2 Bookmarks", "2 Lesezeichen l\u00f6schen"},
        {"delete two tracks",
         [&] {
             // Each chapter of the test book holds one file, so the first tracks of two chapters
             // are two different tracks.
             const QList<Bookmark> list = store->bookmarks();
             return std::make_shared<DeleteTracksCommand>(
                 store, QSet<QUuid>{list[0].tracks.first().id(), list[1].tracks.first().id()}, book, model);
         },
         "Delete 2 Tracks", nullptr},
    };
    // Renews the texts on each read, so that the answer fits the undo stack and the language of
    // that moment.
    auto menuText = [&](const char* key) {
        menus->retranslate();
        return withoutMnemonic(menus->action(QString::fromLatin1(key))->text());
    };
    for (const Case& c : cases) {
        // A book of three one-file chapters.
        const QList<Track> files{fileTrack("01.mp3", 10), fileTrack("02.mp3", 10), fileTrack("03.mp3", 10)};
        // Model and store are both filled again from the same files, because each round ends with
        // its command redone, which leaves chapters added, renamed or deleted.
        model->setTracks(files);
        model->tracksDidChange();
        store->replaceBookmarks(BookmarksStore::makeBookmarks(files));
        // Leaves the case's command alone on the stack. With an older one below it, Undo would
        // show that one's name after undo() and not the bare "Undo".
        controller->undoManager()->clear();

        controller->undoManager()->execute(c.make());
        const QString name = QString::fromUtf8(c.english);
        EXPECT_EQ(menuText("undo"), QStringLiteral("Undo ") + name) << c.name;
        controller->undoManager()->undo();
        EXPECT_EQ(menuText("redo"), QStringLiteral("Redo ") + name) << c.name;
        EXPECT_EQ(menuText("undo"), QStringLiteral("Undo")) << c.name;
        // Only the redo text is compared in German, as the command is on the redo side here.
        // English has to be back before the end of the round, where the undo text is compared in
        // English again.
        if (c.german) {
            Localization::shared().setLanguage(QStringLiteral("de"));
            EXPECT_EQ(menuText("redo"), QStringLiteral("Wiederholen: ") + QString::fromUtf8(c.german)) << c.name;
            Localization::shared().setLanguage(QStringLiteral("en"));
        }
        // The command runs a second time, on chapters that undo() has restored, and must still
        // give the name it had after the first run.
        controller->undoManager()->redo();
        EXPECT_EQ(menuText("undo"), QStringLiteral("Undo ") + name) << c.name << " after redo";
    }
    controller->undoManager()->clear();
}

TEST_F(ShellFixture, FilesFromTheCommandLineReachTheImportThroughTheInbox)
{
    QTemporaryDir files;
    QDir(files.path()).mkdir(QStringLiteral("Disc 2"));
    // Five arguments give four URLs. The option "--verbose" is dropped, the relative "a.mp3" is
    // resolved against the folder passed as the second argument although no such file exists, and
    // "notes.txt" is still kept at this stage.
    const QList<QUrl> urls = filesFromArguments(
        {QStringLiteral("--verbose"), QStringLiteral("a.mp3"), files.filePath(QStringLiteral("Disc 2")),
         QStringLiteral("notes.txt"), QStringLiteral("file:///books/b.M4B")},
        files.path());
    ASSERT_EQ(urls.size(), 4);
    EXPECT_EQ(urls[0], QUrl::fromLocalFile(files.filePath(QStringLiteral("a.mp3"))));

    QList<QList<QUrl>> imported;
    Dependencies::update([&](Dependencies& d) { d.startOutsideImport = [&](const QList<QUrl>& u) { imported << u; }; });
    // This call and the next must be gathered into one import, in which the repeated file appears
    // once.
    controller->openFiles(urls);
    controller->openFiles({urls[0]}); // the same file again, a moment later
    ASSERT_EVENTUALLY_EQ(imported.size(), 1);
    // Indexes 0, 1 and 3 remain: the audio file, the folder and "b.M4B", whose upper-case ending
    // counts too. Index 2, "notes.txt", is left out between openFiles() and the import.
    EXPECT_EQ(imported.first(), (QList<QUrl>{urls[0], urls[1], urls[3]}));

    // Only unsupported files: no import starts.
    controller->openFiles({QUrl::fromLocalFile(files.filePath(QStringLiteral("cover.jpg")))});
    // An import that must not happen cannot be waited for, so a wrong one gets 250 ms to show
    // itself before the count is compared.
    QTest::qWait(250);
    EXPECT_EQ(imported.size(), 1);
}

TEST_F(ShellFixture, FilesHandedOverWhileTheDiagnosticLogIsOpenShowInIt)
{
    QTemporaryDir files;
    auto& logger = ExportDiagnosticLogger::shared();
    // Logger and folder belong to the process. The session is ended and the folder unset at the
    // end, since the temporary directory is deleted when the test returns.
    ExportDiagnosticLogger::setLogFolder(files.path());
    logger.startSilentSession();
    // Takes the URLs and does nothing: the test is about the log lines written on the way to the
    // import, not about the import.
    Dependencies::update([](Dependencies& d) { d.startOutsideImport = [](const QList<QUrl>&) {}; });
    controller->openFiles({QUrl::fromLocalFile(files.filePath(QStringLiteral("a.mp3")))});
    ASSERT_EVENTUALLY(logger.joinedLines().contains(QStringLiteral("Opened files: importing 1 item(s)")));
    // Checked without a wait, because receiving comes before importing and the importing line has
    // already been seen.
    EXPECT_TRUE(logger.joinedLines().contains(QStringLiteral("received 1 url(s)")));
    logger.endSession();
    ExportDiagnosticLogger::setLogFolder({});
}

TEST_F(ShellFixture, LaunchInstallsOneKeyMonitorOverTheLivePlayer)
{
    // Kept as a snapshot, so that the last check can compare the monitor found after reopening the
    // window with this one by pointer.
    const Dependencies d = Dependencies::shared();
    ASSERT_TRUE(d.keyboardShortcutMonitor);
    EXPECT_TRUE(d.keyboardShortcutMonitor->isMonitoring());
    ASSERT_TRUE(d.playerStore);
    // The known starting point of the step below: one key press has to lead from 1.0 to 1.25.
    EXPECT_FLOAT_EQ(d.playerStore->playbackRate(), 1.0F);

    // Shift+">" in the main window: one speed step up, applied and remembered
    // in the application's preferences.
    QTest::keyClick(controller->mainWindow(), Qt::Key_Greater, Qt::ShiftModifier);
    ASSERT_EVENTUALLY_EQ(d.playerStore->playbackRate(), 1.25F);
    // The rate must also reach the isolated store the controller was given, so this reads the
    // fixture's preferences and not the user's.
    EXPECT_FLOAT_EQ(prefs.store->value(QStringLiteral("PlaybackRate")).toFloat(), 1.25F);

    // Showing the main window again keeps the one monitor.
    controller->openWindow(QString::fromLatin1(AppController::mainWindowIdentifier));
    EXPECT_EQ(Dependencies::shared().keyboardShortcutMonitor, d.keyboardShortcutMonitor);
}

TEST_F(ShellFixture, DiagnosticLogShortcutOpensTheLogWindow)
{
    QTemporaryDir logs;
    // Set before the window opens, so that log files written meanwhile land in the temporary
    // folder.
    ExportDiagnosticLogger::setLogFolder(logs.path());
    // Searches again on each call, because the window comes and goes during the test and a stored
    // pointer could dangle after the close.
    auto logWindow = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* log = qobject_cast<DiagnosticLogWindow*>(w); log && log->isVisible())
                return log;
        // Both returns need the same type, as the lambda's return type is deduced from them; a
        // bare nullptr would not compile here.
        return static_cast<DiagnosticLogWindow*>(nullptr);
    };
    // No log window may be open yet; otherwise the wait below would pass without the key press
    // having done anything.
    ASSERT_EQ(logWindow(), nullptr);
    QTest::keyClick(controller->mainWindow(), Qt::Key_0, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    ASSERT_EVENTUALLY(logWindow() != nullptr);
    logWindow()->closeWindow();
    ASSERT_EVENTUALLY(logWindow() == nullptr);
    ExportDiagnosticLogger::setLogFolder({});
}

TEST(ShellStart, InstallsTheExportHardwareService)
{
    // A stand-in the start must replace.
    ExportHardwareFacts::installProvider([] {
        ExportHardwareFacts facts;
        // If the start left this provider in place, the 99 cores and the made-up chip name would
        // show up in the comparisons below.
        facts.performanceCores = 99;
        facts.chipName = QStringLiteral("stand-in");
        return facts;
    });
    IsolatedSettings prefs;
    {
        // The inner block ends the controller before the container is replaced, the same order as
        // in ShellFixture::TearDown.
        AppController controller(prefs.store);
        controller.start();
        const ExportHardwareFacts facts = ExportHardwareFacts::current();
        // The expected numbers come from the same HardwareInfo calls, so the test holds on any
        // machine. A probe that returns 0 still has to give one core here, because of std::max(1,
        // 0), while the efficiency cores may stay 0.
        EXPECT_EQ(facts.performanceCores, std::max(1, HardwareInfo::performanceCoreCount()));
        EXPECT_EQ(facts.activeCores, std::max(1, HardwareInfo::activeProcessorCount()));
        EXPECT_EQ(facts.efficiencyCores, HardwareInfo::summary().value(QStringLiteral("efficiencyCores"), 0));
        EXPECT_EQ(facts.chipName, HardwareInfo::chipName(HardwareInfo::cpuBrand()));
        EXPECT_EQ(facts.memoryGB, HardwareInfo::physicalMemoryGB());
        // Not an equality: a machine can have cores that are not active at the moment.
        EXPECT_GE(facts.totalCores, facts.activeCores);
    }
    Dependencies::replaceShared(Dependencies::makeDefault());
}

// Files an interrupted build held whose names other files have taken since
// come back at the start under free names, and the user is told of them in
// one alert.
TEST(ShellStart, TellsInOneAlertOfHeldFilesThatCameBackUnderNewNames)
{
    QTemporaryDir destination;
    // Links in the temporary path are resolved first, so that the files, the path in the note and
    // the folder name in the alert agree on one spelling.
    const QString out = QFileInfo(destination.path()).canonicalFilePath();
    // Makes the parent folder first, as the held folder and the journal folder may not exist yet.
    // The lambda has to return void, because ASSERT_TRUE leaves it with a plain return.
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    // A missing or unreadable file reads as empty bytes, so the comparison that asked for it fails
    // with a clear difference.
    const auto read = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // A killed build (of a process that cannot be running) set these aside;
    // the user has put files of their own under both names since.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // The id ties the two parts together: it ends the name of this folder and also stands in the
    // file name of the note written below.
    const QString held = out + QStringLiteral("/.tolvane-previous-") + id;
    // The four files have four different contents, so the reads at the end can tell which file
    // ended up under which name.
    write(held + QStringLiteral("/Book.m4b"), "held book");
    write(held + QStringLiteral("/cover.jpg"), "held cover");
    write(out + QStringLiteral("/Book.m4b"), "the user's book");
    write(out + QStringLiteral("/cover.jpg"), "the user's cover");
    // The note holds the word "setAside" and, on its second line, the path of the held folder. It
    // has to be in place before start(), which is when held files are brought back.
    write(BuildJournal::folder() + QStringLiteral("/4194399-17_") + id + QStringLiteral(".note"),
          "setAside\n" + held.toUtf8());

    // Collects all the visible alerts of this name and not just the first, so that a second one
    // does not go unnoticed.
    const auto alerts = [] {
        QList<QMessageBox*> found;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w);
                box && box->objectName() == QStringLiteral("recovery.keptAsideAlert") && box->isVisible())
                found << box;
        return found;
    };
    const QString folderName = QFileInfo(out).fileName();
    // The number goes in front of the ending: with "Book.m4b" taken, the held file comes back as
    // "Book 2.m4b". The folder is named by its last path part alone.
    const QStringList lines{QStringLiteral("“Book.m4b” in “%1” is now “Book 2.m4b”.").arg(folderName),
                            QStringLiteral("“cover.jpg” in “%1” is now “cover 2.jpg”.").arg(folderName)};
    IsolatedSettings prefs;
    {
        AppController controller(prefs.store);
        controller.start();
        // Holds only when a single alert names both files. Two alerts with a line each, or one
        // that tells of the first file only, keep the wait going until it runs out.
        const auto toldOfBoth = [&] {
            const QList<QMessageBox*> shown = alerts();
            return shown.size() == 1 && shown[0]->informativeText().contains(lines[0])
                && shown[0]->informativeText().contains(lines[1]);
        };
        // When the time runs out, the message tells an alert that never came from one with the
        // wrong text.
        ASSERT_TRUE(QTest::qWaitFor(toldOfBoth, 20000)) << (alerts().isEmpty() ? std::string("no alert")
                                                                                : alerts()[0]->informativeText().toStdString());
        EXPECT_EQ(alerts()[0]->text(), QStringLiteral("Kept under a new name"));
        // The user's own files must keep both their names and their contents; only the held ones
        // give way to a new name.
        EXPECT_EQ(read(out + QStringLiteral("/Book.m4b")), QByteArray("the user's book"));
        EXPECT_EQ(read(out + QStringLiteral("/cover.jpg")), QByteArray("the user's cover"));
        EXPECT_EQ(read(out + QStringLiteral("/Book 2.m4b")), QByteArray("held book"));
        EXPECT_EQ(read(out + QStringLiteral("/cover 2.jpg")), QByteArray("held cover"));
        // With both files brought back, the folder that held them has to be gone too.
        EXPECT_FALSE(QFileInfo::exists(held));
    }
    Dependencies::replaceShared(Dependencies::makeDefault());
}

// A build that found the book's last build changed by another program (a
// `touch`) says so: changed outside Tolvane, left as it is, and the new
// book's name. Never that a build was interrupted, never that the file "is
// now" another name. A retried build whose name another file took says that.
TEST(ShellStart, AFileChangedOutsideIsToldAsSuch)
{
    // Only a visible box counts, so an alert closed in one round is not found again in the next.
    const auto alertNamed = [](const QString& name) -> QMessageBox* {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->objectName() == name && box->isVisible())
                return box;
        return nullptr;
    };
    // A notice and what its alert has to show. The notice holds the name that was wanted, the path
    // the book got instead, and the cause, which decides the alert's object name, title and text.
    struct Told {
        BuildJournal::Notice notice;
        const char* alert;
        QString title;
        QString text;
    };
    // The texts use parts of the path: "/books/out/Book 2.m4b" must appear as the folder "out" and
    // the new name "Book 2.m4b".
    const Told told[] = {
        {{QStringLiteral("Queued Book 0.m4b"), QStringLiteral("/books/out/Queued Book 0 2.m4b"),
          BuildJournal::Notice::Cause::changedOutside},
         "build.changedOutsideAlert", QStringLiteral("Changed outside Tolvane"),
         QStringLiteral("Tolvane replaces only the files it built, as it built them. Another program has changed "
                        "these since, so they stay as they are and the new book is saved beside them.\n\n\u201cQueued "
                        "Book 0.m4b\u201d in \u201cout\u201d stays; the new book is \u201cQueued Book 0 2.m4b\u201d.")},
        {{QStringLiteral("Book.m4b"), QStringLiteral("/books/out/Book 2.m4b"), BuildJournal::Notice::Cause::nameTaken},
         "build.nameTakenAlert", QStringLiteral("Saved under a new name"),
         QStringLiteral("Another file has taken the name this book was to be saved under. That file stays as it is, "
                        "and the book is saved beside it.\n\n\u201cBook.m4b\u201d in \u201cout\u201d stays; the new "
                        "book is \u201cBook 2.m4b\u201d.")},
    };
    IsolatedSettings prefs;
    {
        AppController controller(prefs.store);
        controller.start();
        for (const Told& t : told) {
            SCOPED_TRACE(t.alert);
            // The notice is handed over directly, so no build has to run and nothing has to exist
            // under /books/out.
            BuildJournal::tellKeptAside(t.notice);
            const QString name = QString::fromLatin1(t.alert);
            ASSERT_TRUE(QTest::qWaitFor([&] { return alertNamed(name); }, 20000));
            QMessageBox* box = alertNamed(name);
            EXPECT_EQ(box->text(), t.title);
            EXPECT_EQ(box->informativeText(), t.text);
            EXPECT_FALSE(box->informativeText().contains(QStringLiteral("interrupted")));
            EXPECT_FALSE(box->informativeText().contains(QStringLiteral("is now")));
            // A notice from a build must not bring up the alert for held files that came back at
            // the start.
            EXPECT_EQ(alertNamed(QStringLiteral("recovery.keptAsideAlert")), nullptr);
            // Closed within the round, so that the next one begins with no alert of this round
            // still showing.
            box->close();
        }
    }
    Dependencies::replaceShared(Dependencies::makeDefault());
}

TEST_F(ShellFixture, LanguageSwitchRetitlesTheMenusAtOnce)
{
    ASSERT_NE(menus, nullptr);
    // The pointer is kept across the switches: this same menu has to change its title.
    // retranslate() is not called here, unlike in the tests that set the language through
    // Localization.
    QMenu* chapters = menus->menu(QStringLiteral("command.menu.chapters"));
    ASSERT_NE(chapters, nullptr);
    EXPECT_EQ(withoutMnemonic(chapters->title()), QStringLiteral("Chapters"));
    LocalizationManager::shared().setLanguage(QStringLiteral("de"));
    EXPECT_EQ(withoutMnemonic(chapters->title()), QStringLiteral("Kapitel"));
    EXPECT_EQ(withoutMnemonic(menus->menu(QStringLiteral("menu.language"))->title()), QStringLiteral("Sprache"));
    // The language came from the manager and not from a click in the menu, so the check marks have
    // to follow it on their own.
    EXPECT_TRUE(menus->action(QStringLiteral("Deutsch"))->isChecked());
    EXPECT_FALSE(menus->action(QStringLiteral("English"))->isChecked());
    EXPECT_FALSE(menus->action(QStringLiteral("menu.language.system"))->isChecked());

    menus->action(QStringLiteral("English"))->trigger();
    EXPECT_EQ(withoutMnemonic(chapters->title()), QStringLiteral("Chapters"));
    EXPECT_TRUE(menus->action(QStringLiteral("English"))->isChecked());
    EXPECT_FALSE(menus->action(QStringLiteral("Deutsch"))->isChecked());

    menus->action(QStringLiteral("menu.language.system"))->trigger();
    // No title is compared here, because the language this choice leads to depends on the machine.
    EXPECT_TRUE(menus->action(QStringLiteral("menu.language.system"))->isChecked());
    EXPECT_FALSE(menus->action(QStringLiteral("English"))->isChecked());
}

// Every language the application has texts for is offered by its own name,
// in the View menu and in the Settings window's language menu alike.
TEST_F(ShellFixture, EveryTranslatedLanguageIsOfferedByItsNameInBothLanguageMenus)
{
    ASSERT_NE(menus, nullptr);
    QMenu* language = menus->menu(QStringLiteral("menu.language"));
    ASSERT_NE(language, nullptr);
    for (const QString& code : LocalizationManager::resourceLanguages()) {
        SCOPED_TRACE(code.toStdString());
        const QString settingsName = LanguageSettingsRow::displayName(code);
        // A name equal to its code would mean that the menus show the user something like "de"
        // instead of "Deutsch".
        EXPECT_NE(settingsName, code);
        const QList<QAction*> items = language->actions();
        // The item is found by the code in its data and not by its text, so a wrong text fails the
        // name check below and not the search.
        const auto item = std::find_if(items.begin(), items.end(), [&](QAction* a) { return a->data() == code; });
        ASSERT_NE(item, items.end()) << "not in View > Language";
        // (A scriptless mnemonic follows in brackets: "日本語(J)".)
        EXPECT_TRUE(withoutMnemonic((*item)->text()).startsWith(settingsName)) << (*item)->text().toStdString();
    }
}

// A screen reader names every control the keyboard reaches in the main
// window (its chapter list too) and in Settings, in English and in German.
TEST_F(ShellFixture, EveryFocusableControlHasAnAccessibleName)
{
    MainWindow* main = controller->mainWindow();
    ASSERT_NE(main, nullptr);
    main->show();
    // A book of two chapters, so the chapter list shows.
    QList<Bookmark> chapters;
    for (const char* title : {"One", "Two"}) {
        Bookmark chapter;
        chapter.title = QString::fromLatin1(title);
        chapter.tracks = {Track(TrackFields{.id = QUuid::createUuid(), .url = QUrl::fromLocalFile(QStringLiteral("/b/%1.mp3").arg(QString::fromLatin1(title))), .duration = 60})};
        chapters << chapter;
    }
    controller->bookmarks()->setBookmarks(chapters);
    // The view is recognised by its class name at run time, so its type need not be declared here.
    const auto outlineShows = [main] {
        for (const QAbstractItemView* view : main->findChildren<QAbstractItemView*>())
            if (view->inherits("ChapterOutlineView") && view->isVisible())
                return true;
        return false;
    };
    // The list has to be showing before the walk; otherwise its controls could be left out without
    // the test failing.
    ASSERT_EVENTUALLY(outlineShows());
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("de")}) {
        SCOPED_TRACE(language.toStdString());
        LocalizationManager::shared().setLanguage(language);
        // Lets events queued by the language switch run, so that the walk meets the controls in
        // the language of this round.
        QCoreApplication::processEvents();
        const QStringList unnamedInMain = KeyboardWalk::unnamedControls(main);
        EXPECT_TRUE(unnamedInMain.isEmpty()) << unnamedInMain.join(QStringLiteral(", ")).toStdString();
        menus->action(QStringLiteral("menu.settings"))->trigger();
        QWidget* settings = nullptr;
        // The assignment inside the condition keeps the window that ended the wait, for the checks
        // below. The ASSERT keeps a null pointer from reaching them.
        ASSERT_EVENTUALLY((settings = visibleTopLevel(QStringLiteral("SettingsWindow"))) != nullptr);
        const QStringList unnamedInSettings = KeyboardWalk::unnamedControls(settings);
        EXPECT_TRUE(unnamedInSettings.isEmpty()) << unnamedInSettings.join(QStringLiteral(", ")).toStdString();
        // Closed in each round, so that the next one opens Settings anew in the other language.
        settings->close();
    }
}

TEST_F(ShellFixture, QuitWithNothingRunningEndsAtOnce)
{
    bool asked = false;
    // The prompt's result is the user's answer, true for quitting anyway. This one also notes that
    // it was called, which must not happen with nothing running.
    controller->setQuitPrompt([&](const QuitWarning&) { return asked = true; });
    QSignalSpy terminating(controller.get(), &AppController::willTerminate);
    EXPECT_TRUE(controller->requestQuit());
    EXPECT_FALSE(asked);
    // Compared without a wait: with nothing to roll back, willTerminate is sent before
    // requestQuit() returns.
    EXPECT_EQ(terminating.count(), 1);
}

TEST_F(ShellFixture, CtrlQOverAnOpenAlertStillQuits)
{
    // An alert such as "playback stopped" is up when the user presses Ctrl+Q
    // (the Quit key of the Linux desktops; the offscreen test platform has none).
    menus->action(QStringLiteral("app.quit"))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    QSignalSpy terminating(controller.get(), &AppController::willTerminate);
    QMessageBox alert(QMessageBox::Information, QStringLiteral("Cannot Play"), QStringLiteral("Playback stopped."),
                      QMessageBox::Ok, controller->mainWindow());
    bool pressed = false;
    QTimer press;
    press.setInterval(10);
    // Runs inside the alert's own event loop, since exec() below does not return before the alert
    // has closed. The alert is also the context object, so the connection ends with it.
    QObject::connect(&press, &QTimer::timeout, &alert, [&] {
        if (QApplication::activeModalWidget() != &alert)
            return; // not up yet
        // Stopped before the key is sent, so that a tick during the quit cannot press it a second
        // time.
        press.stop();
        pressed = true;
        QTest::keyClick(&alert, Qt::Key_Q, Qt::ControlModifier);
    });
    press.start();
    // Where Ctrl+Q is lost the alert would stay: it goes by itself in the end.
    QTimer::singleShot(20000, &alert, &QMessageBox::reject);
    alert.exec();
    // Shows that the alert did come up and got the key, and did not just end through the fallback
    // timer.
    EXPECT_TRUE(pressed);
    ASSERT_EVENTUALLY_EQ(terminating.count(), 1);
    EXPECT_TRUE(controller->isQuitting());
}

TEST_F(ShellFixture, QuitWarnsForARunningExportAndKeepBuildingCancelsTheQuit)
{
    FakeExport build;
    build.install();
    // Empty until the prompt is asked, so it also tells whether there was a question at all.
    std::optional<QuitWarning> shown;
    // Keeps a copy of the warning for the checks and answers false, which stands for Keep
    // Building.
    controller->setQuitPrompt([&](const QuitWarning& w) {
        shown = w;
        return false;
    });
    QSignalSpy terminating(controller.get(), &AppController::willTerminate);
    EXPECT_FALSE(controller->requestQuit());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->mode, QuitWarning::Mode::singleExport);
    EXPECT_EQ(shown->title, QStringLiteral("An export is still running"));
    EXPECT_TRUE(shown->informativeText.startsWith(QStringLiteral("Building “Dune” now\n")));
    // A refused quit leaves no trace: the export is not cancelled, no signal goes out and the
    // controller is not in its quitting state, so the next attempt can ask again.
    EXPECT_FALSE(build.cancelRequested);
    EXPECT_EQ(terminating.count(), 0);
    EXPECT_FALSE(controller->isQuitting());

    // Closing the main window takes the same path and is refused the same way.
    shown.reset();
    controller->mainWindow()->close();
    ASSERT_EVENTUALLY(shown.has_value());
    EXPECT_TRUE(controller->mainWindow()->isVisible());
    // From here on no export counts as running.
    build.running = false;
}

TEST_F(ShellFixture, QuitAnywayCancelsTheExportAndWaitsForItsRollback)
{
    FakeExport build;
    build.install();
    controller->setQuitPrompt([](const QuitWarning&) { return true; });
    bool rolledBackBeforeEnd = false;
    QSignalSpy terminating(controller.get(), &AppController::willTerminate);
    // Notes the flag at the moment of the signal. Read after the wait it would prove nothing about
    // the order, as the rollback is over by then either way.
    QObject::connect(controller.get(), &AppController::willTerminate, [&] { rolledBackBeforeEnd = build.rolledBack; });
    // true means that the quit was accepted, not that it is done: the worker still sleeps for its
    // 120 ms, so the signal count below is 0 at first.
    EXPECT_TRUE(controller->requestQuit());
    EXPECT_TRUE(build.cancelRequested);
    EXPECT_EQ(terminating.count(), 0); // still rolling back
    ASSERT_EVENTUALLY_EQ(terminating.count(), 1);
    EXPECT_TRUE(rolledBackBeforeEnd);
    // A second request while quitting does not ask again.
    EXPECT_TRUE(controller->requestQuit());
    // The repeated request is accepted but must not send willTerminate again.
    EXPECT_EQ(terminating.count(), 1);
}

TEST_F(ShellFixture, QuitAnywayGivesUpWaitingForARollbackThatNeverEnds)
{
    // A busy queue whose stop drops its completion callback, so the time limit is the one thing
    // left that can end this quit.
    Dependencies::update([](Dependencies& d) {
        d.queueActivity = [] { return QueueActivity{true, false, QStringLiteral("Emma"), 1}; };
        d.stopQueue = [](std::function<void()>) {}; // never reports back
    });
    std::optional<QuitWarning::Mode> mode;
    controller->setQuitPrompt([&](const QuitWarning& w) {
        mode = w.mode;
        return true;
    });
    // Set before the request, which is what begins the wait. 50 ms keep the test short.
    controller->setRollbackTimeLimitMs(50);
    QSignalSpy terminating(controller.get(), &AppController::willTerminate);
    EXPECT_TRUE(controller->requestQuit());
    // An empty optional equals no value, so this also shows that the prompt was asked.
    EXPECT_EQ(mode, QuitWarning::Mode::queueRun);
    ASSERT_EVENTUALLY_EQ(terminating.count(), 1);
}

// Closes the About and components windows a test opened.
static void closeAboutWindows()
{
    if (AudioEngineSettingsWindow* open = AudioEngineSettingsWindow::window())
        open->close();
    if (AboutPanel* panel = AboutWindowController::shared().window())
        panel->hide();
    // A closed window may only be marked for deletion; delivering the DeferredDelete events here
    // removes it before a later test looks for open windows.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A handler installed by a test captures that test's locals, so it must not stay in place
    // after the test returns.
    LinkOpener::resetHandler();
}

TEST_F(ShellFixture, AboutItemOpensOnePanelWithTheBuildsValuesAndTheSupportMail)
{
    ASSERT_NE(menus, nullptr);
    QAction* about = menus->action(QStringLiteral("app.about"));
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isEnabled());
    EXPECT_EQ(withoutMnemonic(about->text()), QStringLiteral("About ") + QString::fromUtf8(BuildInfo::displayName));

    about->trigger();
    about->trigger();
    AboutPanel* panel = AboutWindowController::shared().window();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("about.name"))->text(),
              QString::fromUtf8(BuildInfo::displayName));
    EXPECT_TRUE(panel->findChild<QLabel*>(QStringLiteral("about.version"))
                    ->text()
                    .contains(QString::fromUtf8(TOLVANE_VERSION)));

    // The e-mail button drafts the support mail.
    QList<QUrl> opened;
    LinkOpener::setHandler([&](const QUrl& url) {
        opened << url;
        return true;
    });
    QTest::mouseClick(panel->findChild<QToolButton*>(QStringLiteral("about.email")), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1);
    // The expected draft is made by the same SupportEmail call, with both arguments left empty.
    EXPECT_EQ(opened.first(), SupportEmail::composeURL({}, {}).value());
    closeAboutWindows();
}

TEST_F(ShellFixture, ComponentsItemOpensTheWindowOverTheContainersService)
{
    ASSERT_NE(menus, nullptr);
    auto service = std::make_shared<InstantConfigService>();
    // Replaced before the item is triggered, so that the window finds this service and not the one
    // installed by the start.
    Dependencies::update([&](Dependencies& d) { d.ffmpegConfigService = service; });
    QAction* item = menus->action(QStringLiteral("app.about.audioengine"));
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isEnabled());
    item->trigger();
    AudioEngineSettingsWindow* window = AudioEngineSettingsWindow::window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    // The facts are loaded after the window shows; version and read count mean something only once
    // isLoading() is false.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->view()->isLoading(); }, workBoundMs));
    EXPECT_EQ(window->view()->ffmpegVersion(), QStringLiteral("5.1.test"));
    EXPECT_EQ(service->reads, 1);
    closeAboutWindows();
}

TEST(MenuMnemonics, EachTextGetsAFreeLetterWordStartsFirst)
{
    // `texts` are the items of one menu in order; `marked` are the same items with "&" in front of
    // the letter each one got.
    struct Case {
        QStringList texts;
        QStringList marked;
    };
    // Letters are given out from first to last. "Add Files…" takes A; "Add Folder…" finds A taken
    // and gets the F of its second word; "Fetch Metadata…" then finds F taken and gets M. The
    // second "Undo" has no other word to turn to and takes its next letter, n.
    const Case cases[] = {
        {{"File", "Edit", "View"}, {"&File", "&Edit", "&View"}},
        // A taken first letter moves on to the next word, then to any letter.
        {{"Add Files…", "Add Folder…", "Fetch Metadata…"}, {"&Add Files…", "Add &Folder…", "Fetch &Metadata…"}},
        {{"Undo", "Undo"}, {"&Undo", "U&ndo"}},
        // Separators stay empty; an "&" of the text is escaped, not a marker.
        {{"Rock & Roll", "", "Rap"}, {"&Rock && Roll", "", "R&ap"}},
        // No free letter left: no marker.
        {{"ab", "ba", "a"}, {"&ab", "&ba", "a"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AppMenus::withMnemonics(c.texts), c.marked) << c.texts.join(QLatin1Char('|')).toStdString();
    // A German keyboard types Ö with a key of its own.
    Localization::shared().setLanguage(QStringLiteral("de"));
    // Upper and lower case count as one letter: "Öffnen" has taken Ö, so "öl" has to move on to
    // its l.
    EXPECT_EQ(AppMenus::withMnemonics({"Öffnen", "öl"}), (QStringList{"&Öffnen", "ö&l"}));
    Localization::shared().setLanguage(QStringLiteral("en"));
}

namespace {

// The letter after the single "&" of a menu text; a null QChar when none.
QChar mnemonicOf(const QString& text)
{
    // Stops one short of the end, since a marker needs a letter after it; a lone "&" at the very
    // end counts as no mnemonic.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('&'))
            continue;
        // Put in lower case, so that "&File" and "&find" are seen to clash.
        if (text.at(i + 1) != QLatin1Char('&'))
            return text.at(i + 1).toLower();
        // Steps over the second half of an escaped "&&", which would otherwise be read as a
        // marker. In "A && &B" the pair is passed over and the result is b.
        ++i;
    }
    return {};
}

} // namespace

TEST_F(ShellFixture, EveryMenuAndItemHasAMnemonicUniqueWithinItsMenuInEveryLanguage)
{
    ASSERT_NE(menus, nullptr);
    QMainWindow* window = controller->mainWindow();
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("de")}) {
        LocalizationManager::shared().setLanguage(language);
        menus->retranslate();
        // The first group is the menu bar itself, whose titles compete for the same Alt letters.
        // Each menu then adds a group of its own.
        QList<QList<QAction*>> groups{window->menuBar()->actions()};
        QList<QMenu*> pending = menus->topLevelMenus();
        while (!pending.isEmpty()) {
            // Submenus go to the end of the list as they are met, so nested menus are reached too,
            // however deep.
            QMenu* m = pending.takeFirst();
            groups << m->actions();
            for (QAction* a : m->actions())
                if (a->menu())
                    pending << a->menu();
        }
        for (const QList<QAction*>& group : groups) {
            // Begins empty for each group: letters have to differ only among items that show
            // together, so File and Edit may use the same one.
            QSet<QChar> seen;
            for (QAction* a : group) {
                // There is nothing to mark in a separator or an empty text, so neither counts as
                // missing a letter.
                if (a->isSeparator() || a->text().isEmpty())
                    continue;
                const QChar letter = mnemonicOf(a->text());
                ASSERT_FALSE(letter.isNull()) << language.toStdString() << ": " << a->text().toStdString();
                EXPECT_FALSE(seen.contains(letter)) << language.toStdString() << ": " << a->text().toStdString();
                seen.insert(letter);
            }
        }
    }
}

TEST_F(ShellFixture, AltAndTheMnemonicOpensEachTopLevelMenu)
{
    ASSERT_NE(menus, nullptr);
    QMainWindow* window = controller->mainWindow();
    window->show();
    window->activateWindow();
    // Menu bar shortcuts work in the active window only, so the first key must not be sent before
    // the window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    for (QMenu* m : menus->topLevelMenus()) {
        const QChar letter = mnemonicOf(m->title());
        ASSERT_FALSE(letter.isNull()) << m->title().toStdString();
        ASSERT_TRUE(letter.isLetter()) << m->title().toStdString();
        // For Latin letters the Qt::Key value is the code of the upper-case character: f becomes
        // F, 0x46, which is Qt::Key_F.
        QTest::keyClick(window, Qt::Key(letter.toUpper().unicode()), Qt::AltModifier);
        ASSERT_EVENTUALLY(m->isVisible());
        // Closed, and waited for, before the next round: a menu that is still open would take the
        // next key itself.
        m->close();
        ASSERT_EVENTUALLY(!m->isVisible());
    }
}

TEST_F(ShellFixture, LinksThatCannotBeOpenedShowTheAddressWithACopyButton)
{
    ASSERT_NE(menus, nullptr);
    QList<QUrl> asked;
    bool handlerAnswers = false;
    // Serves both halves of each round: it records the URL and returns the current answer, where
    // false plays a desktop that cannot open the link.
    LinkOpener::setHandler([&](const QUrl& url) {
        asked << url;
        return handlerAnswers;
    });
    struct Case {
        const char* item;
        QString address;
        QString scheme;
    };
    const Case cases[] = {
        {"help.website", QString::fromLatin1(SupportEmail::websiteAddress), QStringLiteral("https")},
        {"help.support", QString::fromLatin1(SupportEmail::supportAddress), QStringLiteral("mailto")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        asked.clear();
        // Emptied, so that an address found later can only come from this round's Copy button.
        QApplication::clipboard()->clear();

        // No handler answers: the address is shown, selectable, and Copy takes it.
        handlerAnswers = false;
        menus->action(QString::fromLatin1(c.item))->trigger();
        ASSERT_EQ(asked.size(), 1);
        // Only the scheme of the requested URL is compared here; the address is checked in the
        // alert's text.
        EXPECT_EQ(asked.first().scheme(), c.scheme);
        auto* box = controller->mainWindow()->findChild<QMessageBox*>(QStringLiteral("link.fallback"));
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(box->informativeText(), c.address);
        auto* copy = box->findChild<QPushButton*>(QStringLiteral("link.copy"));
        ASSERT_NE(copy, nullptr);
        QTest::mouseClick(copy, Qt::LeftButton);
        EXPECT_EQ(QApplication::clipboard()->text(), c.address);
        // Copy also has to dismiss the alert. It must be gone before the second half, whose last
        // check would otherwise find this old box.
        ASSERT_EVENTUALLY_EQ(controller->mainWindow()->findChild<QMessageBox*>(QStringLiteral("link.fallback")),
                             nullptr);

        // A handler that opens the link: no alert.
        handlerAnswers = true;
        menus->action(QString::fromLatin1(c.item))->trigger();
        // Two requests since the list was cleared: the one that was refused and the one that was
        // opened.
        EXPECT_EQ(asked.size(), 2);
        EXPECT_EQ(controller->mainWindow()->findChild<QMessageBox*>(QStringLiteral("link.fallback")), nullptr);
    }
    // The handler refers to locals of this test and has to be taken out before they go.
    LinkOpener::resetHandler();
}
