// The simulator writes error logs the way the shipped description says; the tool's decoder must
// read back exactly the entries that are still in the ring, in order.
#include "sim/SimErrorLog.h"
#include "app/SensorDescription.h"
#include "app/SensorFamilies.h"
#include "app/SensorOperations.h"
#include "errorlog/ErrorLog.h"
#include "sim/SimBus.h"
#include "sim/SimBusConfig.h"
#include "sim/SimSensor.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace kzr {
namespace {

// The shipped description file, read both by the simulator's log format and by the tool's decoder.
const std::string dataFile = std::string(KZR_DATA_DIR) + "/config/kzrprog.ini";

struct SensorType {
    const char *uid;
    int family;
};

// One row for each sensor uid listed in each of the three families; the family number chooses the
// log layout.
std::vector<SensorType> allSensorTypes() {
    std::vector<SensorType> types;
    for (const char *uid : family1Uids)
        types.push_back({uid, 1});
    for (const char *uid : family2Uids)
        types.push_back({uid, 2});
    for (const char *uid : family3Uids)
        types.push_back({uid, 3});
    return types;
}

class SimErrorLogTest : public testing::TestWithParam<SensorType> {};

using Row = std::tuple<std::uint16_t, std::int32_t, std::int32_t>; // time, number, code

// For each uid, the description gives the decoder's layout and, through fromDescription, the
// simulator's byte format for that uid. Entries are then built, written as a ring image and
// decoded.
TEST_P(SimErrorLogTest, DecoderReadsTheEntriesLeftInTheRing) {
    const SensorType type = GetParam();
    std::ifstream in(dataFile, std::ios::binary);
    ASSERT_TRUE(in);
    SensorDescription description;
    description.loadText(
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    LogDescription log;
    // readLog returns an error message, empty on success.
    ASSERT_EQ(description.readLog(type.uid, log), "");
    LogLayout layout = log.layout(static_cast<std::uint8_t>(type.family));
    layout.uid = type.uid;
    layout.firmwareVersion = "1.0.0.0";

    const auto format =
        sim::ErrorLogFormat::fromDescription(dataFile, type.uid, layout.pageStateScheme);
    // Without a 'T' in the entry pattern no time is stored, and the decoder is expected to yield
    // time 0.
    const bool hasTime = format.entryPattern.find('T') != std::string::npos;
    std::vector<int> enabled, disabled;
    // Indices whose error number is 0 are left out of both lists; the rest are split by their bit
    // in log.list.
    for (int i = 0; i < 32; ++i)
        if (log.errorNumbers[static_cast<std::size_t>(i)] != 0)
            (log.list >> i & 1 ? enabled : disabled).push_back(i);
    ASSERT_FALSE(enabled.empty());

    // One page and a half more than the ring holds: the oldest page has been overwritten.
    const std::size_t perPage = format.entriesPerPage();
    // With 4 pages of 8 entries, total = 32 + 4 + 1 = 37. That needs ceil(37/8) = 5 pages, one
    // more than the ring holds, so firstKept = (5 - 4) * 8 = 8 and entries 0 to 7 are expected
    // gone.
    const std::size_t total = format.pageCount * perPage + perPage / 2 + 1;
    std::vector<sim::ErrorLogEntry> entries;
    std::vector<Row> expected;
    const std::size_t firstKept =
        (total + perPage - 1) / perPage > format.pageCount
            ? ((total + perPage - 1) / perPage - format.pageCount) * perPage
            : 0;
    for (std::size_t k = 0; k < total; ++k) {
        const auto time = static_cast<std::uint16_t>(1000 + k);
        const auto value = static_cast<std::uint32_t>(k * 3);
        sim::ErrorLogEntry entry;
        std::optional<Row> row;
        // Every seventh entry from 0 is a 'C' event and every seventh from 3 an 'A' event. The
        // decoder is expected to report 200 plus the letter's event code as the number, and the
        // letter as the code.
        if (k % 7 == 0 || k % 7 == 3) {
            const char letter = k % 7 == 0 ? 'C' : 'A';
            entry = sim::ErrorLogEntry::event(letter, time, value);
            row = Row{hasTime ? time : 0,
                      200 + log.eventCodes[static_cast<std::size_t>(letter - 'A')], letter};
        } else if (k % 11 == 5 && !disabled.empty()) {
            entry = sim::ErrorLogEntry::error(format, disabled[k % disabled.size()], time, value);
        } else {
            const int index = enabled[k % enabled.size()];
            entry = sim::ErrorLogEntry::error(format, index, time, value);
            // An enabled error decodes to its configured number and to code 1 << index.
            row = Row{hasTime ? time : 0, log.errorNumbers[static_cast<std::size_t>(index)],
                      1 << index};
        }
        entries.push_back(entry);
        if (row && k >= firstKept)
            expected.push_back(*row);
    }

    // Ensures the comparison covers more than half of the entries, not a near-empty list.
    ASSERT_GT(expected.size(), total / 2);
    ErrorLog errorLog(1, true);
    // The third argument picks the current page, as the next test shows for page 2; 3 % pageCount
    // keeps it inside the ring for types with fewer than four pages.
    errorLog.buildImage(layout, sim::buildErrorLog(format, entries, 3 % format.pageCount));
    std::vector<Row> decoded;
    for (const ErrorLogRecord &record : errorLog.decode())
        decoded.emplace_back(record.time, record.number, record.code);
    EXPECT_EQ(decoded, expected);
}

INSTANTIATE_TEST_SUITE_P(ShippedTypes, SimErrorLogTest, testing::ValuesIn(allSensorTypes()),
                         [](const testing::TestParamInfo<SensorType> &row) {
                             // Drops the uid's first two characters so the rest forms the test
                             // name.
                             return std::string("uid_") + (row.param.uid + 2);
                         });

TEST(SimErrorLog, FreshRingHasItsCurrentPageMarkedAndTheRestErased) {
    // 4 pages of 16 bytes make a 64-byte image, so page 2 starts at offset 32.
    sim::ErrorLogFormat format;
    format.pageSize = 16;
    format.pageCount = 4;
    format.pageHeader = "AAFXXXXX";
    format.entryPattern = "ETTVVXXX";
    const auto event = sim::ErrorLogEntry::event('C', 0x0102, 0x0304);
    const auto scheme0 = sim::buildErrorLog(format, {event}, 2);
    // The event's time 0x0102 and value 0x0304 appear low byte first after its letter.
    EXPECT_EQ(std::vector<std::uint8_t>(scheme0.begin() + 32, scheme0.begin() + 40),
              (std::vector<std::uint8_t>{'B', 0xFF, 0x00, 'C', 0x02, 0x01, 0x04, 0x03}));
    // Seven bytes of the image differ from 0xFF; everything else stays erased.
    EXPECT_EQ(std::count(scheme0.begin(), scheme0.end(), 0xFF), 64 - 7);
    // With state scheme 1, the first byte of the current page changes from 'B' to 'C'.
    format.stateScheme = 1;
    EXPECT_EQ(sim::buildErrorLog(format, {event}, 2)[32], 'C');
}

// The demonstration bus carries used logs that the tool decodes: start-ups, range events and
// errors, the ring overwritten once.
TEST(SimErrorLog, DemoBusSensorsCarryDecodableLogs) {
    // KZR_SIM_DIR is a build-time path to the simulator's files.
    const auto config = sim::SimBusConfig::load(KZR_SIM_DIR "/demo-bus.ini");
    sim::SimBus bus;
    config.applyTo(bus);
    ASSERT_EQ(config.sensors.size(), 3u);
    std::ifstream in(dataFile, std::ios::binary);
    SensorDescription description;
    description.loadText(
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    for (const auto &sensor : config.sensors) {
        ASSERT_TRUE(sensor.errorLog);
        const sim::ErrorLogFormat &format = *sensor.errorLog;
        LogDescription log;
        // The sensor's uid is turned to text and the closest section is looked up; that same name
        // then serves as the layout uid.
        const std::string uid = description.closestSection(uidText(sensor.config.uid));
        ASSERT_EQ(description.readLog(uid, log), "") << uid;
        // State scheme 1 pairs with the family-2 layout, any other scheme with family 1.
        LogLayout layout = log.layout(format.stateScheme == 1 ? 2 : 1);
        layout.uid = uid;
        ErrorLog errorLog(1, true);
        // The image is read straight from the sensor's memory on the bus; the std::size_t operand
        // makes the product be computed in size_t.
        errorLog.buildImage(layout, bus.sensorAt(sensor.config.nodeId)
                                        ->readMemory(format.address, std::size_t{format.pageSize} *
                                                                         format.pageCount));
        const std::vector<ErrorLogRecord> records = errorLog.decode();
        std::set<std::int32_t> numbers;
        for (const ErrorLogRecord &record : records)
            numbers.insert(record.number);
        // Errors of disabled or unnamed indices are filtered out; events and the rest remain.
        EXPECT_GT(records.size(), format.entriesPerPage() * format.pageCount / 2) << uid;
        // Numbers 201 to 203 fall in the 200-plus range that the ring test above expects for
        // events.
        EXPECT_TRUE(numbers.count(201) && numbers.count(202) && numbers.count(203)) << uid;
        EXPECT_TRUE(numbers.count(54)) << uid;
    }
}

TEST(SimErrorLog, BusFileErrorLogMistakesNameTheLine) {
    // The rows cover an unreadable errorlog file, a description without the sensor's uid, and
    // errorlogscheme given before errorlog.
    const std::pair<const char *, const char *> rows[] = {
        {"[sensor]\nnode = 1\nuid = 0x04101000\nerrorlog = /nonexistent.ini\n",
         "line 4: cannot read /nonexistent.ini"},
        {"[sensor]\nnode = 1\nuid = 0x12345678\nerrorlog = " KZR_DATA_DIR "/config/kzrprog.ini\n",
         "line 4: " KZR_DATA_DIR "/config/kzrprog.ini has no section 0x12345678"},
        {"[sensor]\nnode = 1\nerrorlogscheme = 1\n", "line 3: errorlogscheme must follow errorlog"},
    };
    // ADD_FAILURE lets the loop go on to the remaining rows, where FAIL would return from the
    // test.
    for (const auto &[text, message] : rows) {
        std::istringstream in(text);
        try {
            sim::SimBusConfig::parse(in);
            ADD_FAILURE() << "no error for " << text;
        } catch (const sim::SimBusConfig::Error &error) {
            EXPECT_EQ(std::string(error.what()), message);
        }
    }
}

} // namespace
} // namespace kzr
