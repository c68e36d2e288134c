/*
 * Brings a book into the build queue through coroutines, starting either from a stored library
 * book or from the one open in the main window. Both public entries mark the book in m_inflight,
 * hand over to a private steps coroutine and clear the mark when it ends. The steps save pending
 * edits, look for an earlier retryable job, each in its own order, and meet in makeAndEnqueueJob,
 * which settles folder and file name, fills the job and awaits the queue service's answer. An
 * await can outlast the enqueuer, which is why the coroutines hold a QPointer to it.
 */
#include "export/queue/QueueEnqueuer.h"

#include "export/queue/QueueBookSource.h"
#include "export/queue/QueueErrors.h"
#include "export/queue/QueueOutputNames.h"
#include "export/queue/QueueSecurityScope.h"
#include "export/settings/ExportPresets.h"
#include "library/LibraryPersistence.h"
#include "model/AppSettingsService.h"
#include "model/ExportFilenameFormat.h"
#include "model/OutputOrganization.h"
#include "model/TextHelpers.h"
#include "platform/Log.h"
#include "platform/SecurityScopedBookmark.h"

#include <QDir>
#include <QFile>
#include <QPointer>

namespace queue_enqueuer_detail {

// The id is captured by value because the lambda can run after the caller's reference has gone.
QFuture<BookStateDTO> readBook(LibraryPersistence& persistence, const QUuid& book)
{
    return persistence.run([book](LibraryPersistence& p) { return p.readBook(book); });
}

// A job whose origin is not a book gives a null pointer here and so matches no book.
bool belongsTo(const QueueJob& job, const QUuid& book)
{
    const auto* origin = job.origin.bookCase();
    return origin && origin->id == book;
}

// The pointer must not be null, since rethrowing a null exception_ptr is undefined. Rethrowing is
// the only way to look inside it; anything not derived from std::exception has no text to read.
QString errorText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace queue_enqueuer_detail

using queue_enqueuer_detail::belongsTo;
using Outcome = QueueEnqueuer::EnqueueOutcome;

QueueEnqueuer::QueueEnqueuer(Parts parts, QObject* parent)
    : QObject(parent), m_parts(std::move(parts))
{
    // A scope is created when none was handed in, so m_scope is never null and scope() can
    // dereference it unchecked.
    m_scope = m_parts.securityScope ? m_parts.securityScope : std::make_shared<QueueSecurityScope>();
}

// The settings object in Parts is a plain pointer that is not owned here, so it has to stay valid
// as long as the enqueuer is used.
QSettings& QueueEnqueuer::preferences() const
{
    return m_parts.preferences ? *m_parts.preferences : AppSettingsService::shared().defaults();
}

QueueSecurityScope& QueueEnqueuer::scope() const
{
    return *m_scope;
}

void QueueEnqueuer::logLine(const QString& line) const
{
    if (m_parts.log)
        m_parts.log(line);
    else
        Log::info(QStringLiteral("Queue"), line);
}

// ------------------------------------------------------------ the two ways in

AsyncTask<Outcome> QueueEnqueuer::enqueueBook(QUuid book, std::optional<ExportSettings> settings,
                                              std::optional<OutputFormat> forcedFormat, std::optional<QUrl> destination)
{
    // The check and the insert have no await between them, so on the one GUI thread two calls for
    // the same book cannot both get past this point.
    if (m_inflight.contains(book))
        co_return Outcome::alreadyQueued;
    m_inflight.insert(book);
    QPointer<QueueEnqueuer> self(this);
    Outcome outcome = Outcome::failed;
    // Whatever the steps throw becomes a plain failed outcome, so the mark below is still cleared.
    // Otherwise the book would count as being enqueued for good and later calls would return
    // alreadyQueued.
    try {
        outcome = co_await enqueueBookSteps(book, std::move(settings), forcedFormat, std::move(destination));
    } catch (...) {
        outcome = Outcome::failed;
    }
    // m_inflight went away with the enqueuer if that was destroyed during the await.
    if (self)
        m_inflight.remove(book);
    co_return outcome;
}

// Parameters are taken by value so that they live in the coroutine's own frame; references to the
// caller's objects could dangle after the first suspension.
AsyncTask<Outcome> QueueEnqueuer::enqueueBookSteps(QUuid book, std::optional<ExportSettings> settings,
                                                   std::optional<OutputFormat> forcedFormat,
                                                   std::optional<QUrl> destination)
{
    QPointer<QueueEnqueuer> self(this);
    // Both hooks must be set. With no book open, openBookID gives an empty optional, which never
    // equals one that holds an id.
    const bool isOpenBook = m_parts.openBookID && m_parts.flushOpenBook && m_parts.openBookID() == std::optional<QUuid>(book);
    if (isOpenBook) {
        // Named: GCC 12 mishandles a temporary task awaited inside a condition's block.
        AsyncTask<> flushing = m_parts.flushOpenBook();
        // Awaited before the read below, so that the stored state already includes the edits
        // pending in the window.
        co_await flushing;
        if (!self)
            co_return Outcome::failed;
    }

    BookStateDTO state;
    std::exception_ptr readError;
    try {
        state = co_await awaitFuture(queue_enqueuer_detail::readBook(*m_parts.persistence, book), this);
    } catch (...) {
        // The error is only kept here and is reported after the self check, because logLine uses
        // members.
        readError = std::current_exception();
    }
    if (!self)
        co_return Outcome::failed;
    if (readError) {
        logLine(QStringLiteral("[Queue] enqueueBook failed to read book ")
                + book.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(": ")
                + queue_enqueuer_detail::errorText(readError));
        co_return Outcome::failed;
    }

    // An earlier job of the book: retried as it is, or replaced by the new one.
    std::optional<QUuid> replaced;
    // Explicit settings or a forced format would be lost by retrying the old job, so in that case
    // its id is only noted and the job stays in the queue until the service takes the new one.
    if (!settings && !forcedFormat) {
        if (retryExistingJob(book))
            co_return Outcome::queued;
    } else {
        replaced = replaceableJob(book);
    }

    const BookMetadata metadata = LibraryQueueBookSource::makeBuildMetadata(state.metadata);
    // Settings come from the book itself, else from the stored new-book defaults, else from the
    // built-in defaults.
    ExportSettings bookSettings = state.settings ? *state.settings
                                                 : PresetManager::loadNewBookDefaults(preferences()).value_or(
                                                       ExportSettings::defaults());
    ExportSettings effective;
    bool overrides = false;
    std::optional<OutputFormat> jobForced;
    // Explicit settings are used whole: a forced format passed along with them is dropped and
    // jobForced stays empty. With a forced format alone, the book's settings are kept except for
    // outputFormat, overrides stays false and the job records the format.
    if (settings) {
        effective = *settings;
        overrides = true;
    } else {
        effective = bookSettings;
        if (forcedFormat)
            effective.outputFormat = *forcedFormat;
        jobForced = forcedFormat;
    }
    // Keys of the files written by the book's last build. They go both into the choice of a name
    // and to the queue service; a book without a recorded build gives an empty set.
    QSet<QString> protectedPaths;
    if (state.lastBuild)
        for (const BuildRecord::Output& output : state.lastBuild->outputs)
            protectedPaths.insert(QueueOutputNames::outputPathKey(output.url));
    co_return co_await makeAndEnqueueJob(book, metadata, effective, overrides, jobForced, std::move(destination),
                                         protectedPaths, replaced);
}

AsyncTask<Outcome> QueueEnqueuer::enqueueActiveBook(ExportSettings settings, BookMetadata metadata)
{
    const std::optional<QUuid> book = m_parts.openBookID ? m_parts.openBookID() : std::nullopt;
    if (!book)
        co_return Outcome::failed;
    // Shares m_inflight with enqueueBook, so the two entries also exclude each other for the same
    // book.
    if (m_inflight.contains(*book))
        co_return Outcome::alreadyQueued;
    m_inflight.insert(*book);
    QPointer<QueueEnqueuer> self(this);
    Outcome outcome = Outcome::failed;
    try {
        outcome = co_await enqueueActiveBookSteps(*book, std::move(settings), std::move(metadata));
    } catch (...) {
        outcome = Outcome::failed;
    }
    if (self)
        m_inflight.remove(*book);
    co_return outcome;
}

// Settings and metadata come from the caller, so unlike enqueueBookSteps this path does not read
// the book from the library.
AsyncTask<Outcome> QueueEnqueuer::enqueueActiveBookSteps(QUuid book, ExportSettings settings, BookMetadata metadata)
{
    if (retryExistingJob(book))
        co_return Outcome::queued;
    QPointer<QueueEnqueuer> self(this);
    if (m_parts.flushOpenBook) {
        AsyncTask<> flushing = m_parts.flushOpenBook();
        co_await flushing;
        if (!self)
            co_return Outcome::failed;
    }
    // The arguments say that the settings are not marked as overriding the book's, no format is
    // forced, resolveDestination picks the folder, no paths are protected and no job is replaced.
    co_return co_await makeAndEnqueueJob(book, std::move(metadata), std::move(settings), false, std::nullopt,
                                         std::nullopt, {}, std::nullopt);
}

// ------------------------------------------------------------ steps

bool QueueEnqueuer::retryExistingJob(const QUuid& book)
{
    for (const QueueJob& job : m_parts.queue->jobs())
        if (belongsTo(job, book) && job.status.isRetryable()) {
            m_parts.queue->retryJob(job.id);
            // Returning at once limits the retry to the first match and leaves the job list alone
            // after retryJob, which may have changed it.
            return true;
        }
    return false;
}

// Uses the same test as retryExistingJob but changes nothing, so the old job survives if the new
// one is not taken.
std::optional<QUuid> QueueEnqueuer::replaceableJob(const QUuid& book) const
{
    for (const QueueJob& job : m_parts.queue->jobs())
        if (belongsTo(job, book) && job.status.isRetryable())
            return job.id;
    return std::nullopt;
}

AsyncTask<Outcome> QueueEnqueuer::makeAndEnqueueJob(QUuid book, BookMetadata metadata, ExportSettings settings,
                                                    bool overrides, std::optional<OutputFormat> forcedFormat,
                                                    std::optional<QUrl> destinationURL, QSet<QString> protectedPaths,
                                                    std::optional<QUuid> replaced)
{
    // The destination is settled before anything in the queue changes.
    std::optional<Destination> destination;
    // A destination given by the caller skips the stored folders and the panel. The result of
    // startAccessing is kept in scoped, which decides whether a matching stopAccessing is due at
    // the end.
    if (destinationURL)
        destination = Destination{*destinationURL, scope().startAccessing(*destinationURL)};
    else
        destination = resolveDestination();
    if (!destination)
        co_return Outcome::cancelled;

    const ExportFilenameFormat format =
        ExportFilenameFormat::fromPreference(preferences().value(QStringLiteral("exportFilenameFormat")));
    const QString baseName = sanitizeFileName(format.fileName(metadata));
    const bool singleFile = QueueOutputNames::isSingleFile(settings);

    QSet<QString> queuedPaths;
    for (const QueueJob& job : m_parts.queue->jobs()) {
        // The job about to be replaced does not block its own name, so the new job can take the
        // same output path.
        if (replaced && job.id == *replaced)
            continue;
        // Jobs in these four states still claim their output path, as a failed or interrupted one
        // may be retried and write there. Jobs in other states do not reserve a name.
        if (job.status == QueueJobStatus::pending || job.status == QueueJobStatus::running
            || job.status == QueueJobStatus::failed || job.status == QueueJobStatus::interrupted)
            queuedPaths.insert(QueueOutputNames::outputPathKey(job.outputURL));
    }
    const QString component = OutputOrganization::sanitizedPathComponent(baseName);
    const QString folder = destination->url.toLocalFile();
    // For a base name "Dune" that sanitizing leaves unchanged, a single-file export aims at
    // "Dune.m4b" in the folder, while a multi-file export aims at a folder named "Dune".
    const QUrl candidate = QUrl::fromLocalFile(QDir(folder).filePath(singleFile ? component + QStringLiteral(".m4b")
                                                                                : component));
    const QUrl output = QueueOutputNames::uniqueQueueOutputURL(candidate, singleFile, protectedPaths, queuedPaths);

    // A book without a title is shown under its file name, so the queue row is not blank.
    const QString displayTitle = metadata.title.isEmpty() ? baseName : metadata.title;
    OrganizationContext context;
    context.title = displayTitle;
    context.author = metadata.author;
    context.year = metadata.year;
    context.series = metadata.seriesName;
    // Without an index the field keeps its default, so a missing index is not turned into a
    // number.
    if (metadata.seriesIndex)
        context.seriesIndex = QString::number(*metadata.seriesIndex);
    QueueJob job = QueueJob::make(QueueJobOrigin::book(book), displayTitle, candidate, settings, context);
    // The name is held by another file or job: the job keeps the name it
    // was to take, so that its row can say where the book went.
    job.moveOutput(output);
    job.displayAuthor = metadata.author;
    // The cover is optional: with no hook, no thumbnail or an unreadable file the job simply goes
    // on without one.
    if (const std::optional<QUrl> thumb = m_parts.thumbURL ? m_parts.thumbURL(book) : std::nullopt) {
        QFile file(thumb->toLocalFile());
        if (file.open(QIODevice::ReadOnly))
            job.coverThumbnailData = file.readAll();
    }
    // The bookmark is for the destination folder, not the output file, and is made while the
    // access begun above is still open.
    job.outputBookmarkData = SecurityScopedBookmark::create(destination->url);
    job.settingsOverrideBookSettings = overrides;
    job.forcedOutputFormat = forcedFormat;
    job.organization = OutputOrganization::flat;

    QPointer<QueueEnqueuer> self(this);
    QueueService& service = m_parts.queue->service();
    Outcome outcome = Outcome::alreadyQueued;
    try {
        // Named first: GCC 12 mishandles temporaries of a conditional inside co_await.
        QFuture<bool> taking;
        if (replaced)
            taking = service.enqueueReplacing(job, protectedPaths, *replaced);
        else
            taking = service.enqueue(job, protectedPaths);
        const bool taken = co_await awaitFuture(taking, this);
        // False from the service means it did not take the job, which is reported as already
        // queued rather than as an error.
        outcome = taken ? Outcome::queued : Outcome::alreadyQueued;
    } catch (const QueueUnavailableError& error) {
        outcome = Outcome::queueUnavailable;
        if (self)
            logLine(QStringLiteral("[Queue] enqueueBook: the queue is unavailable — ") + QString::fromUtf8(error.what()));
    } catch (...) {
        outcome = Outcome::alreadyQueued;
    }
    if (destination->scoped)
        scope().stopAccessing(destination->url);
    co_return outcome;
}

// An empty result means that no stored folder was found and none was picked; makeAndEnqueueJob
// turns it into cancelled.
std::optional<QueueEnqueuer::Destination> QueueEnqueuer::resolveDestination()
{
    const auto exportLocation = m_parts.exportSaveLocation ? m_parts.exportSaveLocation()
                                                           : AppSettingsService::shared().resolveExportSaveLocation();
    if (exportLocation)
        return Destination{*exportLocation, scope().startAccessing(*exportLocation)};
    const auto queueFolder = m_parts.queueOutputFolder ? m_parts.queueOutputFolder()
                                                       : AppSettingsService::shared().resolveQueueOutputFolder();
    if (queueFolder)
        return Destination{*queueFolder, scope().startAccessing(*queueFolder)};
    const auto chosen = m_parts.chooseDestinationFolder ? m_parts.chooseDestinationFolder() : std::nullopt;
    if (!chosen)
        return std::nullopt;
    // Storing the pick lets a later call find it in the queue output folder step, before the panel
    // is reached.
    if (m_parts.saveQueueOutputFolder)
        m_parts.saveQueueOutputFolder(*chosen);
    else
        AppSettingsService::shared().saveQueueOutputFolder(*chosen);
    // No startAccessing was called for a folder fresh from the panel, so scoped is false and no
    // stopAccessing follows.
    return Destination{*chosen, false};
}
