#include "app/SingleInstance.h"
#include "AppTestSupport.h"
#include "Eventually.h"
#include "ProcessBounds.h"
#include "TestMedia.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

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
    std::atomic<int> handed{-1};
    // The second start blocks on its socket; the first serves it from its event loop.
    std::thread secondStart([&] { handed = second.handOver(files) ? 1 : 0; });
    ASSERT_EVENTUALLY(handed != -1);
    secondStart.join();
    EXPECT_EQ(handed, 1);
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

QProcessEnvironment singleInstanceEnv(const QString& root, int autoQuitMs)
{
    auto env = QProcessEnvironment::systemEnvironment();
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
