/*
 * Reuses the segment record's layout, only with record type 04.
 */
#include "sensor/image/ExtLinearAddressRecord.h"

namespace kzr {

ExtLinearAddressRecord::ExtLinearAddressRecord() : ExtAddressRecord(0x04) {}

} // namespace kzr
