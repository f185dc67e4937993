#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kzr {

// Splits at every line feed, which is not part of a line; a carriage return stays in its line.
// A line feed at the very end makes no empty line after it, and an empty text has no lines.
std::vector<std::string> splitLines(std::string_view text);

// Reads a decimal number the way the standard text-to-integer conversion does: leading white
// space is skipped, then an optional sign and the digits up to the first other character.
// Empty when no digit follows or the number lies outside the 32-bit signed range.
std::optional<std::int32_t> parseDecimalPrefix(std::string_view text);

// Reads a text that is one whole decimal number: white space around it, an optional sign and
// digits, nothing else. Empty for any other text ("0x108", "264abc", "264.5", "") and for a
// number outside the 32-bit signed range.
std::optional<std::int32_t> parseWholeDecimal(std::string_view text);

// The text without the given characters at its start and end: by default blanks, tabs and
// carriage returns (files may come with CR LF line ends).
std::string_view trimmed(std::string_view text, std::string_view blanks = " \t\r");

} // namespace kzr
