/*
 * Runs the flow that returns a book to its imported state, against services made of plain fields
 * and alerts that are recorded instead of shown. The flow opens the book if another one is open,
 * checks its record, sources and queue state, asks for confirmation, checks the queue again,
 * reverts, and finally removes the book's unsuccessful jobs. A step that stops it is recognised by
 * the text of the failure alert. One revert can run at a time, and isReverting() tells whether one
 * does, so a test has to let its task finish before the next begins.
 */
#include "ui/library/flows/LibraryRevertToImport.h"
#include "ProcessBounds.h"
#include "platform/Localization.h"
#include "ui/library/LibraryFlowAlert.h"
#include "ui/library/addbooks/AddBooksTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace revert_flow_test {

using namespace LibraryBookActions;
using add_books_test_support::Gate;
using add_books_test_support::now;
using add_books_test_support::when;
using Kind = RevertOutcome::Kind;
using SwitchKind = ActiveBookCoordinator::SwitchResult::Kind;
using Question = LibraryFlowAlert::Question;

// The factory sets the kind, and the reason goes into blocker, from which the alert text is
// chosen.
RevertOutcome refused(RevertRefusal why)
{
    RevertOutcome outcome = RevertOutcome::of(Kind::refused);
    outcome.blocker = why;
    return outcome;
}

// Each job gets a new id, so a test can tell exactly which ones were removed even when book and
// status are equal.
QueueJob jobOf(const QUuid& book, QueueJobStatus status)
{
    QueueJob job;
    job.id = QUuid::createUuid();
    job.origin = QueueJobOrigin::book(book);
    job.status = status;
    return job;
}

// A library whose open book, sources, queue and revert are plain fields, and
// alerts that are recorded and answered by the test.
class RevertFlowTest : public ::testing::Test {
protected:
    // The presenter stands in for the alert box and answers at once. The test that needs the real
    // box removes it and later calls this method again to put it back.
    void SetUp() override
    {
        LibraryFlowAlert::setPresenterForTesting([this](const std::function<Question()>& texts) {
            const Question q = texts();
            // A failure alert has one button and the confirmation has two, so an empty second
            // button tells them apart. Failures are recorded by text and title and get a default
            // answer.
            if (q.secondButton.isEmpty()) {
                failures.append(q.informative);
                failureTitles.append(q.message);
                return LibraryFlowAlert::Answer{};
            }
            confirmations.append(q);
            // The hook runs while the question counts as open, after it was recorded and before it
            // is answered, so a test can change the world between the flow's checks and its
            // revert.
            if (onConfirm)
                onConfirm();
            return LibraryFlowAlert::Answer{confirm, false};
        });
    }
    // The presenter is set globally and holds a pointer to this fixture, so it must be removed
    // before the fixture is destroyed.
    void TearDown() override { LibraryFlowAlert::setPresenterForTesting({}); }

    // The lambdas read the fields when they are called, so a test may change a field after this
    // returns, even in the middle of a running flow.
    RevertServices services()
    {
        RevertServices s;
        s.currentBookID = [this] { return open; };
        s.switchTo = [this](QUuid id) -> AsyncTask<ActiveBookCoordinator::SwitchResult> {
            switchedTo.append(id);
            // The open book changes as soon as the switch is requested, before its result arrives.
            // With opensOnSwitch false, a switch can report success and still leave another book
            // open.
            if (opensOnSwitch)
                open = id;
            // With a gate set, the task stays unfinished until the test opens the gate, and the
            // gate's value is used in place of switchResult.
            if (switchGate)
                return when(switchGate->future(), &context);
            return now(switchResult);
        };
        s.currentSourceURLs = [this] { return sources; };
        s.isUnavailable = [this](const QUuid&) { return unavailable; };
        s.needsAttention = [this](const QUuid&) { return attention; };
        s.revert = [this](QUuid id) {
            reverted.append(id);
            return now(outcome);
        };
        s.isQueuedOrBuilding = [this](const QUuid&) { return queued; };
        s.jobs = [this] { return jobs; };
        s.removeJob = [this](const QUuid& id) { removed.append(id); };
        return s;
    }

    // Runs one complete flow with the event loop turning, for at most workBoundMs, then checks
    // that the mark of a running revert was cleared. The ASSERT leaves this helper and not the
    // calling test.
    void run(const std::optional<QString>& title = QStringLiteral("Dune"))
    {
        const AsyncTask<> task = revertToImport(services(), book, title);
        ASSERT_TRUE(QTest::qWaitFor([&] { return task.isDone(); }, workBoundMs));
        EXPECT_FALSE(isReverting());
    }

    QObject context;
    const QUuid book = QUuid::createUuid();
    // By default the requested book is already open, so no switch is needed. Members are
    // initialised in declaration order, which is why book has to stand above this.
    std::optional<QUuid> open = book;
    ActiveBookCoordinator::SwitchResult switchResult = ActiveBookCoordinator::SwitchResult::of(SwitchKind::switched);
    bool opensOnSwitch = true;
    std::optional<Gate<ActiveBookCoordinator::SwitchResult>> switchGate;
    QList<QUrl> sources{QUrl::fromLocalFile("/books/Dune/01.mp3"), QUrl::fromLocalFile("/books/Dune/02.mp3"),
                        QUrl::fromLocalFile("/books/Dune/03.mp3")};
    bool unavailable = false;
    bool attention = false;
    bool queued = false;
    RevertOutcome outcome = RevertOutcome::of(Kind::reverted);
    std::vector<QueueJob> jobs;
    bool confirm = true;
    std::function<void()> onConfirm;

    // These lists grow over all runs within a test, so tests that loop clear the ones they compare
    // with exact contents.
    QList<QUuid> switchedTo;
    QList<QUuid> reverted;
    QList<QUuid> removed;
    QList<Question> confirmations;
    QStringList failures;
    QStringList failureTitles;
};

// Every outcome of the coordinator's revert, after a confirmed question:
// one alert with its own text, none for a revert or a cancellation.
TEST_F(RevertFlowTest, EveryOutcomeOfTheRevertHasItsOwnAlertText)
{
    // The last two numbers of the partiallyUnreadable outcome are the unreadable and the total
    // file counts: 2 and 7 become "2 of this book's 7 source files".
    const struct {
        RevertOutcome outcome;
        QString text; // empty: no alert
    } cases[] = {
        {RevertOutcome::of(Kind::reverted), {}},
        {RevertOutcome::of(Kind::cancelled), {}},
        {refused(RevertRefusal::noSources),
         "This book’s audio files are no longer on disk, so there is nothing to read it back from."},
        {refused(RevertRefusal::unavailable),
         "This book’s audio files can’t be reached right now. Reconnect the drive and try again."},
        {refused(RevertRefusal::attention), "This book’s library record couldn’t be read."},
        {refused(RevertRefusal::sidecar),
         "This book’s chapter layout can’t be rebuilt from its audio files alone — it came from a companion file that "
         "couldn’t be found again, or from joining chapters. Nothing was changed."},
        {refused(RevertRefusal::queued), "This book is waiting to be built. Remove it from the queue first."},
        {RevertOutcome{Kind::partiallyUnreadable, 0, std::nullopt, 2, 7},
         "2 of this book’s 7 source files couldn’t be read, so nothing was changed. Reverting would have dropped their "
         "chapters from the book."},
        {RevertOutcome::of(Kind::notActive), "The book changed while this was starting. Try again."},
        {RevertOutcome::of(Kind::busy), "Tolvane is busy with another library operation. Try again in a moment."},
        {RevertOutcome::of(Kind::busyImporting),
         "Files are still being imported into this book. Wait for the import to finish and try again."},
        {RevertOutcome::of(Kind::busyExporting),
         "This book is being built right now. Wait for the build to finish and try again."},
        {RevertOutcome::of(Kind::unreadable), "None of this book’s source files could be read, so nothing was changed."},
        {RevertOutcome::of(Kind::repairCopy),
         "A source file could be read only through a temporary repaired copy, so nothing was changed. Re-import the "
         "book to repair it properly."},
        {RevertOutcome::of(Kind::saveFailed),
         "The reverted book couldn’t be saved, so the book was left as it was. Note that its undo history had to be "
         "cleared."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        outcome = c.outcome;
        failures.clear();
        failureTitles.clear();
        reverted.clear();
        run();
        // The revert must have been called exactly once in each row, which shows that the text
        // comes from its outcome and not from one of the flow's earlier checks.
        EXPECT_EQ(reverted, QList<QUuid>{book});
        if (c.text.isEmpty()) {
            EXPECT_TRUE(failures.isEmpty());
        } else {
            EXPECT_EQ(failures, QStringList{c.text});
            EXPECT_EQ(failureTitles, QStringList{"Couldn’t revert this book"});
        }
    }
}

// The flow's own checks, first match wins; nothing is asked or reverted.
TEST_F(RevertFlowTest, RefusalsBeforeTheQuestionFollowTheirOrder)
{
    // Each row drops the condition that won the row before, so the next in order shows. With all
    // four set the unreadable record is reported; with just the last one left, the queue is. The
    // texts are the same as for the matching refusals by the coordinator.
    const struct {
        bool attention, noSources, unavailable, queued;
        QString text;
    } cases[] = {
        {true, true, true, true, "This book’s library record couldn’t be read."},
        {false, true, true, true,
         "This book’s audio files are no longer on disk, so there is nothing to read it back from."},
        {false, false, true, true,
         "This book’s audio files can’t be reached right now. Reconnect the drive and try again."},
        {false, false, false, true, "This book is waiting to be built. Remove it from the queue first."},
    };
    // Keeps the fixture's three URLs, because the loop replaces sources with an empty list for
    // some rows.
    const QList<QUrl> all = sources;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        attention = c.attention;
        sources = c.noSources ? QList<QUrl>() : all;
        unavailable = c.unavailable;
        queued = c.queued;
        failures.clear();
        run();
        EXPECT_EQ(failures, QStringList{c.text});
        EXPECT_TRUE(confirmations.isEmpty());
        EXPECT_TRUE(reverted.isEmpty());
    }
}

// A book that is not open is opened first; the switch's refusals have their
// own texts and every busy kind reads as "busy".
TEST_F(RevertFlowTest, ABookThatIsNotOpenIsOpenedFirst)
{
    // A switch result of switched is not enough: in the row where the book did not become the open
    // one, the flow stops with "The book changed". It compares the open book again after the
    // switch.
    const struct {
        SwitchKind kind;
        bool opens;
        QString text; // empty: goes on to the question
    } cases[] = {
        {SwitchKind::busy, false, "Tolvane is busy with another library operation. Try again in a moment."},
        {SwitchKind::busyImporting, false, "Tolvane is busy with another library operation. Try again in a moment."},
        {SwitchKind::busyExporting, false, "Tolvane is busy with another library operation. Try again in a moment."},
        {SwitchKind::loadFailed, false, "This book’s library record couldn’t be read."},
        {SwitchKind::switched, false, "The book changed while this was starting. Try again."},
        {SwitchKind::switched, true, {}},
        {SwitchKind::alreadyActive, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // A new id in each row makes sure a different book is open, since the row before may have
        // left the requested one open and no switch would be needed.
        open = QUuid::createUuid();
        switchResult = ActiveBookCoordinator::SwitchResult::of(c.kind);
        opensOnSwitch = c.opens;
        switchedTo.clear();
        failures.clear();
        confirmations.clear();
        reverted.clear();
        run();
        EXPECT_EQ(switchedTo, QList<QUuid>{book});
        if (c.text.isEmpty()) {
            EXPECT_TRUE(failures.isEmpty());
            EXPECT_EQ(confirmations.size(), 1);
            EXPECT_EQ(reverted, QList<QUuid>{book});
        } else {
            EXPECT_EQ(failures, QStringList{c.text});
            EXPECT_TRUE(confirmations.isEmpty());
            EXPECT_TRUE(reverted.isEmpty());
        }
    }
}

TEST_F(RevertFlowTest, TheQuestionNamesTheBookAndItsSourcesAndReturnCancels)
{
    // The title is present but empty here, and the question then falls back to "Untitled Book".
    // The count of 3 comes from the fixture's source list.
    run(QString());
    ASSERT_EQ(confirmations.size(), 1);
    const Question q = confirmations.front();
    EXPECT_TRUE(q.warning);
    EXPECT_EQ(q.message, "Revert “Untitled Book” to how it was imported?");
    EXPECT_EQ(q.informative,
              "Your chapters, titles and other edits to this book are discarded, and it is read again from its 3 "
              "source files. The audio files themselves are not changed. This can’t be undone.");
    EXPECT_EQ(q.firstButton, "Revert");
    EXPECT_EQ(q.secondButton, "Cancel");
    EXPECT_TRUE(q.returnCancels);
    EXPECT_TRUE(q.checkbox.isEmpty());
    EXPECT_EQ(revertConfirmationTexts(QStringLiteral("Dune"), 1).message, "Revert “Dune” to how it was imported?");
    // The full stop and space belong to the check: "1 source files. " would not contain this text,
    // so a missing singular form is caught.
    EXPECT_TRUE(revertConfirmationTexts(QStringLiteral("Dune"), 1).informative.contains("from its 1 source file. "));
}

// The real box: Return ends it with Cancel, nothing is reverted, and the
// next request is taken at once.
TEST_F(RevertFlowTest, ReturnInTheRealQuestionCancelsIt)
{
    // An empty presenter brings back the real message box, which blocks in its own event loop
    // until it is answered.
    LibraryFlowAlert::setPresenterForTesting({});
    QString pressed;
    // Must be scheduled before run(), which does not return while the box is open. The timer fires
    // inside the box's event loop, when the box can be found among the visible top-level widgets.
    QTimer::singleShot(0, [&] {
        QMessageBox* box = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
                box = b;
        ASSERT_NE(box, nullptr);
        // Read before the key press, because afterwards the box may be closed. If Return ended the
        // box with any other button, the checks on reverted below would show it.
        pressed = box->defaultButton() ? box->defaultButton()->text() : QString();
        if (qEnvironmentVariableIsSet("TOLVANE_KEEP_TEST_OUTPUT")) {
            const QString folder = QDir::temp().filePath(QStringLiteral("tolvane-grabs"));
            QDir().mkpath(folder);
            EXPECT_TRUE(box->grab().save(QDir(folder).filePath(QStringLiteral("revert-question.png"))));
        }
        QTest::keyClick(box, Qt::Key_Return);
        if (box->isVisible())
            box->reject(); // leaves the test instead of hanging
    });
    run();
    EXPECT_EQ(pressed, "Cancel");
    EXPECT_TRUE(reverted.isEmpty());
    EXPECT_TRUE(failures.isEmpty());

    SetUp(); // the recording presenter again
    run();
    // The count is one and not two because the first question went to the real box and was not
    // recorded. That this run gets through shows the cancelled one left no revert marked as
    // running.
    EXPECT_EQ(confirmations.size(), 1);
    EXPECT_EQ(reverted, QList<QUuid>{book});
}

// Cancelling is not a failure, so no alert follows the question either.
TEST_F(RevertFlowTest, ACancelledQuestionChangesNothing)
{
    confirm = false;
    run();
    EXPECT_EQ(confirmations.size(), 1);
    EXPECT_TRUE(reverted.isEmpty());
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(RevertFlowTest, ABookQueuedWhileTheQuestionIsOpenIsRefusedAfterIt)
{
    // The queue check before the question still sees false, so this refusal can come only from a
    // second check made after the answer.
    onConfirm = [this] { queued = true; };
    run();
    EXPECT_EQ(confirmations.size(), 1);
    EXPECT_TRUE(reverted.isEmpty());
    EXPECT_EQ(failures, QStringList{"This book is waiting to be built. Remove it from the queue first."});
}

// After a revert the book's failed, cancelled and interrupted jobs leave the
// queue; its completed and pending jobs and other books' jobs stay. A failed
// revert removes nothing.
TEST_F(RevertFlowTest, UnsuccessfulJobsOfTheBookLeaveTheQueueAfterARevert)
{
    const QUuid other = QUuid::createUuid();
    // Positions matter for the last check: 0, 2 and 5 are this book's failed, cancelled and
    // interrupted jobs. Completed at 1, another book's at 3 and skipped at 4 have to stay.
    jobs = {jobOf(book, QueueJobStatus::failed),    jobOf(book, QueueJobStatus::completed),
            jobOf(book, QueueJobStatus::cancelled), jobOf(other, QueueJobStatus::failed),
            jobOf(book, QueueJobStatus::skipped),   jobOf(book, QueueJobStatus::interrupted)};
    // This job has failed as well, but its origin is a candidate and no longer the book, so it has
    // to stay in the queue.
    QueueJob candidate = jobOf(book, QueueJobStatus::failed);
    candidate.origin = QueueJobOrigin::candidate({});
    jobs.push_back(candidate);

    // The failed revert runs first on the same list. The fake removeJob records ids without
    // touching jobs, so the second run sees every job again.
    outcome = RevertOutcome::of(Kind::saveFailed);
    run();
    EXPECT_TRUE(removed.isEmpty());

    outcome = RevertOutcome::of(Kind::reverted);
    run();
    // The outer parentheses are needed because the macro would otherwise split its arguments at
    // the commas inside the braces.
    EXPECT_EQ(removed, (QList<QUuid>{jobs[0].id, jobs[2].id, jobs[5].id}));
}

// While one revert waits, a second request changes nothing and shows nothing.
TEST_F(RevertFlowTest, ASecondRequestWhileOneRunsIsIgnored)
{
    // With another book open the flow has to switch first, and the closed gate holds it there, so
    // the first revert is surely still running when the second is requested.
    open = QUuid::createUuid();
    switchGate.emplace();
    const AsyncTask<> first = revertToImport(services(), book, QStringLiteral("Dune"));
    EXPECT_TRUE(isReverting());
    const AsyncTask<> second = revertToImport(services(), book, QStringLiteral("Dune"));
    // The ignored request is finished on return, without the event loop turning, and the switch
    // count shows it asked for nothing.
    EXPECT_TRUE(second.isDone());
    EXPECT_EQ(switchedTo.size(), 1);

    // The fake already made the requested book the open one when the switch was called, so after
    // this result the first flow passes its check and goes on to the question.
    switchGate->open(ActiveBookCoordinator::SwitchResult::of(SwitchKind::switched));
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.isDone(); }, workBoundMs));
    EXPECT_FALSE(isReverting());
    EXPECT_EQ(confirmations.size(), 1);
    EXPECT_EQ(reverted, QList<QUuid>{book});
    EXPECT_TRUE(failures.isEmpty());
}

// None of the service functions is set here. The flow has to notice that before calling one, and
// ends at once without an alert.
TEST_F(RevertFlowTest, WithoutALibraryNothingHappens)
{
    RevertServices none;
    const AsyncTask<> task = revertToImport(none, book, QStringLiteral("Dune"));
    EXPECT_TRUE(task.isDone());
    EXPECT_FALSE(isReverting());
    EXPECT_TRUE(confirmations.isEmpty());
    EXPECT_TRUE(failures.isEmpty());
}

// The failure alert's texts follow the interface language.
TEST_F(RevertFlowTest, FailureTextsComeFromTheActiveLanguage)
{
    // The numbered placeholders appear in reverse: %1$d is the unreadable count and %2$d the
    // total, so 1 and 4 give "4 Dateien, davon 1 unlesbar." A translation can thus order them as
    // its grammar needs.
    Localization::shared().registerTable("de", {{"library.revert.failed.title", "Zurücksetzen fehlgeschlagen"},
                                                {"library.revert.error.partiallyUnreadable",
                                                 "%2$d Dateien, davon %1$d unlesbar."}});
    Localization::shared().setLanguage("de");
    const LibraryFlowAlert::Texts texts = revertFailureTexts(RevertOutcome{Kind::partiallyUnreadable, 0, {}, 1, 4});
    // The localization object is shared by the whole process, so English is restored before the
    // checks and later tests find their expected texts. The strings in texts were already made and
    // keep their German wording.
    Localization::shared().setLanguage("en");
    EXPECT_EQ(texts.message, "Zurücksetzen fehlgeschlagen");
    EXPECT_EQ(texts.informative, "4 Dateien, davon 1 unlesbar.");
    EXPECT_FALSE(texts.warning);
}

} // namespace revert_flow_test
