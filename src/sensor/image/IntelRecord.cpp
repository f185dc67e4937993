/*
 * Assembles Intel HEX lines: write() builds the line field by field through putHex, lets a derived
 * writeData add the data digits, appends the checksum and a line feed, then resets the record for
 * reuse.
 */
#include "sensor/image/IntelRecord.h"

#include <ostream>

namespace kzr {

namespace {

// Digits are produced lowest first and reversed on output; a width smaller than the digit count
// does not cut the value, so 0x1234 at width 2 gives "1234".
void appendHex(std::string &text, std::uint32_t value, std::int32_t width) {
    static constexpr char digits[] = "0123456789ABCDEF";
    char reversed[8];
    int n = 0;
    do {
        reversed[n++] = digits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    for (std::int32_t pad = width - n; pad > 0; --pad) {
        text.push_back('0');
    }
    while (n > 0) {
        text.push_back(reversed[--n]);
    }
}

} // namespace

std::string toHexString(std::uint32_t value, std::int32_t width, bool prefix) {
    std::string text = prefix ? "0x" : "";
    appendHex(text, value, width);
    return text;
}

void IntelRecord::write(std::ostream &out) {
    line.clear();
    line.push_back(startCode);
    putHex(count_, 2);
    putHex(address_, 4);
    putHex(type_, 2);
    writeData();
    writeChecksum();
    line.push_back('\n');
    out << line;
    reset();
}

void IntelRecord::writeData() {}

// Two's complement of the byte sum: count 2, type 02 and data 10 00 sum to 0x14, giving checksum
// EC.
void IntelRecord::writeChecksum() {
    auto sum = static_cast<unsigned>(count_ + (address_ >> 8) + (address_ & 0xFF) + type_);
    // Bounded by data_.size() as well, so a count above the buffer reads no further.
    for (std::uint8_t i = 0; i < count_ && i < data_.size(); ++i) {
        sum += data_[i];
    }
    putHex((256 - (sum & 0xFF)) & 0xFF, 2);
}

void IntelRecord::putHex(std::uint32_t value, std::int32_t width) {
    appendHex(line, value, width);
}

bool IntelRecord::append(std::uint8_t byte) {
    if (count_ >= capacity) {
        return false;
    }
    data_[count_++] = byte;
    return true;
}

// A negative size gives no buffer at all.
void IntelRecord::allocate(std::int32_t size) {
    // A count byte cannot describe more than 255 data bytes.
    capacity = size < 0 ? 0 : (size > 255 ? 255 : size);
    data_.assign(static_cast<std::size_t>(capacity), 0);
}

void IntelRecord::reset() {
    count_ = initialCount;
    line.clear();
}

} // namespace kzr
