#include "errorlog/ErrorLog.h"

// Decoding the raw log: the ring of pages, their entries, events and errors into records.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <iostream>
#include <string_view>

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

// What an error entry names, once its index, number and enable bit are known.
struct ErrorHit {
    std::size_t index = 0;
    std::int32_t number = 0;
    std::uint32_t code = 0;
    bool enabled = false;
};

// The error an entry names, or nothing when it names none that the layout and the name table
// know (such entries are skipped without a diagnostic line).
template <typename Entry>
std::optional<ErrorHit> classifyError(const Entry &entry, const LogLayout &layout,
                                      std::size_t nameCount) {
    ErrorHit hit;
    if constexpr (Entry::eWidth == 4) {
        if (entry.e == 0)
            return std::nullopt;
        hit.index = static_cast<std::size_t>(std::countr_zero(entry.e));
        hit.enabled = (entry.e & layout.enableMask) != 0;
        hit.code = entry.e;
    } else {
        if (entry.e < 1 || entry.e > 32)
            return std::nullopt;
        hit.index = entry.e - 1;
        hit.enabled = ((layout.enableMask >> hit.index) & 1U) != 0;
        hit.code = std::uint32_t{1} << hit.index;
    }
    if (hit.index >= layout.errorNumbers.size() || hit.index >= layout.displayFormats.size())
        return std::nullopt;
    hit.number = layout.errorNumbers[hit.index];
    if (hit.number < 1 || static_cast<std::size_t>(hit.number) > nameCount)
        return std::nullopt;
    return hit;
}

// The slots of the ring in walk order: pages from `start` on, each up to its first empty slot.
// Only slots that lie wholly inside their page and inside the raw log are visited.
template <typename Entry> struct RingWalk {
    std::span<const std::uint8_t> raw;
    std::size_t pages = 0;
    std::size_t pageSize = 0;
    std::size_t headerLength = 0;
    std::size_t start = 0;

    template <typename Visit> void operator()(Visit &&visit) const {
        const std::size_t slots = (pageSize - headerLength) / Entry::size;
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
                visit(entry);
            }
        }
    }
};

// Diagnostic lines, gathered and written to stdout in large pieces: a log of millions of errors
// writes millions of them, and two stream insertions per line cost about as much as the row.
class DiagnosticLines {
public:
    explicit DiagnosticLines(std::string_view text) : line(text) {}
    ~DiagnosticLines() { flush(); }
    DiagnosticLines(const DiagnosticLines &) = delete;
    DiagnosticLines &operator=(const DiagnosticLines &) = delete;

    void add() {
        pending.append(line);
        pending.push_back('\n');
        if (pending.size() >= flushSize)
            flush();
    }

private:
    static constexpr std::size_t flushSize = 64 * 1024;

    void flush() {
        std::cout.write(pending.data(), static_cast<std::streamsize>(pending.size()));
        pending.clear();
    }

    std::string_view line;
    std::string pending;
};

// Fills the rows of one decoding. Number texts are written into one buffer and widened straight
// into the row's text; the units are widened once per decoding, not once per row.
class RowWriter {
public:
    RowWriter(const LogLayout &held, const std::vector<std::u16string> &errorNames, bool withTime)
        : layout(held), names(errorNames), hasTime(withTime) {
        for (const std::string &unit : errorUnitTable())
            units.push_back(utf8ToUtf16(unit));
    }

    template <typename Entry> void event(const Entry &entry, ErrorLogRecord &row) {
        const auto index = static_cast<std::size_t>(entry.eventIndex());
        row.number =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(layout.eventCodes[index]) + 200U);
        row.code = static_cast<std::int32_t>(entry.e);
        // The value of an event is V as an unsigned integer, 16 or 32 bits wide.
        row.time = hasTime ? entry.time() : 0;
        row.value =
            hasTime ? static_cast<float>(entry.value16()) : static_cast<float>(entry.value32());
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
        char *end =
            hasTime ? numberText16(row.displayKind, row.decimals, row.value)
                    : numberText32(row.displayKind, row.decimals, row.value, entry.value32(), true);
        if (row.displayKind == 1 || row.displayKind == 2)
            *end++ = '%';
        widen(end, {}, row.valueText);
    }

    template <typename Entry>
    void error(const Entry &entry, const ErrorHit &hit, ErrorLogRecord &row) {
        row.number = hit.number;
        row.code = static_cast<std::int32_t>(hit.code);
        const std::int32_t format = layout.displayFormats[hit.index];
        row.displayKind = (format & 0xF0) >> 4;
        row.decimals = format & 0x0F;
        row.name = names[static_cast<std::size_t>(hit.number) - 1];

        char *end = nullptr;
        if (hasTime) {
            row.time = entry.time();
            row.value =
                valueOfKind<std::int16_t>(row.displayKind, entry.value16(), entry.value32());
            end = numberText16(row.displayKind, row.decimals, row.value);
        } else {
            const std::uint32_t v = entry.value32();
            row.value = valueOfKind<std::int32_t>(row.displayKind, v, v);
            end = numberText32(row.displayKind, row.decimals, row.value, v, false);
        }
        *end++ = ' ';
        const auto unitIndex = static_cast<std::size_t>(hit.number) - 1;
        widen(end, unitIndex < units.size() ? std::u16string_view(units[unitIndex]) : u"",
              row.valueText);
    }

private:
    // The number text of display kinds 1 to 3 when V is 16 bits wide: kinds 1 and 2 take the low
    // 16 bits of the integer part, unsigned or signed, divided by 10^decimals in single
    // precision.
    char *numberText16(int kind, int decimals, float value) {
        if (kind == 1 || kind == 2) {
            const auto integer =
                static_cast<std::uint32_t>(std::isfinite(value) && std::abs(value) < 2147483648.0F
                                               ? static_cast<std::int32_t>(value)
                                               : 0);
            const auto low = static_cast<std::uint16_t>(integer & 0xFFFFU);
            const float number = kind == 1 ? static_cast<float>(low)
                                           : static_cast<float>(static_cast<std::int16_t>(low));
            return writeFixed(buffer.data(), number / powerOfTen(decimals), decimals);
        }
        if (kind == 3)
            return writeFixed(buffer.data(), value, decimals);
        return buffer.data();
    }

    // The number text when V is 32 bits wide: kinds 1 and 2 show all 32 bits of V exactly.
    // `valueIsInteger`: the value is V itself (events), so kind 3 writes that integer exactly.
    char *numberText32(int kind, int decimals, float value, std::uint32_t v, bool valueIsInteger) {
        switch (kind) {
        case 1:
            return writeScaledInteger(buffer.data(), v, decimals);
        case 2:
            return writeScaledInteger(buffer.data(), static_cast<std::int32_t>(v), decimals);
        case 3:
            return writeFixed(buffer.data(),
                              valueIsInteger ? static_cast<double>(v) : static_cast<double>(value),
                              decimals);
        default:
            return buffer.data();
        }
    }

    // 10^decimals as std::pow gives it in single precision, computed once per count of
    // decimals (at run time, so that the compiler's own folding cannot round it otherwise).
    float powerOfTen(int decimals) {
        const auto d = static_cast<std::size_t>(decimals);
        if ((powersKnown & (1U << d)) == 0) {
            powers[d] = std::pow(10.0F, static_cast<float>(decimals));
            powersKnown |= 1U << d;
        }
        return powers[d];
    }

    // The narrow number text in the buffer up to `end` (ASCII), each byte a UTF-16 unit of the
    // same code, followed by `tail`; put together in a reused text, so the row's text is
    // allocated once, at its size.
    void widen(const char *end, std::u16string_view tail, std::u16string &out) {
        wide.clear();
        for (const char *c = buffer.data(); c != end; ++c)
            wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(*c)));
        wide.append(tail);
        out.assign(wide);
    }

    const LogLayout &layout;
    const std::vector<std::u16string> &names;
    const bool hasTime;
    std::vector<std::u16string> units;
    std::array<float, maxBufferedDecimals + 1> powers{};
    std::uint32_t powersKnown = 0;
    // A number text and the character behind it (the '%' of an event, the blank of an error).
    std::array<char, numberBufferSize + 1> buffer{};
    std::u16string wide;
};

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
// empty slot of each page. The rows are counted first, so that their list is allocated once at
// its final size: a log of millions of rows would otherwise hold up to twice their memory while
// the list grows.
template <typename Entry> std::vector<ErrorLogRecord> ErrorLog::decodePages() const {
    std::vector<ErrorLogRecord> rows;
    const std::size_t pages = heldLayout.pageCount;
    const std::size_t pageSize = heldLayout.pageSize;
    const auto headerLength = static_cast<std::size_t>(
        std::count_if(heldLayout.pageHeader.begin(), heldLayout.pageHeader.end(),
                      [](char c) { return c != 'X'; }));
    if (pages == 0 || pageSize < headerLength + Entry::size)
        return rows;
    const std::span<const std::uint8_t> raw =
        std::span<const std::uint8_t>(imageBytes).subspan(headerSize);
    const bool hasTime = heldLayout.errorStruct.find('T') != std::string::npos;
    const RingWalk<Entry> walk{raw, pages, pageSize, headerLength, findRingStart(raw.size())};
    // An event needs a code for its letter to be named by.
    const auto eventHasCode = [&](const Entry &entry) {
        return static_cast<std::size_t>(entry.eventIndex()) < heldLayout.eventCodes.size();
    };

    std::size_t count = 0;
    walk([&](const Entry &entry) {
        if (entry.eventIndex() >= 0) {
            if (eventHasCode(entry))
                ++count;
        } else if (const auto hit = classifyError(entry, heldLayout, errorNames.size())) {
            if (hit->enabled || !filter)
                ++count;
        }
    });
    rows.reserve(count);

    RowWriter writer(heldLayout, errorNames, hasTime);
    DiagnosticLines diagnostics(heldLayout.errorStruct);
    walk([&](const Entry &entry) {
        if (entry.eventIndex() >= 0) {
            if (eventHasCode(entry))
                writer.event(entry, rows.emplace_back());
            return;
        }
        const auto hit = classifyError(entry, heldLayout, errorNames.size());
        if (!hit)
            return;
        // Every error that names a known error gets its line, whether the filter drops it or not.
        diagnostics.add();
        if (filter && !hit->enabled)
            return;
        writer.error(entry, *hit, rows.emplace_back());
    });
    return rows;
}

} // namespace kzr
