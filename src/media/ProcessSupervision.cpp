/*
 * Prepares child processes, counts their starts and watches them until they end. prepareChild()
 * has to come before the start, since it installs the code that runs in the forked child and the
 * connection that counts it; the supervise functions then block, alternating short waits with
 * draining the output and asking whether to stop. The counts are shared by the whole process
 * behind one mutex. The two tail helpers keep the end of a long output and turn it into text.
 */
#include "media/ProcessSupervision.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

struct StartCounts {
    std::mutex lock;
    int total = 0;
    QHash<QString, int> byKey; // program name, and program name with an option
};

StartCounts& startCounts()
{
    static StartCounts counts;
    return counts;
}

QString optionKey(const QString& programName, const QString& option)
{
    return programName + QLatin1Char(' ') + option;
}

// Each option argument adds one to its own key, so an option given twice in one start counts
// twice. A lone "-" is left out, as it names a stream and no option.
void countStart(const QProcess& process)
{
    const QString name = QFileInfo(process.program()).fileName();
    StartCounts& counts = startCounts();
    std::lock_guard guard(counts.lock);
    ++counts.total;
    ++counts.byKey[name];
    for (const QString& argument : process.arguments())
        if (argument.startsWith(QLatin1Char('-')) && argument.size() > 1)
            ++counts.byKey[optionKey(name, argument)];
}

} // namespace

namespace ProcessSupervision {

int startedCount()
{
    std::lock_guard guard(startCounts().lock);
    return startCounts().total;
}

int startedCount(const QString& programName)
{
    std::lock_guard guard(startCounts().lock);
    return startCounts().byKey.value(programName);
}

int startedCount(const QString& programName, const QString& option)
{
    std::lock_guard guard(startCounts().lock);
    return startCounts().byKey.value(optionKey(programName, option));
}

void prepareChild(QProcess& process, ChildPriority priority)
{
    // Direct: counted on the starting thread as the child starts.
    QObject::connect(&process, &QProcess::started, &process, [&process] { countStart(process); },
                     Qt::DirectConnection);
    process.setStandardInputFile(QProcess::nullDevice());
    // Taken before the fork, so that the child has something to compare its parent with.
    const pid_t parent = getpid();
    const bool below = priority == ChildPriority::belowPlayback;
    process.setChildProcessModifier([parent, below] {
        // The death signal follows the thread that forked; runners block on
        // their child in that thread for its whole life.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl() took effect, no death signal will come; the changed
        // parent id shows it. _exit() leaves without running the exit handlers copied from the
        // parent.
        if (getppid() != parent)
            _exit(127);
        if (below)
            lowerBelowPlayback();
    });
}

void superviseUntilFinished(QProcess& process, const Hooks& hooks)
{
    bool terminateSent = false;
    QElapsedTimer sinceTerminate;

    auto drain = [&] {
        // With merged channels the error output arrives through standard output.
        if (process.processChannelMode() != QProcess::MergedChannels) {
            const QByteArray err = process.readAllStandardError();
            if (!err.isEmpty() && hooks.onStderr)
                hooks.onStderr(err);
        }
        const QByteArray out = process.readAllStandardOutput();
        if (!out.isEmpty() && hooks.onStdout)
            hooks.onStdout(out);
    };
    auto tick = [&] {
        // Once SIGTERM is sent the hook isn't asked again, and the clock started here decides when
        // SIGKILL follows.
        if (!terminateSent) {
            if (hooks.shouldTerminate && hooks.shouldTerminate()) {
                terminateSent = true;
                sinceTerminate.start();
                process.terminate();
            }
        } else if (process.state() != QProcess::NotRunning && sinceTerminate.elapsed() > 5000) {
            process.kill();
        }
    };

    if (hooks.tickAtStart)
        tick();
    while (process.state() != QProcess::NotRunning) {
        const bool finished = process.waitForFinished(100);
        drain();
        if (finished)
            break;
        tick();
    }
    // Picks up what is left when the child had ended before the loop's first round.
    drain();
}

// `hooks` is a copy because its shouldTerminate is replaced here; one set by the caller is not
// asked.
bool superviseWithTimeLimit(QProcess& process, std::chrono::milliseconds limit, Hooks hooks)
{
    bool timedOut = false;
    QElapsedTimer started;
    started.start();
    hooks.shouldTerminate = [&] {
        // The state is looked at too, so a child that has already ended isn't reported as timed
        // out.
        if (started.elapsed() < limit.count() || process.state() == QProcess::NotRunning)
            return false;
        timedOut = true;
        return true;
    };
    superviseUntilFinished(process, hooks);
    return timedOut;
}

// With a cap of 4, "abc" followed by "def" leaves "cdef".
void appendCapped(QByteArray& buffer, const QByteArray& chunk, qsizetype cap)
{
    buffer.append(chunk);
    if (buffer.size() > cap)
        buffer.remove(0, buffer.size() - cap);
}

QString decodeTail(const QByteArray& bytes, bool wasCut)
{
    qsizetype start = 0;
    // A euro sign (E2 82 AC) cut after its first byte leaves 82 AC, so decoding starts at 2. Three
    // is the most continuation bytes a UTF-8 character has.
    if (wasCut) {
        // Continuation bytes (10xxxxxx) at the front belong to a character the cut split.
        while (start < bytes.size() && start < 3 && (quint8(bytes[start]) & 0xC0) == 0x80)
            ++start;
    }
    // Stateless makes a character left incomplete at the end an error instead of waiting for more
    // bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(bytes).sliced(start));
    if (decoder.hasError())
        return {};
    return text;
}

} // namespace ProcessSupervision
