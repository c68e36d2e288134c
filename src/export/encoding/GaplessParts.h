#pragma once

// How a book is cut into parts that encode at the same time and join without
// a gap. The book is its pieces (source files) one after another, counted in
// samples. Every part begins on the book's grid of whole AAC frames, a few
// frames before the stretch it supplies, and runs a few frames past it: at a
// join, the first part keeps its frames up to the cut and the next part its
// frames from the cut on, so the decoder's overlap there comes from real
// audio on both sides and no priming is left inside the book.
//
// With a part that starts at book sample s, its packet j decodes to book
// samples [s + (j-1)*F, s + j*F) (packet 0 is the encoder's priming) and
// its frame j is computed from [s + (j-1)*F, s + (j+1)*F).

#include <QList>

#include <cstdint>

struct GaplessPart {
    int firstPiece = 0;            // first piece the part reads
    int lastPiece = 0;             // last piece it reads (inclusive)
    std::int64_t trimStart = 0;    // samples into the first piece where its encode begins
    std::int64_t trimEnd = 0;      // samples after the first piece's start where it ends
    std::int64_t encodeStart = 0;  // book sample of the encode's first sample (on the frame grid)
    std::int64_t supplyStart = 0;  // the book samples this part supplies: [supplyStart, supplyEnd)
    std::int64_t supplyEnd = 0;
    std::int64_t firstKeptPacket = 0;
    std::int64_t keptPackets = 0;  // the last part: every packet from the first kept one on
    std::int64_t encodeSamples() const { return trimEnd - trimStart; }
    // Packets the encoder writes for this part: its priming, then whole frames to the end.
    std::int64_t expectedPackets(int frame) const { return (encodeSamples() + frame - 1) / frame + 1; }
};

struct GaplessPlan {
    QList<GaplessPart> parts;
    QList<std::int64_t> pieceStarts; // book sample where each piece begins
    std::int64_t totalSamples = 0;
};

namespace GaplessParts {

constexpr int frameSamples = 1024;
// Frames each part encodes before the stretch it supplies (the encoder settles
// on real audio) and after it (the frame that ends at the cut overlaps real audio).
constexpr int leadFrames = 3;
constexpr int tailFrames = 3;
// Each plan also takes a warm-up, in frames, that every part but the first
// encodes before its lead and drops (an encoder's rate control and masking
// model start from rest and need a few seconds of the audio to reach the
// quality they keep over a long encode). It lengthens the encodes only: the
// cuts and the shortest part stay as they are without it.

// Cuts `pieceSamples` into at most `partCount` parts of about equal length,
// none shorter than `minimumPartSamples` (so a short book is one part). The
// cuts lie on the frame grid. Empty pieces are read by no part.
GaplessPlan plan(const QList<std::int64_t>& pieceSamples, int partCount, std::int64_t minimumPartSamples,
                 int frame = frameSamples, int lead = leadFrames, int tail = tailFrames, int warmUp = 0);

// Cuts for a queue of parts that `workers` encoders take one after another,
// in book order, each the next as soon as it is free: a fast encoder then
// takes more of the book than a slow one, and the parts that end the book are
// short, so the encoders end close together. The parts come in waves of
// `workers`: each part of a wave is the audio left at the wave's start over
// twice the worker count (so a wave takes half of what is left), until a part
// would fall under `shortestQueuedPartSamples`; what is left then is cut into
// equal parts no shorter than that (at most twice the worker count of them).
// The lengths never rise by more than the two frames the rounding of the
// closing parts may add (and the last part's partial frame), and there are at
// most `maximumPartsPerWorker` times the worker count. A book too short for
// two waves of such parts, or a single worker, gets plan()'s equal parts.
constexpr int maximumPartsPerWorker = 8;
GaplessPlan planQueue(const QList<std::int64_t>& pieceSamples, int workers, std::int64_t minimumPartSamples,
                      std::int64_t shortestQueuedPartSamples, int frame = frameSamples, int lead = leadFrames,
                      int tail = tailFrames, int warmUp = 0);

// The same with the cuts given (book samples, each on the grid and inside the book, rising).
GaplessPlan planWithCuts(const QList<std::int64_t>& pieceSamples, const QList<std::int64_t>& cuts,
                         int frame = frameSamples, int lead = leadFrames, int tail = tailFrames, int warmUp = 0);

// The cuts less those that would have a part decode too much of a source it
// cannot seek into before its own audio: a part whose encode begins `offset`
// samples into such a piece decodes all of them first, which costs about
// `decodeCost` times as long as encoding them would. A cut stays only where
// that cost is no more than the part it begins (up to the next cut kept), so
// such a source gets fewer, longer parts, the longer the further in they
// begin. `seekable` says for each piece whether it can be read from inside.
QList<std::int64_t> pricedCuts(const QList<std::int64_t>& pieceSamples, const QList<bool>& seekable,
                               const QList<std::int64_t>& cuts, double decodeCost, int frame = frameSamples,
                               int lead = leadFrames, int warmUp = 0);

} // namespace GaplessParts
