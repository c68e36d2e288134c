#include "export/encoding/GaplessParts.h"

#include <algorithm>

namespace gapless_parts_detail {

// The piece that holds book sample `at` (the last non-empty piece starting at or before it).
int pieceAt(const QList<std::int64_t>& starts, const QList<std::int64_t>& lengths, std::int64_t at)
{
    int found = 0;
    for (int i = 0; i < starts.size(); ++i) {
        if (starts[i] > at)
            break;
        if (lengths[i] > 0)
            found = i;
    }
    return found;
}

} // namespace gapless_parts_detail

namespace GaplessParts {

GaplessPlan planWithCuts(const QList<std::int64_t>& pieceSamples, const QList<std::int64_t>& cuts, int frame,
                         int lead, int tail, int warmUp)
{
    using gapless_parts_detail::pieceAt;
    GaplessPlan result;
    std::int64_t running = 0;
    for (std::int64_t length : pieceSamples) {
        result.pieceStarts.append(running);
        running += std::max<std::int64_t>(length, 0);
    }
    result.totalSamples = running;
    if (running <= 0)
        return result;
    QList<std::int64_t> lengths;
    for (std::int64_t length : pieceSamples)
        lengths.append(std::max<std::int64_t>(length, 0));

    QList<std::int64_t> bounds{0};
    for (std::int64_t cut : cuts)
        if (cut > bounds.last() && cut < running && cut % frame == 0)
            bounds.append(cut);
    bounds.append(running);

    const int count = int(bounds.size()) - 1;
    for (int k = 0; k < count; ++k) {
        GaplessPart part;
        part.supplyStart = bounds[k];
        part.supplyEnd = bounds[k + 1];
        const bool last = k == count - 1;
        part.encodeStart
            = k == 0 ? 0 : std::max<std::int64_t>(0, part.supplyStart - std::int64_t(lead + std::max(warmUp, 0)) * frame);
        const std::int64_t encodeEnd = last ? running : std::min(running, part.supplyEnd + std::int64_t(tail) * frame);
        part.firstPiece = pieceAt(result.pieceStarts, lengths, part.encodeStart);
        part.lastPiece = pieceAt(result.pieceStarts, lengths, encodeEnd - 1);
        part.trimStart = part.encodeStart - result.pieceStarts[part.firstPiece];
        part.trimEnd = encodeEnd - result.pieceStarts[part.firstPiece];
        // Packet j decodes to [encodeStart + (j-1)*F, encodeStart + j*F): the
        // first part keeps its priming (hidden by the output's edit list),
        // the others begin with the packet that decodes from their cut.
        part.firstKeptPacket = k == 0 ? 0 : (part.supplyStart - part.encodeStart) / frame + 1;
        if (last)
            part.keptPackets = part.expectedPackets(frame) - part.firstKeptPacket;
        else
            part.keptPackets = (part.supplyEnd - part.supplyStart) / frame + (k == 0 ? 1 : 0);
        result.parts.append(part);
    }
    return result;
}

GaplessPlan plan(const QList<std::int64_t>& pieceSamples, int partCount, std::int64_t minimumPartSamples, int frame,
                 int lead, int tail, int warmUp)
{
    std::int64_t total = 0;
    for (std::int64_t length : pieceSamples)
        total += std::max<std::int64_t>(length, 0);
    // A part shorter than its own lead and tail would be mostly overlap.
    const std::int64_t shortest
        = std::max<std::int64_t>(minimumPartSamples, std::int64_t(lead + tail + 2) * frame);
    int parts = std::max(1, partCount);
    if (total / shortest < parts)
        parts = int(std::max<std::int64_t>(1, total / shortest));
    QList<std::int64_t> cuts;
    for (int k = 1; k < parts; ++k) {
        const std::int64_t ideal = total * k / parts;
        cuts.append((ideal + frame / 2) / frame * frame);
    }
    return planWithCuts(pieceSamples, cuts, frame, lead, tail, warmUp);
}

GaplessPlan planQueue(const QList<std::int64_t>& pieceSamples, int workers, std::int64_t minimumPartSamples,
                      std::int64_t shortestQueuedPartSamples, int frame, int lead, int tail, int warmUp)
{
    std::int64_t total = 0;
    for (std::int64_t length : pieceSamples)
        total += std::max<std::int64_t>(length, 0);
    // Counted in whole frames, so every cut lies on the grid; the last part
    // also takes the book's partial frame.
    const std::int64_t frames = total / frame;
    const std::int64_t shortest = std::max<std::int64_t>(
        1, (std::max({shortestQueuedPartSamples, minimumPartSamples, std::int64_t(lead + tail + 2) * frame}) + frame - 1)
               / frame);
    const std::int64_t twice = 2 * std::int64_t(std::max(workers, 1));
    if (workers < 2 || frames / twice < shortest)
        return plan(pieceSamples, workers, minimumPartSamples, frame, lead, tail, warmUp);

    // Full waves while their parts are long enough, as many as leave room
    // under the cap for the closing parts.
    const int maximumWaves = std::max(1, maximumPartsPerWorker - 2);
    QList<std::int64_t> lengths; // in frames
    std::int64_t left = frames;
    for (int wave = 0; wave < maximumWaves && left / twice >= shortest; ++wave) {
        const std::int64_t length = left / twice;
        for (int k = 0; k < workers; ++k)
            lengths.append(length);
        left -= length * workers;
    }
    // The rest in equal parts (the longer ones first), none under the
    // shortest and no more than twice the workers. After a wave of parts of
    // length L, what is left is between workers × L and workers × (L + 2)
    // frames, so there are at least `workers` of them, none over L + 2.
    const std::int64_t closing = std::clamp<std::int64_t>(left / shortest, 1, twice);
    for (std::int64_t k = 0; k < closing; ++k)
        lengths.append(left / closing + (k < left % closing ? 1 : 0));

    QList<std::int64_t> cuts;
    std::int64_t at = 0;
    for (qsizetype k = 0; k + 1 < lengths.size(); ++k) {
        at += lengths[k];
        cuts.append(at * frame);
    }
    return planWithCuts(pieceSamples, cuts, frame, lead, tail, warmUp);
}

QList<std::int64_t> pricedCuts(const QList<std::int64_t>& pieceSamples, const QList<bool>& seekable,
                               const QList<std::int64_t>& cuts, double decodeCost, int frame, int lead, int warmUp)
{
    using gapless_parts_detail::pieceAt;
    QList<std::int64_t> starts, lengths;
    std::int64_t total = 0;
    for (std::int64_t length : pieceSamples) {
        starts.append(total);
        lengths.append(std::max<std::int64_t>(length, 0));
        total += lengths.last();
    }
    // From the book's end back, so that the part a cut begins is known: it
    // runs to the next cut kept.
    QList<std::int64_t> kept;
    std::int64_t next = total;
    for (qsizetype k = cuts.size() - 1; k >= 0; --k) {
        const std::int64_t cut = cuts[k];
        const std::int64_t encodeStart
            = std::max<std::int64_t>(0, cut - std::int64_t(lead + std::max(warmUp, 0)) * frame);
        const int piece = pieceAt(starts, lengths, encodeStart);
        const bool readWhole = piece < seekable.size() && !seekable[piece];
        const std::int64_t offset = readWhole ? encodeStart - starts[piece] : 0;
        if (cut >= next || double(offset) * std::max(decodeCost, 0.0) > double(next - cut))
            continue;
        kept.prepend(cut);
        next = cut;
    }
    return kept;
}

} // namespace GaplessParts
