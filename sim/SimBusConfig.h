#pragma once

#include "sim/SimErrorLog.h"
#include "sim/SimSensor.h"

#include <cstdint>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kzr::sim {

class SimBus;

// What a bus starts with, read from a small INI-like file:
//
//   [bus]
//   baud = 38400                 ; optional line pacing, 0 = none
//   echo = off                   ; optional: a line without local echo (default on)
//
//   [sensor]                     ; one section per sensor, repeated
//   node = 1                     ; 1 to 255
//   uid = 0x12345678             ; decimal or 0x-hexadecimal, 32 bits
//   firmware = 1.2.3.4           ; four decimal bytes, or one 32-bit number
//   memory = 0x1000 40 E2 01 00  ; address, then hexadecimal bytes; any number of lines
//   serial = 123456              ; serial and item number (32 bits), stored at the
//   item = 4711                  ;   addresses below when the sensor is made
//   accesscode = 0x12345678      ; locks the memory until this code is written
//   serialnumaddr = 256          ; where serial number, item number, node-ID byte and
//   itemnumaddr = 260            ;   access code lie (the flash description's keys);
//   deviceidaddr = 264           ;   the defaults are these
//   passwordaddr = 0
//   bootloader = KZRBL01         ; the bootloader's identifier (1 to 7 characters)
//   errorlog = kzrprog.ini       ; a plain sensor description (relative to the bus file's
//                                ;   folder): the sensor's log memory holds a demonstration
//                                ;   ring in the layout of the section named by its UID
//   errorlogscheme = 1           ; page-state marks of that ring (1 for family 2), default 0
//
// Blank lines and lines starting with ';' or '#' are ignored. Any other mistake throws
// SimBusConfig::Error naming the line.
struct SimBusConfig {
    struct MemoryPreset {
        std::uint32_t address = 0;
        std::vector<std::uint8_t> bytes;
    };
    struct Sensor {
        SensorConfig config;
        std::vector<MemoryPreset> memory;
        std::optional<ErrorLogFormat> errorLog;
    };
    struct Error : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    unsigned baud = 0;
    bool echo = true;
    std::vector<Sensor> sensors;

    // Relative "errorlog" paths are taken from baseDir (the current folder when empty).
    static SimBusConfig parse(std::istream &in, const std::string &baseDir = {});
    static SimBusConfig load(const std::string &path);

    // Adds the sensors to the bus, presets their memory and sets the baud rate and echo.
    void applyTo(SimBus &bus) const;
};

} // namespace kzr::sim
