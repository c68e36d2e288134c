/*
 * Checks how a catalogue's track list is weighed against a book's chapters and how it is then laid
 * out as chapters. Small builders make both sides, with track lengths in milliseconds and chapter
 * lengths in seconds, so 600'000 stands against 600. One test fixes which outcome each pair of
 * lists gives, and the next the details that come with it. The last two follow a list with an
 * extra opening through match, which finds the shift, into normalizedChapters, which applies it,
 * and then pin down start, end and title rules.
 */
#include "lookup/ChapterMatchingService.h"

#include <gtest/gtest.h>

namespace {

using K = ChapterMatchResult::Kind;

// Each call makes new random ids, so a test that checks which chapter was paired must keep the
// list it passed to match.
QList<ChapterMatchInput> chapters(std::initializer_list<double> seconds)
{
    QList<ChapterMatchInput> out;
    for (double s : seconds)
        out.append({QUuid::createUuid(), s});
    return out;
}

// Positions and titles count up from 1, and nullopt stands for a track whose length is not given.
// No start offsets are set, so these lists are judged by lengths alone.
QList<LookupTrack> tracks(std::initializer_list<std::optional<std::int64_t>> durations)
{
    QList<LookupTrack> out;
    int position = 1;
    for (const auto& d : durations) {
        out.append({position, QStringLiteral("Chapter %1").arg(position), d, std::nullopt});
        ++position;
    }
    return out;
}

QList<LookupTrack> repeated(int count, std::int64_t durationMs)
{
    QList<LookupTrack> out;
    for (int i = 1; i <= count; ++i)
        out.append({i, QStringLiteral("Chapter %1").arg(i), durationMs, std::nullopt});
    return out;
}

QList<ChapterMatchInput> repeatedChapters(int count, double seconds)
{
    QList<ChapterMatchInput> out;
    for (int i = 0; i < count; ++i)
        out.append({QUuid::createUuid(), seconds});
    return out;
}

} // namespace

TEST(ChapterMatching, DecidesBetweenTheSevenOutcomes)
{
    const ChapterMatchingService matcher;
    struct Case {
        const char* name;
        QList<LookupTrack> tracks;
        QList<ChapterMatchInput> chapters;
        K kind;
    };
    // The values sit close to the limits. For two files against 1200 s of tracks, 660 + 660 is 120
    // s over and still weak, while 660 + 661 is 121 s over and a mismatch. In the remap case
    // twelve tracks make 6000 s and ten chapters of 594.0001 s make 5940.001 s, 59.999 s apart and
    // so just inside the 60 s at which the split case fails.
    const Case cases[] = {
        {"no tracks", {}, chapters({60, 60}), K::noTracks},
        {"split a 3600 s file in three", tracks({1'200'000, 1'200'000, 1'200'000}), chapters({3600}), K::canSplitFile},
        // 60 s more is not a split; the different-count rules then find the totals 60 s apart.
        {"split off by 60 s", tracks({1'200'000, 1'200'000, 1'260'000}), chapters({3600}), K::countMismatch},
        {"5 s is still exact", tracks({600'000, 600'000}), chapters({600, 605}), K::exactMatch},
        {"605.5 s is weak", tracks({600'000, 600'000}), chapters({600, 605.5}), K::weakMatch},
        {"120 s apart in total is weak", tracks({600'000, 600'000}), chapters({660, 660}), K::weakMatch},
        {"121 s apart in total", tracks({600'000, 600'000}), chapters({660, 661}), K::durationMismatch},
        {"a track without duration", tracks({600'000, std::nullopt}), chapters({600, 600}), K::weakMatch},
        {"one to one", tracks({90'000}), chapters({92}), K::exactMatch},
        {"ten chapters, twelve tracks, same length", repeated(12, 500'000), repeatedChapters(10, 600 - 5.9999),
         K::canRemap},
        {"different counts, a track without duration", tracks({600'000, std::nullopt, 1}), chapters({600, 600}),
         K::countMismatch},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matcher.match(c.tracks, c.chapters).kind, c.kind) << c.name;
}

TEST(ChapterMatching, OutcomesCarryTheirPayloads)
{
    const ChapterMatchingService matcher;
    const auto book = chapters({600, 605});
    const auto exact = matcher.match(tracks({600'000, 600'000}), book);
    // An ASSERT, because the next line reads the second pair.
    ASSERT_EQ(exact.pairs.size(), 2);
    EXPECT_EQ(exact.pairs.at(1), (ChapterMatchPair {book.at(1).id, QStringLiteral("Chapter 2")}));

    const auto split = matcher.match(tracks({1'200'000, 1'200'000, 1'200'000}), chapters({3600}));
    EXPECT_EQ(split.totalDurationMs, 3'600'000);
    EXPECT_EQ(split.tracks.size(), 3);

    const auto weak = matcher.match(tracks({600'000, std::nullopt}), chapters({600, 600}));
    // Both lists give a weak match, but for different reasons: here a track has no length, below a
    // chapter is 5.5 s off. hasDurations is what tells them apart.
    EXPECT_FALSE(weak.hasDurations);
    EXPECT_TRUE(matcher.match(tracks({600'000, 600'000}), chapters({600, 605.5})).hasDurations);

    const auto mismatch = matcher.match(tracks({600'000, 600'000}), chapters({660, 661}));
    EXPECT_EQ(mismatch.bookDurationMin, 22);   // 1321 s
    EXPECT_EQ(mismatch.tracksDurationMin, 20);

    const auto noDurations = matcher.match(tracks({600'000, std::nullopt, 1}), chapters({600, 600}));
    // With one length unknown the list has no total to compare, so the mismatch is of count only
    // and neither side reports minutes.
    EXPECT_FALSE(noDurations.durationAlsoMismatched);
    EXPECT_EQ(noDurations.bookDurationMin, std::nullopt);
    EXPECT_EQ(noDurations.tracksDurationMin, std::nullopt);

    const auto apart = matcher.match(tracks({1'200'000, 1'200'000, 1'260'000}), chapters({3600}));
    EXPECT_TRUE(apart.durationAlsoMismatched);
    EXPECT_EQ(apart.bookDurationMin, 60);
    // The tracks add up to 3'660'000 ms, which is 61 minutes against the file's 60.
    EXPECT_EQ(apart.tracksDurationMin, 61);
    EXPECT_EQ(apart.trackCount, 3);
    EXPECT_EQ(apart.chapterCount, 1);
}

TEST(ChapterMatching, FindsTheShiftOfAnOpeningTheBookLacks)
{
    const ChapterMatchingService matcher;
    // The book: four chapters of uneven length. The catalogue: an opening of
    // `opening` ms, then the same four chapters, with their start offsets.
    const QList<std::int64_t> lengths {500'000, 700'000, 650'000, 550'000};
    const auto book = chapters({500, 700, 650, 550});
    // With an opening of 90'000 the chapters start at 90'000, 590'000, 1'290'000 and 1'940'000,
    // and the list ends at 2'490'000.
    auto catalogueWith = [&](std::int64_t opening) {
        QList<LookupTrack> list {{1, QStringLiteral("Opening Credits"), opening, 0}};
        std::int64_t start = opening;
        for (int i = 0; i < 4; ++i) {
            list.append({i + 2, QStringLiteral("Chapter %1").arg(i + 1), lengths.at(i), start});
            start += lengths.at(i);
        }
        return list;
    };
    const auto catalogue = catalogueWith(90'000);

    // The totals are 2490 s and 2400 s, 90 s apart, which is too far for a remap on total length
    // alone. It is the shift that makes this one possible.
    const auto remap = matcher.match(catalogue, book);
    EXPECT_EQ(remap.kind, K::canRemap);
    EXPECT_EQ(remap.shiftMs, 90'000);
    EXPECT_EQ(remap.totalDurationMs, 2'490'000);

    // The laid-out chapters: the opening dropped, the rest moved back by 90 s.
    const auto laidOut = matcher.normalizedChapters(remap.tracks, remap.shiftMs);
    ASSERT_EQ(laidOut.size(), 4);
    EXPECT_EQ(laidOut.at(0).title, QStringLiteral("Chapter 1"));
    EXPECT_EQ(laidOut.at(0).startMs, 0);
    EXPECT_EQ(laidOut.at(1).startMs, 500'000);
    EXPECT_EQ(laidOut.at(3).endMs, 2'400'000);

    // A shift of more than 600 s is never found.
    const auto far = catalogueWith(700'000);
    EXPECT_EQ(matcher.match(far, book).kind, K::countMismatch);
    EXPECT_EQ(ChapterMatchingService::findShift(far, book), std::nullopt);
}

TEST(ChapterMatching, NormalisedChaptersStartAtZeroAndCleanTheirTitles)
{
    const ChapterMatchingService matcher;
    const QList<LookupTrack> list {
        {1, QStringLiteral("  \u200B "), 1000, 500}, // cleans to nothing
        {2, QStringLiteral("Two"), std::nullopt, std::nullopt},
        {3, QStringLiteral("Three"), 2000, std::nullopt},
    };
    // A shift of 0 drops nothing, so all three tracks come back, the one without a length
    // included.
    const auto out = matcher.normalizedChapters(list, 0);
    ASSERT_EQ(out.size(), 3);
    EXPECT_EQ(out.at(0).title, QStringLiteral("Untitled"));
    EXPECT_EQ(out.at(0).startMs, 0); // the first chapter always starts the book
    // The end is still the track's own 500 + 1000. Moving the start to 0 makes the chapter longer
    // and does not pull its end forward.
    EXPECT_EQ(out.at(0).endMs, 1500);
    EXPECT_EQ(out.at(1).startMs, 1500);
    // Without a length there is no end to give, and the next track's start is not used in its
    // place.
    EXPECT_EQ(out.at(1).endMs, std::nullopt);
    EXPECT_EQ(out.at(2).startMs, 1500); // after a track without duration the cursor stays at its start
    EXPECT_EQ(out.at(2).endMs, 3500);
    EXPECT_NE(out.at(0).id, out.at(1).id);
}
