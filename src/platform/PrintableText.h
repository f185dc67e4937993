#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kzr {

// Text as a terminal, a log viewer or grep can take it. Bytes read from the serial line or
// from a file may be anything (a bootloader's status byte, a NUL, a stray 0xFF); printed as
// they are, they end lines, move the cursor or make a log binary. So every byte that is not
// printable shows as its value in hexadecimal, "0x00" to "0xFF": control bytes (line ends and
// tabs among them), DEL, the C1 controls and every byte that is not part of a well-formed
// UTF-8 character. Printable ASCII and well-formed UTF-8 characters (a file name with an
// umlaut) stay as they are.
std::string printableText(std::string_view text);
// One byte alone, as printableText shows it: "A", or "0x00".
std::string printableByte(std::uint8_t byte);
// True when printableText would give the text back unchanged.
bool isPrintableText(std::string_view text);

} // namespace kzr
