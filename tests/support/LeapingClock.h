#pragma once

// A pipeline clock that keeps the system's time until it is told to leap,
// and then stands at the time it leapt to: what an audio clock does after a
// starved sound server reports a time far ahead (it never goes back, so it
// holds that time until the server's catches up).

typedef struct _GstClock GstClock;

namespace LeapingClock {

// A new clock, the caller's reference (as GstPlaybackOutput::clock gives it).
GstClock* make();
// From now on `clock` reads `seconds` past its time now, and stays there.
void leap(GstClock* clock, double seconds);

} // namespace LeapingClock
