/*
 * Finds the tags of an exported file in a list of ValidationTagItem and compares them with the
 * BookMetadata the export was given. makeMetadataDump produces a full table that also has rows for
 * absent tags, checkTags gives verdicts mainly for the fields that were configured, and
 * checkCoverArt judges the picture alone. String and data lookups go through staged, which tries
 * an identifier, then a common key, then a key, while the file extension decides between the MP3
 * and the MP4 set of lookups. The functions only read their arguments and keep no results between
 * calls.
 */
#include "export/validation/ExportValidationService.h"

#include "export/validation/ValidationFileReaders.h"
#include "import/tags/LanguageCodeMapper.h"

#include <QImage>
#include <QRegularExpression>

namespace tag_checks_detail {

namespace Ids = ValidationTagIds;
using OptText = std::optional<QString>;

// Display text for a missing value. Comparisons work on the optional itself, so this text is put
// in only when a row is built.
const QString none = QStringLiteral("(none)");

// Turns an empty string into an absent value, so that callers have a single case for "not
// configured".
OptText nonEmpty(const OptText& value)
{
    return value && !value->isEmpty() ? value : std::nullopt;
}

// Shortens text for display: up to 80 characters stay whole, and 100 characters become the first
// 80 plus "...".
QString longText(const OptText& found)
{
    if (!found || found->isEmpty())
        return none;
    return found->size() > 80 ? found->left(80) + QStringLiteral("...") : *found;
}

// The first match wins among duplicates. The result points into the given list, so it is valid
// only while that list lives and stays unchanged; the same holds for byCommonKey and findItem.
const ValidationTagItem* byIdentifier(const QList<ValidationTagItem>& items, const QString& identifier)
{
    for (const ValidationTagItem& item : items)
        if (item.identifier == identifier)
            return &item;
    return nullptr;
}

const ValidationTagItem* byCommonKey(const QList<ValidationTagItem>& items, const QString& commonKey)
{
    for (const ValidationTagItem& item : items)
        if (item.commonKey == commonKey)
            return &item;
    return nullptr;
}

// The first stage (identifier, common key, key) whose item yields a value.
template <class T, class Get>
std::optional<T> staged(const QList<ValidationTagItem>& items, const OptText& identifier, const OptText& commonKey,
                        const OptText& key, Get get)
{
    // A stage looks only at its first matching item. If that item has no value of the wanted type,
    // the next stage is tried, not the next duplicate. An empty string is still a value and ends
    // the search.
    if (identifier)
        if (const auto* item = byIdentifier(items, *identifier); item && get(*item))
            return get(*item);
    if (commonKey)
        if (const auto* item = byCommonKey(items, *commonKey); item && get(*item))
            return get(*item);
    if (key)
        if (const auto* item = ExportValidationService::findItem(items, *key); item && get(*item))
            return get(*item);
    return std::nullopt;
}

// The kind and pixel size of cover bytes.
QString coverKind(const QByteArray& data, bool strictThirdByte)
{
    // Fewer than three bytes can't be told apart and give "unknown"; the size test also keeps the
    // reads below in range.
    if (data.size() >= 3) {
        // The cast matters because char may be signed: 0x89 would then read as a negative number
        // and the comparison would fail.
        const auto b = [&](int i) { return static_cast<uchar>(data.at(i)); };
        // The strict form also tests the third byte. Bytes starting 0x89 0x50 0x00 are thus "PNG"
        // in makeMetadataDump, which is lenient, but "unknown" in checkCoverArt.
        if (b(0) == 0x89 && b(1) == 0x50 && (!strictThirdByte || b(2) == 0x4E))
            return QStringLiteral("PNG");
        if (b(0) == 0xFF && b(1) == 0xD8 && (!strictThirdByte || b(2) == 0xFF))
            return QStringLiteral("JPEG");
    }
    return QStringLiteral("unknown");
}

// Decodes the whole image to learn its size, for example "600x600". Bytes that Qt can't decode
// give no value, and each caller decides what to show instead.
std::optional<QString> pixelSize(const QByteArray& data)
{
    const QImage image = QImage::fromData(data);
    if (image.isNull())
        return std::nullopt;
    return QString::number(image.width()) + QLatin1Char('x') + QString::number(image.height());
}

struct SeriesReading {
    OptText name;
    OptText index;
};

// Collects the series name and index from three places in falling order of preference: their own
// tags, the grouping text, then the sort title. The two are filled separately, so they may come
// from different tags.
SeriesReading readSeries(const QList<ValidationTagItem>& items)
{
    SeriesReading s{ExportValidationService::readStringValue(items, std::nullopt, std::nullopt, QStringLiteral("©mvn")),
                    ExportValidationService::readStringValue(items, std::nullopt, std::nullopt, QStringLiteral("©mvi"))};
    // Only what is still missing is filled in. With a name in its own tag but no index, a grouping
    // of "Saga #2" supplies just the 2.
    if (!s.name || !s.index) {
        if (const auto grouping
            = ExportValidationService::readStringValue(items, Ids::grouping, std::nullopt, QStringLiteral("©grp"))) {
            const auto [name, number] = ExportValidationService::splitSeriesGrouping(*grouping);
            if (!s.name)
                s.name = name;
            if (!s.index)
                s.index = number;
        }
    }
    // Still needed after a grouping without "#" and digits, which gives a name but no index.
    if (!s.name || !s.index) {
        if (const auto sortTitle
            = ExportValidationService::readStringValue(items, std::nullopt, std::nullopt, QStringLiteral("sonm"))) {
            const auto [name, number] = ExportValidationService::splitSeriesSortTitle(*sortTitle);
            if (!s.name)
                s.name = name;
            if (!s.index)
                s.index = number;
        }
    }
    return s;
}

// For the fields that have to be exact: a missing tag and a differing one both fail.
ValidationCheck strictCheck(const QString& category, const QString& expected, const OptText& found)
{
    const bool pass = found && *found == expected;
    return ValidationCheck{category, pass ? ValidationStatus::pass : ValidationStatus::fail, expected,
                           found.value_or(none), std::nullopt};
}

// For the less critical fields: a missing or differing tag only warns. With byPrefix the found
// text may go on after the expected one, so "2021-05-04" satisfies "2021".
ValidationCheck lenientCheck(const QString& category, const QString& expected, const OptText& found, bool byPrefix)
{
    const bool pass = found && (*found == expected || (byPrefix && found->startsWith(expected)));
    return ValidationCheck{category, pass ? ValidationStatus::pass : ValidationStatus::warn, expected,
                           found.value_or(none),
                           pass ? std::nullopt : std::optional<QString>(QStringLiteral("Mismatch (non-critical)"))};
}

// The reads of one tag for the two kinds of file.
struct TagReads {
    // A member left unset makes staged skip that stage.
    OptText identifier;
    OptText commonKey;
    OptText key;
};

OptText read(const QList<ValidationTagItem>& items, const TagReads& r)
{
    return ExportValidationService::readStringValue(items, r.identifier, r.commonKey, r.key);
}

struct StandardReads {
    // standardReads fills these by position, so a change of order here would silently swap the
    // tags unless both lists there change too.
    TagReads title, album, artist, narrator, year, genre;
};

// Chooses the lookups for the six tags both formats share. The narrator is read from the composer
// tag in either format.
StandardReads standardReads(bool mp3)
{
    // The MP3 lookups leave the key stage unset, as the keys used for MP4 are iTunes atom names,
    // which ID3 tags don't have.
    if (mp3)
        return {{std::nullopt, QStringLiteral("title"), std::nullopt},
                {Ids::id3Album, QStringLiteral("albumName"), std::nullopt},
                {std::nullopt, QStringLiteral("artist"), std::nullopt},
                {Ids::id3Composer, std::nullopt, std::nullopt},
                {Ids::id3Year, QStringLiteral("creationDate"), std::nullopt},
                {Ids::id3ContentType, std::nullopt, std::nullopt}};
    return {{Ids::songName, QStringLiteral("title"), QStringLiteral("©nam")},
            {Ids::album, std::nullopt, QStringLiteral("©alb")},
            {Ids::artist, QStringLiteral("artist"), QStringLiteral("©ART")},
            {Ids::composer, std::nullopt, QStringLiteral("©wrt")},
            {Ids::releaseDate, QStringLiteral("creationDate"), QStringLiteral("©day")},
            {Ids::userGenre, std::nullopt, QStringLiteral("©gen")}};
}

// Ignores case but expects the extension without its dot. Every other extension is handled as MP4
// by the callers.
bool isMP3(const QString& extension)
{
    return extension.toLower() == QLatin1String("mp3");
}

} // namespace tag_checks_detail

// Searches in three passes over the whole list, from the most to the least exact. An item matched
// in the iTunes key space therefore wins over one matched by suffix, even if it stands later in
// the list.
const ValidationTagItem* ExportValidationService::findItem(const QList<ValidationTagItem>& items, const QString& key)
{
    for (const ValidationTagItem& item : items)
        if (item.keySpace == ValidationTagIds::iTunesKeySpace && item.key == key)
            return &item;
    // The slash is part of the suffix, so a key matches only a complete last segment of the
    // identifier and not the tail of a longer name.
    const QString suffix = QLatin1Char('/') + key;
    for (const ValidationTagItem& item : items)
        if (item.identifier.endsWith(suffix))
            return &item;
    // Some items carry the four-character code as a decimal number in their key: "stik" is
    // 0x7374696B, so its item would have the key "1937009003". Longer names don't fit in such a
    // code and are left out.
    if (key.size() <= 4) {
        const QString code = QString::number(fourCharCode(key));
        for (const ValidationTagItem& item : items)
            if (item.key == code)
                return &item;
    }
    return nullptr;
}

// Packs the characters into 32 bits with the first one highest. Only the low byte of each counts,
// which suits "©", whose code is 0xA9. More than four characters would push the first ones out, so
// findItem tests the length before calling.
quint32 ExportValidationService::fourCharCode(const QString& key)
{
    quint32 value = 0;
    for (const QChar c : key)
        value = (value << 8) + (c.unicode() & 0xFF);
    return value;
}

// Only items with a string value count here; a tag stored as a number or as raw data is passed
// over and the next stage is tried.
std::optional<QString> ExportValidationService::readStringValue(const QList<ValidationTagItem>& items,
                                                                const std::optional<QString>& identifier,
                                                                const std::optional<QString>& commonKey,
                                                                const std::optional<QString>& key)
{
    return tag_checks_detail::staged<QString>(items, identifier, commonKey, key,
                                              [](const ValidationTagItem& i) { return i.stringValue; });
}

std::optional<QByteArray> ExportValidationService::readDataValue(const QList<ValidationTagItem>& items,
                                                                 const std::optional<QString>& identifier,
                                                                 const std::optional<QString>& commonKey,
                                                                 const std::optional<QString>& key)
{
    return tag_checks_detail::staged<QByteArray>(items, identifier, commonKey, key,
                                                 [](const ValidationTagItem& i) { return i.dataValue; });
}

// Chooses one item first and converts it afterwards. The key is tried only when the identifier
// finds no item, not when that item lacks a usable value.
std::optional<qint64> ExportValidationService::readIntegerValue(const QList<ValidationTagItem>& items,
                                                                const std::optional<QString>& identifier,
                                                                const std::optional<QString>& key)
{
    const ValidationTagItem* item = identifier ? tag_checks_detail::byIdentifier(items, *identifier) : nullptr;
    if (!item && key)
        item = findItem(items, *key);
    if (!item)
        return std::nullopt;
    // The order of preference is number, then data, then text, because the same tag may be
    // delivered in any of these forms.
    if (item->numberValue)
        return item->numberValue;
    // Only the first byte is used, read as unsigned, so data of the single byte 0x02 gives 2 and
    // the result lies between 0 and 255.
    if (item->dataValue && !item->dataValue->isEmpty())
        return static_cast<uchar>(item->dataValue->at(0));
    if (item->stringValue && !item->stringValue->isEmpty()) {
        // Admits just digits with an optional sign. The check comes before toLongLong because that
        // call would also accept surrounding blanks; digits too large for 64 bits pass the pattern
        // but are refused by ok.
        static const QRegularExpression decimal(QStringLiteral(R"(^[+-]?\d+$)"));
        if (!decimal.match(*item->stringValue).hasMatch())
            return std::nullopt;
        bool ok = false;
        const qint64 n = item->stringValue->toLongLong(&ok);
        return ok ? std::optional<qint64>(n) : std::nullopt;
    }
    return std::nullopt;
}

// Turns the binary form of the track and disc tags into text such as "3/12". An item that holds no
// data, or too little of it, gives no value.
std::optional<QString> ExportValidationService::readNumberPair(const QList<ValidationTagItem>& items,
                                                               const QString& identifier)
{
    const auto* item = tag_checks_detail::byIdentifier(items, identifier);
    // Byte 5 is the last one read, so six bytes are the minimum.
    if (!item || !item->dataValue || item->dataValue->size() < 6)
        return std::nullopt;
    // Bytes 2 and 3 form the first number and bytes 4 and 5 the second, high byte first: 00 00 00
    // 03 00 0C gives "3/12". The unsigned cast keeps bytes above 127 from turning negative.
    const auto b = [&](int i) { return int(static_cast<uchar>(item->dataValue->at(i))); };
    return QString::number(b(2) * 256 + b(3)) + QLatin1Char('/') + QString::number(b(4) * 256 + b(5));
}

// Splits "Saga #2" into "Saga" and "2". The number has to end the text, so "A #1 #2" gives "A #1"
// and "2". Text without such an ending is returned whole as the name, without a number.
ExportValidationService::NameAndNumber ExportValidationService::splitSeriesGrouping(const QString& text)
{
    const QRegularExpression pattern(QStringLiteral(R"(^(.+?)\s*#\s*(\d+)$)"));
    const auto m = pattern.match(text);
    if (!pattern.isValid() || !m.hasMatch())
        return {text, std::nullopt};
    return {m.captured(1).trimmed(), m.captured(2)};
}

// Reads the series from the front of a sort title: "Saga 02 - Title" gives "Saga" and "2". In
// contrast to splitSeriesGrouping, text that doesn't fit gives no name either, as it is then an
// ordinary title.
ExportValidationService::NameAndNumber ExportValidationService::splitSeriesSortTitle(const QString& text)
{
    // Exactly two digits between blanks are required, followed by a single separator from the
    // class and another blank. "Saga 2 - Title" and "Saga 102 - Title" therefore don't match.
    const QRegularExpression pattern(QStringLiteral(R"(^(.*?)\s(\d{2})\s[\p{Pd}СсCc:]\s)"));
    const auto m = pattern.match(text);
    if (!pattern.isValid() || !m.hasMatch())
        return {std::nullopt, std::nullopt};
    // The conversion to a number and back drops the leading zero, so "02" can equal a configured
    // index of 2.
    return {m.captured(1).trimmed(), QString::number(m.captured(2).toLongLong())};
}

// No result means that nothing was expected, and the row then shows no verdict. Once a value is
// expected, an empty tag counts as a missing one and fails.
std::optional<ValidationStatus> ExportValidationService::compareTagValue(const std::optional<QString>& found,
                                                                         const std::optional<QString>& expected)
{
    if (!expected || expected->isEmpty())
        return std::nullopt;
    if (!found || found->isEmpty())
        return ValidationStatus::fail;
    return *found == *expected ? ValidationStatus::pass : ValidationStatus::fail;
}

// A milder form of compareTagValue: expecting "2021", the tag "2021-05-04" passes and "2019" only
// warns, but a missing tag still fails.
std::optional<ValidationStatus> ExportValidationService::compareTagValueByPrefix(const std::optional<QString>& found,
                                                                                 const std::optional<QString>& expected)
{
    if (!expected || expected->isEmpty())
        return std::nullopt;
    if (!found || found->isEmpty())
        return ValidationStatus::fail;
    if (*found == *expected || found->startsWith(*expected))
        return ValidationStatus::pass;
    return ValidationStatus::warn;
}

// Builds the table row by row in a fixed order. Both formats produce the same number of rows;
// where MP3 has no counterpart, a row with "(none)" and no verdict holds the place.
QList<MetadataEntry> ExportValidationService::makeMetadataDump(const QList<ValidationTagItem>& items,
                                                               const BookMetadata& metadata,
                                                               const QString& pathExtension, bool isPerChapterFile)
{
    using namespace tag_checks_detail;
    const bool mp3 = isMP3(pathExtension);
    const StandardReads r = standardReads(mp3);
    QList<MetadataEntry> rows;
    // A row that reports the found value, compared with `expected`.
    const auto compared = [&](const QString& label, const OptText& found, const OptText& expected, bool byPrefix = false) {
        // An empty setting becomes absent here, so the row shows neither an expected value nor a
        // verdict.
        const OptText want = nonEmpty(expected);
        rows << MetadataEntry{label, want, found.value_or(none),
                              byPrefix ? compareTagValueByPrefix(found, want) : compareTagValue(found, want)};
    };
    // Only the displayed text is shortened; the comparison uses the full one, so a difference
    // after the 80th character still fails even if the row doesn't show it.
    const auto longRow = [&](const QString& label, const OptText& found, const OptText& expected) {
        const OptText want = nonEmpty(expected);
        rows << MetadataEntry{label, want, longText(found), compareTagValue(found, want)};
    };
    // For tags that are reported without any expectation, hence without a verdict.
    const auto plain = [&](const QString& label, const OptText& found) {
        rows << MetadataEntry{label, std::nullopt, found.value_or(none), std::nullopt};
    };
    // A file that holds one chapter isn't expected to carry the book's title, so its title and
    // album rows only report what was found.
    const OptText bookTitle = isPerChapterFile ? std::nullopt : nonEmpty(metadata.title);

    compared(QStringLiteral("Title (©nam)"), read(items, r.title), bookTitle);
    compared(QStringLiteral("Album (©alb)"), read(items, r.album), bookTitle);
    compared(QStringLiteral("Artist/Author (©ART)"), read(items, r.artist), metadata.author);
    // The author is expected here as well as in the artist tag; MP3 keeps this value in its band
    // frame.
    compared(QStringLiteral("Album Artist (aART)"),
             mp3 ? readStringValue(items, Ids::id3Band, std::nullopt, std::nullopt)
                 : readStringValue(items, Ids::albumArtist, std::nullopt, QStringLiteral("aART")),
             metadata.author);
    compared(QStringLiteral("Narrator (©wrt)"), read(items, r.narrator), metadata.narrator);
    compared(QStringLiteral("Year (©day)"), read(items, r.year), metadata.year, true);
    compared(QStringLiteral("Genre (©gen)"), read(items, r.genre), metadata.genre);
    if (mp3) {
        // MP3 stores a language code, so the configured language is converted before the
        // comparison. If it can't be resolved there is no expectation and the row has no verdict,
        // whereas checkTags may warn in that case.
        const OptText code = metadata.language ? LanguageCodeMapper::resolveISO6392(*metadata.language) : std::nullopt;
        compared(QStringLiteral("Language (TLAN)"), readStringValue(items, Ids::id3Language, std::nullopt, std::nullopt),
                 code);
        // For MP3 the comment is only shown, even when one is configured.
        longRow(QStringLiteral("Comment (©cmt)"),
                readStringValue(items, Ids::id3Comments, QStringLiteral("description"), std::nullopt), std::nullopt);
        plain(QStringLiteral("Description (desc)"), std::nullopt);
        plain(QStringLiteral("Summary (ldes)"), std::nullopt);
        plain(QStringLiteral("Lyrics (©lyr)"), std::nullopt);
        compared(QStringLiteral("Copyright (cprt)"), readStringValue(items, Ids::id3Copyright, std::nullopt, std::nullopt),
                 metadata.copyright);
        compared(QStringLiteral("Publisher"), readStringValue(items, Ids::publisher, std::nullopt, std::nullopt),
                 metadata.publisher);
        plain(QStringLiteral("Encoded By (©enc)"), readStringValue(items, Ids::id3EncodedBy, std::nullopt, std::nullopt));
        plain(QStringLiteral("Media Type (stik)"), std::nullopt);
    } else {
        compared(QStringLiteral("Language (©lan)"), readStringValue(items, std::nullopt, std::nullopt, QStringLiteral("©lan")),
                 metadata.language);
        longRow(QStringLiteral("Comment (©cmt)"),
                readStringValue(items, Ids::userComment, std::nullopt, QStringLiteral("©cmt")), metadata.comment);
        longRow(QStringLiteral("Description (desc)"),
                readStringValue(items, Ids::description, std::nullopt, QStringLiteral("desc")), metadata.description);
        longRow(QStringLiteral("Summary (ldes)"), readStringValue(items, std::nullopt, std::nullopt, QStringLiteral("ldes")),
                metadata.summary);
        longRow(QStringLiteral("Lyrics (©lyr)"), readStringValue(items, std::nullopt, std::nullopt, QStringLiteral("©lyr")),
                metadata.description);
        // The MP4 writer puts "(C)" in place of every "©" of the copyright.
        OptText writtenCopyright = metadata.copyright;
        // Changes a copy, since the metadata itself is read-only here. A configured "© 2020" is
        // thus expected as "(C) 2020"; the MP3 branch above compares the text unchanged.
        if (writtenCopyright)
            writtenCopyright->replace(QStringLiteral("\u00A9"), QStringLiteral("(C)"));
        compared(QStringLiteral("Copyright (cprt)"),
                 readStringValue(items, Ids::copyright, std::nullopt, QStringLiteral("cprt")), writtenCopyright);
        compared(QStringLiteral("Publisher"), readStringValue(items, Ids::publisher, std::nullopt, std::nullopt),
                 metadata.publisher);
        compared(QStringLiteral("Encoded By (©enc)"),
                 readStringValue(items, Ids::encodedBy, std::nullopt, QStringLiteral("©enc")), metadata.encodedBy);
        const auto n = readIntegerValue(items, std::nullopt, QStringLiteral("stik"));
        // This row has a fixed expectation that doesn't depend on the metadata. A missing number
        // fails as well, because an empty optional doesn't equal 2, and it is shown as "(none)".
        rows << MetadataEntry{QStringLiteral("Media Type (stik)"), QStringLiteral("Zedudizok (2)"),
                              !n        ? none
                                  : *n == 2 ? QStringLiteral("Zedudizok (2)")
                                            : QStringLiteral("Unknown (") + QString::number(*n) + QStringLiteral(")"),
                              n == 2 ? ValidationStatus::pass : ValidationStatus::fail};
    }
    // Shown for both formats without an expectation. The pair is read from binary data only, so a
    // tag stored as text appears as "(none)".
    plain(QStringLiteral("Track (trkn)"), readNumberPair(items, Ids::trackNumber));
    plain(QStringLiteral("Disc (disk)"), readNumberPair(items, Ids::discNumber));
    const OptText sortTitle = readStringValue(items, std::nullopt, std::nullopt, QStringLiteral("sonm"));
    plain(QStringLiteral("Sort Title (sonm)"), sortTitle);
    plain(QStringLiteral("Sort Artist (soar)"), readStringValue(items, std::nullopt, std::nullopt, QStringLiteral("soar")));
    plain(QStringLiteral("Sort Album (soal)"), readStringValue(items, std::nullopt, std::nullopt, QStringLiteral("soal")));
    plain(QStringLiteral("Sort Album Artist (soaa)"),
          readStringValue(items, std::nullopt, std::nullopt, QStringLiteral("soaa")));
    // The series is not looked up for MP3; the two rows just keep the table's shape.
    if (mp3) {
        plain(QStringLiteral("Series Name"), std::nullopt);
        plain(QStringLiteral("Series Index"), std::nullopt);
    } else {
        // The index is compared as text, so the configured number is converted to a string first.
        const SeriesReading series = readSeries(items);
        compared(QStringLiteral("Series Name"), series.name, metadata.seriesName);
        compared(QStringLiteral("Series Index"), series.index,
                 metadata.seriesIndex ? OptText(QString::number(*metadata.seriesIndex)) : std::nullopt);
    }

    const auto data = readDataValue(items, Ids::coverArt, QStringLiteral("artwork"), std::nullopt);
    const bool configured = metadata.coverImageData.has_value();
    // A cover that is present passes even if none was configured; the expected column then says
    // so. The row reads like "JPEG, 600x600, 120 KB", without the middle part when the image can't
    // be decoded, and the size is cut to whole units of 1024 bytes.
    if (data && !data->isEmpty()) {
        const auto size = pixelSize(*data);
        rows << MetadataEntry{QStringLiteral("Cover Art (covr)"),
                              configured ? QStringLiteral("present") : QStringLiteral("not configured"),
                              coverKind(*data, false) + (size ? QStringLiteral(", ") + *size : QString())
                                  + QStringLiteral(", ") + QString::number(data->size() / 1024) + QStringLiteral(" KB"),
                              ValidationStatus::pass};
    } else if (configured) {
        // Only a configured cover makes its absence a failure; otherwise the row below stays
        // without a verdict.
        rows << MetadataEntry{QStringLiteral("Cover Art (covr)"), QStringLiteral("present"), none, ValidationStatus::fail};
    } else {
        plain(QStringLiteral("Cover Art (covr)"), std::nullopt);
    }
    return rows;
}

// Produces checks only for fields with a configured value, apart from the media type, which is
// tested for every file that isn't MP3. Title, author, narrator and series name have to match
// exactly; year, genre and language can at worst warn.
QList<ValidationCheck> ExportValidationService::checkTags(const QList<ValidationTagItem>& items,
                                                          const BookMetadata& metadata, const QString& pathExtension,
                                                          bool isPerChapterFile)
{
    using namespace tag_checks_detail;
    const bool mp3 = isMP3(pathExtension);
    const StandardReads r = standardReads(mp3);
    QList<ValidationCheck> out;
    // The title is left out for files of a single chapter, as in makeMetadataDump; the other
    // fields apply to them too.
    if (!isPerChapterFile && !metadata.title.isEmpty())
        out << strictCheck(QStringLiteral("Title"), metadata.title, read(items, r.title));
    if (const auto author = nonEmpty(metadata.author))
        out << strictCheck(QStringLiteral("Author"), *author, read(items, r.artist));
    if (const auto narrator = nonEmpty(metadata.narrator))
        out << strictCheck(QStringLiteral("Narrator"), *narrator, read(items, r.narrator));
    // The year is compared by prefix because the tag may hold a full date; the genre below has to
    // be equal.
    if (const auto year = nonEmpty(metadata.year))
        out << lenientCheck(QStringLiteral("Year"), *year, read(items, r.year), true);
    if (const auto genre = nonEmpty(metadata.genre))
        out << lenientCheck(QStringLiteral("Genre"), *genre, read(items, r.genre), false);

    const OptText language = nonEmpty(metadata.language);
    // MP3 files end in this branch, with or without a language, so the series and media type
    // checks further down don't apply to them.
    if (mp3) {
        if (!language)
            return out;
        const OptText found = readStringValue(items, Ids::id3Language, std::nullopt, std::nullopt);
        const OptText code = LanguageCodeMapper::resolveISO6392(*language);
        const QString cat = QStringLiteral("Language (TLAN)");
        const auto expectedCode = QStringLiteral("Expected ISO 639-2 code");
        // Two cases pass: the tag equals the resolved code, or the language has no code and the
        // file has no tag. Each mixed case warns, for example a tag found for a language that
        // can't be resolved, where the configured name stands in for the code.
        if (found && code && *found == *code)
            out << ValidationCheck{cat, ValidationStatus::pass, *code, *found, std::nullopt};
        else if (!found && !code)
            out << ValidationCheck{cat, ValidationStatus::pass, *language, none, std::nullopt};
        else
            out << ValidationCheck{cat, ValidationStatus::warn, code.value_or(*language), found.value_or(none),
                                   expectedCode};
        return out;
    }
    // The MP4 tag is compared with the configured language as it stands, without conversion to a
    // code.
    if (language)
        out << lenientCheck(QStringLiteral("Language (©lan)"), *language,
                            readStringValue(items, std::nullopt, std::nullopt, QStringLiteral("©lan")), false);
    // Looks for the name in the same places and order as readSeries. The index isn't checked here;
    // makeMetadataDump compares it.
    if (const auto seriesName = nonEmpty(metadata.seriesName)) {
        OptText found = readStringValue(items, std::nullopt, std::nullopt, QStringLiteral("©mvn"));
        if (!found)
            if (const auto grouping = readStringValue(items, Ids::grouping, std::nullopt, QStringLiteral("©grp")))
                found = splitSeriesGrouping(*grouping).first;
        // Reached only if there is neither a name tag nor a grouping, since any grouping text
        // gives a name. A sort title that doesn't fit the pattern leaves the name missing, and the
        // check fails.
        if (!found)
            if (const auto sortTitle = readStringValue(items, std::nullopt, std::nullopt, QStringLiteral("sonm")))
                found = splitSeriesSortTitle(*sortTitle).first;
        out << strictCheck(QStringLiteral("Series Name"), *seriesName, found);
    }
    // A missing value fails like a wrong one. The comparison with the optional is safe to make
    // without a test, while the text below tests n before it reads the number.
    const auto n = readIntegerValue(items, std::nullopt, QStringLiteral("stik"));
    out << ValidationCheck{QStringLiteral("Media Type (stik)"), n == 2 ? ValidationStatus::pass : ValidationStatus::fail,
                           QStringLiteral("Zedudizok (2)"),
                           !n ? none : *n == 2 ? QStringLiteral("Zedudizok (2)") : QString::number(*n), std::nullopt};
    return out;
}

// Tests that the cover exists and describes it, but doesn't compare its bytes with the configured
// ones.
QList<ValidationCheck> ExportValidationService::checkCoverArt(const QList<ValidationTagItem>& items,
                                                              const std::optional<QByteArray>& coverBytes)
{
    using namespace tag_checks_detail;
    // The cover is sought by common key alone, while makeMetadataDump tries an identifier first.
    const ValidationTagItem* item = byCommonKey(items, QStringLiteral("artwork"));
    const std::optional<QByteArray> art = item ? item->dataValue : std::nullopt;
    // An empty byte array counts as no cover, on the configured side as well as in the file.
    const bool configured = coverBytes && !coverBytes->isEmpty();
    const bool present = art && !art->isEmpty();
    const QString cat = QStringLiteral("Cover Art");
    // Without a configured cover there is nothing to demand, so a picture found in the file is
    // mentioned but not judged.
    if (!configured)
        return {ValidationCheck{cat, ValidationStatus::skip, QStringLiteral("not configured"),
                                present ? QStringLiteral("present") : QStringLiteral("absent"), std::nullopt}};
    if (!present)
        return {ValidationCheck{cat, ValidationStatus::fail, QStringLiteral("present"), QStringLiteral("absent"),
                                QStringLiteral("Cover image was configured but not found in output")}};
    // The strict signature test is used here, and an image that can't be decoded shows "unknown"
    // for its size but still passes, since presence is what counts.
    return {ValidationCheck{cat, ValidationStatus::pass, QStringLiteral("present"), QStringLiteral("present"),
                            coverKind(*art, true) + QStringLiteral(", ") + pixelSize(*art).value_or(QStringLiteral("unknown"))
                                + QStringLiteral(", ") + QString::number(art->size() / 1024) + QStringLiteral(" KB")}};
}
