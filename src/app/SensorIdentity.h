#pragma once

#include <string>

namespace kzr {

// The connected sensor as the window shows it: five narrow texts, empty until a node is chosen
// and the sensor identified.
class SensorIdentity {
public:
    std::string nodeId;          // decimal; written by the node-list handler
    std::string uid;             // "0x" and eight lower-case hexadecimal digits
    std::string firmwareVersion; // four decimal numbers joined by "."
    std::string itemNumber;      // unsigned decimal
    std::string serialNumber;    // unsigned decimal

    // Empties all five texts (the window's state without a sensor).
    void clear();
    // Empties the four texts read from the sensor and keeps the node ID: what an identification
    // does not read stays empty, never a text of the sensor identified before.
    void clearReadings();
};

} // namespace kzr
