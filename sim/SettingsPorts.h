#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kzr::sim {

// The [ports] entries of the tool's settings file ("COM3=/dev/pts/5"), edited in place so that
// every other line, comment and section stays as it was. Section and key names match without
// regard to case, as the tool reads them.
struct SettingsPorts {
    // The device that COM<com> maps to, if the text has the entry.
    static std::optional<std::string> get(std::string_view iniText, unsigned com);

    // The text with COM<com> mapped to device: the first entry is replaced and any repeats are
    // dropped; without one, the entry is added at the end of the first [ports] section, or in a
    // new [ports] section at the end. An empty device removes the entry.
    static std::string set(std::string_view iniText, unsigned com, std::string_view device);
};

} // namespace kzr::sim
