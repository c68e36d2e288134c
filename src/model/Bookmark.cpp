/*
 * Adds up a book's length and codes chapters, singly or as a list, to JSON and back. The list
 * methods run the single-chapter ones on each element, and these do the same with Track, so
 * `options` travels from the list down to the tracks. Chapters and tracks keep their order in both
 * directions.
 */
#include "model/Bookmark.h"

using namespace JsonCoding;

double Bookmark::totalDuration(const QList<Bookmark>& bookmarks)
{
    // The choice is made once for the whole list, not per chapter. Durations 600 and 0 give 600
    // whatever the second chapter's tracks hold; 0 and 0 with tracks of 200 and 300 give 500. An
    // empty list gives 0.
    const bool anyOwnLength =
        std::any_of(bookmarks.begin(), bookmarks.end(), [](const Bookmark& b) { return b.duration > 0; });
    double total = 0;
    if (anyOwnLength) {
        for (const Bookmark& b : bookmarks)
            total += b.duration;
        return total;
    }
    for (const Bookmark& b : bookmarks)
        for (const Track& t : b.tracks)
            total += t.duration();
    return total;
}

Json Bookmark::toJson(const CodingOptions& options) const
{
    Json j = Json::object();
    put(j, "id", id);
    put(j, "title", title);
    Json trackArray = Json::array();
    for (const Track& t : tracks)
        trackArray.push_back(t.toJson(options));
    j["tracks"] = std::move(trackArray);
    put(j, "startOffset", startOffset);
    put(j, "duration", duration);
    put(j, "isSidecarChapter", isSidecarChapter);
    ModelCoding::putOptionalData(j, "artworkData", artworkData, options);
    ModelCoding::putOptionalURL(j, "artworkSourceURL", artworkSourceURL, options);
    return j;
}

Bookmark Bookmark::fromJson(const Json& j, const CodingOptions& options)
{
    if (!j.is_object())
        typeMismatch("Dictionary", j);
    Bookmark b;
    // Replaces the random id that a default Bookmark creates for itself; otherwise the chapter
    // read back wouldn't equal the one written, since equality looks at the id alone.
    b.id = required<QUuid>(j, "id");
    b.title = required<QString>(j, "title");
    const Json& trackArray = require(j, "tracks");
    ModelCoding::readKey("tracks", [&] {
        if (!trackArray.is_array())
            typeMismatch("Array", trackArray);
        for (const Json& t : trackArray)
            b.tracks.append(Track::fromJson(t, options));
    });
    b.startOffset = required<double>(j, "startOffset");
    b.duration = required<double>(j, "duration");
    b.isSidecarChapter = required<bool>(j, "isSidecarChapter");
    b.artworkData = ModelCoding::optionalData(j, "artworkData", options);
    b.artworkSourceURL = ModelCoding::optionalURL(j, "artworkSourceURL", options);
    return b;
}

Json Bookmark::listToJson(const QList<Bookmark>& bookmarks, const CodingOptions& options)
{
    // No chapters give an empty array, not null, which listFromJson reads back as an empty list.
    Json arr = Json::array();
    for (const Bookmark& b : bookmarks)
        arr.push_back(b.toJson(options));
    return arr;
}

QList<Bookmark> Bookmark::listFromJson(const Json& j, const CodingOptions& options)
{
    if (!j.is_array())
        typeMismatch("Array", j);
    QList<Bookmark> out;
    out.reserve(static_cast<qsizetype>(j.size()));
    for (const Json& e : j)
        out.append(Bookmark::fromJson(e, options));
    return out;
}
