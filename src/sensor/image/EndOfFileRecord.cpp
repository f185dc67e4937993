/*
 * Builds the end-of-file record: with count, address and data left empty, write() emits
 * :00000001FF.
 */
#include "sensor/image/EndOfFileRecord.h"

namespace kzr {

EndOfFileRecord::EndOfFileRecord() {
    type_ = 0x01;
}

} // namespace kzr
