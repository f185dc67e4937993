#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

namespace kzr {

// Reads `size` bytes from `offset` on, the first byte the most significant, as a T. Callers pass
// the width of T; a range outside the bytes throws std::out_of_range instead of reading past them.
template <typename T>
T readBigEndian(std::span<const std::uint8_t> bytes, std::uint32_t offset, std::uint32_t size) {
    if (offset > bytes.size() || size > bytes.size() - offset)
        throw std::out_of_range("readBigEndian: range outside the bytes");
    std::uint64_t value = 0;
    for (std::uint32_t i = 0; i < size; ++i)
        value = (value << 8) | bytes[offset + i];
    return static_cast<T>(value);
}

// Reads `size` (at most 4) bytes from `offset` on, least significant first (the order of the
// sensor's numbers and of the raw error log). The caller has tested the bounds.
inline std::uint32_t readLittleEndian(std::span<const std::uint8_t> bytes, std::size_t offset,
                                      std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = size; i > 0; --i)
        value = (value << 8) | bytes[offset + i - 1];
    return value;
}

// Writes the low `count` bytes of `value` to `out`, least significant first.
inline void writeLittleEndian(std::uint8_t *out, std::uint32_t value, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

} // namespace kzr
