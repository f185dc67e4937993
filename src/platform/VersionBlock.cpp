/*
 * Reads and checks the version block stored in an ELF section, and answers lookups in it. The
 * file-level calls read the section, run checkBlock, and then report the block's size or copy
 * exactly the block into the caller's buffer. checkBlock walks the header, translation list,
 * string tables and entries, checking each size against the space left, and records offsets in a
 * CheckedBlock. queryVersionValue repeats that check on the caller's buffer and then returns
 * pointers into it. le16 and le32 do no bounds checks, so every offset they get is checked against
 * the block first.
 */
#include "platform/VersionBlock.h"

#include "platform/ElfSection.h"
#include "platform/VersionBlockFormat.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

// A query hands out the block's little-endian words and UTF-16 texts in place.
static_assert(std::endian::native == std::endian::little,
              "the version block is read in place and is stored little-endian");

namespace kzr {

namespace vb = versionblock;

namespace {

// Assembles the value from single bytes, so it works at any alignment; the caller must keep at + 1
// inside the span.
std::uint16_t le16(std::span<const std::byte> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(std::to_integer<unsigned>(bytes[at]) |
                                      std::to_integer<unsigned>(bytes[at + 1]) << 8);
}

std::uint32_t le32(std::span<const std::byte> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(le16(bytes, at)) |
           static_cast<std::uint32_t>(le16(bytes, at + 2)) << 16;
}

// Offsets count from the block's start; the unit counts come straight from the entry header.
struct Entry {
    std::size_t keyAt;
    std::size_t keyUnits; // NUL included
    std::size_t valueAt;
    std::size_t valueUnits; // NUL included
};

struct StringTable {
    std::uint16_t language;
    std::uint16_t codePage;
    std::vector<Entry> entries;
};

// A block whose every size has been checked against the others.
struct CheckedBlock {
    std::span<const std::byte> bytes; // exactly the block
    std::size_t pairCount = 0;
    std::vector<StringTable> tables;
};

// Reads the text's last unit. units must be at least 1, which checkEntries ensures before calling.
bool endsInNul(std::span<const std::byte> bytes, std::size_t at, std::size_t units) {
    return le16(bytes, at + 2 * (units - 1)) == 0;
}

// The entries of the table that spans [begin, end) of the block, or nothing when they do not
// fill it exactly.
std::optional<std::vector<Entry>> checkEntries(std::span<const std::byte> block, std::size_t begin,
                                               std::size_t end, std::size_t count) {
    std::vector<Entry> entries;
    std::size_t at = begin;
    for (std::size_t i = 0; i < count; ++i) {
        // at never passes end, so end - at is the room left, and comparing against it avoids
        // overflowing at + size.
        if (end - at < vb::entryHeaderSize)
            return std::nullopt;
        const std::size_t keyUnits = le16(block, at);
        const std::size_t valueUnits = le16(block, at + 2);
        // For example, keyUnits 3 and valueUnits 2 give 4 + 6 + 4 = 14 bytes, padded to 16.
        const std::size_t size = vb::padded(vb::entryHeaderSize + 2 * keyUnits + 2 * valueUnits);
        if (keyUnits == 0 || valueUnits == 0 || size > end - at)
            return std::nullopt;
        const Entry entry{at + vb::entryHeaderSize, keyUnits,
                          at + vb::entryHeaderSize + 2 * keyUnits, valueUnits};
        if (!endsInNul(block, entry.keyAt, keyUnits) ||
            !endsInNul(block, entry.valueAt, valueUnits))
            return std::nullopt;
        entries.push_back(entry);
        at += size;
    }
    // The entries must end exactly where the table ends; any bytes left over reject the table.
    if (at != end)
        return std::nullopt;
    return entries;
}

std::optional<CheckedBlock> checkBlock(std::span<const std::byte> bytes) {
    if (bytes.size() < vb::headerSize ||
        std::memcmp(bytes.data(), vb::magic, sizeof vb::magic) != 0)
        return std::nullopt;
    const std::size_t blockSize = le32(bytes, 8);
    // The size is bounded by the input, so a section padded beyond the block is accepted and the
    // span is cut to the block.
    if (blockSize < vb::headerSize || blockSize % vb::alignment != 0 || blockSize > bytes.size() ||
        blockSize > vb::maxBlockSize)
        return std::nullopt;

    CheckedBlock checked;
    checked.bytes = bytes.first(blockSize);
    checked.pairCount = le16(bytes, 12);
    const std::size_t tableCount = le16(bytes, 14);
    // Tables start right after the translation list; a pair count too large for the block is
    // rejected here.
    std::size_t at = vb::headerSize + vb::pairSize * checked.pairCount;
    if (at > blockSize)
        return std::nullopt;
    for (std::size_t t = 0; t < tableCount; ++t) {
        if (blockSize - at < vb::tableHeaderSize)
            return std::nullopt;
        const std::size_t tableSize = le32(bytes, at);
        if (tableSize < vb::tableHeaderSize || tableSize % vb::alignment != 0 ||
            tableSize > blockSize - at)
            return std::nullopt;
        std::optional<std::vector<Entry>> entries =
            checkEntries(bytes, at + vb::tableHeaderSize, at + tableSize, le16(bytes, at + 8));
        if (!entries)
            return std::nullopt;
        checked.tables.push_back({le16(bytes, at + 4), le16(bytes, at + 6), std::move(*entries)});
        at += tableSize;
    }
    if (at != blockSize)
        return std::nullopt;
    return checked;
}

std::optional<std::vector<std::byte>> readSection(const std::filesystem::path &file) {
    return readElfSection(file, vb::sectionName, vb::maxBlockSize);
}

std::optional<unsigned> hexDigit(char16_t unit) {
    if (unit >= u'0' && unit <= u'9')
        return static_cast<unsigned>(unit - u'0');
    if (unit >= u'A' && unit <= u'F')
        return static_cast<unsigned>(unit - u'A' + 10);
    if (unit >= u'a' && unit <= u'f')
        return static_cast<unsigned>(unit - u'a' + 10);
    return std::nullopt;
}

// Builds the value digit by digit. With four digits it fits a 16-bit word, and any unit that is
// not a hex digit makes it fail.
std::optional<std::uint16_t> hexWord(std::u16string_view digits) {
    unsigned value = 0;
    for (const char16_t unit : digits) {
        const std::optional<unsigned> digit = hexDigit(unit);
        if (!digit)
            return std::nullopt;
        value = value * 16 + *digit;
    }
    return static_cast<std::uint16_t>(value);
}

bool keyEquals(std::span<const std::byte> block, const Entry &entry, std::u16string_view key) {
    // keyUnits counts the NUL and the view does not. The comparison goes unit by unit, so case
    // matters.
    if (entry.keyUnits - 1 != key.size())
        return false;
    for (std::size_t i = 0; i < key.size(); ++i)
        if (le16(block, entry.keyAt + 2 * i) != key[i])
            return false;
    return true;
}

std::optional<VersionValue> stringValue(const CheckedBlock &block, std::u16string_view path) {
    // path is "LLLLCCCC\Key"
    constexpr std::size_t digits = 8;
    // At least one key unit must follow the backslash. For example, "040904B0\Name" gives language
    // 0x0409, code page 0x04B0 and key "Name".
    if (path.size() < digits + 2 || path[digits] != u'\\')
        return std::nullopt;
    const std::optional<std::uint16_t> language = hexWord(path.substr(0, 4));
    const std::optional<std::uint16_t> codePage = hexWord(path.substr(4, 4));
    if (!language || !codePage)
        return std::nullopt;
    const std::u16string_view key = path.substr(digits + 1);
    // The first table with both numbers matches, and within it the first entry with the key.
    const auto table = std::find_if(block.tables.begin(), block.tables.end(), [&](auto &t) {
        return t.language == *language && t.codePage == *codePage;
    });
    if (table == block.tables.end())
        return std::nullopt;
    for (const Entry &entry : table->entries)
        if (keyEquals(block.bytes, entry, key))
            return VersionValue{block.bytes.data() + entry.valueAt,
                                static_cast<std::uint32_t>(entry.valueUnits)};
    return std::nullopt;
}

} // namespace

std::uint32_t fileVersionInfoSize(const std::filesystem::path &file) {
    const std::optional<std::vector<std::byte>> section = readSection(file);
    if (!section)
        return 0;
    // block->bytes points into section, which lives only until return, so just its size is used
    // here.
    const std::optional<CheckedBlock> block = checkBlock(*section);
    return block ? static_cast<std::uint32_t>(block->bytes.size()) : 0;
}

bool fileVersionInfo(const std::filesystem::path &file, std::span<std::byte> buffer) {
    const std::optional<std::vector<std::byte>> section = readSection(file);
    if (!section)
        return false;
    const std::optional<CheckedBlock> block = checkBlock(*section);
    if (!block || block->bytes.size() > buffer.size())
        return false;
    // Copies only the block, not any padding after it in the section.
    std::copy(block->bytes.begin(), block->bytes.end(), buffer.begin());
    return true;
}

std::optional<VersionValue> queryVersionValue(std::span<const std::byte> block,
                                              std::u16string_view subBlock) {
    // Returned values are read in place as 16-bit words, so the buffer must start on a 4-byte
    // boundary.
    if (reinterpret_cast<std::uintptr_t>(block.data()) % vb::alignment != 0)
        return std::nullopt;
    const std::optional<CheckedBlock> checked = checkBlock(block);
    if (!checked)
        return std::nullopt;

    constexpr std::u16string_view translation = u"\\VarFileInfo\\Translation";
    constexpr std::u16string_view strings = u"\\StringFileInfo\\";
    // The list starts right after the header. With a pair count of 0 the length is 0, but the
    // value is still found.
    if (subBlock == translation)
        return VersionValue{checked->bytes.data() + vb::headerSize,
                            static_cast<std::uint32_t>(vb::pairSize * checked->pairCount)};
    if (subBlock.starts_with(strings))
        return stringValue(*checked, subBlock.substr(strings.size()));
    return std::nullopt;
}

} // namespace kzr
