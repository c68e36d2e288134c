#pragma once

// How long the audio packets of a file really play when the file is joined
// by stream copy: every packet's duration summed (encoder priming and the
// padded last frame included), and the priming the file's own edit list or
// start time hides at its beginning. Chapter starts of a joined book are
// computed from these, so they match where each part's audio really begins.

#include <QString>

#include <optional>

struct AudioPacketTimeline {
    double packetSeconds = 0; // sum of the audio packets' durations
    double leadingSkip = 0;   // seconds hidden at the start (priming)

    // Reads the first audio stream's packets (no decoding); none when the
    // file cannot be read.
    static std::optional<AudioPacketTimeline> read(const QString& path);
};
