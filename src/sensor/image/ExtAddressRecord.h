#pragma once

#include "sensor/image/IntelRecord.h"

namespace kzr {

// Extended segment address record (type 02): its 16-bit value times 16 is the base
// address of the data records that follow.
class ExtAddressRecord : public IntelRecord {
public:
    ExtAddressRecord();

    void setValue(std::uint16_t value) { value_ = value; }
    std::uint16_t value() const { return value_; }

protected:
    // For records that carry one 16-bit value in the same layout.
    explicit ExtAddressRecord(std::uint8_t type);
    void writeData() override;

private:
    std::uint16_t value_ = 0;
};

} // namespace kzr
