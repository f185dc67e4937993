/*
 * Loads the scrambled sensor description into an INI parser and reads one sensor type's error-log
 * values from it. load() reads the file, descrambles it and passes the text to loadText().
 * closestSection() maps a UID text to a section name, and readLog() reads that section's keys
 * through readValue, readText and readDecimalList. It stops at the first fault and returns that
 * fault as text. LogDescription::layout() turns the values into a LogLayout.
 */
#include "app/SensorDescription.h"

#include "platform/FileRead.h"
#include "platform/TextParsing.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <limits>

namespace kzr {

std::string descrambleDescription(std::string_view text, std::uint8_t key) {
    return scrambled(text, key);
}

// Example: "  -0x80000000" skips the blanks, takes the sign, skips "0x" and reads 2^31, giving the
// lowest int32.
std::optional<std::int32_t> parseHex(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    // A sign with no digit after it still ends with digits 0 and gives nothing.
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // "0x" is skipped only when a hex digit follows, so "0x" alone or "0xg" reads the leading 0
    // and stops at 'x', giving 0.
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2])))
        i += 2;
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        // Digits 0-9 map to 0-9 and the lower-cased letters a-f to 10-15.
        value = value * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        // Checked after each digit, so the value never exceeds FFFFFFFF*16+15 and the 64-bit sum
        // cannot overflow; "1FFFFFFFF" fails at its ninth digit.
        if (value > std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
    }
    if (digits == 0)
        return std::nullopt;
    if (negative) {
        // "-80000000" gives the lowest int32; "-80000001" gives nothing.
        if (value > std::uint64_t{1} << 31)
            return std::nullopt;
        return static_cast<std::int32_t>(-static_cast<std::int64_t>(value));
    }
    // "FFFFFFFF" becomes the int32 pattern -1; readLog's cast back to uint32 restores FFFFFFFF.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

LogLayout LogDescription::layout(std::uint8_t family) const {
    LogLayout layout;
    // Narrowed to the layout's field widths, so only the low 16 bits of the page size and the low
    // 8 bits of the page count are kept; a count of 0x100 becomes 0.
    layout.pageSize = static_cast<std::uint16_t>(pageSize);
    layout.pageCount = static_cast<std::uint8_t>(pageCount);
    layout.enableMask = list;
    layout.errorStruct = errorStruct;
    layout.pageHeader = pageHeader;
    layout.pageStateScheme = family == 2 ? 1 : 0;
    layout.errorNumbers = errorNumbers;
    layout.displayFormats = displayFormats;
    layout.eventCodes = eventCodes;
    return layout;
}

// Narrow characters, names compared without case, UTF-8 mode, multiple keys and multi-line
// values off.
SensorDescription::SensorDescription() : ini(false, false, false) {}

bool SensorDescription::load(const std::string &path, std::uint8_t key) {
    // Reset before reading, so a file that cannot be read leaves no sections from an earlier load.
    ini.Reset();
    const auto text = readFileText(path);
    if (!text)
        return false;
    loadText(descrambleDescription(*text, key));
    return true;
}

void SensorDescription::loadText(std::string_view text) {
    ini.Reset();
    ini.LoadData(text.data(), text.size()); // a text without sections gives no sections
}

std::string SensorDescription::closestSection(const std::string &uid) const {
    // substr(2) on a text shorter than two characters would throw std::out_of_range.
    if (uid.size() < 2)
        return {};
    // Example: for "0x04101000" the wanted text is "04101000", so a section named "0X04101000"
    // matches because its first two characters are skipped.
    const std::string_view wanted = std::string_view(uid).substr(2);
    CSimpleIniA::TNamesDepend sections;
    ini.GetAllSections(sections);
    std::string found;
    for (const auto &section : sections) {
        const std::string_view name = section.pItem;
        // At most 40 characters after the second are compared, so a wanted text longer than 40
        // characters never matches. A later match overwrites an earlier one in the order
        // GetAllSections gives.
        if (name.size() >= 2 && name.substr(2, 40) == wanted)
            found = name;
    }
    return found;
}

namespace {

// Reads one value, reporting its absence or a bad value into `problem`.
template <typename Parse>
bool readValue(const CSimpleIniA &ini, const std::string &section, const std::string &key,
               Parse parse, std::int32_t &value, std::string &problem) {
    // The nullptr default tells a missing key from an empty value; "pagesize=" is present, reaches
    // parseHex, finds no digit and is reported as no number.
    const char *text = ini.GetValue(section.c_str(), key.c_str(), nullptr);
    if (text == nullptr) {
        problem = "section " + section + " has no key " + key;
        return false;
    }
    const std::optional<std::int32_t> parsed = parse(text);
    if (!parsed) {
        problem = "key " + key + " of section " + section + " is no number: \"" + text + "\"";
        return false;
    }
    value = *parsed;
    return true;
}

bool readText(const CSimpleIniA &ini, const std::string &section, const std::string &key,
              std::string &value, std::string &problem) {
    const char *text = ini.GetValue(section.c_str(), key.c_str(), nullptr);
    if (text == nullptr) {
        problem = "section " + section + " has no key " + key;
        return false;
    }
    value = text;
    return true;
}

bool readDecimalList(const CSimpleIniA &ini, const std::string &section, const std::string &prefix,
                     int count, std::vector<std::int32_t> &list, std::string &problem) {
    list.clear();
    // Keys are numbered from 1, so "ebit1" lands at index 0 and "ebit32" at index 31. The list is
    // cleared first, so after a failing key it holds only the values before it.
    for (int n = 1; n <= count; ++n) {
        std::int32_t value = 0;
        if (!readValue(ini, section, prefix + std::to_string(n), parseDecimalPrefix, value,
                       problem))
            return false;
        list.push_back(value);
    }
    return true;
}

} // namespace

std::string SensorDescription::readLog(const std::string &section, LogDescription &log) const {
    std::string problem;
    std::int32_t virtAddr = 0, pageSize = 0, pageCount = 0, list = 0;
    // The && chain reads left to right and stops at the first failure, so problem names only that
    // fault. Texts and lists are written into log as they are read, so those before a failing key
    // stay changed.
    const bool ok =
        readValue(ini, section, "virtaddr", parseHex, virtAddr, problem) &&
        readValue(ini, section, "pagesize", parseHex, pageSize, problem) &&
        readValue(ini, section, "pagecnt", parseHex, pageCount, problem) &&
        readValue(ini, section, "list", parseHex, list, problem) &&
        readText(ini, section, "errorstruct", log.errorStruct, problem) &&
        readText(ini, section, "pageheader", log.pageHeader, problem) &&
        readDecimalList(ini, section, "ebit", errorBitCount, log.errorNumbers, problem) &&
        readDecimalList(ini, section, "ibit", errorBitCount, log.displayFormats, problem) &&
        readDecimalList(ini, section, "log", eventCodeCount, log.eventCodes, problem);
    if (!ok)
        return problem;
    // The four numbers are stored only after every key has read; the casts keep the 32-bit pattern
    // that parseHex gave.
    log.virtAddr = static_cast<std::uint32_t>(virtAddr);
    log.pageSize = static_cast<std::uint32_t>(pageSize);
    log.pageCount = static_cast<std::uint32_t>(pageCount);
    log.list = static_cast<std::uint32_t>(list);
    return {};
}

} // namespace kzr
