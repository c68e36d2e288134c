#pragma once

// Turns a book into output files: returns a cancellable task at once and
// works on its own serial queue. Keeps the machine awake when asked, logs the
// job, decides whether the audio can be copied, normalises the settings when
// the sources differ, checks the destination, runs one strategy and answers
// a damaged source with one transcoding retry. A failed or cancelled export
// never removes a file or folder that existed before it.

#include "export/ExportDecision.h"
#include "export/service/ExportContext.h"
#include "platform/SleepPrevention.h"

#include <QSet>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class DefaultMetadataWritingService;

class FFmpegAudioEncoder;
class MetadataWritingService;

class ExportService {
public:
    virtual ~ExportService() = default;
    virtual std::shared_ptr<ExportTask> exportBook(const QList<Bookmark>& bookmarks, const BookMetadata& metadata,
                                                   const QUrl& outputURL, const ExportSettings& settings,
                                                   const QSet<QString>& protectedSourceIdentities,
                                                   std::function<void(const ExportProgress&)> progress,
                                                   std::function<void(const ExportOutcome&)> completion) = 0;
};

class DefaultExportService : public ExportService, public std::enable_shared_from_this<DefaultExportService> {
public:
    // Everything the service reaches outside itself; each has a standard value.
    struct Parts {
        std::shared_ptr<MetadataWritingService> metadataService;
        std::shared_ptr<FFmpegAudioEncoder> encoder;
        std::shared_ptr<const DecisionFormatChecks> formatChecks;
        // Builds the strategy object for a decision (the standard ones when empty).
        std::function<std::unique_ptr<ExportStrategy>(ExportDecision::Strategy)> strategyFactory;
        // The plan of a book (ExportPlanBuilder::build when empty).
        std::function<ExportPlanBuilder::Plan(const QList<Bookmark>&, const ExportSettings&)> planBuilder;
        // Takes the sleep lock (logind when empty).
        SleepPrevention::InhibitFunction inhibit;
        // Where preferences are read ("preventSystemSleepDuringExport",
        // "library.enabled", "export.workerCount"); the application's store when empty.
        std::function<std::unique_ptr<QSettings>()> preferences;
        // The length in seconds of one part of a split build
        // (ExportSettings::splitSegmentDuration when empty).
        std::function<double(const ExportSettings&)> splitSegment;
    };

    static std::shared_ptr<DefaultExportService> create(Parts parts = {});
    // The tag writer every build takes: a build's output belongs to the build
    // alone, so its tags go into it where it stands in one edit of its moov,
    // with no working copy of the whole book and no copy back.
    static std::shared_ptr<DefaultMetadataWritingService> makeMetadataWriter();
    ~DefaultExportService() override;

    std::shared_ptr<ExportTask> exportBook(const QList<Bookmark>& bookmarks, const BookMetadata& metadata,
                                           const QUrl& outputURL, const ExportSettings& settings,
                                           const QSet<QString>& protectedSourceIdentities,
                                           std::function<void(const ExportProgress&)> progress,
                                           std::function<void(const ExportOutcome&)> completion) override;

    static bool allSourcesAreM4B(const QList<QUrl>& urls);
    // Whether an export is built as split parts: splitting on, M4B output and
    // an existing folder as the destination.
    static bool buildsSplitParts(const ExportSettings& settings, const QUrl& outputURL);
    // The caller's settings brought to a common format (and passthrough off).
    static ExportSettings normalizedSettings(const ExportSettings& settings, const NormalizationTarget& target);
    // Removes the output after a failure only when this export created a file there.
    static void cleanup(const QUrl& outputURL, bool existedBefore);
    // The most a build writes at its output, so that a build the room
    // check lets through does not run out on the way: the sources' bytes
    // when it copies them, else `seconds` of audio at the settings' bit rate
    // with the most the encoder was seen to go over it; either with the room
    // kept for the sample tables at the front. Below 0 when neither the
    // sources' bytes nor the length is known.
    static qint64 outputBytes(double seconds, const QList<QUrl>& sources, const ExportSettings& settings, bool copies);
    // The bytes a build of `bookmarks` with `settings` writes at its output
    // when it encodes; none when it copies the audio or the book has no length.
    static std::optional<qint64> encodedOutputBytes(const QList<Bookmark>& bookmarks, const ExportSettings& settings);

    // The strategy object the standard factory builds.
    std::unique_ptr<ExportStrategy> makeStrategy(ExportDecision::Strategy strategy) const;

private:
    explicit DefaultExportService(Parts parts);
    void enqueue(std::function<void()> work);
    // Builds one output file; returns its error, or none when it was built.
    std::exception_ptr body(const std::shared_ptr<ExportOperationTask>& task, ExportContext context,
                            ExportSettings callerSettings);
    std::exception_ptr fail(const ExportContext& context, bool existedBefore, bool wroteFinal,
                            std::exception_ptr error) const;
    // A book split into parts: one single-file build per part into the
    // chosen folder; a failure or cancel removes the parts already written.
    void splitBody(const std::shared_ptr<ExportOperationTask>& task, ExportContext context,
                   ExportSettings callerSettings);

    // The queue outlives the service while its worker still runs: a job can
    // hold the last reference, so the service may be destroyed on the worker
    // thread, which then must touch nothing of the service.
    struct WorkQueue {
        std::mutex lock;
        std::condition_variable signal;
        std::deque<std::function<void()>> items;
        bool stopping = false;
    };

    Parts m_parts;
    std::shared_ptr<WorkQueue> m_queue = std::make_shared<WorkQueue>();
    std::thread m_worker;
};
