#pragma once

#include <utility>
#include <vector>

// The built-in word lists of the title-case engine, as written in the code;
// TitleCaseEngine builds its lookup tables from them once.
namespace TitleCaseWordTables {
const std::vector<const char16_t*>& smallWords();
// The small words a title in one of these languages (ISO 639-1 code) also keeps in small letters.
const std::vector<std::pair<const char*, std::vector<const char16_t*>>>& languageSmallWords();
const std::vector<std::pair<const char16_t*, const char16_t*>>& acronyms();
const std::vector<std::pair<const char16_t*, const char16_t*>>& properNames();
// Keys of acronyms() that are also everyday words ("it", "who", "la"): they
// take the acronym's form only where a title writes them in capitals.
const std::vector<const char16_t*>& everydayAcronyms();
}
