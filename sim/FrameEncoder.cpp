/*
 * Builds the wire form of a frame: STX, then LEN, each payload byte and the modulo-256 sum, each
 * escaped as needed by putStuffed, then ETX.
 */
#include "sim/FrameEncoder.h"

namespace kzr::sim {

namespace {

void putStuffed(std::vector<std::uint8_t> &out, std::uint8_t byte) {
    if (byte == stx || byte == etx || byte == esc)
        out.push_back(esc);
    out.push_back(byte);
}

} // namespace

std::vector<std::uint8_t> encodeFrame(std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> out;
    // Worst case: every payload byte escaped, plus STX, ETX and two bytes each for an escaped LEN
    // and SUM.
    out.reserve(2 * payload.size() + 6);
    out.push_back(stx);
    putStuffed(out, static_cast<std::uint8_t>(payload.size()));
    std::uint8_t sum = 0;
    for (std::uint8_t byte : payload) {
        putStuffed(out, byte);
        sum = static_cast<std::uint8_t>(sum + byte);
    }
    putStuffed(out, sum);
    out.push_back(etx);
    return out;
}

} // namespace kzr::sim
