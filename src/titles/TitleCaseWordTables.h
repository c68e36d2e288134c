#pragma once

#include <utility>
#include <vector>

// The built-in word lists of the title-case engine, as written in the code;
// TitleCaseEngine builds its lookup tables from them once.
namespace TitleCaseWordTables {
const std::vector<const char16_t*>& smallWords();
const std::vector<std::pair<const char16_t*, const char16_t*>>& acronyms();
const std::vector<std::pair<const char16_t*, const char16_t*>>& properNames();
}
