/*
 * Keeps the list of build jobs in one JSON file and hands out a log folder for each job. The
 * asynchronous calls pass their work to m_executor, and the private functions ending in "Now" do
 * it there, so they may call each other directly without queuing again. A load goes through
 * stages: read the bytes, parse them, check the version, then decode job by job. The stage that
 * fails decides whether the file is left alone, set aside, or copied and rewritten with the jobs
 * that could be read. Titles are fished out of damaged text so that the notice can name what was
 * lost.
 */
#include "export/queue/QueueStore.h"

#include "export/queue/QueueErrors.h"
#include "export/replace/AppFolders.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/RecoveryNotices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSaveFile>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The titles of the jobs a damaged queue list still holds as far as it can be
// read (each job's "displayTitle"), in their order: what the user lost.
QStringList lostTitles(const QByteArray& bytes)
{
    // Group 1 takes in the surrounding quotes, so the capture is a JSON string by itself. The \\.
    // branch steps over escaped characters: "A \"B\" C" is caught whole and does not end at the
    // first inner quote. A title cut off before its closing quote does not match.
    static const QRegularExpression field(QStringLiteral(R"re("displayTitle"\s*:\s*("(?:[^"\\]|\\.)*"))re"));
    QStringList titles;
    for (auto it = field.globalMatch(QString::fromUtf8(bytes)); it.hasNext();) {
        try {
            // Parsing the capture undoes its escapes. A title that fails to parse is skipped
            // alone, and the search goes on with the next.
            const Json title = JsonCoding::parse(it.next().captured(1).toUtf8());
            if (title.is_string() && !title.get<std::string>().empty())
                titles << QString::fromStdString(title.get<std::string>());
        } catch (const std::exception&) {
        }
    }
    return titles;
}

// "The builds of “A” and “B” are among them.": the jobs a damaged list lost,
// by their titles, in the interface's language; empty when none is known.
QString lostTitlesLine(const QStringList& titles)
{
    // The empty result lets callers append this line to their text without a check.
    if (titles.isEmpty())
        return {};
    QStringList quoted;
    for (const QString& t : titles)
        quoted << Localization::text("recovery.queue.lostTitles.item", "\u201C%@\u201D",
                                     "One book title in the list of lost builds, in the language's own quotation "
                                     "marks")
                      .replace(QStringLiteral("%@"), t);
    // The line begins with a space because it is appended straight after another sentence.
    return QLatin1Char(' ')
        + Localization::plural("recovery.queue.lostTitles", titles.size(), "The build of %@ was among them.",
                               "The builds of %@ were among them.",
                               "Start alert line after the damaged queue's jobs were lost: the titles of the "
                               "books whose builds were lost, joined as a list (“A”, “B” and “C”)")
              .replace(QStringLiteral("%@"), QLocale(Localization::shared().language()).createSeparatedList(quoted));
}

// A copy with the keys of every object in ascending order.
Json sortedKeys(const Json& value)
{
    if (value.is_object()) {
        // The pointers lead into `value`, which outlives this list, so subtrees are not copied
        // just for sorting.
        std::vector<std::pair<std::string, const Json*>> members;
        for (auto it = value.begin(); it != value.end(); ++it)
            members.emplace_back(it.key(), &it.value());
        // std::string compares bytes, so upper-case keys come before lower-case ones: "Z" before
        // "a".
        std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        Json out = Json::object();
        for (const auto& [key, member] : members)
            out[key] = sortedKeys(*member);
        return out;
    }
    if (value.is_array()) {
        // Arrays keep their order and only their elements are sorted inside; the order of "jobs"
        // is the order of the queue.
        Json out = Json::array();
        for (const Json& element : value)
            out.push_back(sortedKeys(element));
        return out;
    }
    return value;
}

// The whole file, with the system's reason when it cannot be read.
QByteArray readWhole(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw QueueStoreError::readFailed(path, errno);
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            // A signal interrupted the call before it read anything; the read is simply tried
            // again.
            if (errno == EINTR)
                continue;
            // Kept before close(), which may overwrite errno and with it the reason to report.
            const int code = errno;
            ::close(fd);
            throw QueueStoreError::readFailed(path, code);
        }
        bytes.append(buffer, n);
    }
    ::close(fd);
    return bytes;
}

// The version as a whole number; no value means that this is not a queue file, which loadNow
// answers by setting the file aside.
std::optional<qint64> schemaVersion(const Json& root)
{
    if (!root.is_object())
        return std::nullopt;
    const auto it = root.find("schemaVersion");
    if (it == root.end())
        return std::nullopt;
    if (it->is_number_integer())
        return it->get<qint64>();
    // A whole number written as a float also counts: 1.0 gives 1, while 1.5 gives nothing. The
    // limit of 9.0e15 lies below 2^53 (about 9.007e15), up to which a double holds whole numbers
    // exactly, and it keeps the cast within qint64.
    if (it->is_number_float()) {
        const double value = it->get<double>();
        if (std::isfinite(value) && std::floor(value) == value && std::abs(value) < 9.0e15)
            return qint64(value);
    }
    return std::nullopt;
}

} // namespace

QueueStore::QueueStore(std::optional<QString> baseFolder)
{
    m_base = baseFolder ? *baseFolder
                        : QDir(AppFolders::applicationSupport()).filePath(QStringLiteral("Queue"));
    m_file = QDir(m_base).filePath(QStringLiteral("queue.json"));
    // mkpath also succeeds when the folder is already there, so a later start passes. This runs on
    // the caller's thread, before any work is queued.
    if (!QDir().mkpath(m_base))
        throw QueueStoreError::writeFailed(m_base, QStringLiteral("the folder cannot be created"));
    const QString jobs = QDir(m_base).filePath(QStringLiteral("jobs"));
    if (!QDir().mkpath(jobs))
        throw QueueStoreError::writeFailed(jobs, QStringLiteral("the folder cannot be created"));
}

QString QueueStore::quarantineURL() const
{
    return m_file + QStringLiteral(".corrupt");
}

// logURL and deleteJobFolders both take the name from here; on a file system that tells upper from
// lower case, another spelling would miss the folder.
QString QueueStore::jobFolderName(const QUuid& job)
{
    return job.toString(QUuid::WithoutBraces).toUpper();
}

QByteArray QueueStore::encode(const std::vector<QueueJob>& jobs)
{
    Json root = Json::object();
    Json list = Json::array();
    for (const QueueJob& job : jobs)
        list.push_back(job.toJson());
    root["jobs"] = std::move(list);
    root["schemaVersion"] = writtenVersion;
    // Sorting starts at the root, so the objects inside each job are ordered as well and equal
    // jobs give equal bytes.
    return JsonCoding::serialize(sortedKeys(root), true);
}

QFuture<std::vector<QueueJob>> QueueStore::load()
{
    // The work uses `this`, so the store must still exist when it runs. m_executor is declared
    // last and is therefore destroyed before the paths that the work reads.
    return m_executor.run([this] { return loadNow(); });
}

QFuture<void> QueueStore::save(std::vector<QueueJob> jobs)
{
    // The list moves into the work, so what the caller does to its own list afterwards has no
    // effect on the write.
    return m_executor.run([this, jobs = std::move(jobs)] { saveNow(jobs); });
}

QFuture<QList<QUuid>> QueueStore::recoverInterrupted()
{
    // Load, change and save form one piece of work, so no other call can write the file in
    // between. Waiting here for load() would wait for work queued behind this very piece.
    return m_executor.run([this] {
        std::vector<QueueJob> jobs = loadNow();
        QList<QUuid> changed;
        for (QueueJob& job : jobs) {
            if (job.status == QueueJobStatus::running) {
                job.status = QueueJobStatus::interrupted;
                changed.append(job.id);
            }
        }
        if (!changed.isEmpty())
            saveNow(jobs);
        return changed;
    });
}

QFuture<QString> QueueStore::logURL(QUuid job)
{
    return m_executor.run([this, job] {
        const QString folder = QDir(m_base).filePath(QStringLiteral("jobs/") + jobFolderName(job));
        // The result is not checked: the path is returned even when the folder could not be made,
        // and the caller then finds out on opening the log.
        QDir().mkpath(folder);
        return QDir(folder).filePath(QStringLiteral("log.txt"));
    });
}

QFuture<void> QueueStore::deleteJobFolders(QUuid job)
{
    return m_executor.run([this, job] {
        QDir(QDir(m_base).filePath(QStringLiteral("jobs/") + jobFolderName(job))).removeRecursively();
    });
}

std::vector<QueueJob> QueueStore::loadNow()
{
    const QFileInfo info(m_file);
    // exists() follows links and is false for a link whose target is gone. The second test sends
    // such a link on to readWhole, which fails with the system's reason instead of passing it off
    // as an empty queue.
    if (!info.exists() && !info.isSymLink())
        return {};
    // Kept for the whole call: the titles and the copy are made from these bytes, not from a
    // second read. A failed read throws here, before anything is moved.
    const QByteArray bytes = readWhole(m_file);

    Json root;
    std::optional<qint64> version;
    try {
        root = JsonCoding::parse(bytes);
        version = schemaVersion(root);
    } catch (const std::exception&) {
    }
    // Bad JSON and an absent or unusable version both end up here, as the exception leaves
    // `version` empty.
    if (!version) {
        // Comes before tellUnreadable, which looks whether the set-aside file exists to choose the
        // path it shows.
        quarantineNow();
        Log::line(QStringLiteral("Queue"), QStringLiteral("queue.json unreadable — quarantined as queue.json.corrupt"));
        tellUnreadable(lostTitles(bytes));
        return {};
    }
    // Thrown before anything is written or moved. A lower number, such as 0, passes and is read
    // like version 1.
    if (*version > writtenVersion)
        throw QueueStoreError::unsupportedSchema(*version);

    const auto jobsIt = root.find("jobs");
    // An empty array is a valid empty queue; only an absent "jobs" or one of another type is
    // treated as damage.
    if (jobsIt == root.end() || !jobsIt->is_array()) {
        quarantineNow();
        Log::line(QStringLiteral("Queue"),
                  QStringLiteral("queue.json failed every decode — quarantined as queue.json.corrupt"));
        tellUnreadable(lostTitles(bytes));
        return {};
    }
    std::vector<QueueJob> kept;
    std::size_t elements = 0;
    QStringList lost;
    for (const Json& element : *jobsIt) {
        ++elements;
        try {
            // Each job is decoded by itself, so a bad one costs only itself: with 5 elements and 2
            // failures, 3 are kept and 2 reported as dropped.
            kept.push_back(QueueJob::fromJson(element));
        } catch (const std::exception&) {
            // Turned back into text so that the same title search serves. A job may yield no
            // title, so `lost` can be shorter than the number dropped.
            lost << lostTitles(QByteArray::fromStdString(element.dump()));
        }
    }
    if (kept.size() == elements)
        return kept;

    Log::line(QStringLiteral("Queue"), QStringLiteral("dropped %1 undecodable job(s) from queue.json")
                                            .arg(qulonglong(elements - kept.size())));
    // The dropped jobs stay readable in the copy; without a copy the file is not rewritten.
    bool copied = false;
    try {
        // Copy first, then rewrite. If the copy fails, saveNow is skipped and `copied` stays
        // false. If only the rewrite fails, `copied` is true while the file still holds the bad
        // jobs, and the next load drops them again.
        writeAtomically(quarantineURL(), bytes);
        copied = true;
        saveNow(kept);
    } catch (const std::exception&) {
    }
    const qsizetype dropped = qsizetype(elements - kept.size());
    // The text is handed over as a function with its own copies of the count and titles, so it
    // does not depend on the locals of this call.
    RecoveryNotices::post({m_file,
                           [dropped, lost] {
                               return Localization::plural(
                                          "recovery.queue.jobsDropped", dropped,
                                          "%d queued build could not be read from the build queue's list and was "
                                          "taken off the queue; the other builds wait as before. Queue its book "
                                          "again to build it.",
                                          "%d queued builds could not be read from the build queue's list and were "
                                          "taken off the queue; the other builds wait as before. Queue their books "
                                          "again to build them.",
                                          "Start alert line: some jobs of the damaged queue file were dropped")
                                   .replace(QStringLiteral("%d"), Localization::number(dropped))
                                   + lostTitlesLine(lost);
                           },
                           copied ? quarantineURL() : m_file});
    return kept;
}

void QueueStore::tellUnreadable(const QStringList& lost) const
{
    const QString corrupt = quarantineURL();
    RecoveryNotices::post({m_file,
                           [lost] {
                               return Localization::text("recovery.queue.unreadable",
                                                         "The build queue's list was damaged and could not be read, "
                                                         "so the queue starts empty. Queue your books again to build "
                                                         "them.",
                                                         "Start alert line: the queue file could not be read at all")
                                   + lostTitlesLine(lost);
                           },
                           QFileInfo::exists(corrupt) ? corrupt : m_file});
}
void QueueStore::saveNow(const std::vector<QueueJob>& jobs)
{
    QByteArray bytes;
    try {
        bytes = encode(jobs);
    } catch (const std::exception& e) {
        // Encoding errors become writeFailed too, so callers handle one error type. Nothing has
        // been written at this point.
        throw QueueStoreError::writeFailed(m_file, QString::fromUtf8(e.what()));
    }
    writeAtomically(m_file, bytes);
}

void QueueStore::writeAtomically(const QString& path, const QByteArray& bytes)
{
    // QSaveFile writes to a temporary file and puts it in place on commit(); until then the file
    // at `path` keeps its old content.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw QueueStoreError::writeFailed(path, file.errorString(), errno);
    if (file.write(bytes) != bytes.size()) {
        // Kept before cancelWriting(), which may change errno.
        const int code = errno;
        file.cancelWriting();
        throw QueueStoreError::writeFailed(path, file.errorString(), code);
    }
    if (!file.commit())
        throw QueueStoreError::writeFailed(path, file.errorString(), errno);
}

void QueueStore::quarantineNow()
{
    const QString target = quarantineURL();
    // QFile::rename does not replace an existing file, so an earlier set-aside file has to go
    // first. If the rename fails, the damaged file stays where it was and the next load tries
    // again.
    QFile::remove(target);
    QFile::rename(m_file, target);
}
