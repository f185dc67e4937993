#pragma once

#include "sensor/image/IntelRecord.h"

namespace kzr {

// End-of-file record (type 01): ":00000001FF".
class EndOfFileRecord : public IntelRecord {
public:
    EndOfFileRecord();
};

} // namespace kzr
