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
