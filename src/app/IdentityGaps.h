#pragma once

namespace kzr {

// What one identification tried to read of the sensor and could not; the matching texts of
// sensorIdentity are then empty. Nothing is a gap that was not tried: without an access code
// setting, or for a sensor type that the flash description does not name, the three texts stay
// empty by design.
struct IdentityGaps {
    bool firmwareVersion = false;
    bool serialNumber = false;
    bool itemNumber = false;
    // The sensor answered the access code with something else than its echo: it refused the
    // code, and none of the three was read.
    bool accessCodeRefused = false;

    bool any() const { return firmwareVersion || serialNumber || itemNumber; }
    bool operator==(const IdentityGaps &) const = default;
};

} // namespace kzr
