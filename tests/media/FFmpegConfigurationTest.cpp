/*
 * Checks how an ffmpeg executable is found and its version read, first with shell scripts standing
 * in for the tool and then with the installed ffmpeg. FakeTools supplies the scripts, the
 * configuration service looks them up and runs them with -version, and ProcessSupervision's start
 * counts show whether an answer came from a new run or a kept one. Those counts and the diagnostic
 * log are shared by the whole process, so tests compare counts before and after, and open a log
 * session before reading its lines. The real runs go through FFmpegWrapper and also check that no
 * child process remains.
 */
#include "FakeTools.h"

#include "platform/ExportDiagnosticLogger.h"
#include "media/ChildProcessReaper.h"
#include "media/FFmpegConfigurationService.h"
#include "media/FFmpegWrapper.h"
#include "media/FFprobeInspector.h"
#include "media/video/VideoAudioProbe.h"
#include "media/ProcessSupervision.h"

#include <QDateTime>

#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Records the diagnostic lines written during one test.
class DiagnosticSession {
public:
    // The logger is shared, so the session lasts exactly as long as this object. Tests declare it
    // first, which makes it the last to be destroyed, after the service and the tools that may
    // still write lines.
    DiagnosticSession() { ExportDiagnosticLogger::shared().startSilentSession(); }
    ~DiagnosticSession() { ExportDiagnosticLogger::shared().endSession(); }
    bool has(const QString& text) const { return ExportDiagnosticLogger::shared().joinedLines().contains(text); }
};

// A shell command, not the bare banner: tests append "; sleep 0.2" or "; exit 1" to it to shape
// how the fake tool behaves. The version is the third word of what it prints, 5.1.9-0+deb12u1.
const char* kBanner = "echo 'ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers'";

} // namespace

TEST(FFmpegConfigurationTest, ParsesTheVersionToken)
{
    struct Case { const char* output; std::optional<QString> version; };
    const Case cases[] = {
        {"ffmpeg version 5.1.9 Copyright\nbuilt with gcc", "5.1.9"},
        {"ffmpeg version  5.1 x", ""},  // two blanks: the empty piece counts
        {"ffmpeg version", std::nullopt},
        {"FFmpeg version 5", std::nullopt},
        {"", std::nullopt},
        {"built with gcc\nffmpeg version 5.1 x", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DefaultFFmpegConfigurationService::parseVersion(c.output), c.version) << c.output;
}

TEST(FFmpegConfigurationTest, NoFfmpegGivesUnknownWithoutAPath)
{
    FakeTools empty;
    DefaultFFmpegConfigurationService service;
    const auto info = service.embeddedInfo();
    EXPECT_EQ(info.architecture, FFmpegArchitecture::current().name());
    EXPECT_EQ(info.version, QStringLiteral("Unknown"));
    // The size depends on the architecture alone: it is reported here although no executable was
    // found to measure.
    EXPECT_EQ(info.sizeInMB, FFmpegArchitecture::current() == FFmpegArchitecture::arm64 ? 14 : 15);
    EXPECT_FALSE(info.path);
}

TEST(FFmpegConfigurationTest, OtherBuildIsFoundAndTheFirstReadIsKept)
{
    FakeTools tools;
    // Only a build for the other architecture is installed, so the lookup has to fall back to it.
    const QString other = tools.add("ffmpeg", kBanner, FFmpegArchitecture::current().other());
    DefaultFFmpegConfigurationService service;
    const auto info = service.embeddedInfo();
    EXPECT_EQ(info.path, other);
    EXPECT_EQ(info.version, QStringLiteral("5.1.9-0+deb12u1"));
    // The architecture stays the current one even though the path leads to the other build.
    EXPECT_EQ(info.architecture, FFmpegArchitecture::current().name());
    // With the executable gone, an equal second answer can only come from what the service kept.
    QFile::remove(other);
    EXPECT_EQ(service.embeddedInfo(), info);
}

TEST(FFmpegConfigurationTest, ConcurrentFirstReadsAgree)
{
    FakeTools tools;
    // The sleep holds the first version run open long enough for the two reads to overlap.
    tools.add("ffmpeg", QString(kBanner) + "; sleep 0.2");
    DefaultFFmpegConfigurationService service;
    EmbeddedFFmpegInfo a, b;
    std::thread other([&] { a = service.embeddedInfo(); });
    b = service.embeddedInfo();
    // The thread writes `a`, so it must be joined before `a` is compared.
    other.join();
    EXPECT_EQ(a, b);
}

TEST(FFmpegConfigurationTest, VersionIsReadOncePerExecutableUntilItChanges)
{
    FakeTools tools;
    const QString path = tools.add("ffmpeg", QString(kBanner) + "; sleep 0.3");
    const QString program = QFileInfo(path).fileName();
    // The count covers the whole process and goes by program name, so only the difference from
    // this starting value belongs to this test.
    const int before = ProcessSupervision::startedCount(program, "-version");

    // Concurrent first callers, each with its own service object, wait for one run.
    std::vector<std::optional<QString>> versions(4);
    // `versions` has its full size before any thread starts, so each thread writes its own element
    // and nothing is reallocated. The index is captured by value because the loop goes on changing
    // it.
    std::vector<std::thread> callers;
    for (size_t i = 0; i < versions.size(); ++i)
        callers.emplace_back([&versions, &path, i] { versions[i] = DefaultFFmpegConfigurationService().checkVersion(path); });
    for (auto& t : callers)
        t.join();
    for (const auto& v : versions)
        EXPECT_EQ(v, QStringLiteral("5.1.9-0+deb12u1"));
    // A further service object, entering through embeddedInfo(), gets the same kept answer: five
    // reads so far, one run.
    EXPECT_EQ(DefaultFFmpegConfigurationService().embeddedInfo().version, QStringLiteral("5.1.9-0+deb12u1"));
    EXPECT_EQ(ProcessSupervision::startedCount(program, "-version") - before, 1);

    // A new build at the same path is asked again.
    FakeTools::writeExecutable(path, "#!/bin/sh\necho 'ffmpeg version 6.1 Copyright'\n");
    QFile file(path);
    // setFileTime() works only on an open file.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Moving the time a minute ahead makes the new build differ from the old one even if both were
    // written within one tick of the file system's clock.
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    file.close();
    EXPECT_EQ(DefaultFFmpegConfigurationService().checkVersion(path), QStringLiteral("6.1"));
    EXPECT_EQ(DefaultFFmpegConfigurationService().checkVersion(path), QStringLiteral("6.1"));
    // One run for the old build and one for the new; the second check for 6.1 added none.
    EXPECT_EQ(ProcessSupervision::startedCount(program, "-version") - before, 2);
}

TEST(FFmpegConfigurationTest, AReplacedToolIsReadAgain)
{
    FakeTools tools;
    DefaultFFmpegConfigurationService service;
    // Finding nothing is not a kept answer: the same service object must notice the tool added
    // next.
    EXPECT_FALSE(service.embeddedInfo().path);
    const QString path = tools.add("ffmpeg", kBanner);
    EXPECT_EQ(service.embeddedInfo().path, path); // found after the first answer
    EXPECT_EQ(service.embeddedInfo().version, QStringLiteral("5.1.9-0+deb12u1"));

    FakeTools::writeExecutable(path, "#!/bin/sh\necho 'ffmpeg version 7.0 Copyright'\n");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(120), QFileDevice::FileModificationTime));
    file.close();
    // Taken after the reads of the first build, so that only runs of the 7.0 build are counted
    // below.
    const int before = ProcessSupervision::startedCount(QFileInfo(path).fileName(), "-version");
    EXPECT_EQ(service.embeddedInfo().version, QStringLiteral("7.0"));
    EXPECT_EQ(service.embeddedInfo().version, QStringLiteral("7.0"));
    EXPECT_EQ(ProcessSupervision::startedCount(QFileInfo(path).fileName(), "-version") - before, 1);
}

TEST(FFmpegConfigurationTest, RunnersFindTheToolWithoutAskingItsVersion)
{
    FakeTools tools;
    const QString path = tools.add("ffmpeg", kBanner);
    auto service = std::make_shared<DefaultFFmpegConfigurationService>();
    // Counted without naming an argument, so that a start of the tool for another purpose than its
    // version would show as well.
    const int before = ProcessSupervision::startedCount(QFileInfo(path).fileName());
    EXPECT_EQ(FFmpegWrapper(std::nullopt, std::nullopt, service).ffmpegPath(), path);
    // No ffprobe is installed here, and the inspector falls back to the path of ffmpeg.
    EXPECT_EQ(FFprobeInspector(std::nullopt, service).ffprobePath(), path);
    EXPECT_EQ(resolveVideoFFmpegPath(std::nullopt, service), path);
    EXPECT_EQ(ProcessSupervision::startedCount(QFileInfo(path).fileName()), before);
}

TEST(FFmpegConfigurationTest, VersionCheckFailuresWriteOneDiagnosticLine)
{
    DiagnosticSession session;
    FakeTools tools;
    DefaultFFmpegConfigurationService service;

    // A non-zero exit is logged but does not discard the version, as the banner was still printed.
    const QString failing = tools.add("ffmpeg", QString(kBanner) + "; exit 1");
    EXPECT_EQ(service.checkVersion(failing), QStringLiteral("5.1.9-0+deb12u1"));
    EXPECT_TRUE(session.has("[FFmpegConfig] Version check FAILED: exitCode=1 output=ffmpeg version 5.1.9"));

    // Exit code 0 is not enough: two words leave no third piece to take as the version.
    const QString bare = tools.add("ffbare", "echo 'ffmpeg version'");
    EXPECT_FALSE(service.checkVersion(bare));
    EXPECT_TRUE(session.has("[FFmpegConfig] Version parse FAILED: exitCode=0 firstLine=ffmpeg version"));

    const QString silent = tools.add("ffsilent", "exit 0");
    EXPECT_FALSE(service.checkVersion(silent));
    EXPECT_TRUE(session.has("[FFmpegConfig] Version check returned EMPTY output: exitCode=0 terminationReason=EXIT"));

    // A path that cannot be started is reported through the log and an empty result, not by an
    // exception reaching the caller.
    EXPECT_FALSE(service.checkVersion(tools.folder() + "/missing"));
    EXPECT_TRUE(session.has("[FFmpegConfig] Version check EXCEPTION: "));
}

// An executable that does not answer is stopped at the time limit: the
// check ends with nothing and one line naming the path, long before the
// executable would have, and is not kept, so the next check asks again.
TEST(FFmpegConfigurationTest, AVersionCheckThatHangsIsStoppedAtItsTimeLimit)
{
    DiagnosticSession session;
    FakeTools tools;
    // `exec` puts the sleep in the shell's own process, so stopping that one process leaves no
    // separate sleep running.
    const QString hanging = tools.add("ffmpeg", QStringLiteral("exec sleep 30"));
    DefaultFFmpegConfigurationService service(std::chrono::milliseconds(300));
    const QString line = QStringLiteral("[FFmpegConfig] Version check TIMED OUT after 0.3s for: ") + hanging;
    for (int check = 1; check <= 2; ++check) {
        SCOPED_TRACE(check);
        QElapsedTimer took;
        took.start();
        EXPECT_FALSE(service.checkVersion(hanging));
        // The bound sits far above the 0.3 s limit to allow for a slow machine, yet below the 30 s
        // the executable would take.
        EXPECT_LT(took.elapsed(), 20000) << "the check waited for the executable";
        // One matching line after the first check and two after the second: the second really ran
        // the executable again.
        EXPECT_EQ(ExportDiagnosticLogger::shared().joinedLines().count(line), check);
    }
}

TEST(FFmpegRealRunTest, EncodesAndReportsProgress)
{
    QTemporaryDir dir;
    FFmpegWrapper wrapper;
    ASSERT_TRUE(wrapper.isAvailable());
    FFmpegCancellationToken token;
    int calls = 0;
    // Real-time input, so ffmpeg prints status lines while it runs however fast the machine is.
    const auto result = wrapper.execute({"-re", "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "aac",
                                         "-b:a", "64k", dir.filePath("out.m4a")},
                                        [&](const FFmpegProgress& p) { calls += p.currentTime > 0 ? 1 : 0; }, token,
                                        3);
    EXPECT_TRUE(result.success) << result.error.value_or("").toStdString();
    EXPECT_GT(calls, 0);
    // Two seconds at 64 kbit/s come to about 16,000 bytes, so this low floor only rules out an
    // empty or nearly empty output.
    EXPECT_GT(QFileInfo(dir.filePath("out.m4a")).size(), 1000);
}

namespace {

// The test process's own children, by process id (pgrep leaves itself out).
QStringList childrenOfThisProcess()
{
    QProcess pgrep;
    pgrep.start("pgrep", {"-P", QString::number(QCoreApplication::applicationPid())});
    pgrep.waitForFinished();
    // pgrep prints one id per line; skipping empty parts drops the piece after the last newline.
    return QString::fromLatin1(pgrep.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

TEST(FFmpegRealRunTest, CancellingMidRunLeavesNoChild)
{
    // Children that were there before (the sound server of a process that
    // runs many tests) are not the run's.
    const QStringList before = childrenOfThisProcess();
    QTemporaryDir dir;
    FFmpegWrapper wrapper;
    FFmpegCancellationToken token;
    // Real time input: a minute of audio would take a minute. The cancel
    // comes with the first progress the run reports.
    const auto result = wrapper.execute({"-re", "-f", "lavfi", "-i", "sine=duration=60", "-c:a", "aac",
                                         dir.filePath("long.m4a")},
                                        [&token](const FFmpegProgress&) { token.cancel(); }, token, 60);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error, QStringLiteral("Cancelled by user"));
    EXPECT_EQ(ChildProcessReaper::shared().count(), 0);
    // Only ids that were not there before the run count as left over.
    QStringList left = childrenOfThisProcess();
    for (const QString& id : before)
        left.removeAll(id);
    EXPECT_TRUE(left.isEmpty()) << "a child outlived its run: " << left.join(QLatin1Char(' ')).toStdString();
}

TEST(FFmpegRealRunTest, AnUnreadableInputGetsAReadableMessage)
{
    QTemporaryDir dir;
    const QString junk = dir.filePath("Chapter 7.m4a");
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Two thousand equal bytes carry no header that ffmpeg could recognise, whatever the file's
    // extension says.
    f.write(QByteArray(2000, 'j'));
    f.close();
    FFmpegWrapper wrapper;
    FFmpegCancellationToken token;
    const auto result = wrapper.execute({"-i", junk, "-f", "null", "-"}, [](const FFmpegProgress&) {}, token, 0);
    EXPECT_FALSE(result.success);
    // Asserted, not just expected, because the next line dereferences it.
    ASSERT_TRUE(result.error);
    EXPECT_TRUE(result.error->startsWith("The file \"Chapter 7.m4a\" appears to be corrupt")) << result.error->toStdString();
}
