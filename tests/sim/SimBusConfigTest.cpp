/*
 * Tests the bus description reader and the settings-file port editor. The reader is fed text
 * through a string stream, and its result is checked field by field. For bad input, its Error
 * message is compared word for word, including the line number it names. Parsed configurations are
 * also turned into sensors or applied to the fixture's bus, to show that identity fields and
 * memory lines reach sensor memory. SettingsPorts is checked as a pure text transform: set returns
 * the edited text and get reads an entry back from it.
 */
#include "SimTestSupport.h"

#include "sim/SettingsPorts.h"
#include "sim/SimBusConfig.h"

#include <sstream>

namespace kzr::sim::test {
namespace {

// Wraps the text in a stream so each test can feed the same reader that load uses for files.
SimBusConfig parse(const std::string &text) {
    std::istringstream in(text);
    return SimBusConfig::parse(in);
}

TEST(SimBusConfigFile, ReadsBusAndSensors) {
    // The text mixes the forms the reader accepts: ';' and '#' comment lines, section and key
    // names in any letter case, spaces around '=' or none, numbers in decimal or with 0x, firmware
    // as four dotted parts or as one number, and repeated memory lines that each add a block.
    const auto config = parse("; two sensors\n"
                              "[bus]\n"
                              "baud = 38400\n"
                              "\n"
                              "[Sensor]\n"
                              "node = 1\n"
                              "uid = 0x12345678\n"
                              "firmware = 1.2.3.40\n"
                              "memory = 0x0100 40 e2 01 00\n"
                              "memory = 65535 7F\n"
                              "# the second one\n"
                              "[sensor]\n"
                              "Node=254\n"
                              "uid=305419896\n"
                              "firmware=0x0A0B0C0D\n");
    EXPECT_EQ(config.baud, 38400u);
    ASSERT_EQ(config.sensors.size(), 2u);
    const auto &first = config.sensors[0];
    EXPECT_EQ(first.config.nodeId, 1);
    EXPECT_EQ(first.config.uid, 0x12345678u);
    EXPECT_EQ(first.config.firmwareVersion, 0x01020328u);
    ASSERT_EQ(first.memory.size(), 2u);
    // The memory address may be hex or decimal (65535 is 0xFFFF), while the bytes after it are
    // read as hex pairs without a prefix.
    EXPECT_EQ(first.memory[0].address, 0x100u);
    EXPECT_EQ(first.memory[0].bytes, (Bytes{0x40, 0xE2, 0x01, 0x00}));
    EXPECT_EQ(first.memory[1].address, 0xFFFFu);
    const auto &second = config.sensors[1];
    EXPECT_EQ(second.config.nodeId, 254);
    // uid=305419896 is the decimal spelling of 0x12345678.
    EXPECT_EQ(second.config.uid, 0x12345678u);
    EXPECT_EQ(second.config.firmwareVersion, 0x0A0B0C0Du);
}

struct BadConfig {
    const char *name;
    const char *text;
    const char *message;
};

// Lets the test output show the row's name instead of its raw field values.
void PrintTo(const BadConfig &c, std::ostream *os) {
    *os << c.name;
}

class SimBusConfigErrors : public ::testing::TestWithParam<BadConfig> {};

TEST_P(SimBusConfigErrors, NameTheLineAndTheFault) {
    try {
        parse(GetParam().text);
        // Reached only when parse accepts the text; an exception of any type other than Error
        // escapes and fails the test as well.
        FAIL() << "accepted";
    } catch (const SimBusConfig::Error &e) {
        EXPECT_STREQ(e.what(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SimBusConfigErrors,
    ::testing::Values(
        BadConfig{"NodeZero", "[sensor]\nnode = 0\n",
                  "line 2: node must be a number from 1 to 255"},
        BadConfig{"NodeTooLarge", "[sensor]\nnode = 256\n",
                  "line 2: node must be a number from 1 to 255"},
        BadConfig{"NodeWithTrailingText", "[sensor]\nnode = 1x\n",
                  "line 2: node must be a number from 1 to 255"},
        BadConfig{"UidTooLarge", "[sensor]\nnode=1\nuid = 0x123456789\n",
                  "line 3: uid must be a 32-bit number"},
        BadConfig{"FirmwareThreeParts", "[sensor]\nnode=1\nfirmware = 1.2.3\n",
                  "line 3: firmware must have four parts, such as 1.2.3.4"},
        BadConfig{"FirmwarePartTooLarge", "[sensor]\nnode=1\nfirmware = 1.2.3.256\n",
                  "line 3: firmware part '256' is not a number from 0 to 255"},
        BadConfig{"MemoryWithoutBytes", "[sensor]\nnode=1\nmemory = 0x10\n",
                  "line 3: memory needs an address and at least one byte"},
        BadConfig{"MemoryPastTheEnd", "[sensor]\nnode=1\nmemory = 0xFFFF 01 02\n",
                  "line 3: memory bytes run past 0xFFFF"},
        BadConfig{"MemoryBadByte", "[sensor]\nnode=1\nmemory = 0 1FF\n",
                  "line 3: memory byte '1FF' is not a hexadecimal byte"},
        BadConfig{"SensorWithoutNode", "[sensor]\nuid = 1\n[sensor]\nnode = 2\n",
                  "line 3: the [sensor] section before this line has no node"},
        BadConfig{"LastSensorWithoutNode", "[sensor]\nuid = 1\n",
                  "line 3: the [sensor] section before this line has no node"},
        BadConfig{"TwoSensorsAtOneNode", "[sensor]\nnode=4\n[sensor]\nnode=4\n",
                  "two sensors at node 4"},
        BadConfig{"UnknownSection", "[sensors]\n", "line 1: unknown section [sensors]"},
        BadConfig{"KeyOutsideSection", "node = 1\n",
                  "line 1: unknown key 'node' outside a section"},
        BadConfig{"UnknownKey", "[sensor]\nnode=1\ncolour = 5\n",
                  "line 3: unknown key 'colour' in [sensor]"},
        BadConfig{"SerialTooLarge", "[sensor]\nnode=1\nserial = 0x100000000\n",
                  "line 3: serial must be a 32-bit number"},
        BadConfig{"AddressNearTheEnd", "[sensor]\nnode=1\nitemnumaddr = 0xFFFD\n",
                  "line 3: itemnumaddr must be an address from 0 to 0xFFFC"},
        BadConfig{"BootloaderIdTooLong", "[sensor]\nnode=1\nbootloader = KZRBL012\n",
                  "line 3: bootloader must be an identifier of 1 to 7 characters"},
        BadConfig{"NoEquals", "[bus]\nbaud 9600\n", "line 2: expected key = value"},
        BadConfig{"EchoNeitherOnNorOff", "[bus]\necho = no\n", "line 2: echo must be on or off"},
        BadConfig{"OpenHeader", "[bus\n", "line 1: section header without ']'"}),
    [](const auto &row) { return row.param.name; });

// Covers the identity numbers, the *addr keys that place them in sensor memory, and the bootloader
// identifier.
TEST(SimBusConfigFile, ReadsIdentityLayoutAndLock) {
    const auto config =
        parse("[sensor]\nnode=2\nserial=123456\nitem=0x1267\naccesscode=0x4B5A5201\n"
              "serialnumaddr=512\nitemnumaddr=516\ndeviceidaddr=520\npasswordaddr=4\n"
              "bootloader=ABC\n");
    const SensorConfig &sensor = config.sensors.at(0).config;
    EXPECT_EQ(sensor.serialNumber, 123456u);
    EXPECT_EQ(sensor.itemNumber, 0x1267u);
    EXPECT_EQ(sensor.accessCode, 0x4B5A5201u);
    EXPECT_EQ(sensor.layout.serialNumber, 512);
    EXPECT_EQ(sensor.layout.itemNumber, 516);
    EXPECT_EQ(sensor.layout.nodeId, 520);
    EXPECT_EQ(sensor.layout.accessCode, 4);
    EXPECT_EQ(sensor.bootloader.identifier, "ABC");

    // Building a sensor writes the identity into memory at the layout addresses, each number low
    // byte first.
    SimSensor made(sensor);
    // Nine bytes from 512: serial 123456 = 0x0001E240 as 40 E2 01 00, item 0x1267 as 67 12 00 00
    // at 516, and the node byte 2 at 520.
    EXPECT_EQ(made.readMemory(512, 9), (Bytes{0x40, 0xE2, 0x01, 0x00, 0x67, 0x12, 0x00, 0x00, 2}));
    // The test expects a sensor given an access code to start locked.
    EXPECT_TRUE(made.locked());
}

TEST(SimBusConfigFile, ShippedExampleLoads) {
    // KZR_SIM_SOURCE_DIR comes from the build, so this reads the example file kept with the
    // simulator source.
    const auto config = SimBusConfig::load(KZR_SIM_SOURCE_DIR "/example-bus.ini");
    EXPECT_EQ(config.baud, 38400u);
    EXPECT_EQ(config.sensors.size(), 2u);
}

TEST(SimBusConfigFile, MissingFileIsAnError) {
    // A file that cannot be opened raises the same Error type as a bad line.
    EXPECT_THROW(SimBusConfig::load("/nonexistent/kzr-bus.ini"), SimBusConfig::Error);
}

TEST_F(SimBusTest, ConfigStartsSensorsWithTheirMemory) {
    EXPECT_TRUE(parse("[bus]\nbaud=19200\n").echo) << "echo on unless the file says so";
    // The on/off value is matched in any case ("Off"). applyTo sets the bus speed and echo and
    // adds each sensor with its memory blocks.
    parse("[bus]\nbaud=19200\necho = Off\n[sensor]\nnode=3\nuid=7\nmemory=0x0010 AA BB\n")
        .applyTo(*bus);
    EXPECT_EQ(bus->baud(), 19200u);
    EXPECT_FALSE(bus->echo());
    ASSERT_NE(bus->sensorAt(3), nullptr);
    EXPECT_EQ(bus->sensorAt(3)->uid(), 7u);
    EXPECT_EQ(bus->sensorAt(3)->readMemory(0x10, 2), (Bytes{0xAA, 0xBB}));
}

struct PortsCase {
    const char *name;
    const char *before;
    unsigned com;
    const char *device;
    const char *after;
};

void PrintTo(const PortsCase &c, std::ostream *os) {
    *os << c.name;
}

class SettingsPortsSet : public ::testing::TestWithParam<PortsCase> {};

// set may change only the COMn line of the ports section; get on the result checks that the entry
// reads back.
TEST_P(SettingsPortsSet, EditsOnlyTheEntry) {
    const auto &c = GetParam();
    const std::string after = SettingsPorts::set(c.before, c.com, c.device);
    EXPECT_EQ(after, c.after);
    // An empty device string means removal, after which get must find nothing.
    if (*c.device)
        EXPECT_EQ(SettingsPorts::get(after, c.com), c.device);
    else
        EXPECT_EQ(SettingsPorts::get(after, c.com), std::nullopt);
}

// The rows show set's rules. A missing section is appended after a blank line, and a last line
// without a newline gets one. Section and key match in any case with spaces trimmed; the first
// match is rewritten as COMn=device and later duplicates are dropped. COM3 in other sections is
// left alone, and COM30 is not taken for COM3. The file's CRLF ending is used for new lines.
// Removing an absent entry returns the text unchanged.
INSTANTIATE_TEST_SUITE_P(
    Texts, SettingsPortsSet,
    ::testing::Values(
        PortsCase{"EmptyFile", "", 3, "/dev/pts/5", "[ports]\nCOM3=/dev/pts/5\n"},
        PortsCase{"NewSectionAfterOthers", "[general]\nlanguage=en", 3, "/dev/pts/5",
                  "[general]\nlanguage=en\n\n[ports]\nCOM3=/dev/pts/5\n"},
        PortsCase{"AddedToExistingSection", "[ports]\nCOM1=/dev/ttyUSB0\n\n[general]\nx=1\n", 3,
                  "/dev/pts/5", "[ports]\nCOM1=/dev/ttyUSB0\nCOM3=/dev/pts/5\n\n[general]\nx=1\n"},
        PortsCase{"ReplacedWhateverItsCase",
                  "[Ports]\n com3 = /dev/old\nCOM4=/dev/x\nCOM3=/dev/older\n", 3, "/dev/pts/5",
                  "[Ports]\nCOM3=/dev/pts/5\nCOM4=/dev/x\n"},
        PortsCase{"OtherSectionsUntouched", "[general]\nCOM3=keep\n[ports]\n", 3, "/dev/pts/5",
                  "[general]\nCOM3=keep\n[ports]\nCOM3=/dev/pts/5\n"},
        PortsCase{"KeepsCrLf", "[general]\r\nx=1\r\n", 12, "/dev/pts/9",
                  "[general]\r\nx=1\r\n\r\n[ports]\r\nCOM12=/dev/pts/9\r\n"},
        PortsCase{"Removed", "[ports]\nCOM3=/dev/pts/5\nCOM30=/dev/y\n", 3, "",
                  "[ports]\nCOM30=/dev/y\n"},
        PortsCase{"RemovingAbsentChangesNothing", "[general]\nx=1\n", 3, "", "[general]\nx=1\n"}),
    [](const auto &row) { return row.param.name; });

} // namespace
} // namespace kzr::sim::test
