/*
 * Sets record type 00 and writes each of the first count_ data bytes through putHex with width 2.
 */
#include "sensor/image/NormalRecord.h"

namespace kzr {

NormalRecord::NormalRecord(std::int32_t initialCapacity) {
    type_ = 0x00;
    allocate(initialCapacity);
}

void NormalRecord::writeData() {
    for (std::uint8_t i = 0; i < count_; ++i) {
        putHex(data_[i], 2);
    }
}

} // namespace kzr
