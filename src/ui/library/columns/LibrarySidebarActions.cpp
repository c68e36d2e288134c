/*
 * Carries out the sidebar's book commands against the store, the active book's coordinator and the
 * queue feed, and offers them as a bundle of callables. The constructor fills in defaults for some
 * services, and actions() leaves entries empty where an optional service is absent. Its closures
 * hold the set weakly or copy the service they need, so a bundle may outlive the set. Commands
 * that use members after a wait first check that the set still exists.
 */
#include "ui/library/columns/LibrarySidebarActions.h"

#include "library/LibraryStore.h"
#include "platform/Localization.h"
#include "platform/SecurityScopedBookmark.h"
#include "ui/components/WindowOwner.h"
#include "ui/library/ActiveBookCoordinator.h"
#include "ui/library/columns/LibraryQueueFeed.h"
#include "ui/outline/RevealInFileManager.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

// m_store is read from the m_services member because the parameter has been moved from by then.
// This requires m_services to be declared before m_store.
LibrarySidebarActionSet::LibrarySidebarActionSet(Services services, QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_store(m_services.store)
{
    // With defaults for reveal and inform, the commands can call both without a test; beep is
    // tested at each call instead.
    if (!m_services.reveal)
        m_services.reveal = [](const QList<QUrl>& urls) { revealInFileManager(urls); };
    if (!m_services.inform)
        m_services.inform = [](const QString& title, const QString& body) {
            QMessageBox box(QMessageBox::Information, QString(), title, QMessageBox::Ok);
            box.setInformativeText(body);
            WindowOwner::attach(&box);
            box.exec();
        };
}

LibrarySidebarActions LibrarySidebarActionSet::actions()
{
    QPointer<LibrarySidebarActionSet> self(this);
    LibrarySidebarActions bundle;
    bundle.thumbURL = [self](const QUuid& id) -> std::optional<QUrl> {
        return self ? self->thumbURL(id) : std::nullopt;
    };
    // The closure isn't a coroutine itself: it passes on the task of the member function, so its
    // capture needn't survive a suspension. Once the set is gone, a small coroutine answering
    // false still gives the caller something to await.
    bundle.activate = [self](QUuid id) -> AsyncTask<bool> {
        return self ? self->activate(id) : [](void) -> AsyncTask<bool> { co_return false; }();
    };
    bundle.revealSource = [self](QUuid id) -> AsyncTask<> {
        return self ? self->revealSource(id) : [](void) -> AsyncTask<> { co_return; }();
    };
    bundle.revealLastExport = [self](LibraryBookSummary s) -> AsyncTask<> {
        return self ? self->revealLastExport(std::move(s)) : [](void) -> AsyncTask<> { co_return; }();
    };
    if (m_services.switchToBuiltFile) {
        // Copied into the closure, so this command works without the set. A missing title is
        // passed on as an empty string.
        auto flow = m_services.switchToBuiltFile;
        bundle.switchToBuiltFile = [flow](LibraryBookSummary s) -> AsyncTask<> {
            return flow(s.id, s.title.value_or(QString()));
        };
    }
    bundle.remove = [self](LibraryBookSummary s) -> AsyncTask<> {
        return self ? self->remove(std::move(s)) : [](void) -> AsyncTask<> { co_return; }();
    };
    // Both services are required because addBooks calls them without testing.
    if (m_services.chooseAudio && m_services.prepareAddBooks)
        bundle.addBooks = [self]() -> AsyncTask<> {
            return self ? self->addBooks() : [](void) -> AsyncTask<> { co_return; }();
        };
    if (m_services.addFilesToBook) {
        auto flow = m_services.addFilesToBook;
        bundle.addFilesToBook = [flow](LibraryBookSummary s, QList<QUrl> urls) -> AsyncTask<> {
            return flow(s.id, s.title.value_or(QString()), std::move(urls));
        };
    }
    return bundle;
}

void LibrarySidebarActionSet::beep() const
{
    if (m_services.beep)
        m_services.beep();
    else
        QApplication::beep();
}

// Builds the address from the book's ID and remembers it without looking at the disk, so a result
// doesn't mean that the thumbnail exists.
std::optional<QUrl> LibrarySidebarActionSet::thumbURL(const QUuid& id) const
{
    if (!m_store)
        return std::nullopt;
    if (const auto known = m_thumbURLs.constFind(id); known != m_thumbURLs.cend())
        return *known;
    // QUuid prints lower-case digits; the upper-case form matters where file names are
    // case-sensitive.
    const QString folder = QDir(m_store->backend().booksURL())
                               .filePath(id.toString(QUuid::WithoutBraces).toUpper());
    const QUrl url = QUrl::fromLocalFile(QDir(folder).filePath(QStringLiteral("assets/thumb.jpg")));
    m_thumbURLs.insert(id, url);
    return url;
}

AsyncTask<bool> LibrarySidebarActionSet::activate(QUuid id)
{
    ActiveBookCoordinator* coordinator = m_services.coordinator ? m_services.coordinator() : nullptr;
    if (!coordinator)
        co_return false;
    const auto result = co_await coordinator->switchTo(id);
    using Kind = ActiveBookCoordinator::SwitchResult::Kind;
    // A book that was already active counts as success too.
    co_return result.kind == Kind::switched || result.kind == Kind::alreadyActive;
}

AsyncTask<> LibrarySidebarActionSet::revealSource(QUuid id)
{
    if (!m_store)
        co_return;
    // Taken before the wait, since the set may be destroyed while the coroutine is suspended.
    QPointer<LibrarySidebarActionSet> self(this);
    const auto resolved = co_await m_store->resolveSources(id);
    if (!self || resolved.empty())
        co_return;
    // The first source is the fallback: if the first is unreachable and the second reachable, the
    // second is revealed; if none is reachable, the first still is.
    const BookmarkVault::ResolvedSource* chosen = &resolved.front().second;
    for (const auto& entry : resolved) {
        if (entry.second.isReachable) {
            chosen = &entry.second;
            break;
        }
    }
    m_services.reveal({chosen->url});
}

// Tries the recorded path, then the bookmark, and explains in a message if neither leads to an
// existing file. Only the first output of the last build is considered.
AsyncTask<> LibrarySidebarActionSet::revealLastExport(LibraryBookSummary summary)
{
    if (!m_store)
        co_return;
    QPointer<LibrarySidebarActionSet> self(this);
    const auto outcome = co_await m_store->readBook(summary.id);
    if (!self)
        co_return;
    // A book that can't be read or has no recorded output gets just a beep; the message further
    // down is for a file that was built and is now gone.
    if (!outcome.ok() || !outcome.value || !outcome.value->lastBuild || outcome.value->lastBuild->outputs.empty()) {
        beep();
        co_return;
    }
    const BuildRecord::Output output = outcome.value->lastBuild->outputs.front();
    if (QFileInfo::exists(output.url.toLocalFile())) {
        m_services.reveal({output.url});
        co_return;
    }
    if (output.bookmark) {
        if (auto resolved = SecurityScopedBookmark::resolve(*output.bookmark)) {
            if (QFileInfo::exists(resolved->url.toLocalFile())) {
                m_services.reveal({resolved->url});
                co_return;
            }
        }
    }
    m_services.inform(Localization::text("library.revealBuild.moved.title", "The built file can\u2019t be found"),
                      Localization::text("library.revealBuild.moved.body",
                                         "Tolvane built this book, but the file has since been moved or deleted. "
                                         "Build the book again to create a new file."));
}

// The order matters: refuse while the book is in use, cancel its jobs, close it if it is open, and
// only then delete it from the store.
AsyncTask<> LibrarySidebarActionSet::remove(LibraryBookSummary summary)
{
    QPointer<LibrarySidebarActionSet> self(this);
    QPointer<ActiveBookCoordinator> coordinator(m_services.coordinator ? m_services.coordinator() : nullptr);
    if (coordinator && coordinator->exclusiveOperation()) {
        beep();
        co_return;
    }
    // A single export blocks only the removal of the current book; other books can still be
    // removed.
    if (coordinator && coordinator->currentBookID() == summary.id && m_services.isSingleExportActive && m_services.isSingleExportActive()) {
        beep();
        co_return;
    }
    // A book can hold more than one unfinished job (a retry beside a queued
    // build): every one of them is cancelled, or a deleted book would still be built.
    if (LibraryQueueFeed* queue = m_services.queue ? m_services.queue() : nullptr) {
        for (const QueueJob& job : queue->snapshot().jobs) {
            // Null for a job that doesn't come from a library book; such jobs are passed over.
            const auto* book = job.origin.bookCase();
            if (!book || book->id != summary.id)
                continue;
            if (job.status != QueueJobStatus::pending && job.status != QueueJobStatus::running
                && job.status != QueueJobStatus::interrupted)
                continue;
            QPointer<LibraryQueueFeed> feed(queue);
            // Copied because the job reference points into the snapshot, which may have been
            // replaced by the time the timer fires.
            const QUuid jobID = job.id;
            // Cancelling is put off to the event loop: if it led to setSnapshot at once, the job
            // list would be replaced while this loop still walks it.
            QTimer::singleShot(0, queue, [feed, jobID] {
                if (feed)
                    feed->cancelJob(jobID);
            });
        }
    }
    // Asked again: the book may have been closed meanwhile.
    if (coordinator && coordinator->currentBookID() == summary.id)
        co_await coordinator->closeActiveBook();
    // Closing the book may have suspended, so the set is checked again, and before m_store, which
    // is its member.
    if (!self || !m_store)
        co_return;
    co_await m_store->deleteBook(summary.id);
}

AsyncTask<> LibrarySidebarActionSet::addBooks()
{
    // Called without a test, so this command relies on actions() having offered it only when both
    // services are set.
    const QList<QUrl> chosen = m_services.chooseAudio();
    if (chosen.isEmpty())
        co_return;
    co_await m_services.prepareAddBooks(chosen);
}
