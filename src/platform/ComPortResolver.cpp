/*
 * Turns a COM port name into a device path. resolve parses the number with portNumberOf, asks the
 * settings file's [ports] section through configuredDevice, and only when that gives nothing
 * builds the ordered device list with systemSerialDevices and takes its n-th entry. The list is
 * taken from the sysfs tty folder when it exists, else from the device folder, and is built again
 * on each call. A counter shared by the whole process records look-ups that fell through to the
 * real /dev.
 */
#include "platform/ComPortResolver.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <fstream>
#include <system_error>

#include "platform/SettingsFile.h"

namespace kzr {

namespace {

constexpr std::string_view devicePrefix = "\\\\.\\";
constexpr std::string_view systemDevDir = "/dev";

// Shared by every resolver in the process; atomic so that concurrent look-ups each count.
std::atomic<std::uint64_t> systemLookupCount{0};

// Device groups in the order COMn counts them.
constexpr std::array<std::string_view, 3> deviceGroups{"ttyUSB", "ttyACM", "ttyS"};

// The number behind a group prefix ("ttyUSB12" -> 12); nothing when the rest is not digits.
std::optional<long> unitNumber(std::string_view name, std::string_view prefix) {
    // A bare prefix such as "ttyUSB" with nothing after it is rejected here, as is a name of
    // another group.
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    const std::string_view digits = name.substr(prefix.size());
    long value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars must consume every character: "ttyUSB1a" stops before 'a', so the name is
    // rejected.
    if (ec != std::errc{} || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

std::vector<std::string> entryNames(const std::filesystem::path &dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // An error ends the loop quietly: a missing or unreadable folder gives an empty or partial
    // list instead of an exception.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

} // namespace

ComPortResolver::ComPortResolver()
    : ComPortResolver("config/settings.ini", systemDevDir, "/sys/class/tty") {}

// Only a devDir equal to "/dev" counts as the system's devices; any other folder leaves the
// look-up counter untouched.
ComPortResolver::ComPortResolver(std::filesystem::path settings, std::filesystem::path devices,
                                 std::filesystem::path sysTty)
    : settingsFile(std::move(settings)), devDir(std::move(devices)), sysTtyDir(std::move(sysTty)),
      systemDevices(devDir == systemDevDir) {}

std::uint64_t ComPortResolver::systemLookups() {
    return systemLookupCount.load();
}

std::optional<int> ComPortResolver::portNumberOf(std::string_view portName) {
    if (portName.substr(0, devicePrefix.size()) == devicePrefix)
        portName.remove_prefix(devicePrefix.size());
    // At least one character must follow "COM", and the test is case-sensitive, so "com3" is
    // rejected.
    if (portName.size() < 4 || portName.substr(0, 3) != "COM")
        return std::nullopt;
    const std::string_view digits = portName.substr(3);
    int number = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // COM0 and trailing text such as "COM3x" are rejected; COMn counts from 1.
    if (ec != std::errc{} || end != digits.data() + digits.size() || number < 1)
        return std::nullopt;
    return number;
}

std::optional<std::string> ComPortResolver::resolve(std::string_view portName) const {
    const auto number = portNumberOf(portName);
    if (!number)
        return std::nullopt;
    // A settings entry wins over the system's devices; its path is returned without checking that
    // it exists.
    if (auto configured = configuredDevice(*number))
        return configured;
    if (systemDevices)
        ++systemLookupCount;
    const auto devices = systemSerialDevices();
    // Worked: with the list {/dev/ttyUSB0, /dev/ttyACM0}, COM2 gives /dev/ttyACM0 through index 1,
    // and COM3 gives nothing.
    if (static_cast<size_t>(*number) > devices.size())
        return std::nullopt;
    return devices[static_cast<size_t>(*number) - 1];
}

std::optional<std::string> ComPortResolver::configuredDevice(int number) const {
    // The file is loaded anew on every call; a failed load counts as no entry.
    SettingsFile settings(settingsFile);
    if (!settings.load())
        return std::nullopt;
    auto value = settings.value("ports", "COM" + std::to_string(number));
    // An empty value counts as absent, so "COM3=" falls through to the system's list.
    if (!value || value->empty())
        return std::nullopt;
    return value;
}

bool ComPortResolver::isRealUart(const std::string &name) const {
    // The kernel keeps a node for every possible 8250 line; a line with hardware behind it
    // has a device link and a port type other than 0 (unknown).
    std::error_code ec;
    const auto entry = sysTtyDir / name;
    // No device link means no hardware behind the node; an error inside exists also gives false.
    if (!std::filesystem::exists(entry / "device", ec))
        return false;
    std::ifstream typeFile(entry / "type");
    int type = 0;
    // A missing type file, or one that holds no number, fails the extraction and also gives false.
    return typeFile >> type && type != 0;
}

std::vector<std::string> ComPortResolver::systemSerialDevices() const {
    std::error_code ec;
    const bool haveSys = std::filesystem::is_directory(sysTtyDir, ec);
    // Names come from sysfs when it is there, but each candidate must still exist under devDir to
    // be listed.
    const auto names = entryNames(haveSys ? sysTtyDir : devDir);

    std::vector<std::string> devices;
    for (const std::string_view group : deviceGroups) {
        std::vector<std::pair<long, std::string>> found;
        for (const auto &name : names) {
            const auto unit = unitNumber(name, group);
            if (!unit || !std::filesystem::exists(devDir / name, ec))
                continue;
            // Without sysfs no ttyS node is listed, since nothing then shows whether a UART line
            // has hardware.
            if (group == "ttyS" && (!haveSys || !isRealUart(name)))
                continue; // without sysfs a UART node says nothing about hardware
            found.emplace_back(*unit, name);
        }
        // Sorting the pairs by their parsed number gives natural order: ttyUSB2 before ttyUSB10,
        // which plain string order would reverse.
        std::sort(found.begin(), found.end());
        for (const auto &[unit, name] : found)
            devices.push_back((devDir / name).string());
    }
    return devices;
}

} // namespace kzr
