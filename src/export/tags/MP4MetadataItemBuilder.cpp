/*
 * Turns a book's metadata into the list of iTunes-style items for an MP4 file. `makeItems` drives
 * the work: it appends text, fixed numbers, sort forms, series and cover in that order, and the
 * other functions each build single items or append a group to the caller's list. Text ends up in
 * `stringValue`, while numbers and pictures are raw bytes in `dataValue`. No state is kept between
 * calls, and nothing is written to disk here.
 */
#include "export/tags/MP4MetadataItemBuilder.h"

#include "export/tags/CoverImageProcessor.h"
#include "import/tags/MetadataSortKeys.h"

namespace MP4MetadataItemBuilder {

namespace {

// An absent field becomes an empty string, so `makeItems` still appends an item for it instead of
// leaving the key out.
QString itemText(const std::optional<QString>& value)
{
    return value.value_or(QString());
}

} // namespace

// An identifier that is passed in wins; an empty one is derived from the key. With both empty, the
// item has neither.
MetadataItem makeTextItem(const QString& key, const QString& identifier, const QString& value)
{
    MetadataItem item;
    item.keySpace = MetadataKeySpace::iTunes;
    if (!key.isEmpty())
        item.key = key;
    // The condition covers both tests: "sonm" with no identifier gets one made from the key space
    // and key, while "©nam" with `iTunesSongName` keeps the given constant.
    item.identifier = identifier.isEmpty() && !key.isEmpty() ? MetadataItem::makeIdentifier(item.keySpace, key)
                                                             : identifier;
    item.stringValue = value;
    return item;
}

MetadataItem makeStikItem()
{
    // This is the byte value 2, not the character '2'.
    return makeReservedItem(QStringLiteral("stik"), QByteArray(1, char(2)));
}

MetadataItem makeReservedItem(const QString& key, const QByteArray& bytes)
{
    MetadataItem item;
    item.keySpace = MetadataKeySpace::iTunes;
    item.key = key;
    item.identifier = MetadataItem::makeIdentifier(item.keySpace, key);
    item.dataValue = bytes;
    return item;
}

// Both numbers are stored high byte first. For example, number 300 (0x012C) of total 500 (0x01F4)
// gives 00 00 01 2C 01 F4 00 00.
QByteArray numberPair(quint16 number, quint16 total)
{
    QByteArray bytes(8, '\0');
    bytes[2] = char(number >> 8);
    bytes[3] = char(number & 0xFF);
    bytes[4] = char(total >> 8);
    bytes[5] = char(total & 0xFF);
    return bytes;
}

MetadataItem makeCoverItem(const QByteArray& jpeg)
{
    MetadataItem item = makeReservedItem(QStringLiteral("covr"), jpeg);
    // Replaces the identifier that `makeReservedItem` derived from "covr" with the named constant.
    item.identifier = MetadataIdentifier::iTunesCoverArt;
    return item;
}

// The four forms are computed by `MetadataSortKeys` from the whole record and appended
// unconditionally, without a test for empty text.
void appendSortItems(QList<MetadataItem>& items, const BookMetadata& metadata)
{
    items.append(makeTextItem(QStringLiteral("sonm"), {}, MetadataSortKeys::sortTitle(metadata)));
    items.append(makeTextItem(QStringLiteral("soar"), {}, MetadataSortKeys::sortArtist(metadata)));
    items.append(makeTextItem(QStringLiteral("soal"), {}, MetadataSortKeys::sortAlbum(metadata)));
    items.append(makeTextItem(QStringLiteral("soaa"), {}, MetadataSortKeys::sortAlbumArtist(metadata)));
}

void appendSeriesItems(QList<MetadataItem>& items, const BookMetadata& metadata)
{
    const QString name = itemText(metadata.seriesName);
    items.append(makeTextItem(QStringLiteral("\u00A9mvn"), {}, name));
    items.append(makeTextItem(QStringLiteral("\u00A9mvi"), {},
                              metadata.seriesIndex ? QString::number(*metadata.seriesIndex) : QString()));
    QString grouping;
    // Name "Saga" with index 2 gives "Saga #2", and without an index just "Saga". Without a name
    // the grouping stays empty even if an index is set, though "©mvi" above still carries the
    // number.
    if (!name.isEmpty())
        grouping = metadata.seriesIndex ? name + QStringLiteral(" #") + QString::number(*metadata.seriesIndex) : name;
    items.append(makeTextItem(QStringLiteral("\u00A9grp"), MetadataIdentifier::iTunesGrouping, grouping));
}

QList<MetadataItem> makeItems(const BookMetadata& m, const ExportSettings& settings)
{
    using namespace MetadataIdentifier;
    QList<MetadataItem> items;
    // Unlike the optional text fields below, an empty title adds no item at all; a present one
    // serves as both song name and album.
    if (!m.title.isEmpty()) {
        items.append(makeTextItem(QStringLiteral("\u00A9nam"), iTunesSongName, m.title));
        items.append(makeTextItem(QStringLiteral("\u00A9alb"), iTunesAlbum, m.title));
    }
    items.append(makeTextItem(QStringLiteral("\u00A9ART"), iTunesArtist, itemText(m.author)));
    items.append(makeTextItem(QStringLiteral("aART"), iTunesAlbumArtist, itemText(m.author)));
    items.append(makeTextItem(QStringLiteral("\u00A9wrt"), iTunesComposer, itemText(m.narrator)));
    items.append(makeTextItem(QStringLiteral("\u00A9day"), iTunesReleaseDate, itemText(m.year)));
    items.append(makeTextItem(QStringLiteral("\u00A9gen"), iTunesUserGenre, itemText(m.genre)));
    items.append(makeTextItem(QStringLiteral("\u00A9cmt"), iTunesUserComment, itemText(m.comment)));
    items.append(makeTextItem(QStringLiteral("desc"), iTunesDescription, itemText(m.description)));
    // The description is stored under three keys, "desc", "©des" and "©lyr"; the summary goes to
    // "ldes" alone.
    items.append(makeTextItem(QStringLiteral("\u00A9des"), {}, itemText(m.description)));
    items.append(makeTextItem(QStringLiteral("\u00A9lan"), {}, itemText(m.language)));
    items.append(makeTextItem(QStringLiteral("ldes"), {}, itemText(m.summary)));
    items.append(makeTextItem(QStringLiteral("\u00A9lyr"), {}, itemText(m.description)));
    // The publisher travels as its own "©pub" atom so that it is written.
    if (m.publisher && !m.publisher->isEmpty())
        items.append(makeTextItem(QStringLiteral("\u00A9pub"), iTunesPublisher, *m.publisher));
    items.append(makeTextItem(QStringLiteral("cprt"), iTunesCopyright, itemText(m.copyright)));
    items.append(makeTextItem(QStringLiteral("\u00A9enc"), iTunesEncodedBy, itemText(m.encodedBy)));
    items.append(makeTextItem(QStringLiteral("\u00A9too"), iTunesEncodingTool, EncodingToolTag::value()));
    items.append(makeStikItem());
    // The whole book counts as track 1 of 1 on disc 1 of 1, whatever the metadata says.
    items.append(makeReservedItem(QStringLiteral("trkn"), numberPair(1, 1)));
    items.append(makeReservedItem(QStringLiteral("disk"), numberPair(1, 1)));
    appendSortItems(items, m);
    appendSeriesItems(items, m);
    // The picture is processed under the export settings first; if that yields nothing, the list
    // simply has no cover item.
    if (m.coverImageData)
        if (const auto jpeg = CoverImageProcessor::processCover(*m.coverImageData, settings))
            items.append(makeCoverItem(*jpeg));
    return items;
}

} // namespace MP4MetadataItemBuilder
