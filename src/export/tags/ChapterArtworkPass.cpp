/*
 * Adds chapter pictures to the book at `path` as an optional extra. If at least one chapter has
 * its own picture, the cover is read as the fallback for the others and ChapterArtworkTrackWriter
 * does the work; the failures caught here, a cancel included, are logged and go no further.
 */
#include "export/tags/DefaultMetadataWritingService.h"

#include "export/tags/ChapterArtworkTrackWriter.h"
#include "export/tags/MetadataToolSupport.h"
#include "media/BinaryResolver.h"

#include <QElapsedTimer>
#include <QFile>

void DefaultMetadataWritingService::writeChapterArtwork(const QList<ChapterInfo>& chapters,
                                                        const std::optional<QString>& coverFile, const QString& path,
                                                        const CancellationToken* cancelToken) const
{
    if (std::none_of(chapters.cbegin(), chapters.cend(), [](const ChapterInfo& c) { return c.artworkData.has_value(); }))
        return;
    std::optional<QByteArray> fallback;
    // A cover that cannot be opened is no error: the pass goes on without a fallback picture.
    if (coverFile) {
        QFile file(*coverFile);
        if (file.open(QIODevice::ReadOnly))
            fallback = file.readAll();
    }
    QElapsedTimer timer;
    timer.start();
    const QString tag = QStringLiteral("[MetadataWriting] ");
    // Handlers are tried in order, so the two specific types must stay ahead of std::exception to
    // keep their own messages.
    try {
        ChapterArtworkTrackWriter::write(chapters, fallback, path, cancelToken);
        MetadataToolSupport::log(tag + QStringLiteral("chapter artwork track OK in ")
                                 + MetadataToolSupport::elapsed(timer));
    } catch (const ChapterArtworkTrackWriter::WriterError& e) {
        if (e.kind() == ChapterArtworkTrackWriter::WriterError::Kind::imageTrackAlreadyPresent)
            MetadataToolSupport::log(
                tag + QStringLiteral("chapter artwork: file already has an image chapter track \u2014 left as-is"));
        else
            MetadataToolSupport::log(tag + QStringLiteral("chapter artwork FAILED (non-fatal): ") + e.description());
    } catch (const ToolRunError& e) {
        // The cancel is not passed on from here, so a caller that must stop has to check the token
        // itself.
        if (e.kind() == ToolRunError::Kind::cancelled)
            MetadataToolSupport::log(
                tag + QStringLiteral("chapter artwork: cancelled before write \u2014 file left unchanged"));
        else
            MetadataToolSupport::log(tag + QStringLiteral("chapter artwork FAILED (non-fatal): ") + e.description());
    } catch (const std::exception& e) {
        MetadataToolSupport::log(tag + QStringLiteral("chapter artwork FAILED (non-fatal): ")
                                 + QString::fromUtf8(e.what()));
    }
}
