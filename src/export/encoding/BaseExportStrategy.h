#pragma once

// The common base of the export strategies: the metadata phase that turns a
// finished audio file into the finished book, progress that never goes
// backwards and always reaches the main thread, the cancellation check and
// source durations.

#include "platform/CancellationToken.h"
#include "export/encoding/ChapterInput.h"
#include "export/encoding/ExportPlanBuilder.h"
#include "import/tags/MetadataItem.h"
#include "model/Track.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

class FFprobeInspector;
class MetadataWritingService;

// What the base strategy reads of an export's context. The export service's
// own context type extends it with the rest of a build's inputs.
struct ExportStrategyContext {
    virtual ~ExportStrategyContext() = default;

    QUrl outputURL;
    // The book's tags and cover as metadata items.
    QList<MetadataItem> metadataItems;
    QList<Track> allTracks;
    std::shared_ptr<const CancellationToken> cancelToken;
    // Receives (fraction 0…1, phase text) on the main thread.
    std::function<void(double, const QString&)> progressHandler;
};

// An error with a domain and a code, as the export service recognises a
// cancelled build by them ("Export", -999).
class ExportDomainError : public std::exception {
public:
    ExportDomainError(QString domain, int code, QString description);
    const QString& domain() const { return m_domain; }
    int code() const { return m_code; }
    const QString& description() const { return m_description; }
    const char* what() const noexcept override { return m_what.constData(); }

    static constexpr int cancelledCode = -999;
    static ExportDomainError cancelled();
    static bool isCancellation(const std::exception_ptr& error);

private:
    QString m_domain;
    int m_code;
    QString m_description;
    QByteArray m_what;
};

class BaseExportStrategy {
public:
    // Moves the moov atom in front of the media data. Throws; a cut-off
    // put-back throws SafeFileReplace::WriteInterruptedError.
    using FastStartFunction = std::function<void(const QString& path)>;

    explicit BaseExportStrategy(std::shared_ptr<MetadataWritingService> metadataService,
                                std::shared_ptr<FFprobeInspector> ffprobeInspector = nullptr);
    virtual ~BaseExportStrategy() = default;

    const std::shared_ptr<MetadataWritingService>& metadataService() const { return m_metadataService; }
    const ExportFileSystem& fileSystem() const { return m_fileSystem; }
    const std::shared_ptr<FFprobeInspector>& ffprobeInspector() const { return m_ffprobeInspector; }

    virtual void finalizeOutput(const ExportStrategyContext& context, const QList<ChapterInfo>& chapters,
                                const std::optional<std::pair<double, double>>& progressMarks = std::nullopt);
    virtual void reportProgress(const QString& phase, const ExportStrategyContext& context, double fraction);

    static void throwIfCancelled(const ExportStrategyContext& context);
    static double sourceDuration(const QUrl& url, const ExportStrategyContext& context);
    static std::optional<double> knownTrackDuration(const QUrl& url, const QList<Track>& tracks);

    // The relocation step (FastStartRelocator unless replaced).
    void setFastStart(FastStartFunction fastStart) { m_fastStart = std::move(fastStart); }

    double highWaterMark() const;

private:
    std::shared_ptr<MetadataWritingService> m_metadataService;
    ExportFileSystem m_fileSystem;
    std::shared_ptr<FFprobeInspector> m_ffprobeInspector;
    mutable std::mutex m_progressLock;
    double m_highWaterMark = 0;
    FastStartFunction m_fastStart;
};
