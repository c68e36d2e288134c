// Pings a running program's top-level window 20 times a second and reports
// how long its event thread gave no answer: the longest round trip and every
// stall over the threshold. Runs beside the real application on an X server
// with a window manager (see bench/README.md).
//   window_probe --pid PID [--title PART] [--rate 20] [--threshold-ms 100] [--seconds S]
// Without --seconds it runs until SIGINT or SIGTERM. SIGUSR1 prints what was
// seen so far and starts anew (to measure one step after another).
#include "WindowPing.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_segment = 0;

void onStop(int)
{
    g_stop = 1;
}

void onSegment(int)
{
    g_segment = 1;
}

int usage()
{
    std::fprintf(stderr, "usage: window_probe --pid PID [--title PART] [--rate 20] [--threshold-ms 100] [--seconds S]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    int pid = 0;
    std::string title;
    int rate = 20;
    double thresholdMs = 100;
    double seconds = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return usage();
        const char* value = argv[++i];
        if (arg == "--pid")
            pid = std::atoi(value);
        else if (arg == "--title")
            title = value;
        else if (arg == "--rate")
            rate = std::atoi(value);
        else if (arg == "--threshold-ms")
            thresholdMs = std::atof(value);
        else if (arg == "--seconds")
            seconds = std::atof(value);
        else
            return usage();
    }
    if (pid <= 0 || rate <= 0)
        return usage();
    const uint32_t window = windowping::findWindow(pid, title, 60);
    if (!window) {
        std::fprintf(stderr, "window_probe: no window of process %d on $DISPLAY\n", pid);
        return 1;
    }
    std::signal(SIGINT, onStop);
    std::signal(SIGTERM, onStop);
    std::signal(SIGUSR1, onSegment);
    windowping::Pinger pinger(window, rate, thresholdMs / 1000.0);
    if (!pinger.running()) {
        std::fprintf(stderr, "window_probe: cannot open $DISPLAY\n");
        return 1;
    }
    std::printf("window_probe: pinging window 0x%x of process %d\n", window, pid);
    std::fflush(stdout);
    double waited = 0;
    while (!g_stop && (seconds <= 0 || waited < seconds)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        waited += 0.02;
        if (g_segment) {
            g_segment = 0;
            std::printf("%s\n", windowping::describe(pinger.take(true)).c_str());
            std::fflush(stdout);
        }
    }
    std::printf("%s\n", windowping::describe(pinger.stop()).c_str());
    return 0;
}
