#pragma once

#include "sensor/image/ExtAddressRecord.h"

namespace kzr {

// Extended linear address record (type 04): its 16-bit value is the upper half of
// the 32-bit address of the data records that follow. The writer uses it for the
// 64 KiB banks from 1 MiB on, which a segment record cannot reach.
class ExtLinearAddressRecord : public ExtAddressRecord {
public:
    ExtLinearAddressRecord();
};

} // namespace kzr
