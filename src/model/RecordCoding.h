#pragma once

// Small helpers shared by the stored records of settings, builds and jobs.

#include "platform/JsonCoding.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace RecordCoding {

// Runs `read` and names `key` in the message of a decoding error it throws.
template <class F>
auto atKey(std::string_view key, F&& read) -> decltype(read())
{
    try {
        return read();
    } catch (const JsonDecodingError& e) {
        throw JsonDecodingError(std::string(e.what()) + " (key \"" + std::string(key) + "\")");
    }
}

// The case of a tagged union whose object may carry other keys: exactly one of
// `caseNames` must be present, else "Invalid number of keys found, expected
// one."; its value must be an object (the payload).
std::pair<std::string, const Json*> untagAmong(const Json& j, std::initializer_list<std::string_view> caseNames);
}
