#pragma once

#include "sensor/image/MemoryBlock.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace kzr {

// Sparse byte image over 64-bit addresses, the copy of one firmware image between
// the Intel HEX reader and the upload. It is made of runs (MemoryBlock) kept in the
// order in which they were made; runs never overlap and are never merged, split or
// shortened. Every address that no run holds reads as the fill byte.
//
// Runs are also indexed by their start address, so a lookup costs O(log runs) and
// images with thousands of separate runs still load quickly.
//
// Not thread-safe: an image belongs to the thread that uses it.
class MemoryImage {
public:
    static constexpr std::uint8_t defaultFill = 0xFF;

    MemoryImage();
    explicit MemoryImage(std::uint8_t fillByte);

    // Stores length bytes from the address on; the write cursor ends one past the
    // last byte. A write of zero bytes changes nothing. Returns the length.
    std::int32_t write(const std::uint8_t *data, std::uint32_t length, std::uint64_t address);
    // Copies the image's bytes at address .. address + length - 1 into the buffer;
    // moves no cursor. Returns the length.
    std::uint32_t read(std::uint8_t *buffer, std::uint32_t length, std::uint64_t address) const;
    // A one-byte write at the write cursor. Always true.
    bool putByte(std::uint8_t value);
    // The byte at the read cursor, which then advances by one. Always true.
    bool getByte(std::uint8_t &value);
    void resetWriteCursor() { writeCursor_ = lowest_; }
    void resetReadCursor() { readCursor_ = lowest_; }

    // Low 32 bits of the lowest and highest address written (0xFFFFFFFF and 0
    // while the image is empty).
    std::uint32_t startAddress() const { return static_cast<std::uint32_t>(lowest_); }
    std::uint32_t endAddress() const { return static_cast<std::uint32_t>(highest_); }
    // highest - lowest modulo 2^64: one less than the number of addresses spanned.
    std::uint64_t size() const { return highest_ - lowest_; }

    // The run that starts at the address; else the run that holds it or has its
    // append position there; nullptr when there is none. The pointer is valid until
    // the next write.
    const MemoryBlock *blockFor(std::uint64_t address) const;

    bool empty() const { return blocks_.empty(); }
    std::uint8_t fillByte() const { return fillByte_; }
    std::uint64_t lowest() const { return lowest_; }
    std::uint64_t highest() const { return highest_; }
    std::uint64_t writeCursor() const { return writeCursor_; }
    std::uint64_t readCursor() const { return readCursor_; }
    // Every run, in the order in which they were made.
    const std::vector<MemoryBlock> &blocks() const { return blocks_; }

private:
    static constexpr std::size_t noBlock = static_cast<std::size_t>(-1);

    using Index = std::map<std::uint64_t, std::size_t>; // start address -> index in blocks_

    std::size_t find(std::uint64_t address, Index::const_iterator &next) const;
    std::size_t locate(std::uint64_t address);
    std::size_t makeBlock(std::uint64_t address);
    void remember(std::size_t block, Index::const_iterator next);

    std::vector<MemoryBlock> blocks_;
    Index byStart;
    std::uint64_t writeCursor_ = 0;
    std::uint64_t readCursor_ = 0;
    std::uint8_t fillByte_;
    std::uint64_t lowest_ = ~std::uint64_t{0};
    std::uint64_t highest_ = 0;

    // The run found last and the start of the run after it in address order.
    // Sequential access (the HEX reader, the writer's getByte) stays inside or at
    // the end of one run, so most lookups are answered here without the index.
    struct Hint {
        std::size_t block = noBlock;
        bool hasNext = false;
        std::uint64_t nextStart = 0;
    } hint;
};

} // namespace kzr
