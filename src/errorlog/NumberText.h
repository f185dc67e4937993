#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kzr {

// Text to 32-bit number. A text holding an "x" anywhere is hexadecimal ("0x04101000", "12x");
// reading stops at the first character that is not a hex digit, no digit gives 0, and only the
// low 32 bits of a longer number are kept. Any other text is a signed decimal; a text that does
// not convert writes its failure to stdout and gives 0.
std::int32_t parseNumber(std::string_view text);

// Lower-case hexadecimal without leading zeros, at least two digits: 5 -> "05", 291 -> "123".
std::string toHex2(std::uint32_t number);

// `value` in fixed-point notation with `decimals` digits after the point, in the C locale,
// exactly as a text stream writes it with std::fixed and std::setprecision(decimals).
std::string fixedText(double value, int decimals);

// The exact decimal text of integer / 10^decimals, with `decimals` digits after the point.
std::string scaledIntegerText(std::int64_t integer, int decimals);

// The same two texts written into a caller's buffer, for the decoder, which writes millions of
// them: no stream and no heap. `decimals` is 0 to maxBufferedDecimals; `out` has room for
// numberBufferSize characters (any double in fixed notation with that many decimals). Each
// returns the end of what it wrote.
inline constexpr int maxBufferedDecimals = 15;
inline constexpr std::size_t numberBufferSize = 400;
char *writeFixed(char *out, double value, int decimals);
char *writeScaledInteger(char *out, std::int64_t integer, int decimals);

// UTF-8 to UTF-16; a malformed sequence becomes U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);

// Every byte becomes the UTF-16 unit of the same code (ASCII and Latin-1 texts).
std::u16string widenBytes(std::string_view text);

} // namespace kzr
