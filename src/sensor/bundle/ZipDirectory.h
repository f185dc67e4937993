#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kzr {

// The central directory of a zip archive held in memory, read from its raw bytes with every
// offset and length checked against the archive.
//
// The bundle reader takes member names from here, not from the zip library: libzip replaces a
// stored name by the one in an Info-ZIP Unicode Path extra field (0x7075) even when raw names are
// asked for, and bundle members are compared exactly as stored. It also tells where each
// member's local record and data lie, so that members whose bytes overlap another member's (one
// compressed stream named many times, to multiply what a small archive extracts to) are never
// read.
class ZipDirectory {
public:
    enum class Problem {
        None,
        // The local record or the data lie outside the archive's members (past the start of the
        // central directory), or the local record is no local record.
        Damaged,
        // The local record or the data share bytes with another member's.
        Overlapping,
    };

    struct Entry {
        std::string name; // the central directory's name bytes, as stored
        std::uint16_t flags = 0;
        std::uint16_t method = 0;
        std::uint32_t crc = 0;
        std::uint64_t compressedSize = 0;
        std::uint64_t size = 0;
        std::uint64_t localOffset = 0;
        bool unicodePathField = false; // the central record carries a 0x7075 extra field
        Problem problem = Problem::None;
    };

    // The directory of the archive, or nothing when no end record leads to a central directory
    // that lies wholly inside the archive, when more than one does (the archive would mean
    // different things to different readers), or when it holds more than maxEntries entries.
    static std::optional<ZipDirectory> read(std::span<const std::uint8_t> archive,
                                            std::uint64_t maxEntries);

    // In central-directory order, the order in which libzip numbers the members.
    const std::vector<Entry> &entries() const noexcept { return entries_; }
    // The central directory's size in the archive.
    std::uint64_t directorySize() const noexcept { return directorySize_; }

private:
    std::vector<Entry> entries_;
    std::uint64_t directorySize_ = 0;
};

} // namespace kzr
