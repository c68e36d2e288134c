/*
 * Lets the in-place update reach its tag writing through the InPlaceMetadataWriting interface, so
 * its caller depends on neither writer. The MP4 calls take prepared items and chapters and go to
 * one service; writeTags goes to the other with the book's metadata and track position.
 */
#pragma once

#include "export/inplace/InPlaceMetadataWriting.h"
#include "export/tags/DefaultMetadataWritingService.h"
#include "export/tags/MP3MetadataWritingService.h"

#include <memory>

// The in-place update's tag writers: the M4B item list with the default
// export settings, the metadata-writing service for MP4 files and the ffmpeg
// tag writer for the other kinds.
class DefaultInPlaceMetadataWriting : public InPlaceMetadataWriting {
public:
    DefaultInPlaceMetadataWriting();
    // Takes ready-made writers, which may be shared with other owners; the default constructor
    // delegates here with new ones.
    DefaultInPlaceMetadataWriting(std::shared_ptr<DefaultMetadataWritingService> service,
                                  std::shared_ptr<MP3MetadataWritingService> tagWriter);

    QList<MetadataItem> makeItems(const BookMetadata& metadata) override;
    QString sortAlbum(const BookMetadata& metadata) override;
    // With std::nullopt as the backup this does the same as writeMetadataAndChapters.
    void writeMetadataAndChaptersFromBackup(const QList<MetadataItem>& items, const QList<ChapterInfo>& chapters,
                                            const QString& path, bool isFreshExport, const CancellationToken* token,
                                            const std::optional<QString>& sessionBackup) override;
    void writeMetadataAndChapters(const QList<MetadataItem>& items, const QList<ChapterInfo>& chapters,
                                  const QString& path, bool isFreshExport, const CancellationToken* token) override;
    // Replaces chapters without needing an item list, so tags are not rebuilt.
    void writeChapters(const QList<ChapterInfo>& chapters, const QString& path) override;
    void writeTags(const BookMetadata& metadata, const QString& title, int trackNumber, int trackCount,
                   const QString& path, int containerKind) override;

private:
    // Shared ownership keeps the writer alive as long as this object, even if the creator lets go
    // of it.
    std::shared_ptr<DefaultMetadataWritingService> m_service;
    std::shared_ptr<MP3MetadataWritingService> m_tagWriter;
};
