/*
 * Gives the column tests their inputs: summaries made from a short literal, a store whose backend
 * and clock the test holds, queue jobs, saved grabs and a writer for named pipes. A test fills a
 * Library, sets reachability through probes put into the fake backend, and then reads what the
 * widgets show. Waiting goes through spinUntil, which runs the event loop on the calling thread,
 * so work posted to that thread gets done during the wait.
 */
#pragma once
// What is shared by the library columns' tests: summaries built field by
// field, a library store over the in-memory backend with chosen
// reachability, a queue feed, and a PNG grab folder.

#include "FakeLibraryBackend.h"

#include "library/LibraryStore.h"
#include "platform/DelayClock.h"
#include "ui/library/columns/LibraryQueueFeed.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>

#include <chrono>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace columns_test {

// The defaults describe a book that was never built: revision 1, builtRevision 0, built false.
// Tests fill it with designated initialisers, which must follow the order of declaration, so
// moving a field can break its users.
struct Book {
    QString title;
    std::optional<QString> author = std::nullopt;
    std::optional<QStringList> formats = std::nullopt;
    std::optional<bool> hasArtwork = std::nullopt;
    std::optional<QStringList> missingTags = std::nullopt;
    qint64 revision = 1;
    qint64 builtRevision = 0;
    bool built = false;
    bool needsAttention = false;
    // Seconds added to a common creation time; a larger value is a later edit, which tests use to
    // settle the order of the list.
    qint64 editedSecs = 0;
    std::optional<QString> narrator = std::nullopt;
};

// Each call makes a new id, so two summaries of the same Book are two different books. Keep the
// returned value if its id is needed later.
inline LibraryBookSummary summary(const Book& book)
{
    LibraryBookSummary s;
    s.id = QUuid::createUuid();
    s.title = book.title;
    s.author = book.author;
    s.narrator = book.narrator;
    s.revision = book.revision;
    s.builtRevision = book.builtRevision;
    // builtAt stays unset unless built is true, whatever builtRevision holds. The time is local,
    // so it reads 10:30 in whatever zone the test runs.
    if (book.built)
        s.builtAt = QDateTime(QDate(2026, 3, 4), QTime(10, 30), Qt::LocalTime);
    s.createdAt = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    s.editedAt = QDateTime::fromSecsSinceEpoch(1700000000 + book.editedSecs, Qt::UTC);
    s.needsAttention = book.needsAttention;
    s.sourceFormats = book.formats;
    s.hasArtwork = book.hasArtwork;
    s.missingTags = book.missingTags;
    return s;
}

// A store over the in-memory backend; "/media/user/Gone" counts as unmounted.
struct Library {
    std::shared_ptr<FakeLibraryBackend> backend = std::make_shared<FakeLibraryBackend>();
    std::shared_ptr<ManualDelayClock> clock = std::make_shared<ManualDelayClock>();
    std::unique_ptr<LibraryStore> store;

    Library()
    {
        using namespace std::chrono_literals;
        store = std::make_unique<LibraryStore>(backend, 700ms, clock);
        store->setMountedTest([](const QString& mountPoint) { return mountPoint != QLatin1String("/media/user/Gone"); });
    }

    // Books with `missing` or `offline` reachability get an unreachable source; the rest none.
    void setReachability(const QHash<QUuid, SourceReachability::Status>& statuses)
    {
        for (auto it = statuses.constBegin(); it != statuses.constEnd(); ++it) {
            SourceReachability::Probe probe;
            // Both unreachable cases fail their probe and differ in the mount point: "/" passes
            // the mounted test, so the file is missing, while the Gone volume fails it, so the
            // book is offline.
            switch (*it) {
            case SourceReachability::Status::reachable: probe = {QUrl::fromLocalFile("/tmp"), true, std::nullopt}; break;
            case SourceReachability::Status::missing:
                probe = {QUrl::fromLocalFile("/nowhere/a.mp3"), false, QStringLiteral("/")};
                break;
            case SourceReachability::Status::offline:
                probe = {QUrl::fromLocalFile("/media/user/Gone/a.mp3"), false, QStringLiteral("/media/user/Gone")};
                break;
            }
            backend->probes[it.key()] = {probe};
        }
        // The refresh is expected to be over when the call returns, so callers can read the new
        // reachability without running the event loop.
        auto task = store->refreshAllReachability();
        EXPECT_TRUE(task.isDone());
    }
};

// The folder's name is constant, so a grab replaces the one of the same name from an earlier run.
inline QString grabFolder()
{
    const QString folder = QDir::temp().filePath(QStringLiteral("tolvane-columns-grabs"));
    QDir().mkpath(folder);
    return folder;
}

// QWidget::grab renders a widget that was never shown too, so callers need not call show() first.
inline QString grab(QWidget& widget, const QString& name)
{
    const QString path = QDir(grabFolder()).filePath(name + QStringLiteral(".png"));
    widget.grab().save(path);
    return path;
}

// Spins the event loop until `done` or the time runs out.
template <class F>
bool spinUntil(F done, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before events are run, so one that already holds returns at once.
    // The limit is checked between rounds, so a slow event handler can overrun it.
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

inline QueueJob bookJob(const QUuid& book, QueueJobStatus status, double progress = 0)
{
    QueueJob job = QueueJob::make(QueueJobOrigin::book(book), QStringLiteral("Job"), QUrl::fromLocalFile("/tmp/out.m4b"),
                                  ExportSettings(), OrganizationContext());
    job.status = status;
    job.progress = progress;
    return job;
}

// Writes the bytes of `source` into the named pipe `pipe` once its reader
// has opened it, and closes it.
inline bool fillPipe(const QString& pipe, const QString& source)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = in.readAll();
    int fd = -1;
    // Opening a pipe for writing with O_NONBLOCK fails while nobody has it open for reading, so
    // the open is tried again until a reader comes. Events run in between, which lets a reader on
    // this same thread get that far.
    EXPECT_TRUE(spinUntil([&] {
        fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
        return fd >= 0;
    }));
    if (fd < 0)
        return false;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The descriptor is blocking again by now, so a full pipe makes write wait for the reader. A
    // write may still take only part of the bytes, hence the loop.
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n <= 0)
            break;
        written += n;
    }
    ::close(fd);
    return written == bytes.size();
}

} // namespace columns_test
