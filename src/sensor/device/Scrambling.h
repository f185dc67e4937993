#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kzr {

// The key with which both sensor description files are stored. Chosen so that no printable
// character, CR, LF or Ctrl-Z of the plain text turns into CR, LF or Ctrl-Z when stored.
inline constexpr std::uint8_t descriptionKey = 0xA5;

// Every byte XORed with the key; the same call scrambles and descrambles.
inline std::string scrambled(std::string_view text, std::uint8_t key) {
    std::string out(text);
    for (char &c : out)
        c = static_cast<char>(static_cast<std::uint8_t>(c) ^ key);
    return out;
}

} // namespace kzr
