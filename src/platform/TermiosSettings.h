#pragma once

#include <termios.h>

#include "platform/SerialDevice.h"

namespace kzr {

// Translation between the DCB codes of LineSettings and a termios record. Internal to the
// platform layer (and its tests): nothing above src/platform sees termios.

// The settings a termios record holds; baud 0 for a speed without a number.
LineSettings readLineSettings(const termios &tio);
// Puts the settings into tio, keeping every other flag; false (tio untouched) for a
// baud rate, stop-bit, parity or byte-size code the line cannot take.
bool applyLineSettings(const LineSettings &settings, termios &tio);

} // namespace kzr
