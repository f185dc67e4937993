#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kzr {

// One string table of a version block: the texts for one language and code page.
struct VersionStringTable {
    std::uint16_t language = 0;
    std::uint16_t codePage = 0;
    std::vector<std::pair<std::u16string, std::u16string>> strings; // key, value; in this order
};

// What a version block holds (layout in platform/VersionBlockFormat.h).
struct VersionBlockContents {
    std::vector<std::pair<std::uint16_t, std::uint16_t>> translations; // language, code page
    std::vector<VersionStringTable> tables;
};

// The block's bytes. Throws std::length_error when a key or value, or the block, is too long
// for the layout, and std::invalid_argument when a key or value holds a NUL.
std::vector<std::byte> writeVersionBlock(const VersionBlockContents &contents);

// UTF-8 to UTF-16; throws std::invalid_argument on malformed UTF-8 (the build's texts come
// from the command line and must arrive whole).
std::u16string strictUtf8ToUtf16(std::string_view text);

} // namespace kzr
