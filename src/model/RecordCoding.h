#pragma once

// Small helpers shared by the stored records of settings, builds and jobs.

#include "model/CodingOptions.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace RecordCoding {

// The case of a tagged union whose object may carry other keys: exactly one of
// `caseNames` must be present, else "Invalid number of keys found, expected
// one."; its value must be an object (the payload).
std::pair<std::string, const Json*> untagAmong(const Json& j, std::initializer_list<std::string_view> caseNames);

// The array under `key`, each element read with T::fromJson(element, options).
template <class T>
std::vector<T> requiredList(const Json& object, std::string_view key, const CodingOptions& options)
{
    return ModelCoding::readKey(key, [&] {
        const Json& list = JsonCoding::require(object, key);
        if (!list.is_array())
            JsonCoding::typeMismatch("Array", list);
        std::vector<T> out;
        out.reserve(list.size());
        for (const Json& element : list)
            out.push_back(T::fromJson(element, options));
        return out;
    });
}

} // namespace RecordCoding
