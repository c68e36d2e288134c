/*
 * Checks the state behind the add-books sheet without creating any widget: ticks, mode switches,
 * summary texts, progress and cancelling. The fixture plays the planner and the importer: it
 * counts plan requests, can hold an answer back, and keeps the callbacks given to a run so a test
 * can report progress by hand. Data goes from the preparation into the model, from there as a plan
 * to the run, and back as an outcome through the finish callback. Cancelling takes two paths:
 * before a run it finishes the sheet directly, during a run it only asks the run to stop.
 */
#include "AddBooksTestSupport.h"
#include "ProcessBounds.h"

#include "ui/library/addbooks/LibraryAddBooksSheetModel.h"

#include <gtest/gtest.h>

namespace library_add_books_sheet_model_test {

using namespace add_books_test_support;
using Model = LibraryAddBooksSheetModel;
using Mode = LibraryAddPlan::Mode;
using Outcome = LibraryAddBooksService::Outcome;
using Verdict = LibraryDuplicateCheck::Verdict;

// Operations and the finish callback refer to the fixture, so a model must not outlive it. Tests
// keep the model in a local variable, which is destroyed first.
class SheetModelTest : public ::testing::Test {
protected:
    SheetModelTest()
    {
        // The files are 4, 5 and 3, different for each row, so a file count in a summary shows
        // which rows were counted. Together they make the 12 files of the single book.
        separate = plan({row(QStringLiteral("/Drop/A"), 4), row(QStringLiteral("/Drop/B"), 5),
                         row(QStringLiteral("/Drop/C"), 3)});
        single = plan({row(QStringLiteral("/Drop"), 12)}, false, Mode::singleBook);
        preparation.plan = separate;
        // Two groups and one group give the three that the mode picker counts.
        preparation.candidates = {candidate(QStringLiteral("/Drop"), 2), candidate(QStringLiteral("/Other"), 1)};
        preparation.videoFilesFound = 2;
    }

    LibraryAddBooksOperations operations()
    {
        LibraryAddBooksOperations ops;
        ops.prepare = [](QList<QUrl>, Mode) { return now(LibraryAddBooksService::Preparation {}); };
        ops.plan = [this](QList<LibraryAddPlan::Candidate>, LibraryDuplicateCheck::Snapshot, Mode mode) {
            // Counts re-plans only; the plan a model starts with comes from the preparation and is
            // not asked for here.
            ++plans;
            // An open gate test comes first: while a gate exists, the answer is what the test
            // passes to it, whatever mode was asked for.
            if (planGate)
                return when(planGate->future(), &context);
            return now(mode == Mode::singleBook ? single : separate);
        };
        ops.run = [this](LibraryAddPlan::Plan p, LibraryAddBooksService::Progress progress,
                         std::function<bool()> isCancelled, std::shared_ptr<const CancellationToken> task) {
            // The callbacks are stored rather than used, so the test decides when progress arrives
            // and can ask whether the run was told to stop.
            runPlan = p;
            runProgress = progress;
            runCancelled = isCancelled;
            runTask = task;
            // A run always waits for its gate, which leaves the model in its running state until
            // the test supplies an outcome.
            return when(runGate.future(), &context);
        };
        return ops;
    }

    // Uses the preparation as it stands at the time of the call, so a test that changes it gets a
    // different model from the next call.
    std::unique_ptr<Model> make()
    {
        return std::make_unique<Model>(preparation, operations(), [this](std::optional<Outcome> outcome) {
            ++finishes;
            finished = outcome;
        });
    }

    static void settle() { QTest::qWait(10); }

    QObject context;
    LibraryAddPlan::Plan separate;
    LibraryAddPlan::Plan single;
    LibraryAddBooksService::Preparation preparation;
    std::optional<Gate<LibraryAddPlan::Plan>> planGate;
    Gate<Outcome> runGate;
    int plans = 0;
    LibraryAddPlan::Plan runPlan;
    LibraryAddBooksService::Progress runProgress;
    std::function<bool()> runCancelled;
    std::shared_ptr<const CancellationToken> runTask;
    // Counted apart from the outcome, since finishing with no outcome looks the same as not having
    // finished.
    int finishes = 0;
    std::optional<Outcome> finished;
};

// Ticks belong to row ids and not to the plan in view. B is unticked before the switch and A
// during it, and both must still be off when the separate books return.
TEST_F(SheetModelTest, TicksSurviveSwitchingModeAndBack)
{
    auto model = make();
    EXPECT_EQ(model->totalGroupCount(), 3);
    EXPECT_TRUE(model->showsModePicker());
    EXPECT_EQ(model->separateModeTitle(), QStringLiteral("Add as 3 books"));

    model->setIncluded(QStringLiteral("/Drop/B"), false);
    EXPECT_EQ(model->plan().willCreate, 2);
    EXPECT_EQ(model->separateModeTitle(), QStringLiteral("Add as 3 books")) << "unticking does not change the count";

    // Holds the new plan back so that the state between two plans can be seen.
    planGate.emplace();
    model->setMode(Mode::singleBook);
    EXPECT_TRUE(model->isReplanning());
    EXPECT_FALSE(model->isModePickerEnabled());
    EXPECT_FALSE(model->isAddEnabled());
    // A tick changed during the re-plan applies to the new plan.
    model->setIncluded(QStringLiteral("/Drop/A"), false);
    planGate->open(single);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model->isReplanning(); }, workBoundMs));
    // The single book has the id "/Drop", which nobody unticked, so it stays included although A
    // and B are off.
    EXPECT_EQ(model->plan().rows.size(), 1);
    EXPECT_EQ(model->plan().willCreate, 1);

    planGate.reset();
    model->setMode(Mode::separateBooks);
    // Two plan requests are expected, one for each switch. Waiting for the count too makes sure
    // the second has really been asked for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return plans == 2 && !model->isReplanning(); }, workBoundMs));
    EXPECT_EQ(plans, 2);
    ASSERT_EQ(model->plan().rows.size(), 3);
    EXPECT_FALSE(model->plan().rows[0].isIncluded);
    EXPECT_FALSE(model->plan().rows[1].isIncluded);
    EXPECT_TRUE(model->plan().rows[2].isIncluded);
    EXPECT_EQ(model->plan().willCreate, 1);
    // Only C is left, and its 3 files are the ones counted.
    EXPECT_EQ(model->summaryText(), QStringLiteral("1 will be added · 2 skipped · 3 files"));
}

TEST_F(SheetModelTest, SummaryNotesAndTheAddButton)
{
    auto model = make();
    EXPECT_EQ(model->summaryText(), QStringLiteral("3 will be added · 12 files"));
    EXPECT_EQ(model->addTitle(), QStringLiteral("Add 3"));
    EXPECT_EQ(model->videoNote(),
              QStringLiteral("Video files were left out (2). Open a video in the editor to extract its audio."));
    EXPECT_FALSE(model->truncatedNote());
    EXPECT_FALSE(model->duplicatesUnknownNote());

    for (const QString& id : {QStringLiteral("/Drop/A"), QStringLiteral("/Drop/B"), QStringLiteral("/Drop/C")})
        model->setIncluded(id, false);
    // With nothing ticked the file count is dropped from the text instead of being shown as zero.
    EXPECT_EQ(model->summaryText(), QStringLiteral("0 will be added · 3 skipped"));
    EXPECT_FALSE(model->isAddEnabled());
    // Starting with no ticked row must do nothing, even when the call does not come from the
    // disabled button.
    model->startRun();
    EXPECT_FALSE(model->isRunning());
    model->setIncluded(QStringLiteral("/Drop/B"), true);
    EXPECT_TRUE(model->isAddEnabled());
    EXPECT_EQ(model->summaryText(), QStringLiteral("1 will be added · 2 skipped · 5 files"));

    // The plan still has three rows, but there is only one group now, so the picker must be
    // hidden: it depends on the groups.
    preparation.candidates = {candidate(QStringLiteral("/Drop"), 1)};
    preparation.videoFilesFound = 0;
    preparation.plan.wasTruncated = true;
    preparation.plan.duplicatesUnknown = true;
    auto oneGroup = make();
    EXPECT_FALSE(oneGroup->showsModePicker());
    EXPECT_FALSE(oneGroup->videoNote());
    EXPECT_TRUE(oneGroup->truncatedNote());
    EXPECT_TRUE(oneGroup->duplicatesUnknownNote());
}

TEST(AddBooksSheetTexts, RowDetailAndSeriesTable)
{
    struct Case {
        const char* name;
        Verdict verdict;
        int files;
        int parts;
        std::optional<QString> series;
        std::optional<std::int64_t> index;
        QString detail;
        QString seriesLine;
        bool orange;
    };
    const QUuid other = QUuid::createUuid();
    // A found duplicate replaces the file and disc count, as in the "exact" case with 12 files and
    // 2 parts. A single part is not called a disc, and an unknown verdict is not treated as a
    // duplicate.
    const std::vector<Case> cases = {
        {"plain", Verdict::none(), 7, 0, std::nullopt, std::nullopt, "7 files", "", false},
        {"one part", Verdict::unknown(), 7, 1, std::nullopt, std::nullopt, "7 files", "", false},
        {"discs", Verdict::none(), 12, 2, std::nullopt, std::nullopt, "12 files · 2 discs", "", false},
        {"exact", Verdict::exact(other), 12, 2, std::nullopt, std::nullopt, "Already in your library", "", true},
        {"contained", Verdict::contained(other), 3, 0, std::nullopt, std::nullopt, "Already in your library", "", true},
        {"probable", Verdict::probable(other), 3, 0, std::nullopt, std::nullopt,
         "Looks like a book you already have", "", true},
        {"series with index", Verdict::none(), 1, 0, QStringLiteral("The Tides"), 3, "1 file", "The Tides · book 3",
         false},
        {"series without index", Verdict::none(), 1, 0, QStringLiteral("The Tides"), std::nullopt, "1 file",
         "The Tides", false},
    };
    for (const Case& c : cases) {
        LibraryAddPlan::Row r = row(QStringLiteral("/Drop/X"), c.files);
        r.duplicate = c.verdict;
        r.partCount = c.parts;
        r.series.name = c.series;
        r.series.index = c.index;
        EXPECT_EQ(Model::detailText(r), c.detail) << c.name;
        EXPECT_EQ(Model::seriesText(r), c.seriesLine) << c.name;
        EXPECT_EQ(Model::isDuplicate(r), c.orange) << c.name;
    }
}

TEST_F(SheetModelTest, ProgressThenCancelDuringTheRunStopsWithACancelledOutcome)
{
    auto model = make();
    // Leaves two of three books, which shows that the run gets the plan with the user's ticks
    // applied.
    model->setIncluded(QStringLiteral("/Drop/C"), false);
    model->startRun();
    ASSERT_TRUE(model->isRunning());
    EXPECT_EQ(runPlan.willCreate, 2);
    EXPECT_FALSE(model->areCheckboxesEnabled());
    EXPECT_FALSE(model->isModePickerEnabled());
    EXPECT_FALSE(model->isAddEnabled());
    EXPECT_EQ(model->cancelTitle(), QStringLiteral("Cancel"));

    // Progress is reported by hand in place of the importer; the title given here becomes part of
    // the text.
    runProgress(0.25, QStringLiteral("Night Harbor"));
    EXPECT_EQ(model->progressText(), QStringLiteral("Reading Night Harbor"));
    EXPECT_DOUBLE_EQ(model->progressFraction(), 0.25);

    model->cancel();
    EXPECT_EQ(model->cancelTitle(), QStringLiteral("Stopping…"));
    EXPECT_FALSE(model->isCancelEnabled());
    // The stop request goes out in two ways, a function the run can ask and a cancellation token,
    // and both must report it.
    EXPECT_TRUE(runCancelled());
    EXPECT_TRUE(runTask->isCancelled());
    EXPECT_EQ(finishes, 0) << "the run's own end finishes the sheet";

    // Progress may still arrive after the stop request. A full fraction with an empty title stands
    // for the closing step.
    runProgress(1.0, QString());
    EXPECT_EQ(model->progressText(), QStringLiteral("Finishing…"));
    EXPECT_DOUBLE_EQ(model->progressFraction(), 1.0);

    Outcome stopped;
    stopped.planned = 2;
    stopped.created = {QUuid::createUuid()};
    // The outcome takes its flag from the same function a real run would ask, so the test follows
    // the request all the way round.
    stopped.cancelled = runCancelled();
    runGate.open(stopped);
    EXPECT_TRUE(QTest::qWaitFor([&] { return finishes == 1; }, workBoundMs));
    ASSERT_TRUE(finished.has_value());
    EXPECT_TRUE(finished->cancelled);
    EXPECT_EQ(finished->created.size(), 1);
    EXPECT_FALSE(model->isRunning());
}

// Cancels while a re-plan is still on its way. No run exists that could end the sheet later, so
// the model has to finish by itself at once.
TEST_F(SheetModelTest, CancelBeforeAddingFinishesWithNoOutcome)
{
    auto model = make();
    planGate.emplace();
    model->setMode(Mode::singleBook);
    model->cancel();
    EXPECT_EQ(finishes, 1);
    EXPECT_FALSE(finished.has_value());
    // The late plan is dropped.
    planGate->open(single);
    // Gives the late answer time to arrive; without this the next check would pass before the
    // model could have taken the plan.
    settle();
    EXPECT_EQ(model->plan(), separate);
    // A second cancel must not call the finish callback again.
    model->cancel();
    EXPECT_EQ(finishes, 1);
}

} // namespace library_add_books_sheet_model_test
