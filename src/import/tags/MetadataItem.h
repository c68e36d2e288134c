#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <variant>

// Key spaces of tag items, as the tag reader names them.
namespace MetadataKeySpace {
inline const QString common = QStringLiteral("comn");
inline const QString iTunes = QStringLiteral("itsk");              // MP4 ilst atoms
inline const QString iTunesLongForm = QStringLiteral("itlk");      // MP4 "----" freeform atoms
inline const QString id3 = QStringLiteral("org.id3");              // ID3v2 frames
inline const QString quickTimeMetadata = QStringLiteral("mdta");   // MP4 keys/ilst metadata
inline const QString quickTimeUserData = QStringLiteral("udta");
inline const QString vorbisComment = QStringLiteral("org.xiph.vorbis-comment");
inline const QString ape = QStringLiteral("org.apetag");
inline const QString asf = QStringLiteral("asf");
inline const QString riffInfo = QStringLiteral("riff");
} // namespace MetadataKeySpace

// Keys of the common key space: the format-independent meaning of an item.
namespace MetadataCommonKey {
inline const QString title = QStringLiteral("title");
inline const QString artist = QStringLiteral("artist");
inline const QString albumName = QStringLiteral("albumName");
inline const QString creationDate = QStringLiteral("creationDate");
inline const QString description = QStringLiteral("description");
inline const QString publisher = QStringLiteral("publisher");
inline const QString copyrights = QStringLiteral("copyrights");
inline const QString artwork = QStringLiteral("artwork");
inline const QString creator = QStringLiteral("creator");
inline const QString language = QStringLiteral("language");
inline const QString type = QStringLiteral("type");
inline const QString software = QStringLiteral("software");
} // namespace MetadataCommonKey

// Identifiers: the key space's short prefix, a slash and the key, with bytes
// outside printable ASCII written as %XX ("itsk/%A9nam" for ©nam).
namespace MetadataIdentifier {
inline const QString commonArtwork = QStringLiteral("common/artwork");
inline const QString iTunesSongName = QStringLiteral("itsk/%A9nam");
inline const QString iTunesAlbum = QStringLiteral("itsk/%A9alb");
inline const QString iTunesAlbumArtist = QStringLiteral("itsk/aART");
inline const QString iTunesArtist = QStringLiteral("itsk/%A9ART");
inline const QString iTunesComposer = QStringLiteral("itsk/%A9wrt");
inline const QString iTunesReleaseDate = QStringLiteral("itsk/%A9day");
inline const QString iTunesUserGenre = QStringLiteral("itsk/%A9gen");
inline const QString iTunesUserComment = QStringLiteral("itsk/%A9cmt");
inline const QString iTunesDescription = QStringLiteral("itsk/desc");
inline const QString iTunesPublisher = QStringLiteral("itsk/%A9pub");
inline const QString iTunesCopyright = QStringLiteral("itsk/cprt");
inline const QString iTunesEncodedBy = QStringLiteral("itsk/%A9enc");
inline const QString iTunesEncodingTool = QStringLiteral("itsk/%A9too");
inline const QString iTunesTrackNumber = QStringLiteral("itsk/trkn");
inline const QString iTunesDiscNumber = QStringLiteral("itsk/disk");
inline const QString iTunesCoverArt = QStringLiteral("itsk/covr");
inline const QString iTunesGrouping = QStringLiteral("itsk/%A9grp");
inline const QString quickTimeComment = QStringLiteral("mdta/com.apple.quicktime.comment");
inline const QString id3Title = QStringLiteral("id3/TIT2");
inline const QString id3AlbumTitle = QStringLiteral("id3/TALB");
inline const QString id3Band = QStringLiteral("id3/TPE2");
inline const QString id3LeadPerformer = QStringLiteral("id3/TPE1");
inline const QString id3Composer = QStringLiteral("id3/TCOM");
inline const QString id3Year = QStringLiteral("id3/TYER");
inline const QString id3RecordingTime = QStringLiteral("id3/TDRC");
inline const QString id3ContentType = QStringLiteral("id3/TCON");
inline const QString id3Comments = QStringLiteral("id3/COMM");
inline const QString id3Publisher = QStringLiteral("id3/TPUB");
inline const QString id3Copyright = QStringLiteral("id3/TCOP");
inline const QString id3EncodedBy = QStringLiteral("id3/TENC");
inline const QString id3Language = QStringLiteral("id3/TLAN");
inline const QString id3TrackNumber = QStringLiteral("id3/TRCK");
inline const QString id3PartOfASet = QStringLiteral("id3/TPOS");
inline const QString id3UserText = QStringLiteral("id3/TXXX");
inline const QString id3AttachedPicture = QStringLiteral("id3/APIC");
} // namespace MetadataIdentifier

// One tag of a file: where it lives (key space, key, identifier), what it
// means across formats (common key), the description of a user-defined text
// frame or freeform atom, and its value as text and/or bytes.
struct MetadataItem {
    using Key = std::variant<std::monostate, QString, qint64>;

    QString keySpace;
    Key key;
    QString identifier;
    QString commonKey;                 // empty when the item has no common meaning
    std::optional<QString> info;       // TXXX description, freeform atom name
    std::optional<QString> stringValue;
    std::optional<QByteArray> dataValue;

    std::optional<QString> keyText() const;
    std::optional<qint64> keyNumber() const;

    // "itsk/%A9nam" from key space "itsk" and key "©nam".
    static QString makeIdentifier(const QString& keySpace, const QString& key);

    // The items of `items` whose identifier equals `identifier`, in order.
    static QList<MetadataItem> filteredByIdentifier(const QList<MetadataItem>& items, const QString& identifier);
    // The items whose key (as text) and key space equal the given ones, in order.
    static QList<MetadataItem> filteredByKey(const QList<MetadataItem>& items, const QString& key,
                                             const QString& keySpace);
};

// The five item lists of one file, in this order. Each list keeps the file's
// tag order; the readers take the first match.
struct MetadataItemSets {
    QList<MetadataItem> common;     // common-key copies of the items that have a common meaning
    QList<MetadataItem> id3;        // ID3v2 frames
    QList<MetadataItem> iTunes;     // MP4 ilst atoms (key space "itsk")
    QList<MetadataItem> quickTime;  // QuickTime metadata (key space "mdta")
    QList<MetadataItem> all;        // every item of every format
};
