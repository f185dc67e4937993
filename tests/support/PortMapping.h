#pragma once

#include <string>
#include <string_view>

namespace kzr::test {

// The highest COM number the port scan tries (it starts at COM1).
constexpr unsigned lastScannedPort = 99;

// The settings text with every COM number the port scan tries mapped in its [ports] section:
// busPort to busDevice, every other one to nowhere, a path where no device is. A COM number
// without an entry is the machine's n-th serial device, which no test may open; with this, a
// scan or an open in a test reaches the simulated bus or nothing. busPort 0 maps them all to
// nowhere. Other lines, sections and comments stay.
std::string mapEveryPort(std::string_view settingsText, std::string_view nowhere,
                         unsigned busPort = 0, std::string_view busDevice = {});

} // namespace kzr::test
