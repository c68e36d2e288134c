#include "lookup/LookupJson.h"

namespace LookupJson {

Json parseBody(const QByteArray& body)
{
    try {
        return Json::parse(body.constData(), body.constData() + body.size());
    } catch (const Json::exception& e) {
        throw JsonDecodingError(std::string("The data isn't valid JSON: ") + e.what());
    }
}

void requireObject(const Json& j)
{
    if (!j.is_object())
        JsonCoding::typeMismatch("Dictionary", j);
}

const Json& requireArray(const Json& object, std::string_view key)
{
    requireObject(object);
    const Json& array = JsonCoding::require(object, key);
    if (!array.is_array())
        JsonCoding::typeMismatch("Array", array);
    return array;
}

std::optional<QUrl> urlFrom(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty())
        return std::nullopt;
    return url;
}

} // namespace LookupJson
