#pragma once

#include <string>

namespace kzr {

// What the identification's access code came to: whether it unlocked the sensor's memory, which
// a memory write such as the node-ID change needs, and if not, why.
enum class AccessCodeOutcome {
    NotSent,     // no identification, no access code setting, or a type the flash description
                 // does not name: nothing was sent
    Accepted,    // the sensor took it: its memory is unlocked
    NoAddress,   // the type's section has no usable address for it: nothing was sent
    Refused,     // the sensor answered it with something else than its echo
    NotAnswered, // no answer came through
};

// The connected sensor as the window shows it: five narrow texts, empty until a node is chosen
// and the sensor identified; and whether its identification unlocked it.
class SensorIdentity {
public:
    std::string nodeId;          // decimal; written by the node-list handler
    std::string uid;             // "0x" and eight lower-case hexadecimal digits
    std::string firmwareVersion; // four decimal numbers joined by "."
    std::string itemNumber;      // unsigned decimal
    std::string serialNumber;    // unsigned decimal
    AccessCodeOutcome accessCode = AccessCodeOutcome::NotSent;

    // Empties all five texts (the window's state without a sensor); nothing unlocked.
    void clear();
    // Empties the four texts read from the sensor and keeps the node ID: what an identification
    // does not read stays empty, never a text of the sensor identified before; nothing unlocked.
    void clearReadings();
};

} // namespace kzr
