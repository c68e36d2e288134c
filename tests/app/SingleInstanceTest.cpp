#include "AppTestSupport.h"
#include "Eventually.h"
#include "ProcessBounds.h"
#include "TestMedia.h"
#include "Unprivileged.h"
#include "app/Application.h"
#include "app/SingleInstance.h"

#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

namespace {

// A later start on a thread of its own, which blocks on its socket while this
// thread's event loop serves the running instance: 1 when `start` answered
// true, 0 when false.
int startBesideTheEventLoop(const std::function<bool()>& start, int boundMs = 30000)
{
    std::atomic<int> outcome{-1};
    std::thread thread([&] { outcome = start() ? 1 : 0; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return outcome != -1; }, boundMs)) << "the start did not end in time";
    thread.join();
    return outcome;
}

} // namespace

TEST(SingleInstance, ASecondStartHandsItsFilesToTheFirst)
{
    const QString key = QUuid::createUuid().toString();
    SingleInstance first(key);
    ASSERT_TRUE(first.becomePrimary());
    SingleInstance second(key);
    EXPECT_FALSE(second.becomePrimary());

    QList<QList<QUrl>> received;
    QObject::connect(&first, &SingleInstance::filesReceived, [&](const QList<QUrl>& urls) { received << urls; });
    const QList<QUrl> files{QUrl::fromLocalFile(QStringLiteral("/books/a b.mp3")),
                            QUrl::fromLocalFile(QStringLiteral("/books/ü&c.m4b"))};
    EXPECT_EQ(startBesideTheEventLoop([&] { return second.handOver(files); }), 1);
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.first(), files);
}

// Two starts at the same moment: the one that is between its probe and its
// listen holds the lock, so the other cannot find the name free as well.
// The other waits for the socket and hands its files over.
TEST(SingleInstance, AStartHeldBetweenProbeAndListenKeepsTheOtherOut)
{
    const QString key = QUuid::createUuid().toString();
    SingleInstance held(key);
    SingleInstance other(key);
    const QList<QUrl> files{QUrl::fromLocalFile(QStringLiteral("/books/one.mp3"))};
    QList<QList<QUrl>> received;
    QObject::connect(&held, &SingleInstance::filesReceived, [&](const QList<QUrl>& urls) { received << urls; });

    bool otherBecamePrimary = true;
    std::atomic<int> otherOutcome{-1}; // 1: went on as the instance, 0: handed over, 2: gave up
    std::thread otherStart;
    SingleInstance::betweenProbeAndListen() = [&] {
        SingleInstance::betweenProbeAndListen() = nullptr;
        otherBecamePrimary = other.becomePrimary();
        // The whole start of the other, while this one has not listened yet.
        otherStart = std::thread([&] {
            bool answered = false;
            const bool primary = other.becomePrimaryOrHandOver(files, &answered, 60000);
            otherOutcome = primary ? 1 : (answered ? 0 : 2);
        });
    };
    EXPECT_TRUE(held.becomePrimary());
    SingleInstance::betweenProbeAndListen() = nullptr;
    EXPECT_FALSE(otherBecamePrimary);
    ASSERT_EVENTUALLY(otherOutcome != -1);
    otherStart.join();
    EXPECT_EQ(otherOutcome, 0);
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.first(), files);
    // The name is still the running instance's.
    SingleInstance third(key);
    EXPECT_FALSE(third.becomePrimary());
}

// A running instance that holds the lock but takes nothing (hung) does not
// let a later start go on as a second instance.
TEST(SingleInstance, AStartThatGetsNoAnswerDoesNotRunBesideTheLockHolder)
{
    const QString key = QUuid::createUuid().toString();
    SingleInstance hung(key);
    ASSERT_TRUE(hung.becomePrimary());
    SingleInstance later(key);
    bool answered = true;
    // No event loop runs here, so the holder never answers.
    EXPECT_FALSE(later.becomePrimaryOrHandOver({}, &answered, 200));
    EXPECT_FALSE(answered);
}

// Once the running instance ends, its lock and name are free at once.
TEST(SingleInstance, TheLockGoesWithTheInstance)
{
    const QString key = QUuid::createUuid().toString();
    auto first = std::make_unique<SingleInstance>(key);
    ASSERT_TRUE(first->becomePrimary());
    EXPECT_FALSE(SingleInstance(key).becomePrimary());
    first.reset();
    SingleInstance next(key);
    bool answered = false;
    EXPECT_TRUE(next.becomePrimaryOrHandOver({}, &answered, 1000));
    EXPECT_TRUE(QFileInfo::exists(next.serverName()));
}

// The socket is not a name in a shared folder that another local user could
// take first: it lives in a folder only this user can enter.
TEST(SingleInstance, TheSocketLivesInAFolderPrivateToTheUser)
{
    SingleInstance instance(QUuid::createUuid().toString());
    ASSERT_TRUE(instance.becomePrimary());
    const QFileInfo socket(instance.serverName());
    EXPECT_TRUE(socket.isAbsolute());
    EXPECT_EQ(socket.absolutePath(), SingleInstance::socketFolder());
    EXPECT_TRUE(socket.exists());
    struct stat folder {};
    ASSERT_EQ(::stat(QFile::encodeName(socket.absolutePath()).constData(), &folder), 0);
    EXPECT_EQ(folder.st_uid, ::getuid());
    EXPECT_EQ(folder.st_mode & 077, 0u) << std::oct << folder.st_mode;
}

TEST(SingleInstance, AStaleSocketWithNobodyBehindItIsTakenOver)
{
    const QString key = QUuid::createUuid().toString();
    {
        SingleInstance gone(key);
        ASSERT_TRUE(gone.becomePrimary());
    }
    SingleInstance next(key);
    EXPECT_TRUE(next.becomePrimary());
    // Nobody listens for another key: a hand-over fails instead of hanging.
    SingleInstance lonely(QUuid::createUuid().toString());
    EXPECT_FALSE(lonely.handOver({}, 300));
}

namespace {

QProcessEnvironment singleInstanceEnv(const QString& root, int autoQuitMs, const QString& runtime = {})
{
    auto env = QProcessEnvironment::systemEnvironment();
    if (!runtime.isEmpty())
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TOLVANE_AUTOQUIT_MS"), QString::number(autoQuitMs));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.merrowin.Tolvane.*=true"));
    return env;
}

const QString singleInstanceExe = QStringLiteral(TOLVANE_TOOLS_DIR "/../tolvane");

} // namespace

TEST(SingleInstance, ApplicationStartsOffscreenAndQuitsCleanly)
{
    ASSERT_TRUE(QFileInfo::exists(singleInstanceExe)) << singleInstanceExe.toStdString();
    QTemporaryDir root;
    QProcess app;
    app.setProcessEnvironment(singleInstanceEnv(root.path(), 300));
    app.start(singleInstanceExe, {});
    ASSERT_TRUE(app.waitForFinished(applicationRunBoundMs));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    const QString log = QString::fromUtf8(app.readAllStandardError());
    EXPECT_EQ(app.exitCode(), 0) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Startup: app launched with empty state (snapshots disabled)")))
        << log.toStdString();
}

TEST(SingleInstance, ASecondApplicationStartPassesItsFileAndEnds)
{
    ASSERT_TRUE(QFileInfo::exists(singleInstanceExe));
    QTemporaryDir root;
    // A real file, so the first instance imports it.
    ASSERT_TRUE(TestMedia::makeTone(root.filePath(QStringLiteral("chapter one.mp3")), 0.5));
    QProcess first;
    // Long enough to be still there when the second start comes on a busy
    // machine; a first instance gone by then would leave the second to run.
    first.setProcessEnvironment(singleInstanceEnv(root.path(), 20000));
    first.start(singleInstanceExe, {});
    ASSERT_TRUE(first.waitForStarted());
    // The running instance is found by the same name a second start computes.
    const QString key = qEnvironmentVariable("USER") + QLatin1Char('|') + root.path() + QStringLiteral("/data/merrowin/Tolvane");
    const QString name = SingleInstance(key).serverName();
    ASSERT_EVENTUALLY([&] {
        QLocalSocket probe;
        probe.connectToServer(name);
        return probe.waitForConnected(100);
    }());

    QProcess second;
    second.setProcessEnvironment(singleInstanceEnv(root.path(), 60000));
    second.start(singleInstanceExe, {root.filePath(QStringLiteral("chapter one.mp3"))});
    ASSERT_TRUE(second.waitForFinished(applicationRunBoundMs)) << "the second start kept running";
    EXPECT_EQ(second.exitCode(), 0);

    ASSERT_TRUE(first.waitForFinished(applicationRunBoundMs));
    const QString log = QString::fromUtf8(first.readAllStandardError());
    EXPECT_EQ(first.exitCode(), 0) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("received 1 url(s)"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Opened files: importing 1 item(s)"))) << log.toStdString();
}

TEST(SingleInstance, AFileOnTheCommandLineIsImportedAtStart)
{
    ASSERT_TRUE(QFileInfo::exists(singleInstanceExe));
    QTemporaryDir root;
    ASSERT_TRUE(TestMedia::makeTone(root.filePath(QStringLiteral("Chapter 1.mp3")), 0.5));
    QProcess app;
    // The file is imported once the start-up's loads are done: on a busy
    // machine that is seconds after the window, so the quit comes late.
    app.setProcessEnvironment(singleInstanceEnv(root.path(), 20000));
    app.start(singleInstanceExe, {root.filePath(QStringLiteral("Chapter 1.mp3")), root.filePath(QStringLiteral("cover.txt"))});
    ASSERT_TRUE(app.waitForFinished(applicationRunBoundMs));
    const QString log = QString::fromUtf8(app.readAllStandardError());
    EXPECT_EQ(app.exitCode(), 0) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Opened files: importing 1 item(s)"))) << log.toStdString();
}

namespace {

// Runs `body` with XDG_RUNTIME_DIR set to `folder` (unset when empty), and
// puts the variable back.
template <class F>
auto withRuntimeFolder(const QString& folder, F body)
{
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    const bool had = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    if (folder.isEmpty())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder));
    auto result = body();
    if (had)
        qputenv("XDG_RUNTIME_DIR", saved);
    else
        qunsetenv("XDG_RUNTIME_DIR");
    return result;
}

} // namespace

// The lock goes with the data folder: starts with different runtime folders
// (or none), or that reach the data folder by another path, are one instance,
// and a later one hands its files to the socket the running one listens on.
TEST(SingleInstance, OneDataFolderIsOneInstanceWhateverTheRuntimeFolder)
{
    QTemporaryDir root;
    const QString data = root.filePath(QStringLiteral("data"));
    QDir().mkpath(data);
    ASSERT_TRUE(QFile::link(data, root.filePath(QStringLiteral("data link"))));
    QTemporaryDir runtimeA(QStringLiteral("/tmp/rtA-XXXXXX"));
    QTemporaryDir runtimeB(QStringLiteral("/tmp/rtB-XXXXXX"));
    QFile::setPermissions(runtimeA.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile::setPermissions(runtimeB.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    auto first = withRuntimeFolder(runtimeA.path(), [&] { return std::make_unique<SingleInstance>(QString(), data); });
    ASSERT_TRUE(first->becomePrimary());
    EXPECT_EQ(QFileInfo(first->serverName()).path(), runtimeA.path());
    QList<QList<QUrl>> received;
    QObject::connect(first.get(), &SingleInstance::filesReceived, [&](const QList<QUrl>& urls) { received << urls; });

    struct Start {
        const char* name;
        QString runtime;
        QString dataPath;
    };
    const Start starts[] = {
        {"another runtime folder", runtimeB.path(), data},
        {"no runtime folder", QString(), data},
        {"the data folder through a link", runtimeB.path(), root.filePath(QStringLiteral("data link"))},
    };
    for (const Start& s : starts) {
        SCOPED_TRACE(s.name);
        received.clear();
        auto later
            = withRuntimeFolder(s.runtime, [&] { return std::make_unique<SingleInstance>(QString(), s.dataPath); });
        EXPECT_FALSE(later->becomePrimary());
        EXPECT_EQ(later->runningServerName(), first->serverName());
        const QList<QUrl> files{QUrl::fromLocalFile(QStringLiteral("/books/%1.mp3").arg(QString::fromUtf8(s.name)))};
        bool answered = false;
        EXPECT_EQ(startBesideTheEventLoop([&] { return later->becomePrimaryOrHandOver(files, &answered, 20000); }), 0)
            << "went on as a second instance";
        EXPECT_TRUE(answered);
        ASSERT_EQ(received.size(), 1);
        EXPECT_EQ(received.first(), files);
    }
}

// A running instance that wakes after a later start gave up on it opens
// nothing of that start: its user was told that the files were not opened.
TEST(SingleInstance, FilesOfAStartThatGaveUpAreNotOpenedLater)
{
    QTemporaryDir data;
    SingleInstance hung(QString(), data.path());
    ASSERT_TRUE(hung.becomePrimary());
    QList<QList<QUrl>> received;
    QObject::connect(&hung, &SingleInstance::filesReceived, [&](const QList<QUrl>& urls) { received << urls; });
    SingleInstance later(QString(), data.path());
    bool answered = true;
    // No event loop runs here while the later start tries: the holder is hung.
    const QList<QUrl> late{QUrl::fromLocalFile(QStringLiteral("/books/late.mp3"))};
    EXPECT_FALSE(later.becomePrimaryOrHandOver(late, &answered, 600));
    EXPECT_FALSE(answered);
    // It wakes and reads what was sent.
    QElapsedTimer woke;
    woke.start();
    while (woke.elapsed() < 1500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(received.isEmpty());

    // A start that finds it awake hands over as ever.
    const QList<QUrl> files{QUrl::fromLocalFile(QStringLiteral("/books/now.mp3"))};
    EXPECT_EQ(startBesideTheEventLoop([&] { return later.handOver(files); }), 1);
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.first(), files);
}

// A start that cannot reach the running instance says so in a window (a
// start from a desktop menu has no terminal), with what to do and the files
// it did not open.
TEST(SingleInstance, AStartThatGetsNoAnswerShowsAWindow)
{
    const std::unique_ptr<QMessageBox> alert
        = makeNotRespondingAlert({QUrl::fromLocalFile(QStringLiteral("/books/Chapter 1.mp3")),
                                  QUrl::fromLocalFile(QStringLiteral("/books/cover.jpg"))});
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("Tolvane is already running but is not responding"));
    EXPECT_EQ(alert->informativeText(),
              QStringLiteral("Another Tolvane window uses the same library and settings, but it did not answer. It "
                             "may still be busy: wait a moment and start Tolvane again. If it stays unresponsive, quit "
                             "it (or end it in your system monitor), then start Tolvane again.\n\nThese files were "
                             "not opened; open them again once Tolvane responds: \u201cChapter 1.mp3\u201d, "
                             "\u201ccover.jpg\u201d"));
    EXPECT_FALSE(makeNotRespondingAlert({})->informativeText().contains(QStringLiteral("not opened")));
}

// Two starts of the application on one data folder, the second with another
// runtime folder: the second hands its file over and ends.
TEST(SingleInstance, ASecondApplicationStartWithAnotherRuntimeFolderHandsOver)
{
    ASSERT_TRUE(QFileInfo::exists(singleInstanceExe));
    QTemporaryDir root;
    QTemporaryDir runtimeA(QStringLiteral("/tmp/rtA-XXXXXX"));
    QTemporaryDir runtimeB(QStringLiteral("/tmp/rtB-XXXXXX"));
    ASSERT_TRUE(TestMedia::makeTone(root.filePath(QStringLiteral("chapter one.mp3")), 0.5));
    QProcess first;
    first.setProcessEnvironment(singleInstanceEnv(root.path(), 20000, runtimeA.path()));
    first.start(singleInstanceExe, {});
    ASSERT_TRUE(first.waitForStarted());
    // The running instance names its socket in the data folder's lock file.
    const QString lock = root.path() + QStringLiteral("/data/merrowin/Tolvane/instance.lock");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QFile file(lock);
            return file.open(QIODevice::ReadOnly) && file.readAll().startsWith(QFile::encodeName(runtimeA.path()));
        },
        applicationRunBoundMs))
        << "the running instance never named its socket in the lock file";

    QProcess second;
    second.setProcessEnvironment(singleInstanceEnv(root.path(), 60000, runtimeB.path()));
    second.start(singleInstanceExe, {root.filePath(QStringLiteral("chapter one.mp3"))});
    ASSERT_TRUE(second.waitForFinished(applicationRunBoundMs)) << "the second start kept running";
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();

    ASSERT_TRUE(first.waitForFinished(applicationRunBoundMs));
    const QString log = QString::fromUtf8(first.readAllStandardError());
    EXPECT_EQ(first.exitCode(), 0) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("received 1 url(s)"))) << log.toStdString();
}

// A read-only data folder holds no lock a start can take, and its lock file
// may still name the socket of an earlier run (in a runtime folder of that
// session): a second start with a file still hands it to the running
// instance and ends, also when it has another runtime folder.
TEST(SingleInstance, ASecondStartOnAReadOnlyDataFolderHandsItsFileOver)
{
    if (Unprivileged::ranInChild())
        return;
    ASSERT_TRUE(QFileInfo::exists(singleInstanceExe));
    QTemporaryDir root;
    QTemporaryDir runtimeA(QStringLiteral("/tmp/rtA-XXXXXX"));
    QTemporaryDir runtimeB(QStringLiteral("/tmp/rtB-XXXXXX"));
    QTemporaryDir earlier(QStringLiteral("/tmp/rtOld-XXXXXX"));
    for (const QTemporaryDir* runtime : {&runtimeA, &runtimeB, &earlier})
        QFile::setPermissions(runtime->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ASSERT_TRUE(TestMedia::makeTone(root.filePath(QStringLiteral("chapter one.mp3")), 0.5));
    const QString data = root.path() + QStringLiteral("/data/merrowin/Tolvane");
    ASSERT_TRUE(QDir().mkpath(data));
    {
        QFile lock(data + QStringLiteral("/instance.lock"));
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        lock.write(QFile::encodeName(earlier.path() + QStringLiteral("/tolvane-0123456789abcdef01234567\n")));
    }
    ASSERT_EQ(::chmod(QFile::encodeName(data + QStringLiteral("/instance.lock")).constData(), 0444), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), 0555), 0);

    QProcess first;
    first.setProcessEnvironment(singleInstanceEnv(root.path(), 20000, runtimeA.path()));
    first.start(singleInstanceExe, {});
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QDir(runtimeA.path()).entryList(QDir::System).isEmpty(); },
                                applicationRunBoundMs))
        << "the running instance never listened";

    QProcess second;
    second.setProcessEnvironment(singleInstanceEnv(root.path(), 60000, runtimeB.path()));
    second.start(singleInstanceExe, {root.filePath(QStringLiteral("chapter one.mp3"))});
    const bool ended = second.waitForFinished(applicationRunBoundMs);
    if (!ended)
        second.kill();
    EXPECT_TRUE(ended) << "the second start kept running beside the first";
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();

    ASSERT_TRUE(first.waitForFinished(applicationRunBoundMs));
    const QString log = QString::fromUtf8(first.readAllStandardError());
    EXPECT_TRUE(log.contains(QStringLiteral("received 1 url(s)"))) << log.toStdString();
    ::chmod(QFile::encodeName(data).constData(), 0755);
}
