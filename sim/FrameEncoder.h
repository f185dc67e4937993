#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kzr::sim {

inline constexpr std::uint8_t stx = 0x02;
inline constexpr std::uint8_t etx = 0x03;
inline constexpr std::uint8_t esc = 0x1B;
inline constexpr std::size_t maxPayload = 100;

// The wire form of one frame: STX, LEN, payload, SUM (payload bytes modulo 256), ETX, with
// ESC before every LEN, payload or SUM byte that is STX, ETX or ESC.
std::vector<std::uint8_t> encodeFrame(std::span<const std::uint8_t> payload);

} // namespace kzr::sim
