/*
 * Holds the steps export strategies share around the encoding itself: finishing the output file,
 * reporting progress, noticing a cancel and finding a source's length. Finishing writes tags and
 * chapters first and then relocates the file for fast start, where most failures are logged and
 * survived. Progress from any thread passes through one locked high-water mark, so the delivered
 * values never go back, and reaches the handler on the application's thread when there is one.
 * Cancellation travels as an ExportDomainError with a fixed domain and code, which callers can
 * tell from real failures.
 */
#include "export/encoding/BaseExportStrategy.h"

#include "export/encoding/FFmpegEncoderError.h"
#include "mp4/FastStartRelocator.h"
#include "export/replace/SafeFileReplace.h"
#include "export/tags/MetadataWritingService.h"
#include "platform/ExportDiagnosticLogger.h"
#include "media/BlockingBridge.h"
#include "media/FFprobeInspector.h"
#include "platform/Localization.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <QThread>

#include <cmath>

// m_what is built from the member m_description, as the parameter has been moved from. It relies
// on m_description being declared before it in the class.
ExportDomainError::ExportDomainError(QString domain, int code, QString description)
    : m_domain(std::move(domain)), m_code(code), m_description(std::move(description)),
      m_what(m_description.toUtf8())
{
}

ExportDomainError ExportDomainError::cancelled()
{
    return ExportDomainError(QStringLiteral("Export"), cancelledCode, QStringLiteral("Cancelled by user"));
}

// Rethrows the error to learn its type, so it must not be null. Domain and code both have to
// match, because another domain may use the same number for something else.
bool ExportDomainError::isCancellation(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ExportDomainError& e) {
        return e.domain() == QLatin1String("Export") && e.code() == cancelledCode;
    } catch (...) {
        return false;
    }
}

// A missing inspector is replaced by a new one, while a missing metadata service stays null and
// makes finalizeOutput skip the tags.
BaseExportStrategy::BaseExportStrategy(std::shared_ptr<MetadataWritingService> metadataService,
                                       std::shared_ptr<FFprobeInspector> ffprobeInspector)
    : m_metadataService(std::move(metadataService)), m_ffprobeInspector(std::move(ffprobeInspector))
{
    if (!m_ffprobeInspector)
        m_ffprobeInspector = std::make_shared<FFprobeInspector>();
    m_fastStart = [](const QString& path) { FastStartRelocator::relocate(path, true); };
}

double BaseExportStrategy::highWaterMark() const
{
    std::lock_guard guard(m_progressLock);
    return m_highWaterMark;
}

void BaseExportStrategy::finalizeOutput(const ExportStrategyContext& context, const QList<ChapterInfo>& chapters,
                                        const std::optional<std::pair<double, double>>& progressMarks)
{
    const QUrl output = context.outputURL;
    // Tags are written before the relocation, so the relocation works on the file in its final
    // content. An exception from here is not caught and ends the export.
    if (m_metadataService)
        m_metadataService->writeMetadataAndChapters(context.metadataItems, chapters, output.toLocalFile(), true,
                                                    context.cancelToken.get());
    if (progressMarks)
        reportProgress(Localization::text("export.progress.metadata", "Writing metadata…",
                                          "Export progress: metadata phase"),
                       context, progressMarks->first);

    const QString fileName = QFileInfo(output.toLocalFile()).fileName();
    try {
        if (m_fastStart)
            m_fastStart(output.toLocalFile());
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // An interrupted put-back is the one relocation failure that must stop the export: the
        // output is damaged, and the error carries the path of the intact copy. After other
        // failures the export goes on with the file lacking fast start.
        if (const auto interrupted = SafeFileReplace::writeInterruptedError(error)) {
            ExportDiagnosticLogger::shared().log(QStringLiteral("[FastStart] put-back INTERRUPTED for '") + fileName
                                                 + QStringLiteral("' — the output is DAMAGED; ")
                                                 + QStringLiteral("complete copy preserved at ")
                                                 + interrupted->recoveryPath());
            throw SafeFileReplace::WriteInterruptedError(interrupted->fileName(), interrupted->recoveryPath());
        }
        ExportDiagnosticLogger::shared().log(QStringLiteral("[FastStart] relocation FAILED for '") + fileName
                                             + QStringLiteral("' (non-fatal): ") + encoderErrorDescription(error));
    }

    if (progressMarks)
        reportProgress(Localization::text("export.progress.finalizing", "Finalizing…",
                                          "Export progress: finalizing phase"),
                       context, progressMarks->second);
}

void BaseExportStrategy::reportProgress(const QString& phase, const ExportStrategyContext& context, double fraction)
{
    // NaN needs its own test, since std::min would hand it through. NaN and negative values become
    // 0, and 1.2 becomes 1.
    double clamped = std::isnan(fraction) || fraction < 0 ? 0 : std::min(fraction, 1.0);
    double deliver = 0;
    {
        std::lock_guard guard(m_progressLock);
        // After 0.6 has been reported, a late 0.4 is delivered as 0.6 with its own phase text. The
        // lock ends with this block, so a handler may call highWaterMark() without deadlock.
        deliver = std::max(clamped, m_highWaterMark);
        m_highWaterMark = deliver;
    }
    auto handler = context.progressHandler;
    if (!handler)
        return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        handler(deliver, phase);
        return;
    }
    // Queued even when called on the application's thread, so the handler never runs inside the
    // caller's frame. The lambda holds copies because the context may be gone by then.
    QMetaObject::invokeMethod(app, [handler, deliver, phase] { handler(deliver, phase); }, Qt::QueuedConnection);
}

void BaseExportStrategy::throwIfCancelled(const ExportStrategyContext& context)
{
    if (context.cancelToken && context.cancelToken->isCancelled())
        throw ExportDomainError::cancelled();
}

std::optional<double> BaseExportStrategy::knownTrackDuration(const QUrl& url, const QList<Track>& tracks)
{
    const Track* found = nullptr;
    for (const Track& track : tracks) {
        if (track.url() != url)
            continue;
        // Two tracks on one file make the match ambiguous, even with equal durations, so the
        // caller has to measure the file itself.
        if (found)
            return std::nullopt;
        found = &track;
    }
    if (found && found->duration() > 0)
        return found->duration();
    return std::nullopt;
}

// Prefers the length already known from the tracks and otherwise blocks the calling thread while
// the file is read. A result of 0 means unknown, so callers must check before dividing by it; NaN,
// infinite and negative lengths also end up as 0.
double BaseExportStrategy::sourceDuration(const QUrl& url, const ExportStrategyContext& context)
{
    if (const auto known = knownTrackDuration(url, context.allTracks))
        return *known;
    const auto loaded = BlockingAssetLoaders::loadDurationBlocking(url.toLocalFile());
    if (loaded && std::isfinite(*loaded) && *loaded > 0)
        return *loaded;
    return 0;
}
