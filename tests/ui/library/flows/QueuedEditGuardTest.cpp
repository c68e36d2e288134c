/*
 * Runs the guard that decides whether files may be added to a book whose build is queued. The
 * fixture hands it settings and a queue controller through one Environment, and the alerts are
 * recorded and answered by the test instead of a user. Tests first enqueue a job, then publish a
 * changed job list to set its state, then ask the guard. They compare its answer, the alerts it
 * raised and the jobs left in the queue.
 */
#include "FlowTestSupport.h"

#include "ui/library/flows/QueuedEditGuard.h"

#include <gtest/gtest.h>

namespace queued_edit_guard_test {

using flows_test::QueueBench;
using flows_test::RecordedAlerts;

class QueuedEditGuardTest : public ::testing::Test {
protected:
    QueuedEditGuardTest() : settings(prefs.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat)
    {
        // With the library off the guard lets edits through without asking, so it has to be on
        // here or the blocking cases could not occur.
        settings.setValue(QStringLiteral("library.enabled"), true);
        environment.settings = &settings;
        environment.queue = queue.controller;
    }

    // True means the edit must not go ahead. The default title is the one the expected alert texts
    // are filled with.
    bool blocks(bool alreadyConfirmed, std::optional<QString> title = QStringLiteral("Dune"))
    {
        return QueuedEditGuard::blocksEdit(environment, book, title, alreadyConfirmed);
    }

    // Declared before the settings because the constructor builds their path from this directory.
    // Destruction runs in reverse, so the settings are gone before the directory is deleted.
    QTemporaryDir prefs;
    QSettings settings;
    QueueBench queue;
    QueuedEditGuard::Environment environment;
    RecordedAlerts alerts;
    const QUuid book = QUuid::createUuid();
};

const QString buildingTitle = QStringLiteral("\u201C%1\u201D is being built right now");
const QString offerTitle = QStringLiteral("\u201C%1\u201D is waiting to be built");

// Every way through the table: the answer, the alert shown (if any) and
// whether the book's waiting job left the queue.
TEST_F(QueuedEditGuardTest, TheTableDecidesTheAnswerTheAlertAndTheRemoval)
{
    // With empty, no job is enqueued at all; the other three are turned into the status of one
    // enqueued job.
    enum class Queue { empty, pending, running, failed };
    struct Case {
        const char* name;
        Queue queue;
        bool libraryOn;
        bool alreadyConfirmed;
        // Loaded as the answer to an alert, so it has no effect in rows that show none. The last
        // row sets it to false and still expects the removal, which shows that an earlier
        // confirmation replaces the question.
        bool userAccepts;
        bool blocks;
        QString alert; // the message of the one alert shown; empty: none
        bool removed;
    };
    const std::vector<Case> cases = {
        {"library off", Queue::pending, false, false, true, false, {}, false},
        {"not in the queue", Queue::empty, true, false, true, false, {}, false},
        {"failed build", Queue::failed, true, false, true, false, {}, false},
        {"running", Queue::running, true, false, true, true, buildingTitle.arg("Dune"), false},
        {"running, already confirmed", Queue::running, true, true, true, true, buildingTitle.arg("Dune"), false},
        {"pending, offer cancelled", Queue::pending, true, false, false, true, offerTitle.arg("Dune"), false},
        {"pending, offer accepted", Queue::pending, true, false, true, false, offerTitle.arg("Dune"), true},
        {"pending, already confirmed", Queue::pending, true, true, false, false, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new queue for every row keeps jobs[0] below the row's own job. The environment has to
        // be pointed at it before the guard is called.
        QueueBench bench;
        environment.queue = bench.controller;
        settings.setValue(QStringLiteral("library.enabled"), c.libraryOn);
        // Without this, alerts from earlier rows would count towards the single one expected
        // below.
        alerts.asked.clear();
        alerts.answers = {c.userAccepts};
        std::optional<QUuid> job;
        if (c.queue != Queue::empty) {
            job = bench.enqueue(book);
            const QueueJobStatus shown = c.queue == Queue::running ? QueueJobStatus::running
                : c.queue == Queue::failed                         ? QueueJobStatus::failed
                                                                   : QueueJobStatus::pending;
            // This changes the job list the controller publishes, which is what the guard's answer
            // follows.
            bench.publish([&](std::vector<QueueJob>& jobs) { jobs[0].status = shown; });
        }

        EXPECT_EQ(blocks(c.alreadyConfirmed), c.blocks);

        if (c.alert.isEmpty()) {
            EXPECT_TRUE(alerts.asked.empty());
        } else {
            // An assertion that stops the test, since the next line indexes the first alert.
            ASSERT_EQ(alerts.asked.size(), 1u);
            EXPECT_EQ(alerts.asked[0].message, c.alert);
        }
        if (job) {
            if (c.removed)
                EXPECT_TRUE(bench.waitUntilRemoved(*job));
            else {
                // Pending events run first, so that a removal wrongly asked for has a chance to
                // show before the job is looked up.
                QCoreApplication::processEvents();
                EXPECT_TRUE(bench.serviceHasJob(*job));
            }
        }
    }
}

TEST_F(QueuedEditGuardTest, WithoutABookOrAQueueNothingIsGuarded)
{
    // A waiting job is present, so the false answers below come from the missing book and not from
    // an empty queue.
    queue.enqueue(book);
    EXPECT_FALSE(QueuedEditGuard::blocksEdit(environment, std::nullopt, QStringLiteral("Dune"), false));
    EXPECT_FALSE(QueuedEditGuard::isQueued(environment, std::nullopt));
    environment.queue = nullptr;
    EXPECT_FALSE(blocks(false));
    EXPECT_FALSE(QueuedEditGuard::isQueued(environment, book));
    EXPECT_TRUE(alerts.asked.empty());
}

// Only a waiting book counts as queued; a running one does not, nor any book
// while the library is off.
TEST_F(QueuedEditGuardTest, IsQueuedMeansWaiting)
{
    EXPECT_FALSE(QueuedEditGuard::isQueued(environment, book));
    queue.enqueue(book);
    EXPECT_TRUE(QueuedEditGuard::isQueued(environment, book));
    queue.publish([](std::vector<QueueJob>& jobs) { jobs[0].status = QueueJobStatus::running; });
    EXPECT_FALSE(QueuedEditGuard::isQueued(environment, book));
    queue.publish();
    // The environment points at this same settings object, so the guard sees the change at its
    // next call.
    settings.setValue(QStringLiteral("library.enabled"), false);
    EXPECT_FALSE(QueuedEditGuard::isQueued(environment, book));
}

// The job leaves the list while the offer is open: accepting removes nothing
// (another book's waiting job stays) and the edit goes ahead.
TEST_F(QueuedEditGuardTest, AJobThatLeftTheListWhileTheOfferWasOpenIsNotLookedFor)
{
    const QUuid other = QUuid::createUuid();
    const QUuid ownJob = queue.enqueue(book);
    const QUuid otherJob = queue.enqueue(other);
    alerts.whileOpen = [&](size_t) {
        // The book's job is gone from the list the controller publishes
        // (removed from the Build Queue window, say); the other book's stays.
        queue.publish([&](std::vector<QueueJob>& jobs) {
            // Matched by id, so the other book's job becomes the first in the published list.
            std::erase_if(jobs, [&](const QueueJob& j) { return j.id == ownJob; });
        });
    };
    EXPECT_FALSE(blocks(false));
    ASSERT_EQ(alerts.asked.size(), 1u);
    QCoreApplication::processEvents();
    // The service still holds the job because just the published list lost it. Had the guard asked
    // for a removal by the id it saw before the offer, this job would be gone.
    EXPECT_TRUE(queue.serviceHasJob(ownJob));
    EXPECT_TRUE(queue.serviceHasJob(otherJob));
}

// Both alerts name a book without a title "Untitled Book", and carry their
// own informative texts and buttons.
TEST_F(QueuedEditGuardTest, TheAlertsNameAnUntitledBookAndOfferTheirButtons)
{
    EXPECT_EQ(QueuedEditGuard::displayTitle(std::nullopt), QStringLiteral("Untitled Book"));
    EXPECT_EQ(QueuedEditGuard::displayTitle(QString()), QStringLiteral("Untitled Book"));
    EXPECT_EQ(QueuedEditGuard::displayTitle(QStringLiteral("Dune")), QStringLiteral("Dune"));

    queue.enqueue(book);
    // Cancelling keeps the job in the queue, so it can be published as running for the second
    // alert.
    alerts.answers = {false};
    EXPECT_TRUE(blocks(false, QString()));
    queue.publish([](std::vector<QueueJob>& jobs) { jobs[0].status = QueueJobStatus::running; });
    // The first call passed an empty title and this one passes none; both must lead to the same
    // name in the message.
    EXPECT_TRUE(blocks(false, std::nullopt));
    ASSERT_EQ(alerts.asked.size(), 2u);

    // Alerts are recorded in the order shown: the offer for the waiting job, then the refusal for
    // the running one.
    const LibraryFlowAlert::Question& offer = alerts.asked[0];
    EXPECT_EQ(offer.message, offerTitle.arg("Untitled Book"));
    EXPECT_TRUE(offer.informative.startsWith(QStringLiteral("Adding files would change what the queued build produces.")));
    EXPECT_EQ(offer.firstButton, QStringLiteral("Remove from Queue and Add Files"));
    EXPECT_EQ(offer.secondButton, QStringLiteral("Cancel"));

    const LibraryFlowAlert::Question& refusal = alerts.asked[1];
    EXPECT_EQ(refusal.message, buildingTitle.arg("Untitled Book"));
    EXPECT_TRUE(refusal.informative.startsWith(QStringLiteral("Nothing was added.")));
    EXPECT_EQ(refusal.firstButton, QStringLiteral("OK"));
    // An empty second button means the refusal leaves the user no choice but to acknowledge it.
    EXPECT_TRUE(refusal.secondButton.isEmpty());
}

} // namespace queued_edit_guard_test
