#pragma once

// How long the audio packets of a file really play when the file is joined
// by stream copy: every packet's duration summed (encoder priming and the
// padded last frame included), and the priming the file's own edit list or
// start time hides at its beginning. Chapter starts of a joined book are
// computed from these, so they match where each part's audio really begins.

#include <QList>
#include <QString>

#include <optional>

struct AudioPacketTimeline {
    double packetSeconds = 0; // the audio packets' decoded length (whole frames)
    double leadingSkip = 0;   // seconds hidden at the start (priming)
    qint64 packetCount = 0;
    int frameSize = 0;        // samples per packet; 0 when not fixed
    int sampleRate = 0;
    // The audio packets the container's sample table lists (0 when it lists
    // none, as in a stream without an index); known without reading them.
    qint64 indexedPackets = 0;
    // Presentation time of every audio packet in file order, in seconds.
    QList<double> packetTimes;
    // What the container says the file plays: its duration and start time
    // (negative when unknown).
    double containerSeconds = -1;
    double containerStart = -1;
    // What the audio stream itself says it plays (in an MP4, its edit
    // list's length after the priming); negative when unknown. A file of
    // several tracks may say a longer length for the container.
    double streamSeconds = -1;

    // Whether a plain stream copy of this file behind another lays its
    // packets back to back: nothing hidden at its start, no start offset,
    // and a stated length of exactly its whole frames (nothing cut at its
    // end). A file that is not so needs its packet times rewritten at a join.
    bool joinsEvenly() const;

    // Reads the first audio stream's packets (no decoding); none when the
    // file cannot be read.
    static std::optional<AudioPacketTimeline> read(const QString& path);
    // Only the stream facts and the first packet: frame size, sample rate and
    // leading skip (packetTimes/packetCount cover that one packet).
    static std::optional<AudioPacketTimeline> readStart(const QString& path);

private:
    static std::optional<AudioPacketTimeline> readPackets(const QString& path, bool firstOnly);
};
