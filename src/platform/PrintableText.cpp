#include "platform/PrintableText.h"

#include <array>

namespace kzr {

namespace {

bool isContinuation(unsigned b, unsigned low = 0x80, unsigned high = 0xBF) {
    return b >= low && b <= high;
}

// The length of the printable character at the start of the text: 1 for printable ASCII, 2
// to 4 for a well-formed UTF-8 character other than a C1 control; 0 when its first byte is
// not printable.
std::size_t printableLength(std::string_view text) {
    const auto at = [&](std::size_t i) -> unsigned char {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
    };
    const unsigned lead = at(0);
    if (lead >= 0x20 && lead <= 0x7E)
        return 1;
    // The range the second byte must lie in (RFC 3629): no overlong form, no surrogate,
    // nothing above U+10FFFF.
    unsigned low = 0x80, high = 0xBF;
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        low = lead == 0xC2 ? 0xA0 : 0x80; // U+0080 to U+009F are the C1 controls
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (!isContinuation(at(1), low, high))
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (!isContinuation(at(i)))
            return 0;
    }
    return length;
}

void appendHex(std::string &out, unsigned char b) {
    static constexpr std::array<char, 16> digits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                    '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
    out += "0x";
    out += digits[b >> 4];
    out += digits[b & 0x0F];
}

} // namespace

std::string printableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = printableLength(text);
        if (length == 0) {
            appendHex(out, static_cast<unsigned char>(text.front()));
            text.remove_prefix(1);
        } else {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    return out;
}

std::string printableByte(std::uint8_t byte) {
    const char c = static_cast<char>(byte);
    return printableText(std::string_view(&c, 1));
}

bool isPrintableText(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = printableLength(text);
        if (length == 0)
            return false;
        text.remove_prefix(length);
    }
    return true;
}

} // namespace kzr
