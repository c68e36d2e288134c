// The desktop tier: the application's windows on a real X server (Xvfb at
// 1600x1000, or the size TOLVANE_DESKTOP_SCREEN gives, "1920x1080") with a
// window manager (openbox), driven by real X key events.
// This process starts both on a display number the X server picks itself
// (-displayfd), so parallel runs never collide, gives itself a private home
// folder, routes every network request to a closed loopback port, and ends
// both when it ends. Without Xvfb or openbox it reports a skip (77).
// Given TOLVANE_DESKTOP_SCREENS ("1600x1000@1,1920x1080@2"), it runs itself
// once for each of those screens, all at the same time (each with an X server
// of its own), and reports their outcomes together: the tier's rows mostly
// wait on the X server and the window manager, so one run of the suite's
// processors holds several screens.

#include "DesktopSession.h"
#include "XServer.h"
#include "media/FFmpegConfigurationService.h"
#include "platform/ExportDiagnosticLogger.h"

#include <QApplication>
#include <QNetworkProxy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gmock/gmock.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int skipped = 77;

pid_t spawn(const std::vector<std::string>& args, int keepFd = -1)
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    // The child ends with this process, however it ends.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    for (int fd = 3; fd < 256; ++fd)
        if (fd != keepFd)
            ::close(fd);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

void stop(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// Starts Xvfb with a screen of `size` ("1600x1000") and gives its display
// number, or -1.
int startXServer(pid_t& pid, const std::string& size)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    pid = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", size + "x24", "-nolisten", "tcp",
                 "-noreset"},
                fds[1]);
    ::close(fds[1]);
    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline && ::poll(&wait, 1, 200) >= 0) {
        if (!(wait.revents & (POLLIN | POLLHUP)))
            continue;
        char buffer[16];
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        number.append(buffer, size_t(got));
        if (number.find('\n') != std::string::npos)
            break;
    }
    ::close(fds[0]);
    try {
        return number.empty() ? -1 : std::stoi(number);
    } catch (...) {
        return -1;
    }
}

// Runs this program once per screen of `screens` ("1600x1000@1,1920x1080@2")
// with the same arguments, all at once, and prints each run's output in
// turn. 0 when every run passed, 77 when every one was skipped, else 1.
int runOnEveryScreen(const std::string& screens, char** argv)
{
    struct Run {
        std::string size, scale, output;
        pid_t pid = -1;
        int fd = -1;
        int status = 0;
    };
    std::vector<Run> runs;
    for (size_t from = 0; from <= screens.size();) {
        const size_t to = std::min(screens.find(',', from), screens.size());
        const std::string one = screens.substr(from, to - from);
        const size_t at = one.find('@');
        if (!one.empty())
            runs.push_back({one.substr(0, at), at == std::string::npos ? "1" : one.substr(at + 1), {}});
        from = to + 1;
    }
    for (Run& run : runs) {
        int fds[2];
        if (::pipe(fds) != 0)
            return 1;
        run.pid = ::fork();
        if (run.pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::dup2(fds[1], STDOUT_FILENO);
            ::dup2(fds[1], STDERR_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
            ::unsetenv("TOLVANE_DESKTOP_SCREENS");
            ::setenv("TOLVANE_DESKTOP_SCREEN", run.size.c_str(), 1);
            ::setenv("TOLVANE_DESKTOP_SCALE", run.scale.c_str(), 1);
            ::execv("/proc/self/exe", argv);
            ::_exit(127);
        }
        ::close(fds[1]);
        run.fd = fds[0];
    }
    // Every run's output as it comes, so that none blocks on a full pipe.
    for (;;) {
        std::vector<pollfd> open;
        for (const Run& run : runs)
            if (run.fd >= 0)
                open.push_back({run.fd, POLLIN, 0});
        if (open.empty())
            break;
        if (::poll(open.data(), open.size(), -1) < 0 && errno != EINTR)
            break;
        for (const pollfd& p : open) {
            if (!(p.revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            for (Run& run : runs) {
                if (run.fd != p.fd)
                    continue;
                char buffer[65536];
                const ssize_t got = ::read(run.fd, buffer, sizeof buffer);
                if (got > 0) {
                    run.output.append(buffer, size_t(got));
                } else if (got == 0 || errno != EINTR) {
                    ::close(run.fd);
                    run.fd = -1;
                }
            }
        }
    }
    int failed = 0, skippedRuns = 0;
    for (Run& run : runs) {
        ::waitpid(run.pid, &run.status, 0);
        const int code = WIFEXITED(run.status) ? WEXITSTATUS(run.status) : 128 + WTERMSIG(run.status);
        std::printf("==== the screen %s at scale %s: %s (%d) ====\n%s\n", run.size.c_str(), run.scale.c_str(),
                    code == 0 ? "passed" : code == skipped ? "skipped" : "FAILED", code, run.output.c_str());
        failed += code != 0 && code != skipped;
        skippedRuns += code == skipped;
    }
    for (const Run& run : runs) {
        const int code = WIFEXITED(run.status) ? WEXITSTATUS(run.status) : 128 + WTERMSIG(run.status);
        std::printf("the screen %s at scale %s: %s\n", run.size.c_str(), run.scale.c_str(),
                    code == 0 ? "passed" : code == skipped ? "skipped" : "FAILED");
    }
    std::fflush(stdout);
    if (failed || runs.empty())
        return 1;
    return skippedRuns == int(runs.size()) ? skipped : 0;
}

bool listOnly(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (const char* screens = std::getenv("TOLVANE_DESKTOP_SCREENS"); screens && *screens && !listOnly(argc, argv))
        return runOnEveryScreen(screens, argv);
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tolvane-desktop-home-XXXXXX"));
    if (home.isValid()) {
        qputenv("HOME", QFile::encodeName(home.path()));
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            qunsetenv(name);
    }
    pid_t xserver = -1;
    pid_t windowManager = -1;
    if (!listOnly(argc, argv)) {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty()) {
            std::fprintf(stderr, "desktop tier skipped: Xvfb or openbox is not installed\n");
            return skipped;
        }
        const QByteArray screen = qgetenv("TOLVANE_DESKTOP_SCREEN");
        const int number = startXServer(xserver, screen.isEmpty() ? std::string("1600x1000") : screen.toStdString());
        if (number < 0) {
            std::fprintf(stderr, "desktop tier: Xvfb did not start\n");
            stop(xserver);
            return 1;
        }
        qputenv("DISPLAY", QByteArray(":") + QByteArray::number(number));
        qunsetenv("WAYLAND_DISPLAY");
        windowManager = spawn({"openbox", "--sm-disable"});
        if (!XServer::waitForWindowManager(30)) {
            std::fprintf(stderr, "desktop tier: openbox did not take the screen\n");
            stop(windowManager);
            stop(xserver);
            return 1;
        }
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    // English unless a row switches the language.
    qputenv("LANG", "en_US.UTF-8");
    qunsetenv("LC_ALL");
    qunsetenv("LANGUAGE");
    // At scale 1 unless a run asks for another (TOLVANE_DESKTOP_SCALE, "1.5").
    if (qEnvironmentVariableIsEmpty("TOLVANE_DESKTOP_SCALE"))
        qunsetenv("QT_SCALE_FACTOR");
    else
        qputenv("QT_SCALE_FACTOR", qgetenv("TOLVANE_DESKTOP_SCALE"));
#ifdef TOLVANE_TOOLS_DIR
    if (qEnvironmentVariableIsEmpty("TOLVANE_TOOLS_DIR"))
        qputenv("TOLVANE_TOOLS_DIR", TOLVANE_TOOLS_DIR);
#endif
    QStandardPaths::setTestModeEnabled(true);
    int rc = 0;
    {
        QApplication app(argc, argv);
        QApplication::setOrganizationName(QStringLiteral("merrowin"));
        QApplication::setApplicationName(QStringLiteral("TolvaneDesktopTests"));
        // No request leaves the machine: every one meets a closed loopback port.
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 9));
        ExportDiagnosticLogger::setToolFactsProvider(ffmpegDiagnosticToolFacts);
        ::testing::InitGoogleMock(&argc, argv);
        rc = RUN_ALL_TESTS();
        DesktopSession::end();
    }
    stop(windowManager);
    stop(xserver);
    return rc;
}
