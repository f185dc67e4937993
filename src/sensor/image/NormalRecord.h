#pragma once

#include "sensor/image/IntelRecord.h"

namespace kzr {

// Data record (type 00): up to capacity data bytes.
class NormalRecord : public IntelRecord {
public:
    explicit NormalRecord(std::int32_t capacity);

protected:
    void writeData() override;
};

} // namespace kzr
