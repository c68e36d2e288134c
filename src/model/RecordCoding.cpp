/*
 * Finds the one expected case name among an object's keys and returns it with its payload, which
 * must be an object too.
 */
#include "model/RecordCoding.h"

namespace RecordCoding {

std::pair<std::string, const Json*> untagAmong(const Json& j, std::initializer_list<std::string_view> caseNames)
{
    if (!j.is_object())
        JsonCoding::typeMismatch("Dictionary", j);
    const Json* payload = nullptr;
    std::string found;
    int count = 0;
    for (std::string_view name : caseNames) {
        auto it = j.find(std::string(name));
        if (it == j.end())
            continue;
        ++count;
        found = std::string(name);
        payload = &*it;
    }
    // No match ends here as well as several, so payload is not null below.
    if (count != 1)
        throw JsonDecodingError("Invalid number of keys found, expected one.");
    if (!payload->is_object())
        JsonCoding::typeMismatch("Dictionary", *payload);
    // The pointer leads into `j`, which must outlive the result.
    return {found, payload};
}

} // namespace RecordCoding
