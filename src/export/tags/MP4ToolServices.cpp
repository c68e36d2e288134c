/*
 * Runs external command-line tools to change the cover and tags of MP4 files. For a cover, the
 * file is copied to a temporary folder, mp4art edits the copy, and a failed edit leads to an
 * ffmpeg re-mux of a fresh copy whose lost items are then put back; only after that does the copy
 * replace the file. Tags take a shorter path: values are cleaned, turned into arguments and given
 * to mp4tags, which works on the file directly. Both services hold only a reference to the
 * `BinaryResolver`, so it must outlive them.
 */
#include "export/tags/MP4ToolServices.h"

#include "export/encoding/FFmpegAudioEncoder.h"

#include "mp4/Mp4FileHandle.h"
#include "mp4/Mp4MovieFile.h"
#include "export/replace/SafeFileReplace.h"
#include "export/tags/MetadataToolSupport.h"
#include "import/tags/GraphemeText.h"
#include "media/BinaryResolver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

namespace mts = MetadataToolSupport;

// The item list of `path` as it stands, when it can be read.
std::optional<Mp4Box> readItemList(const QString& path)
{
    // An `Mp4FileError` counts as "no items" and ends in `nullopt`; other exceptions pass through.
    // The box is returned by value because the pointer leads into `movie`, which ends with this
    // block.
    try {
        const Mp4MovieFile movie = Mp4MovieFile::open(path);
        if (const Mp4Box* ilst = Mp4BoxTree::itemList(movie.moov()))
            return *ilst;
    } catch (const Mp4FileError&) {
    }
    return std::nullopt;
}

// ffmpeg's "ipod" muxer keeps only the items it knows (no ©des, ©mvn, ©mvi,
// ©pub, ©lan, sort forms, freeform items, …) and stamps its own ©too: the
// file gets back every item of `before`, as it was, beside the new cover.
// Returns whether the item list was written.
bool restoreItemsBesideCover(const Mp4Box& before, const QString& path)
{
    Mp4MovieFile movie = Mp4MovieFile::open(path);
    Mp4Box& ilst = Mp4BoxTree::ensureItemList(movie.moov());
    // Items can only be merged into a list that was parsed into child boxes; otherwise the file is
    // left as ffmpeg wrote it.
    if (!ilst.container)
        return false;
    // The new list is the old items in their order without their "covr", followed by the "covr" of
    // the re-muxed file. Old ©nam, covr, ©mvn and new ©nam, ©too, covr give ©nam, ©mvn and the new
    // covr, so ffmpeg's own ©too drops out.
    std::vector<Mp4Box> items;
    for (const Mp4Box& item : before.children)
        if (item.type != "covr")
            items.push_back(item);
    for (const Mp4Box& item : ilst.children)
        if (item.type == "covr")
            items.push_back(item);
    // Must be taken before the children are swapped: comparing the bytes before and after avoids a
    // commit when nothing changed.
    const QByteArray was = ilst.serialize();
    ilst.children = std::move(items);
    if (ilst.serialize() == was)
        return false;
    movie.commit();
    return true;
}

} // namespace

// ------------------------------------------------------------- MP4ArtService

MP4ArtService::Error::Error(Kind kind, QString message)
    : m_kind(kind), m_message(std::move(message)), m_what(description().toStdString())
{
}

// The constructor calls this to fill `m_what`, which works because `m_kind` and `m_message` are
// declared, and so initialised, before it.
QString MP4ArtService::Error::description() const
{
    if (m_kind == Kind::binaryNotFound)
        return QStringLiteral("mp4art binary not found in app bundle");
    return QStringLiteral("mp4art failed: ") + m_message;
}

MP4ArtService::MP4ArtService(const BinaryResolver& resolver) : m_resolver(resolver) {}

// Input 0 is the book and input 1 the picture. The explicit maps take only audio from the first
// and the image from the second, so other streams of the book are not carried over. "-y" stops
// ffmpeg from asking before it overwrites, and the output path has to come after the options that
// apply to it.
QStringList MP4ArtService::ffmpegCoverArguments(const QString& input, const QString& cover, const QString& output)
{
    // The copy ends where the book's audio does, to the sample.
    return QStringList{QStringLiteral("-i"), input, QStringLiteral("-i"), cover, QStringLiteral("-map"),
                       QStringLiteral("0:a"), QStringLiteral("-map"), QStringLiteral("1:v"), QStringLiteral("-c"),
                       QStringLiteral("copy"), QStringLiteral("-disposition:v:0"), QStringLiteral("attached_pic"),
                       QStringLiteral("-map_metadata"), QStringLiteral("0")}
        + FFmpegAudioEncoder::movieTimescaleArguments(FFmpegAudioEncoder::audioSampleRate(input))
        + QStringList{QStringLiteral("-f"), QStringLiteral("ipod"), QStringLiteral("-y"), output};
}

bool MP4ArtService::embedCoverWithFFmpeg(const QString& workCopy, const QString& cover, const QString& workFolder,
                                         const CancellationToken* token) const
{
    const auto ffmpeg = m_resolver.resolvePreferred(QStringLiteral("ffmpeg"));
    if (!ffmpeg)
        throw Error::binaryNotFound();
    // Lies in the work folder, so it goes away with the folder if the run fails.
    const QString output =
        QDir(workFolder).filePath(QStringLiteral("ffmpeg-cover-") + mts::newUuid() + QStringLiteral(".m4b"));
    if (!mts::isSafeToolPath(workCopy) || !mts::isSafeToolPath(cover) || !mts::isSafeToolPath(output))
        throw Error::operationFailed(QStringLiteral("Invalid path for FFmpeg cover embedding"));
    // Has to be read before the replacement below, which overwrites the only place these items are
    // taken from.
    const std::optional<Mp4Box> items = readItemList(workCopy);
    const auto result = mts::run(m_resolver, *ffmpeg, ffmpegCoverArguments(workCopy, cover, output),
                                 QStringLiteral("ffmpeg"), workCopy, token);
    if (result.exitCode != 0)
        throw Error::operationFailed(QStringLiteral("FFmpeg cover fallback failed: ") + result.err);
    replaceFileAtomically(workCopy, output);
    // The new cover is already in the work copy here; false speaks only of the other items.
    if (!items || !items->container)
        return false;
    if (restoreItemsBesideCover(*items, workCopy))
        mts::log(QStringLiteral("[MetadataWriting] the items ffmpeg does not keep were put back"));
    return true;
}

// `path` is only read until the last statement, so any exception before that leaves the file as it
// was.
void MP4ArtService::embedCover(const QString& path, const QByteArray& picture, const CancellationToken* token) const
{
    const QString folder = mts::makeWorkFolder(QStringLiteral("mp4art-"));
    // The destructor removes the folder on each way out, including exceptions and cancellation.
    struct FolderGuard {
        QString folder;
        ~FolderGuard() { mts::removeTemporaryItem(folder); }
    } guard{folder};

    // Keeps the file's own name, and with it the extension, for the tools.
    const QString workCopy = QDir(folder).filePath(QFileInfo(path).fileName());
    mts::copyFile(path, workCopy);
    const QString cover = QDir(folder).filePath(QStringLiteral("cover.jpg"));
    {
        // A short write or failed flush counts as an error, and the inner scope closes the file
        // before a tool opens it.
        QFile out(cover);
        if (!out.open(QIODevice::WriteOnly) || out.write(picture) != picture.size() || !out.flush())
            throw std::runtime_error(QStringLiteral("Cannot write %1: %2").arg(cover, out.errorString()).toStdString());
    }
    const auto mp4art = m_resolver.resolvePreferred(QStringLiteral("mp4art"));
    // A missing mp4art ends the call here; the ffmpeg path is for runs of mp4art that do not
    // succeed.
    if (!mp4art)
        throw Error::binaryNotFound();

    // Removing the old picture is best effort: the exit code is ignored and errors are swallowed,
    // except for cancellation, which must stop the whole operation.
    try {
        mts::run(m_resolver, *mp4art, {QStringLiteral("--remove"), workCopy}, QStringLiteral("mp4art"), workCopy,
                 token);
    } catch (const ToolRunError& e) {
        if (e.kind() == ToolRunError::Kind::cancelled)
            throw;
    } catch (const std::exception&) {
    }

    bool added = false;
    try {
        // If the removal step left the copy empty or without a readable size, adding starts from a
        // new copy.
        if (BinaryResolver::fileSize(workCopy) <= 0) {
            QFile::remove(workCopy);
            mts::copyFile(path, workCopy);
        }
        const auto result = mts::run(m_resolver, *mp4art, {QStringLiteral("--add"), cover, workCopy},
                                     QStringLiteral("mp4art"), workCopy, token);
        // Only exit code 0 counts. An exception leaves `added` false, which leads to the re-mux
        // below.
        added = result.exitCode == 0;
    } catch (const ToolRunError& e) {
        if (e.kind() == ToolRunError::Kind::cancelled)
            throw;
    } catch (const std::exception&) {
    }
    if (!added) {
        // mp4art may have left the copy half changed. Starting again from the original also means
        // that `readItemList` sees the book's full set of items.
        QFile::remove(workCopy);
        mts::copyFile(path, workCopy);
        embedCoverWithFFmpeg(workCopy, cover, folder, token);
    }
    SafeFileReplace::replace(path, workCopy, SafeFileReplace::Rollback::snapshot(), nullptr);
}

// ------------------------------------------------------------ MP4TagsService

MP4TagsService::Error::Error(Kind kind, int status) : m_kind(kind), m_status(status), m_what(description().toStdString())
{
}

// As with the cover errors, the constructor uses this text for `m_what`, so `m_kind` and
// `m_status` must stay declared before it.
QString MP4TagsService::Error::description() const
{
    if (m_kind == Kind::binaryNotFound)
        return QStringLiteral("mp4tags binary not found in app bundle");
    return QStringLiteral("mp4tags failed with status %1").arg(m_status);
}

// The comparison is exact and case-sensitive: "music" matches, "Music" gives `nullopt`.
std::optional<MP4TagsService::ExtendedMetadata::MediaType>
MP4TagsService::ExtendedMetadata::mediaTypeFromRaw(const QString& raw)
{
    if (raw == QLatin1String("zedudizok"))
        return MediaType::zedudizok;
    if (raw == QLatin1String("music"))
        return MediaType::music;
    if (raw == QLatin1String("podcast"))
        return MediaType::podcast;
    return std::nullopt;
}

// The inverse of `mediaTypeFromRaw`. Podcast leaves the switch for the final return, so every path
// yields a string.
QString MP4TagsService::ExtendedMetadata::rawValue(MediaType type)
{
    switch (type) {
    case MediaType::zedudizok:
        return QStringLiteral("zedudizok");
    case MediaType::music:
        return QStringLiteral("music");
    case MediaType::podcast:
        break;
    }
    return QStringLiteral("podcast");
}

MP4TagsService::MP4TagsService(const BinaryResolver& resolver) : m_resolver(resolver) {}

// Makes a value fit on one argument line. Line feeds and tabs become spaces and carriage returns
// vanish, so "A\r\nB" turns into "A B" with a single space. Control characters still left are then
// trimmed at both ends; spaces are not control characters and stay. Cutting comes last, so the
// removed characters do not use up the limit.
QString MP4TagsService::sanitizedValue(const QString& value, int maxLength)
{
    QString v = value;
    v.remove(QChar(u'\0'));
    v.replace(QLatin1Char('\n'), QLatin1Char(' '));
    v.remove(QLatin1Char('\r'));
    v.replace(QLatin1Char('\t'), QLatin1Char(' '));
    qsizetype begin = 0, end = v.size();
    while (begin < end && v.at(begin).category() == QChar::Other_Control)
        ++begin;
    while (end > begin && v.at(end - 1).category() == QChar::Other_Control)
        --end;
    v = v.mid(begin, end - begin);
    // The limit counts user-perceived characters, and the cut falls between them.
    return GraphemeText::left(v, maxLength);
}

// Each flag and its value are separate list entries, and absent or empty fields add neither. An
// encoder "X" with media type music gives -encodedby, X, -type, music.
QStringList MP4TagsService::arguments(const ExtendedMetadata& m)
{
    QStringList args;
    auto add = [&](const char* flag, const std::optional<QString>& value, int limit) {
        if (value && !value->isEmpty())
            args << QString::fromLatin1(flag) << sanitizedValue(*value, limit);
    };
    add("-encodedby", m.encodedBy, 1024);
    add("-longdesc", m.longDescription, 4096);
    add("-sortname", m.sortTitle, 1024);
    add("-sortartist", m.sortArtist, 1024);
    add("-sortalbum", m.sortAlbum, 1024);
    add("-sortalbumartist", m.sortAlbumArtist, 1024);
    if (m.mediaType)
        args << QStringLiteral("-type") << ExtendedMetadata::rawValue(*m.mediaType);
    return args;
}

void MP4TagsService::writeExtendedMetadata(const QString& path, const ExtendedMetadata& m,
                                           const CancellationToken* token) const
{
    if (!m.encodedBy && !m.longDescription && !m.sortTitle && !m.sortArtist && !m.sortAlbum && !m.sortAlbumArtist
        && !m.mediaType)
        return;
    // Cleaned once up front so that the existence check and the tool use the same path.
    QString file = path;
    file.remove(QChar(u'\0'));
    if (!QFileInfo::exists(file))
        return;
    // The file name comes last, after all the options.
    const QStringList args = arguments(m) + QStringList{file};
    // Looked up only after the early returns, so a missing mp4tags is no error when there is
    // nothing to write.
    const auto mp4tags = m_resolver.resolvePreferred(QStringLiteral("mp4tags"));
    if (!mp4tags)
        throw Error::binaryNotFound();
    const auto result = mts::run(m_resolver, *mp4tags, args, QStringLiteral("mp4tags"), file, token);
    if (result.exitCode != 0)
        throw Error::operationFailed(result.exitCode);
}
