/*
 * Checks how scanned folders and a snapshot of the library become a plan of books to add. Each
 * candidate pairs a dropped folder with the groups found in it; build turns the groups into one
 * row each, or into a single row for everything, and sets ticks from the duplicate verdicts. The
 * totals are derived from the rows, so after a tick changes the plan has to go through recomputed.
 * The helpers below build groups, candidates and snapshots from plain paths, without touching
 * files.
 */
#include "library/LibraryAddPlan.h"
#include "library/LibraryPathKey.h"

#include <gtest/gtest.h>

namespace library_add_plan_test {

using LibraryAddPlan::Candidate;
using LibraryAddPlan::Mode;
using LibraryAddPlan::Plan;
using LibraryDuplicateCheck::Snapshot;
using LibraryDuplicateCheck::Verdict;
using LibraryFolderScan::BookGroup;

QUrl file(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

// Files are placed directly under the root, in the order of the names. partCount stands for discs
// the scan has folded into one book, with 0 as the default.
BookGroup group(const QString& root, const QStringList& names, int partCount = 0)
{
    BookGroup g;
    g.root = file(root);
    for (const QString& name : names)
        g.files.append(file(root + u'/' + name));
    g.partCount = partCount;
    return g;
}

Candidate candidate(const QString& dropRoot, const QList<BookGroup>& groups, bool truncated = false)
{
    return Candidate {file(dropRoot), LibraryFolderScan::Result {groups, truncated}};
}

// With no books this is a library that was checked and found empty, which differs from
// Snapshot::unavailable(), where nothing is known about duplicates.
Snapshot trusted(const QList<std::pair<QUuid, QList<QUrl>>>& books = {})
{
    Snapshot snapshot;
    snapshot.isTrustworthy = true;
    for (const auto& [id, files] : books)
        for (const QUrl& url : files) {
            // Path and name keys come from the library's own key functions, so a stored file
            // matches in the form the duplicate check compares. A book listed without files gets
            // no entry.
            snapshot.identitiesByBook[id].insert(LibraryPathKey::pathKey(url.toLocalFile()));
            snapshot.fileNamesByBook[id].insert(LibraryPathKey::nameKey(url.toLocalFile()));
        }
    return snapshot;
}

TEST(AddPlan, NoCandidatesGiveAnEmptyPlanInEitherMode)
{
    for (Mode mode : {Mode::separateBooks, Mode::singleBook}) {
        const Plan plan = LibraryAddPlan::build({}, trusted(), mode);
        // No candidates means no row in singleBook mode either, so an empty drop never becomes a
        // book without files.
        EXPECT_EQ(plan, (Plan {mode, {}, 0, 0, 0, 0, false, false}));
    }
    // The unknown state belongs to the snapshot and is reported even when there is no row to show
    // it.
    EXPECT_TRUE(LibraryAddPlan::build({}, Snapshot::unavailable(), Mode::singleBook).duplicatesUnknown);
    EXPECT_EQ(LibraryAddPlan::modeFromRawValue(QStringLiteral("singleBook")), Mode::singleBook);
    EXPECT_EQ(LibraryAddPlan::rawValue(Mode::separateBooks), QStringLiteral("separateBooks"));
}

TEST(AddPlan, SeparateBooksRowsWithIdsTitlesSeriesAndVerdictTicks)
{
    // One folder name carries three facts: "1." gives the place in the series, "(2001)" is dropped
    // from the title, and the parent folder gives the series name.
    const BookGroup low = group(QStringLiteral("/Drop/The Tides/1. Low Water (2001)"), {"a.mp3", "b.mp3"});
    const BookGroup high = group(QStringLiteral("/Drop/The Tides/2. High Water"), {"c.mp3"}, 2);
    const BookGroup again = group(QStringLiteral("/Drop/The Tides/2. High Water"), {"d.mp3"});
    const BookGroup third = group(QStringLiteral("/Drop/The Tides/2. High Water"), {"e.mp3"});
    const QUuid stored = QUuid::createUuid();
    // The groups of both candidates form one list of rows in the order given. Three of them share
    // a root, and the last two come from another candidate, so ids must be unique across the whole
    // plan.
    const Plan plan = LibraryAddPlan::build({candidate(QStringLiteral("/Drop/The Tides"), {low, high}),
                                             candidate(QStringLiteral("/Drop/x"), {again, third})},
                                            trusted({{stored, high.files}}), Mode::separateBooks);

    ASSERT_EQ(plan.rows.size(), 4);
    EXPECT_EQ(plan.rows[0].id, QStringLiteral("/Drop/The Tides/1. Low Water (2001)"));
    EXPECT_EQ(plan.rows[1].id, QStringLiteral("/Drop/The Tides/2. High Water"));
    // The first row keeps the bare path as its id; later rows with the same root get #2 and #3.
    EXPECT_EQ(plan.rows[2].id, QStringLiteral("/Drop/The Tides/2. High Water#2"));
    EXPECT_EQ(plan.rows[3].id, QStringLiteral("/Drop/The Tides/2. High Water#3"));
    EXPECT_EQ(plan.rows[0].title, QStringLiteral("Low Water"));
    EXPECT_EQ(plan.rows[0].series, (LibrarySeriesHeuristic::Guess {QStringLiteral("The Tides"), 1}));
    EXPECT_EQ(plan.rows[1].series, (LibrarySeriesHeuristic::Guess {QStringLiteral("The Tides"), 2}));
    EXPECT_EQ(plan.rows[1].partCount, 2);
    EXPECT_EQ(plan.rows[1].files, high.files);

    // The stored book holds the same file as this row, so the match is exact and the row starts
    // unticked.
    EXPECT_EQ(plan.rows[1].duplicate, Verdict::exact(stored));
    EXPECT_FALSE(plan.rows[1].isIncluded);
    // Rows 2 and 3 share the folder of the duplicate but not its file, so they stay free of a
    // verdict: files decide, not the root.
    for (int i : {0, 2, 3}) {
        EXPECT_EQ(plan.rows[i].duplicate, Verdict::none());
        EXPECT_TRUE(plan.rows[i].isIncluded);
    }
    EXPECT_EQ(plan.willCreate, 3);
    EXPECT_EQ(plan.excluded, 1);
    EXPECT_EQ(plan.duplicates, 1);
    // Counts files of ticked rows only: two from the first row and one each from the last two,
    // without c.mp3.
    EXPECT_EQ(plan.totalFiles, 4);
    EXPECT_FALSE(plan.duplicatesUnknown);

    // Unticking a row moves it between the totals; the duplicate count stays.
    Plan changed = plan;
    changed.rows[0].isIncluded = false;
    // Changing a tick leaves the totals as they were until this call. Dropping the first row takes
    // away one book and its two files, so 3 books become 2 and 4 files become 2.
    changed = changed.recomputed();
    EXPECT_EQ(changed.willCreate, 2);
    EXPECT_EQ(changed.excluded, 2);
    EXPECT_EQ(changed.totalFiles, 2);
    EXPECT_EQ(changed.duplicates, 1);
}

TEST(AddPlan, AnUntrustedSnapshotTicksEveryRow)
{
    const BookGroup a = group(QStringLiteral("/Drop/A"), {"1.mp3"});
    const BookGroup b = group(QStringLiteral("/Drop/B"), {"2.mp3"});
    const Plan plan = LibraryAddPlan::build({candidate(QStringLiteral("/Drop"), {a, b})}, Snapshot::unavailable(),
                                            Mode::separateBooks);
    ASSERT_EQ(plan.rows.size(), 2);
    for (const LibraryAddPlan::Row& row : plan.rows) {
        EXPECT_EQ(row.duplicate, Verdict::unknown());
        EXPECT_TRUE(row.isIncluded);
    }
    EXPECT_TRUE(plan.duplicatesUnknown);
    // Unknown is not a duplicate: the rows stay ticked, the count stays 0, and duplicatesUnknown
    // alone carries the doubt.
    EXPECT_EQ(plan.duplicates, 0);
    EXPECT_EQ(plan.willCreate, 2);
}

TEST(AddPlan, OnlyOneCleanBookIsUnambiguous)
{
    const BookGroup a = group(QStringLiteral("/Drop/A"), {"1.mp3", "2.mp3"});
    const BookGroup b = group(QStringLiteral("/Drop/B"), {"3.mp3"});
    const QUuid owner = QUuid::createUuid();
    struct Case {
        const char* name;
        QList<Candidate> candidates;
        Snapshot snapshot;
        // Any one of several books, a duplicate, a truncated scan or an unavailable snapshot makes
        // the plan ambiguous; an empty plan is not.
        bool ambiguous;
    };
    const std::vector<Case> cases = {
        {"one book", {candidate(QStringLiteral("/Drop/A"), {a})}, trusted(), false},
        {"two books", {candidate(QStringLiteral("/Drop"), {a, b})}, trusted(), true},
        {"a duplicate", {candidate(QStringLiteral("/Drop/A"), {a})}, trusted({{owner, a.files}}), true},
        {"a partial scan", {candidate(QStringLiteral("/Drop/A"), {a}, true)}, trusted(), true},
        {"an unchecked library", {candidate(QStringLiteral("/Drop/A"), {a})}, Snapshot::unavailable(), true},
        {"nothing", {}, trusted(), false},
    };
    for (const Case& c : cases) {
        const Plan plan = LibraryAddPlan::build(c.candidates, c.snapshot, Mode::separateBooks);
        EXPECT_EQ(plan.isAmbiguous, c.ambiguous) << c.name;
        // Ambiguity describes what was found and not what is ticked, so clearing each tick and
        // recomputing must not alter it.
        Plan unticked = plan;
        for (LibraryAddPlan::Row& row : unticked.rows)
            row.isIncluded = false;
        EXPECT_EQ(unticked.recomputed().isAmbiguous, c.ambiguous) << c.name;
    }
}

TEST(AddPlan, SingleBookTakesEverythingUnderTheFirstDropRoot)
{
    const BookGroup one = group(QStringLiteral("/Drop/One"), {"a.mp3"}, 2);
    const BookGroup two = group(QStringLiteral("/Other/Two"), {"b.mp3"});
    const BookGroup three = group(QStringLiteral("/Third"), {"c.mp3", "d.mp3"});
    // Only the last scan was cut short, yet the whole plan must report it, since its single row
    // draws on all three.
    const Plan plan = LibraryAddPlan::build({candidate(QStringLiteral("/Drop/One"), {one}),
                                             candidate(QStringLiteral("/Other/Two"), {two}),
                                             candidate(QStringLiteral("/Third"), {three}, true)},
                                            trusted(), Mode::singleBook);
    ASSERT_EQ(plan.rows.size(), 1);
    const LibraryAddPlan::Row& row = plan.rows[0];
    EXPECT_EQ(row.root, file(QStringLiteral("/Drop/One")));
    EXPECT_EQ(row.id, QStringLiteral("/Drop/One"));
    EXPECT_EQ(row.files, one.files + two.files + three.files);
    // The count is the number of groups joined, 3, and not the sum of their own part counts, which
    // would be 2.
    EXPECT_EQ(row.partCount, 3);
    // A joined book gets no series guess, unlike the rows of separateBooks.
    EXPECT_EQ(row.series, LibrarySeriesHeuristic::Guess {});
    EXPECT_EQ(row.title, QStringLiteral("One"));
    EXPECT_TRUE(plan.wasTruncated);
    EXPECT_EQ(plan.totalFiles, 4);

    // One group that folded two discs keeps them, as it would as a book of its own.
    const Plan folded =
        LibraryAddPlan::build({candidate(QStringLiteral("/Drop/One"), {one})}, trusted(), Mode::singleBook);
    // With a single group there is nothing to join, so its own count of 2 survives where counting
    // groups would give 1.
    EXPECT_EQ(folded.rows[0].partCount, 2);
    EXPECT_FALSE(folded.wasTruncated);
}

TEST(AddPlan, SingleBookTitleFallsBackToAMeaningfulParent)
{
    // "CD1" says nothing, so the parent names the book. For "01" the parent "2019" is no better,
    // so the folder's own name stays. "03 - Arrival" has a usable title once its number is
    // removed.
    const QList<std::pair<QString, QString>> cases {
        {"/Music/Night Train/CD1", "Night Train"},
        {"/Music/2019/01", "01"},
        {"/Music/Night Train/03 - Arrival", "Arrival"},
    };
    for (const auto& [root, title] : cases) {
        const Plan plan =
            LibraryAddPlan::build({candidate(root, {group(root, {"a.mp3"})})}, trusted(), Mode::singleBook);
        ASSERT_EQ(plan.rows.size(), 1);
        EXPECT_EQ(plan.rows[0].title, title) << root.toStdString();
    }
}

} // namespace library_add_plan_test
