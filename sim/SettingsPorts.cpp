/*
 * Reads and rewrites COM entries of the [ports] section line by line. sectionOf tracks which
 * section each line sits in, and isEntry matches the key before the '='. get returns the first
 * match. set copies every line, replacing or dropping matches, and places a new entry if none was
 * replaced.
 */
#include "sim/SettingsPorts.h"
#include "platform/TextParsing.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace kzr::sim {

namespace {

bool sameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// A trailing newline yields no empty last line, and a '\r' before each '\n' stays at the line's
// end.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The section a header line opens, or nullopt for any other line.
std::optional<std::string_view> sectionOf(std::string_view line) {
    line = trimmed(line);
    if (line.size() < 2 || line.front() != '[' || line.back() != ']')
        return std::nullopt;
    return trimmed(line.substr(1, line.size() - 2));
}

bool isEntry(std::string_view line, std::string_view key) {
    const auto equals = line.find('=');
    // The key is trimmed before it is compared, so " com3 = x" matches COM3, but COM30 does not.
    return equals != std::string_view::npos && sameText(trimmed(line.substr(0, equals)), key);
}

std::string keyFor(unsigned com) {
    return "COM" + std::to_string(com);
}

} // namespace

std::optional<std::string> SettingsPorts::get(std::string_view iniText, unsigned com) {
    const std::string key = keyFor(com);
    bool inPorts = false;
    for (std::string_view line : splitLines(iniText)) {
        if (const auto section = sectionOf(line)) {
            inPorts = sameText(*section, "ports");
        } else if (inPorts && isEntry(line, key)) {
            // Every [ports] section is searched, and the first match in any of them wins.
            return std::string(trimmed(line.substr(line.find('=') + 1)));
        }
    }
    return std::nullopt;
}

std::string SettingsPorts::set(std::string_view iniText, unsigned com, std::string_view device) {
    const std::string key = keyFor(com);
    const auto lines = splitLines(iniText);
    // New lines follow the file's own line ends.
    const std::string lineEnd = !lines.empty() && lines.front().ends_with('\r') ? "\r" : "";
    const std::string entry =
        device.empty() ? std::string() : key + "=" + std::string(device) + lineEnd;

    std::vector<std::string> out;
    bool inPorts = false;
    bool written = device.empty(); // removing: nothing to add
    std::optional<std::size_t> endOfFirstPorts;
    for (std::string_view line : lines) {
        if (const auto section = sectionOf(line)) {
            // Records where the first [ports] section ends, as an index into out, when the next
            // section header comes.
            if (inPorts && !endOfFirstPorts)
                endOfFirstPorts = out.size();
            inPorts = sameText(*section, "ports");
        } else if (inPorts && isEntry(line, key)) {
            if (!written) {
                out.push_back(entry);
                written = true;
            }
            // Every matching line is dropped; only the first is replaced with the entry, in its
            // own place.
            continue;
        }
        out.emplace_back(line);
    }
    if (inPorts && !endOfFirstPorts)
        endOfFirstPorts = out.size();

    if (!written) {
        if (endOfFirstPorts) {
            // After the section's last non-blank line, so a blank line before the next section
            // stays.
            std::size_t at = *endOfFirstPorts;
            while (at > 0 && trimmed(out[at - 1]).empty())
                --at;
            out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), entry);
        } else {
            // Example: "[a]\nx=1" with COM3 set to dev gives "[a]", "x=1", an empty line,
            // "[ports]" and "COM3=dev", each followed by a newline.
            if (!out.empty() && !trimmed(out.back()).empty())
                out.push_back(lineEnd);
            out.push_back("[ports]" + lineEnd);
            out.push_back(entry);
        }
    }

    std::string text;
    for (const auto &line : out) {
        text += line;
        // Every line gets a '\n', the last one too. Empty input with an empty device gives an
        // empty string.
        text += '\n';
    }
    return text;
}

} // namespace kzr::sim
