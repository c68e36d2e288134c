/*
 * Writes a book's tags and cover into one audio file, MP3, AIFF, Ogg Vorbis or another kind, by
 * letting ffmpeg copy the audio into a new file with new metadata. The work is done on a copy in a
 * temporary folder: the cover is cleaned and stored in the form the kind needs, the arguments are
 * put together, and ffmpeg writes the output beside the copy. An MP3 then has its ID3 tags
 * finished. The original is replaced as the last step, with the copy at hand to restore it. Errors
 * leave as exceptions, and the folder goes either way.
 */
#include "export/tags/MP3MetadataWritingService.h"

#include "export/encoding/FFmpegMetadataBuilder.h"
#include "export/replace/SafeFileReplace.h"
#include "export/tags/DefaultMetadataWritingService.h"
#include "export/tags/Id3TagFinisher.h"
#include "export/tags/MetadataToolSupport.h"
#include "import/tags/MetadataSanitizer.h"
#include "media/BinaryResolver.h"
#include "mp4/MP4BoxIO.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSet>

namespace {

namespace mts = MetadataToolSupport;

// The kinds whose tags are ID3. They get the list of removed keys in defaultArguments and the
// fixed ID3v2 version in arguments().
bool isId3Kind(int kind)
{
    return kind == MP3MetadataWritingService::mp3 || kind == MP3MetadataWritingService::aiff;
}

// The size limit is 20 MiB (20 × 1024 × 1024 bytes), and the pixel limit equals a picture of
// 10,000 × 10,000.
CoverImageSanitizer::Configuration tagWriterImageConfig()
{
    CoverImageSanitizer::Configuration config;
    config.maxSizeBytes = 20'971'520;
    config.stripMetadata = true;
    config.maxDimension = 2048;
    config.maxPixels = 100'000'000;
    return config;
}

// Whether an ID3v1 tag ends the file.
bool hasId3v1Tag(const QString& path)
{
    // An ID3v1 tag is the last 128 bytes of a file and starts with "TAG". The size check keeps the
    // seek from going before the start of a shorter file. A file that cannot be opened counts as
    // having none.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.size() >= 128 && file.seek(file.size() - 128)
        && file.read(3) == "TAG";
}

// The copy taken before ffmpeg ran is the restore copy of the replacement.
void replaceWithOutput(const QString& destination, const QString& replacement, const QString& restoreCopy)
{
    SafeFileReplace::replace(destination, replacement, SafeFileReplace::Rollback::fromExisting(restoreCopy), nullptr);
}

} // namespace

// The message is built once, from m_kind and m_text, so both must be declared before m_what in the
// class: members are initialised in that order, whatever the order here.
MP3MetadataError::MP3MetadataError(Kind kind, QString text)
    : m_kind(kind), m_text(std::move(text)), m_what(description().toStdString())
{
}

QString MP3MetadataError::description() const
{
    switch (m_kind) {
    case Kind::fileNotFound:
        return QStringLiteral("File not found: ") + m_text;
    case Kind::fileNotReadable:
        return QStringLiteral("Cannot read file: ") + m_text;
    case Kind::ffmpegFailed:
        return QStringLiteral("FFmpeg failed: ") + m_text;
    case Kind::noOutputCreated:
        return QStringLiteral("FFmpeg did not create output file");
    case Kind::ffmpegNotFound:
        break;
    }
    return QStringLiteral("FFmpeg binary not found");
}

MP3MetadataWritingService::MP3MetadataWritingService()
    : MP3MetadataWritingService(BinaryResolver::shared(), defaultArguments)
{
}

// An empty builder or replacer stands for the default one, so a caller can set one of them and
// leave the other.
MP3MetadataWritingService::MP3MetadataWritingService(const BinaryResolver& resolver, ArgumentBuilder builder,
                                                     FileReplacer replacer)
    : imageSanitizer(tagWriterImageConfig()),
      m_resolver(resolver),
      m_builder(builder ? std::move(builder) : ArgumentBuilder(defaultArguments)),
      m_replace(replacer ? std::move(replacer) : FileReplacer(replaceWithOutput))
{
}

QString MP3MetadataWritingService::resolveFFmpegPath() const
{
    if (const auto found = m_resolver.resolvePreferred(QStringLiteral("ffmpeg")))
        return *found;
    throw MP3MetadataError::ffmpegNotFound();
}

QStringList MP3MetadataWritingService::defaultArguments(const QString& title, int track, int total,
                                                        const BookMetadata& metadata, int kind)
{
    QStringList args = FFmpegMetadataBuilder::buildArguments(title, track, total, metadata, MetadataContainer(kind));
    if (!isId3Kind(kind))
        return args;
    // ffmpeg carries the file's own tags over: a tag of ours the book no
    // longer has is removed (an empty value removes a key), and so are the
    // copies earlier builds wrote beside the standard frames.
    QSet<QString> given;
    // The arguments come in pairs of "-metadata" and "key=value". The key is what stands before
    // the first "=", so "album=A=B" gives "album". Keys are compared in lower case, as
    // "ALBUMARTIST" and "albumartist" name the same tag.
    for (qsizetype i = 0; i + 1 < args.size(); i += 2)
        if (args[i] == QLatin1String("-metadata"))
            given.insert(args[i + 1].section(u'=', 0, 0).toLower());
    static const char* const owned[] = {"album", "artist", "album_artist", "composer", "date", "genre",
                                        "language", "copyright", "TLAN", "publisher", "encoded_by", "DESCRIPTION",
                                        "SUMMARY", "SERIES", "SERIES-PART", "title-sort", "artist-sort",
                                        "album-sort", "ALBUMARTIST", "USLT", "lyrics"};
    // Adds "key=" for each listed key the book gave no value. For a book without a genre this
    // appends "genre=", and ffmpeg drops the genre it would otherwise carry over from the file.
    for (const char* key : owned)
        if (!given.contains(QString::fromLatin1(key).toLower()))
            FFmpegMetadataBuilder::appendRaw(args, QString::fromLatin1(key) + u'=');
    return args;
}

QByteArray MP3MetadataWritingService::pictureBlock(const QByteArray& picture)
{
    // Builds the picture block of the FLAC format, which Ogg comments carry as Base64 text. The
    // picture is decoded only for its width and height; the bytes go in as they came. If it cannot
    // be decoded, both are written as 0.
    const QImage image = QImage::fromData(picture);
    const QByteArray mime = picture.startsWith("\x89PNG") ? QByteArrayLiteral("image/png")
                                                           : QByteArrayLiteral("image/jpeg");
    QByteArray block;
    MP4BoxIO::appendUInt32(block, 3); // front cover
    // Each text and the picture itself follow their length in bytes: "image/jpeg" is preceded by
    // 10. The order of the fields is fixed by the format.
    MP4BoxIO::appendUInt32(block, quint32(mime.size()));
    block.append(mime);
    MP4BoxIO::appendUInt32(block, 0); // no description
    MP4BoxIO::appendUInt32(block, quint32(std::max(0, image.width())));
    MP4BoxIO::appendUInt32(block, quint32(std::max(0, image.height())));
    MP4BoxIO::appendUInt32(block, 24);
    MP4BoxIO::appendUInt32(block, 0);
    MP4BoxIO::appendUInt32(block, quint32(picture.size()));
    block.append(picture);
    return block.toBase64();
}

void MP3MetadataWritingService::writePictureMetadataFile(const QString& path, const QByteArray& picture)
{
    // The picture goes through a file because its Base64 text can be too long for a command line.
    // That text may end in "=", which FFMETADATA1 needs escaped: "AA==" is written as AA\=\=.
    mts::writeTextFile(path, QStringLiteral(";FFMETADATA1\nMETADATA_BLOCK_PICTURE=")
                                 + DefaultMetadataWritingService::escapeFFMetadataValue(
                                     QString::fromLatin1(pictureBlock(picture)))
                                 + QLatin1Char('\n'));
}

QStringList MP3MetadataWritingService::arguments(const QString& input, const std::optional<QString>& coverFile,
                                                 bool coverRefused, const QStringList& metadataArgs, int kind,
                                                 const QString& output,
                                                 const std::optional<QString>& pictureMetadataFile, bool keepId3v1)
{
    // ffmpeg applies options to the next file named, so all that follows the inputs belongs to the
    // output, which has to come last. There are three forms: the cover as a second input, the
    // cover as an Ogg comment, or no new cover.
    QStringList args{QStringLiteral("-i"), input};
    const bool id3 = isId3Kind(kind);
    if (coverFile && kind != oggVorbis) {
        args << QStringLiteral("-i") << *coverFile << QStringLiteral("-map") << QStringLiteral("0:a")
             << QStringLiteral("-map") << QStringLiteral("1") << QStringLiteral("-c:a") << QStringLiteral("copy")
             << metadataArgs << QStringLiteral("-c:v") << QStringLiteral("copy");
        // FLAC and ID3 both need the picture marked as the attached cover.
        args << QStringLiteral("-disposition:v") << QStringLiteral("attached_pic");
    } else if (pictureMetadataFile && kind == oggVorbis) {
        // Ogg takes no picture stream: the cover is a picture comment, merged
        // with the file's own comments (the first source wins per key).
        args << QStringLiteral("-i") << *pictureMetadataFile << QStringLiteral("-map") << QStringLiteral("0:a")
             << QStringLiteral("-map_metadata") << QStringLiteral("1") << QStringLiteral("-map_metadata")
             << QStringLiteral("0") << QStringLiteral("-c:a") << QStringLiteral("copy") << metadataArgs;
    } else {
        // Mapping audio alone drops the file's own picture, which is what a book without a cover
        // gets. The "?" further down makes the picture optional; without it ffmpeg would fail on a
        // file that has none.
        args << QStringLiteral("-map") << QStringLiteral("0:a");
        // A cover the sanitiser refused leaves the file's own picture in place.
        if (coverRefused && kind != oggVorbis)
            args << QStringLiteral("-map") << QStringLiteral("0:v?") << QStringLiteral("-c:v") << QStringLiteral("copy")
                 << QStringLiteral("-disposition:v") << QStringLiteral("attached_pic");
        args << QStringLiteral("-c:a") << QStringLiteral("copy") << metadataArgs;
    }
    if (id3)
        args << QStringLiteral("-id3v2_version") << Id3TagFinisher::id3v2VersionArgument;
    // ffmpeg writes an ID3v1 tag to an MP3 only when told to, so a file that had one would lose
    // it. Id3TagFinisher then fills the tag again from the ID3v2 text.
    if (keepId3v1 && kind == mp3)
        args << QStringLiteral("-write_id3v1") << QStringLiteral("1");
    // The AIFF writer leaves out the ID3v2 tag unless this is set, and the metadata and cover
    // would be lost with it.
    if (kind == aiff)
        args << QStringLiteral("-write_id3v2") << QStringLiteral("1");
    args << QStringLiteral("-y") << output;
    return args;
}

void MP3MetadataWritingService::writeMetadata(const BookMetadata& metadata, const QString& title, int track,
                                              int total, const QString& path, int kind,
                                              const CancellationToken* token) const
{
    const QFileInfo info(path);
    if (!info.exists())
        throw MP3MetadataError::fileNotFound(info.fileName());
    if (!info.isReadable())
        throw MP3MetadataError::fileNotReadable(info.fileName());

    const QString folder = mts::makeWorkFolder(QString());
    // Removes the folder on every way out, exceptions included. The copy and the output both lie
    // in it, so m_replace must be done with them when it returns.
    struct FolderGuard {
        QString folder;
        ~FolderGuard() { mts::removeTemporaryItem(folder); }
    } guard{folder};
    // The copy serves twice: ffmpeg reads it instead of the original, and the replacement can
    // restore the original from it.
    const QString copy = QDir(folder).filePath(info.fileName());
    mts::copyFile(path, copy);
    const QString ffmpeg = resolveFFmpegPath();

    std::optional<QString> coverFile;
    std::optional<QString> pictureFile;
    // Set only when the book has a cover that cleaning left nothing of; the file then keeps its
    // own picture. A book with no cover leaves this false, and the file's picture is removed. For
    // Ogg the flag has no effect.
    bool coverRefused = false;
    if (metadata.coverImageData) {
        const auto cleaned = imageSanitizer.sanitize(*metadata.coverImageData).sanitizedData;
        if (cleaned && !cleaned->isEmpty()) {
            if (kind == oggVorbis) {
                pictureFile = QDir(folder).filePath(QStringLiteral("cover.ffmeta"));
                writePictureMetadataFile(*pictureFile, *cleaned);
            } else {
                coverFile = QDir(folder).filePath(cleaned->startsWith("\x89PNG") ? QStringLiteral("cover.png")
                                                                                 : QStringLiteral("cover.jpg"));
                // A short write or a failed flush, such as on a full disk, stops here with the
                // reason, before ffmpeg is given half a picture. The file is closed at the end of
                // this block, before ffmpeg runs.
                QFile out(*coverFile);
                if (!out.open(QIODevice::WriteOnly) || out.write(*cleaned) != cleaned->size() || !out.flush())
                    throw std::runtime_error(
                        QStringLiteral("Cannot write %1: %2").arg(*coverFile, out.errorString()).toStdString());
            }
        } else {
            coverRefused = true;
        }
    }

    // The name keeps the original's extension, as no format option is passed and ffmpeg picks the
    // format from it.
    const QString output = QDir(folder).filePath(QStringLiteral("output_") + info.fileName());
    const QString fileTitle = MetadataSanitizer().clean(title, MetadataSanitizer::FieldKind::chapterTitle);
    const QStringList args = arguments(copy, coverFile, coverRefused, m_builder(fileTitle, track, total, metadata, kind),
                                       kind, output, pictureFile, kind == mp3 && hasId3v1Tag(copy));
    // Both pipes are drained by the runner; the time limit grows with the file.
    const auto result = mts::run(m_resolver, ffmpeg, args, QStringLiteral("ffmpeg"), copy, token);
    // The exit code alone is not enough: a crash counts as a failure too, and the check below
    // catches a run that reports success but leaves no file.
    if (result.exitCode != 0 || result.crashed)
        throw MP3MetadataError::ffmpegFailed(result.err);
    if (!QFileInfo::exists(output))
        throw MP3MetadataError::noOutputCreated();
    // Has to run before the replacement, so that a failure in it leaves the original file alone.
    if (kind == mp3)
        Id3TagFinisher::finish(output);
    m_replace(path, output, copy);
}
