#pragma once

namespace kzr {

// What one identification tried to read of the sensor and could not; the matching texts of
// sensorIdentity are then empty. Nothing is a gap that was not meant to be read: without an access
// code setting, or for a sensor type that the flash description does not name, the three texts
// stay empty by design. A type whose section leaves out an address, or gives one that memory
// requests cannot reach, is described wrongly: what needs that address is a gap.
struct IdentityGaps {
    bool firmwareVersion = false;
    bool serialNumber = false;
    bool itemNumber = false;
    // The sensor answered the access code with something else than its echo: it refused the
    // code, and none of the three was read.
    bool accessCodeRefused = false;
    // The type's section of the flash description has no usable address (the key is missing, or
    // its value is no address within 0x0000-0xFFFF for the field's bytes): nothing was sent for
    // the field. Without the access code's, none of the three was read.
    bool noAccessCodeAddress = false;
    bool noSerialNumberAddress = false;
    bool noItemNumberAddress = false;

    bool any() const { return firmwareVersion || serialNumber || itemNumber; }
    bool operator==(const IdentityGaps &) const = default;
};

} // namespace kzr
