/*
 * Hands each call on to a shared writer or a static builder and keeps no state between calls
 * beyond the two writers. A caller turns a book into items with makeItems first and passes them to
 * one of the item writers, while writeTags takes the book itself. Nothing is caught here, so a
 * failed or cancelled write reaches the caller as the exception the writer threw.
 */
#include "export/tags/DefaultInPlaceMetadataWriting.h"

#include "export/tags/MP4MetadataItemBuilder.h"
#include "export/tags/MetadataSortKeys.h"

DefaultInPlaceMetadataWriting::DefaultInPlaceMetadataWriting()
    : DefaultInPlaceMetadataWriting(std::make_shared<DefaultMetadataWritingService>(),
                                    std::make_shared<MP3MetadataWritingService>())
{
}

// Both pointers must be non-null: the write methods dereference them unchecked.
DefaultInPlaceMetadataWriting::DefaultInPlaceMetadataWriting(std::shared_ptr<DefaultMetadataWritingService> service,
                                                             std::shared_ptr<MP3MetadataWritingService> tagWriter)
    : m_service(std::move(service)), m_tagWriter(std::move(tagWriter))
{
}

QList<MetadataItem> DefaultInPlaceMetadataWriting::makeItems(const BookMetadata& metadata)
{
    return MP4MetadataItemBuilder::makeItems(metadata, ExportSettings::defaults());
}

QString DefaultInPlaceMetadataWriting::sortAlbum(const BookMetadata& metadata)
{
    return MetadataSortKeys::sortAlbum(metadata);
}

// The backup replaces the book as source of the working copy only when their sizes match; an edit
// made in place does not read it.
void DefaultInPlaceMetadataWriting::writeMetadataAndChaptersFromBackup(
    const QList<MetadataItem>& items, const QList<ChapterInfo>& chapters, const QString& path, bool isFreshExport,
    const CancellationToken* token, const std::optional<QString>& sessionBackup)
{
    m_service->writeMetadataAndChaptersFromBackup(items, chapters, path, isFreshExport, token, sessionBackup);
}

// An empty list leaves its part unwritten, and two empty lists leave the file untouched. Non-empty
// items without a cover drop the book's present one.
void DefaultInPlaceMetadataWriting::writeMetadataAndChapters(const QList<MetadataItem>& items,
                                                             const QList<ChapterInfo>& chapters, const QString& path,
                                                             bool isFreshExport, const CancellationToken* token)
{
    m_service->writeMetadataAndChapters(items, chapters, path, isFreshExport, token);
}

// Passes no token, so this write cannot be cancelled; an empty list returns before the file is
// touched.
void DefaultInPlaceMetadataWriting::writeChapters(const QList<ChapterInfo>& chapters, const QString& path)
{
    m_service->writeChapters(chapters, path);
}

void DefaultInPlaceMetadataWriting::writeTags(const BookMetadata& metadata, const QString& title, int trackNumber,
                                              int trackCount, const QString& path, int containerKind)
{
    m_tagWriter->writeMetadata(metadata, title, trackNumber, trackCount, path, containerKind);
}
