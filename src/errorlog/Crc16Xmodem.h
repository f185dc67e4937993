#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kzr {

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection, no final XOR.
const std::array<std::uint16_t, 256> &crc16XmodemTable();

// One step of the register with one byte.
std::uint16_t crc16XmodemUpdate(std::uint16_t crc, std::uint8_t byte);

// The CRC of a whole run of bytes, starting from 0.
std::uint16_t crc16Xmodem(std::span<const std::uint8_t> bytes);

} // namespace kzr
