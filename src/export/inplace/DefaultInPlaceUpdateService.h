#pragma once

// Writes a book's tags, chapter titles and cover into its existing output
// without re-encoding: one file (M4B, M4A, MP3, FLAC, Ogg Vorbis, AIFF) or one
// file per chapter. Every file is backed up first; the backup (a file, or the
// session folder of a per-file update) is returned so the caller can roll the
// update back later or discard it.

#include "export/ChapterInfo.h"
#include "export/inplace/InPlaceEligibility.h"
#include "export/inplace/InPlaceMetadataWriting.h"
#include "export/strategies/OutOfSpace.h"
#include "import/tags/MetadataItem.h"
#include "model/BookMetadata.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class CancellationToken;
class FileOperations;

enum class InPlaceUpdatePhase : std::uint8_t {
    creatingBackup = 0,
    writingMetadata = 1,
    writingChapters = 2,
    writingCover = 3,
    completed = 4,
};

// The text the export window shows for a phase.
QString inPlaceUpdatePhaseText(InPlaceUpdatePhase phase);

// The number of in-place updates in progress (the quit check warns while it is above 0).
class InPlaceWriteCounter {
public:
    static int value();
    static void increment();
    static void decrement(); // never below 0
};

using InPlaceProgress = std::function<void(double fraction, InPlaceUpdatePhase phase)>;

class InPlaceUpdateService {
public:
    virtual ~InPlaceUpdateService() = default;
    // Returns the backup to keep. Throws InPlaceUpdateError, ExportError::cancelled,
    // SafeFileReplace::WriteInterruptedError or a file error.
    virtual QString updateMetadata(const InPlaceUpdateMode& mode, const BookMetadata& metadata,
                                   const QList<ChapterInfo>& chapters, const CancellationToken& token,
                                   const InPlaceProgress& progress) = 0;
};

class DefaultInPlaceUpdateService : public InPlaceUpdateService {
public:
    // What a put-back after a cancel achieved.
    struct PutBackOutcome {
        std::exception_ptr interrupted; // the first SafeFileReplace::WriteInterruptedError met
        bool allRestored = true;
    };

    // With no writers, the application's own (a new metadata-writing service
    // putting files back through safe replacement).
    explicit DefaultInPlaceUpdateService(std::shared_ptr<InPlaceMetadataWriting> writing = nullptr,
                                         FileOperations* files = nullptr);

    QString updateMetadata(const InPlaceUpdateMode& mode, const BookMetadata& metadata,
                           const QList<ChapterInfo>& chapters, const CancellationToken& token,
                           const InPlaceProgress& progress) override;

    // One M4B (or single M4A) file: tags, cover and chapter list.
    void writeM4BMetadata(const QString& path, const BookMetadata& metadata, const QList<ChapterInfo>& chapters,
                          const std::optional<QString>& restoreSource, const CancellationToken& token,
                          const InPlaceProgress& progress);
    // One per-chapter M4A file, tagged as track `trackNumber` of `trackCount`.
    void writePerFileM4A(const QString& path, const BookMetadata& metadata, const QString& chapterTitle,
                         int trackNumber, int trackCount, const std::optional<QByteArray>& artwork,
                         const std::optional<QString>& restoreSource, const CancellationToken& token);
    // The fallback for a container the tools cannot edit: ffmpeg copies the
    // audio into a clean container, the tag writers write the items and
    // chapters, and the result replaces the file safely.
    void writeM4BMetadataViaFFmpeg(const QString& path, const QList<MetadataItem>& metadataItems,
                                                 const QList<ChapterInfo>& chapters,
                                                 const std::optional<QString>& restoreSource,
                                                 const CancellationToken& token);
    // Writes the items and chapters into an MP4 file with our tools, or, when
    // its container is one they cannot edit, through the ffmpeg fallback. A
    // failure is told as a metadata write failure; a full disk with its
    // figures (`pictureBytes`: the new pictures' share of the room needed).
    void writeMp4Items(const QString& path, const QList<MetadataItem>& items, const QList<ChapterInfo>& chapters,
                       const std::optional<QString>& restoreSource, const CancellationToken& token,
                       qint64 pictureBytes);
    // The per-file batch.
    QString updateMultipleFiles(const QList<InPlaceUpdateMode::FileUpdate>& files, const BookMetadata& metadata,
                                const CancellationToken& token, const InPlaceProgress& progress);
    PutBackOutcome putBackAfterCancel(const QList<InPlaceUpdateMode::FileUpdate>& files,
                                      const QList<QString>& backups, int n);

    // Overwrites the cover image file in `folder` (never creates one). Never fails.
    void updateExternalCover(const QString& folder, const QByteArray& cover);

    static bool isCancellation(const std::exception_ptr& error);
    static std::exception_ptr findWriteInterruption(const std::exception_ptr& error);

    // The "trkn" value: 00 00, number (2 bytes), count (2 bytes), 00 00.
    static QByteArray trackNumberBytes(int number, int count);
    static MetadataItem makeAlbumItem(const QString& album);
    static MetadataItem makeTextItem(const QString& key, const QString& value);
    static MetadataItem makeTrackNumberItem(int number, int count);
    // The track number and total that a file's own tags state ("trkn",
    // "TRCK", "TRACKNUMBER"); none when they state none.
    static std::optional<std::pair<int, int>> trackOfFile(const QString& path);
    // The item list of a per-chapter file: the book's items with the chapter's title
    // (and artwork) and its sort title, the book title as album, its sort
    // album and the track number.
    QList<MetadataItem> perFileItems(const BookMetadata& metadata, const QString& chapterTitle, int trackNumber,
                                     int trackCount, const std::optional<QByteArray>& artwork);

    // Backups (see InPlaceBackups).
    QString createBackup(const QString& path, const std::optional<QString>& sessionFolder);
    // The backup of an MP4 file the update edits where it stands: a record
    // of what the edit replaces, filled while it writes.
    QString createChangeRecord(const QString& path, const std::optional<QString>& sessionFolder);
    QString createSessionFolder();
    static void purgeOldBackups();
    static void purgeBackups(const QString& folder, qint64 maxAgeSeconds);
    static void removeBackup(const QString& path);

    // "unknown", "failed", "cancelled" or "status=<n>" for the fallback's ffmpeg outcome.
    static QString exportStatusDescription(int status);

    // The ffmpeg the fallback runs (none: the one the wrapper finds itself).
    void setFFmpegPath(const std::optional<QString>& path) { m_ffmpegPath = path; }

    // The ffmpeg tag writer's container kind: 0 mp3, 2 flac, 3 oggVorbis, 4 aiff (1 for MP4).
    static int tagContainerKind(InPlaceSourceFormat format);

    // A place a write needs room in, and how much.
    using SpaceNeed = OutOfSpace::Need;
    // A write refused for want of room, told as the export's out-of-space
    // error: the first of `needs` whose volume has less free than it needs
    // (else the first), with both figures. Any other error comes back as it is.
    static std::exception_ptr withSpaceFigures(const std::exception_ptr& error, const QList<SpaceNeed>& needs);
    // The same for the write of a new version of `path` carrying `pictureBytes`
    // of new pictures: the file's own folder, then the work area.
    static std::exception_ptr writeFailure(const std::exception_ptr& error, const QString& path, qint64 pictureBytes);
    // The bytes of the cover and chapter pictures an update writes.
    static qint64 pictureBytes(const BookMetadata& metadata, const QList<ChapterInfo>& chapters);

private:
    static void report(const InPlaceProgress& progress, double fraction, InPlaceUpdatePhase phase);
    FileOperations& files() const;
    std::shared_ptr<InPlaceMetadataWriting> m_writing;
    FileOperations* m_files;
    std::optional<QString> m_ffmpegPath;
};
