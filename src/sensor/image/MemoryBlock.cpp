/*
 * Keeps one run of bytes that grows only at its end: set() overwrites inside the run or appends at
 * its end, get() answers the fill byte outside it.
 */
#include "sensor/image/MemoryBlock.h"

#include <stdexcept>

namespace kzr {

MemoryBlock::MemoryBlock(std::uint64_t start, std::uint8_t fill) : start_(start), fill_(fill) {}

void MemoryBlock::set(std::uint64_t address, std::uint8_t value) {
    if (!reaches(address)) {
        throw std::out_of_range("MemoryBlock::set: address outside the run");
    }
    const std::uint64_t offset = address - start_;
    // reaches() bounds offset by size(), so only the append position itself grows the run.
    if (offset == data_.size()) {
        data_.push_back(value);
    } else {
        data_[offset] = value;
    }
}

std::uint8_t MemoryBlock::get(std::uint64_t address) const {
    if (address >= start_ && address - start_ < data_.size()) {
        return data_[address - start_];
    }
    return fill_;
}

bool MemoryBlock::isFollowedBy(const MemoryBlock &other) const {
    // Example: a run at 0x100 holding 4 bytes is followed by one at 0x104; the start check stops
    // an empty run from counting as followed by one at its own start.
    return other.size() > 0 && other.start_ != start_ && reaches(other.start_) &&
           other.start_ - start_ == size();
}

} // namespace kzr
