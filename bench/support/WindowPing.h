#pragma once
// Pings a real top-level window on the X server the way a window manager
// does (_NET_WM_PING), a number of times a second, and records each round
// trip. The toolkit answers a ping from the thread that handles the window's
// events, so a round trip is how long that thread gave no answer: the stall a
// user sees. Kept apart from Qt's headers (X11's own names clash with Qt's);
// the benchmarks that drive the real window and the `window_probe` program
// both use it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace windowping {

// One span in which the window answered no ping for longer than the
// threshold: from the first late ping's sending to the last late answer.
struct Stall {
    double beganSeconds = 0; // since the probe started (or was last reset)
    double seconds = 0;
};

struct Report {
    int sent = 0;
    int answered = 0;
    double longestSeconds = 0; // the longest round trip (or unanswered wait)
    std::vector<Stall> stalls; // spans over the threshold, in order
    double thresholdSeconds = 0.1;
};

// Finds the top-level window of process `pid` (by _NET_WM_PID on the window
// manager's client list) whose title holds `titlePart` (any title when
// empty). Waits up to `timeoutSeconds` for it to appear. 0 when none.
uint32_t findWindow(int pid, const std::string& titlePart, double timeoutSeconds);

class Pinger {
public:
    // Pings `window` `perSecond` times a second on its own thread and its own
    // connection to $DISPLAY until stop() or destruction.
    Pinger(uint32_t window, int perSecond = 20, double thresholdSeconds = 0.1);
    ~Pinger();
    Pinger(const Pinger&) = delete;
    Pinger& operator=(const Pinger&) = delete;

    // False when $DISPLAY could not be opened.
    bool running() const;
    // What was seen since the start or the last reset; `reset` starts anew.
    Report take(bool reset);
    Report stop();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// "sent 200 answered 200 longest 12 ms, 0 stalls over 100 ms" and one line
// per stall.
std::string describe(const Report& report);

} // namespace windowping
