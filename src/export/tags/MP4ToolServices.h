#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>
#include <string>

class BinaryResolver;
class CancellationToken;

// Replaces the cover of an MP4 file with mp4art, re-muxing with ffmpeg when
// mp4art fails. Works on a copy in its own "mp4art-<UUID>" folder; the file
// is changed only by the final replacement.
class MP4ArtService {
public:
    class Error : public std::exception {
    public:
        enum class Kind { operationFailed, binaryNotFound };
        static Error operationFailed(const QString& message) { return Error(Kind::operationFailed, message); }
        static Error binaryNotFound() { return Error(Kind::binaryNotFound, {}); }
        Kind kind() const { return m_kind; }
        const QString& message() const { return m_message; }
        QString description() const;
        const char* what() const noexcept override { return m_what.c_str(); }

    private:
        Error(Kind kind, QString message);
        Kind m_kind;
        QString m_message;
        std::string m_what;
    };

    explicit MP4ArtService(const BinaryResolver& resolver);

    // `picture` is written unchanged as "cover.jpg" and handed to mp4art.
    void embedCover(const QString& path, const QByteArray& picture, const CancellationToken* token) const;

    // The ffmpeg re-mux: the audio of `workCopy` with `cover` as its attached
    // picture; the result takes the work copy's place, with every item the
    // work copy had beside the new cover (ffmpeg keeps only those it knows).
    // False when the work copy's items could not be read: only ffmpeg's are left.
    bool embedCoverWithFFmpeg(const QString& workCopy, const QString& cover, const QString& workFolder,
                              const CancellationToken* token) const;
    // The arguments of that re-mux ("-map_metadata 0" keeps the tags).
    static QStringList ffmpegCoverArguments(const QString& input, const QString& cover, const QString& output);

private:
    const BinaryResolver& m_resolver;
};

// Writes the tags a per-chapter M4A gets besides ffmpeg's own: encoded by,
// long description, sort forms and media kind, with mp4tags in place.
class MP4TagsService {
public:
    struct ExtendedMetadata {
        enum class MediaType { zedudizok, music, podcast };
        static std::optional<MediaType> mediaTypeFromRaw(const QString& raw);
        static QString rawValue(MediaType type);

        std::optional<QString> encodedBy;
        std::optional<QString> longDescription;
        std::optional<QString> sortTitle;
        std::optional<QString> sortArtist;
        std::optional<QString> sortAlbum;
        std::optional<QString> sortAlbumArtist;
        std::optional<MediaType> mediaType;
    };

    class Error : public std::exception {
    public:
        enum class Kind { operationFailed, binaryNotFound };
        static Error operationFailed(int status) { return Error(Kind::operationFailed, status); }
        static Error binaryNotFound() { return Error(Kind::binaryNotFound, 0); }
        Kind kind() const { return m_kind; }
        int status() const { return m_status; }
        QString description() const;
        const char* what() const noexcept override { return m_what.c_str(); }

    private:
        Error(Kind kind, int status);
        Kind m_kind;
        int m_status;
        std::string m_what;
    };

    explicit MP4TagsService(const BinaryResolver& resolver);

    // Runs nothing when every field is absent or the file does not exist.
    void writeExtendedMetadata(const QString& path, const ExtendedMetadata& metadata,
                               const CancellationToken* token) const;

    static QStringList arguments(const ExtendedMetadata& metadata);
    static QString sanitizedValue(const QString& value, int maxLength);

private:
    const BinaryResolver& m_resolver;
};
