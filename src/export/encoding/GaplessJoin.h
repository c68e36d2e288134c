#pragma once

// Joins encoded AAC parts into one MP4 audio file by copying packets: from
// each part a run of packets picked by index, all of them timed one frame
// after another, with the first part's priming hidden by the output's edit list.

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>

namespace GaplessJoin {

struct Part {
    QString path;
    std::int64_t firstPacket = 0;
    std::int64_t packetCount = 0;
    // Packets the part must hold (a part that came out short or long is refused); 0: not checked.
    std::int64_t expectedPackets = 0;
};

// How the joined packets are timed, and what the caller hears while they are written.
struct Options {
    // Samples per packet; 0: the first part's own frame size.
    int frameSamples = 0;
    // Samples the output's edit list hides at its start; below 0: the first
    // part's encoder padding, else one frame.
    std::int64_t primingSamples = -1;
    // Samples the output plays after the priming: where the audio ends, the
    // last packet's padding cut off by the edit list. 0: every packet's samples.
    std::int64_t presentedSamples = 0;
    // Told the packets written so far, every few hundred packets.
    std::function<void(std::int64_t written)> progress;
    // Asked before each part is opened (by its place in `parts`): it returns
    // once the part is there to read, true, or false to stop the join, which
    // then fails with "stopped". None: every part is there from the start.
    std::function<bool(qsizetype part)> waitForPart;
    // For a list that changes while the join runs (a part cut short and the
    // rest of it given to a new part after it): how many parts there are
    // now, and a part as it stands, asked once waitForPart has said it is
    // there. Only parts after the one waited for may change. None: `parts`.
    std::function<qsizetype()> partCount;
    std::function<Part(qsizetype part)> partAt;
    // Given: set to the system's code for a failed write of the output
    // (ENOSPC for a full disk), 0 when the join did not fail so. The failure's
    // text is in the user's language; the code tells the cause.
    int* outputErrorCode = nullptr;
};

// Writes `outputPath` (M4A); returns an empty text on success,
// else what went wrong (the output, once opened, is then removed). `isCancelled` is asked
// every few hundred packets; a cancelled join says "cancelled".
// `countMismatch` (when given) tells whether the failure was a part of the wrong packet count.
// `moovRoom` bytes (when above 0) are reserved for the moov at the front of
// the output; a room too small for the moov fails the join with
// `roomTooSmall` set, and the join can be made again without one.
QString join(const QList<Part>& parts, const QString& outputPath, const std::function<bool()>& isCancelled = {},
             bool* countMismatch = nullptr, qint64 moovRoom = 0, bool* roomTooSmall = nullptr,
             const Options& options = {});

} // namespace GaplessJoin
