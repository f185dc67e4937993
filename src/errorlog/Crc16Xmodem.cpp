/*
 * Computes CRC-16/XMODEM with a 256-entry table built at compile time. makeTable() runs each byte
 * value through eight shift steps of the 0x1021 polynomial, crc16XmodemUpdate() folds one byte
 * into the register with one lookup, and crc16Xmodem() runs that update over a span starting from
 * 0.
 */
#include "errorlog/Crc16Xmodem.h"

namespace kzr {

namespace {

constexpr std::array<std::uint16_t, 256> makeTable() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000U) != 0 ? (crc << 1) ^ 0x1021U : crc << 1;
        table[i] = static_cast<std::uint16_t>(crc);
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> table = makeTable();
static_assert(table[1] == 0x1021 && table[2] == 0x2042 && table[255] == 0x1EF0);

} // namespace

const std::array<std::uint16_t, 256> &crc16XmodemTable() {
    return table;
}

std::uint16_t crc16XmodemUpdate(std::uint16_t crc, std::uint8_t byte) {
    // The index is the register's high byte XOR the input byte. Example: crc 0 and byte 1 give
    // table[1] ^ 0 = 0x1021.
    return static_cast<std::uint16_t>(table[((crc >> 8) & 0xFFU) ^ byte] ^
                                      ((static_cast<unsigned>(crc) << 8) & 0xFFFFU));
}

std::uint16_t crc16Xmodem(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0;
    for (std::uint8_t b : bytes)
        crc = crc16XmodemUpdate(crc, b);
    return crc;
}

} // namespace kzr
