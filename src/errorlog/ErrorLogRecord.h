#pragma once

#include <cstdint>
#include <string>

namespace kzr {

// One decoded error or event entry, as the error list shows it.
struct ErrorLogRecord {
    std::uint16_t time = 0;       // the entry's T field as stored; 0 for patterns without T
    std::int32_t number = 0;      // error number, or event code + 200 for an event
    std::int32_t code = 0;        // error bit mask, or the event letter's character code
    std::u16string name;          // German error name, or the event name
    std::u16string valueText;     // the value as shown in the list, with its unit
    float value = 0.0F;           // the decoded value
    std::int32_t displayKind = 0; // 1 unsigned, 2 signed, 3 float; other kinds show no number
    std::int32_t decimals = 0;    // digits after the point; kinds 1 and 2 divide by 10^decimals

    bool operator==(const ErrorLogRecord &) const = default;
};

} // namespace kzr
