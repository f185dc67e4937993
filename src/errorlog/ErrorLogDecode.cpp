#include "errorlog/ErrorLog.h"

// Decoding the raw log: the ring of pages, their entries, events and errors into records.

#include <algorithm>
#include <bit>
#include <cmath>
#include <iostream>

#include "errorlog/ErrorTables.h"
#include "errorlog/LogEntry.h"
#include "errorlog/NumberText.h"
#include "platform/ByteOrder.h"

namespace kzr {

namespace {

// The value of an error by display kind: V unsigned (1) or signed (2), or the float whose bits
// are `floatBits` (3); other kinds have no value.
template <typename Signed, typename Unsigned>
float valueOfKind(int kind, Unsigned v, std::uint32_t floatBits) {
    switch (kind) {
    case 1:
        return static_cast<float>(v);
    case 2:
        return static_cast<float>(static_cast<Signed>(v));
    case 3:
        return std::bit_cast<float>(floatBits);
    default:
        return 0.0F;
    }
}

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
        return valueIsInteger ? fixedText(static_cast<double>(v), decimals)
                              : fixedText(value, decimals);
    default:
        return {};
    }
}

} // namespace

std::vector<ErrorLogRecord> ErrorLog::decode() {
    return decodeEntries(imageBytes);
}

std::vector<ErrorLogRecord> ErrorLog::decodeEntries(std::vector<std::uint8_t> image) {
    imageBytes = std::move(image);
    if (readHeader() != 0)
        return {};
    const std::string &pattern = heldLayout.errorStruct;
    if (pattern == "EEEETTVV" || pattern == "EEEEVVVV")
        return decodePages<LogEntry8>();
    if (pattern == "ETTVVXXX" || pattern == "EVVVVXXX")
        return decodePages<LogEntry5>();
    if (pattern == "ETTVVDXX")
        return decodePages<LogEntry6>();
    return {};
}

// The page where the ring begins. Pages whose state bytes lie outside the raw log carry no mark.
// Without an origin mark the search for the start mark begins at page 0.
std::size_t ErrorLog::findRingStart(std::size_t rawSize) const {
    const std::size_t pages = heldLayout.pageCount;
    const std::size_t pageSize = heldLayout.pageSize;
    const auto stateByte = [&](std::size_t page, std::size_t i) -> int {
        const std::size_t at = headerSize + page * pageSize + i;
        return page * pageSize + i < rawSize ? imageBytes[at] : -1;
    };
    const bool scheme1 = heldLayout.pageStateScheme == 1;
    const auto isOrigin = [&](std::size_t k) {
        return scheme1 ? stateByte(k, 0) == 'C' : stateByte(k, 0) == 'B' && stateByte(k, 1) == 0xFF;
    };
    const auto isStart = [&](std::size_t k) {
        return scheme1 ? stateByte(k, 0) == 'B' : stateByte(k, 0) == 'B' && stateByte(k, 1) == 'S';
    };

    std::size_t origin = 0;
    for (std::size_t k = 0; k < pages; ++k) {
        if (isOrigin(k)) {
            origin = k;
            break;
        }
    }
    for (std::size_t i = 0; i < pages; ++i) {
        const std::size_t k = (origin + i) % pages;
        if (isStart(k))
            return k;
    }
    return origin;
}

// Walks the pages in ring order from the start page and decodes every entry up to the first
// empty slot of each page. Only slots that lie wholly inside their page and inside the raw log
// are read, whatever the header says.
template <typename Entry> std::vector<ErrorLogRecord> ErrorLog::decodePages() const {
    std::vector<ErrorLogRecord> rows;
    const std::size_t pages = heldLayout.pageCount;
    const std::size_t pageSize = heldLayout.pageSize;
    const auto headerLength = static_cast<std::size_t>(
        std::count_if(heldLayout.pageHeader.begin(), heldLayout.pageHeader.end(),
                      [](char c) { return c != 'X'; }));
    if (pages == 0 || pageSize < headerLength + Entry::size)
        return rows;
    const std::size_t slots = (pageSize - headerLength) / Entry::size;
    const std::span<const std::uint8_t> raw =
        std::span<const std::uint8_t>(imageBytes).subspan(headerSize);
    const bool hasTime = heldLayout.errorStruct.find('T') != std::string::npos;

    const std::size_t start = findRingStart(raw.size());
    for (std::size_t i = 0; i < pages; ++i) {
        const std::size_t page = (start + i) % pages;
        for (std::size_t slot = 0; slot < slots; ++slot) {
            const std::size_t offset = page * pageSize + headerLength + slot * Entry::size;
            if (offset + Entry::size > raw.size())
                break;
            const Entry entry = Entry::read(raw.subspan(offset, Entry::size));
            // An empty slot ends its page; the next page is still read.
            if (entry.empty())
                break;
            std::optional<ErrorLogRecord> row =
                entry.eventIndex() >= 0 ? decodeEvent(entry, hasTime) : decodeError(entry, hasTime);
            if (row)
                rows.push_back(std::move(*row));
        }
    }
    return rows;
}

template <typename Entry>
std::optional<ErrorLogRecord> ErrorLog::decodeEvent(const Entry &entry, bool hasTime) const {
    const auto index = static_cast<std::size_t>(entry.eventIndex());
    if (index >= heldLayout.eventCodes.size())
        return std::nullopt; // no code for this letter: nothing to name the event by

    ErrorLogRecord row;
    row.number =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(heldLayout.eventCodes[index]) + 200U);
    row.code = static_cast<std::int32_t>(entry.e);
    // The value of an event is V as an unsigned integer, 16 or 32 bits wide.
    row.time = hasTime ? entry.time() : 0;
    row.value = hasTime ? static_cast<float>(entry.value16()) : static_cast<float>(entry.value32());
    switch (row.number) {
    case 201:
        row.name = u"OVER RANGE", row.displayKind = 2, row.decimals = 1;
        break;
    case 202:
        row.name = u"UNDER RANGE", row.displayKind = 2, row.decimals = 1;
        break;
    case 203:
        row.name = u"START UP", row.displayKind = 3, row.decimals = 0;
        break;
    default:
        break;
    }
    std::string text =
        hasTime ? numberText16(row.displayKind, row.decimals, row.value)
                : numberText32(row.displayKind, row.decimals, row.value, entry.value32(), true);
    if (row.displayKind == 1 || row.displayKind == 2)
        text += '%';
    row.valueText = widenBytes(text);
    return row;
}

template <typename Entry>
std::optional<ErrorLogRecord> ErrorLog::decodeError(const Entry &entry, bool hasTime) const {
    std::size_t index = 0;
    bool enabled = false;
    std::uint32_t code = 0;
    if constexpr (Entry::eWidth == 4) {
        if (entry.e == 0)
            return std::nullopt;
        index = static_cast<std::size_t>(std::countr_zero(entry.e));
        enabled = (entry.e & heldLayout.enableMask) != 0;
        code = entry.e;
    } else {
        if (entry.e < 1 || entry.e > 32)
            return std::nullopt;
        index = entry.e - 1;
        enabled = ((heldLayout.enableMask >> index) & 1U) != 0;
        code = std::uint32_t{1} << index;
    }
    if (index >= heldLayout.errorNumbers.size() || index >= heldLayout.displayFormats.size())
        return std::nullopt;
    const std::int32_t number = heldLayout.errorNumbers[index];
    if (number < 1 || static_cast<std::size_t>(number) > errorNames.size())
        return std::nullopt;

    std::cout << heldLayout.errorStruct << '\n';

    ErrorLogRecord row;
    row.number = number;
    row.code = static_cast<std::int32_t>(code);
    const std::int32_t format = heldLayout.displayFormats[index];
    row.displayKind = (format & 0xF0) >> 4;
    row.decimals = format & 0x0F;
    row.name = errorNames[static_cast<std::size_t>(number) - 1];

    std::string text;
    if (hasTime) {
        row.time = entry.time();
        row.value = valueOfKind<std::int16_t>(row.displayKind, entry.value16(), entry.value32());
        text = numberText16(row.displayKind, row.decimals, row.value);
    } else {
        const std::uint32_t v = entry.value32();
        row.value = valueOfKind<std::int32_t>(row.displayKind, v, v);
        text = numberText32(row.displayKind, row.decimals, row.value, v, false);
    }
    const ErrorUnitTable &units = errorUnitTable();
    const auto unitIndex = static_cast<std::size_t>(number) - 1;
    text += ' ';
    if (unitIndex < units.size())
        text += units[unitIndex];
    row.valueText = utf8ToUtf16(text);

    if (filter && !enabled)
        return std::nullopt;
    return row;
}

} // namespace kzr
