// How a book is cut into parts that join without a gap: every sample of the
// book comes from exactly one part, each kept packet decodes to the book
// samples it stands for, and the frames at each cut were computed from real
// audio on both sides.

#include "export/encoding/GaplessParts.h"

#include <gtest/gtest.h>

namespace gapless_parts_test {

constexpr int F = GaplessParts::frameSamples;

// Checks the plan against the packet rule of an encoder that starts at
// `encodeStart`: packet j decodes to [encodeStart + (j-1)F, encodeStart + jF)
// from frame j, computed over [encodeStart + (j-1)F, encodeStart + (j+1)F).
void expectSound(const GaplessPlan& plan, const QList<std::int64_t>& pieces)
{
    std::int64_t total = 0;
    for (std::int64_t p : pieces)
        total += p;
    ASSERT_EQ(plan.totalSamples, total);
    ASSERT_FALSE(plan.parts.isEmpty());
    std::int64_t next = 0; // the next book sample a kept packet must start at
    std::int64_t keptTotal = 0;
    for (qsizetype k = 0; k < plan.parts.size(); ++k) {
        const GaplessPart& part = plan.parts[k];
        SCOPED_TRACE(k);
        EXPECT_EQ(part.encodeStart % F, 0) << "parts begin on the book's frame grid";
        EXPECT_EQ(part.supplyStart, next);
        if (k + 1 < plan.parts.size()) {
            EXPECT_EQ(part.supplyEnd % F, 0);
        }
        // The listed pieces hold the encode: its first and last sample lie in them.
        const std::int64_t listStart = plan.pieceStarts[part.firstPiece];
        EXPECT_EQ(listStart + part.trimStart, part.encodeStart);
        EXPECT_GE(part.trimStart, 0);
        EXPECT_LT(part.trimStart, pieces[part.firstPiece]);
        const std::int64_t encodeEnd = listStart + part.trimEnd;
        EXPECT_GT(encodeEnd, plan.pieceStarts[part.lastPiece]);
        EXPECT_LE(encodeEnd, plan.pieceStarts[part.lastPiece] + pieces[part.lastPiece]);
        // Kept packets decode to exactly the supplied stretch.
        const std::int64_t firstOut = part.encodeStart + (part.firstKeptPacket - 1) * F;
        EXPECT_EQ(firstOut, k == 0 ? -F : part.supplyStart);
        const std::int64_t lastPacket = part.firstKeptPacket + part.keptPackets - 1;
        EXPECT_LT(lastPacket, part.expectedPackets(F));
        if (k + 1 < plan.parts.size()) {
            EXPECT_EQ(part.encodeStart + lastPacket * F, part.supplyEnd);
            // The last kept frame reaches one frame past the cut: that audio is encoded too.
            EXPECT_GE(encodeEnd, part.supplyEnd + F);
        } else {
            EXPECT_EQ(lastPacket, part.expectedPackets(F) - 1);
            EXPECT_EQ(encodeEnd, total);
        }
        if (k > 0) {
            EXPECT_LE(part.encodeStart, part.supplyStart - F) << "the first kept frame's encoder saw earlier audio";
        }
        keptTotal += part.keptPackets;
        next = part.supplyEnd;
    }
    EXPECT_EQ(next, total);
    // Priming plus whole frames to the end: the book is its sources and at most one frame of padding.
    EXPECT_EQ(keptTotal, (total + F - 1) / F + 1);
}

} // namespace gapless_parts_test

TEST(GaplessPartsTest, CutsAtBeforeAndAfterAFrameBoundaryGiveSoundParts)
{
    using gapless_parts_test::F;
    using gapless_parts_test::expectSound;
    struct Case {
        const char* name;
        QList<std::int64_t> pieces;
        QList<std::int64_t> cuts;
    };
    const QList<Case> cases{
        {"source boundary on the cut", {40 * F, 40 * F, 40 * F}, {40 * F, 80 * F}},
        {"source boundary a sample before the cut", {40 * F - 1, 40 * F, 40 * F + 1}, {40 * F, 80 * F}},
        {"source boundary a sample after the cut", {40 * F + 1, 40 * F, 40 * F - 1}, {40 * F, 80 * F}},
        {"cut a few samples into a short source", {3 * F + 7, 2 * F, 50 * F}, {5 * F + 512}},
        {"cut inside one long source", {200 * F + 333}, {50 * F, 100 * F, 150 * F}},
        {"cut just after an empty source", {30 * F, 0, 30 * F}, {30 * F}},
        {"lead reaching back over several short sources", {F / 2, F / 3, F, 2 * F, 40 * F}, {4 * F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<std::int64_t> cuts;
        for (std::int64_t cut : c.cuts)
            cuts.append(cut / F * F);
        const GaplessPlan plan = GaplessParts::planWithCuts(c.pieces, cuts);
        EXPECT_EQ(plan.parts.size(), cuts.size() + 1);
        expectSound(plan, c.pieces);
    }
}

TEST(GaplessPartsTest, PartsAreBalancedAndAShortBookIsOnePart)
{
    using gapless_parts_test::F;
    using gapless_parts_test::expectSound;
    // Forty sources of uneven length cut for seven workers.
    QList<std::int64_t> pieces;
    for (int i = 0; i < 40; ++i)
        pieces.append(44100 * (60 + (i * 37) % 90) + i * 13);
    const GaplessPlan plan = GaplessParts::plan(pieces, 7, 44100 * 30);
    ASSERT_EQ(plan.parts.size(), 7);
    expectSound(plan, pieces);
    const double share = double(plan.totalSamples) / 7;
    for (const GaplessPart& part : plan.parts)
        EXPECT_NEAR(double(part.supplyEnd - part.supplyStart), share, F);

    // Shorter than two minimum parts: one part, which keeps every packet.
    const GaplessPlan small = GaplessParts::plan({44100 * 20, 44100 * 25}, 7, 44100 * 30);
    ASSERT_EQ(small.parts.size(), 1);
    expectSound(small, {44100 * 20, 44100 * 25});
    EXPECT_EQ(small.parts.first().firstKeptPacket, 0);

    // Nothing to encode.
    EXPECT_TRUE(GaplessParts::plan({0, 0}, 4, 1).parts.isEmpty());
}

// A book long enough for it is cut into a queue of more parts than workers,
// in waves that take half of what is left, the closing parts no shorter than
// the queued minimum: the parts still join soundly, their lengths fall, and
// their count stays under the cap. A book too short for it gets the equal
// parts it gets without a queue.
TEST(GaplessPartsTest, AQueueOfPartsShortensTowardsTheEndOfTheBook)
{
    using gapless_parts_test::F;
    using gapless_parts_test::expectSound;
    constexpr std::int64_t rate = 44100;
    constexpr std::int64_t minimum = 30 * rate;
    constexpr std::int64_t queued = 60 * rate;
    // A book of `files` sources of uneven length, `seconds` long in all.
    auto book = [](int files, std::int64_t seconds) {
        QList<std::int64_t> pieces;
        std::int64_t left = seconds * rate;
        for (int i = 0; i < files; ++i) {
            const std::int64_t length = i + 1 == files ? left : seconds * rate / files + (i % 3 - 1) * 7919;
            pieces.append(length);
            left -= length;
        }
        return pieces;
    };
    struct Case {
        const char* name;
        QList<std::int64_t> pieces;
        int workers;
        qsizetype fewestParts;
        qsizetype mostParts;
    };
    const QList<Case> cases{
        {"short book: equal parts, as many as the minimum allows", book(3, 150), 7, 5, 5},
        {"too short for two waves: one part per worker", book(12, 800), 7, 7, 7},
        {"one worker: one part", book(40, 3600), 1, 1, 1},
        {"1 hour, 7 workers", book(40, 3600), 7, 22, 28},
        {"10 hours, 7 workers", book(40, 36000), 7, 43, 56},
        {"10 hours, 3 workers", book(300, 36000), 3, 19, 24},
        {"100 hours, 7 workers: held to the cap", book(400, 360000), 7, 50, 56},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GaplessPlan plan = GaplessParts::planQueue(c.pieces, c.workers, minimum, queued);
        expectSound(plan, c.pieces);
        const qsizetype count = plan.parts.size();
        EXPECT_GE(count, c.fewestParts);
        EXPECT_LE(count, c.mostParts);
        EXPECT_LE(count, GaplessParts::maximumPartsPerWorker * c.workers);
        auto length = [&](qsizetype k) { return plan.parts[k].supplyEnd - plan.parts[k].supplyStart; };
        if (count <= c.workers) {
            // What the book gets without a queue.
            const GaplessPlan equal = GaplessParts::plan(c.pieces, c.workers, minimum);
            ASSERT_EQ(count, equal.parts.size());
            for (qsizetype k = 0; k < count; ++k)
                EXPECT_EQ(plan.parts[k].supplyStart, equal.parts[k].supplyStart);
            continue;
        }
        // The first wave runs at once and takes about half of the book.
        for (qsizetype k = 1; k < c.workers; ++k)
            EXPECT_EQ(length(k), length(0));
        EXPECT_NEAR(double(plan.parts[c.workers].supplyStart), double(plan.totalSamples) / 2, c.workers * F);
        for (qsizetype k = 0; k < count; ++k) {
            SCOPED_TRACE(k);
            EXPECT_GE(length(k), queued) << "no part under the queued minimum";
            if (k > 0) {
                // Never longer than the one before, but for rounding to whole frames.
                EXPECT_LE(length(k), length(k - 1) + 2 * F + (k + 1 == count ? F : 0));
            }
        }
        // The closing parts are short (the encoders end within about one of
        // them): near the queued minimum, or, for a book held to the cap, a
        // fraction of the first.
        EXPECT_LT(length(count - 1), length(0) / 3);
        if (count < GaplessParts::maximumPartsPerWorker * c.workers) {
            EXPECT_LT(length(count - 1), 2 * queued + 3 * F);
        }
    }
}

// A warm-up moves every part's encode start back by its frames (the book's
// start at most), never the cuts: the same stretches are supplied, the
// packets kept still decode to them, and the part count of a short book
// does not change.
TEST(GaplessPartsTest, AWarmUpStartsEachEncodeEarlierAndKeepsTheCuts)
{
    using namespace gapless_parts_test;
    const QList<std::int64_t> pieces{40 * F + 17, 3 * F, 300 * F + 5, 12 * F};
    for (int warmUp : {0, 5, 100, 1000}) {
        SCOPED_TRACE(warmUp);
        const GaplessPlan bare = GaplessParts::plan(pieces, 4, 10 * F);
        const GaplessPlan warm = GaplessParts::plan(pieces, 4, 10 * F, F, GaplessParts::leadFrames,
                                                    GaplessParts::tailFrames, warmUp);
        expectSound(warm, pieces);
        ASSERT_EQ(warm.parts.size(), bare.parts.size());
        for (qsizetype k = 0; k < warm.parts.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(warm.parts[k].supplyStart, bare.parts[k].supplyStart);
            EXPECT_EQ(warm.parts[k].supplyEnd, bare.parts[k].supplyEnd);
            const std::int64_t expected
                = k == 0 ? 0 : std::max<std::int64_t>(0, bare.parts[k].encodeStart - std::int64_t(warmUp) * F);
            EXPECT_EQ(warm.parts[k].encodeStart, expected);
        }
    }
}

// A cut whose part would begin inside a source that cannot be sought into is
// kept only where decoding the source up to it costs no more than the part;
// cuts in seekable sources, and those near an unseekable source's start, stay.
TEST(GaplessPartsTest, CutsInsideAnUnseekableSourceArePricedByTheirDecode)
{
    using namespace gapless_parts_test;
    constexpr std::int64_t S = 1000 * F; // one source's length
    struct Case {
        const char* name;
        QList<bool> seekable;
        QList<std::int64_t> cuts;
        double cost;
        QList<std::int64_t> kept;
    };
    const QList<std::int64_t> pieces{S, S};
    for (const Case& c : {
             Case{"every source seekable", {true, true}, {S / 4, S / 2, S + S / 2}, 0.2, {S / 4, S / 2, S + S / 2}},
             Case{"free decoding", {false, false}, {S / 4, S / 2, S + S / 2}, 0, {S / 4, S / 2, S + S / 2}},
             // 0.2 × 900F of decoding against the 100F the last part would encode:
             // it joins the part before, which then runs from 500F into the source to the end.
             Case{"a short part late in the source", {true, false}, {S + S / 2, S + 900 * F}, 0.2, {S + S / 2}},
             Case{"the same in a seekable source", {true, true}, {S + S / 2, S + 900 * F}, 0.2,
                  {S + S / 2, S + 900 * F}},
             // Each cut in the second source is priced from that source's start.
             Case{"cuts in the second source", {true, false}, {S / 2, S + 100 * F, S + 200 * F, S + 800 * F}, 0.5,
                  {S / 2, S + 100 * F, S + 200 * F}},
             Case{"nothing worth its decode", {false, false}, {100 * F, 200 * F}, 30, {}},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GaplessParts::pricedCuts(pieces, c.seekable, c.cuts, c.cost, F, 0, 0), c.kept);
    }
    // The lead and warm-up count: the decode runs to where the encode begins.
    EXPECT_EQ(GaplessParts::pricedCuts({S}, {false}, {501 * F}, 1.0, F, 3, 7), QList<std::int64_t>{501 * F});
    EXPECT_EQ(GaplessParts::pricedCuts({S}, {false}, {501 * F}, 1.0, F, 0, 0), QList<std::int64_t>{});
}
