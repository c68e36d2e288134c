// Catalogue chapter lists taken by their start times: a recorded list whose
// parts nest (a chapter entry spanning the chapters after it, an empty part
// title listed out of order) is matched and applied by where its chapters
// lie, never by what their lengths add up to.

#include "CatalogueFixtures.h"
#include "LookupTestSupport.h"

#include "import/tags/MetadataSanitizer.h"
#include "lookup/AudibleSearchService.h"
#include "lookup/ChapterMatchingService.h"
#include "lookup/SafeImageFetch.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

constexpr std::int64_t statedRuntimeMs = 11'088'239;

// The recorded list in the answer's order, as the catalogue gives it.
QList<LookupTrack> recordedTracks()
{
    const Json answer = catalogueFixtureJson(QStringLiteral("audnexus_chapters_nested.json"));
    QList<LookupTrack> tracks;
    for (const Json& c : answer["chapters"])
        tracks.append({int(tracks.size() + 1), QString::fromStdString(c["title"].get<std::string>()),
                       c["lengthMs"].get<std::int64_t>(), c["startOffsetMs"].get<std::int64_t>()});
    return tracks;
}

ChapterMatchInput bookChapterOf(double seconds)
{
    return {QUuid::createUuid(), seconds};
}

// Each track starts where the one before it ends, positions count up from 1.
void expectContiguous(const QList<LookupTrack>& tracks, std::int64_t end)
{
    ASSERT_FALSE(tracks.isEmpty());
    EXPECT_EQ(tracks.first().startOffsetMs, 0);
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        const LookupTrack& t = tracks.at(i);
        EXPECT_EQ(t.position, i + 1);
        ASSERT_TRUE(t.durationMs && t.startOffsetMs);
        EXPECT_GT(*t.durationMs, 0) << t.title.toStdString();
        const std::int64_t next = i + 1 < tracks.size() ? *tracks.at(i + 1).startOffsetMs : end;
        EXPECT_EQ(*t.startOffsetMs + *t.durationMs, next) << t.title.toStdString();
    }
}

} // namespace

TEST(ChapterTimelineTest, ARecordedNestedListBecomesOneAscendingTimeline)
{
    const QList<LookupTrack> raw = recordedTracks();
    ASSERT_EQ(raw.size(), 26);

    const QList<LookupTrack> line = ChapterMatchingService::timeline(raw, statedRuntimeMs);
    // "Chapter 4" holds chapters 5 and 6 (a part heading): it gives its start
    // to chapter 5; the empty "Part Two" is no chapter.
    ASSERT_EQ(line.size(), 24);
    expectContiguous(line, statedRuntimeMs);
    QStringList titles;
    for (const LookupTrack& t : line)
        titles.append(t.title);
    EXPECT_FALSE(titles.contains(QStringLiteral("Part Two")));
    EXPECT_FALSE(titles.contains(QStringLiteral("Chapter 4")));
    const qsizetype five = titles.indexOf(QStringLiteral("Chapter 5"));
    ASSERT_GE(five, 0);
    EXPECT_EQ(line.at(five).startOffsetMs, 2'076'257);
    EXPECT_EQ(titles.at(five + 1), QStringLiteral("Chapter 6"));
    EXPECT_EQ(titles.at(five + 2), QStringLiteral("Chapter 7"));
    EXPECT_EQ(line.at(five + 2).startOffsetMs, 2'846'308);
    EXPECT_EQ(ChapterMatchingService::timelineEndMs(raw), statedRuntimeMs);

    // A list already in order is left as it is.
    EXPECT_EQ(ChapterMatchingService::timeline(line, statedRuntimeMs), line);
}

TEST(ChapterTimelineTest, TheBookIsMatchedAgainstWhereTheListEnds)
{
    using K = ChapterMatchResult::Kind;
    const QList<LookupTrack> raw = recordedTracks();
    const double stated = double(statedRuntimeMs) / 1000.0;
    struct Case {
        const char* book;
        QList<ChapterMatchInput> chapters;
        K kind;
        std::optional<int> bookMinutes;
        std::optional<int> listMinutes;
    };
    const QList<Case> cases {
        {"one file of the stated length", {bookChapterOf(stated)}, K::canSplitFile, {}, {}},
        {"one file 50 s short", {bookChapterOf(stated - 50)}, K::canSplitFile, {}, {}},
        {"two files adding up to the stated length", {bookChapterOf(4000), bookChapterOf(stated - 4000)}, K::canRemap, {}, {}},
        {"one file 20 minutes short", {bookChapterOf(stated - 1200)}, K::countMismatch, 164, 184},
    };
    const ChapterMatchingService matcher;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.book);
        const ChapterMatchResult result = matcher.match(raw, c.chapters);
        EXPECT_EQ(result.kind, c.kind);
        if (c.kind == K::canSplitFile || c.kind == K::canRemap) {
            EXPECT_EQ(result.totalDurationMs, statedRuntimeMs);
            EXPECT_EQ(result.tracks.size(), 24);
        }
        EXPECT_EQ(result.bookDurationMin, c.bookMinutes);
        EXPECT_EQ(result.tracksDurationMin, c.listMinutes);
    }
}

TEST(ChapterTimelineTest, AppliedChaptersAlwaysAscend)
{
    const QList<LookupTrack> raw = recordedTracks();
    const ChapterMatchingService matcher;
    for (std::int64_t shift : {std::int64_t(0), std::int64_t(21'362), std::int64_t(90'000)}) {
        SCOPED_TRACE(shift);
        const QList<NormalizedChapter> applied = matcher.normalizedChapters(raw, shift);
        ASSERT_FALSE(applied.isEmpty());
        EXPECT_EQ(applied.first().startMs, 0);
        for (qsizetype i = 0; i < applied.size(); ++i) {
            const NormalizedChapter& c = applied.at(i);
            ASSERT_TRUE(c.endMs.has_value());
            EXPECT_LT(c.startMs, *c.endMs) << c.title.toStdString();
            if (i + 1 < applied.size()) {
                EXPECT_EQ(*c.endMs, applied.at(i + 1).startMs) << c.title.toStdString();
            }
        }
    }

    // Small shapes of the same faults, each in the catalogue's order.
    struct Case {
        const char* name;
        QList<LookupTrack> tracks;
        QStringList titles;
        QList<std::int64_t> starts;
        std::int64_t end;
    };
    const QList<Case> cases {
        {"out of order",
         {{1, "B", 1000, 1000}, {2, "A", 1000, 0}, {3, "C", 1000, 2000}},
         {"A", "B", "C"}, {0, 1000, 2000}, 3000},
        {"overlap clamped",
         {{1, "A", 1500, 0}, {2, "B", 1000, 1000}, {3, "C", 1000, 2000}},
         {"A", "B", "C"}, {0, 1000, 2000}, 3000},
        {"a part heading sharing its first chapter's start",
         {{1, "Part 1", 2000, 0}, {2, "One", 1000, 0}, {3, "Two", 1000, 1000}, {4, "Three", 500, 2000}},
         {"One", "Two", "Three"}, {0, 1000, 2000}, 2500},
        {"an empty entry between chapters",
         {{1, "A", 1000, 0}, {2, "Part", 0, 1000}, {3, "B", 1000, 1000}},
         {"A", "B"}, {0, 1000}, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<NormalizedChapter> applied = matcher.normalizedChapters(c.tracks, 0);
        ASSERT_EQ(applied.size(), c.titles.size());
        for (qsizetype i = 0; i < applied.size(); ++i) {
            EXPECT_EQ(applied.at(i).title, c.titles.at(i));
            EXPECT_EQ(applied.at(i).startMs, c.starts.at(i));
            EXPECT_EQ(applied.at(i).endMs, i + 1 < applied.size() ? c.starts.at(i + 1) : c.end);
        }
    }
}

TEST(ChapterTimelineTest, AudnexusChaptersArriveAsATimelineEndingAtTheStatedLength)
{
    FixtureHttpServer server;
    FixtureNetworkManager manager(&server);
    Json answer = catalogueFixtureJson(QStringLiteral("audnexus_chapters_nested.json"));
    server.routeJson(QString::fromLatin1(AudibleSearchService::audnexusHost), "/books/B0NESTED01/chapters", dumped(answer));
    AudibleSearchService service(&manager, AudibleMarketplace::us, &manager);
    const QList<LookupTrack> tracks = awaitTask(service.fetchTracks(QStringLiteral("B0NESTED01")));
    ASSERT_EQ(tracks.size(), 24);
    expectContiguous(tracks, statedRuntimeMs);

    // The stated length wins over a last chapter that stops short of it.
    answer["runtimeLengthMs"] = statedRuntimeMs + 4000;
    server.routeJson(QString::fromLatin1(AudibleSearchService::audnexusHost), "/books/B0NESTED01/chapters", dumped(answer));
    const QList<LookupTrack> longer = awaitTask(service.fetchTracks(QStringLiteral("B0NESTED01")));
    expectContiguous(longer, statedRuntimeMs + 4000);
}

TEST(ChapterTimelineTest, OneChapterThatCannotBeReadCostsOnlyItselfAndLongTitlesAreCut)
{
    // The recorded list with one plain chapter (not a part heading) broken
    // in each way, and one title of 2 MB.
    const QByteArray asin = "B0NESTED01";
    const Json recorded = catalogueFixtureJson(QStringLiteral("audnexus_chapters_nested.json"));
    ASSERT_EQ(recorded["chapters"][2]["title"], "Chapter 2");
    struct Case {
        const char* name;
        std::function<void(Json&)> spoil;
    };
    const QList<Case> cases {
        {"title a number", [](Json& c) { c["title"] = 2; }},
        {"start a text of no number", [](Json& c) { c["startOffsetMs"] = "soon"; }},
        {"length missing", [](Json& c) { c.erase("lengthMs"); }},
        {"no record at all", [](Json& c) { c = Json::array({1, 2}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json answer = recorded;
        c.spoil(answer["chapters"][2]);
        LookupLogCapture log;
        const QList<LookupTrack> tracks = AudibleSearchService::decodeChapters(dumped(answer), QString::fromLatin1(asin));
        // 24 of the whole list's timeline, less the broken chapter.
        ASSERT_EQ(tracks.size(), 23);
        EXPECT_EQ(tracks.at(1).title, QStringLiteral("Chapter 1"));
        EXPECT_EQ(tracks.at(2).title, QStringLiteral("Chapter 3"));
        const QStringList lines = log.lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& l) { return l.contains(QLatin1String("\"chapters[2]\"")); }))
            << lines.join(u'|').toStdString();
    }

    Json answer = recorded;
    answer["chapters"][2]["title"] = std::string(2'000'000, 'x');
    const QList<LookupTrack> tracks = AudibleSearchService::decodeChapters(dumped(answer), QString::fromLatin1(asin));
    ASSERT_EQ(tracks.size(), 24);
    EXPECT_TRUE(tracks.at(2).title.startsWith(QStringLiteral("xxxx")));
    EXPECT_LE(tracks.at(2).title.size(),
              MetadataSanitizer::maximumLength(MetadataSanitizer::FieldKind::chapterTitle) * 4 + 64);
}

// A catalogue may state any start and length: sums that would pass the
// largest time stop there, so no entry turns negative or empty, nothing ends
// before it starts, and the list still ends at its furthest entry.
TEST(ChapterTimelineTest, ExtremeStartsAndLengthsStopAtTheLargestTime)
{
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    const QList<LookupTrack> tracks {
        {1, "A", 1000, 0}, {2, "B", most - 2000, 1000}, {3, "C", most, most - 10}, {4, "D", most, most}};
    const QList<LookupTrack> line = ChapterMatchingService::timeline(tracks, std::nullopt);
    ASSERT_EQ(line.size(), 3) << "the entry starting at the very end is empty";
    QList<std::int64_t> starts;
    for (const LookupTrack& t : line) {
        ASSERT_TRUE(t.startOffsetMs && t.durationMs);
        starts.append(*t.startOffsetMs);
        EXPECT_GT(*t.durationMs, 0) << t.title.toStdString();
    }
    EXPECT_EQ(starts, (QList<std::int64_t>{0, 1000, most - 10}));
    EXPECT_EQ(*line.last().startOffsetMs + *line.last().durationMs, most);
    EXPECT_EQ(ChapterMatchingService::timelineEndMs(tracks), most);

    // Matching and applying such a list keep to the same bounds.
    const ChapterMatchingService matcher;
    const ChapterMatchResult result = matcher.match(tracks, {bookChapterOf(1), bookChapterOf(1), bookChapterOf(1)});
    EXPECT_EQ(result.kind, ChapterMatchResult::Kind::durationMismatch);
    for (const std::int64_t shift : {std::int64_t(0), most, -most}) {
        SCOPED_TRACE(shift);
        for (const NormalizedChapter& c : matcher.normalizedChapters(tracks, shift)) {
            EXPECT_GE(c.startMs, 0) << c.title.toStdString();
            if (c.endMs) {
                EXPECT_GE(*c.endMs, c.startMs) << c.title.toStdString();
            }
        }
    }
    const QList<LookupTrack> untimed {{1, "A", most, most - 1}, {2, "B", most, std::nullopt}};
    EXPECT_NO_THROW(ChapterMatchingService::findShift(untimed, {bookChapterOf(1), bookChapterOf(2)}));
}

// A list is laid on the book as a timeline only when its times agree with
// each other; part headings, empty part titles, a chapter listed out of turn
// at its right place and overlaps of less than a second are no contradiction.
TEST(ChapterTimelineTest, TimesThatContradictEachOtherAreFoundAndSaidHow)
{
    using K = ChapterTimesFault::Kind;
    // Ten chapters, a long one before each short one, each starting where the one before ends.
    const auto contiguous = [](const std::function<void(int, std::int64_t&, std::int64_t&)>& change = {}) {
        QList<LookupTrack> tracks;
        std::int64_t start = 0;
        for (int i = 0; i < 10; ++i) {
            std::int64_t length = i % 2 == 0 ? 600'000 : 40'000;
            std::int64_t at = start;
            start += length;
            if (change)
                change(i, at, length);
            tracks.append({i + 1, QStringLiteral("C%1").arg(i + 1), length, at});
        }
        return tracks;
    };
    struct Case {
        const char* name;
        QList<LookupTrack> tracks;
        std::optional<ChapterTimesFault> fault;
    };
    const QList<Case> cases {
        {"the recorded nested list", recordedTracks(), std::nullopt},
        {"chapters end to end", contiguous(), std::nullopt},
        {"lengths only, one below zero", {{1, "A", 1000, std::nullopt}, {2, "B", -5, std::nullopt}},
         ChapterTimesFault {K::negativeLength, 2, 0, 1}},
        {"two negative lengths", contiguous([](int i, std::int64_t&, std::int64_t& length) {
             if (i == 3 || i == 6)
                 length = -length;
         }),
         ChapterTimesFault {K::negativeLength, 4, 0, 2}},
        {"a start going back before the chapter listed before it", contiguous([](int i, std::int64_t& at, std::int64_t&) {
             if (i == 5)
                 at -= 620'000;
         }),
         ChapterTimesFault {K::startsBackwards, 6, 5, 1}},
        {"a start going back into the chapter before", contiguous([](int i, std::int64_t& at, std::int64_t&) {
             if (i == 5)
                 at -= 50'000;
         }),
         ChapterTimesFault {K::overruns, 5, 0, 1}},
        {"every length 10 % long", contiguous([](int, std::int64_t&, std::int64_t& length) { length = length * 11 / 10; }),
         ChapterTimesFault {K::overruns, 1, 0, 9}},
        {"chapters listed out of turn at their right places",
         {{1, "B", 1000, 1000}, {2, "A", 1000, 0}, {3, "C", 1000, 2000}}, std::nullopt},
        {"an overlap of half a second", {{1, "A", 1500, 0}, {2, "B", 1000, 1000}, {3, "C", 1000, 2000}}, std::nullopt},
        {"a part heading sharing its first chapter's start",
         {{1, "Part 1", 2000, 0}, {2, "One", 1000, 0}, {3, "Two", 1000, 1000}, {4, "Three", 500, 2000}}, std::nullopt},
        {"a chapter holding a short one that ends before it",
         {{1, "Long", 660'000, 0}, {2, "Short", 44'000, 600'000}, {3, "Next", 600'000, 660'000}},
         ChapterTimesFault {K::overruns, 1, 0, 1}},
        {"two chapters at one place", {{1, "A", 1000, 0}, {2, "B", 5000, 0}, {3, "C", 1000, 5000}},
         ChapterTimesFault {K::overruns, 2, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChapterMatchingService::timesFault(c.tracks), c.fault);
    }
}

// Such a list is matched as the catalogue lists it, every entry a chapter:
// names one for one when the counts agree, never a split or a remap.
TEST(ChapterTimelineTest, AListWhoseTimesContradictEachOtherGivesOnlyItsNames)
{
    using K = ChapterMatchResult::Kind;
    QList<LookupTrack> tracks;
    QList<ChapterMatchInput> book;
    for (int i = 0; i < 115; ++i) {
        const std::int64_t length = i % 5 == 0 ? 600'000 : 40'000;
        tracks.append({i + 1, QStringLiteral("Found %1").arg(i + 1), length, std::nullopt});
        book.append(bookChapterOf(double(length) / 1000.0));
    }
    std::int64_t start = 0;
    for (LookupTrack& t : tracks) {
        t.startOffsetMs = start;
        start += *t.durationMs;
    }
    QList<LookupTrack> backwards = tracks;
    backwards[49].startOffsetMs = *backwards[48].startOffsetMs - 10'000;
    QList<LookupTrack> negative = tracks;
    negative[49].durationMs = -*negative[49].durationMs;
    QList<LookupTrack> tooLong = tracks;
    for (LookupTrack& t : tooLong)
        t.durationMs = *t.durationMs * 11 / 10;
    struct Case {
        const char* name;
        QList<LookupTrack> tracks;
        K kind;
    };
    const QList<Case> cases {
        {"a start going backwards", backwards, K::exactMatch},
        {"a negative length", negative, K::weakMatch},
        {"every length 10 % long", tooLong, K::durationMismatch},
    };
    const ChapterMatchingService matcher;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChapterMatchResult same = matcher.match(c.tracks, book);
        EXPECT_EQ(same.kind, c.kind);
        ASSERT_TRUE(same.timesFault);
        EXPECT_FALSE(same.timesApplicable());
        if (c.kind != K::durationMismatch) {
            // Names one for one, in the catalogue's order.
            ASSERT_EQ(same.pairs.size(), 115);
            EXPECT_EQ(same.pairs.at(49).trackTitle, QStringLiteral("Found 50"));
        }
        // One chapter fewer in the book: a count mismatch, never a remap.
        const ChapterMatchResult fewer = matcher.match(c.tracks, book.mid(0, 114));
        EXPECT_EQ(fewer.kind, K::countMismatch);
        EXPECT_EQ(fewer.trackCount, 115);
        EXPECT_TRUE(fewer.timesFault);
    }
    // The list as it should be is a timeline that fits.
    EXPECT_EQ(matcher.match(tracks, book).kind, K::exactMatch);
    EXPECT_FALSE(matcher.match(tracks, book).timesFault);
}

// A list as long as the book's that only its entries without audio make
// shorter (one of no length, a heading, two chapters at one start) is never
// laid on the book: a count mismatch naming those entries, never a remap;
// and one chapter is no list for a book of several.
TEST(ChapterTimelineTest, AListShorterOnlyByEntriesWithoutAudioIsNeverLaidOnTheBook)
{
    using K = ChapterMatchResult::Kind;
    using R = ChapterListDrop::Reason;
    QList<LookupTrack> tracks;
    QList<ChapterMatchInput> book;
    std::int64_t start = 0;
    for (int i = 0; i < 115; ++i) {
        const std::int64_t length = i == 39 ? 1'119'409 : i == 40 ? 1'042'734 : i % 5 == 0 ? 600'000 : 40'000;
        tracks.append({i + 1, QStringLiteral("Found %1").arg(i + 1), length, start});
        book.append(bookChapterOf(double(length) / 1000.0));
        start += length;
    }
    QList<LookupTrack> noLength = tracks;
    noLength[40].durationMs = 0;
    noLength[39].durationMs = *tracks[39].durationMs + *tracks[40].durationMs;
    QList<LookupTrack> sameStart = noLength;
    sameStart[40].durationMs = sameStart[39].durationMs;
    sameStart[40].startOffsetMs = sameStart[39].startOffsetMs;
    QList<LookupTrack> heading = noLength;
    heading[40].startOffsetMs = heading[41].startOffsetMs;
    heading[40].durationMs = *heading[41].durationMs + *heading[42].durationMs;
    struct Case {
        const char* name;
        QList<LookupTrack> tracks;
        ChapterListDrop drop;
    };
    const QList<Case> cases {
        {"a chapter of no length", noLength, {R::noLength, 41, 0}},
        {"a chapter starting where the one before starts", sameStart, {R::sameStart, 41, 40}},
        {"a heading over the two chapters after it", heading, {R::holdsChapters, 41, 0}},
    };
    const ChapterMatchingService matcher;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChapterMatchResult m = matcher.match(c.tracks, book);
        EXPECT_EQ(m.kind, K::countMismatch);
        EXPECT_EQ(m.trackCount, 114);
        EXPECT_EQ(m.chapterCount, 115);
        EXPECT_EQ(m.droppedChapters, QList<ChapterListDrop> {c.drop});
        EXPECT_FALSE(m.durationAlsoMismatched);
        // The same list as the catalogue's reading hands it over: laid out
        // already, the entry it left out told beside it.
        QList<ChapterListDrop> dropped;
        const QList<LookupTrack> laidOut = ChapterMatchingService::timeline(c.tracks, std::nullopt, &dropped);
        EXPECT_EQ(dropped, QList<ChapterListDrop> {c.drop});
        EXPECT_EQ(matcher.match(laidOut, book, dropped), m);
        // A book of one chapter fewer takes the list as it stands.
        EXPECT_EQ(matcher.match(c.tracks, book.mid(0, 114)).kind, K::weakMatch);
    }
    // One chapter for all 115.
    const QList<LookupTrack> one {{1, QStringLiteral("The whole book"), start, 0}};
    const ChapterMatchResult single = matcher.match(one, book);
    EXPECT_EQ(single.kind, K::countMismatch);
    EXPECT_EQ(single.trackCount, 1);
    EXPECT_FALSE(single.durationAlsoMismatched);
    EXPECT_TRUE(single.droppedChapters.isEmpty());
    // The list without fault still fits the book one for one.
    EXPECT_EQ(matcher.match(tracks, book).kind, K::exactMatch);
}
