#pragma once

#include <string_view>

namespace kzr::sim {

// The text without leading and trailing blanks, tabs and carriage returns (bus and settings
// files may come with CR LF line ends).
inline std::string_view trimBlanks(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

} // namespace kzr::sim
