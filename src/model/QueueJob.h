#pragma once

// One entry of the build queue: what to build, with which settings, where the
// result goes, where the job stands and what happened on each run. Stored in
// the queue file; `progress` and `progressPhase` live only in memory.

#include "model/ExportSettings.h"
#include "model/JobAttempt.h"
#include "model/OutputOrganization.h"
#include "model/CodingOptions.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

// A folder of audio files given directly, without a library record.
struct CandidatePayload {
    struct AudioFileRef {
        QString path;
        std::optional<QByteArray> bookmarkData;

        bool operator==(const AudioFileRef&) const = default;
        Json toJson(const CodingOptions& options = {}) const;
        static AudioFileRef fromJson(const Json& j, const CodingOptions& options = {});
    };

    std::optional<QByteArray> folderBookmarkData;
    QString folderPath;
    std::vector<AudioFileRef> audioFiles;
    QString title;
    std::optional<QString> author;
    std::optional<QString> narrator;
    std::optional<QString> year;
    std::optional<QByteArray> coverImageData;
    double totalDuration = 0;

    bool operator==(const CandidatePayload&) const = default;
    Json toJson(const CodingOptions& options = {}) const;
    static CandidatePayload fromJson(const Json& j, const CodingOptions& options = {});
};

// What a job builds: a library book (by the id of its record) or a folder candidate.
class QueueJobOrigin {
public:
    struct Book {
        QUuid id;
        bool operator==(const Book&) const = default;
    };
    using Case = std::variant<Book, CandidatePayload>;

    // Made from any of its case values.

    template <class C, class = std::enable_if_t<std::is_constructible_v<Case, C&&>>>

    QueueJobOrigin(C&& value) : m_case(std::forward<C>(value)) {} // NOLINT: implicit from a case
    static QueueJobOrigin book(const QUuid& id) { return QueueJobOrigin(Book{id}); }
    static QueueJobOrigin candidate(CandidatePayload payload) { return QueueJobOrigin(std::move(payload)); }

    const Case& value() const { return m_case; }
    const Book* bookCase() const { return std::get_if<Book>(&m_case); }
    const CandidatePayload* candidateCase() const { return std::get_if<CandidatePayload>(&m_case); }

    bool operator==(const QueueJobOrigin&) const = default;

    // {"book":{"id":…}} or {"candidate":{"_0":…}}.
    Json toJson(const CodingOptions& options = {}) const;
    static QueueJobOrigin fromJson(const Json& j, const CodingOptions& options = {});

private:
    Case m_case;
};

class QueueJobStatus {
public:
    enum Value { pending, running, completed, failed, cancelled, interrupted, skipped };

    constexpr QueueJobStatus(Value value) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    QString rawValue() const;
    static std::optional<QueueJobStatus> fromRawValue(const QString& text);
    static std::vector<QueueJobStatus> allCases();

    // Display text ("Pending", "Running", "Done", ...), localised.
    QString localizedName() const;
    // completed, failed, cancelled and skipped.
    bool isFinished() const;
    // failed, cancelled and interrupted can go back to pending.
    bool isRetryable() const;

private:
    Value m_value;
};

template <> const JsonCoding::EnumTable<QueueJobStatus>& rawValueTable<QueueJobStatus>();

struct QueueJob {
    QUuid id;
    QDateTime createdAt;
    QueueJobOrigin origin = QueueJobOrigin::book(QUuid());
    QString displayTitle;
    std::optional<QString> displayAuthor;
    std::optional<QByteArray> coverThumbnailData;
    QUrl outputURL;
    std::optional<QByteArray> outputBookmarkData;
    // The name the job was asked to write, kept when its output went under
    // another name (that name held another file at enqueue or at placement).
    std::optional<QUrl> requestedOutputURL;
    ExportSettings settings;
    bool settingsOverrideBookSettings = false;
    std::optional<OutputFormat> forcedOutputFormat;
    OutputOrganization organization = OutputOrganization::flat;
    OrganizationContext organizationContext;
    QueueJobStatus status = QueueJobStatus::pending;
    std::vector<JobAttempt> attempts;
    // In memory only.
    double progress = 0;
    std::optional<QString> progressPhase;

    // A new job: fresh id, created now, pending, no attempts, `flat`, no progress.
    static QueueJob make(QueueJobOrigin origin, const QString& displayTitle, const QUrl& outputURL,
                         const ExportSettings& settings, OrganizationContext context);

    // The settings a build uses: the job's own when the book has none saved or
    // the job overrides them, else the book's; `forcedOutputFormat` replaces
    // the output format of whichever was chosen.
    ExportSettings effectiveSettings(const std::optional<ExportSettings>& bookSettings) const;

    // Records that the output goes to `url` rather than where it was to go;
    // the first name asked for is kept.
    void moveOutput(const QUrl& url);
    // The name asked for, when the output is under another one.
    std::optional<QUrl> movedFromURL() const;

    // Compares all fields, the in-memory progress included.
    bool operator==(const QueueJob& other) const;

    // Dates and byte data are spelled as the writer of the queue file says.
    Json toJson(const CodingOptions& options = {}) const;
    static QueueJob fromJson(const Json& j, const CodingOptions& options = {});
};
