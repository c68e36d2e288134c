#pragma once

// What the in-place update needs of the tag writers: the book's MP4 item
// list, the metadata-writing service's passes over an MP4 file, and the
// ffmpeg tag writer of MP3, FLAC, Ogg Vorbis and AIFF files. The composition
// root hands in the application's shared writers; tests hand in fakes.

#include "export/ChapterInfo.h"
#include "export/replace/FileOperations.h"
#include "import/tags/MetadataItem.h"
#include "model/BookMetadata.h"

#include <QList>
#include <QString>

#include <optional>

class CancellationToken;

class InPlaceMetadataWriting {
public:
    virtual ~InPlaceMetadataWriting() = default;

    // The MP4 item list of a book, built with the default export settings.
    virtual QList<MetadataItem> makeItems(const BookMetadata& metadata) = 0;
    // The sort-album text of a book.
    virtual QString sortAlbum(const BookMetadata& metadata) = 0;

    // Tags, cover and chapters into one working copy of the MP4 file, put in
    // place safely; cloned from `sessionBackup` when it is a complete copy.
    // Throws ExportError::corruptedSourceRequiresTranscode when the container
    // has to be normalised first, ExportError::cancelled, or a tool error.
    virtual void writeMetadataAndChaptersFromBackup(const QList<MetadataItem>& items,
                                                    const QList<ChapterInfo>& chapters, const QString& path,
                                                    bool isFreshExport, const CancellationToken* token,
                                                    const std::optional<QString>& sessionBackup) = 0;
    // The same for an update with its backup at `backup` (an empty file
    // taken for it): what the write replaces is recorded there, or, where
    // the write replaces the whole file, a whole copy is made there first.
    // The default makes the copy and writes as
    // writeMetadataAndChaptersFromBackup() does.
    virtual void writeMetadataAndChaptersRecorded(const QList<MetadataItem>& items, const QList<ChapterInfo>& chapters,
                                                  const QString& path, const CancellationToken* token,
                                                  const QString& backup)
    {
        copyFileContents(backup, path);
        writeMetadataAndChaptersFromBackup(items, chapters, path, false, token, backup);
    }
    // The same without a backup (used on a normalised copy).
    virtual void writeMetadataAndChapters(const QList<MetadataItem>& items, const QList<ChapterInfo>& chapters,
                                          const QString& path, bool isFreshExport,
                                          const CancellationToken* token) = 0;
    // The chapter list alone.
    virtual void writeChapters(const QList<ChapterInfo>& chapters, const QString& path) = 0;

    // Tags and cover of an MP3 (kind 0), FLAC (2), Ogg Vorbis (3) or AIFF (4)
    // file through ffmpeg; replaces the file safely.
    virtual void writeTags(const BookMetadata& metadata, const QString& title, int trackNumber, int trackCount,
                           const QString& path, int containerKind) = 0;
};
