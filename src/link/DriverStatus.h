/*
 * Status codes of the device link as named constants, plus a table that pairs each code with its
 * own spelling. ProtocolDriver::errorName scans that table and turns codes it lacks into text
 * carrying the number.
 */
#pragma once

#include <array>
#include <cstdint>

namespace kzr {

// Result of the device link and of the memory operations above it: 0 success, negative
// failure.
using DriverStatus = std::int32_t;

inline constexpr DriverStatus KZRPROG_ERROR_OK = 0;
inline constexpr DriverStatus KZRPROG_ERROR_INIT = -1;
inline constexpr DriverStatus KZRPROG_ERROR_TIMEOUT = -2;
inline constexpr DriverStatus KZRPROG_ERROR_MSG_MISMATCH = -3;
inline constexpr DriverStatus KZRPROG_ERROR_DATA_MISMATCH = -4;
inline constexpr DriverStatus KZRPROG_ERROR_MEM_OVERRUN = -5;
inline constexpr DriverStatus KZRPROG_BENUTZER_ABBRUCH = -6;
inline constexpr DriverStatus KZRPROG_INVALID_HANDLE = -7;
inline constexpr DriverStatus KZRPROG_ERROR_OPEN_HANDLE = -8;

struct DriverErrorName {
    std::int32_t code;
    const char *name;
};

// Nine entries, one for each constant above. A new constant needs an entry here and a larger array
// size, or errorName reports it as unknown.
inline constexpr std::array<DriverErrorName, 9> driverErrorNames{{
    {KZRPROG_ERROR_OK, "KZRPROG_ERROR_OK"},
    {KZRPROG_ERROR_INIT, "KZRPROG_ERROR_INIT"},
    {KZRPROG_ERROR_TIMEOUT, "KZRPROG_ERROR_TIMEOUT"},
    {KZRPROG_ERROR_MSG_MISMATCH, "KZRPROG_ERROR_MSG_MISMATCH"},
    {KZRPROG_ERROR_DATA_MISMATCH, "KZRPROG_ERROR_DATA_MISMATCH"},
    {KZRPROG_ERROR_MEM_OVERRUN, "KZRPROG_ERROR_MEM_OVERRUN"},
    {KZRPROG_BENUTZER_ABBRUCH, "KZRPROG_BENUTZER_ABBRUCH"},
    {KZRPROG_INVALID_HANDLE, "KZRPROG_INVALID_HANDLE"},
    {KZRPROG_ERROR_OPEN_HANDLE, "KZRPROG_ERROR_OPEN_HANDLE"},
}};

} // namespace kzr
