/*
 * Describes and builds a sensor's error log, a ring of fixed-size pages in its memory.
 * fromDescription reads the layout from one section of a description file. In the header and entry
 * patterns, the letters E, T and V give the bytes of each field, and 'X' marks positions that take
 * no byte. buildErrorLog turns a list of entries into the ring's memory image, demoErrorLogEntries
 * makes a sample list one page longer than the ring, and writeErrorLog puts the image into a
 * sensor at the format's address.
 */
#include "sim/SimErrorLog.h"

#include "sim/SimSensor.h"

#include "platform/TextParsing.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <stdexcept>

namespace kzr::sim {

namespace {

std::size_t lettersOtherThanX(const std::string &pattern) {
    return static_cast<std::size_t>(
        std::count_if(pattern.begin(), pattern.end(), [](char c) { return c != 'X'; }));
}

std::string lower(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The keys of one section, names in lower case.
std::map<std::string, std::string> readSection(const std::string &path, const std::string &wanted) {
    // Section names match regardless of case. If a section occurs more than once, the keys of
    // every occurrence are merged and a repeated key keeps its last value. Lines in the section
    // without '=' are skipped.
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::map<std::string, std::string> keys;
    bool inside = false, found = false;
    std::string line;
    while (std::getline(in, line)) {
        line = std::string(trimmed(line));
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            inside = lower(line.substr(1, line.size() - 2)) == lower(wanted);
            found = found || inside;
            continue;
        }
        const auto equals = line.find('=');
        if (inside && equals != std::string::npos)
            keys[lower(std::string(trimmed(line.substr(0, equals))))] =
                std::string(trimmed(line.substr(equals + 1)));
    }
    // Throws only when no header matched. A section that is present but empty returns an empty
    // map, and key() then names the first missing key.
    if (!found)
        throw std::runtime_error(path + " has no section " + wanted);
    return keys;
}

const std::string &key(const std::map<std::string, std::string> &keys, const std::string &name) {
    const auto it = keys.find(name);
    if (it == keys.end())
        throw std::runtime_error("description section lacks " + name);
    return it->second;
}

// Writes one entry at `offset`, field by field in the order of the pattern's letters.
void putEntry(std::vector<std::uint8_t> &bytes, std::size_t offset, const std::string &pattern,
              const ErrorLogEntry &entry) {
    // Each letter keeps its own byte count, so every field goes out least significant byte first
    // wherever its letters sit: with pattern "TTEEEE", time 0x0102 becomes 0x02, 0x01. Letters
    // other than E, T and V write 0.
    std::map<char, std::size_t> seen; // bytes of each field written so far
    for (char letter : pattern) {
        if (letter == 'X')
            continue;
        const std::size_t index = seen[letter]++;
        std::uint8_t byte = 0;
        if (letter == 'E')
            byte = static_cast<std::uint8_t>(entry.e >> (8 * index));
        else if (letter == 'T')
            byte = static_cast<std::uint8_t>(entry.time >> (8 * index));
        else if (letter == 'V')
            byte = static_cast<std::uint8_t>(entry.value >> (8 * index));
        bytes[offset++] = byte;
    }
}

} // namespace

std::size_t ErrorLogFormat::headerLength() const {
    return lettersOtherThanX(pageHeader);
}
std::size_t ErrorLogFormat::entrySize() const {
    return lettersOtherThanX(entryPattern);
}
std::size_t ErrorLogFormat::eBytes() const {
    return static_cast<std::size_t>(std::count(entryPattern.begin(), entryPattern.end(), 'E'));
}

std::size_t ErrorLogFormat::entriesPerPage() const {
    // Returns zero when entries take no byte or the header fills the page. For example, a 256-byte
    // page, a 4-byte header and 8-byte entries give (256 - 4) / 8 = 31.
    if (entrySize() == 0 || pageSize < headerLength())
        return 0;
    return (pageSize - headerLength()) / entrySize();
}

ErrorLogFormat ErrorLogFormat::fromDescription(const std::string &path, const std::string &section,
                                               int stateScheme) {
    const auto keys = readSection(path, section);
    ErrorLogFormat format;
    // The three numbers are hexadecimal, with or without 0x, and are narrowed to their fields'
    // widths. std::stoul throws on text that is no number.
    format.address = static_cast<std::uint32_t>(std::stoul(key(keys, "virtaddr"), nullptr, 16));
    format.pageSize = static_cast<std::uint16_t>(std::stoul(key(keys, "pagesize"), nullptr, 16));
    format.pageCount = static_cast<std::uint8_t>(std::stoul(key(keys, "pagecnt"), nullptr, 16));
    format.pageHeader = key(keys, "pageheader");
    format.entryPattern = key(keys, "errorstruct");
    format.stateScheme = stateScheme;
    return format;
}

ErrorLogEntry ErrorLogEntry::event(char letter, std::uint16_t time, std::uint32_t value) {
    // An event stores its letter's character code in e, so 'C' is stored as 67.
    return {static_cast<std::uint32_t>(letter), time, value};
}

ErrorLogEntry ErrorLogEntry::error(const ErrorLogFormat &format, int index, std::uint16_t time,
                                   std::uint32_t value) {
    if (index < 0 || index > 31)
        throw std::invalid_argument("error index outside 0 to 31");
    // With four E bytes the index becomes a single bit, so 31 gives 0x80000000. With fewer E bytes
    // it is stored as index + 1, so 0 gives 1.
    const std::uint32_t e =
        format.eBytes() == 4 ? std::uint32_t{1} << index : static_cast<std::uint32_t>(index + 1);
    return {e, time, value};
}

std::vector<std::uint8_t> buildErrorLog(const ErrorLogFormat &format,
                                        const std::vector<ErrorLogEntry> &entries,
                                        std::size_t firstPage) {
    const std::size_t pages = format.pageCount;
    // 0xFF fills all unwritten space, including the tail of a partly filled page and any page
    // never reached.
    std::vector<std::uint8_t> memory(pages * format.pageSize, 0xFF);
    const std::size_t perPage = format.entriesPerPage();
    if (pages == 0 || perPage == 0 || format.headerLength() < 2)
        throw std::invalid_argument("error-log format holds no entry");

    // Pages written in all, the last one being the current page; only the newest `pages` of
    // them are still in the ring.
    const std::size_t written = std::max<std::size_t>(1, (entries.size() + perPage - 1) / perPage);
    const std::size_t overwritten = written > pages ? written - pages : 0;
    for (std::size_t n = overwritten; n < written; ++n) {
        // Page n lands at slot (firstPage + n) % pages. In the example, page 4, the current one,
        // takes the slot that page 0 would have had.
        const std::size_t page = (firstPage + n) % pages;
        const std::size_t base = page * format.pageSize;
        const bool current = n + 1 == written;
        // Header bytes are placed by position; the letters of pageHeader only set its length.
        // Scheme 1 marks the current page 'C' and the others 'B', each followed by 0x00. Scheme 0
        // writes 'B', then 0xFF on the current page and 'S' on the others.
        if (format.stateScheme == 1) {
            memory[base] = current ? 'C' : 'B';
            memory[base + 1] = 0x00;
        } else {
            memory[base] = 'B';
            memory[base + 1] = current ? 0xFF : 'S';
        }
        // Further header bytes: the page's running number.
        for (std::size_t i = 2; i < format.headerLength(); ++i)
            memory[base + i] = static_cast<std::uint8_t>(n >> (8 * (i - 2)));
        // Page n holds entries from n * perPage up to the next page's first entry, so the current
        // page may be only partly filled.
        const std::size_t first = n * perPage;
        const std::size_t last = std::min(entries.size(), first + perPage);
        for (std::size_t k = first; k < last; ++k)
            putEntry(memory, base + format.headerLength() + (k - first) * format.entrySize(),
                     format.entryPattern, entries[k]);
    }
    return memory;
}

std::vector<ErrorLogEntry> demoErrorLogEntries(const ErrorLogFormat &format) {
    constexpr int errorIndices[] = {31, 0, 1, 2, 3, 4, 5, 6, 7};
    // One page more than the ring holds, so buildErrorLog drops the oldest page and the current
    // page is full and sits in the firstPage slot.
    const std::size_t total = format.entriesPerPage() * (format.pageCount + 1u);
    std::vector<ErrorLogEntry> entries;
    std::uint16_t minutes = 0;
    for (std::size_t k = 0; k < total; ++k) {
        // Minutes grow by 1 to 5 in turn and wrap at 16 bits, and values run from 200 to 1099. For
        // example, k = 1 gives minutes 3, value 237 and error index 0.
        minutes = static_cast<std::uint16_t>(minutes + 1 + k % 5);
        const auto value = static_cast<std::uint32_t>(200 + (k * 37) % 900);
        // Of every twelve entries, those at k % 12 = 0, 5 and 9 are the events 'C', 'A' and 'B'.
        // The rest are errors whose index cycles through errorIndices by k % 9.
        switch (k % 12) {
        case 0:
            entries.push_back(ErrorLogEntry::event('C', minutes, 250));
            break;
        case 5:
            entries.push_back(ErrorLogEntry::event('A', minutes, 1000 + value));
            break;
        case 9:
            entries.push_back(ErrorLogEntry::event('B', minutes, 0xFFFB));
            break;
        default:
            entries.push_back(ErrorLogEntry::error(format, errorIndices[k % 9], minutes, value));
        }
    }
    return entries;
}

void writeErrorLog(SimSensor &sensor, const ErrorLogFormat &format,
                   const std::vector<ErrorLogEntry> &entries, std::size_t firstPage) {
    // Writes the whole ring, pageCount * pageSize bytes from format.address, over whatever the
    // sensor held there.
    sensor.writeMemory(format.address, buildErrorLog(format, entries, firstPage));
}

} // namespace kzr::sim
