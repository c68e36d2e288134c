#pragma once

#include "import/tags/CoverImageSanitizer.h"
#include "model/BookMetadata.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>
#include <string>

class BinaryResolver;
class CancellationToken;

// Failures of the ffmpeg tag writer.
class MP3MetadataError : public std::exception {
public:
    enum class Kind { fileNotFound, fileNotReadable, ffmpegFailed, noOutputCreated, ffmpegNotFound };
    static MP3MetadataError fileNotFound(const QString& filename) { return {Kind::fileNotFound, filename}; }
    static MP3MetadataError fileNotReadable(const QString& filename) { return {Kind::fileNotReadable, filename}; }
    static MP3MetadataError ffmpegFailed(const QString& stderrText) { return {Kind::ffmpegFailed, stderrText}; }
    static MP3MetadataError noOutputCreated() { return {Kind::noOutputCreated, {}}; }
    static MP3MetadataError ffmpegNotFound() { return {Kind::ffmpegNotFound, {}}; }
    Kind kind() const { return m_kind; }
    const QString& text() const { return m_text; }
    QString description() const;
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    MP3MetadataError(Kind kind, QString text);
    Kind m_kind;
    QString m_text;
    std::string m_what;
};

// Writes a book's tags and cover into an audio file that is not MP4 (MP3,
// FLAC, Ogg Vorbis, AIFF) by an ffmpeg stream copy into a private work
// folder; the result then takes the file's place. Nothing is re-encoded.
class MP3MetadataWritingService {
public:
    // Container kinds as the ffmpeg tag arguments number them.
    enum ContainerKind { mp3 = 0, mp4 = 1, flac = 2, oggVorbis = 3, aiff = 4 };

    // The "-metadata" arguments for one file: (title, track number, track
    // total, book, container kind).
    using ArgumentBuilder =
        std::function<QStringList(const QString& title, int track, int total, const BookMetadata&, int kind)>;
    // Puts the finished output in place of the file; `restoreCopy` is a
    // complete copy of the file as it was.
    using FileReplacer =
        std::function<void(const QString& destination, const QString& replacement, const QString& restoreCopy)>;

    MP3MetadataWritingService();
    MP3MetadataWritingService(const BinaryResolver& resolver, ArgumentBuilder builder, FileReplacer replacer = {});

    // Tags from `metadata` (its cover too; a chapter's artwork may stand in)
    // with `title` (cleaned as a chapter title) and "track=<track>/<total>".
    // An MP3 that has an ID3v1 tag keeps one. Throws MP3MetadataError, the
    // tool runner's errors and file errors; the file is unchanged on failure.
    void writeMetadata(const BookMetadata& metadata, const QString& title, int track, int total,
                       const QString& path, int kind, const CancellationToken* token = nullptr) const;

    // The ffmpeg arguments for one write. `coverFile` is the sanitised new
    // cover written for this run (none: no new cover); `coverRefused` tells
    // that the book had a cover the sanitiser rejected, so the file's own
    // picture is kept. For Ogg Vorbis the cover travels as a picture comment
    // in `pictureMetadataFile` (see writePictureMetadataFile). With
    // `keepId3v1`, an MP3 is written with an ID3v1 tag again (ffmpeg drops
    // the one it reads).
    static QStringList arguments(const QString& input, const std::optional<QString>& coverFile, bool coverRefused,
                                 const QStringList& metadataArgs, int kind, const QString& output,
                                 const std::optional<QString>& pictureMetadataFile = std::nullopt,
                                 bool keepId3v1 = false);

    // An FFMETADATA1 file with the picture as a Vorbis "METADATA_BLOCK_PICTURE".
    static void writePictureMetadataFile(const QString& path, const QByteArray& picture);
    // The base64 FLAC picture block of a front cover.
    static QByteArray pictureBlock(const QByteArray& picture);

    // The tag arguments of the shared ffmpeg metadata builder.
    static QStringList defaultArguments(const QString& title, int track, int total, const BookMetadata& metadata,
                                        int kind);

    QString resolveFFmpegPath() const;

    CoverImageSanitizer imageSanitizer;

private:
    const BinaryResolver& m_resolver;
    ArgumentBuilder m_builder;
    FileReplacer m_replace;
};
