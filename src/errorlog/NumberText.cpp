/*
 * Converts between numbers and their texts. parseNumber picks hexadecimal or decimal reading by
 * whether the text contains an 'x', and toHex2 writes short hexadecimal. The fixed-point writers
 * share writeDigits, which places a decimal point into an integer that is already scaled.
 * writeFixed gets that integer from scaledMagnitude, an exact scaling of the double's binary
 * value, and falls back to std::to_chars only for huge or non-finite values. The string forms wrap
 * the buffer forms, and two converters widen byte texts to UTF-16.
 */
#include "errorlog/NumberText.h"

#include "platform/Diagnostics.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <iomanip>
#include <limits>
#include <locale>
#include <optional>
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

// Leading blanks and a lower-case "0x" are skipped. Each digit shifts in four bits, so a number
// longer than eight digits keeps its low 32 bits. "12x" reads 1 and 2, then stops at the 'x',
// giving 0x12, which is 18.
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

// Digits accumulate in 64 bits against a limit one above INT32_MAX, so "-2147483648" still fits.
// Past the limit, further digits are only consumed, so the multiplication cannot overflow.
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
    // No digits after the blanks and sign is not a number. Text after the digits is ignored, so
    // "12ab" gives 12.
    if (i == firstDigit) {
        Diagnostics::out("parseNumber: \"", text, "\" is not a number");
        return 0;
    }
    // "2147483648" equals the limit, so tooLarge stays false and the comparison with INT32_MAX
    // rejects it.
    if (tooLarge || value > std::numeric_limits<std::int32_t>::max() ||
        value < std::numeric_limits<std::int32_t>::min()) {
        Diagnostics::out("parseNumber: \"", text, "\" is out of range");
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
    // The do-while writes one digit even for 0, and the padding turns that into "00".
    do {
        text.insert(text.begin(), digits[number & 0xFU]);
        number >>= 4;
    } while (number != 0);
    if (text.size() < 2)
        text.insert(text.begin(), '0');
    return text;
}

namespace {

// Holds 10^0 to 10^15, built at compile time. 10^15 is below 2^50, so a 53-bit mantissa times any
// entry stays below 2^103.
constexpr std::array<std::uint64_t, maxBufferedDecimals + 1> powersOfTen = [] {
    std::array<std::uint64_t, maxBufferedDecimals + 1> powers{};
    std::uint64_t power = 1;
    for (auto &p : powers) {
        p = power;
        power *= 10;
    }
    return powers;
}();

// A magnitude with `places` digits after the point and at least one before it ("0.007").
char *writeDigits(char *out, std::uint64_t magnitude, std::size_t places) {
    std::array<char, 20> digits; // 2^64 has 20 decimal digits
    std::size_t count = 0;
    // Digits are filled from the right end of the array, least significant first.
    do {
        digits[digits.size() - ++count] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    const char *first = digits.data() + digits.size() - count;
    // With no more digits than places, magnitude 7 and 3 places become "0.", two padding zeros,
    // then "7": "0.007".
    if (count <= places) {
        *out++ = '0';
        *out++ = '.';
        for (std::size_t i = count; i < places; ++i)
            *out++ = '0';
        return std::copy(first, first + count, out);
    }
    // Otherwise the point goes `places` digits from the end: 12345 with 2 places gives "123.45",
    // and 0 places writes no point.
    out = std::copy(first, first + count - places, out);
    if (places > 0) {
        *out++ = '.';
        out = std::copy(first + count - places, first + count, out);
    }
    return out;
}

// |value| x 10^decimals (decimals 0 to 15) rounded to the nearest integer, ties to even, which is
// how printf rounds the exact binary value; nothing when that integer needs more than 64 bits.
std::optional<std::uint64_t> scaledMagnitude(double value, int decimals) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const auto biased = static_cast<int>((bits >> 52) & 0x7FFU);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    int exponent = -1074; // |value| = mantissa x 2^exponent
    // A biased exponent of 0 means zero or subnormal, with no hidden bit and a fixed exponent of
    // -1074. Otherwise the hidden bit is added, and subtracting 1075 both unbiases the exponent
    // and accounts for the 52 fraction bits.
    if (biased != 0) {
        mantissa |= std::uint64_t{1} << 52;
        exponent = biased - 1075;
    }
    // mantissa x 10^15 < 2^103: exact in 128 bits.
    __extension__ typedef unsigned __int128 Wide;
    const Wide product =
        static_cast<Wide>(mantissa) * powersOfTen[static_cast<std::size_t>(decimals)];
    Wide rounded = 0;
    if (exponent >= 0) {
        // A normal mantissa is at least 2^52, so exponents from 12 up already exceed 64 bits and
        // fail the final check. The cut above 24 keeps the 128-bit shift from losing bits.
        if (exponent > 24)
            return std::nullopt;
        rounded = product << exponent;
    } else if (exponent > -128) {
        const int shift = -exponent;
        const Wide rest = product & ((Wide{1} << shift) - 1);
        const Wide half = Wide{1} << (shift - 1);
        rounded = product >> shift;
        // Rounds half to even on the bits shifted out. 1.5 with 0 decimals is 3 x 2^51 shifted by
        // 52: the rest equals half and 1 is odd, giving 2. 0.5 gives 0.
        if (rest > half || (rest == half && (rounded & 1U) != 0))
            ++rounded;
    } // else the product is below 2^103 and the half below it 2^126 or more: it rounds to 0
    if (rounded > std::numeric_limits<std::uint64_t>::max())
        return std::nullopt;
    return static_cast<std::uint64_t>(rounded);
}

} // namespace

char *writeFixed(char *out, double value, int decimals) {
    // The text of printf("%.*f"), which the stream's fixed notation writes too: the sign (also
    // of a value that rounds to zero), at least one digit before the point, `decimals` after it.
    if (std::isfinite(value)) {
        if (const auto magnitude = scaledMagnitude(value, decimals)) {
            // The sign comes from the sign bit, so -0.001 with 2 decimals writes "-0.00", as
            // printf does.
            if (std::signbit(value))
                *out++ = '-';
            return writeDigits(out, *magnitude, static_cast<std::size_t>(decimals));
        }
    }
    // Values of 2^64 units of the last decimal or more, NaN and infinity ("nan", "-inf"):
    // std::to_chars writes exactly what printf writes.
    return std::to_chars(out, out + numberBufferSize, value, std::chars_format::fixed, decimals)
        .ptr;
}

std::string fixedText(double value, int decimals) {
    // Counts outside 0 to 15 go through a stream imbued with the classic locale, so the point is
    // '.' whatever the global locale is.
    if (decimals >= 0 && decimals <= maxBufferedDecimals) {
        std::array<char, numberBufferSize> buffer;
        return std::string(buffer.data(), writeFixed(buffer.data(), value, decimals));
    }
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::fixed << std::setprecision(decimals) << value;
    return out.str();
}

char *writeScaledInteger(char *out, std::int64_t integer, int decimals) {
    const bool negative = integer < 0;
    if (negative)
        *out++ = '-';
    // Negating in unsigned arithmetic gives INT64_MIN the magnitude 2^63. For example, -1234 with
    // 2 decimals writes "-12.34", and 5 with 3 writes "0.005". Negative decimal counts act as 0.
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(integer) : static_cast<std::uint64_t>(integer);
    return writeDigits(out, magnitude, static_cast<std::size_t>(decimals > 0 ? decimals : 0));
}

std::string scaledIntegerText(std::int64_t integer, int decimals) {
    // Room for a sign, 20 digits, the point and a leading zero besides the decimals.
    std::string text(static_cast<std::size_t>(decimals > 0 ? decimals : 0) + 23, '\0');
    // Shrinks the oversized text to the end pointer that the writer returns.
    text.resize(
        static_cast<std::size_t>(writeScaledInteger(text.data(), integer, decimals) - text.data()));
    return text;
}

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // Each input byte yields at most one UTF-16 unit, since a four-byte sequence yields two, so
    // the reserve always suffices.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t cp = 0;
        char32_t minimum = 0;
        // The lead byte gives the sequence length and its payload bits. Continuation bytes and
        // bytes from 0xF8 up leave the length at 0, so they are invalid as leads.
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
        // Rejects overlong forms through the minimum for each length, code points above U+10FFFF,
        // and encoded surrogates.
        valid = valid && cp >= minimum && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        if (!valid) {
            out.push_back(u'\uFFFD');
            // Only the bad lead byte is consumed, so a truncated E2 82 at the end of the text
            // yields two U+FFFD.
            ++i;
            continue;
        }
        // Code points above U+FFFF are split into a surrogate pair: U+1F600 becomes D83D DE00.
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
