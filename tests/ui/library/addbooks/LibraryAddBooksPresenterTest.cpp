/*
 * Follows the add-books presenter from a list of dropped URLs to each way a request can end: a
 * beep, an alert, a direct add, or a review that waits for finish. The fixture replaces the
 * presenter's hooks with recorders, so a test sets the prepared plan and the run's outcome first,
 * then calls prepare and reads what was recorded. Folder access, the reveal on the shared bus and
 * the final alert are tracked separately, because their timing is part of what is checked. The
 * last test calls the text functions directly, without a presenter.
 */
#include "AddBooksTestSupport.h"
#include "FakeLibraryBackend.h"
#include "ProcessBounds.h"

#include "library/LibraryBus.h"
#include "library/LibraryStore.h"
#include "platform/DelayClock.h"
#include "ui/library/addbooks/LibraryAddBooksPresenter.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace library_add_books_presenter_test {

using namespace add_books_test_support;
using Presenter = LibraryAddBooksPresenter;
using Outcome = LibraryAddBooksService::Outcome;
using Preparation = LibraryAddBooksService::Preparation;
using RowFailure = LibraryAddBooksService::RowFailure;
using AlertText = Presenter::AlertText;

// The hooks read the fixture's members when they are called, not when they are set. A test can
// therefore change the preparation, gate or outcome between requests without setting the hooks
// again.
class PresenterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = std::make_unique<LibraryStore>(std::make_shared<FakeLibraryBackend>(), 700ms,
                                               std::make_shared<ManualDelayClock>());
        Presenter::Hooks hooks;
        hooks.operations = [this] {
            LibraryAddBooksOperations ops;
            ops.prepare = [this](QList<QUrl> urls, LibraryAddPlan::Mode mode) {
                // Recorded before any answer is given, so a refused request shows up as no new
                // entry even while an earlier one is still held.
                prepared.append(urls);
                EXPECT_EQ(mode, LibraryAddPlan::Mode::separateBooks);
                // With a gate the task stays open until the test opens it; without one the current
                // preparation is returned at once.
                return prepareGate ? when(prepareGate->future(), &presenter) : now(preparation);
            };
            ops.plan = [](QList<LibraryAddPlan::Candidate>, LibraryDuplicateCheck::Snapshot, LibraryAddPlan::Mode) {
                return now(LibraryAddPlan::Plan {});
            };
            ops.run = [this](LibraryAddPlan::Plan p, LibraryAddBooksService::Progress, std::function<bool()> cancelled,
                             std::shared_ptr<const CancellationToken>) {
                ran.append(p);
                // Nobody can stop a direct add, so the cancel test must be false at the start of
                // the run.
                EXPECT_FALSE(cancelled());
                // Taken inside the run, because the presenter is idle again by the time a test can
                // look.
                busyDuringRun = presenter.isBusy();
                return now(outcome);
            };
            return ops;
        };
        hooks.libraryStore = [this] { return store.get(); };
        hooks.releaseAccess = [this](const QList<QUrl>& roots) { released.append(roots); };
        hooks.beep = [this] { ++beeps; };
        // The presenter hands over a function that builds the texts. Calling it here turns it into
        // plain values that can be compared later.
        hooks.showAlert = [this](std::function<AlertText()> texts) { alerts.append(texts()); };
        presenter.setHooks(hooks);
        connect();
    }

    // The bus is shared by the whole process and outlives the test. Using the presenter as context
    // ends the connection with it, so later reveals do not reach a destroyed fixture.
    void connect()
    {
        QObject::connect(&LibraryBus::shared(), &LibraryBus::revealAdded, &presenter,
                         [this](const QVariant& ids) { revealed.append(ids.value<QList<QUuid>>()); });
    }

    // Runs the event loop briefly so that queued follow-up work gets its turn.
    static void settle() { QTest::qWait(20); }

    // Waits for the request to end. With a gate set it returns early, since such a task cannot end
    // before the test opens the gate.
    void prepare(const QList<QUrl>& urls, bool claimed = false)
    {
        const AsyncTask<> task = presenter.prepare(urls, claimed);
        settle();
        EXPECT_TRUE(QTest::qWaitFor([&] { return task.isDone() || prepareGate; }, workBoundMs));
    }

    // Always carries the same scoped root, so tests can check that access to it is given back.
    Preparation withPlan(const LibraryAddPlan::Plan& p, int videos = 0)
    {
        Preparation prep;
        prep.plan = p;
        prep.videoFilesFound = videos;
        prep.scopedRoots = {QUrl::fromLocalFile(QStringLiteral("/Drop"))};
        return prep;
    }

    Presenter presenter;
    std::unique_ptr<LibraryStore> store;
    Preparation preparation;
    std::optional<Gate<Preparation>> prepareGate;
    Outcome outcome;
    QList<QList<QUrl>> prepared;
    QList<LibraryAddPlan::Plan> ran;
    QList<QList<QUrl>> released;
    QList<QList<QUuid>> revealed;
    QList<AlertText> alerts;
    int beeps = 0;
    bool busyDuringRun = false;
    const QList<QUrl> drop = {QUrl::fromLocalFile(QStringLiteral("/Drop"))};
};

// The list is rejected before the prepare operation is reached, so nothing was opened and there is
// nothing to release.
TEST_F(PresenterTest, AnEmptyListOnlyBeeps)
{
    prepare({});
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(prepared.isEmpty());
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_TRUE(presenter.isIdle());
}

TEST_F(PresenterTest, NothingToAddGivesTheEmptyDropAlertInItsVideoOrGeneralForm)
{
    for (int videos : {2, 0}) {
        // The recorders add up over the whole test, so they are emptied for the second round to
        // make the counts below mean one request.
        alerts.clear();
        released.clear();
        preparation = withPlan(plan({}), videos);
        prepare(drop);
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_EQ(alerts[0].message, QStringLiteral("No audio files found"));
        EXPECT_EQ(alerts[0].informative,
                  videos ? QStringLiteral("Only video files were found. Open a video in the editor to extract its audio.")
                         : QStringLiteral("Drop a folder that contains audio files, or files in a supported audio "
                                          "format."));
        EXPECT_FALSE(alerts[0].warning);
        // Access must be given back even though nothing was added, and exactly once.
        EXPECT_EQ(released, (QList<QList<QUrl>> {preparation.scopedRoots}));
        EXPECT_TRUE(ran.isEmpty());
        EXPECT_TRUE(presenter.isIdle());
    }
}

TEST_F(PresenterTest, OneUnambiguousBookIsAddedAtOnceAndRevealed)
{
    // This book is in the store but was not created by the run, so it must not turn up among the
    // revealed ids.
    const QUuid other = QUuid::createUuid();
    const QUuid made = QUuid::createUuid();
    LibraryBookSummary a, b;
    a.id = other;
    b.id = made;
    store->setSummaries({a, b});
    preparation = withPlan(plan({row(QStringLiteral("/Drop/Night Harbor"), 3)}));
    outcome.created = {made};
    // One created of one planned, with no failures, leaves nothing to report.
    outcome.planned = 1;

    prepare(drop);
    ASSERT_EQ(ran.size(), 1);
    EXPECT_TRUE(busyDuringRun);
    EXPECT_FALSE(presenter.pending());
    EXPECT_TRUE(presenter.isIdle());
    EXPECT_EQ(released.size(), 1);
    EXPECT_EQ(revealed, (QList<QList<QUuid>> {{made}}));
    EXPECT_TRUE(alerts.isEmpty()) << "a clean add is shown by the reveal alone";
}

// The plans show that either reason is enough alone: one book in an ambiguous plan, or two books
// in a plan that is not ambiguous.
TEST_F(PresenterTest, AnAmbiguousOrMultiBookPlanOpensTheSheet)
{
    const std::vector<LibraryAddPlan::Plan> plans = {
        plan({row(QStringLiteral("/Drop/A"), 2)}, true),
        plan({row(QStringLiteral("/Drop/A"), 2), row(QStringLiteral("/Drop/B"), 1)}, true),
        plan({row(QStringLiteral("/Drop/A"), 2), row(QStringLiteral("/Drop/B"), 1)}, false),
    };
    for (const LibraryAddPlan::Plan& p : plans) {
        preparation = withPlan(p);
        prepare(drop);
        ASSERT_TRUE(presenter.pending().has_value());
        EXPECT_EQ(presenter.pending()->plan, p);
        EXPECT_FALSE(presenter.isBusy());
        // Neither busy nor idle: a review that waits for the user does no work, yet still blocks
        // new requests.
        EXPECT_FALSE(presenter.isIdle());
        EXPECT_TRUE(ran.isEmpty());
        EXPECT_TRUE(released.isEmpty()) << "access is held while the sheet is open";

        // A further request is ignored until the sheet is finished.
        const int before = int(prepared.size());
        prepare(drop);
        EXPECT_EQ(prepared.size(), before);
        EXPECT_EQ(beeps, 0);

        // No outcome means the user backed out. Access is released, but there is no alert and no
        // reveal, and the next round can start.
        presenter.finish(std::nullopt);
        settle();
        (void)QTest::qWaitFor([&] { return presenter.isIdle() && !released.isEmpty(); }, 10000);
        EXPECT_TRUE(presenter.isIdle());
        EXPECT_EQ(released.size(), 1);
        EXPECT_TRUE(alerts.isEmpty());
        EXPECT_TRUE(revealed.isEmpty());
        // Emptied so that a second release by the extra finish below would be seen.
        released.clear();
        presenter.finish(std::nullopt); // nothing pending: ignored
        EXPECT_TRUE(released.isEmpty());
    }
}

TEST_F(PresenterTest, OneTickedBookOfAnUnambiguousPlanIsAddedDirectly)
{
    // The planner marks such a plan ambiguous; unmarked, only the ticked book counts.
    preparation = withPlan(plan({row(QStringLiteral("/Drop/A"), 2), row(QStringLiteral("/Drop/B"), 1, false)}));
    prepare(drop);
    EXPECT_EQ(ran.size(), 1);
    EXPECT_FALSE(presenter.pending());
}

TEST_F(PresenterTest, ARequestWhilePreparingIsIgnoredUnlessTheCallerClaimedIt)
{
    // Keeps the first request in preparation for as long as the test needs, so the second one
    // surely meets a busy presenter.
    prepareGate.emplace();
    const AsyncTask<> first = presenter.prepare(drop, false);
    // No event loop has run yet: the presenter has to mark itself busy within the call, or a
    // second drop could slip in.
    EXPECT_TRUE(presenter.isBusy());
    EXPECT_FALSE(presenter.isIdle());
    const AsyncTask<> second = presenter.prepare(drop, false);
    // A refused request ends at once instead of queueing behind the first, and its URLs never
    // reach the prepare operation.
    EXPECT_TRUE(second.isDone());
    EXPECT_EQ(prepared.size(), 1);

    prepareGate->open(withPlan(plan({row(QStringLiteral("/Drop/A"), 1), row(QStringLiteral("/Drop/B"), 1)})));
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.isDone(); }, workBoundMs));
    EXPECT_TRUE(presenter.pending().has_value());
    EXPECT_FALSE(presenter.isBusy());

    // A drop handler that claimed the presenter itself is not refused by its own claim.
    presenter.finish(std::nullopt);
    // Without the gate the next request is answered at once from the preparation set below.
    prepareGate.reset();
    preparation = withPlan(plan({row(QStringLiteral("/Drop/C"), 1), row(QStringLiteral("/Drop/D"), 1)}));
    // Plays the part of the drop handler: the presenter is already busy when the request arrives,
    // and only the claimed argument lets it through.
    presenter.setBusy(true);
    prepare(drop, true);
    EXPECT_EQ(prepared.size(), 2);
    EXPECT_TRUE(presenter.pending().has_value());
}

TEST_F(PresenterTest, FinishingWithAnOutcomeRevealsThenReports)
{
    const QUuid one = QUuid::createUuid();
    const QUuid two = QUuid::createUuid();
    LibraryBookSummary a, b;
    // The store lists the books as two, one, while the outcome names them as one, two. The
    // difference lets the test tell library order from creation order.
    a.id = two;
    b.id = one;
    store->setSummaries({a, b});
    preparation = withPlan(plan({row(QStringLiteral("/Drop/A"), 1), row(QStringLiteral("/Drop/B"), 1)}));
    prepare(drop);
    ASSERT_TRUE(presenter.pending());

    Outcome done;
    done.created = {one, two};
    // Two of five made and stopped early, so there is both something to reveal and something to
    // report.
    done.planned = 5;
    done.cancelled = true;
    QList<QString> order;
    QObject::connect(&LibraryBus::shared(), &LibraryBus::revealAdded, &presenter,
                     [&order](const QVariant&) { order << QStringLiteral("reveal"); });
    // Replaces the hook in place, after the fixture has set it, to note the order of alert and
    // reveal while still recording the text.
    presenter.hooks().showAlert = [&](std::function<AlertText()> texts) {
        order << QStringLiteral("alert");
        alerts.append(texts());
    };
    presenter.finish(done);
    EXPECT_FALSE(presenter.pending());
    EXPECT_TRUE(alerts.isEmpty()) << "reported later, not inside finish";
    // Two later turns of the event loop: a fixed wait is too short on a busy machine.
    EXPECT_TRUE(QTest::qWaitFor([&order] { return order.size() >= 2; }, workBoundMs));
    EXPECT_EQ(order, (QList<QString>{"reveal", "alert"}));
    EXPECT_EQ(revealed, (QList<QList<QUuid>> {{two, one}})) << "in library order";
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_FALSE(alerts[0].warning);
    EXPECT_EQ(alerts[0].informative,
              QStringLiteral("Added 2 of 5 books.\n\nYou stopped before the rest were added."));
}

// Fixes the wording of the result alert. Its parts are joined by a blank line and appear only when
// they apply, and it becomes a warning only when no book was made.
TEST(AddBooksPresenterTexts, ResultAlertTable)
{
    const auto failure = [](const QString& title) {
        return RowFailure {title, HeadlessBookImporter::ImportError::noReadableAudio};
    };
    const QString noAudio = QStringLiteral("No readable audio files were found.");

    Outcome six;
    six.planned = 6;
    for (int i = 1; i <= 6; ++i)
        six.failed.append(failure(QStringLiteral("Book %1").arg(i)));
    const AlertText sixText = Presenter::resultAlertText(six);
    EXPECT_TRUE(sixText.warning) << "nothing was made";
    EXPECT_EQ(sixText.message, QStringLiteral("Add to Library"));
    QStringList expected = {QStringLiteral("6 could not be added:")};
    // Six books failed but only the first five are named; the exact comparison below also shows
    // that no line stands for the sixth.
    for (int i = 1; i <= 5; ++i)
        expected << QStringLiteral("Book %1 — ").arg(i) + noAudio;
    EXPECT_EQ(sixText.informative, QStringLiteral("Added 0 of 6 books.\n\n") + expected.join(u'\n'));

    Outcome mixed;
    mixed.planned = 3;
    mixed.created = {QUuid::createUuid()};
    // An empty title must leave no bare dash in front of the reason.
    mixed.failed = {failure(QString())};
    mixed.unreadableFiles = 2;
    mixed.indexWriteFailed = true;
    mixed.cancelled = true;
    const AlertText mixedText = Presenter::resultAlertText(mixed);
    EXPECT_FALSE(mixedText.warning);
    const QStringList blocks = mixedText.informative.split(QStringLiteral("\n\n"));
    // Five blocks in a fixed order: the count, the failures, the unreadable files, the unsaved
    // index, the early stop.
    ASSERT_EQ(blocks.size(), 5);
    EXPECT_EQ(blocks[0], QStringLiteral("Added 1 of 3 books."));
    EXPECT_EQ(blocks[1], QStringLiteral("1 could not be added:\n") + noAudio) << "an untitled failure shows its description";
    EXPECT_EQ(blocks[2], QStringLiteral("Some files could not be read and were left out (2)."));
    EXPECT_TRUE(blocks[3].startsWith(QStringLiteral("Your library list could not be saved")));
    EXPECT_EQ(blocks[4], QStringLiteral("You stopped before the rest were added."));

    Outcome stoppedEarly;
    stoppedEarly.planned = 4;
    stoppedEarly.cancelled = true;
    const AlertText stoppedText = Presenter::resultAlertText(stoppedEarly);
    // Nothing failed here, but nothing was made either, and that alone makes it a warning.
    EXPECT_TRUE(stoppedText.warning);
    EXPECT_EQ(stoppedText.informative,
              QStringLiteral("Added 0 of 4 books.\n\nYou stopped before the rest were added."));

    // Two made of two planned with no other flag set is the case that needs no alert.
    Outcome clean;
    clean.planned = 2;
    clean.created = {QUuid::createUuid(), QUuid::createUuid()};
    EXPECT_FALSE(Presenter::needsReport(clean));
    EXPECT_TRUE(Presenter::needsReport(stoppedEarly));
}

} // namespace library_add_books_presenter_test
