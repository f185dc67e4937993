#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kzr::test {

// A small ELF file made byte by byte for reader tests: a file header, the added sections'
// contents, the section name table, and the section header table at the very end (so that
// any truncation of the file cuts into it). Fields can be patched afterwards to make the
// headers lie.
class ElfImage {
public:
    static constexpr std::uint32_t progBits = 1;
    static constexpr std::uint32_t noBits = 8;

    ElfImage(bool is64, bool bigEndian);

    // Returns the section's index (0 is the null section).
    std::size_t addSection(std::string name, std::vector<std::byte> contents,
                           std::uint32_t type = progBits);

    std::vector<std::byte> build() const;

    enum class Header { SectionTableOffset, SectionEntrySize, SectionCount, NameTableIndex };
    enum class Section { Name, Type, Offset, Size, Link };

    // Overwrite a field of a file that build() made.
    void patch(std::vector<std::byte> &file, Header field, std::uint64_t value) const;
    void patch(std::vector<std::byte> &file, std::size_t section, Section field,
               std::uint64_t value) const;

    // Where build() puts a section's contents, and the section header table.
    std::size_t contentsOffset(std::size_t section) const;
    std::size_t sectionTableOffset() const;
    std::size_t nameTableIndex() const { return sections.size() + 1; }

private:
    struct Entry {
        std::string name;
        std::vector<std::byte> contents;
        std::uint32_t type;
    };
    void put(std::vector<std::byte> &file, std::size_t at, std::size_t size,
             std::uint64_t value) const;
    std::vector<std::byte> nameTable() const;
    std::size_t nameOffset(std::size_t section) const;

    bool is64;
    bool bigEndian;
    std::vector<Entry> sections;
};

} // namespace kzr::test
