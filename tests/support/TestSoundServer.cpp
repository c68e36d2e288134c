#include "TestSoundServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

struct Server {
    QTemporaryDir dir;
    QProcess process;
    QString daemon;
    QStringList arguments;
};

Server* server = nullptr;

void stopServer()
{
    if (!server)
        return;
    server->process.terminate();
    if (!server->process.waitForFinished(5000)) {
        server->process.kill();
        server->process.waitForFinished(5000);
    }
    delete server;
    server = nullptr;
}

bool answers(const QString& socketPath)
{
    QLocalSocket probe;
    probe.connectToServer(socketPath);
    const bool connected = probe.waitForConnected(200);
    probe.abort();
    return connected;
}

// Starts the daemon of `server` and waits until its socket answers.
bool launch()
{
    server->process.start(server->daemon, server->arguments);
    if (!server->process.waitForStarted(5000))
        return false;
    const QString socketPath = server->dir.filePath(QStringLiteral("native"));
    const QDeadlineTimer deadline(15000);
    while (!answers(socketPath)) {
        if (deadline.hasExpired() || server->process.state() != QProcess::Running)
            return false;
        QThread::msleep(20);
    }
    return true;
}

bool start()
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    if (daemon.isEmpty())
        return false;
    server = new Server;
    // The socket path must stay short (a local socket's name is limited to 107 bytes).
    server->dir.setAutoRemove(true);
    if (!server->dir.isValid()) {
        delete server;
        server = nullptr;
        return false;
    }
    const QString socketPath = server->dir.filePath(QStringLiteral("native"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Its own runtime and configuration folders: no other server, no user's settings.
    for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_STATE_HOME"})
        env.insert(QString::fromLatin1(name), server->dir.path());
    env.remove(QStringLiteral("PULSE_SERVER"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    server->process.setProcessEnvironment(env);
    server->process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server->process.setStandardOutputFile(QProcess::nullDevice());
    // Ends with the test process, even one that crashed. It runs in a
    // session of its own, as a desktop's sound server runs apart from the
    // programs it serves: where the kernel shares the processors out by
    // session first, busy processes started beside the test (in the test's
    // session) then take the processors from the test's player, as they
    // would on a desktop, and not from the server, which would then fall
    // behind by up to 0.3 s and cut a player's sound that a desktop's
    // server plays whole.
    server->process.setChildProcessModifier([] {
        ::setsid();
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
    // -n: no default script, only the two modules named; a user session
    // server (not a system one) that never exits by itself, also as root;
    // sound passed over the socket (no shared memory, which a container may
    // lack) and no real-time scheduling to ask a session bus for. The null
    // output takes back nothing it has mixed (no rewinds): its monitor then
    // records what a listener hears, where a rewind would drop from the
    // recording the first moments of a stream that starts or resumes. A
    // second null output, "control", carries the control stream
    // (SoundServerRecorder.h).
    server->daemon = daemon;
    server->arguments = {QStringLiteral("--daemonize=no"),
                         QStringLiteral("--system=false"),
                         QStringLiteral("-n"),
                         QStringLiteral("--exit-idle-time=-1"),
                         QStringLiteral("--disallow-exit"),
                         QStringLiteral("--use-pid-file=false"),
                         QStringLiteral("--disable-shm=true"),
                         QStringLiteral("--realtime=false"),
                         QStringLiteral("--high-priority=false"),
                         QStringLiteral("--log-level=error"),
                         QStringLiteral("--log-target=stderr"),
                         QStringLiteral("-L"),
                         QStringLiteral("module-null-sink sink_name=tests norewinds=1"),
                         QStringLiteral("-L"),
                         QStringLiteral("module-null-sink sink_name=control norewinds=1"),
                         QStringLiteral("-L"),
                         QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + socketPath};
    if (!launch()) {
        stopServer();
        return false;
    }
    qputenv("PULSE_SERVER", QFile::encodeName(QStringLiteral("unix:") + socketPath));
    qAddPostRoutine(stopServer);
    return true;
}

} // namespace

bool TestSoundServer::ensure()
{
    static const bool running = start();
    return running;
}

void TestSoundServer::kill()
{
    if (!server || server->process.state() == QProcess::NotRunning)
        return;
    server->process.kill();
    server->process.waitForFinished(5000);
}

bool TestSoundServer::restart()
{
    if (!server)
        return false;
    kill();
    return launch();
}
