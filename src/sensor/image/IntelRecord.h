#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace kzr {

// "0x" when prefix is set, then the value's upper-case hexadecimal digits,
// zero-filled on the left to at least width digits.
std::string toHexString(std::uint32_t value, std::int32_t width, bool prefix);

// One output line of the Intel HEX writer:
//   ':' count(2) address(4) type(2) data(2 per byte) checksum(2)
// A record is reused for many lines: write() returns it to its initial count and
// keeps its data buffer. The derived classes set the type and supply the data digits.
class IntelRecord {
public:
    IntelRecord() = default;
    virtual ~IntelRecord() = default;
    IntelRecord(const IntelRecord &) = delete;
    IntelRecord &operator=(const IntelRecord &) = delete;

    // Assembles the line, writes it with a line end, then resets the record.
    void write(std::ostream &out);
    // False when the record is full; else the byte becomes the next data byte.
    bool append(std::uint8_t byte);
    // Replaces the data buffer by one of the given size.
    void allocate(std::int32_t size);
    // Back to the initial count with an empty line.
    void reset();
    void setAddress(std::uint16_t address) { address_ = address; }
    std::int32_t getCapacity() const { return capacity; }

    std::uint8_t count() const { return count_; }
    std::uint16_t address() const { return address_; }
    std::uint8_t type() const { return type_; }

protected:
    // Puts the record's data digits into the line, after the type field.
    virtual void writeData();
    void writeChecksum();
    // Appends the value to the line as upper-case hexadecimal, width digits.
    void putHex(std::uint32_t value, std::int32_t width);

    std::string line;
    char startCode = ':';
    std::uint8_t count_ = 0;
    std::uint16_t address_ = 0;
    std::uint8_t type_ = 0;
    std::vector<std::uint8_t> data_;
    std::uint8_t initialCount = 0;
    std::int32_t capacity = 0;
};

} // namespace kzr
