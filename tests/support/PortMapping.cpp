/*
 * Rewrites the [ports] entry of COM1 through lastScannedPort one at a time with
 * SettingsPorts::set, mapping busPort to busDevice unless busDevice is empty.
 */
#include "PortMapping.h"

#include "sim/SettingsPorts.h"

namespace kzr::test {

std::string mapEveryPort(std::string_view settingsText, std::string_view nowhere, unsigned busPort,
                         std::string_view busDevice) {
    std::string text(settingsText);
    for (unsigned com = 1; com <= lastScannedPort; ++com)
        text = sim::SettingsPorts::set(text, com,
                                       com == busPort && !busDevice.empty() ? busDevice : nowhere);
    return text;
}

} // namespace kzr::test
