/*
 * Tests the version-block reader. fileVersionInfoSize and fileVersionInfo find a block in a named
 * section of an ELF file and copy it out, and queryVersionValue looks up the translation list or a
 * string by backslash path inside those bytes. Test blocks come from writeVersionBlock and are
 * wrapped by ElfImage into synthetic ELF files of both word sizes and byte orders. Most cases feed
 * broken input, such as truncated or patched ELF headers, blocks whose sizes lie, or single
 * flipped bytes. They expect either no block or a value that lies wholly inside the buffer.
 */
#include "platform/VersionBlock.h"
#include "ElfImage.h"
#include "TempDir.h"
#include "VersionBlockWriter.h"
#include "platform/VersionBlockFormat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kzr {
namespace {

using Bytes = std::vector<std::byte>;
using test::ElfImage;

// Each test's own folder, with files written from bytes.
class TempFolder {
public:
    // Each byte is converted to uint8_t for writeBytes. The file goes under this object's own
    // TempDir, and its path is returned.
    std::filesystem::path write(const std::string &name, const Bytes &bytes) const {
        const std::string file = dir.file(name);
        std::vector<std::uint8_t> raw;
        for (const std::byte b : bytes)
            raw.push_back(std::to_integer<std::uint8_t>(b));
        test::writeBytes(file, raw);
        return file;
    }
    std::filesystem::path path() const { return dir.path(); }

private:
    test::TempDir dir;
};

// Builds bytes from integer literals, so character and hex values can be mixed in one list.
Bytes bytesOf(std::initializer_list<unsigned> values) {
    Bytes bytes;
    for (const unsigned v : values)
        bytes.push_back(static_cast<std::byte>(v));
    return bytes;
}

constexpr std::u16string_view translationPath = u"\\VarFileInfo\\Translation";

// Defaults to language 0x0409 and code page 0x04B0, with the four string values the lookups below
// expect. FileDescription must stay the first entry, because the lying-block tests patch it at
// fixed offsets.
VersionStringTable standardTable(std::uint16_t language = 0x0409, std::uint16_t codePage = 0x04B0) {
    return {language,
            codePage,
            {{u"FileDescription", u"QUARN KZR Configurator"},
             {u"FileVersion", u"1, 0, 0, 7"},
             {u"Comments", u"2025-05-14 Linux x86_64"},
             {u"LegalCopyright", u"\u00A9 2025 QUARN"}}};
}

// One translation pair and one table with the same ids, so the path 040904B0 finds the table.
VersionBlockContents standardContents() {
    return {{{0x0409, 0x04B0}}, {standardTable()}};
}

// A version section with the block, between two other sections, in an ELF file of the kind.
Bytes elfWithSection(const Bytes &section, bool is64 = true, bool bigEndian = false) {
    // Sections before and after the version section make the reader pick it by its name rather
    // than by its position.
    ElfImage elf(is64, bigEndian);
    elf.addSection(".text", bytesOf({0x90, 0x90, 0xC3}));
    elf.addSection(versionblock::sectionName, section);
    elf.addSection(".data", bytesOf({1, 2, 3, 4}));
    return elf.build();
}

// The block as the about box gets it: its size, then a copy into a buffer of that size.
Bytes copiedBlock(const std::filesystem::path &file) {
    // Returns an empty vector when there is no block or the copy fails, so tests can compare the
    // result with the written bytes directly.
    const std::uint32_t size = fileVersionInfoSize(file);
    Bytes buffer(size);
    if (size == 0 || !fileVersionInfo(file, buffer))
        return {};
    return buffer;
}

// The text of a string value, checked to end in its NUL inside the block.
std::optional<std::u16string> stringAt(std::span<const std::byte> block, std::u16string_view path) {
    const std::optional<VersionValue> value = queryVersionValue(block, path);
    if (!value)
        return std::nullopt;
    // length counts UTF-16 units including the terminating NUL, which is checked and then stripped
    // from the returned text.
    const auto *units = static_cast<const char16_t *>(value->data);
    EXPECT_GE(value->length, 1u);
    EXPECT_EQ(units[value->length - 1], u'\0');
    return std::u16string(units, value->length - 1);
}

std::vector<std::pair<std::uint16_t, std::uint16_t>>
translations(std::span<const std::byte> block) {
    const std::optional<VersionValue> value = queryVersionValue(block, translationPath);
    std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs;
    if (!value)
        return pairs;
    // The translation value's length is in bytes, four per pair. memcpy reads the two words
    // without relying on the pointer's alignment.
    EXPECT_EQ(value->length % 4, 0u);
    for (std::uint32_t at = 0; at < value->length; at += 4) {
        std::uint16_t words[2];
        std::memcpy(words, static_cast<const std::byte *>(value->data) + at, sizeof words);
        pairs.emplace_back(words[0], words[1]);
    }
    return pairs;
}

// The layout pinned byte by byte, so that writer and reader cannot drift apart together.
TEST(VersionBlockFormat, WriterAndReaderAgreeWithTheDocumentedBytes) {
    // Offsets follow from the commented rows: 8 bytes of magic, 4 of block size and 4 of counts,
    // then 8 for the two pairs, so the table starts at 24. Its size, ids, entry count and two
    // lengths bring the key to 40. The 4 bytes of "A" and NUL bring the value to 44. The value's
    // three units plus 2 padding bytes end the block at 52.
    const Bytes golden = bytesOf({
        'K',  'Z',  'R',  'V',  'E', 'R', 'S', '1', // magic
        52,   0,    0,    0,                        // block size
        2,    0,    1,    0,                        // two pairs, one table
        0x09, 0x04, 0xB0, 0x04,                     // 0409 04B0
        0x07, 0x04, 0xE4, 0x04,                     // 0407 04E4
        28,   0,    0,    0,                        // table size
        0x09, 0x04, 0xB0, 0x04,                     // its language and code page
        1,    0,    0,    0,                        // one entry, zero
        2,    0,    3,    0,                        // key "A" and value "xy", NULs counted
        'A',  0,    0,    0,    'x', 0,   'y', 0,   0, 0, 0, 0, // units, NULs, padding
    });
    const Bytes written = writeVersionBlock(
        {{{0x0409, 0x04B0}, {0x0407, 0x04E4}}, {{0x0409, 0x04B0, {{u"A", u"xy"}}}}});
    EXPECT_EQ(written, golden);

    const std::vector<std::pair<std::uint16_t, std::uint16_t>> expectedPairs = {{0x0409, 0x04B0},
                                                                                {0x0407, 0x04E4}};
    EXPECT_EQ(translations(golden), expectedPairs);
    const std::optional<VersionValue> value =
        queryVersionValue(golden, u"\\StringFileInfo\\040904B0\\A");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->length, 3u);
    // The value pointer must point into the caller's buffer at offset 44, not into a copy.
    EXPECT_EQ(value->data, golden.data() + 44);
}

struct ElfKind {
    const char *name;
    bool is64;
    bool bigEndian;
};

class VersionBlockElfKinds : public testing::TestWithParam<ElfKind> {};

// Each ELF class and byte order must report exactly the block's size and copy the block byte for
// byte, with all four strings readable.
TEST_P(VersionBlockElfKinds, SizeCopyAndValuesComeFromTheSection) {
    const TempFolder folder;
    const Bytes block = writeVersionBlock(standardContents());
    const auto file =
        folder.write("exe", elfWithSection(block, GetParam().is64, GetParam().bigEndian));

    EXPECT_EQ(fileVersionInfoSize(file), block.size());
    const Bytes copy = copiedBlock(file);
    EXPECT_EQ(copy, block);

    const std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs = {{0x0409, 0x04B0}};
    EXPECT_EQ(translations(copy), pairs);
    EXPECT_EQ(stringAt(copy, u"\\StringFileInfo\\040904B0\\FileDescription"),
              u"QUARN KZR Configurator");
    EXPECT_EQ(stringAt(copy, u"\\StringFileInfo\\040904B0\\FileVersion"), u"1, 0, 0, 7");
    EXPECT_EQ(stringAt(copy, u"\\StringFileInfo\\040904B0\\Comments"), u"2025-05-14 Linux x86_64");
    EXPECT_EQ(stringAt(copy, u"\\StringFileInfo\\040904B0\\LegalCopyright"), u"\u00A9 2025 QUARN");
}

INSTANTIATE_TEST_SUITE_P(Kinds, VersionBlockElfKinds,
                         testing::Values(ElfKind{"Elf64Little", true, false},
                                         ElfKind{"Elf64Big", true, true},
                                         ElfKind{"Elf32Little", false, false},
                                         ElfKind{"Elf32Big", false, true}),
                         [](const auto &row) { return std::string(row.param.name); });

struct PathCase {
    const char *name;
    std::u16string_view path;
    std::optional<std::u16string_view> value;
};

class VersionBlockPaths : public testing::TestWithParam<PathCase> {};

TEST_P(VersionBlockPaths, LookUpByPath) {
    // The second table, 0407/04E4, holds only FileDescription, so a key present in the first table
    // can be missing from the second.
    VersionBlockContents contents = standardContents();
    contents.translations.emplace_back(0x0407, 0x04E4);
    contents.tables.push_back({0x0407, 0x04E4, {{u"FileDescription", u"deutsch"}}});
    const Bytes block = writeVersionBlock(contents);

    const std::optional<std::u16string> found = stringAt(block, GetParam().path);
    if (GetParam().value)
        EXPECT_EQ(found, std::u16string(*GetParam().value));
    else
        EXPECT_FALSE(found);
}

// Hex digits in the table id match without regard to case, but keys must match exactly and in
// full. The id must be eight hex digits naming a table that exists, and the path must start with a
// backslash and end in a non-empty key.
INSTANTIATE_TEST_SUITE_P(
    Paths, VersionBlockPaths,
    testing::Values(
        PathCase{"FirstTable", u"\\StringFileInfo\\040904B0\\FileDescription",
                 u"QUARN KZR Configurator"},
        PathCase{"SecondTable", u"\\StringFileInfo\\040704E4\\FileDescription", u"deutsch"},
        PathCase{"LowerCaseDigits", u"\\StringFileInfo\\040904b0\\FileVersion", u"1, 0, 0, 7"},
        PathCase{"MissingKey", u"\\StringFileInfo\\040704E4\\FileVersion", std::nullopt},
        PathCase{"KeyOtherCase", u"\\StringFileInfo\\040904B0\\fileversion", std::nullopt},
        PathCase{"KeyPrefix", u"\\StringFileInfo\\040904B0\\File", std::nullopt},
        PathCase{"PairWithoutTable", u"\\StringFileInfo\\04090000\\FileVersion", std::nullopt},
        PathCase{"SevenDigits", u"\\StringFileInfo\\040904B\\FileVersion", std::nullopt},
        PathCase{"NotHex", u"\\StringFileInfo\\0409G4B0\\FileVersion", std::nullopt},
        PathCase{"NoKey", u"\\StringFileInfo\\040904B0\\", std::nullopt},
        PathCase{"NoKeySeparator", u"\\StringFileInfo\\040904B0", std::nullopt},
        PathCase{"NoLeadingBackslash", u"StringFileInfo\\040904B0\\FileVersion", std::nullopt},
        PathCase{"Empty", u"", std::nullopt}),
    [](const auto &row) { return std::string(row.param.name); });

// Pairs come back in their written order and need not match the tables. An empty list still exists
// as a value of length 0 and does not disturb string lookups.
TEST(VersionBlock, TranslationListKeepsEveryPairInOrderAndMayBeEmpty) {
    VersionBlockContents contents = standardContents();
    contents.translations = {{0x0407, 0x04E4}, {0x0409, 0x04B0}, {0x0C0C, 0x04E4}};
    const std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs = contents.translations;
    EXPECT_EQ(translations(writeVersionBlock(contents)), pairs);

    contents.translations.clear();
    const Bytes block = writeVersionBlock(contents);
    const std::optional<VersionValue> empty = queryVersionValue(block, translationPath);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->length, 0u);
    EXPECT_EQ(stringAt(block, u"\\StringFileInfo\\040904B0\\FileVersion"), u"1, 0, 0, 7");
}

// The size reported is the one recorded in the block, not the section's, so the 64 padding bytes
// are neither counted nor copied.
TEST(VersionBlock, SectionLongerThanItsBlockGivesTheBlock) {
    const TempFolder folder;
    const Bytes block = writeVersionBlock(standardContents());
    Bytes section = block;
    section.resize(block.size() + 64, std::byte{0xAA}); // what a linker or sanitizer may add
    const auto file = folder.write("exe", elfWithSection(section));
    EXPECT_EQ(fileVersionInfoSize(file), block.size());
    EXPECT_EQ(copiedBlock(file), block);
}

TEST(VersionBlock, CopyNeedsRoomForTheBlockAndQueriesAcceptALongerBuffer) {
    const TempFolder folder;
    const Bytes block = writeVersionBlock(standardContents());
    const auto file = folder.write("exe", elfWithSection(block));

    // A buffer 4 bytes short of the block makes the copy fail. A buffer 100 bytes longer is
    // accepted, and queries still work on it with its zeroed tail.
    Bytes small(block.size() - 4);
    EXPECT_FALSE(fileVersionInfo(file, small));
    Bytes large(block.size() + 100);
    ASSERT_TRUE(fileVersionInfo(file, large));
    EXPECT_EQ(stringAt(large, u"\\StringFileInfo\\040904B0\\FileVersion"), u"1, 0, 0, 7");
}

TEST(VersionBlock, MisalignedBufferIsRefused) {
    const Bytes block = writeVersionBlock(standardContents());
    // uint32_t storage gives a 4-byte-aligned start with room for the block plus the shift. The +2
    // puts the span 2 bytes off that alignment, and the query must refuse it.
    std::vector<std::uint32_t> storage(block.size() / 4 + 1);
    auto *shifted = reinterpret_cast<std::byte *>(storage.data()) + 2;
    std::memcpy(shifted, block.data(), block.size());
    EXPECT_FALSE(queryVersionValue(std::span<const std::byte>(shifted, block.size()),
                                   u"\\StringFileInfo\\040904B0\\FileVersion"));
}

// Files that hold no block, and ELF headers that lie: each is a file without a version block.
struct FileCase {
    const char *name;
    // Builds the file's bytes when the row runs.
    std::function<Bytes()> make;
};

class VersionBlockNoBlock : public testing::TestWithParam<FileCase> {};

TEST_P(VersionBlockNoBlock, SizeIsZeroAndCopyFails) {
    const TempFolder folder;
    const auto file = folder.write("exe", GetParam().make());
    EXPECT_EQ(fileVersionInfoSize(file), 0u);
    // 4096 bytes is far larger than the standard block, so the copy fails because there is no
    // block, not because the buffer lacks room.
    Bytes buffer(4096);
    EXPECT_FALSE(fileVersionInfo(file, buffer));
}

// The standard file with one field patched.
Bytes patchedHeader(ElfImage::Header field, std::uint64_t value) {
    // A 64-bit little-endian image whose one added section is the version block. patch then
    // rewrites one header field in the built bytes.
    ElfImage elf(true, false);
    elf.addSection(versionblock::sectionName, writeVersionBlock(standardContents()));
    Bytes file = elf.build();
    elf.patch(file, field, value);
    return file;
}

Bytes patchedSection(bool nameTable, ElfImage::Section field, std::uint64_t value) {
    ElfImage elf(true, false);
    const std::size_t version =
        elf.addSection(versionblock::sectionName, writeVersionBlock(standardContents()));
    Bytes file = elf.build();
    // When nameTable is set, the field is patched in the section-name table's entry, otherwise in
    // the version section's entry.
    elf.patch(file, nameTable ? elf.nameTableIndex() : version, field, value);
    return file;
}

using H = ElfImage::Header;
using S = ElfImage::Section;
// Near the top of the 64-bit range, so adding an offset or size to it wraps around.
constexpr std::uint64_t huge = 0xFFFF'FFFF'FFFF'FF00u;

// UnknownClass puts 3, which names no ELF class, into the class byte at offset 4.
// ExtendedCountLies (count 0) and ExtendedNameIndexLies (index 0xFFFF) use the ELF escape values
// that send a reader to section 0 for the real number. SectionWithoutFileSpace marks the section
// as holding no file bytes. EntrySizeTooSmall gives 16, below the 64 bytes of an ELF64 section
// header.
INSTANTIATE_TEST_SUITE_P(
    Files, VersionBlockNoBlock,
    testing::Values(
        FileCase{"Empty", [] { return Bytes{}; }},
        FileCase{"Text",
                 [] {
                     return bytesOf({'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h'});
                 }},
        FileCase{"ElfIdentOnly",
                 [] {
                     return bytesOf({0x7F, 'E', 'L', 'F', 2, 1, 1});
                 }},
        FileCase{"UnknownClass",
                 [] {
                     Bytes file = patchedHeader(H::SectionCount, 3);
                     file[4] = std::byte{3};
                     return file;
                 }},
        FileCase{"NoVersionSection",
                 [] {
                     ElfImage elf(true, false);
                     elf.addSection(".text", bytesOf({0xC3}));
                     return elf.build();
                 }},
        FileCase{"SectionWithoutFileSpace",
                 [] {
                     ElfImage elf(true, false);
                     elf.addSection(versionblock::sectionName,
                                    writeVersionBlock(standardContents()), ElfImage::noBits);
                     return elf.build();
                 }},
        FileCase{"NoSectionTable", [] { return patchedHeader(H::SectionTableOffset, 0); }},
        FileCase{"SectionTableBeyondFile",
                 [] { return patchedHeader(H::SectionTableOffset, 1u << 20); }},
        FileCase{"SectionTableOffsetHuge",
                 [] { return patchedHeader(H::SectionTableOffset, huge); }},
        FileCase{"TooManySections", [] { return patchedHeader(H::SectionCount, 0xFF00); }},
        FileCase{"EntrySizeTooSmall", [] { return patchedHeader(H::SectionEntrySize, 16); }},
        FileCase{"NameTableIndexOutOfRange", [] { return patchedHeader(H::NameTableIndex, 40); }},
        FileCase{"ExtendedCountLies", [] { return patchedHeader(H::SectionCount, 0); }},
        FileCase{"ExtendedNameIndexLies", [] { return patchedHeader(H::NameTableIndex, 0xFFFF); }},
        FileCase{"SectionOffsetBeyondFile",
                 [] { return patchedSection(false, S::Offset, 1u << 20); }},
        FileCase{"SectionSizeBeyondFile", [] { return patchedSection(false, S::Size, 1u << 20); }},
        FileCase{"SectionEndWrapsAround", [] { return patchedSection(false, S::Size, huge); }},
        FileCase{"SectionShorterThanBlock", [] { return patchedSection(false, S::Size, 20); }},
        FileCase{"SectionNameBeyondNameTable", [] { return patchedSection(false, S::Name, 1000); }},
        FileCase{"NameTableBeyondFile", [] { return patchedSection(true, S::Offset, huge); }},
        FileCase{"NameTableCutBeforeTheName", [] { return patchedSection(true, S::Size, 5); }}),
    [](const auto &row) { return std::string(row.param.name); });

// Every prefix of a valid image, from empty to one byte short, must read as no block. The whole
// file is checked first, to show that the cut is what removes the block.
TEST(VersionBlock, EveryTruncationOfTheFileCountsAsNoBlock) {
    const TempFolder folder;
    const Bytes whole = elfWithSection(writeVersionBlock(standardContents()));
    ASSERT_NE(fileVersionInfoSize(folder.write("whole", whole)), 0u);
    for (std::size_t length = 0; length < whole.size(); ++length) {
        const auto file = folder.write(
            "cut", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
        EXPECT_EQ(fileVersionInfoSize(file), 0u) << "cut at " << length;
    }
}

TEST(VersionBlock, MissingFileAndFolderHaveNoBlock) {
    const TempFolder folder;
    EXPECT_EQ(fileVersionInfoSize(folder.path() / "absent"), 0u);
    // A folder is not a regular file and gives size 0, just as a missing path does.
    EXPECT_EQ(fileVersionInfoSize(folder.path()), 0u);
    Bytes buffer(64);
    EXPECT_FALSE(fileVersionInfo(folder.path() / "absent", buffer));
}

// Blocks whose own sizes lie: the file counts as one without a block, and a query on the
// bytes finds nothing.
struct BlockCase {
    const char *name;
    // Changes the written block in place before it is wrapped in an ELF file and queried.
    std::function<void(Bytes &)> spoil;
};

class VersionBlockLyingBlock : public testing::TestWithParam<BlockCase> {};

// Writes little-endian through at(), so an offset past the end throws instead of writing outside
// the vector.
void put16(Bytes &block, std::size_t at, unsigned value) {
    block.at(at) = static_cast<std::byte>(value & 0xFF);
    block.at(at + 1) = static_cast<std::byte>((value >> 8) & 0xFF);
}
void put32(Bytes &block, std::size_t at, std::uint32_t value) {
    put16(block, at, value & 0xFFFF);
    put16(block, at + 2, value >> 16);
}

// Offsets in the block of standardContents(): one pair, then the one table at 20; its first
// entry ("FileDescription" = "QUARN KZR Configurator") at 32.
constexpr std::size_t tableAt = 20;
// The table header is 12 bytes: its size, language and code page, and entry count. The first
// entry's key length therefore sits at 32, with the value length right after it.
constexpr std::size_t entryAt = tableAt + 12;

TEST_P(VersionBlockLyingBlock, CountsAsNoBlock) {
    Bytes block = writeVersionBlock(standardContents());
    // The low byte of language 0x0409 sits at table offset 4, and the first key length is 16: 15
    // units plus the NUL.
    ASSERT_EQ(block[tableAt + 4], std::byte{0x09}); // the offsets below are the right ones
    ASSERT_EQ(block[entryAt], std::byte{16});
    GetParam().spoil(block);

    const TempFolder folder;
    // The raw bytes are queried too, so the block's own checks must reject it and not only the ELF
    // reader.
    EXPECT_EQ(fileVersionInfoSize(folder.write("exe", elfWithSection(block))), 0u);
    EXPECT_FALSE(queryVersionValue(block, translationPath));
    EXPECT_FALSE(queryVersionValue(block, u"\\StringFileInfo\\040904B0\\FileDescription"));
}

// Block size is at 8, the pair count at 12 and the table count at 14. With one table running to
// the end, its correct size is b.size() - 20, so - 22 breaks the 4-byte alignment. KeyWithoutNul
// overwrites the key's NUL after 15 units. ValueWithoutNul overwrites the value's NUL after its 22
// units. ValueLengthShifted, at 22 units, leaves the NUL outside the counted value.
INSTANTIATE_TEST_SUITE_P(
    Blocks, VersionBlockLyingBlock,
    testing::Values(
        BlockCase{"WrongMagic", [](Bytes &b) { b[0] = std::byte{'X'}; }},
        BlockCase{"BlockSizeBeyondSection",
                  [](Bytes &b) { put32(b, 8, static_cast<std::uint32_t>(b.size() + 4)); }},
        BlockCase{"BlockSizeAndTablesBeyondSection",
                  [](Bytes &b) {
                      put32(b, 8, static_cast<std::uint32_t>(b.size() + 16));
                      put16(b, 14, 2);
                  }},
        BlockCase{"BlockSizeBelowHeader", [](Bytes &b) { put32(b, 8, 12); }},
        BlockCase{"BlockSizeNotAligned",
                  [](Bytes &b) { put32(b, 8, static_cast<std::uint32_t>(b.size() - 2)); }},
        BlockCase{"BlockSizeHuge", [](Bytes &b) { put32(b, 8, 0xFFFFFFF0u); }},
        BlockCase{"BlockEndsBeforeLastTable",
                  [](Bytes &b) { put32(b, 8, static_cast<std::uint32_t>(b.size() - 4)); }},
        BlockCase{"PairsBeyondBlock", [](Bytes &b) { put16(b, 12, 0xFFFF); }},
        BlockCase{"MoreTablesThanPresent", [](Bytes &b) { put16(b, 14, 2); }},
        BlockCase{"FewerTablesThanPresent", [](Bytes &b) { put16(b, 14, 0); }},
        BlockCase{"TableSizeBeyondBlock", [](Bytes &b) { put32(b, tableAt, 0x10000); }},
        BlockCase{"TableSizeBelowHeader", [](Bytes &b) { put32(b, tableAt, 8); }},
        BlockCase{"TableSizeNotAligned",
                  [](Bytes &b) { put32(b, tableAt, static_cast<std::uint32_t>(b.size() - 22)); }},
        BlockCase{"MoreEntriesThanPresent", [](Bytes &b) { put16(b, tableAt + 8, 5); }},
        BlockCase{"FewerEntriesThanPresent", [](Bytes &b) { put16(b, tableAt + 8, 3); }},
        BlockCase{"KeyLengthZero", [](Bytes &b) { put16(b, entryAt, 0); }},
        BlockCase{"KeyLengthBeyondTable", [](Bytes &b) { put16(b, entryAt, 0xFFFF); }},
        BlockCase{"ValueLengthBeyondTable", [](Bytes &b) { put16(b, entryAt + 2, 0x8000); }},
        BlockCase{"ValueLengthZero", [](Bytes &b) { put16(b, entryAt + 2, 0); }},
        BlockCase{"KeyWithoutNul", [](Bytes &b) { put16(b, entryAt + 4 + 2 * 15, 'x'); }},
        BlockCase{"ValueWithoutNul",
                  [](Bytes &b) { put16(b, entryAt + 4 + 2 * 16 + 2 * 22, 'x'); }},
        BlockCase{"ValueLengthShifted", [](Bytes &b) { put16(b, entryAt + 2, 22); }}),
    [](const auto &row) { return std::string(row.param.name); });

// Whatever one spoiled byte does, a query either finds nothing or hands out a value that lies
// inside the block and ends in its NUL (the sanitizer build checks every read on the way).
TEST(VersionBlock, AnySpoiledByteKeepsQueriesInsideTheBlock) {
    // A second table gives paths that must cross the first table before they find their entry.
    VersionBlockContents contents = standardContents();
    contents.translations.emplace_back(0x0407, 0x04E4);
    contents.tables.push_back({0x0407, 0x04E4, {{u"Comments", u"x"}}});
    const Bytes good = writeVersionBlock(contents);
    const std::u16string_view paths[] = {
        translationPath, u"\\StringFileInfo\\040904B0\\FileDescription",
        u"\\StringFileInfo\\040904B0\\LegalCopyright", u"\\StringFileInfo\\040704E4\\Comments"};
    // Each byte is flipped in three ways: its low bit, its high bit, and all eight bits. Every
    // resulting block is queried on all four paths.
    for (std::size_t at = 0; at < good.size(); ++at) {
        for (const unsigned mask : {0x01u, 0x80u, 0xFFu}) {
            Bytes block = good;
            block[at] ^= static_cast<std::byte>(mask);
            for (const std::u16string_view path : paths) {
                const std::optional<VersionValue> value = queryVersionValue(block, path);
                if (!value)
                    continue;
                const auto *begin = static_cast<const std::byte *>(value->data);
                // Translation lengths are in bytes and string lengths in 16-bit units, hence the
                // doubling before the bounds check.
                const std::size_t bytes =
                    path == translationPath ? value->length : 2u * value->length;
                // ASSERT stops at the first value that escapes the block, and reports the offset
                // of the flipped byte.
                ASSERT_GE(begin, block.data()) << at;
                ASSERT_LE(begin + bytes, block.data() + block.size()) << at;
                if (path != translationPath) {
                    ASSERT_GE(value->length, 1u);
                    EXPECT_EQ(static_cast<const char16_t *>(value->data)[value->length - 1], 0);
                }
            }
        }
    }
}

} // namespace
} // namespace kzr
