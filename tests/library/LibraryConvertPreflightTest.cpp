/*
 * Checks how plan() turns library books into conversion rows: the action each gets, whether it is
 * included, its title, size estimate and place in the order. Books come from book(). The decision
 * table gives each book a plan of its own, while later tests put several in one plan to check
 * order and totals. Plans are values, so a test edits isIncluded on a copy and calls recomputed()
 * to bring the totals back in line.
 */
#include "library/LibraryConvertPreflight.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

namespace library_convert_preflight_test {

using namespace LibraryConvertPreflight;
using Status = SourceReachability::Status;

// The number n sets the id, the title and the age: each step up is a minute older, so book 1 leads
// book 2 in a newest-first order. It must stay within 0 to 99, as the id's last group has room for
// two digits.
LibraryBookSummary book(int n, std::optional<QStringList> formats, std::optional<double> duration = 3600.0)
{
    LibraryBookSummary s;
    s.id = QUuid(QStringLiteral("{00000000-0000-0000-0000-0000000000%1}").arg(n, 2, 10, QLatin1Char('0')));
    s.title = QStringLiteral("Book %1").arg(n);
    s.sourceFormats = std::move(formats);
    s.totalDuration = duration;
    s.createdAt = s.editedAt = QDateTime::fromSecsSinceEpoch(1700000000 - n * 60, Qt::UTC);
    return s;
}

// A reachability of nullopt leaves the book out of the map given to plan(), which is not the same
// as listing it as reachable.
struct Case {
    const char* name;
    LibraryBookSummary summary;
    std::optional<Status> reachability;
    bool queued = false;
    bool copyExisting = false;
    bool presetForAll = false;
    Action expected;
    bool included = false;
};

// The cases show which rule wins when several apply. Attention beats offline and queued, and
// missing sources beat queued. An empty format list is skipped only with a duration of zero, not
// with an unknown one. For a lone m4b, revision 3 built at 3 is current, so it is skipped or
// copied, while 4 built at 3 is stale and builds.
TEST(LibraryConvertPreflight, DecisionTable)
{
    auto attention = [](LibraryBookSummary s) {
        s.needsAttention = true;
        return s;
    };
    auto revised = [](LibraryBookSummary s, int revision, int built) {
        s.revision = revision;
        s.builtRevision = built;
        return s;
    };
    const std::vector<Case> cases = {
        {"attention first, even queued and offline", attention(book(1, QStringList{"mp3"})), Status::offline, true,
         false, false, Action::attention(Reason::needsAttention), false},
        {"unavailable before queued", book(2, QStringList{"mp3"}), Status::missing, true, false, false,
         Action::skip(Reason::sourcesUnavailable), false},
        {"offline", book(3, QStringList{"mp3"}), Status::offline, false, false, false,
         Action::skip(Reason::sourcesUnavailable), false},
        {"queued", book(4, QStringList{"mp3"}), Status::reachable, true, false, false,
         Action::skip(Reason::alreadyQueued), false},
        {"no formats listed builds", book(5, std::nullopt), std::nullopt, false, false, false, Action::build(), true},
        {"empty formats, zero duration", book(6, QStringList{}, 0.0), std::nullopt, false, false, false,
         Action::skip(Reason::noAudioFiles), false},
        {"empty formats, no duration builds", book(7, QStringList{}, std::nullopt), std::nullopt, false, false, false,
         Action::build(), true},
        {"m4b at 3/3 is already there", revised(book(8, QStringList{"m4b"}), 3, 3), std::nullopt, false, false, false,
         Action::skip(Reason::alreadyInTargetFormat), false},
        {"m4b at 3/3 copied in copy mode", revised(book(9, QStringList{"m4b"}), 3, 3), std::nullopt, false, true,
         false, Action::copy(), true},
        {"copy mode needs each book's settings", revised(book(10, QStringList{"m4b"}), 3, 3), std::nullopt, false,
         true, true, Action::skip(Reason::alreadyInTargetFormat), false},
        {"m4b edited since its build builds", revised(book(11, QStringList{"m4b"}), 4, 3), std::nullopt, false,
         false, false, Action::build(), true},
        {"mixed formats build", book(12, QStringList{"mp3", "m4b"}), std::nullopt, false, false, false,
         Action::build(), true},
        {"case matters in the format", book(13, QStringList{"M4B"}), std::nullopt, false, false, false,
         Action::build(), true},
    };
    for (const Case& c : cases) {
        QHash<QUuid, Status> reach;
        if (c.reachability)
            reach.insert(c.summary.id, *c.reachability);
        QSet<QUuid> queued;
        if (c.queued)
            queued.insert(c.summary.id);
        const Plan p = plan({c.summary}, reach, queued, OutputFormat::m4b, 64, c.copyExisting, c.presetForAll,
                            LibrarySortOrder::recentlyEdited);
        ASSERT_EQ(p.rows.size(), 1) << c.name;
        EXPECT_EQ(p.rows[0].action, c.expected) << c.name;
        EXPECT_EQ(p.rows[0].isIncluded, c.included) << c.name;
        // Only an included row with a known positive duration has an estimate. Book 7 is included
        // but has no duration, and book 1 has 3600 seconds but is not included, so both must show
        // 0.
        EXPECT_EQ(p.rows[0].estimatedBytes > 0, c.included && c.summary.totalDuration.value_or(0) > 0) << c.name;
    }
}

TEST(LibraryConvertPreflight, EstimatesTitlesAndSourceFormat)
{
    // Kilobits per second become bytes with 2 percent on top: 3600 x 64000 / 8 = 28800000, and x
    // 1.02 = 29376000. A missing or negative duration, or a zero bitrate, gives 0.
    EXPECT_EQ(estimate(3600.0, 64), 29376000);
    EXPECT_EQ(estimate(3600.0, 96), 44064000);
    EXPECT_EQ(estimate(std::nullopt, 96), 0);
    EXPECT_EQ(estimate(3600.0, 0), 0);
    EXPECT_EQ(estimate(-5.0, 96), 0);

    LibraryBookSummary blank = book(1, QStringList{"mp3", "m4a"});
    blank.title = QStringLiteral("  \n ");
    LibraryBookSummary none = book(2, std::nullopt);
    none.title.reset();
    LibraryBookSummary padded = book(3, QStringList{});
    padded.title = QStringLiteral("  Night Harbor \t");
    // The books go in oldest first, so the rows must come back reversed: blank, none, padded.
    const Plan p = plan({padded, none, blank}, {}, {}, OutputFormat::mp3, 96, false, false, LibrarySortOrder::dateAdded);
    ASSERT_EQ(p.rows.size(), 3);
    QStringList titles;
    for (const Row& r : p.rows)
        titles << r.title;
    EXPECT_EQ(titles, (QStringList {"Untitled Book", "Untitled Book", "Night Harbor"})) << "newest first";
    EXPECT_EQ(p.rows[0].sourceFormat, QStringLiteral("mp3")) << "the first listed format";
    EXPECT_EQ(p.rows[1].sourceFormat, std::nullopt);
    EXPECT_EQ(p.rows[2].sourceFormat, std::nullopt);
    EXPECT_EQ(p.rows[2].action, Action::build()) << "an empty list with a duration builds";
    EXPECT_EQ(p.rows[2].estimatedBytes, 44064000);
}

TEST(LibraryConvertPreflight, TotalsRecountWhenRowsAreExcluded)
{
    LibraryBookSummary a = book(1, QStringList{"mp3"}, 3600.0);
    LibraryBookSummary b = book(2, QStringList{"mp3"}, std::nullopt);
    LibraryBookSummary c = book(3, QStringList{"mp3"});
    LibraryBookSummary d = book(4, QStringList{"mp3"});
    d.needsAttention = true;
    const Plan p = plan({a, b, c, d}, {}, {c.id}, OutputFormat::m4b, 64, false, false,
                        LibrarySortOrder::recentlyEdited);
    // The two builds are a and b. The queued c is the one skip, and d counts under attention, not
    // under skipped. Having no duration, b adds nothing to the bytes but sets hasUnknownDurations.
    EXPECT_EQ(p.willBuild, 2);
    EXPECT_EQ(p.skipped, 1);
    EXPECT_EQ(p.needsAttention, 1);
    EXPECT_EQ(p.estimatedBytes, 29376000);
    EXPECT_TRUE(p.hasUnknownDurations);
    EXPECT_EQ(p.includedBookIDs(), (QList<QUuid>{a.id, b.id}));

    Plan excluded = p;
    for (Row& row : excluded.rows)
        if (row.id == b.id)
            row.isIncluded = false;
    // Editing isIncluded leaves the totals as they were until recomputed() returns a plan with new
    // ones. The excluded b joins c under skipped, giving 2, and takes the unknown duration with
    // it.
    excluded = excluded.recomputed();
    EXPECT_EQ(excluded.willBuild, 1);
    EXPECT_EQ(excluded.skipped, 2);
    EXPECT_EQ(excluded.estimatedBytes, 29376000);
    EXPECT_FALSE(excluded.hasUnknownDurations);
    EXPECT_EQ(excluded.includedBookIDs(), QList<QUuid>{a.id});

    for (Row& row : excluded.rows)
        if (row.id == a.id)
            row.isIncluded = false;
    excluded = excluded.recomputed();
    EXPECT_EQ(excluded.willBuild, 0);
    EXPECT_EQ(excluded.estimatedBytes, 0);
    // These are a, b and c; d is still not among them.
    EXPECT_EQ(excluded.skipped, 3);

    const Plan empty = plan({}, {}, {}, OutputFormat::m4b, 64, false, false, LibrarySortOrder::title);
    EXPECT_EQ(empty, Plan{});
}

TEST(LibraryConvertPreflight, RowsFollowTheLibrarySortOrder)
{
    LibraryBookSummary older = book(1, QStringList{"mp3"});
    older.title = QStringLiteral("Zebra");
    LibraryBookSummary newer = book(2, QStringList{"mp3"});
    newer.title = QStringLiteral("Apple");
    // Only the edit dates are replaced. By createdAt, older is still the later of the two, so
    // sorting by creation date would give the opposite order.
    older.editedAt = QDateTime::fromSecsSinceEpoch(1000, Qt::UTC);
    newer.editedAt = QDateTime::fromSecsSinceEpoch(2000, Qt::UTC);
    const auto ids = [](const Plan& p) {
        QList<QUuid> out;
        for (const Row& r : p.rows)
            out << r.id;
        return out;
    };
    EXPECT_EQ(ids(plan({older, newer}, {}, {}, OutputFormat::m4b, 64, false, false, LibrarySortOrder::recentlyEdited)),
              (QList<QUuid>{newer.id, older.id}));
    EXPECT_EQ(ids(plan({newer, older}, {}, {}, OutputFormat::m4b, 64, false, false, LibrarySortOrder::title)),
              (QList<QUuid>{newer.id, older.id}));
}

TEST(LibraryConvertPreflight, CapacityOfAFolderAndOfNothing)
{
    QTemporaryDir dir;
    const std::optional<std::int64_t> free = availableCapacity(QUrl::fromLocalFile(dir.path()));
    ASSERT_TRUE(free.has_value());
    EXPECT_GT(*free, 0);
    // A URL that is not a local file and a folder that does not exist both give nullopt, not 0, so
    // unknown space can be told from a full disk.
    EXPECT_EQ(availableCapacity(QUrl(QStringLiteral("https://example.com/x"))), std::nullopt);
    EXPECT_EQ(availableCapacity(QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing/deeper")))), std::nullopt);
}

} // namespace library_convert_preflight_test
