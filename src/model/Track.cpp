/*
 * Makes, changes by copying, and stores the immutable track value. Each track points to one shared
 * Data block; the copy operations take that block's fields, alter them and build a new block, so
 * tracks already handed out keep their values. The sort key is the one part filled in later, once
 * per block, behind a once flag. The JSON writer and reader use the same key names, and reading
 * ends in the public constructor. The note that chapterMetaStart looks for lies inside the
 * ordinary comment text.
 */
#include "model/Track.h"

#include <QRegularExpression>

#include <cstdlib>

using namespace JsonCoding;

Track::Track(TrackFields fields) : d(std::make_shared<const Data>(std::move(fields))) { }

// The key lives in the shared block, so the first call on one copy serves every copy, and
// call_once makes threads that ask at the same moment wait for that single computation. The
// reference stays valid while some track still holds the block.
const TrackSortKey& Track::sortKey() const
{
    std::call_once(d->sortKeyMade, [this] {
        d->sortKey = makeSortKey(d->fields.url, d->fields.discNumber, d->fields.trackNumber);
    });
    return d->sortKey;
}

QStringList Track::textFieldValues() const
{
    const TrackFields& m = d->fields;
    QStringList out{m.title};
    for (const auto* field : {&m.album, &m.albumArtist, &m.artist, &m.narrator, &m.genre, &m.comment,
                              &m.trackDescription, &m.longDescription, &m.publisher, &m.copyright, &m.seriesName,
                              &m.sortTitleOverride, &m.sortAuthorOverride, &m.sortAlbumOverride}) {
        if (*field)
            out.append(**field);
    }
    return out;
}

Track Track::mapTextFields(const std::function<QString(const QString&)>& transform) const
{
    // Works on a copy of the fields, so this track keeps its texts. The result gets a block of its
    // own even when the transform changes nothing, so sharesFieldsWith is false for it.
    TrackFields f = d->fields;
    f.title = transform(f.title);
    for (auto* field : {&f.album, &f.albumArtist, &f.artist, &f.narrator, &f.genre, &f.comment, &f.trackDescription,
                        &f.longDescription, &f.seriesName, &f.sortTitleOverride, &f.sortAuthorOverride,
                        &f.sortAlbumOverride, &f.publisher, &f.copyright}) {
        if (*field)
            *field = transform(**field);
    }
    return Track(std::move(f));
}

// A text must equal a key as a whole, and a replacement is not looked up again: with a to b and b
// to c in the table, a becomes b.
Track Track::mapTextFields(const QHash<QString, QString>& replacements) const
{
    return mapTextFields([&replacements](const QString& text) { return replacements.value(text, text); });
}

Track Track::withCachedFactsOf(const Track& other) const
{
    // The facts leave the sort key as it is (worked out when asked for).
    Data out = *d;
    // Data's copy constructor takes only the fields, so the new block starts with an unused once
    // flag. These six assignments and the comparison in hasCachedFactsOf must cover the same
    // facts, or that test would misjudge what this copy changes.
    const TrackFields& c = other.d->fields;
    out.fields.cachedCodec = c.cachedCodec;
    out.fields.cachedBitrate = c.cachedBitrate;
    out.fields.cachedSampleRate = c.cachedSampleRate;
    out.fields.cachedChannels = c.cachedChannels;
    out.fields.cachedFileModificationDate = c.cachedFileModificationDate;
    out.fields.cachedFileSize = c.cachedFileSize;
    return Track(std::make_shared<const Data>(std::move(out)));
}

// A fact absent on both sides counts as equal, one absent on a single side as different. When this
// is true, withCachedFactsOf would only make a new block with the same content.
bool Track::hasCachedFactsOf(const Track& other) const
{
    const TrackFields& m = d->fields;
    const TrackFields& c = other.d->fields;
    return m.cachedCodec == c.cachedCodec && m.cachedBitrate == c.cachedBitrate
        && m.cachedSampleRate == c.cachedSampleRate && m.cachedChannels == c.cachedChannels
        && m.cachedFileModificationDate == c.cachedFileModificationDate && m.cachedFileSize == c.cachedFileSize;
}

// The id stays, so the result still compares equal to this track; only sharesFieldsWith or the
// fields themselves tell the two apart.
Track Track::withDuration(double seconds) const
{
    TrackFields f = d->fields;
    f.duration = seconds;
    return Track(std::move(f));
}

Track Track::duplicated(const QString& title, double seconds) const
{
    TrackFields f = d->fields;
    // Equality and hashing look at the id alone: without a new one the duplicate would count as
    // the same track in a set or as a hash key. The URL and cached facts stay.
    f.id = QUuid::createUuid();
    f.title = title;
    f.duration = seconds;
    return Track(std::move(f));
}

Track Track::withComment(const std::optional<QString>& comment) const
{
    TrackFields f = d->fields;
    f.comment = comment;
    return Track(std::move(f));
}

Track Track::withURL(const QUrl& url) const
{
    TrackFields f = d->fields;
    // The sort key depends on the URL, so the new block must work out its own.
    f.url = url;
    return Track(std::move(f));
}

Track Track::withFromVideo(bool fromVideo) const
{
    TrackFields f = d->fields;
    f.fromVideo = fromVideo;
    return Track(std::move(f));
}

// Reads the number of the first note in the comment. For __CHAPTER_META__:{"chapterStart":12.5}
// the match ends after 12.5, splitting it at the colons leaves 12.5 as the last piece, and that is
// converted. None without a comment, a match or a convertible number.
std::optional<double> Track::chapterMetaStart() const
{
    const TrackFields& m = d->fields;
    if (!m.comment)
        return std::nullopt;
    // Static, so one pattern object serves all calls. The number may have a fraction and an
    // exponent, as in 1.5e3, but no sign, so a negative start does not match.
    static const QRegularExpression pattern(QStringLiteral(R"(__CHAPTER_META__:\{"chapterStart":(\d+\.?\d*(?:[eE][+-]?\d+)?))"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = pattern.match(*m.comment);
    if (!match.hasMatch())
        return std::nullopt;
    const QStringList afterColon = match.captured(0).split(u':', Qt::SkipEmptyParts);
    if (afterColon.isEmpty())
        return std::nullopt;
    const QStringList beforeBrace = afterColon.last().split(u'}', Qt::SkipEmptyParts);
    if (beforeBrace.isEmpty())
        return std::nullopt;
    QString number = beforeBrace.first();
    while (!number.isEmpty() && (number.front() == u' ' || number.front() == u'\t'))
        number.remove(0, 1);
    while (!number.isEmpty() && (number.back() == u' ' || number.back() == u'\t'))
        number.chop(1);
    if (number.isEmpty())
        return std::nullopt;
    // C-locale conversion that must consume the whole text.
    bool ok = false;
    const double value = QLocale::c().toDouble(number, &ok);
    if (!ok)
        return std::nullopt;
    return value;
}

Json Track::toJson(const CodingOptions& options) const
{
    const TrackFields& m = d->fields;
    Json j = Json::object();
    put(j, "id", m.id);
    ModelCoding::putURL(j, "url", m.url, options);
    put(j, "title", m.title);
    put(j, "duration", m.duration);
    putOptional(j, "trackNumber", m.trackNumber);
    putOptional(j, "discNumber", m.discNumber);
    Json chapters = Json::array();
    for (const ChapterMarker& c : m.chapters)
        chapters.push_back(c.toJson(options));
    // Written even when the list is empty, because fromJson fetches this key through require.
    j["chapters"] = std::move(chapters);
    putOptional(j, "album", m.album);
    putOptional(j, "albumArtist", m.albumArtist);
    putOptional(j, "artist", m.artist);
    putOptional(j, "narrator", m.narrator);
    putOptional(j, "year", m.year);
    putOptional(j, "genre", m.genre);
    putOptional(j, "language", m.language);
    putOptional(j, "comment", m.comment);
    putOptional(j, "trackDescription", m.trackDescription);
    putOptional(j, "longDescription", m.longDescription);
    putOptional(j, "seriesName", m.seriesName);
    putOptional(j, "seriesIndex", m.seriesIndex);
    putOptional(j, "publisher", m.publisher);
    putOptional(j, "copyright", m.copyright);
    putOptional(j, "encodedBy", m.encodedBy);
    putOptional(j, "encodedWith", m.encodedWith);
    putOptional(j, "cachedCodec", m.cachedCodec);
    putOptional(j, "cachedBitrate", m.cachedBitrate);
    putOptional(j, "cachedSampleRate", m.cachedSampleRate);
    putOptional(j, "cachedChannels", m.cachedChannels);
    ModelCoding::putOptionalDate(j, "cachedFileModificationDate", m.cachedFileModificationDate, options);
    putOptional(j, "cachedFileSize", m.cachedFileSize);
    put(j, "fromVideo", m.fromVideo);
    putOptional(j, "sortTitleOverride", m.sortTitleOverride);
    putOptional(j, "sortAuthorOverride", m.sortAuthorOverride);
    putOptional(j, "sortAlbumOverride", m.sortAlbumOverride);
    return j;
}

Track Track::fromJson(const Json& j, const CodingOptions& options)
{
    if (!j.is_object())
        typeMismatch("Dictionary", j);
    TrackFields f;
    f.id = required<QUuid>(j, "id");
    f.url = ModelCoding::requiredURL(j, "url", options);
    f.title = required<QString>(j, "title");
    f.duration = required<double>(j, "duration");
    f.trackNumber = optional<std::int64_t>(j, "trackNumber");
    f.discNumber = optional<std::int64_t>(j, "discNumber");
    const Json& chapters = require(j, "chapters");
    ModelCoding::readKey("chapters", [&] {
        if (!chapters.is_array())
            typeMismatch("Array", chapters);
        for (const Json& c : chapters)
            f.chapters.append(ChapterMarker::fromJson(c, options));
    });
    f.album = optional<QString>(j, "album");
    f.albumArtist = optional<QString>(j, "albumArtist");
    f.artist = optional<QString>(j, "artist");
    f.narrator = optional<QString>(j, "narrator");
    f.year = optional<QString>(j, "year");
    f.genre = optional<QString>(j, "genre");
    f.language = optional<QString>(j, "language");
    f.comment = optional<QString>(j, "comment");
    f.trackDescription = optional<QString>(j, "trackDescription");
    f.longDescription = optional<QString>(j, "longDescription");
    f.seriesName = optional<QString>(j, "seriesName");
    f.seriesIndex = optional<std::int64_t>(j, "seriesIndex");
    f.publisher = optional<QString>(j, "publisher");
    f.copyright = optional<QString>(j, "copyright");
    f.encodedBy = optional<QString>(j, "encodedBy");
    f.encodedWith = optional<QString>(j, "encodedWith");
    f.cachedCodec = optional<QString>(j, "cachedCodec");
    f.cachedBitrate = optional<std::int64_t>(j, "cachedBitrate");
    f.cachedSampleRate = optional<std::int64_t>(j, "cachedSampleRate");
    f.cachedChannels = optional<std::int64_t>(j, "cachedChannels");
    f.cachedFileModificationDate = ModelCoding::optionalDate(j, "cachedFileModificationDate", options);
    f.cachedFileSize = optional<std::uint64_t>(j, "cachedFileSize");
    // A record without this key gives false, whereas id, URL, title, duration and chapters have no
    // default here.
    f.fromVideo = optional<bool>(j, "fromVideo").value_or(false);
    f.sortTitleOverride = optional<QString>(j, "sortTitleOverride");
    f.sortAuthorOverride = optional<QString>(j, "sortAuthorOverride");
    f.sortAlbumOverride = optional<QString>(j, "sortAlbumOverride");
    return Track(std::move(f));
}
