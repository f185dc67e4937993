#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kzr {

// The error-log memory of one sensor and the identity of that sensor. The application model
// fills it from the sensor description file; the error-log file header carries it field by
// field; the decoder reads it. A plain value: copies own their texts and lists.
struct LogLayout {
    std::uint16_t formatVersion = 0; // of the last header parsed into this layout (1 or 2)
    std::string uid;                 // "0x" and eight lower-case hexadecimal digits
    std::string firmwareVersion;     // four decimal numbers joined by "."
    std::uint32_t itemNumber = 0;
    std::uint32_t serialNumber = 0;
    std::uint16_t pageSize = 0;               // bytes per log page
    std::uint8_t pageCount = 0;               // pages in the ring
    std::string pageHeader;                   // eight letters from A, F, E, X
    std::uint8_t pageStateScheme = 0;         // 1: 'C'/'B' marks, else ('B',FF)/('B','S')
    std::string errorStruct;                  // entry pattern: eight letters from E, T, V, X, D
    std::uint32_t enableMask = 0;             // bit i enables error index i
    std::vector<std::int32_t> errorNumbers;   // error number per error index (32)
    std::vector<std::int32_t> displayFormats; // display format per error index (32)
    std::vector<std::int32_t> eventCodes;     // event codes of 'A', 'B', 'C'

    // Back to the state of a new layout: numbers 0, texts and lists empty.
    void clear();

    bool operator==(const LogLayout &) const = default;
};

} // namespace kzr
