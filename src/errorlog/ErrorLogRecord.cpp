#include "errorlog/ErrorLogRecord.h"

// The texts of a row, formed when the row is shown instead of being stored with it.

#include <cmath>
#include <cstddef>

#include "errorlog/ErrorTables.h"
#include "errorlog/NumberText.h"

namespace kzr {

namespace {

// The number text of display kinds 1 to 3 when V is 16 bits wide: kinds 1 and 2 take the low 16
// bits of the integer part, unsigned or signed, divided by 10^decimals in single precision.
std::string numberText16(int kind, int decimals, float value) {
    if (kind == 1 || kind == 2) {
        const auto integer =
            static_cast<std::uint32_t>(std::isfinite(value) && std::abs(value) < 2147483648.0F
                                           ? static_cast<std::int32_t>(value)
                                           : 0);
        const auto low = static_cast<std::uint16_t>(integer & 0xFFFFU);
        const float number = kind == 1 ? static_cast<float>(low)
                                       : static_cast<float>(static_cast<std::int16_t>(low));
        const float divisor = std::pow(10.0F, static_cast<float>(decimals));
        return fixedText(number / divisor, decimals);
    }
    if (kind == 3)
        return fixedText(value, decimals);
    return {};
}

// The number text when V is 32 bits wide: kinds 1 and 2 show all 32 bits of V exactly.
// `valueIsInteger`: the value is V itself (events), so kind 3 writes that integer exactly.
std::string numberText32(int kind, int decimals, float value, std::uint32_t v,
                         bool valueIsInteger) {
    switch (kind) {
    case 1:
        return scaledIntegerText(v, decimals);
    case 2:
        return scaledIntegerText(static_cast<std::int32_t>(v), decimals);
    case 3:
        return fixedText(valueIsInteger ? static_cast<double>(v) : static_cast<double>(value),
                         decimals);
    default:
        return {};
    }
}

} // namespace

std::u16string_view ErrorLogRecord::name() const {
    if (event) {
        switch (number) {
        case 201:
            return u"OVER RANGE";
        case 202:
            return u"UNDER RANGE";
        case 203:
            return u"START UP";
        default:
            return {};
        }
    }
    const ErrorNameTable &names = *errorNameTable(0);
    // Number 0 wraps to a position past the table.
    const auto at = static_cast<std::size_t>(number) - 1;
    return at < names.size() ? names[at] : std::u16string_view();
}

std::u16string ErrorLogRecord::valueText() const {
    const ErrorUnitTable &units = errorUnitTable();
    // Number 0 wraps to a position past the table. The decoder makes no such error row; a record
    // made afresh has one, and its texts are empty.
    const auto unitAt = static_cast<std::size_t>(number) - 1;
    if (!event && unitAt >= units.size())
        return {};
    std::u16string text =
        widenBytes(wideValue ? numberText32(displayKind, decimals, value, rawValue, event)
                             : numberText16(displayKind, decimals, value));
    if (event) {
        if (displayKind == 1 || displayKind == 2)
            text += u'%';
        return text;
    }
    text += u' ';
    text += utf8ToUtf16(units[unitAt]);
    return text;
}

} // namespace kzr
