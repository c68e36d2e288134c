/*
 * Checks how library rows are ordered, filtered and labelled, and how a book's sources are judged
 * reachable, offline or missing. Rows are built in memory with fixed identifiers and dates, and
 * list results are compared as short title strings. Reachability is worked out from probes and a
 * test for mounted volumes, and its status is then an input to both the sources filter and the row
 * status. The tests supply these inputs themselves, apart from one check that reads the mount
 * points of the running system.
 */
#include "library/LibraryBookSummary.h"
#include "library/LibraryRowStatus.h"
#include "library/LibrarySortOrder.h"
#include "library/LibrarySourcesFilter.h"
#include "library/SourceReachability.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

namespace {

using Status = SourceReachability::Status;

// Rows share the same dates unless a test changes them, so they tie in the date orders. Fields not
// set here stay at their defaults, which the filter tests use as the "not known" state.
LibraryBookSummary listingRow(const char* uuid, std::optional<QString> title = std::nullopt)
{
    LibraryBookSummary s;
    s.id = QUuid::fromString(QString::fromLatin1(uuid));
    s.title = std::move(title);
    s.createdAt = QDateTime::fromSecsSinceEpoch(1000, Qt::UTC);
    s.editedAt = QDateTime::fromSecsSinceEpoch(2000, Qt::UTC);
    return s;
}

// Adds the first digit of the identifier, since titles may repeat or be absent: a row without a
// title and with an identifier starting with 3 reads "-/3".
QList<QString> listingTitles(const std::vector<LibraryBookSummary>& rows)
{
    QList<QString> out;
    for (const auto& r : rows)
        out.append(r.title.value_or(QStringLiteral("-")) + u'/' + r.id.toString(QUuid::WithoutBraces).left(1));
    return out;
}

TEST(LibrarySortOrderTest, EveryOrderIsTotalWithTiesBrokenByTitleThenIdentifier)
{
    const auto a = listingRow("aaaaaaaa-0000-0000-0000-000000000000", QStringLiteral("Same"));
    const auto b = listingRow("bbbbbbbb-0000-0000-0000-000000000000", QStringLiteral("Same"));
    // The rows differ in their identifier alone, so it has to decide in each order, the date
    // orders included. A row must not precede itself, or the comparison would be no valid one for
    // the standard sorts.
    for (LibrarySortOrder order : LibrarySortOrders::allCases()) {
        EXPECT_TRUE(LibrarySortOrders::compare(order, a, b));
        EXPECT_FALSE(LibrarySortOrders::compare(order, b, a));
        EXPECT_FALSE(LibrarySortOrders::compare(order, a, a));
    }
}

// A long list, whose keys are made in parts at once, is in the order that
// comparing its rows two by two gives, in every order, also when every order
// is sorted at once on threads of its own (the books column and a queue's
// "build all" sort at the same time, with one table of names' keys).
TEST(LibrarySortOrderTest, ALongListSortsAsItsRowsCompare)
{
    std::vector<LibraryBookSummary> rows;
    // The names differ by number value, letter case and accent, and one is null, so that the sort
    // keys meet the comparisons most likely to disagree with them.
    const QStringList names{QStringLiteral("Part 10"), QStringLiteral("part 2"), QStringLiteral("\u00c9mile"),
                            QStringLiteral("Emile"), QString()};
    // The different moduli produce many ties in changing combinations: with 13 creation dates,
    // about 307 rows share each one.
    for (int i = 0; i < 4000; ++i) {
        LibraryBookSummary s;
        s.id = QUuid::createUuid();
        // Each eleventh row has no title; others join a name and a number, so row 1 is "part 21".
        if (i % 11 != 0)
            s.title = names[i % names.size()] + QString::number(i % 37);
        // Absent and present but empty authors both occur: row 12 has none, while row 13 takes the
        // null name at index 4.
        if (i % 3 != 0)
            s.author = names[(i / 3) % names.size()];
        s.narrator = names[(i / 7) % names.size()];
        s.createdAt = QDateTime::fromSecsSinceEpoch(1000 + i % 13, Qt::UTC);
        s.editedAt = QDateTime::fromSecsSinceEpoch(2000 + i % 17, Qt::UTC);
        rows.push_back(s);
    }
    std::vector<std::pair<LibrarySortOrder, std::vector<LibraryBookSummary>>> expected;
    for (LibrarySortOrder order : LibrarySortOrders::allCases()) {
        SCOPED_TRACE(LibrarySortOrders::rawValue(order).toStdString());
        std::vector<LibraryBookSummary> ordered = rows;
        // The slow reference: it calls compare for each pair it looks at. Since ties end at the
        // unique identifier, just one order is correct and the two results can be compared whole.
        std::stable_sort(ordered.begin(), ordered.end(),
                         [order](const auto& a, const auto& b) { return LibrarySortOrders::compare(order, a, b); });
        EXPECT_EQ(LibrarySortOrders::sorted(order, rows), ordered);
        expected.emplace_back(order, std::move(ordered));
    }
    std::vector<std::future<std::vector<LibraryBookSummary>>> atOnce;
    // The async policy is needed for real overlap; a deferred task would wait for get() and run
    // alone. The tasks share rows by reference and only read it, and the futures, declared later,
    // are destroyed first and wait for their threads, so rows outlives them.
    for (const auto& [order, ordered] : expected)
        atOnce.push_back(std::async(std::launch::async, [order, &rows] { return LibrarySortOrders::sorted(order, rows); }));
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(LibrarySortOrders::rawValue(expected[i].first).toStdString());
        EXPECT_EQ(atOnce[i].get(), expected[i].second);
    }
}

TEST(LibrarySortOrderTest, NamesSortByNumberValueWithAbsentFirst)
{
    auto two = listingRow("11111111-0000-0000-0000-000000000000", QStringLiteral("Part 2"));
    auto ten = listingRow("22222222-0000-0000-0000-000000000000", QStringLiteral("part 10"));
    auto none = listingRow("33333333-0000-0000-0000-000000000000");
    // Plain text comparison would put "10" before "2"; here the numbers compare by value and case
    // is ignored. The row without a title comes first.
    EXPECT_EQ(listingTitles(LibrarySortOrders::sorted(LibrarySortOrder::title, {ten, none, two})),
              (QList<QString>{QStringLiteral("-/3"), QStringLiteral("Part 2/1"), QStringLiteral("part 10/2")}));
}

TEST(LibrarySortOrderTest, SameAuthorFallsToTitleThenIdentifier)
{
    auto x = listingRow("cccccccc-0000-0000-0000-000000000000", QStringLiteral("B"));
    auto y = listingRow("aaaaaaaa-0000-0000-0000-000000000000", QStringLiteral("A"));
    auto z = listingRow("bbbbbbbb-0000-0000-0000-000000000000", QStringLiteral("A"));
    for (auto* s : {&x, &y, &z})
        s->author = QStringLiteral("Ann");
    // The input is the exact reverse of the expected order. The author ties for all three, the
    // title puts B last, and the identifier separates the two titled A.
    EXPECT_EQ(listingTitles(LibrarySortOrders::sorted(LibrarySortOrder::author, {x, z, y})),
              (QList<QString>{QStringLiteral("A/a"), QStringLiteral("A/b"), QStringLiteral("B/c")}));
}

TEST(LibrarySortOrderTest, DatesPutTheNewestFirst)
{
    auto old = listingRow("11111111-0000-0000-0000-000000000000", QStringLiteral("Old"));
    auto fresh = listingRow("22222222-0000-0000-0000-000000000000", QStringLiteral("Fresh"));
    // Each row is the newer one by one of the two dates, so an order that read the wrong date
    // would fail.
    fresh.editedAt = old.editedAt.addSecs(10);
    old.createdAt = fresh.createdAt.addSecs(10);
    EXPECT_TRUE(LibrarySortOrders::compare(LibrarySortOrder::recentlyEdited, fresh, old));
    EXPECT_TRUE(LibrarySortOrders::compare(LibrarySortOrder::dateAdded, old, fresh));
    fresh.editedAt = old.editedAt;
    // With equal edit dates Old comes first although "Fresh" precedes it by title; Old has the
    // later creation date and the lower identifier.
    EXPECT_TRUE(LibrarySortOrders::compare(LibrarySortOrder::recentlyEdited, old, fresh));
}

TEST(LibrarySourcesFilterTest, RawValuesParseAndPrint)
{
    // Raw values are case-sensitive, and "format:" needs a format after it. Each value that parses
    // must print back exactly as it was read.
    struct Case {
        const char* raw;
        bool parses;
    } cases[] = {{"all", true},        {"otherFormats", true},  {"noCover", true},     {"missingTags", true},
                 {"edited", true},     {"missingSources", true}, {"needsAttention", true}, {"format:m4b", true},
                 {"format:", false},   {"Format:m4b", false},   {"ALL", false},        {"", false}};
    for (const auto& c : cases) {
        const auto parsed = LibrarySourcesFilter::fromRawValue(QString::fromLatin1(c.raw));
        EXPECT_EQ(parsed.has_value(), c.parses) << c.raw;
        if (parsed) {
            EXPECT_EQ(parsed->rawValue(), QString::fromLatin1(c.raw));
        }
    }
    // What follows the prefix is carried as it stands, with its space and capitals.
    EXPECT_EQ(LibrarySourcesFilter::fromRawValue(QStringLiteral("format:M P3"))->carriedFormat(), QStringLiteral("M P3"));
}

TEST(LibrarySourcesFilterTest, EachFilterListsByItsRule)
{
    // Its first format is mp3, so "format:m4b" does not list it although m4b is among its formats.
    // It is also the one row whose artwork is known to be absent, rather than not set.
    auto mp3First = listingRow("11111111-0000-0000-0000-000000000000", QStringLiteral("mp3 first"));
    mp3First.sourceFormats = QStringList{QStringLiteral("mp3"), QStringLiteral("m4b")};
    mp3First.hasArtwork = false;
    auto m4b = listingRow("22222222-0000-0000-0000-000000000000", QStringLiteral("m4b"));
    m4b.sourceFormats = QStringList{QStringLiteral("m4b")};
    m4b.missingTags = QStringList{QStringLiteral("narrator")};
    // A revision ahead of the built one is what puts this row under "edited".
    m4b.revision = 2;
    m4b.builtRevision = 1;
    // Empty lists differ from unset ones: a known but empty format list counts as another format,
    // while the row "bare", with none set, is not listed there. An empty list of missing tags
    // means that none is missing.
    auto emptyFormats = listingRow("33333333-0000-0000-0000-000000000000", QStringLiteral("empty"));
    emptyFormats.sourceFormats = QStringList{};
    emptyFormats.missingTags = QStringList{};
    auto flac = listingRow("44444444-0000-0000-0000-000000000000", QStringLiteral("flac"));
    flac.sourceFormats = QStringList{QStringLiteral("flac")};
    flac.needsAttention = true;
    flac.hasArtwork = true;
    auto bare = listingRow("55555555-0000-0000-0000-000000000000", QStringLiteral("bare"));
    const std::vector<LibraryBookSummary> rows{mp3First, m4b, emptyFormats, flac, bare};
    // The first and third rows have no entry on purpose; unknown reachability must not list them
    // as missing. Offline and missing both count for that filter.
    const QHash<QUuid, Status> reach{{m4b.id, Status::offline}, {flac.id, Status::missing}, {bare.id, Status::reachable}};

    struct Case {
        const char* raw;
        QList<QString> listed;
    } cases[] = {
        {"all", listingTitles(rows)},
        {"format:m4b", {QStringLiteral("m4b/2")}},
        {"format:M4B", {}},
        {"otherFormats", {QStringLiteral("empty/3"), QStringLiteral("flac/4")}},
        {"noCover", {QStringLiteral("mp3 first/1")}},
        {"missingTags", {QStringLiteral("m4b/2")}},
        {"edited", {QStringLiteral("m4b/2")}},
        {"missingSources", {QStringLiteral("m4b/2"), QStringLiteral("flac/4")}},
        {"needsAttention", {QStringLiteral("flac/4")}},
    };
    for (const auto& c : cases) {
        const LibrarySourcesFilter filter = *LibrarySourcesFilter::fromRawValue(QString::fromLatin1(c.raw));
        EXPECT_EQ(listingTitles(filter.apply(rows, reach)), c.listed) << c.raw;
        // The count of a filter is that of its list.
        EXPECT_EQ(filter.count(rows, reach), int(c.listed.size())) << c.raw;
    }
    // Without any reachability data the filter lists nothing, not everything.
    EXPECT_TRUE(LibrarySourcesFilter::make(LibrarySourcesFilter::Kind::missingSources).apply(rows, {}).empty());
}

TEST(LibraryRowStatusTest, PrecedenceTable)
{
    using K = LibraryRowStatus::Kind;
    using J = LibraryRowStatus::JobStatus;
    using Badge = std::optional<LibraryRowStatus::QueueBadge>;
    auto s = listingRow("11111111-0000-0000-0000-000000000000", QStringLiteral("x"));
    auto built = s;
    built.builtAt = QDateTime::fromSecsSinceEpoch(5000, Qt::UTC);
    // The revision moves on after the build while the built revision stays, which makes the row
    // edited.
    auto builtThenEdited = built;
    builtThenEdited.revision = 1;
    auto attention = s;
    attention.needsAttention = true;

    // Attention comes before the job, and a failed, waiting or running job before the state of the
    // sources. Missing sources in turn hide an edit, but a book that is built and unedited gets a
    // kind of its own. A skipped job leaves the row to its build state.
    struct Case {
        const char* name;
        LibraryBookSummary summary;
        Status reach;
        Badge badge;
        bool justBuilt;
        LibraryRowStatus expected;
    } cases[] = {
        {"attention beats a running job", attention, Status::reachable, LibraryRowStatus::QueueBadge{J::running, 0.5}, false, {K::needsAttention}},
        {"failed beats offline", s, Status::offline, LibraryRowStatus::QueueBadge{J::failed}, false, {K::failed}},
        {"interrupted is failed", s, Status::reachable, LibraryRowStatus::QueueBadge{J::interrupted}, false, {K::failed}},
        {"pending is queued", s, Status::reachable, LibraryRowStatus::QueueBadge{J::pending}, false, {K::queued}},
        {"running carries progress", s, Status::reachable, LibraryRowStatus::QueueBadge{J::running, 0.25}, false, {K::building, 0.25}},
        {"just built", s, Status::reachable, LibraryRowStatus::QueueBadge{J::completed}, true, {K::justBuilt}},
        {"edited", builtThenEdited, Status::reachable, std::nullopt, false, {K::edited}},
        {"up to date", built, Status::reachable, LibraryRowStatus::QueueBadge{J::skipped}, false, {K::upToDate}},
        {"offline", built, Status::offline, std::nullopt, false, {K::offline}},
        {"missing, never built", s, Status::missing, std::nullopt, false, {K::missing}},
        {"missing, edited since build", builtThenEdited, Status::missing, std::nullopt, false, {K::missing}},
        {"built, sources removed", built, Status::missing, std::nullopt, false, {K::builtSourcesRemoved}},
        {"pending job on missing sources", built, Status::missing, LibraryRowStatus::QueueBadge{J::pending}, false, {K::queued}},
        {"running job on an offline volume", built, Status::offline, LibraryRowStatus::QueueBadge{J::running, 0.5}, false, {K::building, 0.5}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LibraryRowStatus::derive(c.summary, c.reach, c.badge, c.justBuilt), c.expected) << c.name;
    // Progress takes part in equality, so the running rows above check the carried value as well
    // as the kind.
    EXPECT_FALSE((LibraryRowStatus{K::building, 0.2} == LibraryRowStatus{K::building, 0.3}));
}

// Under /media and /run/media the volume is the folder below the user's, under /mnt the first
// folder; a path too short for that, such as "/media/ann", falls back to "/". A recorded mount
// point overrides the shape of the path.
TEST(SourceReachabilityTest, VolumeRoots)
{
    struct Case {
        const char* path;
        std::optional<QString> recorded;
        const char* root;
    } cases[] = {
        {"/media/ann/Archive/Books/a.m4b", std::nullopt, "/media/ann/Archive"},
        {"/run/media/ann/Disk/a.m4b", std::nullopt, "/run/media/ann/Disk"},
        {"/mnt/nas/a.m4b", std::nullopt, "/mnt/nas"},
        {"/mnt/nas", std::nullopt, "/mnt/nas"},
        {"/home/ann/a.m4b", std::nullopt, "/"},
        {"/a.m4b", std::nullopt, "/"},
        {"/media/ann", std::nullopt, "/"},
        {"/srv/disk/a.m4b", QStringLiteral("/srv/disk"), "/srv/disk"},
        {"/home/ann/a.m4b", QStringLiteral("/"), "/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SourceReachability::volumeRoot(QString::fromLatin1(c.path), c.recorded), QString::fromLatin1(c.root))
            << c.path;
}

TEST(SourceReachabilityTest, StatusRule)
{
    const auto probe = [](const char* path, bool reachable) {
        return SourceReachability::Probe{QUrl::fromLocalFile(QString::fromLatin1(path)), reachable, std::nullopt};
    };
    // Stands in for the system's mount table, with the archive disk alone mounted. It says no even
    // for "/", yet files under /home must come out as missing, so the system root counts as
    // present without being asked about.
    const auto mountedArchive = [](const QString& root) { return root == QLatin1String("/media/ann/Archive"); };
    struct Case {
        const char* name;
        std::vector<SourceReachability::Probe> probes;
        Status expected;
    } cases[] = {
        {"no sources", {}, Status::reachable},
        {"all reachable", {probe("/mnt/gone/a", true)}, Status::reachable},
        {"unplugged disk", {probe("/mnt/gone/a", false)}, Status::offline},
        {"deleted from a mounted disk", {probe("/media/ann/Archive/a", false)}, Status::missing},
        {"deleted from the system disk", {probe("/home/ann/a", false)}, Status::missing},
        {"a file directly in /", {probe("/a", false)}, Status::missing},
        {"missing beats offline", {probe("/mnt/gone/a", false), probe("/home/ann/b", false)}, Status::missing},
        {"order does not matter", {probe("/home/ann/b", false), probe("/mnt/gone/a", false)}, Status::missing},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SourceReachability::status(c.probes, mountedArchive), c.expected) << c.name;

    // The mount point the bookmark recorded decides, not the path's shape.
    SourceReachability::Probe recorded = probe("/srv/disk/a", false);
    // By shape this path belongs to "/", which would make the file missing. With the recorded
    // mount point its volume is one that is not mounted, so it is offline.
    recorded.recordedMountPoint = QStringLiteral("/srv/disk");
    EXPECT_EQ(SourceReachability::status({recorded}, mountedArchive), Status::offline);
}

TEST(SourceReachabilityTest, MountinfoLinesGiveTheirMountPoints)
{
    // The mount point is the fifth field, and \040 is the octal escape for a space, so
    // "My\040Disk" reads "My Disk". A line with too few fields is skipped without losing the
    // others.
    const QByteArray mountinfo = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                                 "90 22 8:17 / /media/ann/My\\040Disk rw shared:50 - vfat /dev/sdb1 rw\n"
                                 "short line\n";
    EXPECT_EQ(SourceReachability::mountPoints(mountinfo),
              (QSet<QString>{QStringLiteral("/"), QStringLiteral("/media/ann/My Disk")}));
    EXPECT_TRUE(SourceReachability::currentMountPoints().contains(QStringLiteral("/")));
}

} // namespace
