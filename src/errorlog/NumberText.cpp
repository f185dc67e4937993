#include "errorlog/NumberText.h"

#include <iomanip>
#include <iostream>
#include <limits>
#include <locale>
#include <sstream>

namespace kzr {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::int32_t parseHexText(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    if (text.substr(i, 2) == "0x")
        i += 2;
    std::uint32_t value = 0;
    for (; i < text.size() && hexDigit(text[i]) >= 0; ++i)
        value = (value << 4) | static_cast<std::uint32_t>(hexDigit(text[i]));
    return static_cast<std::int32_t>(value);
}

std::int32_t parseDecimalText(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    const std::size_t firstDigit = i;
    std::int64_t magnitude = 0;
    bool tooLarge = false;
    constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (!tooLarge) {
            magnitude = magnitude * 10 + (text[i] - '0');
            tooLarge = magnitude > limit;
        }
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (i == firstDigit) {
        std::cout << "parseNumber: \"" << text << "\" is not a number\n";
        return 0;
    }
    if (tooLarge || value > std::numeric_limits<std::int32_t>::max() ||
        value < std::numeric_limits<std::int32_t>::min()) {
        std::cout << "parseNumber: \"" << text << "\" is out of range\n";
        return 0;
    }
    return static_cast<std::int32_t>(value);
}

} // namespace

std::int32_t parseNumber(std::string_view text) {
    return text.find('x') != std::string_view::npos ? parseHexText(text) : parseDecimalText(text);
}

std::string toHex2(std::uint32_t number) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), digits[number & 0xFU]);
        number >>= 4;
    } while (number != 0);
    if (text.size() < 2)
        text.insert(text.begin(), '0');
    return text;
}

std::string fixedText(double value, int decimals) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::fixed << std::setprecision(decimals) << value;
    return out.str();
}

std::string scaledIntegerText(std::int64_t integer, int decimals) {
    const bool negative = integer < 0;
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(integer) : static_cast<std::uint64_t>(integer);
    std::string digits = std::to_string(magnitude);
    const auto places = static_cast<std::size_t>(decimals > 0 ? decimals : 0);
    if (digits.size() <= places)
        digits.insert(0, places + 1 - digits.size(), '0');
    if (places > 0)
        digits.insert(digits.size() - places, 1, '.');
    return negative ? "-" + digits : digits;
}

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t cp = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            length = 1, cp = lead;
        } else if ((lead & 0xE0U) == 0xC0U) {
            length = 2, cp = lead & 0x1FU, minimum = 0x80;
        } else if ((lead & 0xF0U) == 0xE0U) {
            length = 3, cp = lead & 0x0FU, minimum = 0x800;
        } else if ((lead & 0xF8U) == 0xF0U) {
            length = 4, cp = lead & 0x07U, minimum = 0x10000;
        }
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0U) == 0x80U;
            cp = (cp << 6) | (next & 0x3FU);
        }
        valid = valid && cp >= minimum && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        if (!valid) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += length;
    }
    return out;
}

std::u16string widenBytes(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (char c : text)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return out;
}

} // namespace kzr
