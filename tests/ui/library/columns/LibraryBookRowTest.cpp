/*
 * Tests how a book's row decides what it shows: one status out of several competing conditions,
 * the spoken and tooltip texts, and the values LibraryBooksModel gives out through its roles. The
 * first tests call the static functions of LibraryBookRow with inputs built by hand; the later
 * ones put such inputs into a model and read them back by role. The animation tests give the model
 * a clock that returns a local variable, so time passes only when the test adds to it and fades
 * can be read at exact points.
 */
#include "ColumnsFixture.h"

#include "ui/library/columns/LibraryBookRow.h"
#include "ui/library/columns/LibraryBookRowDelegate.h"
#include "ui/library/columns/LibraryBooksModel.h"

#include <QListView>
#include <QSignalSpy>
#include <gtest/gtest.h>

using RowKind = LibraryRowStatus::Kind;
using RowReach = SourceReachability::Status;

namespace {

// No status gives no badge at all, which is a different input from a badge whose job completed,
// was cancelled or was skipped. The status table relies on the default progress of 0.25.
std::optional<LibraryBookBadge> rowBadge(std::optional<QueueJobStatus> status, double progress = 0.25,
                                         std::optional<QString> message = std::nullopt)
{
    if (!status)
        return std::nullopt;
    return LibraryBookBadge{*status, progress, message};
}

// One line of the decision table: the conditions that hold together and the kind that must win.
// editedSinceBuild is not passed on as a flag; it becomes a revision number ahead of the built
// one.
struct StatusCase {
    const char* name;
    bool attention;
    std::optional<QueueJobStatus> badge;
    RowReach reach;
    bool justBuilt;
    bool built;
    bool editedSinceBuild;
    RowKind expected;
};

// Many cases set several conditions at once, so the table pins the order of the rules: the
// attention flag, then a failed or interrupted job, then a pending or running one, then
// reachability, then just built, and last edited or up to date. A rule moved up or down makes one
// of the mixed cases fail under its own name.
TEST(LibraryBookRowStatus, TheFirstMatchingRuleDecides)
{
    using S = QueueJobStatus;
    const std::vector<StatusCase> cases{
        {"attention beats a failed job", true, S::failed, RowReach::reachable, false, true, false, RowKind::needsAttention},
        {"attention beats offline", true, std::nullopt, RowReach::offline, false, true, false, RowKind::needsAttention},
        {"failed beats reachability", false, S::failed, RowReach::offline, false, true, false, RowKind::failed},
        {"interrupted is failed, even missing", false, S::interrupted, RowReach::missing, true, false, true, RowKind::failed},
        {"pending", false, S::pending, RowReach::reachable, false, false, true, RowKind::queued},
        {"pending beats just built", false, S::pending, RowReach::reachable, true, true, false, RowKind::queued},
        {"running", false, S::running, RowReach::reachable, true, true, true, RowKind::building},
        // A book in the queue says so whatever its sources: its job is what happens to it now.
        {"running, also offline", false, S::running, RowReach::offline, false, true, false, RowKind::building},
        {"pending, also missing", false, S::pending, RowReach::missing, false, false, true, RowKind::queued},
        {"completed badge counts as none", false, S::completed, RowReach::reachable, true, true, true, RowKind::justBuilt},
        {"cancelled badge, edited", false, S::cancelled, RowReach::reachable, false, true, true, RowKind::edited},
        {"skipped badge, current", false, S::skipped, RowReach::reachable, false, true, false, RowKind::upToDate},
        {"just built beats edited", false, std::nullopt, RowReach::reachable, true, true, true, RowKind::justBuilt},
        {"edited", false, std::nullopt, RowReach::reachable, false, false, true, RowKind::edited},
        {"up to date", false, std::nullopt, RowReach::reachable, false, true, false, RowKind::upToDate},
        {"offline", false, std::nullopt, RowReach::offline, true, true, false, RowKind::offline},
        {"missing, never built", false, std::nullopt, RowReach::missing, false, false, false, RowKind::missing},
        {"missing, edited after the build", false, std::nullopt, RowReach::missing, false, true, true, RowKind::missing},
        {"missing, build current", false, std::nullopt, RowReach::missing, false, true, false, RowKind::builtSourcesRemoved},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryBookRowInputs inputs;
        // An edited book has revision 3 against built revision 2, a current one 2 against 2. The
        // case "missing, never built" has equal revisions but no build date and must still be
        // missing, so equal revisions alone do not make a build current.
        inputs.summary = columns_test::summary({.title = "T", .revision = c.editedSinceBuild ? 3 : 2,
                                                .builtRevision = 2, .built = c.built, .needsAttention = c.attention});
        inputs.reachability = c.reach;
        inputs.queueBadge = rowBadge(c.badge);
        inputs.justBuilt = c.justBuilt;
        const LibraryRowStatus status = LibraryBookRow::status(inputs);
        EXPECT_EQ(status.kind, c.expected);
        // The building status has to carry the badge's progress along unchanged, here rowBadge's
        // default.
        if (c.expected == RowKind::building) {
            EXPECT_EQ(status.progress, 0.25);
        }
        // Dimming follows the resulting kind and not the reachability: an interrupted book with
        // missing sources is failed, and so stays opaque. A current build whose sources are gone
        // is not dimmed either.
        const bool dimmed = c.expected == RowKind::missing || c.expected == RowKind::offline;
        EXPECT_EQ(LibraryBookRow::opacity(status), dimmed ? 0.5 : 1.0);
    }
}

// The kind picks the text, and the badge adds its message only to a failure: "needs attention"
// ignores the "x" of the failed badge below it. A message that is present but empty gives plain
// "build failed" without a colon. Progress is rounded, 0.375 to 38%, and not capped, so 1.2 reads
// 120%.
TEST(LibraryBookRowStatus, SpokenValues)
{
    using S = QueueJobStatus;
    struct Case {
        LibraryRowStatus status;
        std::optional<LibraryBookBadge> badge;
        QString expected;
    };
    const std::vector<Case> cases{
        {{RowKind::building, 0.375}, rowBadge(S::running, 0.375), "building, 38%"},
        {{RowKind::building, 0}, rowBadge(S::running, 0), "building, 0%"},
        {{RowKind::building, 1.2}, rowBadge(S::running, 1.2), "building, 120%"},
        {{RowKind::failed}, rowBadge(S::failed, 0, QStringLiteral("Disk full")), "build failed: Disk full"},
        {{RowKind::failed}, rowBadge(S::interrupted, 0, QString()), "build failed"},
        {{RowKind::needsAttention}, rowBadge(S::failed, 0, QStringLiteral("x")), "needs attention"},
        {{RowKind::upToDate}, std::nullopt, "up to date"},
        {{RowKind::edited}, std::nullopt, "edited, not built yet"},
        {{RowKind::queued}, rowBadge(S::pending), "queued"},
        {{RowKind::missing}, std::nullopt, "source files missing"},
        {{RowKind::offline}, std::nullopt, "volume offline"},
        {{RowKind::justBuilt}, std::nullopt, "built just now"},
        {{RowKind::builtSourcesRemoved}, std::nullopt, "built; source files no longer on disk"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LibraryBookRow::accessibleValue(c.status, c.badge), c.expected);
}

// An empty title and an absent one both read "Untitled Book". An author that is present but empty
// counts as none, so the spoken label ends after the title without a stray comma.
TEST(LibraryBookRowStatus, TitlesLabelsAndTooltips)
{
    auto untitled = columns_test::summary({.title = "", .author = QString()});
    EXPECT_EQ(LibraryBookRow::displayTitle(untitled), "Untitled Book");
    EXPECT_EQ(LibraryBookRow::accessibleLabel(untitled), "Untitled Book");
    EXPECT_FALSE(LibraryBookRow::shownAuthor(untitled));
    untitled.title.reset();
    EXPECT_EQ(LibraryBookRow::displayTitle(untitled), "Untitled Book");

    const auto book = columns_test::summary({.title = "Dune", .author = QStringLiteral("Frank Herbert"), .built = true});
    EXPECT_EQ(LibraryBookRow::accessibleLabel(book), "Dune, Frank Herbert");
    // The whole tooltip is compared with LibraryBookRow's own date text, and only the time of day
    // is checked literally, since the rest of the date's form is not this test's concern.
    EXPECT_EQ(LibraryBookRow::tooltip(book), "Built " + LibraryBookRow::builtDateText(*book.builtAt));
    EXPECT_TRUE(LibraryBookRow::tooltip(book).contains(QStringLiteral("10:30")));
    EXPECT_EQ(LibraryBookRow::tooltip(columns_test::summary({.title = "New"})), "Never built");
}

TEST(LibraryBookRowStatus, PercentRoundsHalvesAwayFromZero)
{
    // 0.125 is exact in binary, so 12.5 is a true half: it must go to 13, where rounding halves to
    // even would give 12. The negative value mirrors it, going to -13 and not to -12.
    EXPECT_EQ(LibraryBookRow::percent(0.125), 13);
    EXPECT_EQ(LibraryBookRow::percent(0.456), 46);
    EXPECT_EQ(LibraryBookRow::percent(-0.125), -13);
    // Converting NaN to an integer is undefined in C++, so percent has to catch it before the
    // conversion; the agreed answer is 0.
    EXPECT_EQ(LibraryBookRow::percent(std::nan("")), 0);
}

// One row per status, grabbed for a look.
TEST(LibraryBookRowStatus, OneRowPerStatusInAGrab)
{
    using S = QueueJobStatus;
    struct Row {
        const char* title;
        RowReach reach;
        std::optional<QueueJobStatus> badge;
        bool justBuilt;
        bool attention;
        bool editedSinceBuild;
    };
    const std::vector<Row> rows{
        {"Building at 40%", RowReach::reachable, S::running, false, false, false},
        {"Up to date", RowReach::reachable, std::nullopt, false, false, false},
        {"Edited", RowReach::reachable, std::nullopt, false, false, true},
        {"Queued", RowReach::reachable, S::pending, false, false, false},
        {"Failed", RowReach::reachable, S::failed, false, false, false},
        {"Needs attention", RowReach::reachable, std::nullopt, false, true, false},
        {"Missing", RowReach::missing, std::nullopt, false, false, true},
        {"Offline", RowReach::offline, std::nullopt, false, false, false},
        {"Just built", RowReach::reachable, std::nullopt, true, false, false},
        {"Built, sources removed", RowReach::missing, std::nullopt, false, false, false},
    };
    std::vector<LibraryBookRowInputs> inputs;
    for (const auto& row : rows) {
        LibraryBookRowInputs in;
        // Each of these books has been built, so the Missing row needs revision 3 against the
        // built 2. With equal revisions it would come out as builtSourcesRemoved, as the last row
        // does.
        in.summary = columns_test::summary({.title = row.title, .author = QStringLiteral("An Author"), .revision = row.editedSinceBuild ? 3 : 2,
                                            .builtRevision = 2, .built = true, .needsAttention = row.attention});
        in.reachability = row.reach;
        in.queueBadge = rowBadge(row.badge, 0.4);
        in.justBuilt = row.justBuilt;
        inputs.push_back(in);
    }
    LibraryBooksModel model(nullptr);
    model.setRows(inputs);
    std::vector<RowKind> kinds;
    // The kinds are read through the role and not from LibraryBookRow::status, so the model's own
    // way from inputs to status is what gets tested.
    for (int i = 0; i < model.rowCount(); ++i)
        kinds.push_back(RowKind(model.index(i).data(LibraryBooksModel::StatusKindRole).toInt()));
    EXPECT_EQ(kinds, (std::vector<RowKind>{RowKind::building, RowKind::upToDate, RowKind::edited, RowKind::queued, RowKind::failed,
                                        RowKind::needsAttention, RowKind::missing, RowKind::offline, RowKind::justBuilt,
                                        RowKind::builtSourcesRemoved}));
    // Rows 6 and 7 are Missing and Offline. Row 9 has no sources on disk either, but its build is
    // current, so it keeps full opacity.
    EXPECT_EQ(model.index(6).data(LibraryBooksModel::OpacityRole).toDouble(), 0.5);
    EXPECT_EQ(model.index(7).data(LibraryBooksModel::OpacityRole).toDouble(), 0.5);
    EXPECT_EQ(model.index(9).data(LibraryBooksModel::OpacityRole).toDouble(), 1.0);
    EXPECT_EQ(model.index(0).data(Qt::ToolTipRole).toString().left(6), "Built ");

    QListView view;
    view.setModel(&model);
    // setItemDelegate takes no ownership; the delegate is deleted because the view is its parent.
    view.setItemDelegate(new LibraryBookRowDelegate(&view));
    // High enough for all the rows together, so the grab shows each status without scrolling.
    view.resize(280, LibraryBookRowDelegate::rowHeight * int(rows.size()) + 4);
    view.show();
    const QImage image = view.grab().toImage();
    // The picture is for a person to look at; the test itself asks only that something was drawn
    // into an image.
    image.save(QDir(columns_test::grabFolder()).filePath("rows-every-status.png"));
    EXPECT_FALSE(image.isNull());
}

} // namespace

namespace {

// A change of the badge's status fades the new badge in over 200 on the test's clock: opacity 0 at
// the change, 0.5 after 100, 1 after 200. A change of progress alone takes the same time but moves
// the ring and leaves the opacity at 1.
TEST(LibraryBookRowStatus, BadgeChangesFadeInUnlessMotionIsReduced)
{
    // The model reads this variable through its clock, so a fade stands still between two
    // additions and can be asked for its exact value.
    qint64 now = 1000;
    LibraryBooksModel model(nullptr);
    model.setClock([&] { return now; });
    LibraryBookRowInputs row;
    row.summary = columns_test::summary({.title = "T"});
    row.queueBadge = LibraryBookBadge{QueueJobStatus::pending, 0, std::nullopt};
    model.setRows({row});
    const auto opacity = [&] { return model.index(0).data(LibraryBooksModel::BadgeOpacityRole).toDouble(); };
    const auto progress = [&] { return model.index(0).data(LibraryBooksModel::ProgressRole).toDouble(); };
    EXPECT_EQ(opacity(), 1.0); // a new row shows its badge at once

    row.queueBadge = LibraryBookBadge{QueueJobStatus::running, 0.2, std::nullopt};
    model.setRows({row});
    EXPECT_EQ(opacity(), 0.0);
    now += 100;
    EXPECT_NEAR(opacity(), 0.5, 1e-9);
    now += 100;
    EXPECT_EQ(opacity(), 1.0);
    // The fade has reached its end, and the false return says that nothing is left to advance.
    EXPECT_FALSE(model.advanceAnimations());

    // A progress step moves the ring from where it was; the badge stays opaque.
    row.queueBadge->progress = 0.6;
    model.setRows({row});
    EXPECT_NEAR(progress(), 0.2, 1e-9);
    EXPECT_EQ(opacity(), 1.0);
    now += 100;
    // Halfway from 0.2 to 0.6: 0.2 + 0.5 × 0.4 = 0.4.
    EXPECT_NEAR(progress(), 0.4, 1e-9);
    now += 100;
    EXPECT_NEAR(progress(), 0.6, 1e-9);
    model.advanceAnimations();

    // From here the clock is not moved again. The step from a running badge to just built must
    // read opacity 1 straight after setRows, where the earlier step from pending to running read
    // 0.
    model.setReduceMotion(true);
    row.queueBadge.reset();
    row.justBuilt = true;
    model.setRows({row});
    EXPECT_EQ(opacity(), 1.0);
    EXPECT_EQ(RowKind(model.index(0).data(LibraryBooksModel::StatusKindRole).toInt()), RowKind::justBuilt);
}

} // namespace

namespace {

// The queue's marks set in place show what the whole rows set anew show, the
// badge animations included, and redraw only the rows between the first and
// the last that changed.
TEST(LibraryBookRowStatus, QueueMarksSetInPlaceShowWhatNewRowsShow)
{
    using S = QueueJobStatus;
    qint64 now = 1000;
    // Both models get the same changes on one clock, one through setRows and the other through
    // setQueueMarks, so a difference in what they show can come only from the route taken.
    LibraryBooksModel whole(nullptr), marked(nullptr);
    whole.setClock([&] { return now; });
    marked.setClock([&] { return now; });
    std::vector<LibraryBookRowInputs> rows;
    for (const char* title : {"A", "B", "C", "D", "E"}) {
        LibraryBookRowInputs row;
        row.summary = columns_test::summary({.title = title});
        rows.push_back(row);
    }
    rows[0].queueBadge = rowBadge(S::running, 0.2);
    rows[3].queueBadge = rowBadge(S::pending);
    whole.setRows(rows);
    marked.setRows(rows);

    // B gets queued, D starts, A moves on; C and E stay as they are.
    rows[0].queueBadge = rowBadge(S::running, 0.6);
    rows[1].queueBadge = rowBadge(S::pending);
    rows[3].queueBadge = rowBadge(S::running, 0.1);
    // The marks cover all five books, the unchanged C and E too, so finding out which rows really
    // differ is left to the model.
    QHash<QUuid, LibraryBooksModel::QueueMarks> marks;
    for (const auto& row : rows)
        marks.insert(row.summary.id, {row.queueBadge, row.justBuilt});
    // The spies are made after the first setRows, so the reset from that call is not counted.
    QSignalSpy resets(&marked, &QAbstractItemModel::modelReset);
    QSignalSpy redraws(&marked, &QAbstractItemModel::dataChanged);
    whole.setRows(rows);
    marked.setQueueMarks([&](const QUuid& book) { return marks.value(book); });
    EXPECT_EQ(resets.count(), 0);
    // A, B and D changed, rows 0, 1 and 3. One signal spans 0 to 3 with the unchanged C inside it,
    // and E at row 4 stays outside.
    ASSERT_EQ(redraws.count(), 1);
    EXPECT_EQ(redraws[0][0].toModelIndex().row(), 0);
    EXPECT_EQ(redraws[0][1].toModelIndex().row(), 3);

    // Called at 0, 100 and 300 after the change: at the start, in the middle and past the end of
    // the animations. Progress and badge opacity depend on the clock, so the two models agree in
    // the middle only if both began at the same moment and from the same values.
    const auto same = [&] {
        for (int i = 0; i < int(rows.size()); ++i)
            for (int role : {int(Qt::DisplayRole), int(LibraryBooksModel::StatusKindRole),
                             int(LibraryBooksModel::BadgeOpacityRole), int(LibraryBooksModel::ProgressRole)})
                EXPECT_EQ(marked.index(i).data(role), whole.index(i).data(role)) << "row " << i << " role " << role;
    };
    same();
    now += 100;
    same();
    now += 200;
    same();

    // Marks equal to the shown ones change nothing.
    redraws.clear();
    marked.setQueueMarks([&](const QUuid& book) { return marks.value(book); });
    EXPECT_EQ(redraws.count(), 0);
}

} // namespace
