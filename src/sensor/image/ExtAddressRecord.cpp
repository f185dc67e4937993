/*
 * Writes a record that carries one 16-bit value as its two data bytes, high byte first.
 */
#include "sensor/image/ExtAddressRecord.h"

namespace kzr {

ExtAddressRecord::ExtAddressRecord() : ExtAddressRecord(0x02) {}

// initialCount is 2, so the reset after each write() keeps the record at two data bytes.
ExtAddressRecord::ExtAddressRecord(std::uint8_t type) {
    type_ = type;
    count_ = 2;
    initialCount = 2;
    allocate(2);
}

// data_ must hold the bytes too, as the checksum sums data_, not the digits; value 0x1000 gives 10
// 00 and digits "1000".
void ExtAddressRecord::writeData() {
    data_[0] = static_cast<std::uint8_t>(value_ >> 8);
    data_[1] = static_cast<std::uint8_t>(value_ & 0xFF);
    putHex(value_, 4);
}

} // namespace kzr
