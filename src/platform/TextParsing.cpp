#include "platform/TextParsing.h"

#include <algorithm>
#include <charconv>

namespace kzr {

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    // Sized once: a long text of short lines would otherwise hold up to twice the list while
    // it grows.
    const auto lineFeeds = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    lines.reserve(lineFeeds + (!text.empty() && text.back() != '\n' ? 1 : 0));
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string_view trimmed(std::string_view text, std::string_view blanks) {
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

namespace {

constexpr std::string_view whiteSpace = " \t\n\v\f\r";

// The text from its sign or first digit on as from_chars reads it: it takes a '-' but no '+', so
// a leading '+' is dropped; nothing when another sign follows it.
std::optional<std::string_view> forFromChars(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-') || text.starts_with('+'))
            return std::nullopt;
    }
    return text;
}

} // namespace

std::optional<std::int32_t> parseDecimalPrefix(std::string_view text) {
    const std::optional<std::string_view> number =
        forFromChars(text.substr(std::min(text.size(), text.find_first_not_of(whiteSpace))));
    std::int32_t value = 0;
    if (!number ||
        std::from_chars(number->data(), number->data() + number->size(), value).ec != std::errc{})
        return std::nullopt;
    return value;
}

std::optional<std::int32_t> parseWholeDecimal(std::string_view text) {
    const std::optional<std::string_view> number = forFromChars(trimmed(text, whiteSpace));
    std::int32_t value = 0;
    if (!number)
        return std::nullopt;
    const auto [end, error] =
        std::from_chars(number->data(), number->data() + number->size(), value);
    if (error != std::errc{} || end != number->data() + number->size())
        return std::nullopt;
    return value;
}

} // namespace kzr
