#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kzr::test {

// The fuzzer's bytes read in order as the fields of a scenario; past the end every field is 0,
// so any input describes one.
class FuzzInput {
public:
    FuzzInput(const std::uint8_t *data, std::size_t size) : bytes(data, size) {}

    std::uint8_t next() { return at < bytes.size() ? bytes[at++] : 0; }
    // Up to n bytes, fewer where the input ends.
    std::vector<std::uint8_t> take(std::size_t n) {
        const std::size_t count = std::min(n, bytes.size() - at);
        const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(at);
        at += count;
        return {first, first + static_cast<std::ptrdiff_t>(count)};
    }
    bool done() const { return at >= bytes.size(); }

private:
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
};

} // namespace kzr::test
