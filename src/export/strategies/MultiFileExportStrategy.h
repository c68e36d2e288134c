#pragma once

// Builds a book as one MP3 or M4A file per chapter inside an output folder,
// with "cover.jpg" beside them when the book has a cover. A chapter that is
// one whole source file already fit for the output is stream-copied with
// fresh tags; every other chapter is encoded. Chapters run in parallel, at
// most the worker count at a time. The new set (chapters and cover) is
// written into a hidden folder and swapped in as a unit (FileSetCommit): a
// failed, cancelled or killed build leaves the folder's earlier files as
// they were, and files that are not the set's are never touched.

#include "export/encoding/BaseExportStrategy.h"
#include "export/encoding/ChapterInput.h"
#include "export/service/ExportContext.h"
#include "model/ExportSettings.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class BinaryResolver;
class FFmpegAudioEncoder;
class FFmpegCancellationToken;
class MetadataWritingService;

class MultiFileExportStrategy : public BaseExportStrategy, public ExportStrategy {
public:
    // One chapter file of the build.
    struct ChapterTask {
        qint64 index = 0;        // 0-based position of the chapter in the book
        qint64 chapterIndex = 1; // 1-based chapter number
        Bookmark bookmark;
        ChapterInput chapterInput;
        QUrl outputURL;
        bool canPassthrough = false; // the one source file is copied, not encoded
        double duration = 0;         // sum of the chapter's track durations
    };

    MultiFileExportStrategy(std::shared_ptr<MetadataWritingService> metadataService,
                            std::shared_ptr<FFmpegAudioEncoder> encoder);
    MultiFileExportStrategy(std::shared_ptr<MetadataWritingService> metadataService,
                            std::shared_ptr<FFmpegAudioEncoder> encoder, const BinaryResolver& tools);

    void run(const ExportContext& context) override;

    // ---- planning -------------------------------------------------------
    // One encode unit per bookmark, in order. A chapter made of several
    // tracks of one file with a start offset or a duration is a stretch of
    // that file: one segment per track.
    static QList<ChapterInput> makeChapterInputs(const QList<Bookmark>& bookmarks);
    // One task per chapter with a free output name; throws
    // ExportError::validationFailed when a chapter finds no free name.
    static QList<ChapterTask> planChapterTasks(const ExportContext& context, const QList<ChapterInput>& inputs,
                                               const QList<Track>& allTracks, const QUrl& outputFolder,
                                               OutputFormat format);
    // Why a chapter is encoded and not copied as it is: it is not the whole
    // of one file (a part of one, or several); its file holds another kind
    // of audio than the output; its bit rate is above the target (plus a
    // tenth) or not known; it has more channels than the book is made with
    // (`channels`, see FFmpegAudioEncoder::bookChannels), and is mixed down.
    enum class CopyRefusal { notOneWholeFile, otherFormat, bitRate, channels };
    // A file's length in seconds (ChapterTiming::measuredDuration unless given).
    using FileSeconds = std::function<double(const QUrl&)>;
    static std::optional<CopyRefusal> copyRefusal(const ChapterInput& input, OutputFormat format, int targetKbps,
                                                  const QList<Track>& allTracks,
                                                  ChannelSetting channels = ChannelSetting::automatic,
                                                  const FileSeconds& fileSeconds = {});
    static bool canPassthroughChapter(const ChapterInput& input, OutputFormat format, int targetKbps,
                                      const QList<Track>& allTracks,
                                      ChannelSetting channels = ChannelSetting::automatic,
                                      const FileSeconds& fileSeconds = {})
    {
        return !copyRefusal(input, format, targetKbps, allTracks, channels, fileSeconds);
    }
    // A chapter's title as its file carries it: cleaned as every chapter
    // title is (its spaces at either end gone, those inside kept); one that
    // cleans to nothing is "Chapter <n>".
    static QString chapterFileTitle(int chapterNumber, const QString& title);
    // "%02d - <sanitised title>.<ext>" of the chapter's file title.
    static QString chapterFileName(int chapterNumber, const QString& title, OutputFormat format);
    // Parallel jobs: the worker count, at most 3 when more than three
    // chapters are cut out of one single source file.
    static int chapterWorkerCount(int workerCount, const QList<ChapterInput>& inputs);

    // ---- chapter tasks --------------------------------------------------
    // Runs every task, at most `workerCount` at once; blocks until all have
    // ended. Returns the errors of the failed tasks in the order they failed.
    QList<std::exception_ptr> runChapterTasks(const QList<ChapterTask>& tasks, const ExportContext& context,
                                              int workerCount, int chapterCount, const QList<Track>& allTracks,
                                              OutputFormat format, const std::optional<QString>& sharedCoverFile);
    // Weighted export progress of the tasks (0.05 … 0.95) and its phase.
    struct ProgressMerge {
        QHash<qint64, double> weights;
        QHash<qint64, double> byTask;
        double completed = 0;
        int chapterCount = 1;
        static ProgressMerge forTasks(const QList<ChapterTask>& tasks, int chapterCount);
        // Records a task's fraction; returns the export's fraction.
        double update(qint64 index, double fraction);
        static bool isFinishingPhase(double completed) { return completed > 0.85; }
    };

    // "m:ss" below an hour, else "h:mm:ss" (fraction dropped).
    static QString formatClock(double seconds);

    // ---- chapter copies -------------------------------------------------
    void copyMP3Chapter(const QUrl& source, const QUrl& output, const QString& title, int number, int count,
                        const BookMetadata& metadata, const std::optional<QString>& coverFile,
                        const std::shared_ptr<const CancellationToken>& cancelToken);
    void copyM4AChapter(const QUrl& source, const QUrl& output, const QString& title, int number, int count,
                        const BookMetadata& metadata, const QString& sortAlbum, const std::optional<QString>& sortArtist,
                        const std::shared_ptr<const CancellationToken>& cancelToken);
    static QStringList mp3CopyArguments(const QString& source, const QString& output, const QString& title, int number,
                                        int count, const BookMetadata& metadata,
                                        const std::optional<QString>& coverFile);
    static QStringList m4aCopyArguments(const QString& source, const QString& output, const QString& title, int number,
                                        int count, const BookMetadata& metadata);

    // ---- M4A finalizing -------------------------------------------------
    // Cover, extended tags and language of every M4A chapter file.
    void finalizeM4AFiles(const QList<ChapterTask>& tasks, const ExportContext& context);
    void finalizeM4AFile(const ChapterTask& task, const ExportContext& context, const QString& workFolder,
                         const std::optional<QByteArray>& cover, bool needsTags, const std::optional<QString>& language,
                         const std::optional<QString>& languageCode, const QString& sortAlbum,
                         const std::optional<QString>& sortArtist);

private:
    void runChapterTask(const ChapterTask& task, const ExportContext& context, int chapterCount,
                        const QList<Track>& allTracks, OutputFormat format,
                        const std::optional<QString>& sharedCoverFile, const QString& sortAlbum,
                        const std::optional<QString>& sortArtist, const std::function<void(double)>& progress);
    void runCopy(const QStringList& arguments, const std::shared_ptr<const CancellationToken>& cancelToken,
                 const QString& failure);

    std::shared_ptr<FFmpegAudioEncoder> m_encoder;
    const BinaryResolver& m_tools;
};
