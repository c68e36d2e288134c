/*
 * Exercises FFmpegWrapper from its argument checks and status-line parsing to whole runs and the
 * messages given for failed ones. Most runs use shell scripts as ffmpeg, each written to print,
 * hang, ignore signals or exit in one particular way; runFake() executes such a script and
 * collects the result with its progress. The static functions are tested directly, without
 * starting a process. Where a signal is involved, the script sets its trap first and then creates
 * a file, and only that file releases the cancel or early finish, so the signal cannot arrive
 * before the trap. Tests that cancel from a second thread must join it before its token goes out
 * of scope.
 */
#include "FakeTools.h"
#include "FreshConfig.h"
#include "TestMedia.h"

#include "media/ChildProcessReaper.h"
#include "media/FFmpegWrapper.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <thread>

namespace {

// What one run returned, with the progress reports in the order the callback received them.
struct Run {
    FFmpegResult result;
    std::vector<FFmpegProgress> progress;
};

// Blocks until the script has ended or been stopped. Without a token the run gets one of its own
// that nobody cancels. The default silence limit of five minutes stays out of the way of short
// scripts, and `total` only comes back as totalTime in the progress reports.
Run runFake(const QString& ffmpeg, const QStringList& args = {"-i", "/in.m4a", "/out.m4a"},
            FFmpegCancellationToken* token = nullptr, std::chrono::milliseconds silence = std::chrono::minutes(5),
            double total = 10)
{
    FFmpegWrapper wrapper(ffmpeg);
    wrapper.setSilenceTimeout(silence);
    FFmpegCancellationToken own;
    Run run;
    run.result = wrapper.execute(
        args, [&](const FFmpegProgress& p) { run.progress.push_back(p); }, token ? *token : own, total);
    return run;
}

// Cancels once the fake tool has written `readyFile` (after its signal trap
// is set), or after 30 s.
// `sinceCancel` (when given) is started at the cancel; read it after the join.
void cancelWhenReady(FFmpegCancellationToken& token, const QString& readyFile, std::thread& thread,
                     QElapsedTimer* sinceCancel = nullptr)
{
    // The file name is captured by copy because this function returns while the thread is still
    // polling. The token and the timer are captured by reference or pointer and must outlive the
    // thread, so the caller has to join it.
    thread = std::thread([&token, readyFile, sinceCancel] {
        QElapsedTimer waited;
        waited.start();
        while (!QFileInfo::exists(readyFile) && waited.elapsed() < 30000)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Started just before the cancel, so the time measured includes the cancel call itself and
        // cannot come out shorter than the wait that follows it.
        if (sinceCancel)
            sinceCancel->start();
        token.cancel();
    });
}

} // namespace

TEST(FFmpegWrapperTest, PathChecksRefuseDashesNulBytesAndTraversal)
{
    struct Case { QStringList args; const char* reason; };
    // Both inputs and the output are checked, including a second -i. A ".." is refused wherever it
    // stands in the path, even in "/tmp/a/../../out.m4a", where it could be resolved to a plain
    // absolute path.
    const Case cases[] = {
        {{"-i", "-foo.m4a", "/out.m4a"}, "path cannot start with dash"},
        {{"-i", "/in.m4a", QStringLiteral("/out") + QChar(0) + ".m4a"}, "contains null bytes"},
        {{"-i", "/books/../etc/in.m4a", "/out.m4a"}, "path traversal detected"},
        {{"-i", "/in.m4a", "/tmp/a/../../out.m4a"}, "path traversal detected"},
        {{"-i", "/in.m4a", "-i", "../x.m4a", "/out.m4a"}, "path traversal detected"},
    };
    for (const auto& c : cases) {
        try {
            FFmpegWrapper::validateArguments(c.args);
            // Reached only when nothing was thrown. The failure is recorded without leaving the
            // loop, so the remaining cases still run.
            ADD_FAILURE() << "accepted " << c.args.join(' ').toStdString();
        } catch (const FFmpegWrapperError& e) {
            EXPECT_EQ(e.kind(), FFmpegWrapperError::Kind::invalidPath);
            EXPECT_EQ(e.description(), QStringLiteral("Invalid path: ") + c.reason);
        }
    }
    // A final "-" (standard output) is not a path; names with dots are fine; filters pass unchecked.
    EXPECT_NO_THROW(FFmpegWrapper::validateArguments({"-i", "/in.m4a", "-f", "null", "-"}));
    // ".." counts only as a whole path component. A plain search for two dots would wrongly refuse
    // "/a..b/c...m4a" and "/out..m4a".
    EXPECT_NO_THROW(FFmpegWrapper::validateArguments({"-i", "/a..b/c...m4a", "-af", "../x", "/out..m4a"}));
}

TEST(FFmpegWrapperTest, ParsesStatusLines)
{
    const auto p = FFmpegWrapper::parseProgress(
        "size=  1024kB time=01:02:03.45 bitrate= 128.5kbits/s speed=12.3x fps= 25", 100);
    ASSERT_TRUE(p);
    // 1 × 3600 + 2 × 60 + 3.45 = 3723.45 seconds.
    EXPECT_DOUBLE_EQ(p->currentTime, 3723.45);
    // The total is the caller's second argument passed through, not something read from the line.
    EXPECT_DOUBLE_EQ(p->totalTime, 100);
    // ffmpeg pads short numbers, so a blank after the equals sign, as in "bitrate= 128.5", must be
    // accepted.
    EXPECT_EQ(p->bitrate, 128.5);
    EXPECT_EQ(p->speed, 12.3);
    EXPECT_EQ(p->fps, 25.0);

    // The time alone is enough for a report. Fields given as N/A, or missing like fps here, are
    // left unset and not turned into zero.
    const auto na = FFmpegWrapper::parseProgress("time=00:00:01.00 bitrate=N/A speed=N/A", 0);
    ASSERT_TRUE(na);
    EXPECT_FALSE(na->speed);
    EXPECT_FALSE(na->bitrate);
    EXPECT_FALSE(na->fps);

    EXPECT_FALSE(FFmpegWrapper::parseProgress("time=100:00:00.00 speed=1x", 0)); // 100 hours: no match
    EXPECT_FALSE(FFmpegWrapper::parseProgress("Stream mapping:", 0));
    // Several lines: the first one counts.
    EXPECT_DOUBLE_EQ(FFmpegWrapper::parseProgress("time=00:00:02.00\rtime=00:00:03.00", 0)->currentTime, 2.0);
}

TEST(FFmpegWrapperTest, FailureMessages)
{
    // Each block starts from a fresh copy of these facts, so a flag set for one case does not leak
    // into the next.
    FFmpegRunFacts base;
    base.status = 1;

    auto facts = base;
    facts.timedOut = true;
    // The same timeout has two explanations. With 50 decode errors and no progress the stream is
    // blamed; once progress has been seen, the silence itself is reported.
    facts.decodeErrors = 50;
    EXPECT_TRUE(FFmpegWrapper::failureMessage(facts).startsWith("The audio stream couldn't be decoded."));
    facts.progressSeen = true;
    EXPECT_TRUE(FFmpegWrapper::failureMessage(facts).startsWith("FFmpeg not responding (no output for 5 min)."));

    facts = base;
    facts.wasCancelled = true;
    EXPECT_EQ(FFmpegWrapper::failureMessage(facts), QStringLiteral("Cancelled by user"));

    facts = base;
    // Nothing but white space counts as no output, so the message is the exit code alone.
    facts.stderrText = "  \n \n";
    EXPECT_EQ(FFmpegWrapper::failureMessage(facts), QStringLiteral("FFmpeg exit code: 1"));

    facts = base;
    // No line here mentions an error, so the closing text itself is shown, trimmed.
    facts.stderrText = "some closing words\n";
    EXPECT_EQ(FFmpegWrapper::failureMessage(facts), QStringLiteral("FFmpeg exit code: 1\n\nsome closing words"));

    facts = base;
    QStringList lines;
    for (int i = 1; i <= 12; ++i)
        lines << QStringLiteral("line %1 error here").arg(i) << "noise";
    facts.stderrText = lines.join('\n');
    const QString summary = FFmpegWrapper::failureMessage(facts);
    EXPECT_TRUE(summary.startsWith("FFmpeg exit code: 1\n\nline 3 error here\n"));
    EXPECT_TRUE(summary.endsWith("line 12 error here"));
    EXPECT_FALSE(summary.contains("noise"));
}

TEST(FFmpegWrapperTest, ProtectedInputNeedsThreeInvalidDataDecodeLines)
{
    const QString oldForm = "Error submitting packet to decoder: Invalid data found when processing input\n";
    const QString newForm = "Error while decoding stream #0:0: Invalid data found when processing input\n";
    struct Case { int status; QString line; int times; bool protectedInput; };
    // The message needs three such lines as well as a matching exit status. Status 234 or 1 with
    // three lines qualifies and with two does not; status 8 fails to qualify even with five.
    const Case cases[] = {
        {234, oldForm, 2, false}, {234, oldForm, 3, true}, {1, newForm, 3, true},
        {1, newForm, 2, false},   {8, newForm, 5, false},
    };
    for (const auto& c : cases) {
        FFmpegRunFacts facts;
        facts.status = c.status;
        facts.stderrText = c.line.repeated(c.times);
        EXPECT_EQ(FFmpegWrapper::failureMessage(facts).startsWith("This file appears to be DRM-protected"),
                  c.protectedInput)
            << c.status << " x" << c.times;
    }
}

TEST(FFmpegWrapperTest, UnreadableInputNamesTheFileInEitherForm)
{
    FFmpegRunFacts facts;
    facts.status = 1;
    // In this form the error line begins with the input path, which is matched against the run's
    // known inputs.
    facts.inputPaths = {"/books/Part 1.m4a"};
    facts.stderrText = "[mov,mp4 @ 0x1] moov atom not found\n/books/Part 1.m4a: Invalid data found when processing input\n";
    EXPECT_TRUE(FFmpegWrapper::failureMessage(facts).startsWith(
        "The file \"Part 1.m4a\" appears to be corrupt or is not a valid audio file.\n\n"
        "Please replace or re-download this file and try again.\n\nFFmpeg exit code: 1"));

    // Without known inputs the name comes from the "Error opening input file" line, and the full
    // stop that ends the sentence is not part of it: "/books/b.mp3." gives b.mp3.
    facts.inputPaths = {};
    facts.stderrText = "Error opening input file /books/b.mp3.\nError opening input files: Invalid data found when processing input\n";
    EXPECT_TRUE(FFmpegWrapper::failureMessage(facts).startsWith("The file \"b.mp3\" appears to be corrupt"));

    // A decode error line is not an unreadable input.
    facts.stderrText = "Error while decoding stream #0:0: Invalid data found when processing input\n";
    EXPECT_TRUE(FFmpegWrapper::failureMessage(facts).startsWith("FFmpeg exit code: 1"));
}

TEST(FFmpegWrapperTest, SuccessfulRunReportsProgressWithoutOutputUrl)
{
    FakeTools tools;
    // The first status line ends in a carriage return, as ffmpeg does when it redraws its status,
    // and the second in a newline. Both endings must complete a line. The script also saves its
    // arguments next to itself for the check at the end.
    const QString ffmpeg = tools.add("ffmpeg",
                                     "echo \"$@\" > \"$(dirname \"$0\")/args\"\n"
                                     "printf 'size=1kB time=00:00:02.50 bitrate= 64.0kbits/s speed=5.0x\\r' >&2\n"
                                     "sleep 0.2\n"
                                     "printf 'size=2kB time=00:00:05.00 bitrate= 64.0kbits/s speed=5.0x\\n' >&2\n"
                                     "exit 0");
    const auto run = runFake(ffmpeg);
    EXPECT_TRUE(run.result.success);
    EXPECT_FALSE(run.result.error);
    EXPECT_FALSE(run.result.outputURL);
    // Asserted, because the lines below index both elements.
    ASSERT_EQ(run.progress.size(), 2u);
    EXPECT_DOUBLE_EQ(run.progress[0].currentTime, 2.5);
    EXPECT_DOUBLE_EQ(run.progress[1].currentTime, 5.0);
    EXPECT_DOUBLE_EQ(run.progress[1].totalTime, 10);
    QFile args(tools.folder() + "/args");
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    // -nostdin goes in front of the caller's arguments; without it ffmpeg would read standard
    // input for interactive commands.
    EXPECT_EQ(args.readAll().trimmed(), QByteArray("-nostdin -i /in.m4a /out.m4a"));
}

TEST(FFmpegWrapperTest, MissingBinaryAndBadPathsThrowBeforeAnythingRuns)
{
    FFmpegCancellationToken token;
    {
        // Nothing to refresh the path from: no ffmpeg in the Tools folder.
        FakeTools empty;
        FreshConfig config;
        FFmpegWrapper missing(QStringLiteral("/nonexistent/ffmpeg-x86_64"));
        EXPECT_FALSE(missing.isAvailable());
        try {
            missing.execute({"-i", "/a.m4a", "/b.m4a"}, [](const FFmpegProgress&) {}, token, 0);
            FAIL();
        } catch (const FFmpegWrapperError& e) {
            EXPECT_EQ(e.description(), QStringLiteral("FFmpeg binary not found at: /nonexistent/ffmpeg-x86_64"));
        }
    }

    FakeTools tools;
    // The script creates this file as its only action, so its absence after the throw shows that
    // the bad path was refused before the process started.
    const QString marker = tools.folder() + "/ran";
    FFmpegWrapper wrapper(tools.add("ffmpeg", "touch '" + marker + "'"));
    EXPECT_TRUE(wrapper.isAvailable());
    EXPECT_THROW(wrapper.execute({"-i", "-x.m4a", "/b.m4a"}, [](const FFmpegProgress&) {}, token, 0),
                 FFmpegWrapperError);
    EXPECT_FALSE(QFile::exists(marker));
}

TEST(FFmpegWrapperTest, CancellationStopsTheRunAndLeavesNoChild)
{
    FakeTools tools;
    // Holds the script's process id and doubles as the ready signal, since it is written after the
    // trap is set.
    const QString pidFile = tools.folder() + "/pid";
    // ffmpeg exits with 255 on SIGTERM.
    const QString ffmpeg = tools.add("ffmpeg", "trap 'exit 255' TERM; echo $$ > '" + pidFile + "'; "
                                               "while :; do printf 'frame=1 time=00:00:01.00 speed=1x\\r' >&2; sleep 0.1; done");
    FFmpegCancellationToken token;
    std::thread canceller;
    cancelWhenReady(token, pidFile, canceller);
    // The stand-in runs until stopped: its return shows the cancel stopped it.
    const auto run = runFake(ffmpeg, {"-i", "/in.m4a", "/out.m4a"}, &token);
    // Must happen before the test ends: destroying a thread that is still joinable terminates the
    // program.
    canceller.join();
    EXPECT_FALSE(run.result.success);
    EXPECT_EQ(run.result.error, QStringLiteral("Cancelled by user"));
    EXPECT_FALSE(run.progress.empty());
    QFile f(pidFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Checked after the run has returned, so the wrapper must have waited for the process to go
    // and not merely signalled it.
    EXPECT_FALSE(FakeTools::processAlive(f.readAll().trimmed().toLongLong()));
    EXPECT_EQ(ChildProcessReaper::shared().count(), 0);
}

TEST(FFmpegWrapperTest, ACancelledRunThatStillExitsZeroIsASuccess)
{
    FakeTools tools;
    const QString ready = tools.folder() + "/ready";
    // A shell runs its trap only after the current foreground command ends, so the short sleep
    // keeps the reaction to SIGTERM quick.
    const QString ffmpeg = tools.add("ffmpeg", "trap 'exit 0' TERM; : > '" + ready + "'; while :; do sleep 0.05; done");
    FFmpegCancellationToken token;
    std::thread canceller;
    cancelWhenReady(token, ready, canceller);
    // The exit status decides before the cancel does: an ffmpeg that reports 0 is a success
    // although the token was cancelled.
    EXPECT_TRUE(runFake(ffmpeg, {"-i", "/in.m4a", "/out.m4a"}, &token).result.success);
    canceller.join();
}

TEST(FFmpegWrapperTest, AChildThatIgnoresSigtermIsKilled)
{
    FakeTools tools;
    const QString ready = tools.folder() + "/ready";
    // An empty trap makes the shell ignore SIGTERM, and its sleep commands inherit that, so only a
    // kill ends the script.
    const QString ffmpeg = tools.add("ffmpeg", "trap '' TERM; : > '" + ready + "'; while :; do sleep 0.1; done");
    FFmpegCancellationToken token;
    std::thread canceller;
    QElapsedTimer sinceCancel;
    cancelWhenReady(token, ready, canceller, &sinceCancel);
    const auto run = runFake(ffmpeg, {"-i", "/in.m4a", "/out.m4a"}, &token);
    canceller.join(); // long done: it ended with the cancel
    const qint64 afterCancel = sinceCancel.elapsed();
    // Terminate is ignored: the kill comes five seconds after it (the
    // stand-in never ends by itself, so its return shows the kill came).
    EXPECT_GE(afterCancel, 5000);
    // Even after a kill, the message names the cancel and not the exit status.
    EXPECT_EQ(run.result.error, QStringLiteral("Cancelled by user"));
    EXPECT_EQ(ChildProcessReaper::shared().count(), 0);
}

TEST(FFmpegWrapperTest, SilenceWatchdogStopsAStuckRun)
{
    FakeTools tools;
    // One line comes at the start and then nothing more, so the 600 ms limit passes while the
    // process is still alive.
    const QString ffmpeg = tools.add("ffmpeg", "echo starting >&2; trap 'exit 255' TERM; while :; do sleep 0.05; done");
    const auto run = runFake(ffmpeg, {"-i", "/in.m4a", "/out.m4a"}, nullptr, std::chrono::milliseconds(600));
    EXPECT_FALSE(run.result.success);
    // The wording is fixed: it speaks of 5 min although this run's limit was 600 ms.
    EXPECT_TRUE(run.result.error->startsWith("FFmpeg not responding (no output for 5 min)."));
}

TEST(FFmpegWrapperTest, SilenceIsHealthyWhenTheLogLevelHidesStatusLines)
{
    FakeTools tools;
    // The script stays silent for 1.2 s, four times the 300 ms limit. It survives only because "-v
    // error" tells the wrapper not to expect status lines.
    const QString ffmpeg = tools.add("ffmpeg", "sleep 1.2; exit 0");
    const auto run = runFake(ffmpeg, {"-v", "error", "-i", "/in.m4a", "/out.m4a"}, nullptr,
                             std::chrono::milliseconds(300));
    EXPECT_TRUE(run.result.success);

    EXPECT_TRUE(FFmpegWrapper::printsStatusLines({"-i", "a", "b"}));
    EXPECT_TRUE(FFmpegWrapper::printsStatusLines({"-loglevel", "info", "-i", "a", "b"}));
    // The level may carry a flag such as "repeat+" in front; the part after the plus decides.
    EXPECT_FALSE(FFmpegWrapper::printsStatusLines({"-loglevel", "repeat+warning", "-i", "a", "b"}));
    EXPECT_FALSE(FFmpegWrapper::printsStatusLines({"-v", "16", "-i", "a", "b"}));
    EXPECT_FALSE(FFmpegWrapper::printsStatusLines({"-nostats", "-i", "a", "b"}));
}

TEST(FFmpegWrapperTest, AWallOfDecodeErrorsWithoutProgressStopsTheRun)
{
    struct Case { int errors; bool progressFirst; bool stopped; };
    // 49 errors are tolerated and 60 stop the run, unless a status line came first: progress shows
    // that some audio is being decoded.
    const Case cases[] = {{49, false, false}, {60, false, true}, {60, true, false}};
    for (const auto& c : cases) {
        FakeTools tools;
        QString script;
        if (c.progressFirst)
            script += "printf 'size=1kB time=00:00:01.00 bitrate=1.0kbits/s speed=1x\\n' >&2\n";
        // Alternate both forms of the decode-error line, written in pieces to split chunks.
        script += QStringLiteral("i=0; while [ $i -lt %1 ]; do "
                                 "if [ $((i % 2)) -eq 0 ]; then printf 'Error while decoding stream #0:0: Invalid da' >&2; "
                                 "sleep 0.01; printf 'ta found when processing input\\n' >&2; "
                                 "else echo 'Error submitting packet to decoder: Invalid data found when processing input' >&2; fi; "
                                 "i=$((i+1)); done\n"
                                 "trap 'exit 255' TERM; sleep 1.5; exit 0")
                      .arg(c.errors);
        // Left alone, the script exits with 0 after its last sleep, so a success here means that
        // the wrapper did not stop it.
        const auto run = runFake(tools.add("ffmpeg", script));
        if (c.stopped) {
            EXPECT_FALSE(run.result.success) << c.errors;
            EXPECT_TRUE(run.result.error && run.result.error->startsWith("The audio stream couldn't be decoded."))
                << c.errors;
        } else {
            EXPECT_TRUE(run.result.success) << c.errors << " progress " << c.progressFirst;
        }
    }
}

TEST(FFmpegWrapperTest, StandardErrorKeepsCharactersSplitAcrossChunks)
{
    FakeTools tools;
    // "é" is two bytes in UTF-8, written here as octal 303 and 251 with 0.3 s between them.
    // Decoding each chunk on its own would turn both halves into replacement characters.
    const QString ffmpeg = tools.add("ffmpeg", "printf 'Caf\\303' >&2; sleep 0.3; printf '\\251 error\\n' >&2; exit 1");
    const auto run = runFake(ffmpeg);
    EXPECT_TRUE(run.result.stderr_.contains(QStringLiteral("Café error")));
    EXPECT_EQ(run.result.error, QStringLiteral("FFmpeg exit code: 1\n\nCafé error"));
}

TEST(FFmpegWrapperTest, CapturedTextIsBoundedToItsTail)
{
    FakeTools tools;
    // 200,000 characters in one go, then a final marker.
    const QString ffmpeg = tools.add("ffmpeg", "head -c 200000 /dev/zero | tr '\\0' 'a' >&2; sleep 0.2; printf 'TAIL' >&2");
    const auto run = runFake(ffmpeg);
    // 200,004 characters were written, so at least 68,932 must have been dropped from the front.
    // The lower bound, half the upper one, makes sure that trimming does not throw away nearly
    // everything.
    EXPECT_LE(run.result.stderr_.size(), 131072);
    EXPECT_GE(run.result.stderr_.size(), 65536);
    EXPECT_TRUE(run.result.stderr_.endsWith("TAIL"));
}

TEST(FFmpegWrapperTest, AMissingBinaryIsReplacedByTheConfiguredOne)
{
    FakeTools tools;
    const QString configured = tools.add("ffmpeg", "exit 0");
    FreshConfig config;
    // The given path does not exist, but a configured tool does. execute() switches to that tool
    // instead of throwing, and ffmpegPath() reports the new path afterwards.
    FFmpegWrapper wrapper(QStringLiteral("/nonexistent/ffmpeg-x86_64"));
    FFmpegCancellationToken token;
    EXPECT_TRUE(wrapper.execute({"-i", "/a.m4a", "/b.m4a"}, [](const FFmpegProgress&) {}, token, 0).success);
    EXPECT_EQ(wrapper.ffmpegPath(), configured);
}

// ffmpeg exits with 0 when only the closing of its output fails; the output
// is then incomplete and the run is a failure that says why.
TEST(FFmpegWrapperTest, AnOutputThatCouldNotBeClosedFailsTheRun)
{
    FakeTools tools;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString out = dir.filePath("out.m4a");
    struct Case {
        const char* name;
        QString script;
        QStringList args;
        bool success;
        const char* reason;
    };
    // In the size-limit case, ignoring XFSZ matters: the signal would otherwise kill ffmpeg,
    // whereas now the write fails with "File too large". An ignored signal stays ignored across
    // exec. Three seconds at 64 kbit/s are about 24,000 bytes, well over a limit of 8 blocks.
    const Case cases[] = {
        {"close refused, exit 0", "echo 'Error closing file /out.m4a: No space left on device' >&2; exit 0",
         {"-i", "/in.m4a", "/out.m4a"}, false, "No space left on device"},
        // The real ffmpeg under a file size limit smaller than its output.
        {"size limit met at the close", "trap '' XFSZ; ulimit -f 8; exec '" + TestMedia::ffmpegPath() + "' \"$@\"",
         {"-f", "lavfi", "-i", "sine=d=3", "-c:a", "aac", "-b:a", "64k", "-f", "ipod", "-y", out}, false,
         "File too large"},
        {"whole run", "exec '" + TestMedia::ffmpegPath() + "' \"$@\"",
         {"-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac", "-f", "ipod", "-y", out}, true, ""},
    };
    for (const Case& c : cases) {
        // All cases share one tools folder, so the hash of the case name gives each script a file
        // of its own.
        const auto run = runFake(tools.add(QString("ffmpeg-%1").arg(qHash(QString(c.name))), c.script), c.args);
        EXPECT_EQ(run.result.success, c.success) << c.name;
        EXPECT_EQ(run.result.error.value_or("").contains(c.reason), true)
            << c.name << ": " << run.result.error.value_or("").toStdString();
    }
}

namespace {

// Asks for an early finish once the fake tool has written its file (after its
// signal trap is set); a cancel, when asked for, wins.
class EarlyFinishToken : public FFmpegCancellationToken {
public:
    explicit EarlyFinishToken(QString readyFile) : m_ready(std::move(readyFile)) {}
    // Looked up afresh on each call, so the answer changes to true as soon as the script creates
    // its file. The inherited cancel state is not touched.
    bool wantsEarlyFinish() const override { return QFileInfo::exists(m_ready); }

private:
    QString m_ready;
};

} // namespace

TEST(FFmpegWrapperTest, ARunAskedToFinishEarlyIsDoneOnceItClosesItsOutputWhole)
{
    struct Case {
        const char* name;
        const char* onSigterm; // what the stand-in does when asked to stop
        bool cancelled;
        bool success;
    };
    // After an early finish, exit 255 counts as success because ffmpeg ends that way when told to
    // stop. An error about writing the trailer overrules this, since the output is then
    // incomplete, and exit 1 remains an ordinary failure.
    const Case cases[] = {
        {"ffmpeg closes its outputs and exits 255", "exit 255", false, true},
        {"a run that ends on its own meanwhile", "exit 0", false, true},
        {"the trailer could not be written", "echo 'Error writing trailer of /out.m4a: No space left on device' >&2; exit 255",
         false, false},
        {"a run that fails on its own", "exit 1", false, false},
        {"a cancel at the same time", "exit 255", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTools tools;
        const QString ready = tools.folder() + "/ready";
        // The trap body stands in double quotes because one of the commands put into it contains
        // single quotes.
        const QString ffmpeg
            = tools.add("ffmpeg", QStringLiteral("trap \"%1\" TERM; : > '%2'; "
                                                 "while :; do printf 'size=1kB time=00:00:01.00 speed=9x\\r' >&2; "
                                                 "sleep 0.05; done")
                                      .arg(QString::fromUtf8(c.onSigterm), ready));
        EarlyFinishToken token(ready);
        // Cancelled before the run starts, so both requests are present once the ready file
        // exists, and the cancel must decide the result.
        if (c.cancelled)
            token.cancel();
        const auto run = runFake(ffmpeg, {"-i", "/in.m4a", "/out.m4a"}, &token);
        EXPECT_EQ(run.result.success, c.success);
        if (c.cancelled) {
            EXPECT_EQ(run.result.error, QStringLiteral("Cancelled by user"));
        } else if (!c.success) {
            EXPECT_TRUE(run.result.error);
        }
        EXPECT_EQ(ChildProcessReaper::shared().count(), 0);
    }
}
