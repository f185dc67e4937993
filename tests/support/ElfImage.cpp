/*
 * Builds an ELF file in memory from a list of named sections, working out every offset from that
 * list instead of storing it. Index 0 is the all-zero null section, the added sections take
 * indexes 1 to n, and the name table takes n + 1. Contents follow the header, each padded to 8
 * bytes, then come the name table and the section header table. build lays out the file and fills
 * its fields through the same patch methods that tests use to overwrite them later.
 */
#include "ElfImage.h"

namespace kzr::test {

namespace {
constexpr std::size_t contentsAlignment = 8;

std::size_t aligned(std::size_t size) {
    // Rounds up to a multiple of 8; for example, 52 becomes 56 and 13 becomes 16.
    return (size + contentsAlignment - 1) / contentsAlignment * contentsAlignment;
}
} // namespace

ElfImage::ElfImage(bool is64Bit, bool bigEndianFile) : is64(is64Bit), bigEndian(bigEndianFile) {}

std::size_t ElfImage::addSection(std::string name, std::vector<std::byte> contents,
                                 std::uint32_t type) {
    sections.push_back({std::move(name), std::move(contents), type});
    // The size after the push equals the new index, because index 0 is the null section.
    return sections.size();
}

std::vector<std::byte> ElfImage::nameTable() const {
    // The leading zero makes offset 0 the empty name, which the zeroed null entry points to.
    std::vector<std::byte> names{std::byte{0}};
    auto append = [&](const std::string &name) {
        for (const char c : name)
            names.push_back(static_cast<std::byte>(c));
        names.push_back(std::byte{0});
    };
    for (const Entry &entry : sections)
        append(entry.name);
    append(".shstrtab");
    return names;
}

// Adds each earlier name plus its terminator after the leading zero. Since .shstrtab is appended
// last, this also works for nameTableIndex().
std::size_t ElfImage::nameOffset(std::size_t section) const {
    std::size_t offset = 1;
    for (std::size_t i = 1; i < section; ++i)
        offset += sections[i - 1].name.size() + 1;
    return offset;
}

// For example, a 32-bit file with one 3-byte section puts the section at 56. The name table
// follows at 64; it holds a zero byte, a one-letter name and .shstrtab, 13 bytes in all. The
// section table then starts at 64 + 16 = 80.
std::size_t ElfImage::contentsOffset(std::size_t section) const {
    std::size_t offset = aligned(is64 ? 64 : 52);
    for (std::size_t i = 1; i < section; ++i)
        offset += aligned(sections[i - 1].contents.size());
    return offset;
}

std::size_t ElfImage::sectionTableOffset() const {
    return contentsOffset(nameTableIndex()) + aligned(nameTable().size());
}

void ElfImage::put(std::vector<std::byte> &file, std::size_t at, std::size_t size,
                   std::uint64_t value) const {
    for (std::size_t i = 0; i < size; ++i) {
        // Big-endian puts the top byte first. file.at throws std::out_of_range for a field beyond
        // the file.
        const std::size_t shift = 8 * (bigEndian ? size - 1 - i : i);
        file.at(at + i) = static_cast<std::byte>((value >> shift) & 0xFF);
    }
}

std::vector<std::byte> ElfImage::build() const {
    const std::size_t headerSize = is64 ? 64 : 52;
    const std::size_t entrySize = is64 ? 64 : 40;
    // Adds the null section and the name table to the added ones. The example above gives 3
    // entries of 40 bytes, for a file of 200 bytes.
    const std::size_t count = sections.size() + 2;
    const std::vector<std::byte> names = nameTable();
    std::vector<std::byte> file(sectionTableOffset() + count * entrySize);

    // EI_CLASS is 1 or 2 for 32 or 64 bits, EI_DATA is 1 or 2 for little or big endian, and
    // EI_VERSION is 1. The rest of the identification stays zero.
    const unsigned char ident[] = {0x7F,
                                   'E',
                                   'L',
                                   'F',
                                   static_cast<unsigned char>(is64 ? 2 : 1),
                                   static_cast<unsigned char>(bigEndian ? 2 : 1),
                                   1};
    for (std::size_t i = 0; i < sizeof ident; ++i)
        file[i] = static_cast<std::byte>(ident[i]);
    put(file, 16, 2, 2);                      // e_type: executable
    put(file, 18, 2, is64 ? 62 : 3);          // e_machine
    put(file, 20, 4, 1);                      // e_version
    put(file, is64 ? 52 : 40, 2, headerSize); // e_ehsize
    patch(file, Header::SectionTableOffset, sectionTableOffset());
    patch(file, Header::SectionEntrySize, entrySize);
    patch(file, Header::SectionCount, count);
    patch(file, Header::NameTableIndex, nameTableIndex());

    // Entry 0 stays zero as the null section. noBits sections still get their contents copied and
    // their size recorded.
    for (std::size_t index = 1; index < count; ++index) {
        const bool isNames = index == nameTableIndex();
        const std::vector<std::byte> &contents = isNames ? names : sections[index - 1].contents;
        const std::uint32_t type = isNames ? 3 : sections[index - 1].type;
        std::copy(contents.begin(), contents.end(),
                  file.begin() + static_cast<std::ptrdiff_t>(contentsOffset(index)));
        patch(file, index, Section::Name, nameOffset(index));
        patch(file, index, Section::Type, type);
        patch(file, index, Section::Offset, contentsOffset(index));
        patch(file, index, Section::Size, contents.size());
    }
    return file;
}

void ElfImage::patch(std::vector<std::byte> &file, Header field, std::uint64_t value) const {
    switch (field) {
    case Header::SectionTableOffset:
        // The offsets follow the ELF header layout of the chosen class.
        return is64 ? put(file, 0x28, 8, value) : put(file, 0x20, 4, value);
    case Header::SectionEntrySize:
        return put(file, is64 ? 0x3A : 0x2E, 2, value);
    case Header::SectionCount:
        return put(file, is64 ? 0x3C : 0x30, 2, value);
    case Header::NameTableIndex:
        return put(file, is64 ? 0x3E : 0x32, 2, value);
    }
}

void ElfImage::patch(std::vector<std::byte> &file, std::size_t section, Section field,
                     std::uint64_t value) const {
    // build never writes Link; it is there only for tests to patch.
    const std::size_t at = sectionTableOffset() + section * (is64 ? 64 : 40);
    const std::size_t word = is64 ? 8 : 4;
    switch (field) {
    case Section::Name:
        return put(file, at, 4, value);
    case Section::Type:
        return put(file, at + 4, 4, value);
    case Section::Offset:
        return put(file, at + (is64 ? 24 : 16), word, value);
    case Section::Size:
        return put(file, at + (is64 ? 32 : 20), word, value);
    case Section::Link:
        return put(file, at + (is64 ? 40 : 24), 4, value);
    }
}

} // namespace kzr::test
