#pragma once

#include "export/ChapterInfo.h"
#include "mp4/MP4BoxIO.h"
#include "mp4/MP4MoovReader.h"
#include "export/tags/MetadataWritingService.h"
#include "import/tags/CoverImageSanitizer.h"
#include "import/tags/MetadataItem.h"
#include "import/tags/MetadataSanitizer.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

class BinaryResolver;
class CancellationToken;
class Mp4ChangeRecord;

// The book's tag set turned into what the writing passes need: the mp4tags
// options (flag and cleaned value alternating, the file path not included), a
// cleaned cover in a temporary file (whoever receives the record removes it),
// the language as written by the user, and the item-list atoms the service
// writes itself ("©des", "©mvn", "©mvi", "©pub"), in the order found.
struct MetadataArgsResult {
    QStringList args;
    std::optional<QString> coverFile;
    std::optional<QString> language;
    QList<std::pair<QString, QString>> ffmpegMetadata;
};
using AnyMetadataArgsResult = MetadataArgsResult;

// Writes a book's tags, chapters and cover into built MP4 files with the
// project's own mp4tags, mp4art and mp4chaps on one private working copy
// ("metawrite-<UUID>" in the temporary folder), its own item-list atoms, the
// chapter-image track, and an ffmpeg stream-copy route for xHE-AAC files and
// very large fresh builds. The book is changed only by the final put-back.
class DefaultMetadataWritingService : public MetadataWritingService {
public:
    using Item = std::pair<QString, QString>; // (key, value)

    // Puts a finished file in the place of `destination` (the new file is
    // consumed). `existingRollback` names a complete copy of the destination
    // that already exists (none: the replacer keeps its own restore copy).
    using FileReplacer = std::function<void(const QString& destination, const QString& replacement,
                                            const std::optional<QString>& existingRollback,
                                            const CancellationToken* token)>;

    struct Hooks {
        FileReplacer replace;                              // default: an atomic replacement
        std::function<bool(const QString&)> isXHEAACFile;  // default: the media library's answer
    };

    // The identifier of a "©nam" item that holds a chapter's title (the title
    // of a per-chapter file): cleaned as chapter titles are, its inner spaces kept.
    static inline const QString chapterSongNameIdentifier = QStringLiteral("itsk/%A9nam#chapter");

    // Fresh-export files of this size or more take the large-book route.
    static constexpr qint64 largeBookBytes = 629'145'600;

    DefaultMetadataWritingService();
    explicit DefaultMetadataWritingService(const BinaryResolver& resolver, Hooks hooks = {});

    // A fresh export's file belongs to the build alone, so the tools may work
    // on it where it stands: no working copy, no put-back. Off by default.
    void setFreshBuildsInPlace(bool inPlace) { m_freshBuildsInPlace = inPlace; }
    // Such a file gets its tags, cover and chapters in one edit of its moov
    // in this process, where the tools would write it five times; off, the
    // tools do it as for every other file. On by default.
    void setOneEditForFreshBuilds(bool oneEdit) { m_oneEditForFreshBuilds = oneEdit; }
    bool freshBuildsInPlace() const { return m_freshBuildsInPlace; }
    bool oneEditForFreshBuilds() const { return m_oneEditForFreshBuilds; }
    // Any other book (an update in place) gets its tags, cover and chapters
    // in one edit of its moov where it stands, proven as the tools prove
    // theirs; off, it takes the tools' road over a working copy. On by default.
    void setOneEditInPlace(bool oneEdit) { m_oneEditInPlace = oneEdit; }

    MetadataSanitizer sanitizer;
    CoverImageSanitizer imageSanitizer;

    // MetadataWritingService
    void writeChapters(const QList<ChapterInfo>& chapters, const QString& path) override;
    void writeMetadataAndChapters(const QList<MetadataItem>& items, const QList<ChapterInfo>& chapters,
                                  const QString& path, bool isFreshExport,
                                  const CancellationToken* cancelToken) override;
    void writeMetadataAndChaptersFromBackup(const QList<MetadataItem>& items, const QList<ChapterInfo>& chapters,
                                            const QString& path, bool isFreshExport,
                                            const CancellationToken* cancelToken,
                                            const std::optional<QString>& sessionBackup) override;
    // The one edit where the book stands, recorded in `backup`; the tools'
    // road, with `backup` a whole copy, where the one edit declines.
    void writeMetadataAndChaptersRecorded(const QList<MetadataItem>& items, const QList<ChapterInfo>& chapters,
                                          const QString& path, const CancellationToken* cancelToken,
                                          const QString& backup) override;

    // The three writers with every argument.
    void writeChapters(const QList<ChapterInfo>& chapters, const QString& path, const CancellationToken* cancelToken,
                       const std::optional<QString>& sessionBackup);
    void writeMetadata(const QList<MetadataItem>& items, const QString& path, bool isFreshExport,
                       const CancellationToken* cancelToken, const std::optional<QString>& sessionBackup);
    void writeMetadataAndChapters(const QList<MetadataItem>& items, const QList<ChapterInfo>& chapters,
                                  const QString& path, bool isFreshExport, const CancellationToken* cancelToken,
                                  const std::optional<QString>& sessionBackup);

    // The items as mp4tags options, cover file, language and own atoms.
    // Throws only when the cover file cannot be written.
    MetadataArgsResult buildMetadataArgs(const QList<MetadataItem>& items) const;
    AnyMetadataArgsResult buildAnyMetadataArgs(const QList<MetadataItem>& items) const;
    // Removes the record's temporary cover file, ignoring every error.
    static void removeCoverTempFile(const AnyMetadataArgsResult& result, const QString& logTag);

    // The file the working copy is made from: the session backup when it is
    // a different file of the same non-zero size as the book, else the book.
    static QString workingCopySource(const QString& path, const std::optional<QString>& sessionBackup);
    // Seconds a tool may run on a file of `bytes`: one minute per 150 MiB,
    // at least 300, at most 1,800 locally and 5,400 on network volumes.
    static double toolTimeoutSeconds(qint64 bytes, bool localVolume);

    // The chapter text the chapter tool imports: "HH:MM:SS.mmm title\n" per
    // chapter (times truncated, hours unbounded, negative or non-finite
    // starts written as 0).
    QString makeChaptersText(const QList<ChapterInfo>& chapters) const;
    // A fresh build's tags, cover, both chapter lists, chapter pictures,
    // language and own atoms made on its moov in memory and written with one
    // commit, where the tools would write it five times. False, with the
    // file as it was, when this file needs the tools' road (xHE-AAC, a moov
    // this code cannot read, a cover or chapter list the tools would refuse
    // or mend, a failed write).
    // The muxer's room at the front of a fresh build, cleared for the
    // finished moov before the tools write theirs behind the media.
    static void parkMuxedRoom(const QString& path);
    // Lays a working copy out moov first again when the original was so.
    static void keepFastStart(const QString& original, const QString& workingCopy);
    bool writeFreshBuildInOneEdit(const QList<MetadataItem>& items, const QList<ChapterInfo>& chapters,
                                  const QString& path, const CancellationToken* cancelToken);
    // The same one edit for a fresh build or any other book. Another book is
    // opened and checked as the tools open theirs, its write proven as theirs
    // are, and left untouched when it already holds what the edit writes;
    // what the tools would refuse is refused with their words
    // (MetadataWritingError::mp4tagsFailed), the book unchanged. Empty
    // `items` leave the tags and cover, empty `chapters` the chapter lists.
    // With a `record` (a book of another run), every byte the write replaces
    // is added to it first.
    bool writeInOneEdit(const QList<MetadataItem>& items, const QList<ChapterInfo>& chapters, const QString& path,
                        bool isFreshExport, const CancellationToken* cancelToken, Mp4ChangeRecord* record = nullptr);
    // Adds the chapter-image track to `path`; never throws, only logs.
    void writeChapterArtwork(const QList<ChapterInfo>& chapters, const std::optional<QString>& coverFile,
                             const QString& path, const CancellationToken* cancelToken) const;

    // The ffmpeg stream-copy route for xHE-AAC files ("USAC") and very large
    // fresh builds ("LargeBook").
    void runFFmpegMetadataPass(const QList<MetadataItem>& items, const QList<ChapterInfo>& chapters,
                               const QString& path, bool faststart, bool writeOwnAtoms, const QString& label,
                               const CancellationToken* cancelToken, const std::optional<QString>& sessionBackup);
    void runFFmpegCopyPass(const QString& input, const QString& metadataFile, const QString& output, bool hasTags,
                           bool hasChapters, const std::optional<QString>& language, bool faststart,
                           const QString& label, const QString& logTag, const CancellationToken* cancelToken);

    // The FFMETADATA1 file of the ffmpeg route.
    static QString makeFFMetadataFile(const QStringList& args, const QList<ChapterInfo>& chapters,
                                      double bookDuration);
    static std::optional<QString> ffmetadataKey(const QString& flag);
    static QString escapeFFMetadataValue(const QString& value);
    static QString stripControlCharacters(const QString& text);
    static double resolveBookDuration(const QString& path, const QList<ChapterInfo>& chapters);
    // The tags ffmpeg's MP4 muxer does not write (sort forms, encoded-by,
    // encoding tool), as item-list atoms taken from mp4tags options.
    static QList<Item> itemsFfmpegDrops(const QStringList& args);

    // Own item-list atoms: "©des" (description), "©mvn"/"©mvi" (series),
    // "©pub" (publisher) and the language atoms, in one moov edit when the
    // moov is the last box and through the whole file otherwise.
    static QByteArray makeTextItemAtom(const QByteArray& code, const QString& value);
    // Edits `buffer` along `path` (last step `ilst`); returns the size change.
    static qint64 insertCustomAtoms(const QList<Item>& items, QByteArray& buffer, const QList<BoxRef>& path);
    static void writeCustomAtomsInMoov(const QList<Item>& items, const MP4MoovReader::MoovBuffer& moov,
                                       const QString& path);
    static void writeCustomAtomsInFile(const QList<Item>& items, const QString& path);
    static void writeCustomAtoms(const QList<Item>& items, const QString& path);
    // The language and own atoms made on a moov held in memory; true when it changed.
    static bool editLanguageAndCustomAtoms(const std::optional<QString>& language, const QList<Item>& items,
                                           QByteArray& moov);
    // The ISO 639-2 code written for a language ("und" for none given).
    static std::optional<QString> languageCode(const QString& language);
    static void writeLanguageAndCustomAtoms(const std::optional<QString>& language, const QList<Item>& items,
                                            const QString& path);

private:
    // The tools' road of writeMetadataAndChapters(), after the one edit in
    // place declined or was not asked for.
    void writeWithTools(const QList<MetadataItem>& items, const QList<ChapterInfo>& chapters, const QString& path,
                        bool isFreshExport, const CancellationToken* cancelToken,
                        const std::optional<QString>& sessionBackup);
    void runChapterPasses(const QString& mp4chaps, const QString& workingCopy,
                          const CancellationToken* cancelToken) const;
    void runTags(const QString& mp4tags, const MetadataArgsResult& tags, const QString& workingCopy,
                 const CancellationToken* cancelToken) const;
    // Removes the old cover (unless a fresh export gets a new one anyway) and
    // adds the new one, with the ffmpeg re-mux as fallback; `retagWith` names
    // mp4tags when the restored backup predates the tags. An empty `backup`
    // means none was taken: the fallback starts from the file as it stands
    // (a failed tool run leaves it unchanged).
    void replaceCover(const QString& mp4art, const MetadataArgsResult& tags, const QString& workingCopy,
                      const QString& backup, bool isFreshExport, const std::optional<QString>& retagWith,
                      const CancellationToken* cancelToken) const;
    // Throws ExportError::corruptedSourceRequiresTranscode when the media
    // library cannot read the copy or finds no duration in it.
    void checkReadable(const QString& workingCopy) const;

    const BinaryResolver& m_resolver;
    Hooks m_hooks;
    bool m_ownXHEAACCheck = false;   // no hook given: the file's own sample description answers
    bool m_freshBuildsInPlace = false;
    bool m_oneEditForFreshBuilds = true;
    bool m_oneEditInPlace = true;
};
