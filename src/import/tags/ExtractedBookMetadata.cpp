/*
 * Makes a fallback record from track locations and converts records to and from JSON. The fallback
 * sets a title only, from the shared folder name or else from the first track's file name. toJson
 * and fromJson repeat the same key strings, so a key has to change in both, and records already
 * stored still use the old one.
 */
#include "import/tags/ExtractedBookMetadata.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

namespace {

std::vector<QString> toVector(const QStringList& list)
{
    return {list.begin(), list.end()};
}

QStringList toList(const std::vector<QString>& v)
{
    return QStringList(v.begin(), v.end());
}

} // namespace

ExtractedBookMetadata ExtractedBookMetadata::fromTrackList(const QList<Track>& tracks)
{
    ExtractedBookMetadata record;
    if (tracks.isEmpty())
        return record;
    // Tracks spread over folders of different names have no common name, so the first track
    // decides.
    if (const auto folder = commonFolderName(tracks))
        record.title = folder;
    else
        record.title = titleFromFileName(tracks.front());
    return record;
}

std::optional<QString> ExtractedBookMetadata::commonFolderName(const QList<Track>& tracks)
{
    QSet<QString> names;
    // The trailing slash has to go, or fileName() would be empty. Tracks in "/books/Dune/" all
    // give "Dune"; tracks in "CD1" and "CD2" give two names and so no result.
    for (const Track& t : tracks)
        names.insert(QFileInfo(t.url().adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash).path()).fileName());
    if (names.size() == 1)
        return *names.begin();
    return std::nullopt;
}

QString ExtractedBookMetadata::titleFromFileName(const Track& track)
{
    // The separator is required, so "1984" stays whole while "01 - Intro" loses "01 - ". The
    // Unicode option lets \d match digits of other scripts too.
    static const QRegularExpression leadingNumber(QStringLiteral("^\\d{1,3}[-_ ]{1,3}"),
                                                  QRegularExpression::UseUnicodePropertiesOption);
    const QString base = QFileInfo(track.url().path()).completeBaseName();
    const QRegularExpressionMatch m = leadingNumber.match(base);
    if (!m.hasMatch())
        return base;
    return base.mid(m.capturedEnd()).trimmed();
}

Json ExtractedBookMetadata::toJson() const
{
    using namespace JsonCoding;
    Json j = Json::object();
    putOptional(j, "title", title);
    putOptional(j, "series", series);
    putOptional(j, "indexInSeries", indexInSeries);
    // Written even when empty, because fromJson requires both lists.
    put(j, "authors", toVector(authors));
    put(j, "narrators", toVector(narrators));
    putOptional(j, "year", year);
    putOptional(j, "summary", summary);
    putOptional(j, "comments", comments);
    putOptional(j, "copyright", copyright);
    putOptional(j, "publisher", publisher);
    putOptional(j, "encodedBy", encodedBy);
    putOptional(j, "encodedWith", encodedWith);
    return j;
}

ExtractedBookMetadata ExtractedBookMetadata::fromJson(const Json& j)
{
    using namespace JsonCoding;
    // Checked first, since the lookups below need an object. The pictures of the returned record
    // stay empty.
    if (!j.is_object())
        typeMismatch("Dictionary", j);
    ExtractedBookMetadata r;
    r.title = optional<QString>(j, "title");
    r.series = optional<QString>(j, "series");
    r.indexInSeries = optional<qint64>(j, "indexInSeries");
    r.authors = toList(required<std::vector<QString>>(j, "authors"));
    r.narrators = toList(required<std::vector<QString>>(j, "narrators"));
    r.year = optional<QString>(j, "year");
    r.summary = optional<QString>(j, "summary");
    r.comments = optional<QString>(j, "comments");
    r.copyright = optional<QString>(j, "copyright");
    r.publisher = optional<QString>(j, "publisher");
    r.encodedBy = optional<QString>(j, "encodedBy");
    r.encodedWith = optional<QString>(j, "encodedWith");
    return r;
}
