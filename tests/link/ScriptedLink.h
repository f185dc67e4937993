#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "link/ByteLink.h"

namespace kzr::test {

// Byte I/O for a frame codec alone: written bytes are collected; each step takes the next
// scripted input, where an empty entry stands for a step in which no byte arrived.
class ScriptedLink final : public ByteLink {
public:
    bool isPortOpen() const override { return open; }
    std::int32_t writeByte(std::uint8_t b) override {
        written.push_back(b);
        return 1;
    }
    std::int32_t readByte(std::uint8_t *out, std::int32_t) override {
        if (input.empty())
            return 0;
        const std::optional<std::uint8_t> next = input.front();
        input.pop_front();
        if (!next)
            return 0;
        *out = *next;
        return 1;
    }
    void feed(const std::vector<std::uint8_t> &bytes) {
        input.insert(input.end(), bytes.begin(), bytes.end());
    }
    void pause() { input.push_back(std::nullopt); }

    bool open = true;
    std::vector<std::uint8_t> written;
    std::deque<std::optional<std::uint8_t>> input;
};

} // namespace kzr::test
