#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/ByteOrder.h"

namespace kzr {

// One fixed-size entry of the raw log, read from its bytes (least significant byte first).
// `Size` is the entry size in bytes, `EWidth` the width of its E field (4: a word of error bits,
// 1: an error code). T and V follow E: with a time field, T is 16 bits and V 16 bits; without
// one, V is 32 bits. The 32 bits after E are kept as one word either way, because a float value
// on the 16-bit patterns is made of T and V together (T the low half).
template <std::size_t Size, std::size_t EWidth> struct LogEntry {
    static constexpr std::size_t size = Size;
    static constexpr std::size_t eWidth = EWidth;
    static_assert(Size >= EWidth + 4, "an entry holds E and four bytes of T and V");

    std::uint32_t e = 0;
    std::uint32_t afterE = 0; // bytes EWidth to EWidth + 3 as one word

    // `bytes` holds at least `size` bytes.
    static LogEntry read(std::span<const std::uint8_t> bytes) {
        return {readLittleEndian(bytes, 0, EWidth), readLittleEndian(bytes, EWidth, 4)};
    }

    // Every bit of E set marks an empty slot; T and V do not matter then.
    bool empty() const { return e == allOnes; }

    // 'A', 'B' or 'C' in the whole E field is an event; gives its position 0 to 2, else -1.
    int eventIndex() const { return e >= 'A' && e <= 'C' ? static_cast<int>(e - 'A') : -1; }

    std::uint16_t time() const { return static_cast<std::uint16_t>(afterE & 0xFFFFU); }
    std::uint16_t value16() const { return static_cast<std::uint16_t>(afterE >> 16); }
    std::uint32_t value32() const { return afterE; }

private:
    static constexpr std::uint32_t allOnes =
        EWidth >= 4 ? 0xFFFFFFFFU : (std::uint32_t{1} << (8 * EWidth)) - 1;
};

using LogEntry8 = LogEntry<8, 4>;
using LogEntry5 = LogEntry<5, 1>;
using LogEntry6 = LogEntry<6, 1>;

} // namespace kzr
