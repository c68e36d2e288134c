// Chapters that are one whole source file already fit for the output: the
// audio stream is copied and every tag is replaced by the book's.

#include "export/strategies/MultiFileExportStrategy.h"

#include "export/encoding/FFmpegAudioEncoder.h"
#include "export/encoding/FFmpegMetadataBuilder.h"
#include "mp4/FastStartRelocator.h"
#include "mp4/MP4LanguageAtomWriter.h"
#include "export/replace/SafeFileReplace.h"
#include "platform/ExportDiagnosticLogger.h"
#include "export/tags/MP4ToolServices.h"
#include "export/tags/Id3TagFinisher.h"
#include "import/tags/MetadataSortKeys.h"
#include "media/BinaryResolver.h"
#include "model/ExportError.h"
#include "model/TextHelpers.h"

#include <QFileInfo>

namespace chapter_copy_detail {

void log(const QString& line) { ExportDiagnosticLogger::shared().log(line); }

// An empty text counts as missing, just like no value.
bool present(const std::optional<QString>& value) { return value && !value->isEmpty(); }

// The tags every chapter copy carries first: title, "n/N", disc, album,
// artists, composer, date, genre, language, copyright.
QStringList commonTags(const QString& title, int number, int count, const BookMetadata& metadata)
{
    // These four arguments must stay first and stay four: mp3CopyArguments inserts its ID3 options
    // at fixed positions right behind them. Mapping metadata from -1 keeps ffmpeg from carrying
    // over the source's global tags.
    QStringList arguments{QStringLiteral("-c:a"), QStringLiteral("copy"), QStringLiteral("-map_metadata"),
                          QStringLiteral("-1")};
    FFmpegMetadataBuilder::appendCommonTags(arguments, title, number, count, metadata, true);
    return arguments;
}

// Must end the command, because ffmpeg applies options to the output file that follows them. The
// muxer is named outright, so the format does not depend on the output's extension, and an
// existing file is overwritten.
QStringList tail(const QString& muxer, const QString& output)
{
    return {QStringLiteral("-metadata"), QStringLiteral("encoding_tool=") + escapeFFmpegMetadata(EncodingToolTag::value()),
            QStringLiteral("-f"), muxer, QStringLiteral("-y"), output};
}

} // namespace chapter_copy_detail

QStringList MultiFileExportStrategy::mp3CopyArguments(const QString& source, const QString& output,
                                                      const QString& title, int number, int count,
                                                      const BookMetadata& metadata,
                                                      const std::optional<QString>& coverFile)
{
    using namespace FFmpegMetadataBuilder;
    // The order of the inputs fixes their numbers: the source is input 0 and the cover input 1,
    // which the "1:v" mapping below relies on.
    QStringList arguments{QStringLiteral("-i"), source};
    if (coverFile)
        arguments << QStringLiteral("-i") << *coverFile;
    arguments << FFmpegAudioEncoder::sourceAudioMap();
    // The picture is encoded as JPEG while the audio is still copied. The title and comment on the
    // video stream are how ffmpeg's MP3 muxer learns the picture's description and its type, the
    // front cover.
    if (coverFile)
        arguments << QStringLiteral("-map") << QStringLiteral("1:v") << QStringLiteral("-c:v") << QStringLiteral("mjpeg")
                  << QStringLiteral("-metadata:s:v") << QStringLiteral("title=Album cover")
                  << QStringLiteral("-metadata:s:v") << QStringLiteral("comment=Cover (front)");
    QStringList tags = chapter_copy_detail::commonTags(title, number, count, metadata);
    // ID3v2 and, for older players, an ID3v1 tag, as an encoded chapter carries them.
    tags.insert(4, QStringLiteral("-id3v2_version"));
    // Each insert goes one position further, so every option stays directly in front of its value.
    tags.insert(5, Id3TagFinisher::id3v2VersionArgument);
    tags.insert(6, QStringLiteral("-write_id3v1"));
    tags.insert(7, QStringLiteral("1"));
    arguments << tags;
    // The ID3 extras; a description is also the lyrics text.
    QStringList extra = id3ExtraArguments(metadata);
    if (chapter_copy_detail::present(metadata.description)) {
        // The search text has to be escaped just as in the argument list, or it is not found. In
        // that case the index is -1 and the lyrics go to the front of the extras.
        const qsizetype at = extra.indexOf(QStringLiteral("DESCRIPTION=") + escapeFFmpegMetadata(*metadata.description));
        QStringList lyrics;
        appendText(lyrics, "lyrics=", metadata.description);
        // Inserting from the last to the first at one fixed position keeps the order: for two
        // arguments a and b, b goes in first and a then lands before it.
        for (qsizetype i = lyrics.size() - 1; i >= 0; --i)
            extra.insert(at + 1, lyrics.at(i));
    }
    arguments << extra << sortTagArguments(title, metadata, MetadataContainer::mp3)
              << chapter_copy_detail::tail(QStringLiteral("mp3"), output);
    return arguments;
}

QStringList MultiFileExportStrategy::m4aCopyArguments(const QString& source, const QString& output,
                                                      const QString& title, int number, int count,
                                                      const BookMetadata& metadata)
{
    // ffmpeg presents embedded artwork as a video stream, so -vn leaves the source's own picture
    // out of the copy.
    QStringList arguments = QStringList{QStringLiteral("-i"), source} + FFmpegAudioEncoder::sourceAudioMap()
        + QStringList{QStringLiteral("-vn")};
    // The copy ends where the source's audio does, to the sample.
    arguments << chapter_copy_detail::commonTags(title, number, count, metadata)
              << FFmpegMetadataBuilder::mp4ExtraArguments(metadata)
              << FFmpegAudioEncoder::movieTimescaleArguments(FFmpegAudioEncoder::audioSampleRate(source))
              << chapter_copy_detail::tail(QStringLiteral("ipod"), output);
    return arguments;
}

// Throws on any unsuccessful result, with the runner's own error text or else the given one, so
// the steps after it in both callers work only on a completed copy. Without a cancel token the
// copy simply runs to its end.
void MultiFileExportStrategy::runCopy(const QStringList& arguments,
                                      const std::shared_ptr<const CancellationToken>& cancelToken,
                                      const QString& failure)
{
    // Polled by the runner, so a cancel stops the copy even though a copy
    // reports no progress.
    LinkedFFmpegCancellationToken token([cancelToken] { return cancelToken && cancelToken->isCancelled(); });
    const FFmpegResult result = m_encoder->run(arguments, 0, {}, token);
    if (!result.success)
        throw FFmpegEncoderError::executionFailed(result.error.value_or(failure));
}

void MultiFileExportStrategy::copyMP3Chapter(const QUrl& source, const QUrl& output, const QString& title, int number,
                                             int count, const BookMetadata& metadata,
                                             const std::optional<QString>& coverFile,
                                             const std::shared_ptr<const CancellationToken>& cancelToken)
{
    const QString outputPath = FFmpegAudioEncoder::validatePath(output);
    std::optional<QString> cover;
    if (coverFile)
        cover = FFmpegAudioEncoder::validatePath(*coverFile);
    runCopy(mp3CopyArguments(FFmpegAudioEncoder::validatePath(source), outputPath, title, number, count, metadata, cover),
            cancelToken, QStringLiteral("MP3 copy failed"));
    // Edits the written file, so it has to wait until ffmpeg has finished. A failed copy throws
    // before this point.
    Id3TagFinisher::finish(outputPath);
}

// Copies first, then edits the output in place: extended tags, language, and the faststart
// relocation last, so that it works on the file as the tag edits left it. The steps differ in how
// they fail. A missing tag or language is tolerated, but a cancel, a tool error that leaves the
// file's condition unknown, or an interrupted rewrite ends the export.
void MultiFileExportStrategy::copyM4AChapter(const QUrl& source, const QUrl& output, const QString& title, int number,
                                             int count, const BookMetadata& metadata, const QString& sortAlbum,
                                             const std::optional<QString>& sortArtist,
                                             const std::shared_ptr<const CancellationToken>& cancelToken)
{
    using chapter_copy_detail::log;
    const QString outputPath = FFmpegAudioEncoder::validatePath(output);
    runCopy(m4aCopyArguments(FFmpegAudioEncoder::validatePath(source), outputPath, title, number, count, metadata),
            cancelToken, QStringLiteral("M4A copy failed"));
    const QString name = QFileInfo(outputPath).fileName();

    MP4TagsService::ExtendedMetadata extended;
    extended.encodedBy = metadata.encodedBy;
    extended.longDescription = metadata.summary;
    extended.sortTitle = makeSortTitle(title);
    // One sort name serves both the artist and the album artist.
    extended.sortArtist = sortArtist;
    extended.sortAlbum = sortAlbum;
    extended.sortAlbumArtist = sortArtist;
    extended.mediaType = MP4TagsService::ExtendedMetadata::MediaType::zedudizok;
    try {
        MP4TagsService(m_tools).writeExtendedMetadata(outputPath, extended, cancelToken.get());
    } catch (const ToolRunError& error) {
        // This handler has to stay before the general one, which would only log the error and
        // carry on. A cancel is turned into the export's own error, and any other kind is passed
        // on, because the tool may have stopped in the middle of changing the file.
        if (error.kind() == ToolRunError::Kind::cancelled)
            throw ExportError::cancelled();
        log(QStringLiteral("[MultiFile] mp4tags TIMED OUT while editing final passthrough ") + QStringLiteral("'") + name
            + QStringLiteral("' — integrity unknown, failing the export"));
        throw;
    } catch (...) {
        // Other failures cost only the extended tags. The chapter is kept and the remaining steps
        // still run.
        log(QStringLiteral("[MultiFile] extended tags FAILED for passthrough '") + name + QStringLiteral("': ")
            + localizedDescription(std::current_exception()));
    }
    // Catches a cancel that came while the tags were written but was not reported by that step,
    // before the file is changed further.
    if (cancelToken && cancelToken->isCancelled())
        throw ExportError::cancelled();
    if (chapter_copy_detail::present(metadata.language)) {
        // The language is an extra, so a failure here is ignored and the chapter goes on to the
        // relocation.
        try {
            MP4LanguageAtomWriter::writeLanguage(*metadata.language,
                                                 FFmpegMetadataBuilder::languageCode(metadata.language), outputPath);
        } catch (...) {
        }
    }
    try {
        // Moving the index in front of the audio lets a player start before it has the whole file.
        FastStartRelocator::relocate(outputPath);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // An interrupted write is told apart from every other failure, because the chapter itself
        // is then damaged and an intact copy exists only at the recovery path. The error thrown
        // carries that path, so the caller can pass it on.
        if (const auto interrupted = SafeFileReplace::writeInterruptedError(error)) {
            log(QStringLiteral("[MultiFile] faststart put-back INTERRUPTED for '") + name
                + QStringLiteral("' — chapter DAMAGED; ") + QStringLiteral("complete copy preserved at ")
                + interrupted->recoveryPath());
            throw SafeFileReplace::WriteInterruptedError(interrupted->fileName(), interrupted->recoveryPath());
        }
        // After any other failure the chapter is still used, just without the index at its front.
        log(QStringLiteral("[MultiFile] faststart FAILED for '") + name + QStringLiteral("' (non-fatal): ")
            + localizedDescription(error));
    }
}
