#pragma once

// Deterministic raw logs of every entry kind, for the golden rows of the decoder and for the
// decoding benchmark. Only std::mt19937's raw output is used (its sequence is fixed by the
// standard), so the same seed gives the same bytes with every library.

#include <array>
#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "errorlog/LogLayout.h"

namespace kzr::test {

// Bit patterns that the number text must get right when they are read as a float: quiet and
// negative NaN, both infinities, negative zero, the smallest subnormal, the largest float, 1.0,
// 0.1, exact ties for rounding (0.125, 2.5, 0.5, 1.5) and a large negative value.
inline constexpr std::array<std::uint32_t, 15> specialFloatBits{
    0x7FC00000, 0xFFC00000, 0x7F800000, 0xFF800000, 0x80000000, 0x00000001, 0x7F7FFFFF, 0x3F800000,
    0x3DCCCCCD, 0x3E000000, 0x40200000, 0x3F000000, 0x3FC00000, 0xCEFFFFFF, 0x00000000};

class VariedLog {
public:
    // `realistic`: display formats and error numbers as a sensor description file gives them
    // (kinds 1 to 3, at most 3 decimals, every error number valid and enabled); otherwise kinds 1
    // to 3 with every count of decimals and half of all other display formats turn up over 8
    // seeds, and error numbers that the decoder skips are among them.
    VariedLog(std::string errorStruct, std::uint16_t pageSize, std::uint8_t pageCount,
              std::uint32_t logSeed, bool realisticValues)
        : random(logSeed), realistic(realisticValues), seed(logSeed) {
        layout.uid = "0x04101000";
        layout.firmwareVersion = "1.2.3.4";
        layout.itemNumber = 1234;
        layout.serialNumber = 5678;
        layout.pageSize = pageSize;
        layout.pageCount = pageCount;
        layout.pageHeader = "AFXXXXXX";
        layout.pageStateScheme = static_cast<std::uint8_t>(seed % 2);
        layout.errorStruct = std::move(errorStruct);
        static constexpr std::array<std::int32_t, 8> usualFormats{0x10, 0x11, 0x12, 0x13,
                                                                  0x21, 0x22, 0x30, 0x32};
        static constexpr std::array<std::int32_t, 6> skippedNumbers{0, 55, 56, 100, 200, 254};
        for (std::uint32_t i = 0; i < 32; ++i) {
            if (realistic) {
                layout.errorNumbers.push_back(static_cast<std::int32_t>(1 + next(54)));
                layout.displayFormats.push_back(usualFormats[next(usualFormats.size())]);
            } else {
                layout.errorNumbers.push_back(next(8) == 0
                                                  ? skippedNumbers[next(skippedNumbers.size())]
                                                  : static_cast<std::int32_t>(1 + next(54)));
                // Kinds 1 to 3 with every count of decimals, then a share of all 256 formats.
                layout.displayFormats.push_back(static_cast<std::int32_t>(
                    i < 16 ? (1 + (seed + i) % 3) << 4 | (i + 3 * seed) % 16
                           : ((seed % 8) * 16 + i - 16) * 3 % 256));
            }
        }
        layout.enableMask = realistic ? 0xFFFFFFFFU : static_cast<std::uint32_t>(random());
        if (realistic) {
            layout.eventCodes = {1, 2, 3};
        } else {
            static constexpr std::array<std::int32_t, 7> codes{1, 2, 3, 0, 4, 7, 254};
            for (int i = 0; i < 3; ++i)
                layout.eventCodes.push_back(codes[next(codes.size())]);
        }
    }

    // The raw log: page states with an origin and a start mark, then entries in every slot.
    // `emptySlots`: now and then an empty slot ends a page early, as in a sensor's log.
    std::vector<std::uint8_t> rawLog(bool emptySlots) {
        const std::size_t pageSize = layout.pageSize;
        const std::size_t pages = layout.pageCount;
        const bool oneByteE = layout.errorStruct[1] != 'E';
        const std::size_t entrySize = layout.errorStruct == "ETTVVDXX" ? 6 : oneByteE ? 5 : 8;
        std::vector<std::uint8_t> raw(pageSize * pages, 0xFF);
        for (std::size_t k = 0; k < pages; ++k) {
            std::uint8_t *page = raw.data() + k * pageSize;
            page[0] = 0;
            page[1] = 0;
            if (k == (seed + 1) % pages) {
                page[0] = layout.pageStateScheme == 1 ? 'C' : 'B';
                page[1] = 0xFF;
            } else if (k == (seed + 3) % pages) {
                page[0] = 'B';
                page[1] = 'S';
            }
            for (std::size_t at = 2; at + entrySize <= pageSize; at += entrySize) {
                if (emptySlots && next(40) == 0)
                    break; // the rest of the page stays erased
                putEntry(page + at, oneByteE, entrySize);
            }
        }
        return raw;
    }

    LogLayout layout;

private:
    std::uint32_t next(std::size_t bound) { return static_cast<std::uint32_t>(random() % bound); }

    void putEntry(std::uint8_t *at, bool oneByteE, std::size_t entrySize) {
        const std::uint32_t kind = next(100);
        std::uint32_t e = 0;
        if (kind < 8) {
            e = 'A' + next(3);
        } else if (oneByteE) {
            e = kind < 12 && !realistic ? (next(2) == 0 ? 0 : 33 + next(200)) : 1 + next(32);
        } else if (kind < 12 && !realistic) {
            e = 0;
        } else if (kind < 60) {
            e = 1U << next(32);
        } else {
            // Several bits, the lowest of them (which names the error) spread evenly.
            e = (static_cast<std::uint32_t>(random()) | 1U) << next(32);
            if (e == 0xFFFFFFFFU || (e >= 'A' && e <= 'C'))
                e = 1;
        }
        std::uint32_t afterE = next(5) == 0 ? specialFloatBits[next(specialFloatBits.size())]
                                            : static_cast<std::uint32_t>(random());
        if (realistic && kind >= 8) {
            // A float shown by kind 3 is a measured value, from -500.00 to 500.00.
            const auto index = static_cast<std::size_t>(
                oneByteE ? e - 1 : static_cast<std::uint32_t>(std::countr_zero(e)));
            if (layout.displayFormats[index] >> 4 == 3)
                afterE = std::bit_cast<std::uint32_t>(
                    static_cast<float>(static_cast<int>(next(100001)) - 50000) / 100.0F);
        }
        const std::size_t eWidth = oneByteE ? 1 : 4;
        for (std::size_t i = 0; i < eWidth; ++i)
            at[i] = static_cast<std::uint8_t>(e >> (8 * i));
        for (std::size_t i = 0; i < 4; ++i)
            at[eWidth + i] = static_cast<std::uint8_t>(afterE >> (8 * i));
        for (std::size_t i = eWidth + 4; i < entrySize; ++i)
            at[i] = static_cast<std::uint8_t>(random());
    }

    std::mt19937 random;
    bool realistic;
    std::uint32_t seed;
};

} // namespace kzr::test
