/*
 * Turns the record of one run into JSON and back, with the outcome nested as an object whose key
 * names the case that applies. Encoding visits the variant; decoding finds which case key is
 * present and then reads only that case's payload. The error class goes through one text table in
 * both directions, so the spelling cannot drift between writer and reader.
 */
#include "model/JobAttempt.h"

// Decoding accepts only these exact texts, so changing one makes records written with the old text
// fail to load.
template <> const JsonCoding::EnumTable<JobAttempt::ErrorClass>& rawValueTable<JobAttempt::ErrorClass>()
{
    using E = JobAttempt::ErrorClass;
    static const JsonCoding::EnumTable<E> t{{{E::environment, "environment"},
                                             {E::sourcesUnavailable, "sourcesUnavailable"},
                                             {E::permanent, "permanent"},
                                             {E::transient, "transient"}}};
    return t;
}


Json JobAttempt::Outcome::toJson() const
{
    // std::visit needs an overload for each alternative, so a case added to the variant stops this
    // from compiling until it is encoded here. fromJson has no such check and must be extended by
    // hand.
    struct Encode {
        Json operator()(const Success& s) const
        {
            Json p = Json::object();
            JsonCoding::put(p, "outputPath", s.outputPath);
            return JsonCoding::tagged("success", std::move(p));
        }
        Json operator()(const Failure& f) const
        {
            Json p = Json::object();
            p["class"] = encodeRawValue(f.errorClass);
            JsonCoding::put(p, "message", f.message);
            return JsonCoding::tagged("failure", std::move(p));
        }
        Json operator()(const Cancelled&) const { return JsonCoding::tagged("cancelled"); }
    };
    return std::visit(Encode{}, m_case);
}

JobAttempt::Outcome JobAttempt::Outcome::fromJson(const Json& j)
{
    // `payload` points into `j` and is not a copy.
    const auto [name, payload] = RecordCoding::untagAmong(j, {"success", "failure", "cancelled"});
    if (name == "success")
        return success(JsonCoding::required<QString>(*payload, "outputPath"));
    if (name == "failure")
        return failure(requiredRawValue<ErrorClass>(*payload, "class"), JsonCoding::required<QString>(*payload, "message"));
    // untagAmong returns only one of the three names, so cancelled is all that is left.
    return cancelled();
}

Json JobAttempt::toJson(const CodingOptions& options) const
{
    Json j = Json::object();
    JsonCoding::put(j, "id", id);
    j["startedAt"] = options.encodeDate(startedAt);
    ModelCoding::putOptionalDate(j, "endedAt", endedAt, options);
    j["outcome"] = outcome.toJson();
    JsonCoding::putOptional(j, "logPath", logPath);
    return j;
}

JobAttempt JobAttempt::fromJson(const Json& j, const CodingOptions& options)
{
    if (!j.is_object())
        JsonCoding::typeMismatch("Dictionary", j);
    JobAttempt a;
    a.id = JsonCoding::required<QUuid>(j, "id");
    a.startedAt = ModelCoding::requiredDate(j, "startedAt", options);
    a.endedAt = ModelCoding::optionalDate(j, "endedAt", options);
    a.outcome = ModelCoding::readKey("outcome", [&] { return Outcome::fromJson(JsonCoding::require(j, "outcome")); });
    a.logPath = JsonCoding::optional<QString>(j, "logPath");
    return a;
}
