/*
 * Pins down small decisions of the app's controllers and services by calling them directly,
 * without opening a window: the wording of the batch queueing summary, the choice of feed address,
 * the postponed relaunch, the review prompt and one key combination. Most checks are plain input
 * and output. The relaunch test is a sequence instead, in which a busy state that the updater
 * polls through a callback decides when a stored handler may run.
 */
#include "Eventually.h"
#include "app/AppController.h"
#include "app/BuildAllEdited.h"
#include "app/ReviewPromptService.h"
#include "app/SoftwareUpdater.h"
#include "ui/DiagnosticLogWindow.h"

#include <QKeyEvent>
#include <QTest>
#include <gtest/gtest.h>

TEST(BuildAllEdited, SummarySaysWhatWasQueuedAndWhatWasSkipped)
{
    using BuildAllEdited::EnqueueTally;
    EXPECT_EQ(BuildAllEdited::menuTitle(0), QStringLiteral("Build All Edited (0)"));
    // Everything queued: no alert.
    EXPECT_FALSE(BuildAllEdited::summaryText(EnqueueTally{3, 0, 0, false}, 3, 0, 0));
    // The last argument feeds the missing-files sentence and the one before it the record
    // sentence; the third tally field counts unreadable books. A part whose count is 0 is left
    // out.
    EXPECT_EQ(BuildAllEdited::summaryText(EnqueueTally{2, 0, 0, false}, 2, 0, 1),
              QStringLiteral("Queued 2. 1 skipped — its audio files are missing or on a disconnected drive."));
    EXPECT_EQ(BuildAllEdited::summaryText(EnqueueTally{1, 0, 2, false}, 3, 1, 1),
              QStringLiteral("Queued 1. 1 skipped — its audio files are missing or on a disconnected drive. "
                             "1 skipped — that library record needs attention. 2 could not be read."));
    // The destination panel dismissed at the second of four books.
    EXPECT_EQ(BuildAllEdited::summaryText(EnqueueTally{1, 0, 0, true}, 4, 0, 0),
              QStringLiteral("Queued 1 of 4 books. The rest need a destination folder — nothing else was added."));
    // The second tally field is taken off the total, 4 - 1 = 3. Only the first 18 characters are
    // compared, so the rest of the sentence is not checked here.
    EXPECT_EQ(BuildAllEdited::summaryText(EnqueueTally{1, 1, 0, true}, 4, 0, 0)->left(18),
              QStringLiteral("Queued 1 of 3 book"));
}

TEST(SoftwareUpdater, FeedAddressFallsBackToTheDefault)
{
    EXPECT_EQ(SoftwareUpdater::feedAddress(QStringLiteral("https://example.org/feed.xml")),
              QStringLiteral("https://example.org/feed.xml"));
    EXPECT_EQ(SoftwareUpdater::feedAddress(QVariant()), QString::fromLatin1(SoftwareUpdater::defaultFeedAddress));
    // A QVariant holding 42 would convert to the string "42", so the stored value's type has to be
    // checked, not just its text.
    EXPECT_EQ(SoftwareUpdater::feedAddress(QVariant(42)), QString::fromLatin1(SoftwareUpdater::defaultFeedAddress));
}

TEST(SoftwareUpdater, RelaunchWaitsUntilNothingRunsAndKeepsOnlyTheNewest)
{
    SoftwareUpdater updater;
    std::optional<QuitWarning::Mode> busy;
    // The lambda captures by reference, so later changes to busy reach the updater without another
    // call.
    updater.setBusyState([&] { return busy; });
    int relaunched = 0;
    EXPECT_FALSE(updater.shouldPostponeRelaunch([&] { ++relaunched; }));
    EXPECT_EQ(relaunched, 0); // the caller relaunches itself

    busy = QuitWarning::Mode::queueRun;
    int older = 0;
    EXPECT_TRUE(updater.shouldPostponeRelaunch([&] { ++older; }));
    // The second postponed handler replaces the first, which is why older stays 0 to the end.
    EXPECT_TRUE(updater.shouldPostponeRelaunch([&] { ++relaunched; }));
    updater.recheck();
    EXPECT_EQ(relaunched, 0);
    busy.reset();
    // No recheck() call follows before the wait, so the relaunch must come from the updater's own
    // timer.
    updater.setRecheckIntervalMs(20);
    ASSERT_EVENTUALLY_EQ(relaunched, 1);
    EXPECT_EQ(older, 0);
    EXPECT_FALSE(updater.hasPendingRelaunch());
    // A handler that has run is dropped; one kept by mistake would raise the count to 2.
    updater.recheck();
    EXPECT_EQ(relaunched, 1);
}

TEST(ReviewPrompt, StaysInertInThisBuild)
{
    EXPECT_EQ(ReviewPromptService::peakFromRawValue(2), ReviewPromptService::Peak::chapteredBook);
    EXPECT_FALSE(ReviewPromptService::peakFromRawValue(0));
    EXPECT_FALSE(ReviewPromptService::peakFromRawValue(5));
    ReviewPromptService::shared().notePeak(ReviewPromptService::Peak::exportSuccess);
    EXPECT_FALSE(ReviewPromptService::shared().pendingPeak());
}

TEST(DiagnosticLogShortcut, OnlyTheLogWindowsOwnCombinationOpensTheLog)
{
    const Qt::KeyboardModifiers exact = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;
    EXPECT_EQ(QKeySequence(exact | Qt::Key_0), DiagnosticLogWindow::shortcut());
    struct KeyCase {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        // Two rows below differ only in this value, so it alone decides whether ")" counts as the
        // digit key.
        quint32 scanCode;
        bool opens;
    };
    const KeyCase cases[] = {
        {Qt::Key_0, exact, 0, true},
        // A layout that gives ")" for Shift+0: the digit-row key still counts.
        {Qt::Key_ParenRight, exact, 19, true},
        {Qt::Key_ParenRight, exact, 0, false},
        {Qt::Key_0, exact | Qt::MetaModifier, 0, false},
        {Qt::Key_0, exact | Qt::KeypadModifier, 0, false},
        {Qt::Key_0, Qt::ControlModifier | Qt::AltModifier, 0, false},
        {Qt::Key_0, Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier, 0, false},
        {Qt::Key_1, exact, 0, false},
    };
    for (const KeyCase& c : cases) {
        const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, c.scanCode, 0, 0);
        EXPECT_EQ(AppController::isDiagnosticLogShortcut(event), c.opens) << int(c.key) << " " << int(c.modifiers);
    }
}
