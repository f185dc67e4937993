#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace kzr {

// The version block of an executable file (layout in VersionBlockFormat.h): the three
// operations the about box needs, on the file at a path. Nothing here throws; a file that
// does not open, is no ELF file, has no block, or whose headers or block are inconsistent in
// any way counts as a file without a version block.

// The size in bytes of the file's version block; 0 when the file has none.
std::uint32_t fileVersionInfoSize(const std::filesystem::path &file);

// Copies the file's version block to the start of the buffer; false when the file has none or
// the block does not fit. Give it a buffer of fileVersionInfoSize bytes, 4-byte aligned (a
// std::vector<std::byte> is), so that queryVersionValue can use it.
bool fileVersionInfo(const std::filesystem::path &file, std::span<std::byte> buffer);

// A value found in a version block: it points into the block the query was given.
struct VersionValue {
    const void *data = nullptr;
    // For "\VarFileInfo\Translation": bytes of the list of (language, code page) pairs, two
    // 16-bit words each. For a string: its UTF-16 units, terminating NUL included.
    std::uint32_t length = 0;
};

// Looks a value up in a block copied by fileVersionInfo (the buffer may be longer than the
// block). Sub-block paths:
//   "\VarFileInfo\Translation"          the list of (language, code page) pairs, possibly empty
//   "\StringFileInfo\LLLLCCCC\Key"      the value of Key in the string table of language LLLL
//                                       and code page CCCC (hexadecimal digits, either case);
//                                       keys are compared exactly
// Nothing when the path names no value, or the block is not valid or not 4-byte aligned.
std::optional<VersionValue> queryVersionValue(std::span<const std::byte> block,
                                              std::u16string_view subBlock);

} // namespace kzr
