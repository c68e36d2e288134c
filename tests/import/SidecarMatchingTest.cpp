/*
 * Checks how a sidecar is matched to an audio file: the points and layers each kind of evidence
 * earns, the end time estimated from chapter starts, and the choice among several candidates. The
 * helpers build parse results in memory from a path, chapter starts and an optional referenced
 * file name, so the paths need not exist on disk. One constant service is shared by the scoring
 * and matching tests.
 */
#include "import/sidecar/SidecarMatchingService.h"
#include "SidecarTestSupport.h"

#include <gtest/gtest.h>

namespace {
// The paths are decoded as UTF-8 because some rows hold Chinese and Korean names.
QUrl at(const char* path) { return QUrl::fromLocalFile(QString::fromUtf8(path)); }

// Builds just the evidence a row needs: the path gives name and folder, `referenced` the audio
// file named inside the sheet. `lastEnd` goes to the last chapter alone, the others have no end,
// and with no starts it has no effect.
SidecarParseResult parsed(const char* sidecarPath, QList<std::int64_t> starts = {},
                          std::optional<QString> referenced = std::nullopt, std::optional<std::int64_t> lastEnd = {})
{
    SidecarParseResult r;
    r.sourceURL = at(sidecarPath);
    r.referencedAudioFile = referenced;
    for (qsizetype i = 0; i < starts.size(); ++i)
        r.chapters << NormalizedChapter::make(QStringLiteral("c"), starts[i],
                                              i + 1 == starts.size() ? lastEnd : std::nullopt);
    return r;
}

const SidecarMatchingService service;
using L = SidecarMatchLayers;
using C = SidecarMatchConfidence;
}

TEST(SidecarMatching, ScoreTable)
{
    // Confidence does not follow the score alone: a file directive by itself has 35 points and
    // stays low, while folder plus similar name reaches medium with 25.
    struct Row {
        SidecarParseResult result;
        const char* audio;
        std::optional<std::int64_t> duration;
        int score;
        SidecarMatchLayers layers;
        C confidence;
    };
    // The points add up per layer: exact name 40, file directive 35, duration 25, same folder 15,
    // similar name 10. The first row is 40 + 15 + 10 = 65, and all five give 125. A directive is
    // compared without its folder, extension or case, so "Disc 1/Part01.wav" fits part01.mp3.
    const Row rows[] = {
        {parsed("/b/book.chapters.txt"), "/b/book.m4b", {}, 65, L{L::exactName, L::sameFolder, L::similarName}, C::high},
        {parsed("/b/Book_chapters.txt"), "/b/Book.m4b", {}, 25, L{L::sameFolder, L::similarName}, C::medium},
        {parsed("/b/Book.cue", {}, QStringLiteral("Book.wav")), "/b/Book.mp3", {}, 100,
         L{L::exactName, L::fileDirective, L::sameFolder, L::similarName}, C::high},
        {parsed("/b/Book.cue", {0, 1'000'000}, QStringLiteral("Book.wav"), 3'600'000), "/b/Book.mp3", 3'600'000, 125,
         L::all, C::high},
        {parsed("/x/album.cue", {0}, QStringLiteral("Disc 1/Part01.wav"), 60'000), "/y/zzz/part01.mp3", 60'000, 60,
         L{L::fileDirective, L::duration}, C::high},
        {parsed("/b/qqq.cue", {}, QStringLiteral("track.wav")), "/b/track.mp3", {}, 50, L{L::fileDirective, L::sameFolder},
         C::medium},
        {parsed("/x/qqq.cue", {}, QStringLiteral("track.wav")), "/y/track.mp3", {}, 35, L::fileDirective, C::low},
        {parsed("/b/qqq.txt", {0, 600'000, 1'200'000}), "/b/xyz.mp3", 1'800'000, 40, L{L::duration, L::sameFolder},
         C::medium},
        {parsed("/x/qqq.txt", {0, 600'000, 1'200'000}), "/y/xyz.mp3", 1'800'000, 25, L::duration, C::low},
        {parsed("/b/qqq.txt"), "/b/xyz.mp3", {}, 15, L::sameFolder, C::low},
        // What two names share counts from four characters on: a short name
        // is inside almost any other name by chance.
        {parsed("/x/ab.txt"), "/y/abc.mp3", {}, 0, L{}, C::none},
        {parsed("/x/a.cue"), "/y/b.mp3", {}, 0, L{}, C::none},
        {parsed("/b/a.cue"), "/b/audiobook part 1.mp3", {}, 15, L::sameFolder, C::low},
        {parsed("/b/cd.txt"), "/b/cd1 - track 2.mp3", {}, 15, L::sameFolder, C::low},
        {parsed("/x/it.cue"), "/y/items.mp3", {}, 0, L{}, C::none},
        // A short name standing as a word of the other, counted in user-perceived characters.
        {parsed("/b/三体.cue"), "/b/三体 01.mp3", {}, 25, L{L::sameFolder, L::similarName}, C::medium},
        {parsed("/x/三体.cue"), "/y/三体 01.mp3", {}, 10, L::similarName, C::low},
        {parsed("/x/三体.txt"), "/y/三体第一章.mp3", {}, 10, L::similarName, C::low},
        {parsed("/x/活着.cue"), "/y/活着 第1章.mp3", {}, 10, L::similarName, C::low},
        {parsed("/x/It.cue"), "/y/Stephen King - It 01.mp3", {}, 10, L::similarName, C::low},
        {parsed("/x/It.cue"), "/y/It 01.mp3", {}, 10, L::similarName, C::low},
        {parsed("/x/한강.cue"), "/y/한강 1부.mp3", {}, 10, L::similarName, C::low},
        {parsed("/x/体.cue"), "/y/体 01.mp3", {}, 0, L{}, C::none},
        {parsed("/b/abc.cue"), "/b/abc.mp3", {}, 65, L{L::exactName, L::sameFolder, L::similarName}, C::high},
        {parsed("/b/saga.cue"), "/b/saga part 1.mp3", {}, 25, L{L::sameFolder, L::similarName}, C::medium},
        {parsed("/x/saga part 1.cue"), "/y/saga part 2.mp3", {}, 10, L::similarName, C::low},
        {parsed("/x/book.cue"), "/y/bolt.mp3", {}, 0, L{}, C::none},
        {parsed("/x/qqq.txt"), "/y/xyz.mp3", {}, 0, L{}, C::none},
        {parsed("/Books/A/qqq.txt"), "/books/A/xyz.mp3", {}, 0, L{}, C::none}, // folders compare with case
    };
    for (const auto& r : rows) {
        // An empty duration means the length is unknown, so the duration layer cannot count.
        const auto m = service.score(r.result, at(r.audio), r.duration);
        EXPECT_EQ(m.score, r.score) << r.audio;
        EXPECT_EQ(m.matchLayers, r.layers) << r.audio << " " << m.layersDescription().toStdString();
        EXPECT_EQ(m.confidence, r.confidence) << r.audio;
        EXPECT_EQ(m.sidecarURL, r.result.sourceURL);
        EXPECT_EQ(m.audioURL, at(r.audio));
    }
}

TEST(SidecarMatching, EstimatedEndAndTolerance)
{
    const auto chapters = [](QList<std::int64_t> starts, std::optional<std::int64_t> lastEnd = {}) {
        return parsed("/a.txt", starts, std::nullopt, lastEnd).chapters;
    };
    // Without a written end, the chapter spacing is added to the last start: 1,200,000 + 600,000 =
    // 1,800,000.
    EXPECT_EQ(SidecarMatchingService::estimatedEndMs(chapters({0, 600'000, 1'200'000})), 1'800'000);
    // A written end wins over the estimate, which would be 500 + 500 = 1000 here.
    EXPECT_EQ(SidecarMatchingService::estimatedEndMs(chapters({0, 500}, 9'000)), 9'000);
    // A single start has no spacing to go by, so there is no estimate rather than a guess.
    EXPECT_FALSE(SidecarMatchingService::estimatedEndMs(chapters({5'000})));
    EXPECT_FALSE(SidecarMatchingService::estimatedEndMs({}));

    struct Row {
        std::int64_t estimate, duration;
        bool matches;
    };
    // The tolerance is the larger of 2 % of the audio's duration and 2 s, and the border itself
    // still matches. For 60,000 ms, 2 % is just 1200, so 2000 applies in both directions. The
    // percentage is of the duration, not the estimate: 2 % of 3,672,001 would let that row pass.
    const Row rows[] = {
        {3'672'000, 3'600'000, true},  {3'672'001, 3'600'000, false}, // 2 % of an hour: 72 s
        {62'000, 60'000, true},        {62'001, 60'000, false},       // at least 2 s
        {58'000, 60'000, true},
    };
    for (const auto& r : rows)
        EXPECT_EQ(SidecarMatchingService::durationMatches(r.estimate, r.duration), r.matches) << r.estimate;
}

TEST(SidecarMatching, BestCandidateKeepsTheEarlierOnATie)
{
    const auto result = parsed("/b/album.cue");
    const QList<SidecarMatchingService::Candidate> candidates = {
        {at("/other/zzz.mp3"), std::nullopt}, {at("/b/one.mp3"), std::nullopt}, {at("/b/two.mp3"), std::nullopt}};
    // Both files in /b earn 15 points for the folder, so list order decides between them. The file
    // in /other stands first but scores 0.
    const auto best = service.match(result, candidates);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->audioURL, at("/b/one.mp3"));
    EXPECT_EQ(service.match(result, {}), std::nullopt);
    // A candidate with 0 points is no match, even when it is the only one.
    EXPECT_EQ(service.match(parsed("/x/qqq.txt"), {{at("/y/xyz.mp3"), std::nullopt}}), std::nullopt);
}
