/*
 * Tests how external tools are found, started, read and stopped, with small shell scripts in place
 * of the real programs. A test puts scripts into a FakeTools folder, runs one through
 * BinaryResolver and checks the output, the exit code or the exception. Many then check that the
 * shared ChildProcessReaper is empty, since that registry outlives a single test and a leftover
 * entry would upset later counts. The last tests drive the registry directly.
 */
#include "FakeTools.h"
#include "ProcessBounds.h"

#include "platform/CancellationToken.h"
#include "media/BinaryResolver.h"
#include "media/ChildProcessReaper.h"
#include "media/FFmpegArchitecture.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <thread>

namespace {

// The process is only configured here; run() starts it and waits for it. The tool name is passed
// apart from the path because the error texts quote it. By default there is neither a time limit
// nor a way to cancel.
ToolRunResult runTool(const QString& path, const QStringList& args = {},
                      std::optional<std::chrono::duration<double>> timeout = std::nullopt,
                      const CancellationToken* token = nullptr)
{
    QProcess process;
    process.setProgram(path);
    process.setArguments(args);
    return BinaryResolver::shared().run(process, QStringLiteral("faketool"), timeout, token);
}

} // namespace

TEST(FFmpegArchitectureTest, MachineNamesPickTheBuild)
{
    struct Case { const char* machine; bool translated; FFmpegArchitecture::Value expected; };
    // The translated flag outweighs the machine name, so a translated arm64 picks x86_64. An
    // unknown machine such as riscv64 gets x86_64 too.
    const Case cases[] = {
        {"arm64", false, FFmpegArchitecture::arm64},  {"arm64e", false, FFmpegArchitecture::arm64},
        {"aarch64", false, FFmpegArchitecture::arm64}, {"x86_64", false, FFmpegArchitecture::x86_64},
        {"arm64", true, FFmpegArchitecture::x86_64},  {"riscv64", false, FFmpegArchitecture::x86_64},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FFmpegArchitecture::fromMachine(QString::fromLatin1(c.machine), c.translated), c.expected)
            << c.machine;
    EXPECT_EQ(FFmpegArchitecture(FFmpegArchitecture::x86_64).suffix(), QStringLiteral("-x86_64"));
    EXPECT_EQ(FFmpegArchitecture(FFmpegArchitecture::arm64).suffix(), QStringLiteral("-arm64"));
}

TEST(BinaryResolverTest, ResolvesEachBuildInTheToolsFolderOnly)
{
    FakeTools tools;
    const QString x86 = tools.add("mp4tags", "exit 0", FFmpegArchitecture::x86_64);
    const auto& resolver = BinaryResolver::shared();
    EXPECT_EQ(resolver.resolvePath("mp4tags", true), x86);
    // resolvePath looks for exactly the build asked for, true meaning x86_64, and does not fall
    // back to the other one. Only resolvePreferred does that.
    EXPECT_FALSE(resolver.resolvePath("mp4tags", false).has_value());
    EXPECT_FALSE(resolver.resolvePath("mp4art", true).has_value());
    EXPECT_EQ(resolver.resolvePreferred("mp4tags"), x86); // preferred build missing on arm64 → the other
}

TEST(BinaryResolverTest, ToolsFolderDefaultsToTheEnvironmentOrBesideTheExecutable)
{
    BinaryResolver::setToolsFolderOverride(QString());
    const QString env = qEnvironmentVariable("TOLVANE_TOOLS_DIR");
    if (!env.isEmpty()) {
        EXPECT_EQ(BinaryResolver::shared().toolsFolder(), env);
    }
    // With the variable gone the folder beside the executable must be used. The variable is put
    // back afterwards because the environment is shared by every test in this process.
    qunsetenv("TOLVANE_TOOLS_DIR");
    EXPECT_EQ(BinaryResolver::shared().toolsFolder(), QCoreApplication::applicationDirPath() + "/Tools");
    if (!env.isEmpty())
        qputenv("TOLVANE_TOOLS_DIR", env.toUtf8());
}

TEST(BinaryResolverTest, LaunchRetriesWithTheOtherBuildWhenTheFormatIsRefused)
{
    FakeTools tools;
    const auto current = FFmpegArchitecture::current();
    // The file is marked executable but its content is no valid program, so the system refuses to
    // start it. That refusal, not a missing file, is what triggers the retry.
    const QString bad = tools.addUnrunnable("mp4chaps", current);
    tools.add("mp4chaps", "echo other-build", current.other());

    QProcess process;
    process.setProgram(bad);
    const auto result = BinaryResolver::shared().run(process, QStringLiteral("mp4chaps"));
    EXPECT_EQ(result.stdout_, QStringLiteral("other-build\n"));
}

TEST(BinaryResolverTest, LaunchReportsWrongArchitectureWithoutAnotherBuild)
{
    FakeTools tools;
    const auto current = FFmpegArchitecture::current();
    const QString bad = tools.addUnrunnable("mp4art", current);
    QProcess process;
    process.setProgram(bad);
    try {
        BinaryResolver::shared().run(process, QStringLiteral("mp4art"));
        FAIL() << "expected wrongArchitecture";
    } catch (const BinaryResolverError& e) {
        EXPECT_EQ(e.kind(), BinaryResolverError::Kind::wrongArchitecture);
        // Only the current build's suffix is listed, because the folder holds no other build to
        // try.
        EXPECT_EQ(e.description(), "mp4art binary has wrong architecture (tried: " + current.suffix() + ")");
    }
    EXPECT_EQ(ChildProcessReaper::shared().count(), 0);
}

TEST(BinaryResolverTest, MissingProgramIsALaunchError)
{
    QProcess process;
    process.setProgram(QStringLiteral("/nonexistent/tool-x86_64"));
    // A path with no file behind it is a different error from a file the system cannot execute,
    // which gives BinaryResolverError when no other build exists.
    EXPECT_THROW(BinaryResolver::shared().run(process, QStringLiteral("tool")), ToolLaunchError);
    EXPECT_EQ(ChildProcessReaper::shared().count(), 0);
}

TEST(BinaryResolverTest, RunCapturesBothStreamsAndTheExitCode)
{
    FakeTools tools;
    const QString tool = tools.add("faketool", "echo out; echo err >&2; exit 3");
    const auto result = runTool(tool);
    // A non-zero exit code is returned in the result rather than thrown, so callers have to look
    // at it.
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.stdout_, QStringLiteral("out\n"));
    EXPECT_EQ(result.stderr_, QStringLiteral("err\n"));
    EXPECT_EQ(ChildProcessReaper::shared().count(), 0);
}

TEST(BinaryResolverTest, OutputTailKeepsTheLast128KiBAndSkipsACharacterSplitByTheCut)
{
    FakeTools tools;
    // 140,000 bytes of two-byte "é" then a marker: the cut at 131,072 bytes from
    // the end falls inside a character (the marker has an odd length).
    const QString tool = tools.add("faketool",
                                   "i=0; while [ $i -lt 70000 ]; do printf '\\303\\251'; i=$((i+1)); done; printf 'END'");
    // The tool writes 140,003 bytes, so the last 131,072 begin at offset 8,931. That is odd and
    // therefore the second byte of an "é". Without it 131,071 bytes remain: 65,534 whole
    // characters and the three bytes of END.
    const auto result = runTool(tool);
    ASSERT_FALSE(result.stdout_.isEmpty());
    EXPECT_TRUE(result.stdout_.endsWith(QStringLiteral("ééEND")));
    EXPECT_EQ(result.stdout_.toUtf8().size(), 131071); // one byte of the split character dropped
    EXPECT_FALSE(result.stdout_.contains(QChar::ReplacementCharacter));
}

TEST(BinaryResolverTest, InvalidUtf8GivesEmptyText)
{
    FakeTools tools;
    // The bytes 0xFF and 0xFE never occur in UTF-8. They empty the whole of stderr, including the
    // readable "ok" before them, while stdout is decoded separately and survives.
    const QString tool = tools.add("faketool", "printf 'ok\\377\\376bad' >&2; echo fine");
    const auto result = runTool(tool);
    EXPECT_TRUE(result.stderr_.isEmpty());
    EXPECT_EQ(result.stdout_, QStringLiteral("fine\n"));
}

TEST(BinaryResolverTest, TimeOutStopsTheToolAndThrowsWithWholeSeconds)
{
    FakeTools tools;
    // With exec the sleep takes over the shell's process, so the stop signal reaches it directly.
    // Otherwise the shell could end and leave the sleep running with the output pipes still open.
    const QString tool = tools.add("faketool", "exec sleep 60");
    QElapsedTimer t;
    t.start();
    try {
        runTool(tool, {}, std::chrono::duration<double>(1.5));
        FAIL() << "expected timedOut";
    } catch (const ToolRunError& e) {
        EXPECT_EQ(e.kind(), ToolRunError::Kind::timedOut);
        // The limit of 1.5 seconds is cut to whole seconds for the error only; the elapsed time
        // checked below shows that the tool still got its full 1.5.
        EXPECT_EQ(e.seconds(), 1.0);
        EXPECT_TRUE(e.description().startsWith("The metadata step (faketool) timed out after 1s. "));
    }
    // Not before its time; the kind above shows the minute's sleep was cut short.
    EXPECT_GE(t.elapsed(), 1500);
    EXPECT_EQ(ChildProcessReaper::shared().count(), 0);
}

TEST(BinaryResolverTest, AToolThatIgnoresSigtermIsKilledFiveSecondsLater)
{
    FakeTools tools;
    const QString pidFile = tools.folder() + "/pid";
    // The loop keeps the shell itself alive between short sleeps, so only a kill can end it. The
    // pid written is the shell's own, which is checked at the end.
    const QString tool = tools.add("faketool", "trap '' TERM; echo $$ > '" + pidFile + "'; while :; do sleep 0.1; done");
    ManualCancellationToken token;
    // The cancel comes once the tool ignores it (its pid is written after its trap).
    QElapsedTimer sinceCancel;
    // The cancel has to come from a second thread because runTool blocks this one until the tool
    // has ended. The 30 second bound makes sure the cancel is sent even if the pid file never
    // appears.
    std::thread canceller([&] {
        QElapsedTimer waited;
        waited.start();
        while (!QFileInfo::exists(pidFile) && waited.elapsed() < 30000)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Started before the cancel, so the measured time cannot come out shorter than the real
        // wait.
        sinceCancel.start();
        token.cancel();
    });
    try {
        runTool(tool, {}, std::nullopt, &token);
        FAIL() << "expected cancelled";
    } catch (const ToolRunError& e) {
        EXPECT_EQ(e.kind(), ToolRunError::Kind::cancelled);
        EXPECT_EQ(e.description(), QStringLiteral("faketool was cancelled."));
    }
    // The join must come before sinceCancel is read, since the other thread writes it.
    canceller.join(); // long done: it ended with the cancel
    const qint64 afterCancel = sinceCancel.elapsed();
    // The lower bound proves that the tool got its five seconds to stop by itself; the upper one
    // leaves three seconds for the kill and the cleanup.
    EXPECT_GE(afterCancel, 5000);
    EXPECT_LT(afterCancel, 8000);
    QFile f(pidFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_FALSE(FakeTools::processAlive(f.readAll().trimmed().toLongLong()));
    EXPECT_EQ(ChildProcessReaper::shared().count(), 0);
}

TEST(BinaryResolverTest, WithoutLimitsTheRunWaitsForTheTool)
{
    FakeTools tools;
    const QString tool = tools.add("faketool", "sleep 0.4; echo done");
    ManualCancellationToken token; // never cancelled
    EXPECT_EQ(runTool(tool, {}, std::nullopt, &token).stdout_, QStringLiteral("done\n"));
}

TEST(BinaryResolverTest, FileFacts)
{
    QTemporaryDir dir;
    QFile f(dir.filePath("a.bin"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(1234, 'x'));
    f.close();
    EXPECT_EQ(BinaryResolver::fileSize(dir.filePath("a.bin")), 1234);
    // A missing file has size 0, the same as an empty one, so the size alone cannot tell them
    // apart.
    EXPECT_EQ(BinaryResolver::fileSize(dir.filePath("missing")), 0);
    EXPECT_TRUE(BinaryResolver::isLocalVolume(dir.filePath("missing")));
    EXPECT_TRUE(BinaryResolver::isLocalVolume(dir.filePath("a.bin")));
    // Upper and lower case are treated alike. For fuse types the part after the dot matters: sshfs
    // counts as a network, portal does not.
    for (const char* type : {"nfs", "nfs4", "cifs", "smb3", "fuse.sshfs", "NFS"})
        EXPECT_TRUE(BinaryResolver::isNetworkFileSystemType(type)) << type;
    for (const char* type : {"ext4", "btrfs", "tmpfs", "xfs", "fuse.portal"})
        EXPECT_FALSE(BinaryResolver::isNetworkFileSystemType(type)) << type;
}

TEST(ChildProcessReaperTest, TerminateAllStopsRunningChildrenAndEmptiesTheRegistry)
{
    auto& reaper = ChildProcessReaper::shared();
    QProcess running, finished;
    // As above, exec makes the sleep the direct child, so the signal ends it and not just a shell
    // around it.
    running.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec sleep 30")});
    finished.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 0")});
    ASSERT_TRUE(running.waitForStarted());
    ASSERT_TRUE(finished.waitForStarted());
    ASSERT_TRUE(finished.waitForFinished());

    reaper.registerProcess(&running);
    reaper.registerProcess(&running); // twice: one entry
    // This child has already ended, yet it is counted: registering does not check whether a
    // process still runs.
    reaper.registerProcess(&finished);
    EXPECT_EQ(reaper.count(), 2);

    reaper.terminateAll();
    EXPECT_EQ(reaper.count(), 0);
    // The sweep empties the registry at once, but QProcess learns of the child's end only by
    // waiting. The exit status is valid after that.
    EXPECT_TRUE(running.waitForFinished(workBoundMs));
    EXPECT_EQ(running.exitStatus(), QProcess::CrashExit);
    // For a child ended by a signal the exit code holds the signal's number, so this shows that
    // SIGTERM was enough and no kill was needed.
    EXPECT_EQ(running.exitCode(), SIGTERM);

    reaper.unregisterProcess(&running); // after the sweep: nothing to remove
    reaper.unregisterProcess(&finished);
    EXPECT_EQ(reaper.count(), 0);
    reaper.terminateAll(); // empty registry
    EXPECT_EQ(reaper.count(), 0);
}

TEST(ChildProcessReaperTest, UnregisterRemovesOnlyThatProcess)
{
    auto& reaper = ChildProcessReaper::shared();
    // Neither process is ever started; the registry goes by the object alone.
    QProcess a, b;
    reaper.registerProcess(&a);
    reaper.registerProcess(&a);
    // Registrations are not counted up: after two of them a single unregister removes the process.
    reaper.unregisterProcess(&a);
    EXPECT_FALSE(reaper.contains(&a));
    reaper.unregisterProcess(&b); // never registered
    EXPECT_EQ(reaper.count(), 0);
}
