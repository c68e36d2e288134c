// Start-up to an idle empty window: the application's own executable, started
// offscreen with a home and XDG folders of its own (so no library, book or
// preferences of the user are read), against a bare Qt window. Both leave at
// their first idle turn of the event loop (TOLVANE_AUTOQUIT_MS=1), so each
// run is start-up, one idle turn and the quit. Runs in turns, reports the
// median and range, the processor time of each, and the shared libraries each
// has mapped once idle. A report, not a timed test.
//   build/bench/startup_speed [rounds]
//   STARTUP_SPEED_APP=<executable> times another build of the application.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace {

double childrenProcessorSeconds()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

QProcessEnvironment isolatedEnvironment(const QString& home, int autoQuitMs)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* dir : {"config", "data", "cache", "state", "runtime"})
        QDir().mkpath(home + "/" + QLatin1String(dir));
    QFile::setPermissions(home + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("XDG_DATA_HOME", home + "/data");
    env.insert("XDG_CACHE_HOME", home + "/cache");
    env.insert("XDG_STATE_HOME", home + "/state");
    env.insert("XDG_RUNTIME_DIR", home + "/runtime");
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QT_LOGGING_RULES", "*.debug=false;*.info=false");
    env.insert("TOLVANE_AUTOQUIT_MS", QString::number(autoQuitMs));
    return env;
}

struct Run {
    bool ok = false;
    double wall = 0, cpu = 0;
};

Run startOnce(const QString& program, const QString& home)
{
    QProcess p;
    p.setProcessEnvironment(isolatedEnvironment(home, 1));
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    const double cpuBefore = childrenProcessorSeconds();
    QElapsedTimer timer;
    timer.start();
    p.start(program, {});
    Run r;
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000))
        return r;
    r.wall = double(timer.nsecsElapsed()) / 1e9;
    r.cpu = childrenProcessorSeconds() - cpuBefore;
    r.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return r;
}

// The shared libraries the program has mapped a moment after it went idle.
QStringList loadedLibraries(const QString& program, const QString& home)
{
    QProcess p;
    p.setProcessEnvironment(isolatedEnvironment(home, 3000));
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(program, {});
    if (!p.waitForStarted(10000))
        return {};
    QThread::msleep(1500);
    QFile maps(QString("/proc/%1/maps").arg(p.processId()));
    QSet<QString> libraries;
    if (maps.open(QIODevice::ReadOnly))
        for (const QByteArray& line : maps.readAll().split('\n')) {
            const qsizetype slash = line.indexOf('/');
            if (slash < 0)
                continue;
            const QString path = QString::fromLocal8Bit(line.mid(slash));
            if (QFileInfo(path).fileName().contains(".so"))
                libraries.insert(path);
        }
    p.waitForFinished(60000);
    QStringList sorted(libraries.begin(), libraries.end());
    sorted.sort();
    return sorted;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

QString range(const std::vector<double>& v)
{
    return QString("%1–%2")
        .arg(*std::min_element(v.begin(), v.end()), 0, 'f', 3)
        .arg(*std::max_element(v.begin(), v.end()), 0, 'f', 3);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = std::max(3, argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10);
    // STARTUP_SPEED_APP: another build of the executable (an A/B against a saved one).
    const QString application = qEnvironmentVariableIsSet("STARTUP_SPEED_APP")
        ? qEnvironmentVariable("STARTUP_SPEED_APP")
        : QStringLiteral(TOLVANE_APP_PATH);
    const QString bare = QStringLiteral(TOLVANE_BARE_WINDOW_PATH);
    QTemporaryDir dir;
    // One home per program, kept over the rounds: the first launch of each
    // writes its preferences; the rounds measure the launches after it.
    const QString appHome = dir.filePath("app"), bareHome = dir.filePath("bare");
    if (!startOnce(application, appHome).ok || !startOnce(bare, bareHome).ok) {
        std::fprintf(stderr, "a first start failed (%s, %s)\n", qPrintable(application), qPrintable(bare));
        return 1;
    }
    std::vector<double> appWall, appCpu, bareWall, bareCpu;
    for (int round = 0; round < rounds; ++round) {
        const Run a = startOnce(application, appHome);
        const Run b = startOnce(bare, bareHome);
        if (!a.ok || !b.ok) {
            std::fprintf(stderr, "a start failed in round %d\n", round + 1);
            return 1;
        }
        appWall.push_back(a.wall);
        appCpu.push_back(a.cpu);
        bareWall.push_back(b.wall);
        bareCpu.push_back(b.cpu);
    }
    const QStringList appLibraries = loadedLibraries(application, appHome);
    const QStringList bareLibraries = loadedLibraries(bare, bareHome);
    std::fprintf(stdout, "start-up to an idle empty window and quit, %d rounds in turns\n", rounds);
    std::fprintf(stdout, "  application: median %.3f s wall (%s), %.3f s processor, %lld shared libraries\n",
                 median(appWall), qPrintable(range(appWall)), median(appCpu), qlonglong(appLibraries.size()));
    std::fprintf(stdout, "  bare window: median %.3f s wall (%s), %.3f s processor, %lld shared libraries\n",
                 median(bareWall), qPrintable(range(bareWall)), median(bareCpu), qlonglong(bareLibraries.size()));
    std::fprintf(stdout, "  application/bare: wall %.2fx (goal: at most 3.00x), processor %.2fx\n",
                 median(appWall) / median(bareWall), median(appCpu) / median(bareCpu));
    if (qEnvironmentVariableIsSet("STARTUP_SPEED_LIST_LIBRARIES"))
        for (const QString& library : appLibraries)
            if (!bareLibraries.contains(library))
                std::fprintf(stdout, "    only the application: %s\n", qPrintable(library));
    return 0;
}
