/*
 * Turns metadata items into the arguments of an mp4tags run, the pairs for the item-list atoms the
 * service writes itself, a language and a cover image file. Two static tables map an item to a
 * row, first by identifier and then by key, and buildMetadataArgs() acts on the row's type; an
 * item with no row is dropped. Text goes through the service's sanitizer and images through its
 * image sanitizer before they reach the result. Items are taken in list order, so a later language
 * or cover replaces an earlier one, while options and pairs pile up.
 */
#include "export/tags/DefaultMetadataWritingService.h"

#include "export/tags/MetadataToolSupport.h"
#include "platform/WorkArea.h"

#include <QDir>
#include <QFile>

#include <map>
#include <stdexcept>

namespace {

using Kind = MetadataSanitizer::FieldKind;

// What one tag row does with its value.
enum class ArgRowType {
    text,       // an mp4tags option with the cleaned text
    language,   // sets `language`
    ownAtom,    // a pair for the service's own item-list atoms
    mediaKind,  // "stik": "-type zedudizok" for 2
    numberPair, // "trkn"/"disk": two options, number and total
    cover,      // image data
};

struct ArgRow {
    ArgRowType type = ArgRowType::text;
    const char* option = nullptr;     // mp4tags option, own-atom key, or the first of a pair
    // Read by numberPair rows alone, where it takes the total.
    const char* secondOption = nullptr;
    // Picks the sanitizer's rule for text, language and ownAtom rows; the other types don't read
    // it.
    Kind kind = Kind::title;
    bool emptyGivesOption = true;     // an empty value adds the option with an empty argument
    bool copyrightSign = false;       // "©" becomes "(C)"
};

// Items matched by their identifier.
const std::map<QString, ArgRow>& argRowsByIdentifier()
{
    using namespace MetadataIdentifier;
    // Built on the first call and kept until the program ends, so the row pointers
    // buildMetadataArgs() takes from it stay valid. A match here wins over the item's key. Rows
    // that end in a single false, such as "-song" and "-album", add no option at all for an empty
    // value.
    static const std::map<QString, ArgRow> rows{
        {iTunesSongName, {ArgRowType::text, "-song", nullptr, Kind::title, false}},
        {DefaultMetadataWritingService::chapterSongNameIdentifier,
         {ArgRowType::text, "-song", nullptr, Kind::chapterTitle, false}},
        {iTunesArtist, {ArgRowType::text, "-artist", nullptr, Kind::author}},
        {iTunesAlbumArtist, {ArgRowType::text, "-albumartist", nullptr, Kind::author}},
        {iTunesComposer, {ArgRowType::text, "-writer", nullptr, Kind::narrator}},
        {iTunesUserComment, {ArgRowType::text, "-comment", nullptr, Kind::comment}},
        {iTunesReleaseDate, {ArgRowType::text, "-year", nullptr, Kind::year}},
        {iTunesUserGenre, {ArgRowType::text, "-genre", nullptr, Kind::genre}},
        {iTunesAlbum, {ArgRowType::text, "-album", nullptr, Kind::title, false}},
        {iTunesDescription, {ArgRowType::text, "-description", nullptr, Kind::description}},
        {iTunesCopyright, {ArgRowType::text, "-copyright", nullptr, Kind::copyright, true, true}},
        {iTunesEncodedBy, {ArgRowType::text, "-encodedby", nullptr, Kind::publisher}},
        {iTunesEncodingTool, {ArgRowType::text, "-tool", nullptr, Kind::publisher, false}},
        {iTunesCoverArt, {ArgRowType::cover}},
    };
    return rows;
}

// Items matched by their key, whatever their key space.
const std::map<QString, ArgRow>& argRowsByKey()
{
    // Repeats many of the identifier rows for items that arrive with just a key, and adds those
    // known by key alone, such as the sort names and number pairs. The lookup is exact, case
    // included: "aART" and "©ART" are separate rows, so a new key must be spelled as argItemKey()
    // returns it.
    static const std::map<QString, ArgRow> rows{
        {QStringLiteral("\u00A9nam"), {ArgRowType::text, "-song", nullptr, Kind::title, false}},
        {QStringLiteral("\u00A9ART"), {ArgRowType::text, "-artist", nullptr, Kind::author}},
        {QStringLiteral("aART"), {ArgRowType::text, "-albumartist", nullptr, Kind::author}},
        {QStringLiteral("\u00A9alb"), {ArgRowType::text, "-album", nullptr, Kind::title, false}},
        {QStringLiteral("\u00A9wrt"), {ArgRowType::text, "-writer", nullptr, Kind::narrator}},
        {QStringLiteral("\u00A9day"), {ArgRowType::text, "-year", nullptr, Kind::year}},
        {QStringLiteral("\u00A9gen"), {ArgRowType::text, "-genre", nullptr, Kind::genre}},
        {QStringLiteral("\u00A9cmt"), {ArgRowType::text, "-comment", nullptr, Kind::comment}},
        {QStringLiteral("desc"), {ArgRowType::text, "-description", nullptr, Kind::description}},
        {QStringLiteral("ldes"), {ArgRowType::text, "-longdesc", nullptr, Kind::summary}},
        {QStringLiteral("\u00A9lyr"), {ArgRowType::text, "-lyrics", nullptr, Kind::description}},
        {QStringLiteral("\u00A9grp"), {ArgRowType::text, "-grouping", nullptr, Kind::seriesName}},
        {QStringLiteral("cprt"), {ArgRowType::text, "-copyright", nullptr, Kind::copyright, true, true}},
        {QStringLiteral("\u00A9enc"), {ArgRowType::text, "-encodedby", nullptr, Kind::publisher}},
        {QStringLiteral("\u00A9too"), {ArgRowType::text, "-tool", nullptr, Kind::publisher, false}},
        {QStringLiteral("stik"), {ArgRowType::mediaKind, "-type"}},
        {QStringLiteral("trkn"), {ArgRowType::numberPair, "-track", "-tracks"}},
        {QStringLiteral("disk"), {ArgRowType::numberPair, "-disk", "-disks"}},
        {QStringLiteral("sonm"), {ArgRowType::text, "-sortname", nullptr, Kind::title}},
        {QStringLiteral("soar"), {ArgRowType::text, "-sortartist", nullptr, Kind::author}},
        {QStringLiteral("soal"), {ArgRowType::text, "-sortalbum", nullptr, Kind::title}},
        {QStringLiteral("soaa"), {ArgRowType::text, "-sortalbumartist", nullptr, Kind::author}},
        {QStringLiteral("\u00A9lan"), {ArgRowType::language, nullptr, nullptr, Kind::language}},
        {QStringLiteral("\u00A9des"), {ArgRowType::ownAtom, "\u00A9des", nullptr, Kind::description}},
        {QStringLiteral("\u00A9mvn"), {ArgRowType::ownAtom, "\u00A9mvn", nullptr, Kind::seriesName}},
        {QStringLiteral("\u00A9mvi"), {ArgRowType::ownAtom, "\u00A9mvi", nullptr, Kind::title}},
        {QStringLiteral("\u00A9pub"), {ArgRowType::ownAtom, "\u00A9pub", nullptr, Kind::publisher}},
        {QStringLiteral("covr"), {ArgRowType::cover}},
    };
    return rows;
}

// The key of an item as text ("©nam"); a numeric key is read as four bytes.
QString argItemKey(const MetadataItem& item)
{
    if (const auto text = item.keyText())
        return *text;
    if (const auto number = item.keyNumber()) {
        // The highest byte comes first: 0xA96E616D gives A9 6E 61 6D. Latin-1 maps a byte to the
        // character with the same code, so A9 becomes "©" and the result equals the table key
        // "©nam"; decoded as UTF-8, a lone A9 would be invalid.
        QByteArray bytes(4, '\0');
        for (int i = 0; i < 4; ++i)
            bytes[i] = char((quint32(*number) >> (24 - 8 * i)) & 0xFF);
        return QString::fromLatin1(bytes);
    }
    // The empty key has no row, so an item with neither kind of key counts only if its identifier
    // is known.
    return {};
}

// A number held as text or as big-endian bytes.
std::optional<qint64> argItemNumber(const MetadataItem& item)
{
    // Eight bytes are the most a qint64 holds; longer data falls through to the text. The bytes 00
    // 02 give 0 * 256 + 2 = 2, and the cast to quint8 keeps a byte above 7F from being
    // sign-extended over the higher bits.
    if (item.dataValue && !item.dataValue->isEmpty() && item.dataValue->size() <= 8) {
        qint64 n = 0;
        for (char c : *item.dataValue)
            n = (n << 8) | quint8(c);
        return n;
    }
    if (item.stringValue) {
        bool ok = false;
        const qint64 n = item.stringValue->trimmed().toLongLong(&ok);
        if (ok)
            return n;
    }
    return std::nullopt;
}

} // namespace

MetadataArgsResult DefaultMetadataWritingService::buildMetadataArgs(const QList<MetadataItem>& items) const
{
    MetadataArgsResult result;
    for (const MetadataItem& item : items) {
        const ArgRow* row = nullptr;
        // The key is looked up only when the identifier has no row, so an item that matches both
        // tables is handled once.
        if (const auto it = argRowsByIdentifier().find(item.identifier); it != argRowsByIdentifier().end())
            row = &it->second;
        else if (const auto byKey = argRowsByKey().find(argItemKey(item)); byKey != argRowsByKey().end())
            row = &byKey->second;
        if (!row)
            continue;

        switch (row->type) {
        case ArgRowType::text:
        case ArgRowType::language:
        case ArgRowType::ownAtom: {
            if (!item.stringValue)
                break;
            const QString& value = *item.stringValue;
            // The branches below test the raw value for emptiness, not the cleaned one: an empty
            // value is a request in itself, while text that the sanitizer reduces to nothing must
            // not be mistaken for it.
            QString cleaned = value.isEmpty() ? QString() : sanitizer.clean(value, row->kind);
            if (row->copyrightSign)
                cleaned.replace(QStringLiteral("\u00A9"), QStringLiteral("(C)"));
            if (row->type == ArgRowType::ownAtom) {
                // The pair is added even when the text is empty. The key is decoded as UTF-8
                // because its "©" takes two bytes there; Latin-1 would turn it into two
                // characters.
                result.ffmpegMetadata.append({QString::fromUtf8(row->option), cleaned});
            } else if (row->type == ArgRowType::language) {
                // An empty value resets the language; one that cleans to nothing leaves what an
                // earlier item set.
                if (value.isEmpty())
                    result.language = QString();
                else if (!cleaned.isEmpty())
                    result.language = cleaned;
            } else if (value.isEmpty()) {
                // An empty artist gives "-artist" followed by an empty argument, an empty song
                // name gives nothing. The option and its argument are added together, also when
                // the argument is empty, or the next option would be taken for the value.
                if (row->emptyGivesOption)
                    result.args << QString::fromLatin1(row->option) << QString();
            } else if (!cleaned.isEmpty()) {
                result.args << QString::fromLatin1(row->option) << cleaned;
            }
            break;
        }
        case ArgRowType::mediaKind:
            // A missing or unreadable number compares unequal to 2, so it adds nothing, like any
            // other number.
            if (argItemNumber(item) == 2)
                result.args << QStringLiteral("-type") << QStringLiteral("zedudizok");
            break;
        case ArgRowType::numberPair: {
            // 00 00, number (16 bits), total (16 bits), 00 00.
            if (!item.dataValue || item.dataValue->size() < 6)
                break;
            const QByteArray& d = *item.dataValue;
            // For a "trkn" item 00 00 00 03 00 0C 00 00 this gives 3 and 12, hence "-track 3
            // -tracks 12". A zero is passed on as "0", not left out.
            const int number = (quint8(d[2]) << 8) | quint8(d[3]);
            const int total = (quint8(d[4]) << 8) | quint8(d[5]);
            result.args << QString::fromLatin1(row->option) << QString::number(number)
                        << QString::fromLatin1(row->secondOption) << QString::number(total);
            break;
        }
        case ArgRowType::cover: {
            if (!item.dataValue)
                break;
            const auto cleaned = imageSanitizer.sanitize(*item.dataValue).sanitizedData;
            // An image the sanitizer gives nothing for is skipped, and a cover from an earlier
            // item stays in place.
            if (!cleaned || cleaned->isEmpty())
                break;
            // The suffix follows the signature of the cleaned bytes, not what the item claims;
            // whatever isn't PNG is named ".jpg".
            const bool png = cleaned->startsWith("\x89PNG");
            // Made anew (never an existing file), readable by this user only.
            QString reason;
            const std::optional<QString> written = WorkArea::writeNewFile(
                QString(), png ? QStringLiteral(".png") : QStringLiteral(".jpg"), *cleaned, &reason);
            if (!written)
                throw std::runtime_error(QStringLiteral("Cannot write the cover image: %1").arg(reason).toStdString());
            const QString file = *written;
            // An earlier cover file of this list is not needed any more.
            if (result.coverFile)
                QFile::remove(*result.coverFile);
            result.coverFile = file;
            break;
        }
        }
    }

    const bool hasDescriptionAtom = std::any_of(result.ffmpegMetadata.cbegin(), result.ffmpegMetadata.cend(),
                                                [](const Item& p) { return p.first == QStringLiteral("\u00A9des"); });
    // The result is to hold a "©des" pair in every case. Without one from the items, the text of
    // the first "-description" option is reused, already cleaned: "-description", "A tale" leads
    // to "©des", "A tale". With no such option the pair carries an empty string.
    if (!hasDescriptionAtom) {
        QString description;
        const qsizetype at = result.args.indexOf(QStringLiteral("-description"));
        if (at >= 0 && at + 1 < result.args.size())
            description = result.args.at(at + 1);
        result.ffmpegMetadata.append({QStringLiteral("\u00A9des"), description});
    }
    return result;
}
