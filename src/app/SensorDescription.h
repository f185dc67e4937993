#pragma once

#include "errorlog/LogLayout.h"
#include "sensor/device/Scrambling.h"

#include <SimpleIni.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kzr {

// Byte i of the result is byte i of the text XORed with the key; the same call scrambles and
// descrambles.
std::string descrambleDescription(std::string_view text, std::uint8_t key = descriptionKey);

// A hexadecimal value of the description file: leading blanks, an optional sign, an optional
// "0x", then hexadecimal digits up to the first other character, as a hexadecimal input stream
// reads them. Values up to FFFFFFFF are kept as their 32-bit pattern (an enable mask with bit 31
// set stays whole); no digit, or a value beyond 32 bits, gives nothing.
std::optional<std::int32_t> parseHex(std::string_view text);

// The error-log values of one sensor type, as its section states them.
struct LogDescription {
    std::uint32_t virtAddr = 0;  // "virtaddr"
    std::uint32_t pageSize = 0;  // "pagesize"
    std::uint32_t pageCount = 0; // "pagecnt"
    std::uint32_t list = 0;      // "list": the enable mask
    std::string errorStruct;
    std::string pageHeader;
    std::vector<std::int32_t> errorNumbers;   // "ebit1" .. "ebit32"
    std::vector<std::int32_t> displayFormats; // "ibit1" .. "ibit32"
    std::vector<std::int32_t> eventCodes;     // "log1" .. "log3"

    // The error-log layout these values give for a sensor of the family (family 2 uses the
    // page-state scheme 1, the others scheme 0); the sensor's identity fields stay empty.
    LogLayout layout(std::uint8_t family) const;
};

// The sensor description file: per sensor type (section named by the UID text) the layout of
// its error-log memory. Stored scrambled; section and key names compared without case.
class SensorDescription {
public:
    static constexpr const char *defaultPath = "config/kzrprog.dev";
    static constexpr int errorBitCount = 32;
    static constexpr int eventCodeCount = 3;

    SensorDescription();

    // Reads and descrambles the file; its bytes are taken unchanged. False when the file cannot
    // be read (the description is then empty).
    bool load(const std::string &path = defaultPath, std::uint8_t key = descriptionKey);
    // Parses a descrambled text.
    void loadText(std::string_view text);

    // The last section whose name, from its third character on, equals the UID text from its
    // third character on (case counts); empty when none does. Names shorter than two characters
    // cannot name a sensor and are passed over.
    std::string closestSection(const std::string &uid) const;

    // Reads every key of the section. Returns the empty text on success, else what is wrong
    // (a missing key or a value that is no number), for a diagnostic line.
    std::string readLog(const std::string &section, LogDescription &log) const;

private:
    CSimpleIniA ini;
};

} // namespace kzr
