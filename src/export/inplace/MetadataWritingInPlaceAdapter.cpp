/*
 * Joins the in-place update's writing interface to the application's writers. MP4 work goes to the
 * metadata-writing service, while the tags of other formats go to a function that the constructor
 * or setTagWriter() supplies. Items and sort text come from static helpers, so they depend on
 * neither. The methods add no handling of their own: arguments pass through unchanged, and errors
 * from the writers reach the caller as they were thrown.
 */
#include "export/inplace/MetadataWritingInPlaceAdapter.h"

#include "export/tags/DefaultMetadataWritingService.h"
#include "export/tags/MP4MetadataItemBuilder.h"
#include "import/tags/MetadataSortKeys.h"
#include "export/tags/MP3MetadataWritingService.h"
#include "media/BinaryResolver.h"
#include "model/ExportSettings.h"

#include <stdexcept>

namespace inplaceadapter_detail {

// The default export settings, normalised once; their cover size and quality decide how covers are processed.
const ExportSettings& defaultSettings()
{
    // A function-local static is set up on first use, once even when several threads arrive
    // together, and lives until the program ends, so the returned reference can be kept.
    static const ExportSettings settings = [] {
        ExportSettings s;
        s.normalize();
        return s;
    }();
    return settings;
}

} // namespace inplaceadapter_detail

// Either argument may be left empty, and a default then takes its place. After construction
// m_service is never null, so the forwarding methods use it without a check.
MetadataWritingInPlaceAdapter::MetadataWritingInPlaceAdapter(std::shared_ptr<MetadataWritingService> service,
                                                             TagWriter tagWriter)
    : m_service(service ? std::move(service) : makeDefaultService()), m_tagWriter(std::move(tagWriter))
{
    if (!m_tagWriter) {
        // MP3, FLAC, Ogg Vorbis and AIFF files are tagged through ffmpeg.
        auto writer = std::make_shared<MP3MetadataWritingService>();
        // The lambda holds the writer by shared_ptr, so one writer lives as long as any copy of
        // the function does.
        m_tagWriter = [writer](const BookMetadata& metadata, const QString& title, int trackNumber, int trackCount,
                               const QString& path, int containerKind) {
            writer->writeMetadata(metadata, title, trackNumber, trackCount, path, containerKind);
        };
    }
}

std::shared_ptr<MetadataWritingService> MetadataWritingInPlaceAdapter::makeDefaultService()
{
    // The service's own put-back is the project's safe replacement.
    return std::make_shared<DefaultMetadataWritingService>(BinaryResolver::shared());
}

QList<MetadataItem> MetadataWritingInPlaceAdapter::makeItems(const BookMetadata& metadata)
{
    // The book's own export settings play no part here: two books with equal metadata get their
    // items under the same settings.
    return MP4MetadataItemBuilder::makeItems(metadata, inplaceadapter_detail::defaultSettings());
}

QString MetadataWritingInPlaceAdapter::sortAlbum(const BookMetadata& metadata)
{
    return MetadataSortKeys::sortAlbum(metadata);
}

void MetadataWritingInPlaceAdapter::writeMetadataAndChaptersFromBackup(const QList<MetadataItem>& items,
                                                                       const QList<ChapterInfo>& chapters,
                                                                       const QString& path, bool isFreshExport,
                                                                       const CancellationToken* token,
                                                                       const std::optional<QString>& sessionBackup)
{
    m_service->writeMetadataAndChaptersFromBackup(items, chapters, path, isFreshExport, token, sessionBackup);
}

// Overrides the inherited default, which would copy the whole file to the backup before every
// write. The service decides instead whether recording the replaced parts is enough.
void MetadataWritingInPlaceAdapter::writeMetadataAndChaptersRecorded(const QList<MetadataItem>& items,
                                                                     const QList<ChapterInfo>& chapters,
                                                                     const QString& path,
                                                                     const CancellationToken* token,
                                                                     const QString& backup)
{
    m_service->writeMetadataAndChaptersRecorded(items, chapters, path, token, backup);
}

// Takes no backup path, so it suits a file that can be thrown away, such as the fallback's
// normalised copy.
void MetadataWritingInPlaceAdapter::writeMetadataAndChapters(const QList<MetadataItem>& items,
                                                             const QList<ChapterInfo>& chapters, const QString& path,
                                                             bool isFreshExport, const CancellationToken* token)
{
    m_service->writeMetadataAndChapters(items, chapters, path, isFreshExport, token);
}

void MetadataWritingInPlaceAdapter::writeChapters(const QList<ChapterInfo>& chapters, const QString& path)
{
    m_service->writeChapters(chapters, path);
}

void MetadataWritingInPlaceAdapter::writeTags(const BookMetadata& metadata, const QString& title, int trackNumber,
                                              int trackCount, const QString& path, int containerKind)
{
    // The constructor always sets a writer, but setTagWriter() accepts an empty function. The
    // check turns that case into a readable error in place of std::bad_function_call.
    if (!m_tagWriter)
        throw std::runtime_error("No tag writer for this file format is available");
    // containerKind is handed on unchecked; the interface lists the values in use: 0, 2, 3 and 4.
    m_tagWriter(metadata, title, trackNumber, trackCount, path, containerKind);
}
