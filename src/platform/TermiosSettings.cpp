/*
 * Converts between LineSettings, which holds a numeric baud rate and DCB-style codes for byte
 * size, stop bits and parity, and the c_cflag bits and speed codes of a termios record.
 * readLineSettings decodes a record field by field. applyLineSettings checks every field first and
 * builds the result in a copy, so the record changes only when all of them are accepted. Both use
 * the rate table and the stick-parity flag, which is zero where the platform lacks CMSPAR.
 */
#include "platform/TermiosSettings.h"

#include <algorithm>
#include <array>
#include <utility>

namespace kzr {

namespace {

// Pairs each numeric rate with its speed_t code. A rate missing here is refused by
// applyLineSettings and read back as baud 0.
constexpr std::array<std::pair<std::int32_t, speed_t>, 30> baudRates{{
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
}};

#ifdef CMSPAR
// Mark and space parity need this flag. Where it is 0, masking or ORing with it below changes
// nothing, and parity codes 3 and 4 are refused.
constexpr tcflag_t stickParity = CMSPAR;
#else
constexpr tcflag_t stickParity = 0;
#endif

} // namespace

LineSettings readLineSettings(const termios &tio) {
    LineSettings out;
    out.baud = 0;
    for (const auto &[rate, code] : baudRates) {
        if (code == ::cfgetospeed(&tio))
            out.baud = rate;
    }
    switch (tio.c_cflag & CSIZE) {
    case CS5:
        out.byteSize = 5;
        break;
    case CS6:
        out.byteSize = 6;
        break;
    case CS7:
        out.byteSize = 7;
        break;
    default:
        out.byteSize = 8;
        break;
    }
    if (tio.c_cflag & CSTOPB)
        out.stopBits = out.byteSize == 5 ? 1 : 2; // 5 data bits: the UART sends 1.5
    else
        out.stopBits = 0;
    if (!(tio.c_cflag & PARENB)) {
        out.parity = 0;
    } else {
        const bool odd = (tio.c_cflag & PARODD) != 0;
        // With stick parity set, PARODD gives code 3 and its absence gives code 4. Without that
        // flag the same bits read as plain odd (1) or even (2).
        if (stickParity != 0 && (tio.c_cflag & stickParity))
            out.parity = odd ? 3 : 4;
        else
            out.parity = odd ? 1 : 2;
    }
    return out;
}

bool applyLineSettings(const LineSettings &settings, termios &tio) {
    const auto rate = std::find_if(baudRates.begin(), baudRates.end(),
                                   [&](const auto &entry) { return entry.first == settings.baud; });
    if (rate == baudRates.end())
        return false;
    tcflag_t size = 0;
    switch (settings.byteSize) {
    case 5:
        size = CS5;
        break;
    case 6:
        size = CS6;
        break;
    case 7:
        size = CS7;
        break;
    case 8:
        size = CS8;
        break;
    default:
        return false;
    }
    // One and a half stop bits exist only with 5 data bits, where CSTOPB means exactly that.
    const bool stopValid = settings.stopBits == 0 || settings.stopBits == 2 ||
                           (settings.stopBits == 1 && settings.byteSize == 5);
    // CSTOPB with 5 data bits means one and a half, so code 2 is refused there. Code 1 with 8 data
    // bits has already failed stopValid.
    if (!stopValid || (settings.stopBits == 2 && settings.byteSize == 5))
        return false;
    tcflag_t parity = 0;
    switch (settings.parity) {
    case 0:
        break;
    case 1:
        parity = PARENB | PARODD;
        break;
    case 2:
        parity = PARENB;
        break;
    case 3:
        parity = PARENB | PARODD | stickParity;
        break;
    case 4:
        parity = PARENB | stickParity;
        break;
    default:
        return false;
    }
    // This check comes after the switch because, with stickParity 0, cases 3 and 4 would otherwise
    // yield plain odd or even.
    if (settings.parity >= 3 && stickParity == 0)
        return false;

    // Edits a copy, so a failing speed call leaves tio as it was.
    termios changed = tio;
    const tcflag_t cleared = CSIZE | CSTOPB | PARENB | PARODD | stickParity;
    changed.c_cflag =
        (changed.c_cflag & ~cleared) | size | parity | (settings.stopBits != 0 ? CSTOPB : 0);
    changed.c_iflag &= ~static_cast<tcflag_t>(
        INPCK | ISTRIP); // parity is checked by the UART, not stripped into data
    if (::cfsetispeed(&changed, rate->second) != 0 || ::cfsetospeed(&changed, rate->second) != 0)
        return false;
    tio = changed;
    return true;
}

} // namespace kzr
