#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kzr {

// One decoded error or event entry, as the error list shows it. A log holds millions of rows, so
// a row owns no text: its name is a view of a constant table, and its value text is formed from
// the stored fields when it is asked for, the same text each time.
struct ErrorLogRecord {
    std::uint16_t time = 0;       // the entry's T field as stored; 0 for patterns without T
    bool event = false;           // an event entry ('A', 'B' or 'C' in E), not an error
    bool wideValue = false;       // V is 32 bits wide (the patterns without T)
    std::int32_t number = 0;      // error number, or event code + 200 for an event
    std::int32_t code = 0;        // error bit mask, or the event letter's character code
    float value = 0.0F;           // the decoded value
    std::int16_t displayKind = 0; // 1 unsigned, 2 signed, 3 float; other kinds show no number
    std::int16_t decimals = 0;    // digits after the point; kinds 1 and 2 divide by 10^decimals
    std::uint32_t rawValue = 0; // the 32 bits of V when it is 32 bits wide (shown exactly), else 0

    // The German error name (error number n: the name at position n - 1 of the error-name table),
    // or the event name of 201 to 203; empty for any other number. Valid for the whole process.
    std::u16string_view name() const;

    // The value as shown in the list. An error: the number text, one blank, then its unit (the
    // blank also before an empty unit). An event: the number text, followed directly by "%" for
    // display kinds 1 and 2. Kinds other than 1 to 3 show no number. Empty for an error whose
    // number names no error, as in a record made afresh.
    std::u16string valueText() const;

    bool operator==(const ErrorLogRecord &) const = default;
};

} // namespace kzr
