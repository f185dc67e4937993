#pragma once

#include <cstdint>
#include <vector>

namespace kzr {

// One run of consecutive bytes of a MemoryImage. The run holds the addresses
// start() .. start() + size() - 1; the address start() + size() is its append
// position, where a write makes it one byte longer.
class MemoryBlock {
public:
    MemoryBlock(std::uint64_t start, std::uint8_t fill);

    std::uint64_t start() const { return start_; }
    std::uint64_t size() const { return data_.size(); }
    std::uint8_t fill() const { return fill_; }
    const std::vector<std::uint8_t> &data() const { return data_; }

    // True when the address lies inside the run or at its append position.
    // Computed as an offset so that a run ending at the top of the address
    // space does not wrap around to address 0.
    bool reaches(std::uint64_t address) const {
        return address >= start_ && address - start_ <= size();
    }

    // Requires reaches(address); throws std::out_of_range otherwise.
    void set(std::uint64_t address, std::uint8_t value);
    // The byte at the address, or the fill byte when the run does not hold it.
    std::uint8_t get(std::uint64_t address) const;
    // True when other holds bytes, starts elsewhere and starts at this run's
    // append position.
    bool isFollowedBy(const MemoryBlock &other) const;

private:
    std::uint64_t start_;
    std::uint8_t fill_;
    std::vector<std::uint8_t> data_;
};

} // namespace kzr
