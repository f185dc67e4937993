/*
 * Edits one key of an INI section as text. It finds the section header by its trimmed line and
 * scans the section's lines up to the next header for the key. It then replaces, removes or
 * inserts that line, and joins all lines with a '\n' after each.
 */
#include "DescriptionEdit.h"

#include "platform/TextParsing.h"

#include <cstddef>
#include <stdexcept>
#include <vector>

namespace kzr::test {

namespace {

bool isKeyLine(std::string_view line, std::string_view key) {
    line = trimmed(line);
    // Matches only the key followed by optional whitespace and '='. A key that merely starts with
    // this one, such as name2 for name, does not count.
    if (line.size() <= key.size() || line.substr(0, key.size()) != key)
        return false;
    return trimmed(line.substr(key.size())).starts_with('=');
}

} // namespace

std::string withKey(std::string_view iniText, std::string_view section, std::string_view key,
                    const std::optional<std::string> &value) {
    std::vector<std::string> lines = splitLines(iniText);
    const std::string header = "[" + std::string(section) + "]";
    std::size_t at = 0;
    while (at < lines.size() && trimmed(lines[at]) != header)
        ++at;
    if (at == lines.size())
        throw std::invalid_argument("no section " + header);
    const std::string newLine = value ? std::string(key) + " = " + *value : std::string();
    std::size_t keyLine = at + 1;
    // Stops at the first matching line, so only that one in the section is changed.
    while (keyLine < lines.size() && !trimmed(lines[keyLine]).starts_with('[') &&
           !isKeyLine(lines[keyLine], key))
        ++keyLine;
    const auto position = static_cast<std::ptrdiff_t>(keyLine);
    if (keyLine < lines.size() && isKeyLine(lines[keyLine], key)) {
        if (value)
            lines[keyLine] = newLine;
        else
            lines.erase(lines.begin() + position);
    } else if (value) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at) + 1, newLine);
    }
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text;
}

} // namespace kzr::test
