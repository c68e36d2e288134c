/*
 * Opens the export window through ExportWindowOpener, pushes states into the view model it
 * returns, and checks what the window, its sheet and its tab control make of them. The fixture
 * swaps the start and cancel actions for counters, so a test can see that the window asked for
 * work without any work being done. Window, delegate, toolbar and subscriptions are reached
 * through static accessors of ExportWindow and shared by all tests, so a window has to be closed,
 * and the event loop run, before the next case opens its own. Language and services are shared in
 * the same way and are put back after use. Tests that send keys first wait until the window is
 * active.
 */
#include "ui/export/window/ExportWindow.h"
#include "KeyboardWalk.h"
#include "ProcessBounds.h"
#include "XvfbRerun.h"
#include "platform/Localization.h"
#include "ui/components/ComponentTestSupport.h"
#include "ui/components/Mnemonics.h"
#include "ui/components/ScreenFit.h"
#include "ui/components/TabKeys.h"
#include "ui/export/ExportBuildTestSupport.h"
#include "ui/export/ExportModelTestSupport.h"
#include "ui/export/window/ExportSheet.h"
#include "ui/export/window/ExportTabsControl.h"
#include "ui/export/window/ExportWindowOpener.h"
#include "ui/export/window/ExportWindowServices.h"

#include <QApplication>
#include <QSignalSpy>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {

using Tab = ExportViewModel::ExportTab;

// Pins the pure size calculation, with no window open. Width is 450 in each row; height depends on
// the state, on the tab while idle, and on the content size last stored in the delegate.
TEST(ExportWindowSizeTest, HeightForEachStateAndTab)
{
    ExportWindowDelegate reported;
    reported.reportedContentSize = QSizeF(450, 2000);
    ExportWindowDelegate small;
    small.reportedContentSize = QSizeF(450, 200);
    // A delegate that has had no report yet must give the same 300 fallback as no delegate at all.
    ExportWindowDelegate none;
    const ExportState progress = ExportState::Progress{{0.1, std::nullopt}};
    struct Case {
        ExportState state;
        Tab tab;
        const ExportWindowDelegate* delegate;
        int height;
    };
    // A reported content height gets 113 px added: 200 becomes 313. The sum is then capped: 2000
    // would give 2113 and is held to 913, or to 1200 on the presets tab while idle. The save panel
    // state (200) and the error state (300) ignore the report, which is why the 2000 px delegate
    // changes nothing there.
    const Case cases[] = {
        {progress, Tab::presets, &reported, 913},
        {ExportState::MetadataProgress{}, Tab::presets, &reported, 913},
        {ExportState::Completed{}, Tab::presets, &reported, 913},
        {ExportState::MetadataCompleted{}, Tab::presets, &reported, 913},
        {ExportState::Idle{}, Tab::custom, &reported, 913},
        {ExportState::Idle{}, Tab::presets, &reported, 1200},
        {ExportState::Idle{}, Tab::presets, &small, 313},
        {progress, Tab::presets, &none, 300},
        {progress, Tab::presets, nullptr, 300},
        {ExportState::SavePanel{}, Tab::presets, &reported, 200},
        {ExportState::SavePanel{}, Tab::presets, nullptr, 200},
        {ExportState::Error{ExportError::failedToWrite()}, Tab::presets, &reported, 300},
    };
    for (const Case& c : cases) {
        const QSize size = ExportWindow::contentSize(c.state, c.tab, c.delegate);
        EXPECT_EQ(size.width(), 450);
        // The state name and tab number go into the message because the rows share one assertion
        // and the heights alone would not tell which row failed.
        EXPECT_EQ(size.height(), c.height) << c.state.caseName().toStdString() << " " << int(c.tab);
    }
}

TEST(ExportWindowSizeTest, TitlesFollowTheState)
{
    EXPECT_EQ(ExportWindow::title(ExportState::Idle{}), QStringLiteral("Build Settings"));
    EXPECT_EQ(ExportWindow::title(ExportState::Progress{}), QStringLiteral("Building Zedudizok…"));
    EXPECT_EQ(ExportWindow::title(ExportState::MetadataCompleted{}), QStringLiteral("Metadata Updated"));
    // Centring 450x300 in this rectangle would give (125, 150). The expected point lies 40 px
    // right of that and 35 px above it, so the placement is deliberately not a plain centring.
    EXPECT_EQ(ExportWindowOpener::placement(QRect(100, 100, 500, 400), QSize(450, 300)), QPoint(165, 115));
}

// Runs the real window over the model fixture, with the two actions the tests count replaced. Any
// test that needs a different environment changes env before it calls open().
class ExportWindowTest : public ExportModelFixture {
protected:
    void SetUp() override
    {
        ExportModelFixture::SetUp();
        ExportWindowServices::current() = {};
        // The hook is handed the model and returns the actions for it. It starts from the ordinary
        // set and overwrites two members, so the other actions stay as they are. The lambdas
        // capture the fixture, so they must not outlive it; TearDown drops them.
        ExportWindowServices::current().actions = [this](ExportViewModel* vm) {
            ExportModelActions a = ExportModelActions::over(vm);
            a.startInPlaceUpdate = [this, vm] {
                ++updates;
                // Moves the model on as a started update would, so that the window sees work in
                // progress and a second start would show up in the counter.
                vm->setState(ExportState::MetadataProgress{{0, std::nullopt}});
            };
            a.cancelExport = [this] { ++cancels; };
            return a;
        };
    }
    void TearDown() override
    {
        // Closing comes first: it calls cancelExport, which writes to this fixture's counter, and
        // the window was opened with pointers to the fixture's stores. Only after that may the
        // services and the base fixture go.
        if (ExportWindow::sharedWindow())
            ExportWindow::closeExportWindow();
        // Closing leaves deletions to the event loop, so it gets a turn here while the objects
        // they touch still exist.
        QTest::qWait(1);
        ExportWindowServices::current() = {};
        ExportModelFixture::TearDown();
    }

    // Goes through the opener as the application would. If a window is already open, the call
    // reuses it and returns its existing model, so the result is a new model only when no window
    // was there.
    ExportViewModel* open(bool update)
    {
        ExportWindowOpener::Request r;
        r.bookmarksStore = &bookmarks;
        r.bookMetadataStore = &metadata;
        r.inPlaceUpdateViewModel = inPlace.get();
        r.environment = env;
        r.startMetadataUpdate = update;
        ExportViewModel* vm = ExportWindowOpener::open(r);
        // Lets events posted during opening run, so that callers see the window after its first
        // layout and not half set up.
        QTest::qWait(5);
        return vm;
    }

    int updates = 0;
    int cancels = 0;
};

// Each row sets up a window in a given state, or none, then opens a second time and compares
// model, window and update count with the first. An update starts only if it was asked for and the
// model is idle: idle with a request counts 1, a finished build with a request counts 0.
TEST_F(ExportWindowTest, OpeningMakesOneWindowAndStartsAnUpdateOnlyWhenIdle)
{
    struct Case {
        std::optional<ExportState> openWith; // none: no window open yet
        bool update;
        bool newWindow;
        bool updateStarted;
    };
    const Case cases[] = {
        {std::nullopt, false, true, false},
        {std::nullopt, true, true, true},
        {ExportState::Idle{}, true, false, true},
        {ExportState::Idle{}, false, false, false},
        {ExportState::Progress{{0.3, std::nullopt}}, true, false, false},
        {ExportState::Progress{{0.3, std::nullopt}}, false, false, false},
        {ExportState::MetadataProgress{{0.3, std::nullopt}}, true, false, false},
        {ExportState::Completed{}, true, false, false},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(row++);
        // The rows share one test body, so TearDown does not run between them and the window of
        // the previous row has to be closed here.
        if (ExportWindow::sharedWindow())
            ExportWindow::closeExportWindow();
        QTest::qWait(1);
        ExportViewModel* before = nullptr;
        if (c.openWith) {
            before = open(false);
            // The state is set after the first opening, so the second one finds a window already
            // in that state.
            before->setState(*c.openWith);
        }
        // A QPointer turns null if the window is deleted, so the comparison below cannot match a
        // stale address. With no window open before, it is null and counts as a new window.
        QPointer<ExportWindowWidget> windowBefore = ExportWindow::sharedWindow();
        // Cleared after the preparing call, so only a start caused by the second opening is
        // counted.
        updates = 0;
        ExportViewModel* vm = open(c.update);
        ASSERT_TRUE(vm);
        EXPECT_EQ(vm != before, c.newWindow);
        EXPECT_EQ(windowBefore.isNull() || ExportWindow::sharedWindow() != windowBefore.data(), c.newWindow);
        EXPECT_EQ(updates, c.updateStarted ? 1 : 0);
        if (c.openWith && c.openWith->is<ExportState::Progress>()) {
            EXPECT_FALSE(ExportWindow::sharedWindow()->isCloseButtonEnabled());
        }
    }
}

// Follows one window through its life: idle, a build during which close() returns false and leaves
// the window up, a finished build after which close() succeeds, and a second opening that must
// start idle again.
TEST_F(ExportWindowTest, ClosingRefusesWhileWorkRunsAndEmptiesEverySlotAfterwards)
{
    ExportViewModel* vm = open(false);
    ExportWindowWidget* window = ExportWindow::sharedWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->objectName(), QStringLiteral("export.window"));
    EXPECT_EQ(window->width(), 450);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Build Settings"));
    ComponentTest::grabToPng(window, QStringLiteral("export-window-idle"));

    vm->setState(ExportState::Progress{{0.4, std::nullopt}});
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Building Zedudizok…"));
    EXPECT_FALSE(window->isCloseButtonEnabled());
    EXPECT_FALSE(window->findChild<ExportTabsControl*>()->isVisible()) << "tabs only while idle";
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(ExportWindow::sharedWindow(), window);

    vm->setState(ExportState::Completed{QUrl::fromLocalFile(dir.filePath(QStringLiteral("Book.m4b"))), OutputFormat::m4b, 2.0});
    // The model is deleted some time after the close, so a raw pointer could not be asked whether
    // it still exists.
    QPointer<ExportViewModel> guardedVm(vm);
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(ExportWindow::sharedWindow());
    EXPECT_FALSE(ExportWindow::sharedDelegate());
    EXPECT_FALSE(ExportWindow::sharedToolbar());
    EXPECT_TRUE(ExportWindow::subscriptions().isEmpty());
    EXPECT_EQ(cancels, 1) << "the clean-up cancels whatever still runs";
    EXPECT_TRUE(QTest::qWaitFor([&] { return guardedVm.isNull(); }, workBoundMs)) << "the model goes with its window";

    // Would fail if anything of the completed model were carried over into the next window.
    ExportViewModel* next = open(false);
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->state().is<ExportState::Idle>());
}

// Runs the three ways a window can close after a result and expects the model to return to idle
// exactly once while the sheet changes no screen.
TEST_F(ExportWindowTest, AWindowClosedAfterItsResultMakesNoSettingsScreenOnItsWayOut)
{
    // The settings screen sets its tab up as it appears; for a long book
    // that is a pass over every source, so a closing window skips it.
    bookmarks.setBookmarks(chaptersOf({exportSourceTrack(dir.filePath(QStringLiteral("a.m4a")), 600)}));
    const std::vector<std::pair<const char*, std::function<void(ExportSheet*)>>> closers{
        {"Done on the result", [](ExportSheet* sheet) { sheet->closeAfterBuild(); }},
        {"a failure closed", [](ExportSheet* sheet) { sheet->closeAfterFailure(); }},
        {"closed for another book", [](ExportSheet*) { ExportWindow::closeExportWindow(); }},
    };
    for (const auto& [name, close] : closers) {
        SCOPED_TRACE(name);
        ExportViewModel* vm = open(false);
        ASSERT_TRUE(vm);
        QPointer<ExportViewModel> guarded(vm);
        vm->setState(ExportState::Completed{QUrl::fromLocalFile(dir.filePath(QStringLiteral("Book.m4b"))),
                                            OutputFormat::m4b, 2.0});
        auto* sheet = ExportWindow::sharedWindow()->findChild<ExportSheet*>();
        ASSERT_TRUE(sheet);
        ASSERT_EQ(sheet->currentScreen()->objectName(), QStringLiteral("export.completedScreen"));
        // Attached once the completed screen is showing, so the spy counts only screen changes
        // caused by the close.
        QSignalSpy screens(sheet, &ExportSheet::screenChanged);
        int idleChanges = 0;
        // The model is the context object, so the connection ends with it. The wait at the end of
        // the loop body keeps the captured counter alive until the model is gone.
        QObject::connect(vm, &ExportViewModel::stateChanged, vm, [&idleChanges, vm] {
            idleChanges += vm->state().is<ExportState::Idle>() ? 1 : 0;
        });
        close(sheet);
        EXPECT_EQ(idleChanges, 1) << "the model is back to its settings";
        EXPECT_FALSE(ExportWindow::sharedWindow());
        EXPECT_EQ(screens.count(), 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return guarded.isNull(); }, workBoundMs));
    }

    // A sheet whose close leaves it showing shows the settings again.
    ExportViewModel* vm = open(false);
    vm->setState(ExportState::Error{ExportError::failedToWrite()});
    auto* sheet = ExportWindow::sharedWindow()->findChild<ExportSheet*>();
    // An empty close function leaves the window up. The model still goes back to idle, and as the
    // sheet stays visible it must now show the idle screen that a closing one skips.
    sheet->setCloseWindow([] {});
    sheet->closeAfterFailure();
    EXPECT_TRUE(ExportWindow::sharedWindow()->isVisible());
    EXPECT_EQ(sheet->currentScreen()->objectName(), QStringLiteral("export.idle"));
}

// closeExportWindow() does not ask whether work is running. In the same state the user's close()
// is refused; here the window goes and the build is cancelled once.
TEST_F(ExportWindowTest, ProgrammaticCloseWorksEvenWhileABuildRuns)
{
    ExportViewModel* vm = open(false);
    vm->setState(ExportState::Progress{{0.4, std::nullopt}});
    ExportWindow::closeExportWindow();
    EXPECT_FALSE(ExportWindow::sharedWindow());
    EXPECT_EQ(cancels, 1);
}

// Reports are compared with the last stored report, not with the one last applied. 400 gives 400 +
// 113 = 513; 401 is stored without a resize; 403 is 2 px from 401, which is enough, and gives 516.
TEST_F(ExportWindowTest, ContentReportsResizeOutsideATwoPixelDeadBand)
{
    ExportViewModel* vm = open(false);
    vm->setState(ExportState::Progress{{0.4, std::nullopt}});
    ExportWindowWidget* window = ExportWindow::sharedWindow();
    ExportWindowDelegate* delegate = ExportWindow::sharedDelegate();
    ExportWindow::resizeToContent(delegate, QSize(450, 400));
    EXPECT_EQ(window->height(), 513);
    ExportWindow::resizeToContent(delegate, QSize(451, 401)); // 1 px: stored, no resize
    EXPECT_EQ(window->height(), 513);
    EXPECT_EQ(delegate->reportedContentSize, QSizeF(451, 401));
    ExportWindow::resizeToContent(delegate, QSize(451, 403)); // 2 px from the stored report
    EXPECT_EQ(window->height(), 516);
    ExportWindow::resizeToContent(delegate, QSize(451, 2000));
    // As tall as the content asks, but never taller than the screen has room for.
    EXPECT_EQ(window->height(), std::min(913, std::max(window->minimumHeight(), ScreenFit::room(window).height())));

    vm->setState(ExportState::Error{ExportError::failedToWrite()});
    EXPECT_EQ(window->height(), 300);
    // If the report were used, the height would become 100 + 113 = 213.
    ExportWindow::resizeToContent(delegate, QSize(451, 100));
    EXPECT_EQ(window->height(), 300) << "the failed screen's height is fixed";
}

TEST_F(ExportWindowTest, TheTabControlWritesTheModelsTab)
{
    ExportViewModel* vm = open(false);
    ExportWindowWidget* window = ExportWindow::sharedWindow();
    auto* tabs = window->findChild<ExportTabsControl*>();
    ASSERT_TRUE(tabs);
    EXPECT_TRUE(tabs->isVisible());
    // Picks the segment that is not selected, so the click is a real change whichever tab the
    // model starts on. The checks below also tie the segment's index to the tab's enum value and
    // to the number stored in the preferences.
    const int other = vm->selectedTab() == Tab::presets ? 1 : 0;
    QTest::mouseClick(tabs->segment(other), Qt::LeftButton);
    EXPECT_EQ(static_cast<int>(vm->selectedTab()), other);
    EXPECT_EQ(prefs->value(QStringLiteral("LastActiveExportTab")).toInt(), other);
}

// Presets and Custom change with the tab keys from inside either page, in
// every language; both tabs have a letter, the same on both pages.
TEST_F(ExportWindowTest, TabKeysSwitchPresetsAndCustomAndTheTabsKeepTheirLetters)
{
    Mnemonics::DialogWatcher::install();
    TabKeys::Watcher::install();
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("ru"), QStringLiteral("ja")}) {
        SCOPED_TRACE(language.toStdString());
        // Set before opening, so the window and the letters of its tabs are built in this
        // language.
        Localization::shared().setLanguage(language);
        open(false);
        ExportWindowWidget* window = ExportWindow::sharedWindow();
        ASSERT_TRUE(window);
        window->activateWindow();
        // Key events need an active window, so the walk must not start before activation has
        // arrived.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        auto* control = window->findChild<ExportTabsControl*>();
        ASSERT_TRUE(control);
        const QList<QAbstractButton*> tabs{control->segment(0), control->segment(1)};
        EXPECT_EQ(KeyboardWalk::tabKeyFaults(window, tabs).join(QLatin1Char('\n')).toStdString(), "");
        ExportWindow::closeExportWindow();
        ASSERT_TRUE(QTest::qWaitFor([] { return !ExportWindow::sharedWindow(); }, workBoundMs));
    }
    // Other tests compare English titles such as "Build Settings", so the language must not stay
    // changed.
    Localization::shared().setLanguage(QStringLiteral("en"));
}

} // namespace

TEST_F(ExportWindowTest, TheKeyboardWorksFromTheFirstMoment)
{
    // The save panel a build asks for is answered with Cancel.
    auto dialogs = std::make_shared<FakeBuildDialogs>();
    // Both settings have to be in env before open() hands it over. With no default folder the
    // build must ask where to save, and that is the one dialog counted further down.
    env.build.dialogs = dialogs;
    env.build.defaultExportFolder = [] { return std::optional<QUrl>(); };
    ExportViewModel* vm = open(false);
    ExportWindowWidget* window = ExportWindow::sharedWindow();
    ASSERT_TRUE(window);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));

    // Opened fresh, the default button has the focus.
    auto* build = window->findChild<QPushButton*>(QStringLiteral("export.idle.build"));
    ASSERT_TRUE(build);
    (void)QTest::qWaitFor([build] { return QApplication::focusWidget() == build; }, 10000);
    // The result of the wait is dropped on purpose: on a timeout this check fails instead and
    // names the widget that has the focus.
    EXPECT_EQ(QApplication::focusWidget(), build) << KeyboardWalk::nameOf(QApplication::focusWidget()).toStdString();

    // The Tab walk visits everything in reading order and comes back.
    const QList<QWidget*> stops = KeyboardWalk::tabStops(window);
    EXPECT_TRUE(KeyboardWalk::readingOrderFaults(stops).isEmpty())
        << KeyboardWalk::readingOrderFaults(stops).join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(KeyboardWalk::unreached(window, stops).isEmpty())
        << KeyboardWalk::unreached(window, stops).join(QLatin1Char('|')).toStdString();
    // The walk has to end where it began, as the Return key further down relies on Build being
    // reachable from the window's focus.
    EXPECT_EQ(QApplication::focusWidget(), build);

    // Escape on a preset's popover closes the popover, not the window. The key
    // goes where the window's focus is, as a popup that takes no focus gets it.
    auto* badge = window->findChild<QAbstractButton*>(QStringLiteral("export.presets.badge"));
    ASSERT_TRUE(badge);
    QTest::mouseClick(badge, Qt::LeftButton);
    // The popover is looked up as the active popup, not as a child of the window, so the test
    // notices if it stops being a real popup.
    QWidget* popover = QApplication::activePopupWidget();
    ASSERT_TRUE(popover);
    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    (void)QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }, 10000);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(ExportWindow::sharedWindow(), window);
    ASSERT_TRUE(window->isVisible());
    // The offscreen platform gives the activation back to no window.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));

    // Return presses Build; Escape cancels and closes.
    QSignalSpy builds(vm, &ExportViewModel::startExportRequested);
    QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    EXPECT_EQ(builds.count(), 1);
    EXPECT_EQ(dialogs->shown.size(), 1);
    // Gives the cancelled save panel time to finish in the event loop before Escape is sent to the
    // window.
    QTest::qWait(20);
    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    (void)QTest::qWaitFor([] { return !ExportWindow::sharedWindow(); }, 10000);
    EXPECT_FALSE(ExportWindow::sharedWindow());
}

// A screen reader names every control the keyboard reaches on each screen
// of the Build window (its settings on both tabs, with and without the
// library's queue buttons, the progress and the result screens), in English
// and in German.
TEST_F(ExportWindowTest, EveryFocusableControlOnEveryScreenHasAnAccessibleName)
{
    env.queueIsProcessing = [] { return false; };
    struct Case {
        const char* name;
        ExportState state;
        // The defaults let a row name only what differs from the presets tab without the library.
        Tab tab = Tab::presets;
        bool library = false;
    };
    const QUrl built = QUrl::fromLocalFile(QStringLiteral("/books/Road Test.m4b"));
    const Case cases[] = {
        {"settings", ExportState::Idle{}},
        {"settings, custom", ExportState::Idle{}, Tab::custom},
        {"settings with the queue", ExportState::Idle{}, Tab::presets, true},
        {"progress", ExportState::Progress{{0.4, std::nullopt}}},
        {"done", ExportState::Completed{built, OutputFormat::m4b, 7322.0}},
        {"failed", ExportState::Error{ExportError::failedToWrite()}},
        {"metadata progress", ExportState::MetadataProgress{{0.2, std::nullopt}}},
        {"metadata done", ExportState::MetadataCompleted{built, 1.0}},
    };
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("de")}) {
        Localization::shared().setLanguage(language);
        for (const Case& c : cases) {
            SCOPED_TRACE(language.toStdString() + ", " + c.name);
            // Written before each opening, also when false, so the queue buttons of one row do not
            // carry over to the next.
            prefs->setValue(QStringLiteral("library.enabled"), c.library);
            ExportViewModel* vm = open(false);
            ExportWindowWidget* window = ExportWindow::sharedWindow();
            ASSERT_TRUE(vm && window);
            vm->setSelectedTab(c.tab);
            vm->setState(c.state);
            QTest::qWait(5);
            // Collected as a list, so one failure names all the controls without a name on that
            // screen.
            const QStringList unnamed = KeyboardWalk::unnamedControls(window);
            EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(QStringLiteral(", ")).toStdString();
            vm->setState(ExportState::Idle{});
            ExportWindow::closeExportWindow();
            QTest::qWait(1);
        }
    }
    Localization::shared().setLanguage(QStringLiteral("en"));
}

namespace {

// The export window's and the dialogs' keyboard tests on a real X server.
TEST(KeyboardOnXcb, ExportWindowAndDialogKeysRunUnderXvfbWhereInstalled)
{
    // The argument is a GoogleTest filter, with patterns separated by a colon. It names the test
    // by text, so renaming that test without changing this string would leave the pattern matching
    // nothing.
    XvfbRerun::run(QStringLiteral("ExportWindowTest.TheKeyboardWorksFromTheFirstMoment:Mnemonics.*"));
}

} // namespace
