#include "errorlog/ErrorLog.h"

// Decoding the raw log: the ring of pages, their entries, events and errors into records.

#include <algorithm>
#include <bit>
#include <string_view>

#include "errorlog/LogEntry.h"
#include "platform/ByteOrder.h"
#include "platform/Diagnostics.h"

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

// Diagnostic lines, gathered and handed to stdout in large pieces: a log of millions of errors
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
        Diagnostics::writeLines(DiagnosticStream::out, pending);
        pending.clear();
    }

    std::string_view line;
    std::string pending;
};

// Fill the rows of one decoding. A row keeps the fields its texts are formed from (see
// ErrorLogRecord) instead of the texts: a log of millions of rows would otherwise hold millions
// of them.
template <typename Entry>
void writeEvent(const Entry &entry, const LogLayout &layout, bool hasTime, ErrorLogRecord &row) {
    const auto index = static_cast<std::size_t>(entry.eventIndex());
    row.event = true;
    row.wideValue = !hasTime;
    row.number =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(layout.eventCodes[index]) + 200U);
    row.code = static_cast<std::int32_t>(entry.e);
    // The value of an event is V as an unsigned integer, 16 or 32 bits wide.
    if (hasTime) {
        row.time = entry.time();
        row.value = static_cast<float>(entry.value16());
    } else {
        row.value = static_cast<float>(entry.value32());
        row.rawValue = entry.value32();
    }
    switch (row.number) {
    case 201:
    case 202:
        row.displayKind = 2, row.decimals = 1;
        break;
    case 203:
        row.displayKind = 3, row.decimals = 0;
        break;
    default:
        break;
    }
}

template <typename Entry>
void writeError(const Entry &entry, const ErrorHit &hit, const LogLayout &layout, bool hasTime,
                ErrorLogRecord &row) {
    row.wideValue = !hasTime;
    row.number = hit.number;
    row.code = static_cast<std::int32_t>(hit.code);
    const std::int32_t format = layout.displayFormats[hit.index];
    row.displayKind = static_cast<std::int16_t>((format & 0xF0) >> 4);
    row.decimals = static_cast<std::int16_t>(format & 0x0F);
    if (hasTime) {
        row.time = entry.time();
        row.value = valueOfKind<std::int16_t>(row.displayKind, entry.value16(), entry.value32());
    } else {
        const std::uint32_t v = entry.value32();
        row.value = valueOfKind<std::int32_t>(row.displayKind, v, v);
        row.rawValue = v;
    }
}

} // namespace

// The rows depend only on the image, so decoding the held image in place gives the same rows as
// decoding a copy of it, without a second 16 MiB at the peak.
std::vector<ErrorLogRecord> ErrorLog::decode() {
    return decodeHeldImage();
}

std::vector<ErrorLogRecord> ErrorLog::decodeEntries(std::vector<std::uint8_t> image) {
    imageBytes = std::move(image);
    return decodeHeldImage();
}

std::vector<ErrorLogRecord> ErrorLog::decodeHeldImage() {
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

    DiagnosticLines diagnostics(heldLayout.errorStruct);
    walk([&](const Entry &entry) {
        if (entry.eventIndex() >= 0) {
            if (eventHasCode(entry))
                writeEvent(entry, heldLayout, hasTime, rows.emplace_back());
            return;
        }
        const auto hit = classifyError(entry, heldLayout, errorNames.size());
        if (!hit)
            return;
        // Every error that names a known error gets its line, whether the filter drops it or not.
        diagnostics.add();
        if (filter && !hit->enabled)
            return;
        writeError(entry, *hit, heldLayout, hasTime, rows.emplace_back());
    });
    return rows;
}

} // namespace kzr
