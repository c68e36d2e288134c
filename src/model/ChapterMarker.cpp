/*
 * Codes a chapter mark as JSON, requiring everything but the artwork when reading.
 */
#include "model/ChapterMarker.h"

using namespace JsonCoding;

Json ChapterMarker::toJson(const CodingOptions& options) const
{
    Json j = Json::object();
    put(j, "id", m_id);
    put(j, "title", m_title);
    put(j, "time", m_time);
    ModelCoding::putOptionalData(j, "artworkData", m_artworkData, options);
    return j;
}

ChapterMarker ChapterMarker::fromJson(const Json& j, const CodingOptions& options)
{
    if (!j.is_object())
        typeMismatch("Dictionary", j);
    // Built through the constructor because id, title and time have no setters.
    return ChapterMarker(required<QUuid>(j, "id"), required<QString>(j, "title"), required<double>(j, "time"),
                         ModelCoding::optionalData(j, "artworkData", options));
}
