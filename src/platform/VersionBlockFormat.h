#pragma once

#include <cstddef>
#include <cstdint>

namespace kzr::versionblock {

// The executable's version block: the texts the about box shows (description, version, build
// date, legal notice), stored by the build in an ELF section of its own, because a Linux
// executable has no version resource. The layout is ours; the build writes it
// (tools/VersionBlockWriter) and src/platform/VersionBlock reads it.
//
// All numbers are little-endian. Every part starts at a multiple of 4 bytes from the block's
// start, so a block copied into a 4-byte aligned buffer can hand out its 16-bit words and
// UTF-16 texts in place.
//
//   header, 16 bytes
//     0   8 bytes  magic "KZRVERS1"
//     8   u32      block size: bytes of the whole block, header included, a multiple of 4
//     12  u16      pair count
//     14  u16      table count
//   translation list, pair count times 4 bytes
//         u16 language, u16 code page          (the order is the order of preference)
//   string tables, table count of them, one after another up to the end of the block
//     0   u32      table size: bytes of the table, header and padding included, a multiple of 4
//     4   u16      language
//     6   u16      code page
//     8   u16      entry count
//     10  u16      zero
//     12  entries, one after another up to the end of the table, each:
//           u16    key length in UTF-16 units, terminating NUL included (at least 1)
//           u16    value length in UTF-16 units, terminating NUL included (at least 1)
//           the key's units, then the value's units
//           zero bytes up to the next multiple of 4
//
// A block is valid only when every size and count agrees with the others: the tables fill the
// block exactly, the entries fill each table exactly, and every key and value ends in its NUL.
// The section may be longer than the block (a linker may pad it); the block size says where the
// block ends.

inline constexpr char sectionName[] = ".kzrversion";
inline constexpr char magic[8] = {'K', 'Z', 'R', 'V', 'E', 'R', 'S', '1'};

inline constexpr std::size_t headerSize = 16;
inline constexpr std::size_t pairSize = 4;
inline constexpr std::size_t tableHeaderSize = 12;
inline constexpr std::size_t entryHeaderSize = 4;
inline constexpr std::size_t alignment = 4;

// A block larger than this is not one of ours; it keeps a lying section size from asking for
// an absurd buffer.
inline constexpr std::uint32_t maxBlockSize = 1024 * 1024;

constexpr std::size_t padded(std::size_t size) {
    return (size + alignment - 1) / alignment * alignment;
}

} // namespace kzr::versionblock
