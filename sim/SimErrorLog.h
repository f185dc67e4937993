#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kzr::sim {

class SimSensor;

// How a sensor type keeps its error log: a ring of pages at `address`, each page a header
// followed by fixed-size entries. Read from the plain sensor description file, the same source
// the tool's scrambled "config/kzrprog.dev" is made from.
struct ErrorLogFormat {
    std::uint32_t address = 0;
    std::uint16_t pageSize = 0;
    std::uint8_t pageCount = 0;
    std::string pageHeader;   // its letters other than 'X' are header bytes; the first two are
                              // the page state
    std::string entryPattern; // one letter per byte: E event/error, T time, V value, D unused;
                              // 'X' is no byte
    // Page-state marks. 1: current page 'C', full pages 'B'. Otherwise: current page 'B' 0xFF,
    // full pages 'B' 'S'. Erased pages hold 0xFF throughout.
    int stateScheme = 0;

    std::size_t headerLength() const;
    std::size_t entrySize() const;
    std::size_t eBytes() const; // width of the E field: 4 or 1
    std::size_t entriesPerPage() const;

    // The section of a plain description file whose name equals `section` without regard to
    // case. Throws std::runtime_error when the file, the section or a key is missing.
    static ErrorLogFormat fromDescription(const std::string &path, const std::string &section,
                                          int stateScheme);
};

// One entry as the sensor writes it.
struct ErrorLogEntry {
    std::uint32_t e = 0; // event letter, error word (4-byte E) or error code (1-byte E)
    std::uint16_t time = 0;
    std::uint32_t value = 0; // the low 16 bits where the pattern has a 16-bit V

    static ErrorLogEntry event(char letter, std::uint16_t time, std::uint32_t value);
    // The error of error index `index` (0 to 31) in the format's E width.
    static ErrorLogEntry error(const ErrorLogFormat &format, int index, std::uint16_t time,
                               std::uint32_t value);
};

// The log memory (pageSize * pageCount bytes) holding the entries oldest first, written into
// the ring from page `firstPage` on as the sensor would: pages fill in ring order, the last one
// written is the current page, and when there are more pages of entries than the ring holds
// the oldest pages have been overwritten.
std::vector<std::uint8_t> buildErrorLog(const ErrorLogFormat &format,
                                        const std::vector<ErrorLogEntry> &entries,
                                        std::size_t firstPage = 0);

// A log as a sensor in the field keeps it, for demonstrations: start-ups, over- and under-range
// events and errors of the first error indices and of index 31, one page more than the ring
// holds, so the oldest page has been overwritten.
std::vector<ErrorLogEntry> demoErrorLogEntries(const ErrorLogFormat &format);

// Writes that log memory into the sensor's memory at the format's address.
void writeErrorLog(SimSensor &sensor, const ErrorLogFormat &format,
                   const std::vector<ErrorLogEntry> &entries, std::size_t firstPage = 0);

} // namespace kzr::sim
