#pragma once

// The in-place update's writers over the application's own: the MP4 item
// builder with the default export settings, the metadata-writing service
// (whose put-back goes through safe replacement), and the ffmpeg tag writer
// of MP3, FLAC, Ogg Vorbis and AIFF files, handed in as a function.

#include "export/inplace/InPlaceMetadataWriting.h"
#include "export/tags/MetadataWritingService.h"

#include <functional>
#include <memory>

class MetadataWritingInPlaceAdapter : public InPlaceMetadataWriting {
public:
    using TagWriter = std::function<void(const BookMetadata& metadata, const QString& title, int trackNumber,
                                         int trackCount, const QString& path, int containerKind)>;

    // With no service, a DefaultMetadataWritingService whose put-back is safe replacement;
    // with no tag writer, the ffmpeg tag writer of MP3, FLAC, Ogg Vorbis and AIFF files.
    explicit MetadataWritingInPlaceAdapter(std::shared_ptr<MetadataWritingService> service = nullptr,
                                           TagWriter tagWriter = {});

    // A DefaultMetadataWritingService over the shared tool resolver, putting files back through SafeFileReplace.
    static std::shared_ptr<MetadataWritingService> makeDefaultService();

    const std::shared_ptr<MetadataWritingService>& service() const { return m_service; }
    void setTagWriter(TagWriter writer) { m_tagWriter = std::move(writer); }

    QList<MetadataItem> makeItems(const BookMetadata& metadata) override;
    QString sortAlbum(const BookMetadata& metadata) override;
    void writeMetadataAndChaptersFromBackup(const QList<MetadataItem>& items, const QList<ChapterInfo>& chapters,
                                            const QString& path, bool isFreshExport, const CancellationToken* token,
                                            const std::optional<QString>& sessionBackup) override;
    void writeMetadataAndChaptersRecorded(const QList<MetadataItem>& items, const QList<ChapterInfo>& chapters,
                                          const QString& path, const CancellationToken* token,
                                          const QString& backup) override;
    void writeMetadataAndChapters(const QList<MetadataItem>& items, const QList<ChapterInfo>& chapters,
                                  const QString& path, bool isFreshExport, const CancellationToken* token) override;
    void writeChapters(const QList<ChapterInfo>& chapters, const QString& path) override;
    void writeTags(const BookMetadata& metadata, const QString& title, int trackNumber, int trackCount,
                   const QString& path, int containerKind) override;

private:
    std::shared_ptr<MetadataWritingService> m_service;
    TagWriter m_tagWriter;
};
