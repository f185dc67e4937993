/*
 * Builds the fixture for the sensor tests: one simulated sensor on a SimBus, a ProtocolDriver
 * whose ComPortResolver looks only into a temporary folder, and a SensorAccess opened on COM3,
 * which the settings map to the bus's pty. The header's member order matters. savedPassMs swaps
 * the global readTimeoutMs before anything else runs, and dir exists before portIn uses it.
 * shortPassFor reaches the driver's callback through a file-scope rule pointer, and the destructor
 * undoes both.
 */
#include "SensorOnSim.h"

#include "link/UartEventThreadDriver.h"
#include "platform/ComPortResolver.h"
#include "sensor/device/DeviceCommand.h"
#include "sensor/device/Scrambling.h"

namespace kzr::test {

namespace {

// The dev folder exists but holds only .keep, so the resolver finds no real device. The settings
// file it names is written later, in the constructor, before openPort.
std::unique_ptr<UartEventThreadDriver> portIn(const TempDir &dir) {
    dir.write("dev/.keep", ""); // an empty device tree: no device of the machine stands in
    return std::make_unique<UartEventThreadDriver>(ComPortResolver(
        dir.path() + "/config/settings.ini", dir.path() + "/dev", dir.path() + "/sys"));
}

// The rule of shortPassFor; the driver's callback takes no context.
bool (*passRule)(std::uint8_t command, const std::uint8_t *data) = nullptr;

// message[0] is the command and the data follows it. passRule is set together with this callback,
// and the destructor clears the callback before nulling it.
std::int32_t setPassFor(const std::uint8_t *message, char * /*text*/) {
    readTimeoutMs = passRule(message[0], message + 1) ? failingPassMs : sensorPassMs;
    return 0;
}

} // namespace

// For example, settingsText("P", "accesscode = 7") gives "[device]\naccesscode =
// 7\n[ports]\nCOM3=P\n".
std::string settingsText(const std::string &ptyPath, const std::string &accessCodeLine) {
    return "[device]\n" + accessCodeLine + "\n[ports]\nCOM3=" + ptyPath + "\n";
}

// The section named by sensorSection holds 256, 260, 264 and 0, the same values as sensorConfig's
// layout. The [lookup] and [damaged] sections hold odd values: trailing text, a fraction, a sign,
// a duplicate key, and values at and past 65535.
std::string flashDescriptionText() {
    return "[0x04101003]\n"
           "serialnumaddr = 256\n"
           "itemnumaddr = 260\n"
           "passwordaddr = 0\n"
           "deviceidaddr = 264\n"
           "[lookup]\n"
           "hex = 0x1000\n"
           "blanks =    4096\n"
           "trailing = 4096abc\n"
           "fraction = 264.5\n"
           "empty =\n"
           "around = \t 264 \t\n"
           "signed = -5\n"
           "word = abc\n"
           "huge = 99999999999\n"
           "twice = 1\n"
           "twice = 2\n"
           "lastFour = 65532\n"
           "lastOne = 65535\n"
           "past = 65536\n"
           "cut = 65792\n"
           "[damaged]\n"
           "serialnumaddr = 65792\n"
           "itemnumaddr = 65533\n"
           "passwordaddr = 65536\n"
           "deviceidaddr = -1\n"
           "[0XABCDEF01]\n"
           "serialnumaddr = 16\n";
}

sim::SensorConfig sensorConfig() {
    sim::SensorConfig config;
    config.nodeId = sensorNode;
    config.uid = sensorUid;
    config.firmwareVersion = 0x01020304;
    config.serialNumber = 123456;
    // 4294967295 is the largest std::uint32_t.
    config.itemNumber = 4294967295;
    config.accessCode = sensorAccessCode;
    config.layout = {256, 260, 264, 0};
    return config;
}

// Only these three waits are zeroed; every other field keeps its default.
SensorAccess::Timing quickTiming() {
    SensorAccess::Timing timing;
    timing.bootloaderStartMs = 0;
    timing.nodeIdCommandDelayMs = 0;
    timing.nodeIdSettleMs = 0;
    return timing;
}

// Files are written before access is made, because useTiming hands their paths to SensorAccess. A
// port that fails to open is recorded, but the test still runs.
SensorOnSim::SensorOnSim() : sensor(bus.addSensor(sensorConfig())), driver(portIn(dir)) {
    dir.write("config/settings.ini",
              settingsText(bus.slavePath(), "accesscode = " + std::to_string(sensorAccessCode)));
    dir.write("config/kzrprog_flash.dev", scrambled(flashDescriptionText(), descriptionKey));
    useTiming(quickTiming());
    if (!access->openPort(3))
        ADD_FAILURE() << "COM3 on " << bus.slavePath() << " did not open";
}

// The callback goes first, so no message reaches setPassFor with a null rule.
SensorOnSim::~SensorOnSim() {
    driver.setMessageTextCallback(nullptr);
    passRule = nullptr;
    readTimeoutMs = savedPassMs;
}

// Replaces the previous access, which is destroyed with its unique_ptr.
void SensorOnSim::useTiming(const SensorAccess::Timing &timing) {
    access = std::make_unique<SensorAccess>(driver, dir.path() + "/config/kzrprog_flash.dev",
                                            dir.path() + "/config/settings.ini", timing);
}

// Writes config/other.ini and builds the access from it, with SensorAccess's default timing rather
// than quickTiming.
std::unique_ptr<SensorAccess> SensorOnSim::accessWithCodeLine(const std::string &line) {
    const std::string settings = dir.write("config/other.ini", settingsText(bus.slavePath(), line));
    return std::make_unique<SensorAccess>(driver, dir.path() + "/config/kzrprog_flash.dev",
                                          settings);
}

// A failed ASSERT returns from this function only; the calling test goes on.
void SensorOnSim::switchToBootloader() {
    ASSERT_EQ(driver.sendCmd(sensorNode, static_cast<std::uint8_t>(DeviceCommand::EnterBootloader),
                             0, nullptr, 0, nullptr, 0),
              KZRPROG_ERROR_OK);
    ASSERT_EQ(sensor.mode(), sim::SimSensor::Mode::Bootloader);
}

std::vector<std::pair<std::uint8_t, Bytes>> SensorOnSim::requests() const {
    std::vector<std::pair<std::uint8_t, Bytes>> out;
    for (const auto &request : bus.requests())
        out.emplace_back(request.command, request.data);
    return out;
}

void SensorOnSim::shortPassFor(bool (*meantToFail)(std::uint8_t command,
                                                   const std::uint8_t *data)) {
    passRule = meantToFail;
    driver.setMessageTextCallback(&setPassFor);
}

} // namespace kzr::test
