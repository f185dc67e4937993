#include "sensor/bundle/ZipDirectory.h"

// The zip format's end record, its zip64 form, the central directory and the local records,
// as the zip application note lays them out (all numbers least significant byte first).

#include <algorithm>
#include <limits>

namespace kzr {

namespace {

constexpr std::uint32_t localSignature = 0x04034b50;
constexpr std::uint32_t centralSignature = 0x02014b50;
constexpr std::uint32_t endSignature = 0x06054b50;
constexpr std::uint32_t end64Signature = 0x06064b50;
constexpr std::uint32_t end64LocatorSignature = 0x07064b50;
constexpr std::uint64_t localRecordSize = 30;
constexpr std::uint64_t centralRecordSize = 46;
constexpr std::uint64_t endRecordSize = 22;
constexpr std::uint64_t end64RecordSize = 56;
constexpr std::uint64_t end64LocatorSize = 20;
constexpr std::uint64_t maxCommentSize = 0xFFFF;
constexpr std::uint16_t zip64FieldId = 0x0001;
constexpr std::uint16_t unicodePathFieldId = 0x7075;
constexpr std::uint32_t zip64Marker32 = 0xFFFFFFFF;

// The archive's bytes with reads that check their bounds.
class Bytes {
public:
    explicit Bytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint64_t size() const { return bytes_.size(); }
    bool has(std::uint64_t at, std::uint64_t count) const {
        return at <= bytes_.size() && count <= bytes_.size() - at;
    }
    // The caller has checked has(at, width).
    std::uint64_t number(std::uint64_t at, int width) const {
        std::uint64_t value = 0;
        for (int i = width - 1; i >= 0; --i) {
            value = value << 8 | bytes_[static_cast<std::size_t>(at) + static_cast<std::size_t>(i)];
        }
        return value;
    }
    std::uint16_t u16(std::uint64_t at) const { return static_cast<std::uint16_t>(number(at, 2)); }
    std::uint32_t u32(std::uint64_t at) const { return static_cast<std::uint32_t>(number(at, 4)); }
    std::uint64_t u64(std::uint64_t at) const { return number(at, 8); }
    std::string text(std::uint64_t at, std::uint64_t count) const {
        const auto *first = bytes_.data() + at;
        return std::string(first, first + count);
    }

private:
    std::span<const std::uint8_t> bytes_;
};

// Where an end record says the central directory is.
struct Location {
    std::uint64_t count = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// The location given by the end record at `at` (and by the zip64 end record that a locator right
// before it points at), when it describes one disk and a directory that lies inside the archive
// before the end records and begins with a central record.
std::optional<Location> locationAt(const Bytes &archive, std::uint64_t at) {
    if (!archive.has(at, endRecordSize) || archive.u32(at) != endSignature) {
        return std::nullopt;
    }
    const std::uint64_t commentSize = archive.u16(at + 20);
    if (!archive.has(at + endRecordSize, commentSize) || archive.u16(at + 4) != 0 ||
        archive.u16(at + 6) != 0) {
        return std::nullopt;
    }
    Location location{archive.u16(at + 10), archive.u32(at + 16), archive.u32(at + 12)};
    std::uint64_t directoryLimit = at;
    std::uint64_t onThisDisk = archive.u16(at + 8);
    if (at >= end64LocatorSize && archive.u32(at - end64LocatorSize) == end64LocatorSignature) {
        const std::uint64_t end64 = archive.u64(at - end64LocatorSize + 8);
        if (!archive.has(end64, end64RecordSize) || archive.u32(end64) != end64Signature ||
            end64 + end64RecordSize > at - end64LocatorSize) {
            return std::nullopt;
        }
        onThisDisk = archive.u64(end64 + 24);
        location = {archive.u64(end64 + 32), archive.u64(end64 + 48), archive.u64(end64 + 40)};
        directoryLimit = end64;
    }
    if (onThisDisk != location.count || location.offset > directoryLimit ||
        location.size > directoryLimit - location.offset) {
        return std::nullopt;
    }
    if (location.count > 0 &&
        (!archive.has(location.offset, 4) || archive.u32(location.offset) != centralSignature)) {
        return std::nullopt;
    }
    return location;
}

// Reads the 64-bit values of a zip64 extra field for those of size, compressed size and local
// offset whose 32-bit field holds the marker, in that order.
void applyZip64Field(const Bytes &archive, std::uint64_t at, std::uint64_t length,
                     ZipDirectory::Entry &entry, bool sizeMarked, bool compressedMarked,
                     bool offsetMarked) {
    std::uint64_t next = at;
    const auto take = [&](bool marked, std::uint64_t &value) {
        if (marked && next + 8 <= at + length) {
            value = archive.u64(next);
            next += 8;
        }
    };
    take(sizeMarked, entry.size);
    take(compressedMarked, entry.compressedSize);
    take(offsetMarked, entry.localOffset);
}

// The central record at `at`, which must end by `end`; nothing when it does not.
std::optional<ZipDirectory::Entry> entryAt(const Bytes &archive, std::uint64_t &at,
                                           std::uint64_t end) {
    if (at > end || end - at < centralRecordSize || archive.u32(at) != centralSignature) {
        return std::nullopt;
    }
    const std::uint64_t nameSize = archive.u16(at + 28);
    const std::uint64_t extraSize = archive.u16(at + 30);
    const std::uint64_t commentSize = archive.u16(at + 32);
    const std::uint64_t recordSize = centralRecordSize + nameSize + extraSize + commentSize;
    if (end - at < recordSize) {
        return std::nullopt;
    }
    ZipDirectory::Entry entry;
    entry.flags = archive.u16(at + 8);
    entry.method = archive.u16(at + 10);
    entry.crc = archive.u32(at + 16);
    entry.compressedSize = archive.u32(at + 20);
    entry.size = archive.u32(at + 24);
    entry.localOffset = archive.u32(at + 42);
    entry.name = archive.text(at + centralRecordSize, nameSize);

    const bool sizeMarked = entry.size == zip64Marker32;
    const bool compressedMarked = entry.compressedSize == zip64Marker32;
    const bool offsetMarked = entry.localOffset == zip64Marker32;
    std::uint64_t field = at + centralRecordSize + nameSize;
    const std::uint64_t fieldsEnd = field + extraSize;
    while (fieldsEnd - field >= 4) {
        const std::uint16_t id = archive.u16(field);
        const std::uint64_t length = archive.u16(field + 2);
        if (fieldsEnd - field - 4 < length) {
            break; // a damaged field list; nothing after it can be told apart
        }
        if (id == unicodePathFieldId) {
            entry.unicodePathField = true;
        } else if (id == zip64FieldId) {
            applyZip64Field(archive, field + 4, length, entry, sizeMarked, compressedMarked,
                            offsetMarked);
        }
        field += 4 + length;
    }
    at += recordSize;
    return entry;
}

// Marks entries whose local record or data do not lie wholly before the central directory,
// then those whose span (local record and data) shares bytes with another entry's span.
void checkSpans(const Bytes &archive, std::uint64_t directoryOffset,
                std::vector<ZipDirectory::Entry> &entries) {
    struct Span {
        std::uint64_t begin;
        std::uint64_t end;
        std::size_t entry;
    };
    std::vector<Span> spans;
    spans.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        ZipDirectory::Entry &entry = entries[i];
        const std::uint64_t at = entry.localOffset;
        if (at > directoryOffset || directoryOffset - at < localRecordSize ||
            archive.u32(at) != localSignature) {
            entry.problem = ZipDirectory::Problem::Damaged;
            continue;
        }
        const std::uint64_t header =
            localRecordSize + archive.u16(at + 26) + std::uint64_t{archive.u16(at + 28)};
        const std::uint64_t room = directoryOffset - at;
        if (header > room || entry.compressedSize > room - header) {
            entry.problem = ZipDirectory::Problem::Damaged;
            continue;
        }
        spans.push_back({at, at + header + entry.compressedSize, i});
    }
    std::sort(spans.begin(), spans.end(),
              [](const Span &a, const Span &b) { return a.begin < b.begin; });
    // Spans that chain into one another form a cluster; every span of a cluster of two or more
    // shares bytes with at least one other.
    for (std::size_t first = 0; first < spans.size();) {
        std::uint64_t reach = spans[first].end;
        std::size_t next = first + 1;
        while (next < spans.size() && spans[next].begin < reach) {
            reach = std::max(reach, spans[next].end);
            ++next;
        }
        if (next - first > 1) {
            for (std::size_t k = first; k < next; ++k) {
                entries[spans[k].entry].problem = ZipDirectory::Problem::Overlapping;
            }
        }
        first = next;
    }
}

} // namespace

std::optional<ZipDirectory> ZipDirectory::read(std::span<const std::uint8_t> bytes,
                                               std::uint64_t maxEntries) {
    const Bytes archive(bytes);
    if (archive.size() < endRecordSize) {
        return std::nullopt;
    }
    // The end record lies within the last 64 KiB and 22 bytes (its comment is at most 65535
    // bytes long). Two end records that both lead to a directory make the archive ambiguous.
    std::optional<Location> location;
    const std::uint64_t last = archive.size() - endRecordSize;
    const std::uint64_t lowest = last > maxCommentSize ? last - maxCommentSize : 0;
    for (std::uint64_t at = last + 1; at-- > lowest;) {
        if (const auto found = locationAt(archive, at)) {
            if (location) {
                return std::nullopt;
            }
            location = found;
        }
    }
    if (!location || location->count > maxEntries) {
        return std::nullopt;
    }

    ZipDirectory directory;
    directory.directorySize_ = location->size;
    directory.entries_.reserve(static_cast<std::size_t>(location->count));
    std::uint64_t at = location->offset;
    const std::uint64_t end = location->offset + location->size;
    for (std::uint64_t i = 0; i < location->count; ++i) {
        auto entry = entryAt(archive, at, end);
        if (!entry) {
            return std::nullopt;
        }
        directory.entries_.push_back(std::move(*entry));
    }
    checkSpans(archive, location->offset, directory.entries_);
    return directory;
}

} // namespace kzr
