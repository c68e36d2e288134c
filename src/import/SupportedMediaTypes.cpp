#include "import/SupportedMediaTypes.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <cstring>
#include <optional>

namespace {

QString mediaTypesExtension(const QUrl& url)
{
    return QFileInfo(url.toLocalFile()).suffix().toLower();
}

// The content type declared for an extension, or a fixed fallback when the
// system's MIME database names none.
QMimeType declaredType(const QString& ext, const char* fallback)
{
    QMimeDatabase db;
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
    if (!type.isValid() || type.isDefault())
        return std::nullopt;
    return type;
}

bool startsWith(const QByteArray& bytes, const char* prefix, int n)
{
    return bytes.size() >= n && std::memcmp(bytes.constData(), prefix, size_t(n)) == 0;
}

bool hasFtyp(const QByteArray& bytes)
{
    return bytes.size() >= 8 && bytes.mid(4, 4) == "ftyp";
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

bool isSupported(const QUrl& url)
{
    if (extensions().contains(mediaTypesExtension(url)))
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
    if (ext == u"mp3")
        return startsWith(b, "ID3", 3) || (uchar(b[0]) == 0xFF && uchar(b[1]) >= 0xE0) || hasFtyp(b);
    if (ext == u"flac")
        return startsWith(b, "fLaC", 4);
    if (ext == u"m4a" || ext == u"m4b" || ext == u"aac" || ext == u"mp4")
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
    if (ext == u"mka" || ext == u"weba")
        return startsWith(b, "\x1A\x45\xDF\xA3", 4); // an EBML header
    return true;
}

bool hasValidHeader(const QUrl& url)
{
    QFile file(url.toLocalFile());
    if (!url.isLocalFile() || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray first = file.read(12);
    file.close();
    return headerMatches(first, mediaTypesExtension(url));
}

bool isWithinSizeLimit(const QUrl& url)
{
    const QFileInfo info(url.toLocalFile());
    if (!info.exists())
        return true;
    return std::uint64_t(info.size()) <= maxFileSize;
}

bool isImportable(const QUrl& url)
{
    return isSupported(url) && hasValidHeader(url) && isWithinSizeLimit(url);
}

} // namespace SupportedAudioTypes

namespace SupportedVideoTypes {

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

const QSet<QString>& droppedAudioExtensions()
{
    static const QSet<QString> set = {"mp3", "m4a", "m4b", "aac", "flac", "wav", "aiff", "ogg", "wma"};
    return set;
}

bool isSidecarChapterFile(const QUrl& url)
{
    const QFileInfo info(url.toLocalFile());
    return droppedSidecarExtensions().contains(info.suffix().toLower())
           && !ignoredSidecarFileNames().contains(info.fileName().toLower());
}

} // namespace DropClassification
