/*
 * Turns queue snapshots into the words, ring and glyph of the slot under the books column, and
 * checks them at two levels. The first test passes hand-built snapshots straight to
 * LibraryQueueSlotLook::of and compares the result with a table. The second pushes snapshots
 * through a LibraryQueueFeed into a shown LibraryBooksColumn, then reads the slot and clicks it.
 * The column test depends on the order of its steps: one click counter runs through it, and the
 * language is switched for the whole process and then set back.
 */
#include "ColumnsFixture.h"
#include "platform/Localization.h"

#include "ui/library/columns/LibraryBooksColumn.h"
#include "ui/library/columns/LibraryQueueSlot.h"

#include <QHBoxLayout>

#include <gtest/gtest.h>

using SlotState = LibraryQueueSlotLook::State;
using columns_test::bookJob;

namespace {

// Each job gets a fresh random book id, so no two jobs in a list belong to the same book. The
// double is progress as a fraction from 0 to 1.
std::vector<QueueJob> jobsOf(std::initializer_list<std::pair<QueueJobStatus, double>> list)
{
    std::vector<QueueJob> jobs;
    for (const auto& [status, progress] : list)
        jobs.push_back(bookJob(QUuid::createUuid(), status, progress));
    return jobs;
}

TEST(LibraryQueueSlot, StatesTextsTooltipsAndSpokenValues)
{
    using S = QueueJobStatus;
    struct Case {
        const char* name;
        LibraryQueueSnapshot queue;
        SlotState state;
        QString text;
        QString tooltip;
        QString spoken;
        // Progress as a raw fraction, not rounded like the spoken percentage: 0.456 stays 0.456
        // here while the spoken value says 46%.
        double ring;
        std::optional<LibraryGlyphs::Glyph> glyph;
    };
    const auto building = [] {
        LibraryQueueSnapshot q;
        q.jobs = jobsOf({{S::completed, 1}, {S::running, 0.456}, {S::pending, 0}, {S::pending, 0}, {S::pending, 0}});
        q.isProcessing = true;
        // Position and total are fields of their own, set beside the job list. "2 of 5" comes from
        // these two numbers, and the later copies with fewer jobs still read "2 of 5".
        q.runPosition = 2;
        q.runTotal = 5;
        return q;
    }();
    // A halt message alone does not mean paused. isProcessing is still true in this copy, so
    // building has to win.
    auto buildingHalted = building;
    buildingHalted.haltMessage = QStringLiteral("Disk full");
    auto between = building;
    // No job is running here although isProcessing is true. The slot must stay on building and
    // report 0%, not fall back to idle.
    between.jobs = jobsOf({{S::completed, 1}, {S::pending, 0}});
    auto eighth = building;
    // 0.125 is exact in binary, so 12.5% is a true tie. The expected 13% pins rounding halves up;
    // rounding to even would give 12%.
    eighth.jobs = jobsOf({{S::running, 0.125}});
    LibraryQueueSnapshot paused;
    paused.jobs = jobsOf({{S::pending, 0}});
    paused.haltMessage = QStringLiteral("The destination is read-only.");
    LibraryQueueSnapshot idle;
    idle.jobs = jobsOf({{S::pending, 0}, {S::pending, 0}, {S::pending, 0}});
    LibraryQueueSnapshot single;
    single.singleExportActive = true;
    single.singleExportProgress = 0.3;
    auto singleTwoPending = single;
    // Both texts reach 3 by different routes. "1 of 3" is the running export plus two pending
    // jobs, leaving out the failed one; "3 jobs" is the length of the list, failed one included.
    singleTwoPending.jobs = jobsOf({{S::pending, 0}, {S::pending, 0}, {S::failed, 0}});
    LibraryQueueSnapshot done;
    // "3 of 4" is the first number over the sum of the four: 3 + 0 + 0 + 1. In the next summary
    // the 1 moves to the second place, which keeps the text but changes the glyph to a warning.
    done.lastRunSummary = QueueRunSummary{3, 0, 0, 1};
    auto doneFailed = done;
    doneFailed.lastRunSummary = QueueRunSummary{3, 1, 0, 0};
    auto seen = done;
    // A seen summary no longer holds the slot on finished. What is left in the job list then
    // decides: hidden when it is empty, idle when a job remains.
    seen.runSummarySeen = true;
    auto seenWithJobs = seen;
    seenWithJobs.jobs = jobsOf({{S::completed, 1}});

    const QString show = "Show the build queue";
    const std::vector<Case> cases{
        {"nothing", {}, SlotState::hidden, "", "", "", 0, std::nullopt},
        {"building", building, SlotState::building, "2 of 5", QString::fromUtf8("Build queue \u2014 building 2 of 5"),
         "building 2 of 5, 46%", 0.456, std::nullopt},
        {"building wins over a halt", buildingHalted, SlotState::building, "2 of 5",
         QString::fromUtf8("Build queue \u2014 building 2 of 5"), "building 2 of 5, 46%", 0.456, std::nullopt},
        {"between two jobs", between, SlotState::building, "2 of 5", QString::fromUtf8("Build queue \u2014 building 2 of 5"),
         "building 2 of 5, 0%", 0, std::nullopt},
        {"an eighth", eighth, SlotState::building, "2 of 5", QString::fromUtf8("Build queue \u2014 building 2 of 5"),
         "building 2 of 5, 13%", 0.125, std::nullopt},
        {"paused", paused, SlotState::paused, "", "The destination is read-only.",
         "queue paused: The destination is read-only.", 0, LibraryGlyphs::Glyph::warningOutline},
        {"idle", idle, SlotState::idle, "", show, "3 jobs", 0, LibraryGlyphs::Glyph::listBulletCircle},
        {"single export", single, SlotState::singleExport, "1 of 1", show, "0 jobs", 0.3, std::nullopt},
        {"single export, two pending", singleTwoPending, SlotState::singleExport, "1 of 3", show, "3 jobs", 0.3, std::nullopt},
        {"done", done, SlotState::finished, QString::fromUtf8("Done \u00B7 3 of 4"), show, "0 jobs", 0,
         LibraryGlyphs::Glyph::checkCircle},
        {"done with a failure", doneFailed, SlotState::finished, QString::fromUtf8("Done \u00B7 3 of 4"), show, "0 jobs", 0,
         LibraryGlyphs::Glyph::warningOutline},
        {"seen, empty list", seen, SlotState::hidden, "", "", "", 0, std::nullopt},
        {"seen, jobs left", seenWithJobs, SlotState::idle, "", show, "1 job", 0, LibraryGlyphs::Glyph::listBulletCircle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto look = LibraryQueueSlotLook::of(c.queue);
        EXPECT_EQ(look.state, c.state);
        // For a hidden slot only the state is compared, so the blank texts in those rows are
        // fillers and not expectations.
        if (c.state == SlotState::hidden)
            continue;
        EXPECT_EQ(look.text, c.text);
        EXPECT_EQ(look.tooltip, c.tooltip);
        EXPECT_EQ(look.accessibleValue, c.spoken);
        // The ring belongs to the two states with work under way. It must show even at progress 0,
        // as in the case between two jobs.
        EXPECT_EQ(look.showsRing, c.state == SlotState::building || c.state == SlotState::singleExport);
        EXPECT_DOUBLE_EQ(look.ringProgress, c.ring);
        EXPECT_EQ(look.glyph, c.glyph);
        // Orange is kept for a paused queue. A finished run with a failure has the same warning
        // glyph but stays in the secondary colour.
        EXPECT_EQ(look.glyphColor, c.state == SlotState::paused ? LibraryQueueSlotLook::GlyphColor::orange
                                                             : LibraryQueueSlotLook::GlyphColor::secondary);
    }
}

// Members are destroyed in reverse order, so the column goes before the feed, library and settings
// it was given pointers to, and the temporary folder goes last.
class LibraryQueueSlotColumnTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings = std::make_unique<QSettings>(dir.filePath("prefs.ini"), QSettings::IniFormat);
        // The hook has to be set before the column is made, because the hooks are passed to its
        // constructor.
        hooks.showQueueWindow = [this] { ++queueWindowShown; };
        column = std::make_unique<LibraryBooksColumn>(
            LibraryBooksColumn::Services{library.store.get(), &feed, nullptr, settings.get()}, LibrarySidebarActions{}, hooks);
        column->resize(280, 120);
        // Qt reports a child as visible only when its parents are shown, so the visibility checks
        // need this.
        column->show();
    }

    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    columns_test::Library library;
    LibraryQueueFeed feed;
    LibraryBooksColumnHooks hooks;
    std::unique_ptr<LibraryBooksColumn> column;
    int queueWindowShown = 0;
};

TEST_F(LibraryQueueSlotColumnTest, TheBarShowsEachStateAndTheClickGoesWhereItShould)
{
    // Hidden: a 1 x 24 placeholder keeps the bar's layout.
    EXPECT_FALSE(column->queueSlot()->isVisible());
    EXPECT_TRUE(column->queueSlotPlaceholder()->isVisible());
    EXPECT_EQ(column->queueSlotPlaceholder()->size(), QSize(1, 24));
    columns_test::grab(*column, "slot-hidden");

    LibraryQueueSnapshot q;
    q.jobs = jobsOf({{QueueJobStatus::completed, 1}, {QueueJobStatus::running, 0.456}, {QueueJobStatus::pending, 0}});
    q.isProcessing = true;
    q.runPosition = 2;
    q.runTotal = 5;
    // The checks follow with no turn of the event loop, so the column has to update its slot
    // during this call.
    feed.setSnapshot(q);
    EXPECT_TRUE(column->queueSlot()->isVisible());
    EXPECT_FALSE(column->queueSlotPlaceholder()->isVisible());
    EXPECT_EQ(column->queueSlot()->toolTip(), QString::fromUtf8("Build queue \u2014 building 2 of 5"));
    columns_test::grab(*column, "slot-building");
    column->queueSlot()->click();
    EXPECT_EQ(queueWindowShown, 1);

    // Clearing this flag matters: with it still set, the halt message would lose to building.
    q.isProcessing = false;
    q.haltMessage = QStringLiteral("Out of space");
    feed.setSnapshot(q);
    EXPECT_EQ(column->queueSlot()->toolTip(), "Out of space");
    columns_test::grab(*column, "slot-paused");

    // A single export: the click raises "export.window".
    QWidget exportWindow;
    // The click finds the window by this object name. It has not been shown yet, so its becoming
    // visible proves that the click raised it.
    exportWindow.setObjectName(QStringLiteral("export.window"));
    exportWindow.resize(200, 100);
    LibraryQueueSnapshot single;
    single.singleExportActive = true;
    single.singleExportProgress = 0.5;
    single.jobs = jobsOf({{QueueJobStatus::pending, 0}, {QueueJobStatus::pending, 0}});
    feed.setSnapshot(single);
    EXPECT_EQ(column->queueSlot()->look().text, "1 of 3");
    columns_test::grab(*column, "slot-single-export");
    column->queueSlot()->click();
    EXPECT_TRUE(exportWindow.isVisible());
    // Still 1 from the earlier click: raising the export window must not open the queue window as
    // well.
    EXPECT_EQ(queueWindowShown, 1);
    // Without the window, the Build Queue window opens instead.
    exportWindow.setObjectName(QString());
    // The snapshot is still the single export. Only the window's name has changed, so this covers
    // the fallback within the same state.
    column->queueSlot()->click();
    EXPECT_EQ(queueWindowShown, 2);

    LibraryQueueSnapshot done;
    done.lastRunSummary = QueueRunSummary{3, 0, 0, 1};
    feed.setSnapshot(done);
    EXPECT_EQ(column->queueSlot()->look().text, QString::fromUtf8("Done \u00B7 3 of 4"));
    columns_test::grab(*column, "slot-done");
    // A live language switch rewrites the slot's words, and back.
    Localization::shared().setLanguage(QStringLiteral("ru"));
    // No new snapshot was sent, so the slot must rebuild its words from the one it already has.
    EXPECT_EQ(column->queueSlot()->look().text,
              QString::fromUtf8("\u0413\u043E\u0442\u043E\u0432\u043E \u00B7 3 \u0438\u0437 4"));
    // The language is shared by the whole process, so leaving it switched would break English
    // expectations in tests that run later.
    Localization::shared().setLanguage(QStringLiteral("en"));
    EXPECT_EQ(column->queueSlot()->look().text, QString::fromUtf8("Done \u00B7 3 of 4"));
}

} // namespace
