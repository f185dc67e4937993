/*
 * clear() empties the node ID, then calls clearReadings(), which empties the four read texts and
 * resets the access code outcome.
 */
#include "app/SensorIdentity.h"

namespace kzr {

void SensorIdentity::clear() {
    nodeId.clear();
    clearReadings();
}

void SensorIdentity::clearReadings() {
    uid.clear();
    firmwareVersion.clear();
    itemNumber.clear();
    serialNumber.clear();
    accessCode = AccessCodeOutcome::NotSent;
}

} // namespace kzr
