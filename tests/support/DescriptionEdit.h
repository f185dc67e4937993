#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kzr::test {

// The plain text of a description file (INI) with one key of one section set to the value, or
// left out when there is none; the key's line is replaced in place (added after the section's
// header when the section has none). Every other line stays. Throws std::invalid_argument when
// the section is not there.
std::string withKey(std::string_view iniText, std::string_view section, std::string_view key,
                    const std::optional<std::string> &value);

} // namespace kzr::test
