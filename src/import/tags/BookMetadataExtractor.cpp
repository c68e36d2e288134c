// Tag keys, per-key readers, field selection and embedded artwork of the book metadata extractor.
#include "import/tags/BookMetadataExtractor.h"

#include "import/tags/LanguageCodeMapper.h"
#include "import/tags/MetaParsing.h"
#include "import/tags/SortForms.h"
#include "import/tags/TagItemReader.h"
#include "model/MachineNotes.h"
#include "model/TextHelpers.h"

namespace {

using Items = QList<MetadataItem>;

// Lets \s and \d in the patterns match beyond ASCII, for example a no-break space between a series
// name and its number.
constexpr auto kExtractorUnicode = QRegularExpression::UseUnicodePropertiesOption;

// First character of many iTunes keys. The identifier suffixes used further down spell the same
// character as "%A9".
const QString kCopyright = QString::fromUtf8("\u00A9");

// A key rule: the key-space test, then any of the key text, key number or identifier forms.
struct KeyRule {
    // On by default. Rules meant for lists with other key spaces must switch it off, or they match
    // nothing there.
    bool iTunesKeySpace = true;
    std::optional<QString> keyEquals;
    bool keyIgnoringCase = false;
    std::optional<QString> keyContains;
    std::optional<qint64> keyNumber;
    std::optional<QString> identifierEndsWith;
    std::optional<QString> identifierContains;

    // The key space is a gate; the forms after it are alternatives, and one hit is enough. Forms
    // left unset are skipped, so a rule with none set matches no item.
    bool matches(const MetadataItem& item) const
    {
        if (iTunesKeySpace && item.keySpace != MetadataKeySpace::iTunes)
            return false;
        // An item without a text key is not rejected here: its number and identifier can still
        // match.
        if (const auto key = item.keyText()) {
            if (keyEquals && key->compare(*keyEquals, keyIgnoringCase ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0)
                return true;
            if (keyContains && key->contains(*keyContains))
                return true;
        }
        if (keyNumber && item.keyNumber() == keyNumber)
            return true;
        if (identifierEndsWith && item.identifier.endsWith(*identifierEndsWith))
            return true;
        if (identifierContains && item.identifier.contains(*identifierContains))
            return true;
        return false;
    }
};

// Builds a rule bound to the iTunes key space. The number and the suffix are optional further ways
// to recognize the same key.
KeyRule atom(const QString& key, std::optional<qint64> number, std::optional<QString> identifierSuffix)
{
    KeyRule r;
    r.keyEquals = key;
    r.keyNumber = number;
    r.identifierEndsWith = std::move(identifierSuffix);
    return r;
}

QString c(const char* fourCC)
{
    return kCopyright + QString::fromLatin1(fourCC);
}

// Drops the key-space test, so the list it is run over is the only limit on where a hit may come
// from.
KeyRule identifierOnly(const QString& suffix)
{
    KeyRule r;
    r.iTunesKeySpace = false;
    r.identifierEndsWith = suffix;
    return r;
}

// The first matching item decides. If it carries no text the result is absent and later matches
// are not looked at, which lets firstValue move on to its next reader.
std::optional<QString> valueForRule(const Items& items, const KeyRule& rule)
{
    for (const auto& item : items)
        if (rule.matches(item))
            return item.stringValue;
    return std::nullopt;
}

// A decimal integer: optional sign, ASCII digits only, within 64 bits.
std::optional<qint64> parseInteger(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    // Index of the first digit. A lone "+" or "-" leaves nothing after the sign and is refused by
    // the next check.
    qsizetype i = (text.at(0) == u'+' || text.at(0) == u'-') ? 1 : 0;
    if (i >= text.size())
        return std::nullopt;
    for (qsizetype k = i; k < text.size(); ++k)
        if (text.at(k) < u'0' || text.at(k) > u'9')
            return std::nullopt;
    // The digits may still overflow: 9223372036854775808 is one above the 64-bit maximum, so ok
    // turns false and the result is absent.
    bool ok = false;
    const qint64 v = text.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

const QStringList& commentFrameExclusions()
{
    // Descriptions of user text frames that hold named fields and so must not be taken for a
    // comment. Entries must be upper case, because the reader upper-cases a frame's description
    // before looking it up.
    static const QStringList list = {"DESCRIPTION", "SUMMARY", "SERIES", "SERIES-PART", "SERIES_INDEX", "ALBUMARTIST"};
    return list;
}

bool isUserTextFrame(const MetadataItem& item)
{
    return item.identifier == MetadataIdentifier::id3UserText;
}

// Last source tried for the comment. A frame that is excluded, empty, starts with the given word
// or contains "://" is passed over, and the search goes on to the next one.
std::optional<QString> commentFrameReader(const Items& id3)
{
    for (const auto& item : id3) {
        if (!isUserTextFrame(item) || !item.info)
            continue;
        if (commentFrameExclusions().contains(item.info->toUpper()))
            continue;
        const auto& v = item.stringValue;
        if (!v || v->isEmpty() || v->startsWith(QStringLiteral("Tolvane")) || v->contains(QStringLiteral("://")))
            continue;
        return v;
    }
    return std::nullopt;
}

// The description is compared case-sensitively, and the first such frame decides even if it has no
// text.
std::optional<QString> descriptionFrameReader(const Items& id3)
{
    for (const auto& item : id3)
        if (isUserTextFrame(item) && item.info == QStringLiteral("DESCRIPTION"))
            return item.stringValue;
    return std::nullopt;
}

// Prefers the iTunes value over the ID3 frame. The text is already repaired on return, so
// extract() stores it as it is.
std::optional<QString> summaryReader(const Items& iTunes, const Items& id3)
{
    const KeyRule ldes = atom(QStringLiteral("ldes"), std::nullopt, QStringLiteral("/ldes"));
    for (const auto& item : iTunes) {
        if (ldes.matches(item)) {
            if (item.stringValue)
                return BookMetadataExtractor::repairTextEncoding(item.stringValue);
            // Only the first matching item is considered; when it has no text, the ID3 frames get
            // their turn.
            break;
        }
    }
    for (const auto& item : id3)
        if (isUserTextFrame(item) && item.info == QStringLiteral("SUMMARY") && item.stringValue)
            return BookMetadataExtractor::repairTextEncoding(item.stringValue);
    return std::nullopt;
}

// Result of the series search. The flag records that the sort title itself supplied the series,
// which keeps extract() from also treating it as a hand-made override.
struct Series {
    std::optional<QString> name;
    std::optional<qint64> number;
    bool sortNameHasSeriesPattern = false;
    bool incomplete() const { return !name || !number; }
};

// Runs through the sources by priority and goes on while the name or the number is missing. A
// pattern match in stage 2 or 3 replaces what earlier stages found, so that name and number come
// from the same text; stage 4 only fills gaps.
Series resolveSeries(const MetadataItemSets& sets, const std::optional<QString>& iTunesSortTitle)
{
    Series s;
    // Stage 1: movement name and number.
    for (const auto& item : sets.iTunes) {
        if (BookMetadataExtractor::isMovementNameItem(item)) {
            s.name = BookMetadataExtractor::repairTextEncoding(item.stringValue);
            break;
        }
    }
    for (const auto& item : sets.iTunes) {
        if (BookMetadataExtractor::isMovementNumberItem(item)) {
            if (item.stringValue)
                s.number = parseInteger(*item.stringValue);
            // The first movement number item decides. Its whole text must be an integer, so "3/12"
            // gives no number here.
            break;
        }
    }
    // Stage 2: the series form of the program's own sort titles.
    const QRegularExpression& sortPattern = BookMetadataExtractor::sortNameSeriesPattern();
    if (s.incomplete() && iTunesSortTitle && sortPattern.isValid()) {
        const auto m = sortPattern.match(*iTunesSortTitle);
        if (m.hasMatch()) {
            // Example: "Saga 02 - The Return" gives the name "Saga" and the number 2, replacing a
            // lone name or number from stage 1.
            s.sortNameHasSeriesPattern = true;
            s.name = m.captured(1).trimmed();
            s.number = m.captured(2).toLongLong();
        }
    }
    // Stage 3: grouping.
    if (s.incomplete()) {
        for (const auto& item : sets.iTunes) {
            if (item.identifier != MetadataIdentifier::iTunesGrouping)
                continue;
            if (item.stringValue) {
                // Dereferencing is sound because the repair returns an absent value only for an
                // absent text, which was ruled out just above.
                const QString text = *BookMetadataExtractor::repairTextEncoding(item.stringValue);
                const QRegularExpression& grouping = BookMetadataExtractor::groupingSeriesPattern();
                const auto m = grouping.isValid() ? grouping.match(text) : QRegularExpressionMatch();
                if (m.hasMatch()) {
                    // "Saga #3" gives "Saga" and 3. A number too large for 64 bits is dropped
                    // while the name is still taken.
                    s.name = m.captured(1).trimmed();
                    bool ok = false;
                    const qint64 n = m.captured(2).toLongLong(&ok);
                    if (ok)
                        s.number = n;
                }
                // Without the number-sign form the whole grouping text serves as the name, but
                // only if stage 1 left none; the number stays as it was.
                if (!s.name && !text.isEmpty())
                    s.name = text.trimmed();
            }
            break;
        }
    }
    // Stage 4: ID3 user text frames (every frame is visited).
    if (s.incomplete()) {
        // There is no early exit because name and number sit in separate frames, in either order.
        // The tests for a missing value make the first usable frame of each kind win.
        for (const auto& item : sets.id3) {
            if (!isUserTextFrame(item) || !item.info)
                continue;
            if (*item.info == u"SERIES" && !s.name) {
                if (item.stringValue)
                    s.name = BookMetadataExtractor::repairTextEncoding(item.stringValue)->trimmed();
            } else if (*item.info == u"SERIES-PART" && !s.number) {
                if (item.stringValue)
                    s.number = parseInteger(*item.stringValue);
            }
        }
    }
    return s;
}

// Unlike normalizedTagText, this keeps a blank text as a present empty string and repairs nothing.
std::optional<QString> trimmedValue(const std::optional<QString>& v)
{
    return v ? std::optional<QString>(v->trimmed()) : std::nullopt;
}

} // namespace

// ---------------------------------------------------------------- item lists and readers

MetadataItemSets BookMetadataExtractor::loadItemSets(const QString& path)
{
    return TagItemReader::read(path);
}

// Readers run lazily: those after the first hit are not called. Since an empty text is a hit, an
// empty tag of high priority hides a filled one further down.
std::optional<QString> BookMetadataExtractor::firstValue(const QList<Reader>& readers)
{
    for (const auto& reader : readers)
        if (auto v = reader())
            return v;
    return std::nullopt;
}

// The first item with the identifier decides, with or without text; a later duplicate is not
// consulted.
std::optional<QString> BookMetadataExtractor::valueForIdentifier(const QList<MetadataItem>& items,
                                                                 const QString& identifier)
{
    for (const auto& item : items)
        if (item.identifier == identifier)
            return item.stringValue;
    return std::nullopt;
}

std::optional<QString> BookMetadataExtractor::valueForCommonKey(const QList<MetadataItem>& items,
                                                                const QString& commonKey)
{
    for (const auto& item : items)
        if (item.commonKey == commonKey)
            return item.stringValue;
    return std::nullopt;
}

// Accepts the key as text, as its number or as the last part of the identifier, within the iTunes
// key space.
std::optional<QString> BookMetadataExtractor::valueForITunesKey(const QList<MetadataItem>& items, const QString& key,
                                                                qint64 code)
{
    return valueForRule(items, atom(key, code, QStringLiteral("/") + key));
}

// The slash in the suffix makes the frame name match as a whole last part, not as the tail of a
// longer one.
std::optional<QString> BookMetadataExtractor::valueForID3Frame(const QList<MetadataItem>& items, const QString& frame)
{
    for (const auto& item : items)
        if (item.keyText() == frame || item.identifier.endsWith(QStringLiteral("/") + frame))
            return item.stringValue;
    return std::nullopt;
}

std::optional<QString> BookMetadataExtractor::normalizedTagText(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    // Repair comes before trimming because a decoded entity can leave white space at either end.
    const auto repaired = repairTextEncoding(text);
    return repaired ? trimmedOrNil(*repaired) : std::nullopt;
}

std::optional<qint64> BookMetadataExtractor::leadingNumber(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    const QStringList pieces = text->split(u'/', Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    // Spaces around the slash are tolerated: " 7 / 10" gives 7. With " /12" the first piece is
    // blank rather than empty, so it is not skipped by the split and the result is absent.
    const QString first = pieces.front().trimmed();
    if (first.isEmpty())
        return std::nullopt;
    return parseInteger(first);
}

// A candidate without such a number is passed over: with "n.d." and then "2014-05-06" the result
// is 2014.
std::optional<QString> BookMetadataExtractor::firstFourDigitNumber(const QList<std::optional<QString>>& candidates)
{
    for (const auto& c : candidates)
        if (c)
            if (const auto year = MetaParsing::firstYear(*c))
                return year;
    return std::nullopt;
}

// Matches by key text alone, with no fallback to the number or identifier.
bool BookMetadataExtractor::isMovementNameItem(const MetadataItem& item)
{
    return item.keySpace == MetadataKeySpace::iTunes && item.keyText() == c("mvn");
}

bool BookMetadataExtractor::isMovementNumberItem(const MetadataItem& item)
{
    return item.keySpace == MetadataKeySpace::iTunes && item.keyText() == c("mvi");
}

const QRegularExpression& BookMetadataExtractor::sortNameSeriesPattern()
{
    // The lazy first group stops at the earliest fit: "A 01 - B 02 - C" gives "A" and 01. The
    // number must have exactly two digits, and the separator may be a dash, a colon, or the letter
    // C in Latin or Cyrillic. White space must follow the separator, which matters where trimmed
    // titles are tested.
    static const QRegularExpression re(QString::fromUtf8("^(.*?)\\s(\\d{2})\\s([\\p{Pd}]|[СсCc:])\\s"), kExtractorUnicode);
    return re;
}

const QRegularExpression& BookMetadataExtractor::groupingSeriesPattern()
{
    // The end anchor refuses "Saga #3 (2010)", and the name needs at least one character, so a
    // bare "#3" does not match either.
    static const QRegularExpression re(QStringLiteral("^(.+?)\\s*#\\s*(\\d+)$"), kExtractorUnicode);
    return re;
}

// ---------------------------------------------------------------- field steps and selection

ExtractedTrackTags BookMetadataExtractor::extract(const MetadataItemSets& sets)
{
    namespace ID = MetadataIdentifier;
    namespace CK = MetadataCommonKey;
    const Items& common = sets.common;
    const Items& id3 = sets.id3;
    const Items& iTunes = sets.iTunes;
    const Items& quickTime = sets.quickTime;
    const Items& all = sets.all;

    // The readers refer to the item lists inside `sets` and must not outlive this call; firstValue
    // runs them at once. Identifiers, keys and rules are copied because many of them are
    // temporaries.
    auto byId = [](const Items& items, const QString& id) -> Reader {
        return [&items, id] { return valueForIdentifier(items, id); };
    };
    auto byCommon = [](const Items& items, const QString& key) -> Reader {
        return [&items, key] { return valueForCommonKey(items, key); };
    };
    auto byRule = [](const Items& items, KeyRule rule) -> Reader {
        return [&items, rule] { return valueForRule(items, rule); };
    };
    auto repaired = [](const std::optional<QString>& v) { return repairTextEncoding(v); };

    const KeyRule nam = atom(c("nam"), std::nullopt, QStringLiteral("%A9nam"));
    const KeyRule alb = atom(c("alb"), std::nullopt, QStringLiteral("%A9alb"));
    const KeyRule aART = atom(QStringLiteral("aART"), 1631670868, QStringLiteral("/aART"));
    const KeyRule ART = atom(c("ART"), std::nullopt, QStringLiteral("%A9ART"));
    const KeyRule wrt = atom(c("wrt"), -1451789708, std::nullopt);
    const KeyRule day = atom(c("day"), -1453039239, std::nullopt);
    const KeyRule gen = atom(c("gen"), std::nullopt, QStringLiteral("%A9gen"));
    const KeyRule cmt = atom(c("cmt"), -1453101708, QStringLiteral("%A9cmt"));
    const KeyRule descText = atom(QStringLiteral("desc"), std::nullopt, QStringLiteral("/desc"));
    // Kept apart from descText so that a match by text or identifier anywhere in the list beats a
    // match by number, even one on an earlier item.
    KeyRule descNumber;
    descNumber.keyNumber = 1684370275;
    const KeyRule lyr = atom(c("lyr"), std::nullopt, QStringLiteral("/") + c("lyr"));
    const KeyRule cprt = atom(QStringLiteral("cprt"), 1668313716, QStringLiteral("/cprt"));
    const KeyRule enc = atom(c("enc"), -1452970397, QStringLiteral("%A9enc"));
    const KeyRule too = atom(c("too"), -1451987089, QStringLiteral("%A9too"));
    KeyRule lanNumber;
    // Run over the list of all items, so the key-space test has to be off.
    lanNumber.iTunesKeySpace = false;
    lanNumber.keyNumber = 2842452334LL;
    KeyRule language;
    language.iTunesKeySpace = false;
    language.keyEquals = QStringLiteral("language");
    language.keyIgnoringCase = true;
    language.identifierEndsWith = QStringLiteral("/language");
    KeyRule quickTimeLanguage;
    quickTimeLanguage.iTunesKeySpace = false;
    // Substring tests, because here the word may be just one part of a longer key or identifier.
    quickTimeLanguage.keyContains = QStringLiteral("language");
    quickTimeLanguage.identifierContains = QStringLiteral("language");
    KeyRule comment;
    comment.iTunesKeySpace = false;
    comment.keyContains = QStringLiteral("comment");
    comment.identifierContains = QStringLiteral("comment");

    // Vorbis comments (and Matroska tags, read as such) number their tracks and discs by name.
    const auto vorbisField = [](const char* name) {
        // Vorbis field names are case-insensitive by specification, so "tracknumber" has to match
        // too.
        KeyRule rule;
        rule.iTunesKeySpace = false;
        rule.keyEquals = QString::fromLatin1(name);
        rule.keyIgnoringCase = true;
        return rule;
    };
    const KeyRule vorbisTrack = vorbisField("TRACKNUMBER");
    const KeyRule vorbisDisc = vorbisField("DISCNUMBER");

    ExtractedTrackTags t;
    // In each list below the order of the readers is the priority. The title is not optional, so a
    // missing one becomes an empty text.
    t.title = repaired(firstValue({byId(iTunes, ID::iTunesSongName), byRule(iTunes, nam), byCommon(common, CK::title),
                                   byId(id3, ID::id3Title)}))
                  .value_or(QString());
    // Here the common key comes before the iTunes ones, the reverse of the title.
    t.album = repaired(firstValue({byCommon(common, CK::albumName), byId(iTunes, ID::iTunesAlbum), byRule(iTunes, alb),
                                   byId(id3, ID::id3AlbumTitle)}));
    t.albumArtist = repaired(
        firstValue({byId(iTunes, ID::iTunesAlbumArtist), byRule(iTunes, aART), byId(id3, ID::id3Band)}));
    t.artist = repaired(firstValue({byId(iTunes, ID::iTunesArtist), byRule(iTunes, ART), byCommon(common, CK::artist),
                                    byId(id3, ID::id3LeadPerformer)}));
    // The identifier form needs its own rule ahead of wrt, which has no identifier suffix.
    t.composer = repaired(firstValue({byId(iTunes, ID::iTunesComposer), byRule(iTunes, identifierOnly("%A9wrt")),
                                      byRule(iTunes, wrt), byId(id3, ID::id3Composer)}));
    const auto date = repaired(firstValue({byId(iTunes, ID::iTunesReleaseDate), byRule(iTunes, identifierOnly("%A9day")),
                                           byRule(iTunes, day), byId(id3, ID::id3Year), byId(id3, ID::id3RecordingTime),
                                           byCommon(common, CK::creationDate)}));
    // The date is settled before the year is cut out of it: "2014-05-06" gives 2014, but if the
    // chosen text has no four-digit number, the other date tags are not tried.
    t.year = firstFourDigitNumber({date});
    t.genre = repaired(firstValue({byId(iTunes, ID::iTunesUserGenre), byRule(iTunes, gen), byId(id3, ID::id3ContentType)}));
    // A file's comment is data: the program's own note markers never come from a file.
    t.comment = repaired(stripMachineNoteMarkers(
        firstValue({byId(iTunes, ID::iTunesUserComment), byRule(iTunes, cmt), byId(quickTime, ID::quickTimeComment),
                    byRule(quickTime, comment), byId(id3, ID::id3Comments),
                    [&id3] { return commentFrameReader(id3); }})));
    t.description = repaired(firstValue({byRule(iTunes, descText), byRule(iTunes, descNumber),
                                         byId(iTunes, ID::iTunesDescription), byCommon(common, CK::description),
                                         [&id3] { return descriptionFrameReader(id3); }, byRule(iTunes, lyr)}));
    t.publisher = repaired(firstValue({byId(iTunes, ID::iTunesPublisher), byId(id3, ID::id3Publisher)}));
    t.summary = summaryReader(iTunes, id3);
    t.copyright = repaired(firstValue({byId(iTunes, ID::iTunesCopyright), byRule(iTunes, cprt), byId(id3, ID::id3Copyright)}));
    t.encodedBy = repaired(firstValue({byId(iTunes, ID::iTunesEncodedBy), byRule(iTunes, enc), byId(id3, ID::id3EncodedBy)}));
    t.encodedWith = repaired(firstValue({byId(iTunes, ID::iTunesEncodingTool), byRule(iTunes, too)}));
    const QString lan = c("lan");
    t.language = repaired(firstValue(
        {[&all, lan] {
             const auto found = MetadataItem::filteredByKey(all, lan, MetadataKeySpace::iTunes);
             return found.isEmpty() ? std::nullopt : found.front().stringValue;
         },
         byRule(all, lanNumber), byId(id3, ID::id3Language), byRule(all, language), byRule(quickTime, quickTimeLanguage)}));
    // Mapped last, so the mapper sees the repaired text whichever tag it came from.
    if (t.language)
        t.language = LanguageCodeMapper::displayName(*t.language);
    // The total after the slash is dropped. If the first tag present is not a number, the
    // remaining sources are not consulted.
    t.trackNumber = leadingNumber(firstValue(
        {byId(iTunes, ID::iTunesTrackNumber), byId(id3, ID::id3TrackNumber), byRule(all, vorbisTrack)}));
    t.discNumber = leadingNumber(
        firstValue({byId(iTunes, ID::iTunesDiscNumber), byId(id3, ID::id3PartOfASet), byRule(all, vorbisDisc)}));

    // Kept in its own variable because resolveSeries may look for the series form in the iTunes
    // sort title but not in the ID3 one.
    const auto iTunesSortTitle = normalizedTagText(valueForITunesKey(iTunes, QStringLiteral("sonm"), 1936682605));
    const auto id3SortTitle = normalizedTagText(valueForID3Frame(id3, QStringLiteral("TSOT")));
    // Both are normalized first, so a blank iTunes value counts as absent and the ID3 one is used.
    t.sortTitle = iTunesSortTitle ? iTunesSortTitle : id3SortTitle;
    t.sortArtist = normalizedTagText(firstValue({[&iTunes] { return valueForITunesKey(iTunes, "soar", 1936679282); },
                                                 [&id3] { return valueForID3Frame(id3, "TSOP"); }}));
    t.sortAlbum = normalizedTagText(firstValue({[&iTunes] { return valueForITunesKey(iTunes, "soal", 1936679276); },
                                                [&id3] { return valueForID3Frame(id3, "TSOA"); }}));
    t.sortAlbumArtist = normalizedTagText(firstValue({[&iTunes] { return valueForITunesKey(iTunes, "soaa", 1936679265); },
                                                      [&id3] { return valueForID3Frame(id3, "TSO2"); }}));

    // Must come before the overrides: the comparison below needs the series name and number, and
    // the flag for the sort title.
    const Series series = resolveSeries(sets, iTunesSortTitle);
    t.seriesName = series.name;
    t.seriesIndex = series.number;

    // Sort title override: only a sort title the program would not derive by itself.
    if (!series.sortNameHasSeriesPattern && t.sortTitle) {
        // Sort titles that would arise without any tag. A sort title equal to one of them carries
        // no choice of its own; the comparison is exact, including case.
        QStringList automatic = {SortForms::seriesTitle(t.title, t.seriesName, t.seriesIndex), t.title.trimmed()};
        if (t.album && t.album->trimmed() != t.title.trimmed())
            automatic += {makeSortTitle(t.title), SortForms::sortableTitle(t.album->trimmed()),
                          t.album->trimmed()};
        const QRegularExpression& pattern = sortNameSeriesPattern();
        // The sort title was trimmed, so "Saga 03 -" has lost the white space the pattern needs at
        // its end; the added space restores it. The test is still needed when the flag is unset,
        // as with an ID3 sort title or when the movement tags already gave the full series.
        const bool looksLikeSeriesForm = pattern.isValid() && pattern.match(*t.sortTitle + u' ').hasMatch();
        if (!looksLikeSeriesForm && !automatic.contains(*t.sortTitle))
            t.sortTitleOverride = t.sortTitle;
    }

    // Sort author override.
    if (const auto examined = t.sortArtist ? t.sortArtist : t.sortAlbumArtist) {
        // Both artist fields contribute, whichever sort tag is being examined, so a sort form of
        // either name is not mistaken for an override.
        QStringList automatic;
        for (const auto& name : {trimmedValue(t.artist), trimmedValue(t.albumArtist)}) {
            if (!name)
                continue;
            // An absent sort form enters as an empty text, which cannot equal the examined value
            // because normalizing leaves no empty texts.
            automatic.append(makeSortAuthor(*name).value_or(QString()));
            automatic.append(*name);
        }
        if (automatic.isEmpty() || !automatic.contains(*examined))
            t.sortAuthorOverride = examined;
    }

    // Sort album override.
    if (t.sortAlbum) {
        // Without an album the title takes its place, so a sort album that merely repeats the
        // title is not an override.
        const QString base = (t.album ? *t.album : t.title).trimmed();
        if (*t.sortAlbum != SortForms::sortableTitle(base) && *t.sortAlbum != base)
            t.sortAlbumOverride = t.sortAlbum;
    }
    return t;
}

// ---------------------------------------------------------------- embedded artwork

std::optional<QByteArray> BookMetadataExtractor::loadArtworkData(const QList<MetadataItem>& common,
                                                                 const QList<MetadataItem>& iTunes)
{
    // The common picture is added first, and the strict size comparison below lets it win a tie
    // against an iTunes cover.
    QList<QByteArray> candidates;
    for (const auto& item : common) {
        if (item.commonKey == MetadataCommonKey::artwork) {
            if (item.dataValue)
                candidates.append(*item.dataValue);
            // Ends at the first artwork item, even one without data.
            break;
        }
    }
    for (const auto& item : MetadataItem::filteredByIdentifier(iTunes, MetadataIdentifier::iTunesCoverArt))
        if (item.dataValue)
            candidates.append(*item.dataValue);
    std::optional<QByteArray> best;
    // Empty pictures are not filtered out: one is returned if there is nothing larger.
    for (const auto& c : candidates)
        if (!best || c.size() > best->size())
            best = c;
    return best;
}

std::optional<QByteArray> BookMetadataExtractor::firstArtworkData(const MetadataItemSets& sets)
{
    // The common copies are the items in the common key space ("common/artwork").
    const QList<MetadataItem>* lists[] = {&sets.all, &sets.common};
    // Paired with the lists above by index, so both arrays and the loop bound must change
    // together. The first pair is searched to its end before the second, which gives iTunes covers
    // priority.
    const QString identifiers[] = {MetadataIdentifier::iTunesCoverArt, MetadataIdentifier::commonArtwork};
    for (int i = 0; i < 2; ++i)
        for (const auto& item : MetadataItem::filteredByIdentifier(*lists[i], identifiers[i]))
            if (item.dataValue && !item.dataValue->isEmpty())
                return item.dataValue;
    return std::nullopt;
}

std::optional<QByteArray> BookMetadataExtractor::loadFirstArtworkData(const QString& path)
{
    // Reads the tags from disk on each call; code that already holds the item sets should use
    // firstArtworkData.
    return firstArtworkData(TagItemReader::read(path));
}

std::optional<QByteArray> BookMetadataExtractor::loadEmbeddedCoverData(const QString& path)
{
    return loadFirstArtworkData(path);
}
