// The chapter-match card's decision: one row per outcome, and the edges
// around the join tip, the running-time test and the remap counts.

#include "ui/lookup/detail/ChapterMatchVerdict.h"

#include <gtest/gtest.h>

using namespace ChapterMatchBannerLogic;
using Kind = ChapterMatchResult::Kind;

namespace {

// Builds a list of one-minute chapters by default, so ten tracks last ten minutes and track 3 runs
// from 120'000 to 180'000 ms. Passing nullopt leaves every duration absent. Starts are set only on
// request and follow the same one-minute grid, so they agree with the default durations.
QList<LookupTrack> tracks(int count, std::optional<std::int64_t> durationMs = 60'000, bool withStarts = false)
{
    QList<LookupTrack> out;
    for (int i = 0; i < count; ++i) {
        LookupTrack t;
        t.position = i + 1;
        t.title = QStringLiteral("Chapter %1").arg(i + 1);
        t.durationMs = durationMs;
        // Widening before the multiplication keeps the offset in 64 bits. Without the flag the
        // start stays unset, which hasChapterTimings tells apart from a start of 0, the value the
        // first track gets here.
        if (withStarts)
            t.startOffsetMs = std::int64_t(i) * 60'000;
        out << t;
    }
    return out;
}

// Only the kind is set. Each test fills in the fields its row reads and leaves the others at their
// defaults, so a difference between two cases lies in the fields named there.
ChapterMatchResult result(Kind kind)
{
    ChapterMatchResult r;
    r.kind = kind;
    return r;
}

// With the defaults a count mismatch lands in row 10 and not 11, because an absent release time
// never matches a book of 0 minutes. The current count is given apart from match.chapterCount:
// remap texts take their left number from it, so a remap case needs no chapterCount.
ChapterMatchVerdictInput input(ChapterMatchResult match, int current, bool timings = true,
                               std::optional<int> releaseMinutes = std::nullopt, int bookMinutes = 0)
{
    ChapterMatchVerdictInput in;
    in.match = std::move(match);
    in.currentChapterCount = current;
    in.hasChapterTimings = timings;
    in.releaseRuntimeMinutes = releaseMinutes;
    in.bookDurationMinutes = bookMinutes;
    return in;
}

// Drops the kind of each line so that a card can be compared with a plain list of strings. The
// join tip is not among the lines; it is held in its own optional field and has to be checked
// there.
QStringList lineTexts(const ChapterMatchVerdict& v)
{
    QStringList out;
    for (const BannerLine& l : v.lines)
        out << l.text;
    return out;
}

// The card's lines as drawn, each with its sentence ending.
QStringList endedLines(const ChapterMatchVerdict& v)
{
    // Expected card texts that go through here must carry their final full stop, unlike the
    // descriptions in the row table below. A line that already ends a sentence keeps its ending
    // and gets no second one.
    QStringList ended;
    for (const QString& line : lineTexts(v))
        ended << BannerText::withSentenceEnding(line);
    return ended;
}

// A warning card a match gives a book of 115 chapters.
struct CardCase {
    const char* name;
    ChapterMatchResult match;
    // The title alone doesn't identify the outcome: "Duration match" belongs to rows 1, 3, 4, 5
    // and 6, and "Different edition" to rows 9 and 10. The row number shows which branch was
    // really taken.
    int row;
    QString title;
    QStringList lines;
};

} // namespace

TEST(ChapterMatchVerdictTest, EveryOutcomeHasItsRow)
{
    // Here the description is one string with its lines joined by "\n" and no added full stops, so
    // it pins the order of the lines as well as their wording.
    struct Case {
        const char* name;
        ChapterMatchVerdictInput in;
        int row;
        QString title;
        QString description;
        BannerSymbol symbol;
        BannerTint tint;
    };
    // The two weak results differ in hasDurations alone, and that flag is all that moves the card
    // from row 2, a warning, to row 3, a match.
    ChapterMatchResult weakNo = result(Kind::weakMatch);
    ChapterMatchResult weakYes = result(Kind::weakMatch);
    weakYes.hasDurations = true;
    // Twelve found chapters serve both split rows. The current count decides: a book of 1 chapter
    // is told "1 → 12" in row 4, while one that already has 12 is told it can be split into 12 in
    // row 5.
    ChapterMatchResult split = result(Kind::canSplitFile);
    split.tracks = tracks(12);
    ChapterMatchResult remap0 = result(Kind::canRemap);
    remap0.tracks = tracks(20);
    ChapterMatchResult remapBook = remap0;
    // The sign of the shift says whose intro is extra. Negative means the book has more audio at
    // the start, which stays in chapter 1; positive means the edition has it, and it is skipped.
    // At 30 seconds the skip is shorter than the first one-minute track, so all 20 chapters remain
    // and both texts say "19 → 20".
    remapBook.shiftMs = -30'000;
    ChapterMatchResult remapEdition = remap0;
    remapEdition.shiftMs = 30'000;
    ChapterMatchResult countNoTimes = result(Kind::countMismatch);
    countNoTimes.trackCount = 12;
    countNoTimes.chapterCount = 10;
    // Rows 10 and 11 share this result, including its mismatch flag. They differ only in the
    // release running time passed beside it: 500 minutes against a book of 601 gives a different
    // edition, 600 against 601 gives the same length. A close release time therefore outweighs
    // durationAlsoMismatched.
    ChapterMatchResult countTimed = countNoTimes;
    countTimed.durationAlsoMismatched = true;
    countTimed.bookDurationMin = 601;
    countTimed.tracksDurationMin = 590;
    ChapterMatchResult duration = result(Kind::durationMismatch);
    duration.trackCount = 10;
    duration.chapterCount = 10;
    // 125 minutes must read "2h 5m" and 60 must read "1h", so the line covers both a time with
    // spare minutes and one of whole hours.
    duration.bookDurationMin = 125;
    duration.tracksDurationMin = 60;

    const QString canApply = QStringLiteral("Cover, metadata, and chapter names can be applied");
    const QList<Case> cases = {
        {"exact", input(result(Kind::exactMatch), 10), 1, "Duration match", canApply,
         BannerSymbol::checkmarkCircleFill, BannerTint::match},
        {"weak without durations", input(weakNo, 10), 2, "No duration data", canApply,
         BannerSymbol::warningTriangleFill, BannerTint::warning},
        {"weak with durations", input(weakYes, 10), 3, "Duration match", canApply,
         BannerSymbol::checkmarkCircleFill, BannerTint::match},
        {"split, one-chapter book", input(split, 1), 4, "Duration match", "Chapters will be remapped 1 → 12",
         BannerSymbol::scissors, BannerTint::match},
        {"split, book of 12 now", input(split, 12), 5, "Duration match", "Book can be split into 12 chapters",
         BannerSymbol::scissors, BannerTint::match},
        {"remap", input(remap0, 19), 6, "Duration match", "Chapters will be remapped 19 → 20", BannerSymbol::scissors,
         BannerTint::match},
        {"remap, book's intro", input(remapBook, 19), 7, "Chapters aligned",
         "Your book has extra audio at the start — it will stay in chapter 1\nChapters will be remapped 19 → 20",
         BannerSymbol::scissors, BannerTint::match},
        {"remap, edition's intro", input(remapEdition, 19), 8, "Chapters aligned",
         "This edition has extra audio at the start — it will be skipped\nChapters will be remapped 19 → 20",
         BannerSymbol::scissors, BannerTint::match},
        {"count, no times", input(countNoTimes, 10, false), 9, "Chapter count mismatch",
         "12 found, you have 10\nOnly cover and metadata can be applied", BannerSymbol::warningTriangleFill,
         BannerTint::warning},
        {"count, timed, other length", input(countTimed, 10, true, 500, 601), 10, "Different edition",
         "12 chapters found, you have 10\nYour book: 10h 1m, this edition: 9h 50m\nLikely a different edition — the "
         "chapters may not line up. Preview them, and apply anyway if they sound right",
         BannerSymbol::warningTriangleFill, BannerTint::warning},
        {"count, timed, same length", input(countTimed, 10, true, 600, 601), 11, "Same length, different chapters",
         "12 chapters found, you have 10\nSame total length (10h 1m) — likely the same audio, chaptered "
         "differently\nPreview the chapters to check, then apply them with the checkbox below",
         BannerSymbol::waveform, BannerTint::match},
        {"duration mismatch", input(duration, 10), 12, "Duration mismatch",
         "Your book: 2h 5m, this edition: 1h\nOnly cover, metadata, and chapter names can be applied",
         BannerSymbol::warningTriangleFill, BannerTint::warning},
    };
    for (const Case& c : cases) {
        const ChapterMatchVerdict v = verdict(c.in);
        EXPECT_EQ(v.row, c.row) << c.name;
        EXPECT_EQ(v.title, c.title) << c.name;
        EXPECT_EQ(v.description, c.description) << c.name;
        EXPECT_EQ(v.symbol, c.symbol) << c.name;
        EXPECT_EQ(v.tint, c.tint) << c.name;
        EXPECT_TRUE(v.showsCard()) << c.name;
        // bannerTitle is given the input and not the verdict, so this keeps the two in step: a
        // title changed in one place only fails here.
        EXPECT_EQ(bannerTitle(c.in), c.title) << c.name;
        // Among these twelve rows just 10 and 11 count as uncertain. The tint can't stand in for
        // this test, as row 10 is a warning and row 11 has the match tint, while row 12 is a
        // warning but not uncertain.
        EXPECT_EQ(isUncertainMatch(v), c.row == 10 || c.row == 11) << c.name;
    }
}

// A list that cannot go to the book as matched says why before any fit it
// seems to have: chapters that could not be read, or times that contradict
// each other (then its names alone, when the counts agree).
TEST(ChapterMatchVerdictTest, AListThatCannotBeLaidOnTheBookSaysWhy)
{
    using F = ChapterTimesFault::Kind;
    // Keeps a kind that would earn a row of its own and adds the fault, to show that the fault is
    // looked at first: exactMatch alone gives row 1, with startsBackwards it gives row 13. The
    // fault's values are its kind, the chapter, the other chapter and how many are affected, so
    // {startsBackwards, 50, 49, 1} reads "Chapter 50 … starts before chapter 49".
    const auto faulty = [](Kind kind, ChapterTimesFault fault) {
        ChapterMatchResult r = result(kind);
        r.timesFault = fault;
        return r;
    };
    // 114 readable chapters and 1 unreadable make up the book's 115. The kind still says canRemap,
    // which would promise a remap to 114 chapters, so the unreadable count has to win and give row
    // 14.
    ChapterMatchResult incomplete = result(Kind::canRemap);
    incomplete.tracks = tracks(114);
    incomplete.unreadableChapters = 1;
    // The first line names the chapter when one is affected, and gives the count and the first
    // number when several are: {negativeLength, 7, 0, 3} becomes "3 chapters … the first chapter
    // 7". The second line follows the kind. A count mismatch rules out the names too, since they
    // can't be paired one to one with the book's chapters.
    const QList<CardCase> cases {
        {"one chapter unreadable", incomplete, 14, "Incomplete chapter list",
         {"1 chapter of the catalogue's list could not be read.",
          "Only cover and metadata can be applied; your chapters stay as they are."}},
        {"a negative length, same count", faulty(Kind::weakMatch, {F::negativeLength, 50, 0, 1}), 13,
         "Chapter times don't fit together",
         {"Chapter 50 of the catalogue's list has a negative length.",
          "Only cover, metadata, and chapter names can be applied; your chapters keep their times."}},
        {"negative lengths, another count", faulty(Kind::countMismatch, {F::negativeLength, 7, 0, 3}), 13,
         "Chapter times don't fit together",
         {"3 chapters of the catalogue's list have a negative length, the first chapter 7.",
          "Only cover and metadata can be applied; your chapters stay as they are."}},
        {"a start going backwards", faulty(Kind::exactMatch, {F::startsBackwards, 50, 49, 1}), 13,
         "Chapter times don't fit together",
         {"Chapter 50 of the catalogue's list starts before chapter 49, which the list puts before it.",
          "Only cover, metadata, and chapter names can be applied; your chapters keep their times."}},
        {"lengths too long", faulty(Kind::durationMismatch, {F::overruns, 1, 0, 114}), 13,
         "Chapter times don't fit together",
         {"114 chapters of the catalogue's list run past the start of the next, the first chapter 1.",
          "Only cover, metadata, and chapter names can be applied; your chapters keep their times."}},
    };
    for (const CardCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ChapterMatchVerdict v = verdict(input(c.match, 115));
        EXPECT_EQ(v.row, c.row);
        EXPECT_EQ(v.title, c.title);
        EXPECT_EQ(lineTexts(v).size(), 2);
        EXPECT_EQ(endedLines(v), c.lines);
        EXPECT_EQ(v.tint, BannerTint::warning);
        // These cards warn but are not uncertain: what may still be applied is settled, and the
        // chapters' times are not part of it. Rows 15 and 16 have the same tint and give the
        // opposite answer.
        EXPECT_FALSE(isUncertainMatch(v));
        EXPECT_NE(bannerTitle(input(c.match, 115)), QStringLiteral("Duration match"));
    }
}

TEST(ChapterMatchVerdictTest, NoTracksDrawsNothing)
{
    // A result without tracks gives an empty verdict whatever the book's own count is. Title and
    // lines must both be empty, and bannerTitle must agree, so that no caller shows a heading
    // without a card.
    const ChapterMatchVerdict v = verdict(input(ChapterMatchResult::noTracks(), 10));
    EXPECT_FALSE(v.showsCard());
    EXPECT_TRUE(v.title.isEmpty());
    EXPECT_TRUE(v.lines.isEmpty());
    EXPECT_TRUE(bannerTitle(input(ChapterMatchResult::noTracks(), 10)).isEmpty());
}

TEST(ChapterMatchVerdictTest, RemapCountsTheChaptersApplyingWouldMake)
{
    ChapterMatchResult remap = result(Kind::canRemap);
    remap.tracks = tracks(20);
    // A negative shift skips nothing in the found list, so all 20 chapters count even at 45
    // seconds. The shift explanation comes first as a fact and the remap line last as advice.
    remap.shiftMs = -45'000;
    ChapterMatchVerdict v = verdict(input(remap, 19));
    EXPECT_EQ(v.title, "Chapters aligned");
    ASSERT_EQ(v.lines.size(), 2);
    EXPECT_EQ(v.lines[0].kind, BannerLine::Kind::fact);
    EXPECT_EQ(v.lines[1], BannerLine::advice("Chapters will be remapped 19 → 20"));

    // The skipped intro swallows the first found chapter whole.
    remap.shiftMs = 60'000;
    // The first track covers 0 to 60'000 ms, so a skip of exactly 60'000 leaves none of it and 20
    // becomes 19. Compare the 30-second skip in the row table, which leaves part of that track and
    // keeps 20. The boundary is the point here: a track ending right at the shift is not counted.
    v = verdict(input(remap, 19));
    EXPECT_EQ(v.lines.last().text, "Chapters will be remapped 19 → 19");
}

TEST(ChapterMatchVerdictTest, CountMismatchWithTimesAndTheJoinTip)
{
    // Start offsets on every chapter but durations missing: minutes absent.
    ChapterMatchResult m = result(Kind::countMismatch);
    m.trackCount = 12;
    // Twelve starts from 0 to 660'000 ms with no durations are enough for chapter times, so the
    // card belongs to row 10. The hour and minute line is left out, because the result holds no
    // minutes for it.
    QList<LookupTrack> found = tracks(12, std::nullopt, true);
    ASSERT_TRUE(hasChapterTimings(found));
    // The books are one longer, two longer and one shorter than the 12 found chapters. Only 13
    // gets the tip, since joining one pair of the book's chapters brings 13 down to 12; it would
    // leave 14 at 13 and take 11 further away.
    for (int book : {13, 14, 11}) {
        m.chapterCount = book;
        const ChapterMatchVerdict v = verdict(input(m, book, hasChapterTimings(found)));
        EXPECT_EQ(v.row, 10) << book;
        EXPECT_EQ(v.title, "Different edition") << book;
        EXPECT_EQ(lineTexts(v), (QStringList{QStringLiteral("12 chapters found, you have %1").arg(book),
                                             "The chapters may not line up. Preview them, and apply anyway if they "
                                             "sound right"}))
            << book;
        EXPECT_EQ(v.tip.has_value(), book == 13) << book;
    }
    m.chapterCount = 13;
    EXPECT_EQ(*verdict(input(m, 13, true)).tip,
              "Tip: if your book has an extra intro or credits chapter, join it with its neighbor and search again");

    // Without chapter times, the durations flag picks the title only.
    ChapterMatchResult untimed = m;
    untimed.durationAlsoMismatched = true;
    const ChapterMatchVerdict v9 = verdict(input(untimed, 13, false));
    EXPECT_EQ(v9.row, 9);
    EXPECT_EQ(v9.title, "Different edition");
    EXPECT_EQ(v9.descriptionKey, "metadata.lookup.mismatch.count.desc");
    EXPECT_FALSE(v9.tip.has_value());
}

TEST(ChapterMatchVerdictTest, ReleaseRunningTimeAgainstTheBook)
{
    ChapterMatchResult m = result(Kind::countMismatch);
    m.trackCount = 12;
    m.chapterCount = 10;
    m.durationAlsoMismatched = true;
    m.bookDurationMin = 602;
    m.tracksDurationMin = 598;
    // The minutes inside the match are 4 apart and flagged as a mismatch, but the release's 600 is
    // within one minute of the book's 601, and that decides the title.
    const ChapterMatchVerdict same = verdict(input(m, 10, true, 600, 601));
    EXPECT_EQ(same.title, "Same length, different chapters");
    EXPECT_EQ(same.symbol, BannerSymbol::waveform);
    EXPECT_EQ(same.tint, BannerTint::match);

    // One minute more for the book makes the gap 2 and turns the card into a different edition.
    // The printed times come from the match: 598 gives "9h 58m", where the release's 600 would
    // give "10h".
    const ChapterMatchVerdict other = verdict(input(m, 10, true, 600, 602));
    EXPECT_EQ(other.title, "Different edition");
    ASSERT_EQ(other.lines.size(), 3);
    EXPECT_EQ(other.lines[1].text, "Your book: 10h 2m, this edition: 9h 58m");

    // A missing book minute value falls back to row 10 even with a matching running time.
    ChapterMatchResult noBook = m;
    noBook.bookDurationMin.reset();
    EXPECT_EQ(verdict(input(noBook, 10, true, 600, 601)).row, 10);

    // The tolerance is one minute either way, limits included: 599 and 601 match 600, while 598
    // and 602 don't. A release time that is absent, zero or negative never matches, although 0
    // against 0, 0 against 1 and -1 against 0 would pass on the difference alone.
    const QList<std::tuple<std::optional<int>, int, bool>> cases = {
        {600, 600, true}, {600, 601, true}, {600, 599, true}, {600, 602, false}, {600, 598, false},
        {std::nullopt, 0, false}, {0, 0, false}, {0, 1, false}, {-1, 0, false},
    };
    for (const auto& [release, book, matches] : cases)
        EXPECT_EQ(releaseRuntimeMatchesBook(release, book), matches) << release.value_or(-99) << " " << book;
}

TEST(ChapterMatchVerdictTest, ChapterTimings)
{
    // An empty list has no timings. A bare "all tracks have one" test would be true for it, so the
    // empty case needs its own answer.
    EXPECT_FALSE(hasChapterTimings({}));
    EXPECT_TRUE(hasChapterTimings(tracks(3)));
    EXPECT_TRUE(hasChapterTimings(tracks(3, std::nullopt, true)));
    // One missing start is enough to lose the timings, because the other tracks have no durations
    // to fall back on. Giving that track a duration doesn't help: every track then has one of the
    // two values, but neither kind is complete.
    QList<LookupTrack> mixed = tracks(3, std::nullopt, true);
    mixed[1].startOffsetMs.reset();
    EXPECT_FALSE(hasChapterTimings(mixed));
    mixed[1].durationMs = 1000;
    EXPECT_FALSE(hasChapterTimings(mixed)); // neither all starts nor all durations
}

TEST(ChapterMatchVerdictTest, LengthMatchDescriptionFillsInOrder)
{
    // Three different numbers show the order of the arguments: chapters found, chapters in the
    // book, then minutes. Swapping the first two would still read well on the card, so only an
    // exact text catches it.
    EXPECT_EQ(lengthMatchDescription(3, 4, 125),
              "3 chapters found, you have 4\nSame total length (2h 5m) — likely the same audio, chaptered "
              "differently\nPreview the chapters to check, then apply them with the checkbox below");
}

// A list as long as the book's that its entries without audio make shorter
// names them, and one chapter found for a book of several says what it
// would do: neither is a match, both ask before chapters are applied.
TEST(ChapterMatchVerdictTest, EntriesWithoutAudioAndOneChapterForManyAreToldAsSuch)
{
    using R = ChapterListDrop::Reason;
    // Keeps the sum right: found chapters plus dropped ones always make 115, so three drops leave
    // 112. Both lengths are 600 minutes, which means the drops alone, and not the running time,
    // set these cards apart from the other count mismatches.
    const auto shorter = [](QList<ChapterListDrop> dropped) {
        ChapterMatchResult r = result(Kind::countMismatch);
        r.trackCount = 115 - int(dropped.size());
        r.chapterCount = 115;
        r.bookDurationMin = 600;
        r.tracksDurationMin = 600;
        r.droppedChapters = std::move(dropped);
        return r;
    };
    ChapterMatchResult single = result(Kind::countMismatch);
    single.trackCount = 1;
    single.chapterCount = 115;
    single.bookDurationMin = 600;
    single.tracksDurationMin = 600;
    // This is one line of the card holding two sentences. The ending is added to a whole line
    // only, so the full stop between the sentences has to be part of the text itself.
    const QString keep = QStringLiteral(
        "Your chapters stay as they are. Preview the found chapters, and apply them with the checkbox below if they "
        "sound right.");
    // Drops are grouped by reason. The two noLength entries, 7 and 9, share a line that gives
    // their count and the first number, while {sameStart, 12, 11} gets a line of its own naming
    // both chapters. The closing count covers all reasons together: 115 - 3 = 112.
    const QList<CardCase> cases {
        {"a chapter of no length", shorter({{R::noLength, 41, 0}}), 15, "Listed chapters without audio",
         {"Chapter 41 of the catalogue's list has no length.", "That leaves 114 chapters for your 115.", keep}},
        {"several reasons", shorter({{R::noLength, 7, 0}, {R::noLength, 9, 0}, {R::sameStart, 12, 11}}), 15,
         "Listed chapters without audio",
         {"2 chapters of the catalogue's list have no length, the first chapter 7.",
          "Chapter 12 of the catalogue's list starts where chapter 11 starts.",
          "That leaves 112 chapters for your 115.", keep}},
        {"a heading", shorter({{R::holdsChapters, 3, 0}}), 15, "Listed chapters without audio",
         {"Chapter 3 of the catalogue's list only holds the chapters after it.",
          "That leaves 114 chapters for your 115.", keep}},
        {"one chapter for 115", single, 16, "One chapter for the whole book",
         {"The catalogue's list has one chapter for the whole book, you have 115.",
          "Applied, it would join all your chapters into one.",
          "Your chapters stay as they are unless you apply it with the checkbox below."}},
    };
    for (const CardCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Release and book both run 600 minutes with chapter times present, which would otherwise
        // satisfy the same-length test of row 11. The entries without audio and the single chapter
        // must therefore be recognised before it.
        const ChapterMatchVerdictInput in = input(c.match, 115, true, 600, 600);
        const ChapterMatchVerdict v = verdict(in);
        EXPECT_EQ(v.row, c.row);
        EXPECT_EQ(v.title, c.title);
        EXPECT_EQ(endedLines(v), c.lines);
        EXPECT_EQ(v.tint, BannerTint::warning);
        EXPECT_TRUE(isUncertainMatch(v));
        EXPECT_NE(bannerTitle(in), QStringLiteral("Duration match"));
    }
    // Without times, one chapter is a plain count mismatch.
    EXPECT_EQ(verdict(input(single, 115, false)).row, 9);
}
