/*
 * Gives the build-queue tests control over what a QueueService takes from outside: export results,
 * book inputs, file access and time. Rig::start hands the fakes to a service through
 * QueueService::Parts; the service calls them, while the test steers them and reads what they
 * recorded. FakeExport, RecordingScope and TestClock guard their state with a mutex and run
 * callbacks after releasing it, so a callback may call into the same fake again. The service's
 * events end up in an EventLog, and the remaining helpers build jobs, inputs and files.
 */
#include "QueueTestSupport.h"

#include "export/replace/FileOperations.h"
#include "platform/ExportDiagnosticLogger.h"
#include "platform/SecurityScopedBookmark.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>

namespace queue_test {

// ------------------------------------------------------------ FakeExport

std::shared_ptr<ExportTask> FakeExport::exportBook(const QList<Bookmark>& bookmarks, const BookMetadata& metadata,
                                                   const QUrl& outputURL, const ExportSettings& settings,
                                                   const QSet<QString>&,
                                                   std::function<void(const ExportProgress&)> progress,
                                                   std::function<void(const ExportOutcome&)> completion)
{
    // Whether the output exists is noted here, before the start hook or a scripted success can
    // create it.
    Call call{bookmarks, metadata, outputURL, settings, std::move(progress), std::move(completion),
              std::make_shared<ExportOperationTask>(), QFileInfo::exists(outputURL.toLocalFile())};
    // Three states: no value holds the call until complete, a null pointer means success, and a
    // real pointer is the failure to report. After script(error) and scriptSuccess(), the first
    // call fails, the second succeeds and a third is held.
    std::optional<std::exception_ptr> scripted;
    std::function<void(Call&)> onStart;
    QStringList lines;
    {
        std::lock_guard guard(m_lock);
        if (!m_script.empty()) {
            scripted = m_script.front().second;
            m_script.pop_front();
        }
        onStart = m_onStart;
        lines = m_logLines;
    }
    // The hook runs before the call is stored, so its changes to the call are kept, but callCount
    // does not include the call yet.
    if (onStart)
        onStart(call);
    for (const QString& line : lines)
        ExportDiagnosticLogger::shared().logRaw(line);
    std::shared_ptr<ExportTask> task = call.task;
    auto done = call.completion;
    {
        std::lock_guard guard(m_lock);
        // Stored before the completion runs, so code reached from the completion already finds
        // this call in the record.
        m_calls.push_back(call);
    }
    // A scripted call completes on the caller's thread before exportBook has returned its task.
    if (scripted) {
        if (*scripted) {
            done(ExportOutcome::failure(*scripted));
        } else {
            writeOutput(outputURL);
            done(ExportOutcome::success(outputURL));
        }
    }
    return task;
}

// An existing folder gets a chapter file inside it; any other path is written as a single file.
// The folder must therefore exist beforehand if a folder export is to be imitated.
void FakeExport::writeOutput(const QUrl& url, const QByteArray& bytes)
{
    const QString path = url.toLocalFile();
    if (QFileInfo(path).isDir())
        writeBytes(QDir(path).filePath(QStringLiteral("01 Chapter.m4a")), bytes);
    else
        writeBytes(path, bytes);
}

void FakeExport::script(std::exception_ptr error)
{
    std::lock_guard guard(m_lock);
    m_script.emplace_back(true, std::move(error));
}

void FakeExport::setLogLines(QStringList lines)
{
    std::lock_guard guard(m_lock);
    m_logLines = std::move(lines);
}

void FakeExport::setOnStart(std::function<void(Call&)> onStart)
{
    std::lock_guard guard(m_lock);
    m_onStart = std::move(onStart);
}

int FakeExport::callCount() const
{
    std::lock_guard guard(m_lock);
    return int(m_calls.size());
}

// Returns a copy, which stays valid when later calls make the vector grow. An index out of range
// throws std::out_of_range.
FakeExport::Call FakeExport::call(int index) const
{
    std::lock_guard guard(m_lock);
    return m_calls.at(std::size_t(index));
}

// The completion runs on the calling thread, and for a success the output is written first, so the
// receiver finds the file in place.
void FakeExport::complete(int index, std::exception_ptr error)
{
    const Call c = call(index);
    if (error) {
        c.completion(ExportOutcome::failure(error));
    } else {
        writeOutput(c.outputURL);
        c.completion(ExportOutcome::success(c.outputURL));
    }
}

bool FakeExport::cancelled(int index) const
{
    // The copied call shares its task with the one given to the service, so a later cancel is
    // visible here.
    return call(index).task->isCancelled();
}

// ------------------------------------------------------------ FakeBookSource

AsyncTask<std::optional<QueueBuildInput>> FakeBookSource::loadBuildInput(QUuid book,
                                                                         std::shared_ptr<QueueExecutor> executor)
{
    // Counted before the wait, so a test can tell from loads() that a held load has begun.
    ++m_loads;
    if (m_hold)
        co_await on(m_hold->future(), executor);
    // Looked up after the wait, so an input set while the load was held is still used.
    const auto it = m_inputs.find(book);
    if (it == m_inputs.end())
        co_return std::nullopt;
    QueueBuildInput input = it->second;
    // The callback shares ownership of the counter and does not refer to this object, so it may
    // run after the source is gone.
    auto releases = m_releases;
    input.releaseAccess = [releases] {
        ++*releases;
        return QtFuture::makeReadyFuture();
    };
    co_return input;
}

void FakeBookSource::hold()
{
    m_hold = std::make_shared<QPromise<void>>();
    m_hold->start();
}

// Needs an earlier hold, as it uses the promise made there. The finished promise stays in place,
// so later loads pass straight through.
void FakeBookSource::release()
{
    m_hold->finish();
}

void FakeBookSource::set(const QUuid& book, QueueBuildInput input)
{
    m_inputs[book] = std::move(input);
}

// ------------------------------------------------------------ RecordingScope

std::optional<QUrl> RecordingScope::resolve(const QByteArray& bookmark)
{
    const std::optional<QUrl> url = QueueSecurityScope::resolve(bookmark);
    std::function<void(const QUrl&)> onResolve;
    {
        std::lock_guard guard(m_lock);
        onResolve = m_onResolve;
    }
    if (url && onResolve)
        onResolve(*url);
    return url;
}

void RecordingScope::setOnResolve(std::function<void(const QUrl&)> onResolve)
{
    std::lock_guard guard(m_lock);
    m_onResolve = std::move(onResolve);
}

// A refused start returns false and is neither counted nor listed as open, so no stop may follow
// it.
bool RecordingScope::startAccessing(const QUrl& url)
{
    std::lock_guard guard(m_lock);
    if (m_refused.contains(url))
        return false;
    ++m_starts;
    m_open.append(url);
    return true;
}

void RecordingScope::stopAccessing(const QUrl& url)
{
    std::lock_guard guard(m_lock);
    // Removes one entry only: a URL started twice and stopped once is still open. A stop without a
    // matching start fails the test.
    EXPECT_TRUE(m_open.removeOne(url)) << "stopped without a start: " << url.toString().toStdString();
}

void RecordingScope::refuseStart(const QUrl& url)
{
    std::lock_guard guard(m_lock);
    m_refused.append(url);
}

QList<QUrl> RecordingScope::open() const
{
    std::lock_guard guard(m_lock);
    return m_open;
}

int RecordingScope::starts() const
{
    std::lock_guard guard(m_lock);
    return m_starts;
}

// ------------------------------------------------------------ TestClock

DelayClock::Token TestClock::after(std::chrono::milliseconds delay, std::function<void()> fire)
{
    std::lock_guard guard(m_lock);
    const Token token = m_next++;
    // Stored as a due time on the fake clock: at 1000 ms a delay of 500 falls due at 1500. Even a
    // zero delay waits for the next advance.
    m_pending[token] = {m_now + delay, std::move(fire)};
    // Kept after the timer fires or is cancelled, so tests can check the delays that were asked
    // for.
    m_requested.push_back(delay);
    return token;
}

void TestClock::cancel(Token token)
{
    std::lock_guard guard(m_lock);
    m_pending.erase(token);
}

// Moves the time by the full step first, then fires what is due in the order it was requested, not
// by due time: with delays of 300 and 100, advance(300) fires the 300 one first. A timer set by a
// callback waits for another advance.
void TestClock::advance(std::chrono::milliseconds by)
{
    std::vector<std::function<void()>> due;
    {
        std::lock_guard guard(m_lock);
        m_now += by;
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            if (it->second.first <= m_now) {
                due.push_back(std::move(it->second.second));
                it = m_pending.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& fire : due)
        fire();
}

int TestClock::pendingCount() const
{
    std::lock_guard guard(m_lock);
    return int(m_pending.size());
}

std::vector<std::chrono::milliseconds> TestClock::requested() const
{
    std::lock_guard guard(m_lock);
    return m_requested;
}

// ------------------------------------------------------------ EventLog

QStringList EventLog::kinds() const
{
    QStringList out;
    for (const QueueServiceEvent& e : events) {
        if (e.get<QueueServiceEvent::StateChanged>())
            out << QStringLiteral("stateChanged");
        else if (e.get<QueueServiceEvent::Progress>())
            out << QStringLiteral("progress");
        else if (e.get<QueueServiceEvent::Halted>())
            out << QStringLiteral("halted");
        else
            out << QStringLiteral("runFinished");
    }
    return out;
}

// Searches from the newest event back. An empty result can mean an empty queue or that no state
// change has arrived.
std::vector<QueueJob> EventLog::lastJobs() const
{
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        if (const auto* s = it->get<QueueServiceEvent::StateChanged>())
            return s->jobs;
    return {};
}

void subscribe(QueueService& service, EventLog& log)
{
    await(service.subscribe(&log, [&log](const QueueServiceEvent& e) { log.events.push_back(e); }));
    // The wait only means something if the log was empty before, which is why Rig::start clears
    // it.
    EXPECT_TRUE(waitUntil([&] { return !log.events.empty(); }));
}

// ------------------------------------------------------------ jobs and files

QueueJob bookJob(const QUuid& book, const QUrl& output, const QString& title)
{
    return QueueJob::make(QueueJobOrigin::book(book), title, output, ExportSettings{},
                          OrganizationContext{.title = title});
}

QueueJob candidateJob(const QStringList& files, const QUrl& output)
{
    CandidatePayload payload;
    payload.title = QStringLiteral("Folder Book");
    // value(0) gives an empty string for an empty list, where indexing would be invalid.
    payload.folderPath = QFileInfo(files.value(0)).path();
    for (const QString& file : files)
        payload.audioFiles.push_back({file, std::nullopt});
    return QueueJob::make(QueueJobOrigin::candidate(payload), payload.title, output, ExportSettings{},
                          OrganizationContext{.title = payload.title});
}

// The source need not exist, as nothing here opens it. The track gets a new id on each call, so
// two inputs for the same file differ.
QueueBuildInput inputFor(const QString& source, qint64 revision)
{
    TrackFields fields;
    fields.id = QUuid::createUuid();
    fields.url = QUrl::fromLocalFile(source);
    fields.title = QFileInfo(source).completeBaseName();
    Bookmark chapter;
    chapter.title = QStringLiteral("One");
    chapter.tracks = {Track(fields)};
    QueueBuildInput input;
    input.bookmarks = {chapter};
    input.metadata.title = QStringLiteral("Book");
    input.revision = revision;
    return input;
}

std::exception_ptr fileError(int code)
{
    return std::make_exception_ptr(FileOperationError::fromErrno(QStringLiteral("write"), QStringLiteral("/x"), code));
}

// A missing file and an empty one both give an empty array; check for existence separately where
// that matters.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A failed ASSERT leaves only this function; the calling test runs on with the failure
    // recorded.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

// ------------------------------------------------------------ Rig

Rig::Rig()
{
    // The user's Trash lives in the data folder, which a fresh test home lacks.
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    // Made once here and not in start, so a restarted service works on the same stored queue.
    store = std::make_shared<QueueStore>(dir.filePath(QStringLiteral("Queue")));
    QDir().mkpath(dir.filePath(QStringLiteral("out")));
    start();
}

Rig::~Rig()
{
    // The service goes first, so that access it gives up on shutdown is not reported as left open.
    service.reset();
    EXPECT_EQ(scope->open(), QList<QUrl>()) << "access left open";
}

void Rig::start()
{
    // The old service is gone before its events are cleared and a new one opens the same store.
    service.reset();
    log.clear();
    QueueService::Parts parts;
    parts.store = store;
    parts.exportService = exporter;
    parts.bookSource = books;
    parts.clock = clock;
    parts.securityScope = scope;
    // Records the finished build and answers with a completed future, so the service has nothing
    // to wait for.
    parts.onBookBuilt = [this](const QUuid& book, qint64 revision, const QUrl& output, const ExportSettings&) {
        built.emplace_back(book, revision, output);
        return QtFuture::makeReadyFuture();
    };
    service = std::make_unique<QueueService>(parts);
    subscribe(*service, log);
}

QueueJob Rig::job(const QUuid& id)
{
    for (const QueueJob& j : state().jobs)
        if (j.id == id)
            return j;
    ADD_FAILURE() << "no job " << id.toString().toStdString();
    // Reached only after the failure is recorded; the empty job lets the test run on.
    return {};
}

} // namespace queue_test
