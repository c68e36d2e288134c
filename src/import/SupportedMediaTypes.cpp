/*
 * Decides which files count as importable audio, as video or as chapter sidecars. Type checks go
 * from cheap to costly: the extension first, then for audio the track list of a WebM file, then
 * the MIME database. Audio must also pass a check of its first bytes and a size limit before
 * isImportable accepts it, while video is judged by type alone. MatroskaContent holds a small EBML
 * parser that tells audio-only files from those with a picture, because one extension serves both.
 * The extension sets and type lists are built on first use and then shared.
 */
#include "import/SupportedMediaTypes.h"

#include "media/AdtsFrames.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <cstring>
#include <functional>
#include <optional>

namespace {

// Only the part after the last dot counts, in lower case: "Part.1.MP3" gives "mp3".
QString mediaTypesExtension(const QUrl& url)
{
    return QFileInfo(url.toLocalFile()).suffix().toLower();
}

// The content type declared for an extension, or a fixed fallback when the
// system's MIME database names none.
QMimeType declaredType(const QString& ext, const char* fallback)
{
    QMimeDatabase db;
    // The name is made up and matched by extension alone, so no such file needs to exist. The
    // database answers an unknown extension with its default type, which counts here as no answer.
    // The fallback may be unknown to the database too, and the result is then invalid.
    const QMimeType byName = db.mimeTypeForFile(QStringLiteral("x.") + ext, QMimeDatabase::MatchExtension);
    if (byName.isValid() && !byName.isDefault())
        return byName;
    return db.mimeTypeForName(QString::fromLatin1(fallback));
}

QMimeType namedType(const char* name)
{
    return QMimeDatabase().mimeTypeForName(QString::fromLatin1(name));
}

bool conformsToAny(const QMimeType& type, const QList<QMimeType>& list)
{
    // Inheritance lets a more specialised type pass through its parent. Invalid entries, left
    // where the database lacks a name, are skipped.
    for (const QMimeType& t : list)
        if (t.isValid() && (type == t || type.inherits(t.name())))
            return true;
    return false;
}

// The file's content type: by name first, by content when the name says nothing.
std::optional<QMimeType> contentType(const QUrl& url)
{
    if (!url.isLocalFile())
        return std::nullopt;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(url.toLocalFile());
    // The default type only says that the database recognised nothing.
    if (!type.isValid() || type.isDefault())
        return std::nullopt;
    return type;
}

bool startsWith(const QByteArray& bytes, const char* prefix, int n)
{
    return bytes.size() >= n && std::memcmp(bytes.constData(), prefix, size_t(n)) == 0;
}

// In an MP4 file the first four bytes are the size of the first box and the next four its type, so
// the test starts at offset 4.
bool hasFtyp(const QByteArray& bytes)
{
    return bytes.size() >= 8 && bytes.mid(4, 4) == "ftyp";
}

// An EBML variable-length number at `at`: its length in bytes and value
// (with the length marker kept for IDs, removed for sizes; a size of all
// ones is "unknown", returned as -1). Length 0 when the bytes end first or
// the first byte has no marker.
struct EbmlNumber {
    int length = 0;
    qint64 value = 0;
};

// The count of leading zero bits in the first byte gives the length. 0x1A is 00011010, so the ID
// 1A 45 DF A3 takes four bytes and keeps its marker. As a size, 0x81 is one byte with value 1, and
// 40 02 is two bytes with value 2.
EbmlNumber ebmlNumber(const QByteArray& b, qsizetype at, bool keepMarker)
{
    if (at >= b.size())
        return {};
    const auto first = uchar(b[at]);
    int length = 1;
    while (length <= 8 && !(first & (0x80 >> (length - 1))))
        ++length;
    if (length > 8 || at + length > b.size())
        return {};
    quint64 value = keepMarker ? first : (first & (0xFF >> length));
    // Tests the value bits of the first byte; the loop extends the test to the rest. 0xFF alone
    // leaves 0x7F, all ones, and so means unknown. At length 8 the first byte has no value bits
    // and the test starts out true.
    bool allOnes = value == quint64(0xFF >> length);
    for (int i = 1; i < length; ++i) {
        const auto byte = uchar(b[at + i]);
        value = (value << 8) | byte;
        allOnes = allOnes && byte == 0xFF;
    }
    if (!keepMarker && allOnes)
        return {length, -1};
    return {length, qint64(value)};
}

} // namespace

namespace MatroskaContent {

Tracks tracksIn(const QByteArray& b)
{
    constexpr qint64 ebmlHeader = 0x1A45DFA3, segment = 0x18538067, tracks = 0x1654AE6B, trackEntry = 0xAE,
                     trackType = 0x83, cluster = 0x1F43B675;
    Tracks found;
    // Walks the elements from `at` to `end`, into the segment, its track list
    // and each entry; stops at the first cluster (the track list comes before).
    std::function<bool(qsizetype, qsizetype)> walk = [&](qsizetype at, qsizetype end) {
        while (at < end) {
            const EbmlNumber id = ebmlNumber(b, at, true);
            const EbmlNumber size = id.length ? ebmlNumber(b, at + id.length, false) : EbmlNumber{};
            if (!size.length)
                return false;
            const qsizetype body = at + id.length + size.length;
            // An element of unknown size, or one reaching past the bytes at hand, is walked only
            // as far as the bytes go.
            const qsizetype bodyEnd = size.value < 0 ? b.size() : std::min<qsizetype>(body + size.value, b.size());
            if (id.value == cluster)
                return true;
            if (id.value == segment || id.value == tracks || id.value == trackEntry) {
                if (walk(body, bodyEnd))
                    return true;
                if (id.value == tracks) {
                    // Set only when the whole list lies within the bytes. With a list cut off, the
                    // counts may miss tracks.
                    found.complete = size.value >= 0 && body + size.value <= b.size();
                    return true;
                }
            } else if (id.value == trackType && size.value >= 1 && size.value <= 8 && body + size.value <= b.size()) {
                // The type is a big-endian number of one to eight bytes. Tracks other than video
                // (1) and audio (2), such as subtitles, are not counted.
                qint64 type = 0;
                for (qsizetype i = body; i < body + size.value; ++i)
                    type = (type << 8) | uchar(b[i]);
                if (type == 1)
                    ++found.video;
                else if (type == 2)
                    ++found.audio;
            } else if (id.value != ebmlHeader && size.value < 0) {
                return false; // an element of unknown size other than those walked into
            }
            // Without a size there is no telling where the next element starts, so this level
            // ends.
            if (size.value < 0)
                return false;
            at = body + size.value;
        }
        return false;
    };
    walk(0, b.size());
    return found;
}

// An incomplete list is refused because a video track could be in the part not read. Tracks that
// are neither audio nor video do not matter.
bool holdsOnlyAudio(const Tracks& tracks)
{
    return tracks.complete && tracks.audio > 0 && tracks.video == 0;
}

bool holdsOnlyAudio(const QByteArray& firstBytes)
{
    return holdsOnlyAudio(tracksIn(firstBytes));
}

bool holdsOnlyAudio(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The track list follows the header, the seek index and the segment's
    // information: the first few kilobytes, within a mebibyte at most.
    QByteArray head = file.read(64 * 1024);
    Tracks tracks = tracksIn(head);
    if (!tracks.complete && !file.atEnd()) {
        // Tops the buffer up to 1 MiB in total: after a full first block of 65536 bytes, 983040
        // more. Parsing starts again from the beginning with fresh counts, so nothing is counted
        // twice.
        head += file.read((1 << 20) - head.size());
        tracks = tracksIn(head);
    }
    return holdsOnlyAudio(tracks);
}

} // namespace MatroskaContent

namespace {

// A WebM file of audio alone (".weba", or ".webm" as downloaded talks are) is audio.
bool isAudioOnlyWebM(const QUrl& url)
{
    const QString ext = mediaTypesExtension(url);
    // The extension is tested first, so other files are not opened here.
    return url.isLocalFile() && (ext == u"webm" || ext == u"weba")
           && MatroskaContent::holdsOnlyAudio(url.toLocalFile());
}

} // namespace

namespace SupportedAudioTypes {

const QSet<QString>& extensions()
{
    static const QSet<QString> set = {"mp3", "aac", "aif", "aiff", "wav", "flac", "m4a",
                                      "m4b", "ogg", "opus", "oga", "wma", "ape", "wv"};
    return set;
}

const QList<QMimeType>& utTypes()
{
    static const QList<QMimeType> list = [] {
        const QList<QMimeType> raw = {
            namedType("audio/mpeg"),          declaredType("aac", "audio/mp4"),
            namedType("audio/x-aiff"),        namedType("audio/x-wav"),
            declaredType("flac", "audio/x-generic"), declaredType("ogg", "audio/x-generic"),
            declaredType("opus", "audio/x-generic"), declaredType("oga", "audio/x-generic"),
            declaredType("wma", "audio/x-generic"),  declaredType("ape", "audio/x-generic"),
            declaredType("wv", "audio/x-generic"),   namedType("audio/x-m4p"),
            namedType("audio/mp4"),           declaredType("m4b", "audio/mp4"),
            // Matroska and WebM audio (Opus, Vorbis, AAC, FLAC inside), read as the others are.
            namedType("audio/x-matroska"),    namedType("audio/webm"),
        };
        QList<QMimeType> out;
        // Drops types the database does not know and repeats, which arise when a fallback such as
        // audio/mp4 is also listed by name. The first occurrence keeps its place.
        for (const QMimeType& t : raw)
            if (t.isValid() && !out.contains(t))
                out.append(t);
        return out;
    }();
    return list;
}

QList<QMimeType> utTypesWithFolders()
{
    return utTypes() + QList<QMimeType>{namedType("inode/directory")};
}

// A known extension is enough, even when the file does not exist; the content is left to
// hasValidHeader.
bool isSupported(const QUrl& url)
{
    if (extensions().contains(mediaTypesExtension(url)))
        return true;
    if (isAudioOnlyWebM(url))
        return true;
    const auto type = contentType(url);
    return type && conformsToAny(*type, utTypes());
}

bool headerMatches(const QByteArray& b, const QString& ext)
{
    if (b.size() < 4)
        return false;
    if (ext == u"ogg" || ext == u"opus" || ext == u"oga")
        return startsWith(b, "OggS", 4);
    // An MP3 file may open with an ID3 tag or directly with a frame, whose first eleven bits are
    // set: FF FB passes, FF 1B does not. An MP4 container under this extension is accepted as
    // well.
    if (ext == u"mp3")
        return startsWith(b, "ID3", 3) || (uchar(b[0]) == 0xFF && uchar(b[1]) >= 0xE0) || hasFtyp(b);
    if (ext == u"flac")
        return startsWith(b, "fLaC", 4);
    // An ".aac" file is AAC in an MP4 container or raw AAC in ADTS frames.
    if (ext == u"aac")
        return hasFtyp(b) || AdtsFrames::startsLikeAdts(b);
    if (ext == u"m4a" || ext == u"m4b" || ext == u"mp4")
        return hasFtyp(b);
    if (ext == u"aiff" || ext == u"aif")
        return startsWith(b, "FORM", 4);
    if (ext == u"wav")
        return startsWith(b, "RIFF", 4);
    if (ext == u"wma")
        return startsWith(b, "\x30\x26\xB2\x75", 4);
    if (ext == u"ape")
        return startsWith(b, "MAC ", 4);
    if (ext == u"wv")
        return startsWith(b, "wvpk", 4);
    if (ext == u"mka" || ext == u"weba" || ext == u"webm")
        return startsWith(b, "\x1A\x45\xDF\xA3", 4); // an EBML header
    // An extension without a rule passes, since such a file was accepted through its MIME type.
    return true;
}

bool hasValidHeader(const QUrl& url)
{
    QFile file(url.toLocalFile());
    if (!url.isLocalFile() || !file.open(QIODevice::ReadOnly))
        return false;
    // Twelve bytes cover the longest test in headerMatches itself, the eight of hasFtyp. A shorter
    // file yields fewer bytes, and under four it is refused.
    const QByteArray first = file.read(12);
    file.close();
    return headerMatches(first, mediaTypesExtension(url));
}

bool isWithinSizeLimit(const QUrl& url)
{
    const QFileInfo info(url.toLocalFile());
    // A file that is not there passes this check; in isImportable the header check has already
    // refused it. A size equal to the limit is still allowed.
    if (!info.exists())
        return true;
    return std::uint64_t(info.size()) <= maxFileSize;
}

bool isImportable(const QUrl& url)
{
    // The order matters for cost: the header is read only for files whose type is supported.
    return isSupported(url) && hasValidHeader(url) && isWithinSizeLimit(url);
}

} // namespace SupportedAudioTypes

namespace SupportedVideoTypes {

// "webm" also belongs to files that SupportedAudioTypes takes as audio, so a caller that must tell
// them apart has to ask there first, as FileImportService::passesListingRule does.
const QSet<QString>& extensions()
{
    static const QSet<QString> set = {"mkv", "webm", "mp4", "m4v", "mov", "avi",  "divx", "ts",  "mts", "m2ts", "wmv",
                                      "asf", "flv",  "f4v", "3gp", "3g2", "vob", "mpg",  "mpeg", "mpe", "ogv"};
    return set;
}

const QList<QMimeType>& utTypes()
{
    static const QList<QMimeType> list = {
        namedType("video/mp4"),
        namedType("video/quicktime"),
        namedType("video/x-msvideo"),
        namedType("video/mpeg"),
        namedType("video/mpeg"),
        declaredType("mkv", "video/x-generic"),
        declaredType("webm", "video/x-generic"),
        declaredType("ts", "video/mp2t"),
        declaredType("m2ts", "video/mp2t"),
        declaredType("wmv", "video/x-generic"),
        declaredType("flv", "video/x-generic"),
        declaredType("3gp", "video/mp4"),
        declaredType("vob", "video/mpeg"),
        declaredType("ogv", "video/x-generic"),
    };
    return list;
}

QList<QMimeType> importableTypes()
{
    return SupportedAudioTypes::utTypes() + utTypes() + QList<QMimeType>{namedType("inode/directory")};
}

// Does not look at the tracks, so an audio-only .webm is supported here as well.
bool isSupported(const QUrl& url)
{
    if (extensions().contains(mediaTypesExtension(url)))
        return true;
    const auto type = contentType(url);
    return type && conformsToAny(*type, utTypes());
}

} // namespace SupportedVideoTypes

namespace DropClassification {

const QSet<QString>& droppedSidecarExtensions()
{
    static const QSet<QString> set = {"cue", "ffmetadata", "xml", "txt"};
    return set;
}

const QSet<QString>& ignoredSidecarFileNames()
{
    static const QSet<QString> set = {"readme.txt", "info.txt", "notes.txt", "license.txt", "changelog.txt"};
    return set;
}

// Shorter than SupportedAudioTypes::extensions(): aif, opus, oga, ape and wv are not in it. The
// two sets are independent, so a format added to one does not reach the other.
const QSet<QString>& droppedAudioExtensions()
{
    static const QSet<QString> set = {"mp3", "m4a", "m4b", "aac", "flac", "wav", "aiff", "ogg", "wma"};
    return set;
}

// Judged by name alone, ignoring case: "Chapters.TXT" is a sidecar, "README.txt" is not. Only
// whole names are ignored, so "readme-chapters.txt" still counts.
bool isSidecarChapterFile(const QUrl& url)
{
    const QFileInfo info(url.toLocalFile());
    return droppedSidecarExtensions().contains(info.suffix().toLower())
           && !ignoredSidecarFileNames().contains(info.fileName().toLower());
}

} // namespace DropClassification
