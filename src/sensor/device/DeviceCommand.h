#pragma once

#include <cstdint>

namespace kzr {

// The sensor's framed command set: [node][command][request data], answered by
// [node][command][answer data].
enum class DeviceCommand : std::uint8_t {
    ReadUid = 1,              // data 01 -> 01, UID (4 bytes, least significant first)
    ReadMemory = 2,           // addr hi, addr lo, n -> addr hi, addr lo, n, n bytes
    WriteMemory = 3,          // addr hi, addr lo, n, n bytes -> the same
    ApplyNodeId = 12,         // sent after a node-ID write, after command 13; no data
    SaveNodeId = 13,          // sent after a node-ID write; no data
    ReadFirmwareVersion = 14, // no data -> 4 bytes
    EnterBootloader = 17,     // no data; the bootloader takes over the line
};

} // namespace kzr
