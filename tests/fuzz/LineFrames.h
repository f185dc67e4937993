#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kzr::test {

using Bytes = std::vector<std::uint8_t>;

// A message as the line carries it: framed and stuffed by the tool's own codec.
Bytes wireFrame(const Bytes &payload);

// A frame that a receiver completes from a run of bytes, and how many of the bytes it had taken
// when its last byte came.
struct ArrivedFrame {
    Bytes payload;
    std::size_t end = 0;
};

// The frames a fresh receiver completes from the bytes, read one after the other without a
// pause, in the order they complete.
std::vector<ArrivedFrame> framesOn(const Bytes &line);

// True where the part of `line` from `begin` to `end` overlaps an occurrence of `pattern`.
bool overlapsOccurrence(const Bytes &line, std::size_t begin, std::size_t end,
                        const Bytes &pattern);

} // namespace kzr::test
