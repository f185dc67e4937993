#pragma once

#include <cstdint>

namespace kzr {

// The bootloader's one-letter commands. Every byte sent comes back as echo first.
enum class BootloaderCommand : std::uint8_t {
    EnterProgrammingMode = 'P', // -> CR
    LeaveProgrammingMode = 'L', // -> CR
    ChipErase = 'e',            // -> CR once erased
    CheckAutoIncrement = 'a',   // -> 'Y'
    SetAddress = 'A',           // address hi, address lo -> CR
    ProgramByte = 'c',          // data byte -> CR
    ProgramBlock = 'R',         // 512 data bytes, their sum -> CR
    ReadIdentifier = 'S',       // -> 7 characters
    ReadVersion = 'V',          // -> 2 bytes, least significant first
    ReadRevision = 'r',         // -> 1 byte
    Reboot = 'B',               // -> CR, then the sensor runs its firmware
};

} // namespace kzr
