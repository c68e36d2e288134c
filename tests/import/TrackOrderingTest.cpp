/*
 * Pins down how tracks are put in listening order and how numbers are read out of names. Tests
 * describe files as short specs, turn them into tracks, sort them and compare the resulting paths
 * with an expected list. The extractors for leading, track and disc numbers are tested by
 * themselves first, then natural order, which draws on tags, folders and names together, and last
 * the modes that sort by one chosen field. No file is touched on disk: the paths are only text.
 */
#include "import/TrackOrdering.h"
#include "ImportTestPrinters.h"

#include <QUuid>
#include <gtest/gtest.h>

namespace {

// Aggregate whose member order matters, since the tables below fill it by position. Trailing
// members may be left out and {} skips one in between: {"/b/x.mp3", "", 1, 2} means track 1, disc
// 2, and no series, index or date.
struct OrderingSpec {
    QString path;
    QString title;
    std::optional<std::int64_t> track;
    std::optional<std::int64_t> disc;
    std::optional<QString> series;
    std::optional<std::int64_t> seriesIndex;
    std::optional<QDateTime> modified;
};

Track orderingTrack(const OrderingSpec& s)
{
    TrackFields f;
    // A fresh id per call lets a test tell two tracks with the same path apart.
    f.id = QUuid::createUuid();
    f.url = QUrl::fromLocalFile(s.path);
    f.title = s.title;
    f.trackNumber = s.track;
    f.discNumber = s.disc;
    f.seriesName = s.series;
    f.seriesIndex = s.seriesIndex;
    f.cachedFileModificationDate = s.modified;
    return Track(f);
}

QStringList orderingNames(const QList<Track>& tracks)
{
    QStringList out;
    for (const Track& t : tracks)
        out << t.url().toLocalFile().mid(1);  // without the leading "/"
    return out;
}

QList<Track> orderingTracks(const QList<OrderingSpec>& specs)
{
    QList<Track> out;
    for (const OrderingSpec& s : specs)
        out << orderingTrack(s);
    return out;
}

} // namespace

TEST(TrackOrderingNumbers, ExtractorsReadNumbersOutOfNames)
{
    struct Case {
        const char* text;
        std::optional<std::int64_t> leading, track, disc;
    };
    // Columns are leading, track, disc. The leading number must open the text and may have four
    // digits (1984) but not five (12345 gives nothing). "Disc 2 - 01.mp3" yields only disc 2: the
    // 01 is neither at the start nor behind a track word. In the last row 4 wins although "trk 9"
    // stands earlier in the text, so the order of the patterns counts, not the position.
    const Case cases[] = {
        {"01 - Intro.mp3", 1, std::nullopt, std::nullopt},
        {"7.mp3", 7, std::nullopt, std::nullopt},
        {"1984 Orwell", 1984, std::nullopt, std::nullopt},
        {"12345 x", std::nullopt, std::nullopt, std::nullopt},
        {"Track7", std::nullopt, 7, std::nullopt},
        {"Track 03.mp3", std::nullopt, 3, std::nullopt},
        {"Script 2.mp3", std::nullopt, 2, std::nullopt},          // "pt" has no word boundary
        {"abcd1", std::nullopt, std::nullopt, 1},                // nor has "cd"
        {"Disc 2 - 01.mp3", std::nullopt, std::nullopt, 2},
        {"ДИСК 3", std::nullopt, std::nullopt, 3},               // case-insensitive Cyrillic
        {"Том 4", std::nullopt, std::nullopt, 4},
        {"trk 9 track 4", std::nullopt, 4, std::nullopt},        // the first pattern that matches decides
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(TrackOrdering::leadingNumber(text), c.leading) << c.text;
        EXPECT_EQ(TrackOrdering::trackFromName(text), c.track) << c.text;
        EXPECT_EQ(TrackOrdering::discFromName(text), c.disc) << c.text;
    }
    // The disc may come from the direct parent folder or from one further up, as with "/Disk
    // 1/Book". The file's own 03 is never taken for it, so a path whose folders carry no number
    // gives nothing.
    EXPECT_EQ(TrackOrdering::discFromFolders(QUrl::fromLocalFile("/Book/CD 2/03.mp3")), 2);
    EXPECT_EQ(TrackOrdering::discFromFolders(QUrl::fromLocalFile("/Disk 1/Book/03.mp3")), 1);
    EXPECT_EQ(TrackOrdering::discFromFolders(QUrl::fromLocalFile("/Book/Part/03.mp3")), std::nullopt);
}

TEST(TrackOrderingNatural, OrdersLikeAPerson)
{
    struct Case {
        const char* what;
        QList<OrderingSpec> input;
        QStringList expected;
    };
    // Several rows set two hints against each other to fix which one wins. In "tag disc beats
    // folder" both files lie in CD 1, but y has disc 1 and x disc 2, so y leads despite its higher
    // track number. In the series row s2 has index 1 and s1 index 2, so the names alone would give
    // the wrong order. "глава 1" in lower case still precedes "Глава 9", so case must not split
    // the group.
    const QList<Case> cases = {
        {"numbers by value", {{"/b/10.mp3"}, {"/b/2.mp3"}, {"/b/1.mp3"}}, {"b/1.mp3", "b/2.mp3", "b/10.mp3"}},
        {"folders first, numerically",
         {{"/Book/CD 10/01.mp3"}, {"/Book/CD 2/01.mp3"}, {"/Book/CD 1/02.mp3"}, {"/Book/CD 1/01.mp3"}},
         {"Book/CD 1/01.mp3", "Book/CD 1/02.mp3", "Book/CD 2/01.mp3", "Book/CD 10/01.mp3"}},
        {"disc in the name", {{"/b/Disc 2 - 01.mp3"}, {"/b/Disc 1 - 05.mp3"}}, {"b/Disc 1 - 05.mp3", "b/Disc 2 - 01.mp3"}},
        {"tags beat names",
         {{"/b/01.mp3", "", 3}, {"/b/02.mp3", "", 1}, {"/b/03.mp3", "", 2}},
         {"b/02.mp3", "b/03.mp3", "b/01.mp3"}},
        {"tag disc beats folder", {{"/b/CD 1/x.mp3", "", 1, 2}, {"/b/CD 1/y.mp3", "", 2, 1}}, {"b/CD 1/y.mp3", "b/CD 1/x.mp3"}},
        {"unnumbered last", {{"/b/Intro.mp3"}, {"/b/02 b.mp3"}, {"/b/01 a.mp3"}}, {"b/01 a.mp3", "b/02 b.mp3", "b/Intro.mp3"}},
        {"same number by name, case ignored", {{"/b/b.mp3", "", 1}, {"/b/A.mp3", "", 1}}, {"b/A.mp3", "b/b.mp3"}},
        {"title number before file name", {{"/b/x.mp3", "2 Two"}, {"/b/y.mp3", "1 One"}}, {"b/y.mp3", "b/x.mp3"}},
        {"series after none, unindexed last",
         {{"/b/s3.mp3", "", {}, {}, QString("Saga")}, {"/b/s1.mp3", "", {}, {}, QString("Saga"), 2},
          {"/b/n.mp3"}, {"/b/s2.mp3", "", {}, {}, QString("Saga"), 1}},
         {"b/n.mp3", "b/s2.mp3", "b/s1.mp3", "b/s3.mp3"}},
        {"unicode names", {{"/b/Глава 10.mp3"}, {"/b/Глава 9.mp3"}, {"/b/глава 1.mp3"}},
         {"b/глава 1.mp3", "b/Глава 9.mp3", "b/Глава 10.mp3"}},
    };
    for (const Case& c : cases) {
        const QList<Track> input = orderingTracks(c.input);
        EXPECT_EQ(orderingNames(TrackOrdering::naturalOrder(input)), c.expected) << c.what;
        // The automatic mode has to agree with naturalOrder on the same input, so a change to one
        // must carry over to the other.
        EXPECT_EQ(orderingNames(TrackOrdering::sorted(input, TrackSortMode::automatic)), c.expected) << c.what;
    }
}

TEST(TrackOrderingNatural, KeepsEveryTrackAndDuplicatesInInputOrder)
{
    EXPECT_TRUE(TrackOrdering::naturalOrder({}).isEmpty());
    const Track a = orderingTrack({"/b/1.mp3"});
    const Track again = orderingTrack({"/b/1.mp3"});
    // The duplicates go in as again, then a, with 0.mp3 between them. 0.mp3 sorts to the front and
    // the equal pair must keep its input order, which needs a stable sort: the result is 0.mp3,
    // again, a.
    const QList<Track> out = TrackOrdering::naturalOrder({again, orderingTrack({"/b/0.mp3"}), a});
    // Stops the test here on a wrong size, because the next lines index up to 2.
    ASSERT_EQ(out.size(), 3);
    EXPECT_EQ(out[1].id(), again.id());
    EXPECT_EQ(out[2].id(), a.id());
    for (TrackSortMode mode : {TrackSortMode::filename, TrackSortMode::trackNumber, TrackSortMode::title,
                               TrackSortMode::dateModified}) {
        EXPECT_TRUE(TrackOrdering::sorted({}, mode).isEmpty());
        EXPECT_EQ(TrackOrdering::sorted({a}, mode).size(), 1);
    }
}

TEST(TrackOrderingModes, EachModeComparesItsOwnField)
{
    const QDateTime early(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC), late(QDate(2021, 1, 1), QTime(0, 0), Qt::UTC);
    // The file in /a has track 9, title Zulu and no date. Any of these would put it last if the
    // folder were not compared before the field, yet it leads in all four results below.
    const QList<Track> tracks = orderingTracks({
        {"/b/10.mp3", "Alpha", 1, {}, {}, {}, late},
        {"/b/2.mp3", "", 3, {}, {}, {}, std::nullopt},
        {"/b/1.mp3", "Beta", 2, {}, {}, {}, early},
        {"/a/9.mp3", "Zulu", 9},
    });
    // Within /b the names compare by numeric value, 1, 2, 10, whereas plain text order would put
    // 10 before 2.
    EXPECT_EQ(orderingNames(TrackOrdering::sorted(tracks, TrackSortMode::filename)),
              (QStringList{"a/9.mp3", "b/1.mp3", "b/2.mp3", "b/10.mp3"}));
    // Tags decide within /b: 10.mp3 has track 1, 1.mp3 track 2 and 2.mp3 track 3.
    EXPECT_EQ(orderingNames(TrackOrdering::sorted(tracks, TrackSortMode::trackNumber)),
              (QStringList{"a/9.mp3", "b/10.mp3", "b/1.mp3", "b/2.mp3"}));
    // An empty title compares by its file name ("2.mp3" before "Alpha").
    EXPECT_EQ(orderingNames(TrackOrdering::sorted(tracks, TrackSortMode::title)),
              (QStringList{"a/9.mp3", "b/2.mp3", "b/10.mp3", "b/1.mp3"}));
    // Undated files come after dated ones of the same folder.
    EXPECT_EQ(orderingNames(TrackOrdering::sorted(tracks, TrackSortMode::dateModified)),
              (QStringList{"a/9.mp3", "b/1.mp3", "b/10.mp3", "b/2.mp3"}));
}
