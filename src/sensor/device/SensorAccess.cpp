#include "sensor/device/SensorAccess.h"

// Construction: the flash description (addresses per sensor type), the access code from the
// settings, and the port.

#include <charconv>

#include <SimpleIni.h>

#include "link/ProtocolDriver.h"
#include "platform/Diagnostics.h"
#include "platform/FileRead.h"
#include "platform/SettingsFile.h"
#include "platform/TextParsing.h"
#include "sensor/device/Scrambling.h"

namespace kzr {

namespace {

// The decoded flash description: narrow characters, names compared without regard to case,
// no UTF-8, single keys (a repeated key keeps its later value), no multi-line values. Made on
// first use, so that a SensorAccess built during static initialisation elsewhere finds it.
CSimpleIniA &flashDescription() {
    static CSimpleIniA description(false, false, false);
    return description;
}

// "0x" followed by hexadecimal digits, or decimal digits; the whole text, 32 bits.
std::optional<std::uint32_t> parseCode(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

std::optional<std::uint32_t> readAccessCode(const std::filesystem::path &settingsFile) {
    SettingsFile settings(settingsFile);
    settings.load(); // a file that cannot be read holds no code
    const auto value = settings.value("device", "accesscode");
    return value ? parseCode(*value) : std::nullopt;
}

} // namespace

SensorAccess::SensorAccess() : SensorAccess(Timing{}) {}

SensorAccess::SensorAccess(const Timing &timing)
    : SensorAccess(ProtocolDriver::instance(), defaultFlashDescriptionFile, defaultSettingsFile,
                   timing) {}

SensorAccess::SensorAccess(ProtocolDriver &protocolDriver,
                           const std::filesystem::path &flashDescriptionFile,
                           const std::filesystem::path &settingsFile)
    : SensorAccess(protocolDriver, flashDescriptionFile, settingsFile, Timing{}) {}

SensorAccess::SensorAccess(ProtocolDriver &protocolDriver,
                           const std::filesystem::path &flashDescriptionFile,
                           const std::filesystem::path &settingsFile, const Timing &timing)
    : driver(&protocolDriver), waits(timing), accessCode(readAccessCode(settingsFile)) {
    // A missing or unreadable file leaves the description empty; every lookup then fails.
    const std::string plain =
        scrambled(readFileText(flashDescriptionFile).value_or(std::string{}), descriptionKey);
    flashDescription().Reset();
    (void)flashDescription().LoadData(plain.data(), plain.size());
    if (!accessCode)
        Diagnostics::out("no access code: key accesscode of [device] in ", settingsFile.string(),
                         " is missing or no number");
}

SensorAccess::~SensorAccess() = default;

bool SensorAccess::openPort(std::int32_t n) {
    portNumber = n;
    if (n < 1)
        return false;
    return driver->openPort(n);
}

void SensorAccess::scanPorts(GUIProgress *progress) {
    driver->scanPorts(progress);
}

DescribedAddress SensorAccess::lookupAddress(const std::string &section, const std::string &key,
                                             std::uint32_t bytes) const {
    using Fault = DescribedAddress::Fault;
    if (flashDescription().GetSection(section.c_str()) == nullptr)
        return DescribedAddress::unusable(Fault::NotDescribed, "no section " + section);
    const char *value = flashDescription().GetValue(section.c_str(), key.c_str(), nullptr);
    if (value == nullptr)
        return DescribedAddress::unusable(Fault::Missing, "section " + section + " has no " + key);
    const std::string where = key + " of section " + section + ": ";
    // The whole value is the address: read by its leading digits, "0x108" would be address 0
    // and "264abc" 264, and a request would go where the description does not point.
    const std::optional<std::int32_t> number = parseWholeDecimal(value);
    if (!number)
        return DescribedAddress::unusable(
            Fault::Damaged, where + "\"" + value + "\" is no whole decimal number of 32 bits");
    const DescribedAddress address = DescribedAddress::of(*number, bytes);
    return address ? address
                   : DescribedAddress::unusable(address.fault(), where + address.reason());
}

} // namespace kzr
