/*
 * Checks what the Engine Room shows of a build and how its window lives. The view tests fill a
 * feed model of their own with fixtureLines, build a view on it and an export model, and read
 * labels, feed text, clipboard and saved files. The window tests go through the shared
 * EngineRoomModel instead, as the window does. The clock and the save-path chooser are static
 * hooks on EngineRoomView that a test replaces with lambdas over its own locals, so TearDown has
 * to clear them.
 */
#include "platform/ExportDiagnosticLogger.h"
#include "ui/components/ComponentTestSupport.h"
#include "ui/export/ExportModelTestSupport.h"
#include "ui/export/engineroom/EngineRoomView.h"
#include "ui/export/engineroom/EngineRoomWindow.h"
#include "ui/export/window/ExportSheet.h"
#include "ui/export/window/ExportWindowServices.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QWheelEvent>

namespace {

// The bar has 24 cells and clamps its fraction: 1.7 draws the same as 1, and 0.5 fills 12 cells.
TEST(EngineRoomTextTest, BarDurationAndStatus)
{
    const QString full(24, QChar(0x2588));
    const QString empty(24, QChar(0x2591));
    EXPECT_EQ(EngineRoomText::bar(0), QLatin1Char('[') + empty + QLatin1Char(']'));
    EXPECT_EQ(EngineRoomText::bar(1), QLatin1Char('[') + full + QLatin1Char(']'));
    EXPECT_EQ(EngineRoomText::bar(1.7), QLatin1Char('[') + full + QLatin1Char(']'));
    EXPECT_EQ(EngineRoomText::bar(0.5), QLatin1Char('[') + QString(12, QChar(0x2588)) + QString(12, QChar(0x2591)) + QLatin1Char(']'));
    // Seconds are cut, not rounded (59.9 gives 0:59), and the hours field appears from 3600 on:
    // 3725 is 3600 + 2 × 60 + 5, so 1:02:05. A negative length gives an empty text.
    const std::pair<double, const char*> durations[] = {{59.9, "0:59"}, {75, "1:15"}, {3600, "1:00:00"}, {3725, "1:02:05"}, {-1, ""}};
    for (const auto& [s, text] : durations)
        EXPECT_EQ(EngineRoomText::duration(s), QString::fromUtf8(text)) << s;
    EXPECT_EQ(EngineRoomText::status(ExportState::MetadataProgress{}), QStringLiteral("RUNNING"));
    EXPECT_EQ(EngineRoomText::status(ExportState::MetadataCompleted{}), QStringLiteral("DONE"));
    EXPECT_EQ(EngineRoomText::status(ExportState::Error{ExportError::failedToWrite()}), QStringLiteral("ERROR"));
    EXPECT_EQ(EngineRoomText::status(ExportState::SavePanel{}), QStringLiteral("IDLE"));
    // With no split into performance and efficiency cores known, the whole count is shown as P
    // cores.
    EXPECT_EQ(EngineSystemInfo::coresText(8, std::nullopt, std::nullopt), QStringLiteral("8 (8P + 0E)"));
    EXPECT_EQ(EngineSystemInfo::coresText(10, 4, 6), QStringLiteral("10 (4P + 6E)"));
}

// Twelve lines of a build, one of them a validation check the feed hides.
const char* const fixtureLines[] = {
    "===== EXPORT STARTED =====",
    "[+0.010s] [Source] 11 files, 22.0 s",
    "[+0.020s] [Inspect] Chapter 1.mp3 mp3 44100 Hz",
    "[+0.030s] [BatchEncoding] 3 workers",
    "[+0.100s] [FFmpeg] -i Chapter 1.mp3",
    "[+0.200s] [FFmpeg] stderr: size=1kB speed=12.5x",
    "[+0.300s] [FFmpeg] completed exitCode=0",
    "[+0.400s] [Mux] concat 11 parts",
    "[+0.500s] [Metadata] chapters written",
    "[+0.600s] [PASS] duration matches",
    "[+0.700s] [FFmpeg] process KILLED after timeout",
    "===== EXPORT FINISHED =====",
};

// Gives each test an export model and a feed already holding the twelve lines. The views are
// locals of the test bodies, so they are gone before the model and the feed they point to.
class EngineRoomViewTest : public ExportModelFixture {
protected:
    void SetUp() override
    {
        ExportModelFixture::SetUp();
        ExportDiagnosticLogger::setLogFolder(dir.path());
        model = makeModel();
        feed = std::make_unique<EngineRoomModel>();
        // Fed before a view exists, so a view has to show lines that came in ahead of it.
        for (const char* line : fixtureLines)
            feed->ingest(QString::fromUtf8(line));
    }
    void TearDown() override
    {
        // The hooks are static and would otherwise carry lambdas with references to a finished
        // test's locals into the next test.
        EngineRoomView::setClock({});
        EngineRoomView::setSavePathChooser({});
        ExportDiagnosticLogger::setLogFolder(QString());
        ExportModelFixture::TearDown();
    }
    std::unique_ptr<ExportViewModel> model;
    std::unique_ptr<EngineRoomModel> feed;
};

TEST_F(EngineRoomViewTest, ShowsTheClassifiedFeedTheSpeedAndTheStatus)
{
    model->setState(ExportState::Progress{{0.5, std::nullopt}});
    model->setProgress(0.5);
    EngineRoomView view(model.get(), feed.get());
    EngineSystemInfo facts;
    facts.rows = {{QStringLiteral("cpu"), QStringLiteral("Test CPU")}, {QStringLiteral("cores"), QStringLiteral("8 (8P + 0E)")}};
    view.setSystemInfo(facts);
    view.resize(800, 494);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QString text = view.feedView()->toPlainText();
    // One block a line: twelve lines went in and the [PASS] check is hidden, which leaves 11.
    EXPECT_EQ(view.feedView()->document()->blockCount(), 11);
    EXPECT_FALSE(text.contains(QStringLiteral("[PASS"))) << "check lines stay in the raw log only";
    // The stamp loses its brackets and is set off from the rest of the line by a tab.
    EXPECT_TRUE(text.contains(QStringLiteral("+0.010s\t[Source] 11 files")));
    // The speed is read from the stderr line's speed=12.5x; the lines after it carry none and
    // leave the value standing.
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("engine.speed"))->text(), QStringLiteral("12.5\u00D7"));
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("engine.percent"))->text(), QStringLiteral("50%"));
    EXPECT_EQ(view.statusText(), QStringLiteral("RUNNING"));
    EXPECT_TRUE(view.findChild<QLabel*>(QStringLiteral("engine.fact.cpu"))->text().contains(QStringLiteral("Test CPU")));
    // Trouble lines are red.
    const QTextBlock killed = view.feedView()->document()->findBlockByNumber(9);
    // The KILLED line has index 10 in fixtureLines, but the hidden check before it moves it up to
    // block 9.
    ASSERT_TRUE(killed.text().contains(QStringLiteral("KILLED")));
    // Stays empty if no fragment holds the word, and then the comparison below fails instead of
    // passing on a default colour.
    std::optional<QColor> killedColor;
    // A block is split into fragments by character format, so the colour is taken from the very
    // fragment that holds the word.
    for (auto it = killed.begin(); !it.atEnd(); ++it)
        if (it.fragment().text().contains(QStringLiteral("KILLED")))
            killedColor = it.fragment().charFormat().foreground().color();
    EXPECT_EQ(killedColor, EngineRoomText::kindColor(EngineLineKind::trouble));
    ComponentTest::grabToPng(&view, QStringLiteral("engine-room-twelve-lines"));

    // The view is already built here: the new state has to reach it from the model, with no
    // rebuild.
    model->setState(ExportState::Error{ExportError::failedToWrite()});
    EXPECT_EQ(view.statusText(), QStringLiteral("ERROR"));
    EXPECT_TRUE(view.elapsedText().isEmpty());
}

TEST_F(EngineRoomViewTest, ElapsedTimeRunsFromTheBuildStartAndCopyGivesTheWholeLog)
{
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'000'000);
    QDateTime now = start.addMSecs(59'900);
    // Captures now by reference, so moving the variable moves the view's clock; nothing here waits
    // for real time.
    EngineRoomView::setClock([&] { return now; });
    ExportModelActions actions;
    std::optional<QDateTime> startDate;
    // The start date comes from outside the view and is asked for again at each reading: empty at
    // first, then set below without rebuilding the view.
    actions.exportStartDate = [&] { return startDate; };
    model->setState(ExportState::Progress{{0.1, std::nullopt}});
    EngineRoomView view(model.get(), feed.get(), actions);
    EXPECT_TRUE(view.elapsedText().isEmpty()) << "no build started by this model";
    startDate = start;
    EXPECT_EQ(view.elapsedText(), QStringLiteral("0:59"));
    now = start.addSecs(3600);
    EXPECT_EQ(view.elapsedText(), QStringLiteral("1:00:00"));
    model->setProgress(0.25);
    // The description joins percent, speed and elapsed time with commas, and takes the same 12.5
    // from the feed as the speed label.
    EXPECT_EQ(view.progressDescription(), QStringLiteral("25 percent complete, 12.5\u00D7, 1:00:00"));
    // Once completed, the time comes from the state's own 75 seconds and no longer from the clock,
    // which still stands an hour after the start.
    model->setState(ExportState::Completed{QUrl(), OutputFormat::m4b, 75.0});
    EXPECT_EQ(view.elapsedText(), QStringLiteral("1:15"));

    view.copyFullLog();
    EXPECT_TRUE(view.justCopied());
    EXPECT_EQ(QApplication::clipboard()->text(), feed->fullLog());
    // The copy holds the raw log, so the check line hidden from the feed is in it.
    EXPECT_TRUE(QApplication::clipboard()->text().contains(QStringLiteral("[PASS] duration matches")));

    const QString path = dir.filePath(QStringLiteral("saved.txt"));
    QString proposed;
    // Stands in for the file dialog: it records the proposed name and answers with a path at once.
    EngineRoomView::setSavePathChooser([&](QWidget*, const QString& name) {
        proposed = name;
        return path;
    });
    view.saveFullLog();
    EXPECT_EQ(proposed, QStringLiteral("Tolvane-Diagnostic-Log.txt"));
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(saved.readAll()), feed->fullLog());
}

// Save Full Log replaces what the chosen file held, writes nothing for a
// cancel, and says so in an alert with the system's reason when the file
// cannot be written: in a missing folder, or on a device that is full,
// where the write seems to go through until the file is flushed.
TEST_F(EngineRoomViewTest, SaveFullLogReplacesTheFileOrSaysWhyItCouldNot)
{
    feed->ingest(QStringLiteral("[+2.000s] [Mux] \u00AB\u0416\u00BB")); // kept as UTF-8
    EngineRoomView view(model.get(), feed.get());
    // One path handed to Save Full Log, and whether an alert must follow.
    struct Row {
        const char* what;
        QString path;
        bool fails;
    };
    // At 100000 bytes this file is far longer than the log, so a save that did not cut the old
    // content would leave a tail of x behind and fail the comparison at the end.
    const QString existing = dir.filePath(QStringLiteral("existing.txt"));
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(100000, 'x'));
    }
    // An empty path from the chooser means a cancel: no alert and no file. The full device comes
    // last, after a row that has already raised an alert.
    const QList<Row> rows = {{"an existing longer file", existing, false},
                             {"a cancel", QString(), false},
                             {"a missing folder", dir.filePath(QStringLiteral("missing/log.txt")), true},
                             {"a full device", QStringLiteral("/dev/full"), true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // /dev/full is a Linux device; where it does not exist the row is skipped.
        if (row.path.startsWith(QStringLiteral("/dev/")) && !QFileInfo::exists(row.path))
            continue;
        EngineRoomView::setSavePathChooser([&](QWidget*, const QString&) { return row.path; });
        view.saveFullLog();
        // The alert is found as a named child of the view, so the test needs no modal dialog to
        // answer.
        auto* alert = view.findChild<QMessageBox*>(QStringLiteral("engine.saveFailed"));
        EXPECT_EQ(alert != nullptr, row.fails);
        if (alert) {
            EXPECT_EQ(alert->text(), QStringLiteral("Could Not Save Log"));
            EXPECT_FALSE(alert->informativeText().isEmpty());
            // Removed before the next row: a leftover alert would be found again there and hide
            // that a new one was not raised.
            delete alert;
        }
    }
    // Read after all rows have run, so this also shows that the cancel and the failed saves left
    // the first row's file alone.
    QFile saved(existing);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(saved.readAll()), feed->fullLog());
    // A failed save must not create the missing folder.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
}

TEST_F(EngineRoomViewTest, ScrollingUpStopsFollowingUntilTheEndIsNearAgain)
{
    // Two hundred lines are more than a view 494 pixels high can show, so there is a range to
    // scroll.
    for (int i = 0; i < 200; ++i)
        feed->ingest(QStringLiteral("[+1.000s] [Mux] filler %1").arg(i));
    EngineRoomView view(model.get(), feed.get());
    view.resize(800, 494);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QScrollBar* bar = view.feedView()->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum()) << "pinned at first";

    QWidget* viewport = view.feedView()->viewport();
    const QPointF at(20, 20);
    // An angle delta of 120 is one wheel notch, here upwards. It is sent to the viewport, where a
    // user's wheel events arrive, so the view's own handling decides about the pin.
    QWheelEvent up(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &up);
    EXPECT_FALSE(view.isPinnedToBottom());
    // The position is kept as a number because a new line raises the maximum; staying put means an
    // unchanged value, not an unchanged distance from the end.
    const int held = bar->value();
    feed->ingest(QStringLiteral("[+2.000s] [Mux] new line"));
    EXPECT_EQ(bar->value(), held) << "unpinned: new lines leave the position alone";

    // Forty pixels short of the end already counts as near it, so the view follows again without
    // standing at the exact maximum.
    bar->setValue(bar->maximum() - 40);
    EXPECT_TRUE(view.isPinnedToBottom());
    feed->ingest(QStringLiteral("[+3.000s] [Mux] followed"));
    EXPECT_EQ(bar->value(), bar->maximum());
}

// Adds the clean-up a real window needs. The window and the logger's callbacks are shared by the
// whole process, so they are dealt with before the base class resets the hooks and the log folder.
class EngineRoomWindowTest : public EngineRoomViewTest {
protected:
    void TearDown() override
    {
        if (QWidget* w = EngineRoomWindow::window())
            w->close();
        auto& logger = ExportDiagnosticLogger::shared();
        logger.setOnLine(nullptr);
        logger.setOnSessionStart(nullptr);
        EngineRoomViewTest::TearDown();
    }
};

TEST_F(EngineRoomWindowTest, TwoClicksOnLogLeaveOneWindowNotSmallerThanItsMinimum)
{
    // The window shows the shared model, not the fixture's feed, so the twelve lines go in there
    // after a reset.
    EngineRoomModel::shared().reset();
    for (const char* line : fixtureLines)
        EngineRoomModel::shared().ingest(QString::fromUtf8(line));
    model->setState(ExportState::Progress{{0.3, std::nullopt}});
    ExportSheet sheet(model.get(), {}, {}, ExportViewModel::ExportTab::presets);
    sheet.show();
    QPushButton* log = sheet.engineRoomButton();
    ASSERT_TRUE(log->isVisible());
    QTest::mouseClick(log, Qt::LeftButton);
    QWidget* first = EngineRoomWindow::window();
    ASSERT_TRUE(first);
    QTest::mouseClick(log, Qt::LeftButton);
    EXPECT_EQ(EngineRoomWindow::window(), first);
    // Counts hidden top-level widgets as well, so a second window that was made but not shown
    // would be caught.
    int engineWindows = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        engineWindows += w->objectName() == QLatin1String("engine.window") ? 1 : 0;
    EXPECT_EQ(engineWindows, 1);
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Engine Room"));
    EXPECT_TRUE(EngineRoomModel::shared().isAttached());
    EXPECT_GE(first->width(), 700);
    EXPECT_GE(first->height(), 460);
    // Qt holds a resize to the widget's minimum size, so asking for 300 × 200 has to end at 700 ×
    // 460 or more.
    first->resize(300, 200);
    EXPECT_GE(first->width(), 700);
    EXPECT_GE(first->height(), 460);
    QTest::qWait(5);
    auto* view = first->findChild<EngineRoomView*>();
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->feedView()->toPlainText().contains(QStringLiteral("[PASS")));

    // Closing keeps the window and the feed for the next showing.
    first->close();
    QTest::qWait(5);
    EngineRoomWindow::show(model.get());
    EXPECT_EQ(EngineRoomWindow::window(), first);
    // Eleven entries again, the twelve without the check line: neither the close nor the second
    // show emptied the feed or took the lines in twice.
    EXPECT_EQ(EngineRoomModel::shared().feed().size(), 11);
}

// A new export window's model while the Engine Room is there: its progress,
// status and preset lines follow the new model, the old one no longer reaches
// them, and a closed Engine Room stays closed.
TEST_F(EngineRoomWindowTest, ANewExportModelRebindsTheOpenWindowWithoutShowingIt)
{
    model->setState(ExportState::Progress{{0.3, std::nullopt}});
    model->setProgress(0.3);
    EngineRoomWindow::show(model.get());
    QWidget* window = EngineRoomWindow::window();
    ASSERT_TRUE(window);
    // The content the window holds now (an earlier one goes later).
    const auto content = [&]() -> EngineRoomView* {
        // Goes by the layout's first item and not by findChild, which could return the earlier
        // content while that is still waiting to be deleted.
        QLayoutItem* item = window->layout() ? window->layout()->itemAt(0) : nullptr;
        return item ? qobject_cast<EngineRoomView*>(item->widget()) : nullptr;
    };
    // A missing view or label gives an empty text, so the comparison fails instead of the test
    // crashing.
    const auto shown = [&](const char* name) {
        const auto* label = content() ? content()->findChild<QLabel*>(QString::fromLatin1(name)) : nullptr;
        return label ? label->text() : QString();
    };
    const auto status = [&] { return content() ? content()->statusText() : QString(); };
    EXPECT_EQ(shown("engine.percent"), QStringLiteral("30%"));
    EXPECT_EQ(status(), QStringLiteral("RUNNING"));
    window->close();
    QTest::qWait(5);

    const std::unique_ptr<ExportViewModel> next = makeModel();
    next->setState(ExportState::Progress{{0.8, std::nullopt}});
    next->setProgress(0.8);
    // The format is switched to the other one, so the preset line is built from settings changed
    // from the model's first ones.
    ExportSettings other = next->settings();
    other.outputFormat = other.outputFormat == OutputFormat::mp3 ? OutputFormat::m4b : OutputFormat::mp3;
    next->setSettings(other);
    // A throwaway view on the new model supplies the expected preset text. It lives to the end of
    // this statement, and text() returns a string of its own.
    const QString nextPreset = EngineRoomView(next.get(), &EngineRoomModel::shared()).findChild<QLabel*>(
                                                                                   QStringLiteral("engine.preset"))
                                   ->text();
    EngineRoomWindow::rebind(next.get());
    EXPECT_EQ(EngineRoomWindow::window(), window);
    EXPECT_FALSE(window->isVisible()) << "a rebind never brings the window forward";
    EXPECT_EQ(shown("engine.percent"), QStringLiteral("80%"));
    EXPECT_EQ(shown("engine.preset"), nextPreset);
    // Changes to the old model after the rebind: if a connection to it were left, the window would
    // now show 10% and ERROR.
    model->setProgress(0.1);
    model->setState(ExportState::Error{ExportError::failedToWrite()});
    EXPECT_EQ(shown("engine.percent"), QStringLiteral("80%"));
    EXPECT_EQ(status(), QStringLiteral("RUNNING"));
    next->setState(ExportState::Error{ExportError::failedToWrite()});
    EXPECT_EQ(status(), QStringLiteral("ERROR"));
}

} // namespace
