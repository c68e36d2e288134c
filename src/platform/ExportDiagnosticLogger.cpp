/*
 * Carries log lines from the threads that write them to memory, the session's file and the
 * listeners. log and logRaw anonymise a line and pass it to append, which stores, writes and
 * queues it under m_lock, so the three agree on the order. Whoever finds the queue empty schedules
 * a drain, and drainDeliveries then hands lines and posted work to the callbacks and the window
 * presenter. m_lock guards the session and m_callbackLock the listeners; callbacks run with
 * neither held, so they may call back into the logger. beginFromIdle opens a session, and until
 * then lines are dropped.
 */
#include "platform/ExportDiagnosticLogger.h"

#include "platform/BackgroundWork.h"

#include "platform/BuildInfo.h"

#include "platform/ExportHardwareFacts.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QSysInfo>

#include <algorithm>
#include <type_traits>
#include <utility>
#include <chrono>
#include <unistd.h>

namespace {

// The steady clock does not follow changes to the system time, so elapsed times cannot jump or run
// backwards during a session.
qint64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Without an application object there is no event loop to queue on, and the work runs at once on
// the calling thread. Callers must therefore hold no lock that the work may need.
void onMainThread(std::function<void()> work)
{
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
    else
        work();
}

std::mutex& toolFactsLock()
{
    static std::mutex lock;
    return lock;
}

std::function<DiagnosticToolFacts()>& toolFactsProvider()
{
    static std::function<DiagnosticToolFacts()> provider;
    return provider;
}

QString padded(const QString& label)
{
    return label.leftJustified(12, QLatin1Char(' '));
}

// Counts what the current user may still write. Empty when the path's volume is unknown or not
// ready, which callers show as "?" or leave out.
std::optional<qint64> freeBytesAt(const QString& path)
{
    QStorageInfo info(path);
    if (!info.isValid() || !info.isReady())
        return std::nullopt;
    return info.bytesAvailable();
}

// Lines a session is done with go back to the heap on a thread of their own.
// They were made on the build's workers, in those workers' heaps: freeing
// thousands of them on the window's thread made it wait for a heap a worker
// held, and a worker taken off the processor by other work held it for as
// long as 160 ms.
BackgroundWork::Pool& releasePool()
{
    static BackgroundWork::Pool pool(1, true);
    return pool;
}

template <typename Spent>
void letGo(Spent&& spent)
{
    // The shared pointer makes the lambda copyable even when what it holds can only be moved, such
    // as the drain's vector of unique pointers. The reset inside the task is what puts the freeing
    // on the pool's thread.
    auto held = std::make_shared<std::decay_t<Spent>>(std::forward<Spent>(spent));
    releasePool().start([held = std::move(held)]() mutable { held.reset(); });
}

} // namespace

ExportDiagnosticLogger& ExportDiagnosticLogger::shared()
{
    // Allocated and not deleted, so threads that still log while the process runs its static
    // destructors find a live object. It also lets queued lambdas capture this.
    static ExportDiagnosticLogger* instance = new ExportDiagnosticLogger();
    return *instance;
}

namespace {

std::mutex& folderLock()
{
    static std::mutex lock;
    return lock;
}

QString& folderOverride()
{
    static QString folder;
    return folder;
}

} // namespace

// A running session keeps the file it has open; the folder is read again when openFile next asks
// for the path.
void ExportDiagnosticLogger::setLogFolder(const QString& folder)
{
    std::lock_guard guard(folderLock());
    folderOverride() = folder;
}

QString ExportDiagnosticLogger::logFilePath()
{
    QString dir;
    {
        std::lock_guard guard(folderLock());
        dir = folderOverride();
    }
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (dir.isEmpty())
        return {};
    return dir + QStringLiteral("/Tolvane-Export-Log.txt");
}

// With the home folder "/home/u", "/home/u/a.txt" becomes "/home/~user/a.txt". The slash in the
// search text keeps "/home/u2/a.txt" from matching.
QString ExportDiagnosticLogger::anonymize(const QString& text)
{
    const QString home = QDir::homePath();
    if (home.isEmpty() || home == QLatin1String("/"))
        return text;
    const QString parent = QFileInfo(home).path();
    // A home directly under the root, such as "/root", has the parent "/"; using it as it is would
    // give "//~user/", so it is dropped.
    const QString anonymous = (parent == QLatin1String("/") ? QString() : parent) + QStringLiteral("/~user/");
    QString out = text;
    out.replace(home + QLatin1Char('/'), anonymous, Qt::CaseSensitive);
    return out;
}

QString ExportDiagnosticLogger::prefixedLine(double elapsedSeconds, const QString& message)
{
    return QString::asprintf("[+%.3fs] ", elapsedSeconds) + message;
}

QString ExportDiagnosticLogger::durationText(double seconds)
{
    if (seconds < 60)
        return QString::asprintf("%.1fs", seconds);
    // Whole seconds from here on, the fraction cut off. For 3725.8: 3725 / 3600 is 1, the
    // remaining 125 / 60 is 2, and 3725 % 60 is 5, giving "1h 02m 05s".
    const qint64 s = qint64(seconds);
    if (seconds < 3600)
        return QString::asprintf("%lldm %02llds", s / 60, s % 60);
    return QString::asprintf("%lldh %02lldm %02llds", s / 3600, (s % 3600) / 60, s % 60);
}

QString ExportDiagnosticLogger::freeSpaceBucket(qint64 freeBytes)
{
    // The unit is 2^30 bytes, and a value on a limit belongs to the upper range: exactly 5 gives
    // "5–20 GB".
    const double g = double(freeBytes) / double(1ll << 30);
    if (g < 5)
        return QStringLiteral("< 5 GB (LOW)");
    if (g < 20)
        return QStringLiteral("5–20 GB");
    if (g < 100)
        return QStringLiteral("20–100 GB");
    return QStringLiteral("> 100 GB");
}

void ExportDiagnosticLogger::setToolFactsProvider(std::function<DiagnosticToolFacts()> provider)
{
    std::lock_guard guard(toolFactsLock());
    toolFactsProvider() = std::move(provider);
}

QString ExportDiagnosticLogger::systemHeader()
{
    const QString rule(40, QLatin1Char('='));
    DiagnosticToolFacts tool;
    {
        // The provider runs with this lock held. It must not call systemHeader or
        // setToolFactsProvider itself, since the mutex cannot be taken twice by one thread.
        std::lock_guard guard(toolFactsLock());
        if (toolFactsProvider())
            tool = toolFactsProvider()();
    }
    if (tool.architecture.isEmpty())
        tool.architecture = QSysInfo::currentCpuArchitecture().startsWith(QLatin1String("arm"))
            ? QStringLiteral("arm64")
            : QStringLiteral("x86_64");
    if (tool.version.isEmpty())
        tool.version = QStringLiteral("?");
    const QString binary = tool.binary.isEmpty() ? QStringLiteral("not resolved") : tool.binary;
    const auto freeHome = freeBytesAt(QDir::homePath());

    QStringList lines;
    lines << rule << QStringLiteral("Tolvane Diagnostic Log (anonymized)") << rule;
    lines << padded("Date:") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
            + QStringLiteral(" UTC");
    lines << padded("App:") + QStringLiteral("Tolvane ") + BuildInfo::versionText();
    lines << padded("Support:") + QStringLiteral("support@merrowin.com");
    lines << padded("OS:") + QSysInfo::prettyProductName();
    // Core counts, worker count and memory come from the machine facts the
    // export uses (ExportHardwareFacts, its seam to the hardware service).
    const ExportHardwareFacts facts = ExportHardwareFacts::current();
    lines << padded("CPU:") + (facts.chipName.isEmpty() ? QStringLiteral("unknown") : facts.chipName);
    lines << padded("Cores:") + QString::number(facts.activeCores) + QStringLiteral(" active / ")
            + QString::number(facts.totalCores) + QStringLiteral(" total (") + QString::number(facts.performanceCores)
            + QStringLiteral("P + ") + QString::number(facts.efficiencyCores) + QStringLiteral("E)");
    lines << padded("Workers:") + QString::number(ExportHardwareFacts::exportWorkerCount())
            + QStringLiteral(" (auto transcode limit)");
    lines << padded("RAM:") + QString::asprintf("%.1f", facts.memoryGiB) + QStringLiteral(" GB");
    lines << padded("Disk Free:") + (freeHome ? freeSpaceBucket(*freeHome) : QStringLiteral("?"));
    lines << padded("FFmpeg:") + tool.version + QStringLiteral(" — ") + tool.architecture;
    lines << padded("Binary:") + binary;
    lines << rule;
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Starts the log file afresh for a session. On any failure m_file stays null and the session goes
// on in memory and to the listeners; append and beginFromIdle test for that.
void ExportDiagnosticLogger::openFile()
{
    m_file.reset();
    const QString path = logFilePath();
    if (path.isEmpty())
        return;
    QDir().mkpath(QFileInfo(path).path());
    {
        // Committing an empty save file puts a new, empty file in the place of the last session's
        // log, rather than cutting the old one short. The descriptor closeFile may still be
        // syncing belongs to the old file and is not disturbed.
        QSaveFile empty(path);
        if (!empty.open(QIODevice::WriteOnly) || !empty.commit())
            return;
    }
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    // Handed over only once open, so a non-null m_file is a file that can be written.
    m_file = std::move(file);
}

void ExportDiagnosticLogger::closeFile()
{
    if (!m_file)
        return;
    // fsync covers only what the kernel already has, so Qt's own buffer must be emptied first. The
    // duplicate descriptor then keeps the file open past close; if dup fails, the lines are
    // written but no sync is asked for.
    m_file->flush();
    // The lines are in the file now; they reach the disk beside the caller
    // (the window's thread ends a build's session, and on a busy disk the
    // wait for it held the window).
    const int kept = ::dup(m_file->handle());
    m_file->close();
    m_file.reset();
    if (kept >= 0)
        BackgroundWork::detach([kept] {
            ::fsync(kept);
            ::close(kept);
        });
}

// m_startMs is a plain integer that beginFromIdle rewrites, so the caller must hold m_lock.
double ExportDiagnosticLogger::elapsedLocked() const
{
    return double(nowMs() - m_startMs) / 1000.0;
}

bool ExportDiagnosticLogger::push(Delivery* delivery)
{
    // A failed exchange reloads newest, which is why next is set again on each turn. The release
    // order pairs with the acquire in drainDeliveries, so the drain sees the item's contents
    // complete. Once the exchange succeeds the drain may free the item at any moment: do not touch
    // delivery after it.
    Delivery* newest = m_deliveries.load(std::memory_order_relaxed);
    do
        delivery->next = newest;
    while (!m_deliveries.compare_exchange_weak(newest, delivery, std::memory_order_release, std::memory_order_relaxed));
    // Of three items pushed before a drain runs, the first returns true and the other two false,
    // so one event serves all three.
    return newest == nullptr;
}

bool ExportDiagnosticLogger::deliver(const QString& line, bool silent)
{
    // The queue owns the raw pointer until drainDeliveries wraps it in a unique pointer.
    return push(new Delivery{line, silent, {}, nullptr});
}

bool ExportDiagnosticLogger::post(std::function<void()> work)
{
    return push(new Delivery{QString(), false, std::move(work), nullptr});
}

void ExportDiagnosticLogger::scheduleDrain()
{
    onMainThread([this] { drainDeliveries(); });
}

void ExportDiagnosticLogger::drainDeliveries()
{
    // Everything queued so far, oldest first.
    std::vector<std::unique_ptr<Delivery>> due;
    // Taking the whole list leaves the queue empty, so an item pushed while this drain runs gets
    // true from push and schedules a drain of its own.
    for (Delivery* d = m_deliveries.exchange(nullptr, std::memory_order_acquire); d; d = d->next)
        due.emplace_back(d);
    // Pushed as A, B, C, the list reads C, B, A; reversing restores the session's order.
    std::reverse(due.begin(), due.end());
    // The listeners are read once for a run of lines, and again after other work.
    std::function<void(const QString&)> onLine;
    std::shared_ptr<ExportDiagnosticLogWindowPresenter> presenter;
    bool listenersRead = false;
    for (const std::unique_ptr<Delivery>& d : due) {
        if (d->work) {
            d->work();
            // What the work holds is let go of here, on the thread it was made for.
            d->work = nullptr;
            // The work may have installed other listeners, for instance from the session-start
            // callback, so the next line reads them again.
            listenersRead = false;
            continue;
        }
        if (!listenersRead) {
            // Copies are taken so that the callbacks run without the lock and may replace
            // themselves.
            std::lock_guard guard(m_callbackLock);
            onLine = m_onLine;
            presenter = m_presenter;
            listenersRead = true;
        }
        if (onLine)
            onLine(d->line);
        // The flag dates from when the line was appended. A line from the silent part of a session
        // reaches the window through showWindow's list, and appending it here as well would show
        // it twice.
        if (!d->silent && presenter)
            presenter->appendText(d->line + QLatin1Char('\n'));
    }
    if (!due.empty())
        letGo(std::move(due));
}

void ExportDiagnosticLogger::append(const QString& line)
{
    bool drain = false;
    {
        // The session may have ended since log or logRaw looked, so the test is repeated under the
        // lock.
        std::lock_guard guard(m_lock);
        if (!m_isActive)
            return;
        m_lines.append(line);
        if (m_file) {
            m_file->write((line + QLatin1Char('\n')).toUtf8());
            // Flushed line by line, so that the file holds the trace up to the last line even if
            // the process dies.
            m_file->flush();
        }
        drain = deliver(line, m_isSilentMode);
    }
    // Outside the lock because, without an application object, the drain runs right here, and a
    // listener that calls lines() would wait for m_lock forever.
    if (drain)
        scheduleDrain();
}

void ExportDiagnosticLogger::log(const QString& message)
{
    // A look without the lock, which keeps logging cheap while no session runs; append makes the
    // binding test.
    if (!m_isActive)
        return;
    const QString anonymous = anonymize(message);
    QString line;
    {
        // Released before append, which takes m_lock itself.
        std::lock_guard guard(m_lock);
        line = prefixedLine(elapsedLocked(), anonymous);
    }
    append(line);
}

void ExportDiagnosticLogger::logRaw(const QString& line)
{
    if (!m_isActive)
        return;
    append(anonymize(line));
}

void ExportDiagnosticLogger::beginFromIdle(bool silent, const QString& header)
{
    // Called with m_lock held.
    m_isSilentMode = silent;
    // Set before the rest is ready, which is harmless: a log call that sees it must still wait for
    // m_lock, held until the caller is done.
    m_isActive = true;
    letGo(std::exchange(m_lines, {}));
    m_startMs = nowMs();
    closeFile();
    openFile();
    // The whole header is one entry, so first() of the list gives all of it. It already ends with
    // a line feed, and the one added for the file leaves a blank line after it.
    m_lines.append(header);
    if (m_file) {
        m_file->write((header + QLatin1Char('\n')).toUtf8());
        m_file->flush();
    }
}

void ExportDiagnosticLogger::startSession()
{
    enum class Was { idle, silent, visible } was;
    {
        // This first look only decides whether to build a header; the state can change before the
        // lock is taken again, so it is judged anew below.
        std::lock_guard guard(m_lock);
        was = !m_isActive ? Was::idle : (m_isSilentMode ? Was::silent : Was::visible);
    }
    // The header runs the ffmpeg version check, which may log itself: build it
    // before the lock is taken.
    const QString header = was == Was::idle ? systemHeader() : QString();

    QStringList linesNow;
    bool drain = false;
    {
        std::lock_guard guard(m_lock);
        if (!m_isActive) {
            // The header is empty here if the session seen at first has ended meanwhile. It is
            // then built under m_lock; a log call made by the provider returns at its m_isActive
            // test before it would wait for that lock.
            beginFromIdle(false, header.isEmpty() ? systemHeader() : header);
            was = Was::idle;
        } else if (m_isSilentMode) {
            m_isSilentMode = false;
            was = Was::silent;
        } else {
            was = Was::visible;
        }
        // The window is filled from this copy, and later lines follow through appendText, so none
        // is missed or doubled.
        linesNow = m_lines;
        // Queued under the lock: the lines that follow reach the new window.
        drain = post([this, was, linesNow] {
            std::function<void(const QString&)> onLine;
            std::function<void()> onStart;
            std::shared_ptr<ExportDiagnosticLogWindowPresenter> presenter;
            {
                std::lock_guard guard(m_callbackLock);
                onLine = m_onLine;
                onStart = m_onSessionStart;
                presenter = m_presenter;
            }
            // Only a session begun from idle resets the line listener. When a silent one turns
            // visible, the listener has already been given its lines.
            if (was == Was::idle) {
                if (onStart)
                    onStart();
                if (onLine && !linesNow.isEmpty())
                    onLine(linesNow.first());
            }
            if (presenter) {
                if (was == Was::visible)
                    presenter->bringToFront();
                else
                    presenter->showWindow(linesNow);
            }
        });
    }
    if (drain)
        scheduleDrain();
}

void ExportDiagnosticLogger::startSilentSession()
{
    {
        std::lock_guard guard(m_lock);
        if (m_isActive)
            return;
    }
    const QString header = systemHeader();
    bool drain = false;
    {
        // Another thread may have begun a session while the header was built; that one is kept and
        // this header dropped.
        std::lock_guard guard(m_lock);
        if (m_isActive)
            return;
        beginFromIdle(true, header);
        // Queued under the lock: the listener starts anew before the session's lines.
        drain = post([this, header] {
            std::function<void(const QString&)> onLine;
            std::function<void()> onStart;
            {
                std::lock_guard guard(m_callbackLock);
                onLine = m_onLine;
                onStart = m_onSessionStart;
            }
            if (onStart)
                onStart();
            if (onLine)
                onLine(header);
        });
    }
    if (drain)
        scheduleDrain();
}

void ExportDiagnosticLogger::endSession()
{
    // Lines already queued still reach the listeners, since each delivery holds its own copy.
    std::lock_guard guard(m_lock);
    m_isActive = false;
    m_isSilentMode = false;
    letGo(std::exchange(m_lines, {}));
    closeFile();
}

void ExportDiagnosticLogger::windowDidClose()
{
    // Unlike endSession this leaves m_lines alone, so lines() and joinedLines() still answer;
    // beginFromIdle empties them.
    std::lock_guard guard(m_lock);
    m_isActive = false;
    m_isSilentMode = false;
    closeFile();
}

void ExportDiagnosticLogger::logExportStarted(const QString& folderPath)
{
    // Saves the file system queries below when nothing would be recorded.
    if (!m_isActive)
        return;
    log(QStringLiteral("========== EXPORT STARTED =========="));
    log(QStringLiteral("Export directory: ") + folderPath);
    log(QStringLiteral("Dir writable: ") + (QFileInfo(folderPath).isWritable() ? "true" : "false"));
    if (const auto free = freeBytesAt(folderPath))
        log(QStringLiteral("Free disk: ") + freeSpaceBucket(*free));
}

void ExportDiagnosticLogger::logExportFinished()
{
    double elapsed = 0;
    {
        std::lock_guard guard(m_lock);
        if (!m_isActive)
            return;
        // Counted from the start of the session, not from logExportStarted.
        elapsed = elapsedLocked();
    }
    log(QStringLiteral("========== EXPORT FINISHED (total: ") + durationText(elapsed) + QStringLiteral(") =========="));
    // Posted after the closing line, so the window shows that line before its title changes. The
    // queue needs no lock, so m_lock is not taken for it.
    const bool drain = post([this] {
        std::shared_ptr<ExportDiagnosticLogWindowPresenter> presenter;
        {
            std::lock_guard guard(m_callbackLock);
            presenter = m_presenter;
        }
        if (presenter)
            presenter->retitleFinished();
    });
    if (drain)
        scheduleDrain();
}

QStringList ExportDiagnosticLogger::lines() const
{
    std::lock_guard guard(m_lock);
    return m_lines;
}

QString ExportDiagnosticLogger::joinedLines() const
{
    return lines().join(QLatin1Char('\n'));
}

void ExportDiagnosticLogger::setOnLine(std::function<void(const QString&)> callback)
{
    // A drain that has already copied the listeners finishes its run of lines with the old
    // callback.
    std::lock_guard guard(m_callbackLock);
    m_onLine = std::move(callback);
}

void ExportDiagnosticLogger::setOnSessionStart(std::function<void()> callback)
{
    std::lock_guard guard(m_callbackLock);
    m_onSessionStart = std::move(callback);
}

void ExportDiagnosticLogger::setWindowPresenter(std::shared_ptr<ExportDiagnosticLogWindowPresenter> presenter)
{
    // A drain under way may hold the old presenter a little longer; shared ownership keeps it
    // alive until then.
    std::lock_guard guard(m_callbackLock);
    m_presenter = std::move(presenter);
}

// The tests run in order and the first match decides, so a line with both "success" and "warning"
// is green. Case does not matter.
DiagnosticLineColor ExportDiagnosticLogger::lineColor(const QString& line)
{
    const QString u = line.toUpper();
    const auto has = [&](const char* text) { return u.contains(QString::fromUtf8(text)); };
    if (u.startsWith(QLatin1String("[PASS]")) || has("COMPLETED OK") || has("SUCCESS") || has("✅"))
        return DiagnosticLineColor::green;
    if (has("❌") || has("KILLED") || has("FAILED") || u.startsWith(QLatin1String("[FAIL")))
        return DiagnosticLineColor::red;
    // An ffmpeg argument line may name a log level: "[ffmpeg] args: -v error" reports no error and
    // must not turn red. The same goes for a summary with "errors=0".
    if (!has("[FFMPEG] ARGS") && has("ERROR") && !has("ERRORS=0"))
        return DiagnosticLineColor::red;
    // "12 pass, 0 fail" contains "FAIL" but reports none, so it passes by here and ends as label.
    if (has("FAIL") && !has("0 FAIL") && !has("FAIL=0"))
        return DiagnosticLineColor::red;
    if (has("WARNING") || has("⚠️") || has("CORRUPTED"))
        return DiagnosticLineColor::orange;
    if (u.startsWith(QLatin1String("[SKIP")))
        return DiagnosticLineColor::gray;
    qsizetype b = 0, e = line.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (b < e && blank(line.at(b)))
        ++b;
    while (e > b && blank(line.at(e - 1)))
        --e;
    const QString trimmed = line.mid(b, e - b);
    // A rule is at least five "=" with nothing but "=" and spaces after them; one with a title in
    // it stays label.
    if (trimmed.startsWith(QLatin1String("=====")) && std::all_of(trimmed.begin(), trimmed.end(), [](QChar c) {
            return c == QLatin1Char('=') || c == QLatin1Char(' ');
        }))
        return DiagnosticLineColor::cyan;
    return DiagnosticLineColor::label;
}
