/*
 * Turns the bus file's text into a SimBusConfig and applies it to a SimBus. ConfigParser reads the
 * file one line at a time and tracks the open section. [bus] keys set baud and echo, and each
 * [sensor] header appends a Sensor that the keys after it fill in. Error-log descriptions are only
 * recorded while reading. They are loaded after the last line, once each section's UID is final,
 * and then node IDs are checked for duplicates. Every mistake becomes a SimBusConfig::Error, and
 * those found while reading carry their line number through LineError.
 */
#include "sim/SimBusConfig.h"
#include "platform/TextParsing.h"

#include "sim/SimBus.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

namespace kzr::sim {

namespace {

std::string trim(std::string_view s) {
    return std::string(trimmed(s));
}

// Casting to unsigned char keeps std::tolower defined for bytes above 0x7F. Keys, section names
// and echo values are compared only after this.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Carries a line number so the helpers can report a mistake without knowing where they are.
// Calling it always throws, which is why callers may use a value right after a failed check.
class LineError {
public:
    explicit LineError(int line) : line_(line) {}
    [[noreturn]] void operator()(const std::string &what) const {
        throw SimBusConfig::Error("line " + std::to_string(line_) + ": " + what);
    }

private:
    int line_;
};

// A whole-token unsigned number: decimal, or hexadecimal after 0x (or always, with base 16).
std::optional<std::uint64_t> number(std::string_view token, int base = 0) {
    // Base 0 picks the base from the text: "0x1F" and "31" both give 31. A bare "0x" stays decimal
    // and then fails at the 'x'. With an explicit base no prefix is stripped, so "0x40" is
    // rejected where base 16 is asked for.
    if (base == 0) {
        base = 10;
        if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
            token.remove_prefix(2);
            base = 16;
        }
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value, base);
    // from_chars must consume the whole token, so an empty token, a sign, overflow past 64 bits or
    // any trailing character all yield nullopt.
    if (token.empty() || ec != std::errc{} || end != token.data() + token.size())
        return std::nullopt;
    return value;
}

std::uint32_t firmwareVersion(const std::string &text, const LineError &fail) {
    if (text.find('.') == std::string::npos) {
        const auto value = number(text);
        if (!value || *value > 0xFFFFFFFF)
            fail("firmware must be four bytes such as 1.2.3.4, or a 32-bit number");
        return static_cast<std::uint32_t>(*value);
    }
    std::uint32_t version = 0;
    std::istringstream parts(text);
    std::string part;
    int count = 0;
    while (std::getline(parts, part, '.')) {
        const auto value = number(part, 10);
        if (!value || *value > 255)
            fail("firmware part '" + part + "' is not a number from 0 to 255");
        version = version << 8 | static_cast<std::uint32_t>(*value);
        ++count;
    }
    // Checked after the loop: fewer than four parts would leave the top bytes zero, and more would
    // push the first ones out of the 32 bits.
    if (count != 4)
        fail("firmware must have four parts, such as 1.2.3.4");
    return version;
}

// The first token is the address, decimal or 0x-hexadecimal. Every further token is a bare
// hexadecimal byte, so "0x1000 40 E2" gives address 4096 and bytes 0x40, 0xE2. An empty value
// leaves the token empty and fails as a bad address.
SimBusConfig::MemoryPreset memoryPreset(const std::string &text, const LineError &fail) {
    std::istringstream tokens(text);
    std::string token;
    tokens >> token;
    const auto address = number(token);
    if (!address || *address >= SimSensor::memorySize)
        fail("memory address '" + token + "' is not an address below 0x10000");
    SimBusConfig::MemoryPreset preset{static_cast<std::uint32_t>(*address), {}};
    while (tokens >> token) {
        const auto byte = number(token, 16);
        if (!byte || *byte > 0xFF)
            fail("memory byte '" + token + "' is not a hexadecimal byte");
        preset.bytes.push_back(static_cast<std::uint8_t>(*byte));
    }
    if (preset.bytes.empty())
        fail("memory needs an address and at least one byte");
    // The start alone is not enough: a run that begins inside the memory may still end past
    // SimSensor::memorySize.
    if (preset.address + preset.bytes.size() > SimSensor::memorySize)
        fail("memory bytes run past 0xFFFF");
    return preset;
}

// Reads the file line by line; each section's keys have a function of their own.
class ConfigParser {
public:
    explicit ConfigParser(std::string folder) : baseDir(std::move(folder)) {}

    // Lines are trimmed first, so indentation is allowed. After the last line the open sensor
    // section is checked for a node; that error names the line after the end. The error logs are
    // loaded before the node check because they need every UID.
    SimBusConfig parse(std::istream &in) {
        std::string raw;
        int lineNumber = 0;
        while (std::getline(in, raw)) {
            ++lineNumber;
            parseLine(trim(raw), lineNumber);
        }
        finishSensor(lineNumber + 1);
        loadErrorLogs();
        checkDistinctNodes();
        return std::move(result);
    }

private:
    enum class Section { None, Bus, Sensor };

    // Error-log descriptions are read once the whole section, UID included, is known.
    struct ErrorLogRequest {
        std::size_t sensor = 0;
        int line = 0;
        std::string path;
        int scheme = 0;
    };

    // A comment is recognised only when ';' or '#' starts the trimmed line; text after a value on
    // the same line stays part of the value. Keys are lower-cased, while values keep their case.
    void parseLine(const std::string &line, int lineNumber) {
        const LineError fail(lineNumber);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            return;
        if (line.front() == '[') {
            sectionHeader(line, lineNumber, fail);
            return;
        }
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            fail("expected key = value");
        const std::string key = lower(trim(line.substr(0, equals)));
        const std::string value = trim(line.substr(equals + 1));
        if (section == Section::Bus)
            busKey(key, value, fail);
        else if (section == Section::Sensor)
            sensorKey(key, value, lineNumber, fail);
        else
            fail("unknown key '" + key + "' outside a section");
    }

    // Any header ends the previous section, so the sensor section being closed is checked for its
    // node before the switch. Names are trimmed and case-insensitive, so "[ Sensor ]" works. [bus]
    // may recur, with later keys overriding earlier ones, while each [sensor] starts a fresh
    // entry.
    void sectionHeader(const std::string &line, int lineNumber, const LineError &fail) {
        if (line.back() != ']')
            fail("section header without ']'");
        finishSensor(lineNumber);
        const std::string name = lower(trim(line.substr(1, line.size() - 2)));
        if (name == "bus") {
            section = Section::Bus;
        } else if (name == "sensor") {
            section = Section::Sensor;
            nodeSeen = false;
            result.sensors.emplace_back();
        } else {
            fail("unknown section [" + name + "]");
        }
    }

    // Only a [sensor] section has a required key. The error names the line of the next header, or
    // one past the last line at the end of input.
    void finishSensor(int line) const {
        if (section == Section::Sensor && !nodeSeen)
            LineError{line}("the [sensor] section before this line has no node");
    }

    void busKey(const std::string &key, const std::string &value, const LineError &fail) {
        if (key == "baud") {
            const auto baud = number(value, 10);
            // Decimal only, up to 10,000,000. 0 is accepted and leaves the line unpaced.
            if (!baud || *baud > 10'000'000)
                fail("baud must be a decimal number");
            result.baud = static_cast<unsigned>(*baud);
        } else if (key == "echo") {
            const std::string mode = lower(value);
            if (mode != "on" && mode != "off")
                fail("echo must be on or off");
            result.echo = mode == "on";
        } else {
            fail("unknown key '" + key + "' in [bus]");
        }
    }

    void sensorKey(const std::string &key, const std::string &value, int lineNumber,
                   const LineError &fail) {
        SimBusConfig::Sensor &sensor = result.sensors.back();
        if (key == "node") {
            const auto node = number(value, 10);
            // Decimal only, and node 0 is rejected. Duplicate nodes pass here and are caught by
            // checkDistinctNodes once all sections are read.
            if (!node || *node < 1 || *node > 255)
                fail("node must be a number from 1 to 255");
            sensor.config.nodeId = static_cast<std::uint8_t>(*node);
            nodeSeen = true;
        } else if (key == "uid") {
            const auto uid = number(value);
            if (!uid || *uid > 0xFFFFFFFF)
                fail("uid must be a 32-bit number");
            sensor.config.uid = static_cast<std::uint32_t>(*uid);
        } else if (key == "firmware") {
            sensor.config.firmwareVersion = firmwareVersion(value, fail);
        } else if (key == "memory") {
            sensor.memory.push_back(memoryPreset(value, fail));
        } else if (key == "serial" || key == "item" || key == "accesscode") {
            const auto n = number(value);
            if (!n || *n > 0xFFFFFFFF)
                fail(key + " must be a 32-bit number");
            const auto v = static_cast<std::uint32_t>(*n);
            if (key == "serial")
                sensor.config.serialNumber = v;
            else if (key == "item")
                sensor.config.itemNumber = v;
            else
                sensor.config.accessCode = v;
        } else if (key == "serialnumaddr" || key == "itemnumaddr" || key == "deviceidaddr" ||
                   key == "passwordaddr") {
            const auto n = number(value);
            // 0xFFFC is the highest start that leaves room for four bytes ending at 0xFFFF. The
            // same bound also holds for the one-byte node-ID address.
            if (!n || *n > 0xFFFC)
                fail(key + " must be an address from 0 to 0xFFFC");
            const auto address = static_cast<std::uint16_t>(*n);
            // The conditional yields the chosen layout field as an lvalue, so the one assignment
            // below stores the address in the field named by the key.
            MemoryLayout &layout = sensor.config.layout;
            (key == "serialnumaddr"  ? layout.serialNumber
             : key == "itemnumaddr"  ? layout.itemNumber
             : key == "deviceidaddr" ? layout.nodeId
                                     : layout.accessCode) = address;
        } else if (key == "errorlog") {
            std::filesystem::path path(value);
            if (value.empty())
                fail("errorlog must name a sensor description file");
            // Relative paths are joined to the bus file's folder; with an empty baseDir they stay
            // relative to the current folder. The file itself is only opened later, in
            // loadErrorLogs.
            if (path.is_relative() && !baseDir.empty())
                path = std::filesystem::path(baseDir) / path;
            // The request remembers its line so that a failure while loading the description still
            // points at this key. scheme stays 0 unless an errorlogscheme line follows.
            errorLogs.push_back({result.sensors.size() - 1, lineNumber, path.string(), 0});
        } else if (key == "errorlogscheme") {
            // The scheme applies to the most recent errorlog, and only if that errorlog belongs to
            // this same section. Two errorlog lines in one section both load, in order, and the
            // later one replaces sensor.errorLog.
            if (errorLogs.empty() || errorLogs.back().sensor != result.sensors.size() - 1)
                fail("errorlogscheme must follow errorlog");
            if (value != "0" && value != "1")
                fail("errorlogscheme must be 0 or 1");
            errorLogs.back().scheme = value == "1" ? 1 : 0;
        } else if (key == "bootloader") {
            if (value.empty() || value.size() > 7)
                fail("bootloader must be an identifier of 1 to 7 characters");
            sensor.config.bootloader.identifier = value;
        } else {
            fail("unknown key '" + key + "' in [sensor]");
        }
    }

    void loadErrorLogs() {
        for (const ErrorLogRequest &request : errorLogs) {
            SimBusConfig::Sensor &sensor = result.sensors[request.sensor];
            // The description section is named after the UID as "0x" and eight lower-case hex
            // digits, so uid 255 gives "0x000000ff". Ten characters plus the terminator fill the
            // buffer.
            char sectionName[11];
            std::snprintf(sectionName, sizeof sectionName, "0x%08x",
                          static_cast<unsigned>(sensor.config.uid));
            // Any failure reading the description, such as a missing file, section or key or a bad
            // number, is reported at the errorlog line.
            try {
                sensor.errorLog =
                    ErrorLogFormat::fromDescription(request.path, sectionName, request.scheme);
            } catch (const std::exception &e) {
                LineError{request.line}(e.what());
            }
            // Rejects layouts that buildErrorLog cannot fill: no entry fits a page, or the header
            // is shorter than the two page-state bytes. It also rejects pages that would run past
            // the sensor's memory from the address; for example, 0x8000 with four 0x200-byte pages
            // ends at 0x8800.
            if (sensor.errorLog->entriesPerPage() == 0 || sensor.errorLog->headerLength() < 2 ||
                sensor.errorLog->address +
                        std::size_t{sensor.errorLog->pageSize} * sensor.errorLog->pageCount >
                    SimSensor::memorySize)
                LineError{request.line}("the error log of " + std::string(sectionName) +
                                        " does not fit");
        }
    }

    // Compares every pair once. The error names the node but no line, since the clash involves two
    // sections. Without this check, applyTo would fail at addSensor, which refuses a second sensor
    // at a node.
    void checkDistinctNodes() const {
        const auto &sensors = result.sensors;
        for (std::size_t i = 0; i < sensors.size(); ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                if (sensors[i].config.nodeId == sensors[j].config.nodeId)
                    throw SimBusConfig::Error("two sensors at node " +
                                              std::to_string(sensors[i].config.nodeId));
            }
        }
    }

    std::string baseDir;
    SimBusConfig result;
    std::vector<ErrorLogRequest> errorLogs;
    Section section = Section::None;
    bool nodeSeen = false;
};

} // namespace

SimBusConfig SimBusConfig::parse(std::istream &in, const std::string &baseDir) {
    return ConfigParser(baseDir).parse(in);
}

// Relative errorlog paths are taken from the bus file's own folder. "conf/bus.ini" gives "conf",
// while a bare "bus.ini" gives an empty base, meaning the current folder.
SimBusConfig SimBusConfig::load(const std::string &path) {
    std::ifstream in(path);
    if (!in)
        throw Error("cannot open " + path);
    return parse(in, std::filesystem::path(path).parent_path().string());
}

// Sensors are added in file order with node sharing refused. The demonstration error log is
// written before the memory presets, so a preset that overlaps the log's pages overwrites those
// bytes.
void SimBusConfig::applyTo(SimBus &bus) const {
    bus.setBaud(baud);
    bus.setEcho(echo);
    for (const Sensor &s : sensors) {
        SimSensor &sensor = bus.addSensor(s.config);
        if (s.errorLog)
            writeErrorLog(sensor, *s.errorLog, demoErrorLogEntries(*s.errorLog));
        for (const MemoryPreset &preset : s.memory)
            sensor.writeMemory(preset.address, preset.bytes);
    }
}

} // namespace kzr::sim
