/*
 * Codes the record of a finished build, with its list of outputs, as JSON. Enum values go through
 * raw value tables, and the date takes the form `options` asks for. Reading checks for an object
 * at both levels, and of all the keys only an output's "bookmark" may be missing.
 */
#include "model/BuildRecord.h"

#include "model/RecordCoding.h"

template <> const JsonCoding::EnumTable<BuildRecord::Output::Kind>& rawValueTable<BuildRecord::Output::Kind>()
{
    using K = BuildRecord::Output::Kind;
    // These texts stand for the kinds in stored records, so changing one cuts off records that
    // hold the old text, and a new Kind needs its own row. The table is static because a reference
    // to it is returned.
    static const JsonCoding::EnumTable<K> t{{{K::file, "file"}, {K::folder, "folder"}}};
    return t;
}

Json BuildRecord::Output::toJson(const CodingOptions& options) const
{
    Json j = Json::object();
    ModelCoding::putURL(j, "url", url, options);
    // Bytes kept along with the URL, not a chapter of type Bookmark.
    ModelCoding::putOptionalData(j, "bookmark", bookmark, options);
    j["kind"] = encodeRawValue(kind);
    return j;
}

BuildRecord::Output BuildRecord::Output::fromJson(const Json& j, const CodingOptions& options)
{
    if (!j.is_object())
        JsonCoding::typeMismatch("Dictionary", j);
    Output o;
    o.url = ModelCoding::requiredURL(j, "url", options);
    o.bookmark = ModelCoding::optionalData(j, "bookmark", options);
    o.kind = requiredRawValue<Kind>(j, "kind");
    return o;
}

Json BuildRecord::toJson(const CodingOptions& options) const
{
    Json j = Json::object();
    Json list = Json::array();
    for (const auto& output : outputs)
        list.push_back(output.toJson(options));
    j["outputs"] = std::move(list);
    j["format"] = encodeRawValue(format);
    j["date"] = options.encodeDate(date);
    JsonCoding::put(j, "builtRevision", builtRevision);
    return j;
}

BuildRecord BuildRecord::fromJson(const Json& j, const CodingOptions& options)
{
    if (!j.is_object())
        JsonCoding::typeMismatch("Dictionary", j);
    BuildRecord r;
    r.outputs = RecordCoding::requiredList<Output>(j, "outputs", options);
    r.format = requiredRawValue<OutputFormat>(j, "format");
    r.date = ModelCoding::requiredDate(j, "date", options);
    r.builtRevision = JsonCoding::required<std::int64_t>(j, "builtRevision");
    return r;
}
