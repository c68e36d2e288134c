// The desktop tier: the application's windows on a real X server (Xvfb at
// 1600x1000, or the size TOLVANE_DESKTOP_SCREEN gives, "1920x1080") with a
// window manager (openbox), driven by real X key events.
// This process starts both on a display number the X server picks itself
// (-displayfd), so parallel runs never collide, gives itself a private home
// folder, routes every network request to a closed loopback port, and ends
// both when it ends. Without Xvfb or openbox it reports a skip (77).

#include "DesktopSession.h"
#include "XServer.h"
#include "media/FFmpegConfigurationService.h"
#include "platform/ExportDiagnosticLogger.h"

#include <QApplication>
#include <QNetworkProxy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gmock/gmock.h>

#include <chrono>
#include <csignal>
#include <cstdio>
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
