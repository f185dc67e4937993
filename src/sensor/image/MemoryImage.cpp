#include "sensor/image/MemoryImage.h"

#include <iterator>

namespace kzr {

MemoryImage::MemoryImage() : MemoryImage(defaultFill) {}

MemoryImage::MemoryImage(std::uint8_t fillByte) : fillByte_(fillByte) {}

// Only one run can hold an address or have its append position there (runs never
// overlap and never are empty), except that a run starting at the address can sit
// right behind one that ends there; the one that starts there wins. Both cases
// come down to the run with the greatest start at or below the address.
// next is set to the index entry after the answer's.
std::size_t MemoryImage::find(std::uint64_t address, Index::const_iterator &next) const {
    next = byStart.upper_bound(address);
    if (next == byStart.begin()) {
        return noBlock;
    }
    const std::size_t candidate = std::prev(next)->second;
    return blocks_[candidate].reaches(address) ? candidate : noBlock;
}

const MemoryBlock *MemoryImage::blockFor(std::uint64_t address) const {
    Index::const_iterator next;
    const std::size_t index = find(address, next);
    return index == noBlock ? nullptr : &blocks_[index];
}

std::size_t MemoryImage::locate(std::uint64_t address) {
    if (hint.block != noBlock) {
        const MemoryBlock &block = blocks_[hint.block];
        if (block.reaches(address) && (address - block.start() < block.size() ||
                                       !(hint.hasNext && hint.nextStart == address))) {
            return hint.block;
        }
    }
    Index::const_iterator next;
    const std::size_t found = find(address, next);
    if (found != noBlock) {
        remember(found, next);
    }
    return found;
}

void MemoryImage::remember(std::size_t block, Index::const_iterator next) {
    hint.block = block;
    hint.hasNext = next != byStart.end();
    hint.nextStart = hint.hasNext ? next->first : 0;
}

std::size_t MemoryImage::makeBlock(std::uint64_t address) {
    blocks_.emplace_back(address, fillByte_);
    const std::size_t index = blocks_.size() - 1;
    auto inserted = byStart.emplace(address, index).first;
    remember(index, std::next(inserted));
    return index;
}

std::int32_t MemoryImage::write(const std::uint8_t *data, std::uint32_t length,
                                std::uint64_t address) {
    if (length == 0) {
        return 0;
    }
    // A new run goes into the list at once rather than after the write: no lookup
    // during this write can tell the difference, and the list order is the same.
    std::size_t current = locate(address);
    if (current == noBlock) {
        current = makeBlock(address);
    }
    writeCursor_ = address;
    if (address < lowest_) {
        lowest_ = address;
    }
    const std::uint64_t last = address + length - 1;
    if (last > highest_) {
        highest_ = last;
    }
    for (std::uint32_t i = 0; i < length; ++i) {
        const std::uint64_t at = address + i;
        const MemoryBlock &block = blocks_[current];
        if (!block.reaches(at)) {
            // The write wrapped past the top of the address space.
            current = locate(at);
            if (current == noBlock) {
                current = makeBlock(at);
            }
        } else if (at - block.start() == block.size()) {
            // At the append position a following run takes over and its bytes are
            // replaced; runs are never joined.
            const std::size_t other = locate(at);
            if (other != noBlock && other != current && block.isFollowedBy(blocks_[other])) {
                current = other;
            }
        }
        blocks_[current].set(at, data[i]);
        ++writeCursor_;
    }
    return static_cast<std::int32_t>(length);
}

std::uint32_t MemoryImage::read(std::uint8_t *buffer, std::uint32_t length,
                                std::uint64_t address) const {
    for (std::uint32_t i = 0; i < length; ++i) {
        const MemoryBlock *block = blockFor(address + i);
        buffer[i] = block ? block->get(address + i) : fillByte_;
    }
    return length;
}

bool MemoryImage::putByte(std::uint8_t value) {
    write(&value, 1, writeCursor_);
    return true;
}

bool MemoryImage::getByte(std::uint8_t &value) {
    const std::size_t index = locate(readCursor_);
    value = index == noBlock ? fillByte_ : blocks_[index].get(readCursor_);
    ++readCursor_;
    return true;
}

} // namespace kzr
