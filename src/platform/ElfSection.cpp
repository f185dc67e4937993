/*
 * Pulls the bytes of one named section out of an ELF file of either class and byte order.
 * readElfSection builds an ElfFile, whose section call first checks the identification and file
 * header in readHeaders, then loads the section-name table, then walks the section headers in
 * order and returns the first one whose name matches, cut to maxBytes. FileBytes checks every read
 * against the file size, FieldReader decodes numbers in the file's byte order, and the two
 * ElfClass tables give the field offsets for 32-bit and 64-bit files. A malformed or out-of-range
 * value anywhere gives nothing.
 */
#include "platform/ElfSection.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <span>

namespace kzr {

namespace {

// Field positions of the ELF file and section headers, for the two file classes.
struct ElfClass {
    std::size_t fileHeaderSize;
    std::size_t shoffAt, shoffSize;
    std::size_t shentsizeAt, shnumAt, shstrndxAt;
    std::size_t sectionHeaderSize;
    std::size_t nameAt, typeAt, offsetAt, sizeAt, linkAt, wordSize;
};

// Rows follow the ELF standard: e_shoff lies at 0x20 as 4 bytes in a 32-bit header and at 0x28 as
// 8 bytes in a 64-bit one, and section headers are 40 or 64 bytes.
constexpr ElfClass elf32{52, 0x20, 4, 0x2E, 0x30, 0x32, 40, 0, 4, 16, 20, 24, 4};
constexpr ElfClass elf64{64, 0x28, 8, 0x3A, 0x3C, 0x3E, 64, 0, 4, 24, 32, 40, 8};

constexpr std::size_t identSize = 16;
constexpr std::uint8_t classAt = 4, dataAt = 5, versionAt = 6;
constexpr std::uint32_t sectionTypeNoBits = 8;  // occupies no space in the file
constexpr std::uint16_t extendedIndex = 0xFFFF; // the real name-table index is in section 0
// 16 MiB (16 << 20) cap on the section-name table.
constexpr std::uint64_t maxNameTableSize = 16u << 20;

// Reads byte ranges of a file, each checked against the file's size first.
class FileBytes {
public:
    explicit FileBytes(const std::filesystem::path &file) : in(file, std::ios::binary) {
        if (!in)
            return;
        in.seekg(0, std::ios::end);
        const std::streamoff end = in.tellg();
        // An open failure or an empty file leaves fileSize at 0, so every later non-empty read
        // fails.
        if (end > 0)
            fileSize = static_cast<std::uint64_t>(end);
    }

    std::uint64_t size() const { return fileSize; }

    // Whether [offset, offset + length) lies inside the file, without overflow.
    bool holds(std::uint64_t offset, std::uint64_t length) const {
        // Subtracting instead of adding keeps a huge offset from wrapping: size 100, offset
        // 2^64-10, length 20 fails because the offset exceeds 80.
        return length <= fileSize && offset <= fileSize - length;
    }

    bool read(std::uint64_t offset, std::span<std::byte> out) {
        if (!holds(offset, out.size()))
            return false;
        // clear drops the eof or fail state of an earlier read so that seekg works again.
        in.clear();
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(reinterpret_cast<char *>(out.data()), static_cast<std::streamsize>(out.size()));
        return in.good() && static_cast<std::size_t>(in.gcount()) == out.size();
    }

private:
    std::ifstream in;
    std::uint64_t fileSize = 0;
};

// Numbers in the file's byte order.
class FieldReader {
public:
    explicit FieldReader(bool bigEndianFile) : bigEndian(bigEndianFile) {}

    std::uint64_t number(std::span<const std::byte> bytes, std::size_t at, std::size_t size) const {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i) {
            // Big-endian files are read front to back; little-endian ones from the last byte back,
            // so the bytes 34 12 give 0x1234.
            const std::size_t index = bigEndian ? at + i : at + size - 1 - i;
            value = (value << 8) | std::to_integer<std::uint64_t>(bytes[index]);
        }
        return value;
    }
    std::uint16_t u16(std::span<const std::byte> bytes, std::size_t at) const {
        return static_cast<std::uint16_t>(number(bytes, at, 2));
    }
    std::uint32_t u32(std::span<const std::byte> bytes, std::size_t at) const {
        return static_cast<std::uint32_t>(number(bytes, at, 4));
    }

private:
    bool bigEndian;
};

struct SectionHeader {
    std::uint32_t name = 0;
    std::uint32_t type = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint32_t link = 0;
};

class ElfFile {
public:
    // fields starts as little-endian and is replaced once readHeaders has read the data-encoding
    // byte.
    explicit ElfFile(const std::filesystem::path &file) : bytes(file), fields(false) {}

    std::optional<std::vector<std::byte>> section(std::string_view name, std::uint64_t maxBytes) {
        if (!readHeaders())
            return std::nullopt;
        // The name table is read before the walk; a table above the cap makes the whole look-up
        // fail.
        const std::optional<std::vector<std::byte>> names = contents(nameTableIndex);
        if (!names || names->size() > maxNameTableSize)
            return std::nullopt;
        for (std::uint64_t index = 0; index < sectionCount; ++index) {
            const std::optional<SectionHeader> header = sectionHeader(index);
            if (!header)
                return std::nullopt;
            // The first header with a matching name wins; a header that cannot be read ends the
            // search with nothing.
            if (nameAt(*names, header->name) == name)
                return contents(*header, maxBytes);
        }
        return std::nullopt;
    }

private:
    bool readHeaders() {
        // 64 bytes hold the larger of the two file headers.
        std::array<std::byte, 64> header{};
        // Only the 16 identification bytes come first, since the class they name decides how long
        // the rest of the header is.
        if (!bytes.read(0, std::span(header).first(identSize)))
            return false;
        if (header[0] != std::byte{0x7F} || header[1] != std::byte{'E'} ||
            header[2] != std::byte{'L'} || header[3] != std::byte{'F'} ||
            header[versionAt] != std::byte{1})
            return false;
        if (header[classAt] == std::byte{1})
            layout = &elf32;
        else if (header[classAt] == std::byte{2})
            layout = &elf64;
        else
            return false;
        // Data encoding 1 is little-endian and 2 big-endian; any other value is refused.
        if (header[dataAt] != std::byte{1} && header[dataAt] != std::byte{2})
            return false;
        fields = FieldReader(header[dataAt] == std::byte{2});
        const std::span<std::byte> whole = std::span(header).first(layout->fileHeaderSize);
        if (!bytes.read(0, whole))
            return false;

        tableOffset = fields.number(whole, layout->shoffAt, layout->shoffSize);
        entrySize = fields.u16(whole, layout->shentsizeAt);
        sectionCount = fields.u16(whole, layout->shnumAt);
        nameTableIndex = fields.u16(whole, layout->shstrndxAt);
        // Offset 0 means the file has no section header table; entries smaller than the class's
        // layout could not be decoded.
        if (tableOffset == 0 || entrySize < layout->sectionHeaderSize)
            return false;
        // Beyond 0xFF00 sections, section 0 holds the real count and name-table index.
        if (sectionCount == 0 || nameTableIndex == extendedIndex) {
            // A count of 1 lets sectionHeader's bound check pass for entry 0 before the real count
            // is known.
            sectionCount = 1;
            const std::optional<SectionHeader> first = sectionHeader(0);
            if (!first)
                return false;
            // The raw field is read again because sectionCount was just overwritten: only a zero
            // count in the file header takes the count from section 0's size.
            if (fields.u16(whole, layout->shnumAt) == 0)
                sectionCount = first->size;
            if (nameTableIndex == extendedIndex)
                nameTableIndex = first->link;
        }
        // The table must fit in the file: 10 entries of 40 bytes at offset 1000 need a file of at
        // least 1400 bytes; dividing instead of multiplying keeps a huge count from overflowing.
        return sectionCount > 0 && tableOffset < bytes.size() &&
               sectionCount <= (bytes.size() - tableOffset) / entrySize &&
               nameTableIndex < sectionCount;
    }

    std::optional<SectionHeader> sectionHeader(std::uint64_t index) {
        if (index >= sectionCount)
            return std::nullopt;
        std::array<std::byte, 64> raw{};
        const std::span<std::byte> entry = std::span(raw).first(layout->sectionHeaderSize);
        // The entry's range is checked against the file size inside read, so a bad index or offset
        // gives nothing.
        if (!bytes.read(tableOffset + index * entrySize, entry))
            return std::nullopt;
        SectionHeader header;
        header.name = fields.u32(entry, layout->nameAt);
        header.type = fields.u32(entry, layout->typeAt);
        // Offset and size are word-sized: 4 bytes in 32-bit files, 8 in 64-bit ones.
        header.offset = fields.number(entry, layout->offsetAt, layout->wordSize);
        header.size = fields.number(entry, layout->sizeAt, layout->wordSize);
        header.link = fields.u32(entry, layout->linkAt);
        return header;
    }

    std::optional<std::vector<std::byte>> contents(std::uint64_t index) {
        const std::optional<SectionHeader> header = sectionHeader(index);
        if (!header)
            return std::nullopt;
        // Reading one byte past the cap lets section tell an oversize table from one exactly at
        // the cap.
        return contents(*header, maxNameTableSize + 1);
    }

    std::optional<std::vector<std::byte>> contents(const SectionHeader &header,
                                                   std::uint64_t maxBytes) {
        // A NOBITS section has nothing to read, and a range past the file's end is refused before
        // any allocation.
        if (header.type == sectionTypeNoBits || !bytes.holds(header.offset, header.size))
            return std::nullopt;
        // Only the first maxBytes are read, so a large section comes back cut instead of refused.
        std::vector<std::byte> data(static_cast<std::size_t>(std::min(header.size, maxBytes)));
        if (!bytes.read(header.offset, data))
            return std::nullopt;
        return data;
    }

    // The NUL-terminated name at an offset of the name table; empty when it does not end
    // inside the table, so that it matches no name.
    static std::string_view nameAt(const std::vector<std::byte> &names, std::uint32_t offset) {
        if (offset >= names.size())
            return {};
        const auto begin = names.begin() + offset;
        const auto end = std::find(begin, names.end(), std::byte{0});
        if (end == names.end())
            return {};
        return {reinterpret_cast<const char *>(&*begin), static_cast<std::size_t>(end - begin)};
    }

    FileBytes bytes;
    FieldReader fields;
    const ElfClass *layout = nullptr;
    std::uint64_t tableOffset = 0;
    std::uint64_t entrySize = 0;
    std::uint64_t sectionCount = 0;
    std::uint64_t nameTableIndex = 0;
};

} // namespace

// A fresh ElfFile per call: nothing is kept between look-ups.
std::optional<std::vector<std::byte>>
readElfSection(const std::filesystem::path &file, std::string_view name, std::uint64_t maxBytes) {
    ElfFile elf(file);
    return elf.section(name, maxBytes);
}

} // namespace kzr
