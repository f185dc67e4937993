#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kzr {

// Maps the port names of the link ("COM3", "\\.\COM12") to device paths: first the key
// of that name in the section [ports] of the settings file, else the n-th serial device
// of the system (USB adapters, then ACM devices, then UARTs that really exist), each
// group in natural numeric order. The settings file is read on every look-up, so an
// entry written while the tool runs takes effect at the next open.
class ComPortResolver {
public:
    // "config/settings.ini" of the working folder, /dev and /sys/class/tty.
    ComPortResolver();
    ComPortResolver(std::filesystem::path settingsFile, std::filesystem::path devDir,
                    std::filesystem::path sysTtyDir);

    // The device path for a port name; nothing for a name that is not COMn with n >= 1,
    // or when no device answers to it.
    std::optional<std::string> resolve(std::string_view portName) const;

    // The system's serial devices in the order COMn counts them.
    std::vector<std::string> systemSerialDevices() const;

    // n of "COMn" or "\\.\COMn"; nothing for any other name.
    static std::optional<int> portNumberOf(std::string_view portName);

    // Look-ups in this process that found no [ports] entry and went on to the system's own
    // devices (/dev): a test shows with it that it reached no serial device of the machine.
    static std::uint64_t systemLookups();

private:
    std::optional<std::string> configuredDevice(int number) const;
    bool isRealUart(const std::string &name) const;

    std::filesystem::path settingsFile;
    std::filesystem::path devDir;
    std::filesystem::path sysTtyDir;
    bool systemDevices; // devDir is the system's /dev
};

} // namespace kzr
