/*
 * Creates queue jobs, picks the settings a build uses, keeps track of a changed output name, and
 * codes a job with its origin, status and attempts as JSON. QueueJob::toJson lets the nested
 * records encode themselves and hands the coding options down to those that take them. fromJson
 * mirrors it key by key, so a key changed on one side must be changed on the other. Progress is
 * not coded: a job read back starts at 0 with no phase.
 */
#include "model/QueueJob.h"

#include "platform/Localization.h"

using JsonCoding::optional;
using JsonCoding::put;
using JsonCoding::putOptional;
using JsonCoding::required;

// ------------------------------------------------------------ CandidatePayload

Json CandidatePayload::AudioFileRef::toJson(const CodingOptions& options) const
{
    Json j = Json::object();
    put(j, "path", path);
    ModelCoding::putOptionalData(j, "bookmarkData", bookmarkData, options);
    return j;
}

CandidatePayload::AudioFileRef CandidatePayload::AudioFileRef::fromJson(const Json& j, const CodingOptions& options)
{
    if (!j.is_object())
        JsonCoding::typeMismatch("Dictionary", j);
    // The braces fill the members in declaration order, so swapping the members in the struct
    // would break this line. Evaluation runs left to right, so the path is read first.
    return {required<QString>(j, "path"), ModelCoding::optionalData(j, "bookmarkData", options)};
}

Json CandidatePayload::toJson(const CodingOptions& options) const
{
    Json j = Json::object();
    ModelCoding::putOptionalData(j, "folderBookmarkData", folderBookmarkData, options);
    put(j, "folderPath", folderPath);
    Json files = Json::array();
    // The array keeps the order of the files. With no files an empty array is still written,
    // because fromJson reads this key as a required list.
    for (const auto& file : audioFiles)
        files.push_back(file.toJson(options));
    j["audioFiles"] = std::move(files);
    put(j, "title", title);
    putOptional(j, "author", author);
    putOptional(j, "narrator", narrator);
    putOptional(j, "year", year);
    ModelCoding::putOptionalData(j, "coverImageData", coverImageData, options);
    put(j, "totalDuration", totalDuration);
    return j;
}

CandidatePayload CandidatePayload::fromJson(const Json& j, const CodingOptions& options)
{
    if (!j.is_object())
        JsonCoding::typeMismatch("Dictionary", j);
    CandidatePayload c;
    c.folderBookmarkData = ModelCoding::optionalData(j, "folderBookmarkData", options);
    c.folderPath = required<QString>(j, "folderPath");
    c.audioFiles = RecordCoding::requiredList<AudioFileRef>(j, "audioFiles", options);
    c.title = required<QString>(j, "title");
    c.author = optional<QString>(j, "author");
    c.narrator = optional<QString>(j, "narrator");
    c.year = optional<QString>(j, "year");
    c.coverImageData = ModelCoding::optionalData(j, "coverImageData", options);
    c.totalDuration = required<double>(j, "totalDuration");
    return c;
}

// ------------------------------------------------------------ QueueJobOrigin

Json QueueJobOrigin::toJson(const CodingOptions& options) const
{
    // The case is told by a pointer test rather than a visitor, so the compiler will not point
    // here when an alternative is added to the variant.
    if (const Book* b = bookCase()) {
        Json p = Json::object();
        put(p, "id", b->id);
        return JsonCoding::tagged("book", std::move(p));
    }
    Json p = Json::object();
    // Not being a book means being a candidate while the variant has two alternatives, so the
    // pointer is not null. A third alternative would need its own branch before this dereference.
    p["_0"] = candidateCase()->toJson(options);
    return JsonCoding::tagged("candidate", std::move(p));
}

QueueJobOrigin QueueJobOrigin::fromJson(const Json& j, const CodingOptions& options)
{
    // `payload` points into `j`; both branches below copy what they need out of it before
    // returning.
    const auto [name, payload] = RecordCoding::untagAmong(j, {"book", "candidate"});
    if (name == "book")
        return book(required<QUuid>(*payload, "id"));
    return candidate(ModelCoding::readKey(
        "_0", [&] { return CandidatePayload::fromJson(JsonCoding::require(*payload, "_0"), options); }));
}

// ------------------------------------------------------------ QueueJobStatus

template <> const JsonCoding::EnumTable<QueueJobStatus>& rawValueTable<QueueJobStatus>()
{
    using S = QueueJobStatus;
    // These are the stored texts, separate from the display names: completed is stored as
    // "completed" but shown as "Done". Display wording can change without touching saved queues;
    // these texts cannot.
    static const JsonCoding::EnumTable<S> t{{{S::pending, "pending"},
                                             {S::running, "running"},
                                             {S::completed, "completed"},
                                             {S::failed, "failed"},
                                             {S::cancelled, "cancelled"},
                                             {S::interrupted, "interrupted"},
                                             {S::skipped, "skipped"}}};
    return t;
}

QString QueueJobStatus::rawValue() const
{
    return ::rawValue(*this);
}

std::optional<QueueJobStatus> QueueJobStatus::fromRawValue(const QString& text)
{
    return ::fromRawValue<QueueJobStatus>(text);
}

std::vector<QueueJobStatus> QueueJobStatus::allCases()
{
    return ::allCases<QueueJobStatus>();
}

QString QueueJobStatus::localizedName() const
{
    switch (m_value) {
    case pending: return Localization::text("queue.status.pending", "Pending", "Queue job status: pending");
    case running: return Localization::text("queue.status.running", "Running", "Queue job status: running");
    case completed: return Localization::text("queue.status.completed", "Done", "Queue job status: completed");
    case failed: return Localization::text("queue.status.failed", "Failed", "Queue job status: failed");
    case cancelled: return Localization::text("queue.status.cancelled", "Cancelled", "Queue job status: cancelled");
    case interrupted:
        return Localization::text("queue.status.interrupted", "Interrupted",
                                  "Queue job status: interrupted by quit/crash");
    case skipped:
        return Localization::text("queue.status.skipped", "Skipped",
                                  "Queue job status: skipped (book removed before the job started)");
    }
    // Reached only for a value outside the enumeration. The switch has no default, so a compiler
    // that warns about unhandled cases can report a newly added status.
    return {};
}

// Finished and retryable are not opposites. Failed and cancelled are both, interrupted is
// retryable without being finished, completed and skipped are finished and not retryable, and
// pending and running are neither. A new status has to be placed in both tests.
bool QueueJobStatus::isFinished() const
{
    return m_value == completed || m_value == failed || m_value == cancelled || m_value == skipped;
}

bool QueueJobStatus::isRetryable() const
{
    return m_value == failed || m_value == cancelled || m_value == interrupted;
}

// ------------------------------------------------------------ QueueJob

QueueJob QueueJob::make(QueueJobOrigin origin, const QString& displayTitle, const QUrl& outputURL,
                        const ExportSettings& settings, OrganizationContext context)
{
    // Fields not set below keep their member defaults. In particular requestedOutputURL stays
    // empty, so movedFromURL() reports nothing until moveOutput() has been called.
    QueueJob job;
    job.id = QUuid::createUuid();
    job.createdAt = QDateTime::currentDateTimeUtc();
    // The origin arrives by value and is moved on, which saves a second copy of a candidate's file
    // list and cover bytes.
    job.origin = std::move(origin);
    job.displayTitle = displayTitle;
    job.outputURL = outputURL;
    job.settings = settings;
    job.organization = OutputOrganization::flat;
    job.organizationContext = std::move(context);
    job.status = QueueJobStatus::pending;
    return job;
}

ExportSettings QueueJob::effectiveSettings(const std::optional<ExportSettings>& bookSettings) const
{
    // The test for missing book settings comes first, so *bookSettings is read only when there is
    // a value. The result is a copy, so the forced format below changes neither the job's stored
    // settings nor the book's. For example, with saved book settings, no override and a forced
    // format, the build gets the book's settings with just the format replaced.
    ExportSettings chosen = (!bookSettings || settingsOverrideBookSettings) ? settings : *bookSettings;
    if (forcedOutputFormat)
        chosen.outputFormat = *forcedOutputFormat;
    return chosen;
}

void QueueJob::moveOutput(const QUrl& url)
{
    // Moving to the current address is no move; without this return it would record a requested
    // name for a job that never left it.
    if (url == outputURL)
        return;
    // This must run before outputURL is overwritten, and only the first move fills it. Going from
    // A to B to C leaves A as the requested name and C as the output.
    if (!requestedOutputURL)
        requestedOutputURL = outputURL;
    outputURL = url;
}

std::optional<QUrl> QueueJob::movedFromURL() const
{
    // Both addresses are normalised first, so "/out/./a" and "/out/a" count as the same place.
    // moveOutput() compares them as they stand and may have recorded such a respelling, which is
    // then not reported as a move. A job moved away and back to its first name also gives nothing.
    if (!requestedOutputURL
        || requestedOutputURL->adjusted(QUrl::NormalizePathSegments) == outputURL.adjusted(QUrl::NormalizePathSegments))
        return std::nullopt;
    return requestedOutputURL;
}

bool QueueJob::operator==(const QueueJob& o) const
{
    // The fields are listed by hand, so a new member must be added here, or jobs that differ only
    // in it compare equal.
    return id == o.id && createdAt == o.createdAt && origin == o.origin && displayTitle == o.displayTitle
        && displayAuthor == o.displayAuthor && coverThumbnailData == o.coverThumbnailData && outputURL == o.outputURL
        && outputBookmarkData == o.outputBookmarkData && requestedOutputURL == o.requestedOutputURL
        && settings == o.settings
        && settingsOverrideBookSettings == o.settingsOverrideBookSettings
        && forcedOutputFormat == o.forcedOutputFormat && organization == o.organization
        && organizationContext == o.organizationContext && status == o.status && attempts == o.attempts
        && progress == o.progress && progressPhase == o.progressPhase;
}

Json QueueJob::toJson(const CodingOptions& options) const
{
    Json j = Json::object();
    put(j, "id", id);
    j["createdAt"] = options.encodeDate(createdAt);
    j["origin"] = origin.toJson(options);
    put(j, "displayTitle", displayTitle);
    putOptional(j, "displayAuthor", displayAuthor);
    ModelCoding::putOptionalData(j, "coverThumbnailData", coverThumbnailData, options);
    ModelCoding::putURL(j, "outputURL", outputURL, options);
    ModelCoding::putOptionalData(j, "outputBookmarkData", outputBookmarkData, options);
    // The key is left out when no other name was asked for, and fromJson reads it as optional.
    if (requestedOutputURL)
        ModelCoding::putURL(j, "requestedOutputURL", *requestedOutputURL, options);
    j["settings"] = settings.toJson();
    put(j, "settingsOverrideBookSettings", settingsOverrideBookSettings);
    if (forcedOutputFormat)
        j["forcedOutputFormat"] = encodeRawValue(*forcedOutputFormat);
    j["organization"] = encodeRawValue(organization);
    j["organizationContext"] = organizationContext.toJson();
    j["status"] = encodeRawValue(status);
    // Attempts are written in the order of the vector, and a job that has never run still gets an
    // empty array, since the reader asks for a required list.
    Json list = Json::array();
    for (const auto& attempt : attempts)
        list.push_back(attempt.toJson(options));
    j["attempts"] = std::move(list);
    return j;
}

QueueJob QueueJob::fromJson(const Json& j, const CodingOptions& options)
{
    if (!j.is_object())
        JsonCoding::typeMismatch("Dictionary", j);
    QueueJob job;
    job.id = required<QUuid>(j, "id");
    job.createdAt = ModelCoding::requiredDate(j, "createdAt", options);
    // Replaces the default origin, a book with a null id, which the member needs because
    // QueueJobOrigin has no default constructor.
    job.origin = ModelCoding::readKey(
        "origin", [&] { return QueueJobOrigin::fromJson(JsonCoding::require(j, "origin"), options); });
    job.displayTitle = required<QString>(j, "displayTitle");
    job.displayAuthor = optional<QString>(j, "displayAuthor");
    job.coverThumbnailData = ModelCoding::optionalData(j, "coverThumbnailData", options);
    job.outputURL = ModelCoding::requiredURL(j, "outputURL", options);
    job.outputBookmarkData = ModelCoding::optionalData(j, "outputBookmarkData", options);
    job.requestedOutputURL = ModelCoding::optionalURL(j, "requestedOutputURL", options);
    job.settings = required<ExportSettings>(j, "settings");
    // A job stored without this key reads as false, so effectiveSettings() prefers the book's
    // saved settings. toJson writes the key in either state.
    job.settingsOverrideBookSettings = optional<bool>(j, "settingsOverrideBookSettings").value_or(false);
    // A missing key means no forced format, but a text that matches no known format makes the
    // whole job fail to decode.
    job.forcedOutputFormat = optionalRawValue<OutputFormat>(j, "forcedOutputFormat");
    job.organization = requiredRawValue<OutputOrganization>(j, "organization");
    job.organizationContext = required<OrganizationContext>(j, "organizationContext");
    // The status comes back exactly as stored: a job saved while running is read as running, not
    // turned into interrupted here.
    job.status = requiredRawValue<QueueJobStatus>(j, "status");
    job.attempts = RecordCoding::requiredList<JobAttempt>(j, "attempts", options);
    return job;
}
