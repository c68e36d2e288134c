/*
 * Drives the export window's screens with clicks and key presses and checks what they show and
 * which callbacks they run. The fixture supplies the window's operations as counters, and the
 * tests set the model's state themselves to bring up the situation they need. A screen goes
 * through host into a fresh window, on which pressKey and find then work. The earlier tests host
 * single screens; the later ones mostly host the whole sheet and let the model's state choose the
 * screen. Services, save path chooser, link handler and language are shared by the process, so
 * they are reset after use.
 */
#include "ui/components/ComponentTestSupport.h"
#include "ui/export/ExportModelTestSupport.h"
#include "ui/export/window/ExportSheet.h"
#include "ui/export/window/ExportTabsControl.h"
#include "ui/export/window/ExportWindowServices.h"
#include "ui/export/window/ProgressScreens.h"
#include "ui/export/window/ResultScreens.h"
#include "ui/components/FittedRunsLabel.h"
#include "ui/components/LinkOpener.h"
#include "ui/components/WordFit.h"
#include "platform/Localization.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "ProcessBounds.h"

#include <algorithm>

namespace {

// A model whose state the test sets, and the model operations as counters.
class ExportScreensTest : public ExportModelFixture {
protected:
    void SetUp() override
    {
        // The base fixture has to be ready before makeModel is called on it.
        ExportModelFixture::SetUp();
        model = makeModel();
        // Starts from empty services, so that nothing set earlier in the process takes part in
        // this test.
        ExportWindowServices::current() = {};
        // The factory ignores the model it is handed and captures the fixture, so whatever actions
        // it makes count into the same map.
        ExportWindowServices::current().actions = [this](ExportViewModel*) {
            ExportModelActions a;
            a.startBuild = [this] { ++calls["startBuild"]; };
            a.startInPlaceUpdate = [this] { ++calls["startInPlaceUpdate"]; };
            a.cancelExport = [this] { ++calls["cancelExport"]; };
            // This is the one action that also changes the state; the others only count, so a
            // state change seen after them has another cause.
            a.cancelInPlaceUpdate = [this] {
                ++calls["cancelInPlaceUpdate"];
                model->setState(ExportState::Idle{});
            };
            a.discardMetadataBackup = [this] { ++calls["discardMetadataBackup"]; };
            return a;
        };
        ExportWindowServices::current().reveal = [this](const QList<QUrl>& files) { revealed << files; };
        ExportWindowServices::current().clearBook = [this] { ++calls["clearBook"]; };
    }
    void TearDown() override
    {
        // The services hold lambdas that capture this fixture, and a chooser may capture a test's
        // locals. Both are kept outside the fixture, so they are cleared here before a later test
        // could call into destroyed objects.
        ExportWindowServices::current() = {};
        ExportSheet::setSavePathChooser({});
        ExportModelFixture::TearDown();
    }

    // Hosts `screen` in an active 450 px window.
    QWidget* host(QWidget* screen, int height = 360)
    {
        // Replacing the window destroys the one before it together with the screen inside, so
        // pointers kept from an earlier host call are no longer valid.
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        screen->setParent(window.get());
        layout->addWidget(screen);
        window->resize(450, height);
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // Gives events queued by showing and first layout time to run before a test reads sizes or
        // positions.
        QTest::qWait(20);
        return window.get();
    }

    // A button's shortcut clicks it animated, about 100 ms later: the key
    // has done its work once no button is held down any more.
    void pressKey(Qt::Key key)
    {
        // The result of the wait is dropped on purpose: if a button is still down after 10 s, the
        // caller's own expectation reports what did not happen.
        QTest::keyClick(window.get(), key);
        (void)QTest::qWaitFor(
            [this] {
                // Collected anew at each poll, since the key's work may have replaced the screen
                // and its buttons. With no buttons left none_of is true and the wait ends at once.
                const QList<QAbstractButton*> buttons = window->findChildren<QAbstractButton*>();
                return std::none_of(buttons.cbegin(), buttons.cend(), [](QAbstractButton* b) { return b->isDown(); });
            },
            10000);
        QCoreApplication::processEvents();
    }

    // Looks in the current window by object name and type together and gives null when no child
    // matches both. Tests rely on that null to show that a button or label was not created.
    template <class T = QWidget>
    T* find(const char* name) const
    {
        return window->findChild<T*>(QString::fromLatin1(name));
    }

    // Declared before window and so destroyed after it, because hosted screens are given a raw
    // pointer to the model.
    std::unique_ptr<ExportViewModel> model;
    std::unique_ptr<QWidget> window;
    // Reading a missing key through operator[] adds it with 0, so an operation that was never
    // called simply compares as zero.
    std::map<std::string, int> calls;
    QList<QUrl> revealed;
};

TEST_F(ExportScreensTest, ProgressScreenShowsPhasePercentAndCancelsToIdle)
{
    // The state carries no phase, for which the screen shows its general text until
    // setCurrentPhase supplies one.
    model->setState(ExportState::Progress{{0.456, std::nullopt}});
    model->setProgress(0.456);
    QList<QSize> reports;
    auto* screen = new ExportProgressView(model.get(), [this] { ++calls["cancelExport"]; },
                                          [&](QSize s) { reports << s; });
    host(screen);
    EXPECT_EQ(screen->phaseText(), QStringLiteral("Preparing…"));
    // The percentage is cut and not rounded: 0.456 reads as 45 here and 0.999 as 99 further down,
    // so unfinished work does not show 100.
    EXPECT_EQ(screen->percentageText(), QStringLiteral("45%"));
    EXPECT_EQ(find<QWidget>("export.progress.percentGroup")->accessibleName(), QStringLiteral("45 percent"));
    EXPECT_EQ(find<QWidget>("export.progress.bar")->accessibleDescription(), QStringLiteral("45 percent complete"));
    ASSERT_FALSE(reports.isEmpty());
    // The host window is 450 px wide and its layout has no margins, so the screen gets the full
    // width.
    EXPECT_EQ(reports.first().width(), 450);
    EXPECT_GT(reports.first().height(), 0);
    ComponentTest::grabToPng(window.get(), QStringLiteral("export-progress-45"));

    model->setCurrentPhase(QStringLiteral("Encoding chapter 3 of 12"));
    model->setProgress(0.999);
    EXPECT_EQ(screen->phaseText(), QStringLiteral("Encoding chapter 3 of 12"));
    EXPECT_EQ(screen->percentageText(), QStringLiteral("99%"));

    QTest::mouseClick(find<QPushButton>("export.progress.cancel"), Qt::LeftButton);
    EXPECT_EQ(calls["cancelExport"], 1);
    // The callback passed to the screen only counts, so the move to Idle does not come from it.
    EXPECT_TRUE(model->state().is<ExportState::Idle>());
}

TEST_F(ExportScreensTest, CompletedScreenShowsTheTimeAndClosesOnceOnReturnAndOnEscape)
{
    int closes = 0;
    int startOvers = 0;
    int shows = 0;
    ExportCompletedView::Inputs in;
    in.url = QUrl::fromLocalFile(QStringLiteral("/books/Road Test.m4b"));
    // 7322 s are 2 h, 2 min and 2 s. At this length the seconds are left out of the text, while
    // the 3.4 s of the metadata screen read as 3 sec.
    in.exportDuration = 7322;
    in.onClose = [&] { ++closes; };
    in.onStartOver = [&] { ++startOvers; };
    in.onShowInFinder = [&] { ++shows; };
    host(new ExportCompletedView(in));
    EXPECT_EQ(find<QLabel>("export.completed.headline")->text(), QStringLiteral("Building Complete!"));
    EXPECT_EQ(find<QLabel>("export.completed.duration")->text(), QStringLiteral("Total time: 2 hr 2 min"));
    EXPECT_FALSE(find<QPushButton>("export.completed.switchToBuilt")) << "no switch without a library book";
    // Start over, a gap, Show in File Manager, OK.
    const int startX = find<QPushButton>("export.completed.startover")->x();
    const int showX = find<QPushButton>("export.completed.showfinder")->x();
    const int okX = find<QPushButton>("export.completed.ok")->x();
    EXPECT_LT(startX, showX);
    EXPECT_LT(showX, okX);
    ComponentTest::grabToPng(window.get(), QStringLiteral("export-completed-7322"));

    // onClose only counts, so the screen stays up and the second key can be tried on it. Each key
    // must add exactly one close, also when its animated click has finished.
    pressKey(Qt::Key_Return);
    EXPECT_EQ(closes, 1);
    pressKey(Qt::Key_Escape);
    EXPECT_EQ(closes, 2);
    QTest::mouseClick(find<QPushButton>("export.completed.startover"), Qt::LeftButton);
    QTest::mouseClick(find<QPushButton>("export.completed.showfinder"), Qt::LeftButton);
    EXPECT_EQ(startOvers, 1);
    EXPECT_EQ(shows, 1);
    EXPECT_EQ(closes, 2);
}

// What became of the file a rebuild replaced is told under the headline,
// with the name it had (the one the book was to take when it went beside it).
TEST_F(ExportScreensTest, CompletedScreenTellsWhatBecameOfTheReplacedFile)
{
    using Replaced = ExportState::Completed::Replaced;
    struct Case {
        const char* name;
        Replaced replaced;
        const char* line; // none: no line
    };
    const Case cases[] = {
        {"nothing replaced", Replaced::nothing, nullptr},
        {"in the Trash", Replaced::trashed, "Your previous version of \u201CBook.m4b\u201D is in the Trash."},
        {"kept beside", Replaced::keptBeside,
         "Your previous version of \u201CBook.m4b\u201D could not go to the Trash, so it is kept as "
         "\u201CBook 2.m4b\u201D."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportCompletedView::Inputs in;
        in.url = QUrl::fromLocalFile(QStringLiteral("/books/Book.m4b"));
        in.replaced = c.replaced;
        // Set in each case, even when nothing was kept, so the sentence has to follow the value of
        // replaced and not the mere presence of this URL.
        in.replacedKeptAs = QUrl::fromLocalFile(QStringLiteral("/books/Book 2.m4b"));
        auto* view = new ExportCompletedView(in);
        host(view);
        auto* line = find<QLabel>("export.completed.replaced");
        // Without a sentence the label must be absent, not just empty.
        if (!c.line) {
            EXPECT_FALSE(line);
            continue;
        }
        ASSERT_TRUE(line);
        // The curly quotes take several bytes in the narrow literal, so a Latin-1 conversion like
        // the one in find would garble them.
        EXPECT_EQ(line->text(), QString::fromUtf8(c.line));
        EXPECT_TRUE(view->announcement().endsWith(QString::fromUtf8(c.line)));
    }
}

// The sentences under the headline wrap to the screen's width and their
// labels are as tall as their lines: nothing of the last line is cut off.
TEST_F(ExportScreensTest, CompletedSentencesAreAsTallAsTheirText)
{
    ExportCompletedView::Inputs in;
    in.url = QUrl::fromLocalFile(QStringLiteral("/books/A Rather Long Title of a Book in Several Parts 2.m4b"));
    // Differs from url, so the sentence about the name the book was saved under is expected along
    // with the one about the replaced file.
    in.requestedURL = QUrl::fromLocalFile(QStringLiteral("/books/A Rather Long Title of a Book in Several Parts.m4b"));
    in.replaced = ExportState::Completed::Replaced::keptBeside;
    in.replacedKeptAs = QUrl::fromLocalFile(QStringLiteral("/books/A Rather Long Title of a Book in Several Parts 3.m4b"));
    // A default QSize is invalid, so the isValid check below also proves that the screen reported
    // a size at all.
    QSize reported;
    in.onSizeChange = [&](QSize size) { reported = size; };
    host(new ExportCompletedView(in));
    for (const char* name : {"export.completed.savedAs", "export.completed.replaced"}) {
        SCOPED_TRACE(name);
        auto* label = find<QLabel>(name);
        ASSERT_TRUE(label);
        // heightForWidth is the height the wrapped text needs at the width the label really got; a
        // smaller label would clip its last line.
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        EXPECT_GT(label->heightForWidth(label->width()), label->fontMetrics().height()) << "wraps to several lines";
        // The whole label lies within what the screen reports it needs.
        ASSERT_TRUE(reported.isValid());
        EXPECT_LE(label->geometry().bottom(), reported.height());
    }
}

// The button exists when an action is given. Once the switch has been made, a confirming label is
// there and the button is not.
TEST_F(ExportScreensTest, CompletedScreenOffersOrConfirmsTheLibrarySwitch)
{
    int switches = 0;
    ExportCompletedView::Inputs in;
    in.onSwitchToBuiltFile = [&] { ++switches; };
    host(new ExportCompletedView(in));
    ASSERT_TRUE(find<QPushButton>("export.completed.switchToBuilt"));
    QTest::mouseClick(find<QPushButton>("export.completed.switchToBuilt"), Qt::LeftButton);
    EXPECT_EQ(switches, 1);

    ExportCompletedView::Inputs done;
    done.didSwitchToBuiltFile = true; // shown even without the action
    host(new ExportCompletedView(done));
    EXPECT_FALSE(find<QPushButton>("export.completed.switchToBuilt"));
    EXPECT_TRUE(find<QLabel>("export.completed.switchToBuilt.done"));
}

TEST_F(ExportScreensTest, FailedScreenKeepsALongMessageInItsBoxAndAnswersReturnAndEscape)
{
    // Far more lines than fit in the 500 px window, so the box has to keep to 300 px and leave the
    // Save button within reach below it.
    QStringList lines;
    for (int i = 1; i <= 3000; ++i)
        lines << QStringLiteral("line %1 of the failure").arg(i);
    const QString message = lines.join(QLatin1Char('\n'));
    int cancels = 0;
    int saves = 0;
    int supports = 0;
    // The callbacks are cancel, save and support, in that order. With no recovered file the button
    // that shows one must be missing.
    auto* screen = new ExportErrorView(message, std::nullopt, [&] { ++cancels; }, [&] { ++saves; },
                                       [&] { ++supports; }, {});
    host(screen, 500);
    EXPECT_LE(screen->detailsBox()->height(), 300);
    auto* save = find<QPushButton>("export.error.save");
    EXPECT_TRUE(save->isVisible());
    EXPECT_LE(save->geometry().bottom(), window->height());
    EXPECT_FALSE(find<QPushButton>("export.error.showRecovered"));
    EXPECT_EQ(find<QLabel>("export.error.message")->text(), message);
    ComponentTest::grabToPng(window.get(), QStringLiteral("export-failed-3000-lines"));

    // Return is expected to ask for support and Escape to cancel, so one press of each and one
    // click on Save leave all three counters at 1.
    pressKey(Qt::Key_Return);
    pressKey(Qt::Key_Escape);
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_EQ(supports, 1);
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(saves, 1);
}

// A folder name no line may break, longer than the box: shortened in its
// middle, so the sentence wraps inside the box (no sideways scrolling) in
// every language and at every width; the whole text stays the tooltip.
TEST_F(ExportScreensTest, FailedScreenKeepsAnUnbreakableFolderNameInsideItsBox)
{
    // Twelve times 17 characters make a name of 204 characters without a single space to break at.
    QString name;
    for (int i = 0; i < 12; ++i)
        name += QStringLiteral("Hoerbuchsammlung_");
    // The language is shared by the process. A destructor sets it to English again even when a
    // failed ASSERT leaves the test early.
    struct Restore {
        ~Restore() { Localization::shared().setLanguage(QStringLiteral("en")); }
    } restore;
    for (const char* language : {"en", "de", "ja"}) {
        SCOPED_TRACE(language);
        Localization::shared().setLanguage(QString::fromLatin1(language));
        // Looked up after setLanguage, so the sentence is in this round's language. The %@ marker
        // is replaced by hand because QString::arg only knows numbered markers such as %1.
        const QString message = Localization::text("export.error.destination.gone",
                                                   "The folder \u201C%@\u201D is no longer there, so the book could "
                                                   "not be saved in it. Choose the destination folder again, then "
                                                   "start the build.")
                                    .replace(QStringLiteral("%@"), name);
        host(new ExportErrorView(message, std::nullopt, {}, {}, {}, {}), 500);
        auto* label = find<FittedRunsLabel>("export.error.message");
        ASSERT_TRUE(label);
        QScrollArea* box = find<ExportErrorView>("export.errorScreen")->detailsBox();
        // The order goes wider and then much narrower, so the shortened name has to be fitted
        // again in both directions on the same label.
        for (const int width : {450, 700, 320}) {
            window->resize(width, 500);
            // The label may be fitted only after further events, so both conditions are polled: it
            // is no wider than the viewport, and its longest unbreakable piece fits between the
            // margins.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    // The margin lies on both sides of the text, so it is taken off twice.
                    const int room = box->viewport()->width() - 2 * label->margin();
                    return label->width() <= box->viewport()->width()
                        && WordFit::widestUnbreakable(label->text(), label->font()) <= room;
                },
                10000))
                << width << ": " << label->text().toStdString();
            EXPECT_EQ(box->horizontalScrollBar()->maximum(), 0) << width;
            // Shortening in the middle must leave both ends readable: at least Hoerbuchsamm at the
            // front and ammlung_ at the back.
            EXPECT_TRUE(label->text().contains(name.left(12))) << width;
            EXPECT_TRUE(label->text().contains(name.right(8))) << width;
            EXPECT_EQ(label->fullText(), message);
            EXPECT_EQ(label->toolTip(), message);
        }
    }
}

TEST_F(ExportScreensTest, FailedScreenAnnouncesTrimmedTextAndRevealsARescuedCopy)
{
    EXPECT_EQ(ExportErrorView::announcementText(QStringLiteral("\n\n  Disk full  \n")),
              QStringLiteral("Zedudizok Build Failed. Disk full"));
    // A message of whitespace alone counts as none, so the announcement ends after the headline
    // without a full stop.
    EXPECT_EQ(ExportErrorView::announcementText(QStringLiteral(" \n\t ")), QStringLiteral("Zedudizok Build Failed"));
    EXPECT_EQ(ExportErrorView::announcementText(std::nullopt), QStringLiteral("Zedudizok Build Failed"));

    const QUrl rescued = QUrl::fromLocalFile(QStringLiteral("/books/RecoveredOriginals/Book.m4b"));
    QList<QUrl> shown;
    // A missing message with a rescued file: the label falls back to a general sentence, and the
    // callback passed last receives the file to reveal.
    host(new ExportErrorView(std::nullopt, rescued, {}, {}, {}, {}, 64, [&](const QList<QUrl>& f) { shown << f; }));
    EXPECT_EQ(find<QLabel>("export.error.message")->text(), QStringLiteral("An unknown error occurred"));
    auto* show = find<QPushButton>("export.error.showRecovered");
    ASSERT_TRUE(show);
    EXPECT_LT(find<QPushButton>("export.error.cancel")->x(), show->x());
    EXPECT_LT(show->x(), find<QPushButton>("export.error.save")->x());
    QTest::mouseClick(show, Qt::LeftButton);
    EXPECT_EQ(shown, QList<QUrl>{rescued});
}

TEST_F(ExportScreensTest, MetadataScreensCancelThroughTheModelAndOfferRevealOnlyWithAFile)
{
    // Here the fraction and the phase travel inside the state, and the screen is expected to show
    // them without setProgress or setCurrentPhase being called.
    model->setState(ExportState::MetadataProgress{{0.999, QStringLiteral("Writing chapters...")}});
    int onCancel = 0;
    // Two callbacks take part in a cancel: the first does the work and sets Idle, the second only
    // counts. A single click must run each of them once.
    auto* progress = new MetadataUpdateProgressView(model.get(), [this] {
        ++calls["cancelInPlaceUpdate"];
        model->setState(ExportState::Idle{});
    }, [&] { ++onCancel; }, {});
    host(progress);
    EXPECT_EQ(progress->phaseText(), QStringLiteral("Writing chapters..."));
    EXPECT_EQ(progress->percentageText(), QStringLiteral("99%"));
    EXPECT_EQ(find<QLabel>("export.progress.mode")->text(), QStringLiteral("Metadata Only"));
    // No source summary: both rows begin with a dash.
    EXPECT_TRUE(find<QLabel>("export.io.source.values")->text().startsWith(QStringLiteral("\u2014")));
    EXPECT_TRUE(find<QLabel>("export.io.output.values")->text().startsWith(QStringLiteral("\u2014")));
    ComponentTest::grabToPng(window.get(), QStringLiteral("export-metadata-progress"));
    // A new state of the same kind updates the hosted screen in place. 1.0 reads as 100% where
    // 0.999 stayed at 99%, and without a phase the general text returns.
    model->setState(ExportState::MetadataProgress{{1.0, std::nullopt}});
    EXPECT_EQ(progress->percentageText(), QStringLiteral("100%"));
    EXPECT_EQ(progress->phaseText(), QStringLiteral("Updating metadata…"));
    QTest::mouseClick(find<QPushButton>("export.metadata.cancel"), Qt::LeftButton);
    EXPECT_EQ(calls["cancelInPlaceUpdate"], 1);
    EXPECT_EQ(onCancel, 1);

    int closes = 0;
    int shows = 0;
    // The callback for showing the file is given, yet the button must be missing, because there is
    // no file to show.
    host(new MetadataUpdateCompletedView(std::nullopt, 3.4, [&] { ++shows; }, {}, [&] { ++closes; }, {}));
    EXPECT_FALSE(find<QPushButton>("export.completed.showfinder"));
    EXPECT_EQ(find<QLabel>("export.completed.duration")->text(), QStringLiteral("Total time: 3 sec"));
    pressKey(Qt::Key_Escape);
    EXPECT_EQ(closes, 1);

    // The reverse case: a file but no duration, so the button is there and the line with the time
    // is not.
    host(new MetadataUpdateCompletedView(QUrl::fromLocalFile(QStringLiteral("/b/Book.m4b")), std::nullopt,
                                         [&] { ++shows; }, {}, [&] { ++closes; }, {}));
    EXPECT_FALSE(find<QLabel>("export.completed.duration"));
    ComponentTest::grabToPng(window.get(), QStringLiteral("export-metadata-completed"));
    QTest::mouseClick(find<QPushButton>("export.completed.showfinder"), Qt::LeftButton);
    EXPECT_EQ(shows, 1);
}

TEST_F(ExportScreensTest, TabsControlFollowsItsBindingBothWays)
{
    ExportViewModel::ExportTab tab = ExportViewModel::ExportTab::custom;
    int writes = 0;
    // The binding reads and writes the local tab, so the test can change it behind the control's
    // back and count what the control writes.
    auto* tabs = new ExportTabsControl({[&] { return tab; }, [&](ExportViewModel::ExportTab t) {
                                            tab = t;
                                            ++writes;
                                        }});
    host(tabs, 40);
    // Segment 0 stands for presets and segment 1 for custom.
    EXPECT_EQ(tabs->selectedSegment(), 1);
    QTest::mouseClick(tabs->segment(0), Qt::LeftButton);
    EXPECT_EQ(tab, ExportViewModel::ExportTab::presets);
    EXPECT_EQ(writes, 1);
    tab = ExportViewModel::ExportTab::custom; // changed elsewhere
    // The variable changed without any notice to the control, so it is updated before it is asked
    // again.
    tabs->update();
    EXPECT_EQ(tabs->selectedSegment(), 1);
    // An index of -1 belongs to no segment and maps to custom.
    EXPECT_EQ(ExportTabsControl::tabForSegment(-1), ExportViewModel::ExportTab::custom);
}

// ------------------------------------------------------------------ sheet

TEST_F(ExportScreensTest, SheetShowsOneScreenPerStateWithItsToolbarItems)
{
    struct Case {
        ExportState state;
        const char* screen;
        // Whether the Log button is expected: only for the two states in which work is running.
        bool log;
    };
    const Case cases[] = {
        {ExportState::Idle{}, "export.idle", false},
        {ExportState::SavePanel{}, "export.savePanelScreen", false},
        {ExportState::Progress{{0.2, std::nullopt}}, "export.progressScreen", true},
        {ExportState::Completed{QUrl::fromLocalFile(QStringLiteral("/b/x.m4b")), OutputFormat::m4b, 5.0},
         "export.completedScreen", false},
        {ExportState::Error{ExportError::failedToWrite()}, "export.errorScreen", false},
        {ExportState::MetadataProgress{{0.1, std::nullopt}}, "export.metadataProgressScreen", true},
        {ExportState::MetadataCompleted{std::nullopt, 1.0}, "export.metadataCompletedScreen", false},
    };
    // One sheet goes through the states in turn, so each round after the first also tests that the
    // previous screen is replaced.
    auto* sheet = new ExportSheet(model.get(), {}, {}, ExportViewModel::ExportTab::presets);
    host(sheet);
    for (const Case& c : cases) {
        model->setState(c.state);
        // Lets the event loop run once, so the exchange of screens can finish before the sheet is
        // asked for the current one.
        QTest::qWait(1);
        ASSERT_TRUE(sheet->currentScreen());
        EXPECT_EQ(sheet->currentScreen()->objectName(), QString::fromLatin1(c.screen)) << c.screen;
        // isVisibleTo asks whether the button would show whenever the sheet does, so the result
        // does not depend on the window being on screen.
        EXPECT_EQ(sheet->engineRoomButton()->isVisibleTo(sheet), c.log) << c.screen;
        EXPECT_EQ(sheet->engineRoomButton()->text(), QStringLiteral("Log"));
    }
}

TEST_F(ExportScreensTest, SheetCallbacksResetCloseClearAndStartOver)
{
    int closes = 0;
    // Records the tabs the sheet passes on; Start over below is expected to add the only entry.
    QList<ExportViewModel::ExportTab> synced;
    model->setSelectedTab(ExportViewModel::ExportTab::custom);
    auto* sheet = new ExportSheet(model.get(), {}, [&](ExportViewModel::ExportTab t) { synced << t; },
                                  ExportViewModel::ExportTab::custom);
    sheet->setCloseWindow([&] { ++closes; });
    host(sheet);

    // OK after a build: the book stays unless the user asked to clear it.
    bool clearAfterExport = false;
    // The flag is captured by reference, so flipping it below changes the answer without
    // installing a new service.
    ExportWindowServices::current().clearBookAfterExport = [&] { return clearAfterExport; };
    model->setState(ExportState::Completed{QUrl::fromLocalFile(QStringLiteral("/b/x.m4b")), OutputFormat::m4b, 1.0});
    sheet->closeAfterBuild();
    EXPECT_EQ(calls["clearBook"], 0);
    EXPECT_TRUE(model->state().is<ExportState::Idle>());
    EXPECT_EQ(closes, 1);
    clearAfterExport = true;
    model->setState(ExportState::Completed{QUrl::fromLocalFile(QStringLiteral("/b/x.m4b")), OutputFormat::m4b, 1.0});
    sheet->closeAfterBuild();
    EXPECT_EQ(calls["clearBook"], 1);

    // A failure never clears the book.
    ExportWindowServices::current().clearBookAfterMetadataUpdate = [] { return true; };
    // Both clearing services would answer yes by now, so the count staying at 1 shows that a
    // failure does not act on them.
    model->setState(ExportState::Error{ExportError::failedToWrite()});
    sheet->closeAfterFailure();
    EXPECT_EQ(calls["clearBook"], 1);
    // Two finished builds and this failure make three closes.
    EXPECT_EQ(closes, 3);

    // Closing a finished update discards its backup first.
    model->setState(ExportState::MetadataCompleted{std::nullopt, 1.0});
    sheet->closeAfterMetadataUpdate();
    EXPECT_EQ(calls["discardMetadataBackup"], 1);
    // The second clearing comes from the service for metadata updates, which is separate from the
    // one for builds.
    EXPECT_EQ(calls["clearBook"], 2);

    // Start over returns to the tab of the sheet's creation and stays open.
    model->setSelectedTab(ExportViewModel::ExportTab::presets);
    model->setState(ExportState::Completed{QUrl::fromLocalFile(QStringLiteral("/b/x.m4b")), OutputFormat::m4b, 1.0});
    // Clicks the screen's own button, so the connection from screen to sheet is tested too; the
    // closing steps above called the sheet directly.
    QTest::mouseClick(sheet->currentScreen()->findChild<QPushButton*>(QStringLiteral("export.completed.startover")),
                      Qt::LeftButton);
    EXPECT_TRUE(model->state().is<ExportState::Idle>());
    EXPECT_EQ(model->selectedTab(), ExportViewModel::ExportTab::custom);
    EXPECT_EQ(synced, QList<ExportViewModel::ExportTab>{ExportViewModel::ExportTab::custom});
    // Still the four closes from before: two builds, one failure and one metadata update.
    EXPECT_EQ(closes, 4);

    // Leaving a running build through the sheet cancels it.
    model->setState(ExportState::Progress{{0.5, std::nullopt}});
    sheet->resetToIdle();
    // The fixture's action only counts, so this checks that the sheet asks for the cancel, not
    // what a cancel does to the state.
    EXPECT_EQ(calls["cancelExport"], 1);
}

TEST_F(ExportScreensTest, SaveLogWritesExactlyTheMessageAndGetSupportOpensTheMail)
{
    // The leading spaces, the blank line and the final line break must reach the file untrimmed.
    // The & and = matter for the mail link at the end.
    const QString message = QStringLiteral("  ffmpeg failed: a&b=c\n\nsecond line\n");
    model->setErrorMessage(message);
    model->setState(ExportState::Error{ExportError::failedToWrite()});
    const QString path = dir.filePath(QStringLiteral("Tolvane-Error-Log.txt"));
    {
        // An older and longer file is already at the path. A save that did not cut it to length
        // would leave some of the 5000 x bytes behind the message. The braces close the file
        // before the sheet writes to it.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(5000, 'x'));
    }
    QString proposed;
    // Answers with a fixed path, so no dialog waits for a user, and keeps the name the sheet
    // proposed.
    ExportSheet::setSavePathChooser([&](QWidget*, const QString& name) {
        proposed = name;
        return path;
    });
    auto* sheet = new ExportSheet(model.get(), {}, {}, ExportViewModel::ExportTab::presets);
    host(sheet, 420);
    QTest::mouseClick(sheet->currentScreen()->findChild<QPushButton*>(QStringLiteral("export.error.save")), Qt::LeftButton);
    EXPECT_EQ(proposed, QStringLiteral("Tolvane-Error-Log.txt"));
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), message.toUtf8());

    // A place that takes no file: the user hears it, with the system's reason.
    const QString nowhere = dir.filePath(QStringLiteral("no such folder/Tolvane-Error-Log.txt"));
    ExportSheet::setSavePathChooser([&](QWidget*, const QString&) { return nowhere; });
    QTest::mouseClick(sheet->currentScreen()->findChild<QPushButton*>(QStringLiteral("export.error.save")), Qt::LeftButton);
    QMessageBox* failed = nullptr;
    // Polled, because the message box need not be up yet when the click returns. The pointer is
    // filled in by the condition and used after it.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            failed = window->findChild<QMessageBox*>(QStringLiteral("export.saveLogFailed"));
            return failed && failed->isVisible();
        },
        workBoundMs));
    EXPECT_EQ(failed->text(), QStringLiteral("Couldn't save the log"));
    EXPECT_FALSE(failed->informativeText().isEmpty());
    EXPECT_FALSE(QFile::exists(nowhere));
    failed->close();
    ExportSheet::setSavePathChooser([&](QWidget*, const QString&) { return path; });

    QList<QUrl> opened;
    // Collects the link in the test, where it can be compared.
    LinkOpener::setHandler([&](const QUrl& url) {
        opened << url;
        return true;
    });
    ExportWindowServices::current().supportAddress = QStringLiteral("help@example.org");
    pressKey(Qt::Key_Return);
    // The handler refers to the local list, so it is removed before the assertion below, which may
    // leave the test early.
    LinkOpener::resetHandler();
    ASSERT_EQ(opened.size(), 1);
    // The body must stay fully encoded. A bare & would end it after the a of a&b=c and begin
    // another mail field, so it appears as %26, the = as %3D and each line break as %0A.
    EXPECT_EQ(opened.first().toString(QUrl::FullyEncoded),
              QStringLiteral("mailto:help@example.org?subject=Tolvane%20Error%20Report&body=%20%20ffmpeg%20failed%3A%20a%26b%3Dc%0A%0Asecond%20line%0A"));
}

} // namespace

// A result screen that takes the place of the settings gives the focus to its
// default button, so Return and Space work from the first moment.
TEST_F(ExportScreensTest, ANewScreenTakesTheFocusOnItsDefaultButton)
{
    auto* sheet = new ExportSheet(model.get(), {}, {}, ExportViewModel::ExportTab::presets);
    // This local pointer hides the fixture's member of the same name; the fixture still owns the
    // window.
    QWidget* window = host(sheet);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    model->setState(ExportState::Completed{QUrl::fromLocalFile(QStringLiteral("/b/x.m4b")), OutputFormat::m4b, 5.0});
    QTest::qWait(1);
    auto* ok = sheet->findChild<QPushButton*>(QStringLiteral("export.completed.ok"));
    ASSERT_NE(ok, nullptr);
    (void)QTest::qWaitFor([window, ok] { return window->focusWidget() == ok; }, 10000);
    // focusWidget names the child holding the window's focus even if the window has lost
    // activation meanwhile. On failure the message gives the name of the widget that has it
    // instead.
    EXPECT_EQ(window->focusWidget(), ok) << (window->focusWidget() ? window->focusWidget()->objectName().toStdString() : "none");
}
