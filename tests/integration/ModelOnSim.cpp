/*
 * Runs the application's model objects against simulated sensors on a bus, from a temporary
 * directory that holds copies of the shipped descriptions and settings whose ports are mapped to
 * the bus. SetUp saves the working directory, the resolver's system lookup count and the receive
 * pass, copies the descriptions, then starts the model. TearDown clears the message callback,
 * drops the model, closes the port and restores those values. Tests add sensors, may rewrite
 * descriptions or settings and restart the model, and run worker functions on a thread while
 * watching their progress.
 */
#include "ModelOnSim.h"

#include "DescriptionEdit.h"
#include "PortMapping.h"
#include "WaitFor.h"
#include "app/SensorDescription.h"
#include "app/SensorOperations.h"
#include "link/ProtocolDriver.h"
#include "platform/ComPortResolver.h"
#include "sensor/device/Scrambling.h"

#include <chrono>
#include <string>
#include <thread>

namespace kzr::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path ModelOnSim::dataDir = KZR_DATA_DIR;
const fs::path ModelOnSim::configDir = KZR_CONFIG_DIR;

void ModelOnSim::SetUp() {
    previousDir = fs::current_path();
    systemLookupsBefore = ComPortResolver::systemLookups();
    savedReadTimeout = readTimeoutMs.load();
    // A test's own receive pass, when it gives one, replaces the read timeout; TearDown puts the
    // saved value back.
    if (const std::optional<std::int32_t> pass = receivePassMs())
        readTimeoutMs = *pass;
    for (const char *file : {"kzrprog_flash.dev", "kzrprog.dev"}) {
        const std::string description = readText(configDir / file);
        // An empty read stops the test here, before any model starts without its description.
        ASSERT_FALSE(description.empty()) << file;
        tempDir.write(std::string("config/") + file, description);
    }
    startModel(shippedSettings());
}

std::string ModelOnSim::shippedSettings() const {
    return mapEveryPort(readText(configDir / "settings.ini"), tempDir.file("no-device"), comPort,
                        bus.slavePath());
}

void ModelOnSim::startModel(const std::string &settings) {
    // The running model is dropped first, so a restart never has two model instances alive while
    // the settings file is rewritten.
    model.reset();
    tempDir.write("config/settings.ini", settings);
    // The model is built with the temporary directory as working directory, where the config/
    // files written above lie.
    fs::current_path(tempDir.path());
    model = std::make_unique<ModelObjects>(timing());
}

void ModelOnSim::changeDescription(const std::string &plainFile, const std::string &section,
                                   const std::string &key,
                                   const std::optional<std::string> &value) {
    const std::string changed =
        withKey(readText(dataDir / "config" / plainFile), section, key, value);
    // For example "kzrprog_flash.ini" is stored as "kzrprog_flash.dev", edited from the plain data
    // copy and scrambled with descriptionKey like the shipped one.
    const std::string stored = fs::path(plainFile).replace_extension(".dev").string();
    tempDir.write("config/" + stored, scrambled(changed, descriptionKey));
}

ModelTiming ModelOnSim::timing() const {
    ModelTiming quick;
    // The simulated sensor answers at once, so every start, settle and delay pause is zero.
    quick.access.bootloaderStartMs = 0;
    quick.access.nodeIdCommandDelayMs = 0;
    quick.access.nodeIdSettleMs = 0;
    quick.access.uidReadDelayMs = 0;
    // Where an answer must be heard it comes within the receive pass after the first request.
    quick.access.probeListenMs = 100;
    quick.updateFailurePause = 0ms;
    quick.updateLeavePause = 0ms;
    return quick;
}

void ModelOnSim::TearDown() {
    ProtocolDriver::instance().setMessageTextCallback(nullptr); // a test's pass rule ends with it
    model.reset();
    ProtocolDriver::instance().serialPort().close();
    readTimeoutMs = savedReadTimeout;
    fs::current_path(previousDir);
    EXPECT_EQ(ComPortResolver::systemLookups(), systemLookupsBefore)
        << "a COM number without a [ports] entry went to the machine's serial devices";
}

sim::SimSensor &ModelOnSim::addSensor(std::uint8_t node, std::uint32_t uid,
                                      std::optional<std::uint32_t> code) {
    sim::SensorConfig config;
    config.nodeId = node;
    config.uid = uid;
    config.firmwareVersion = 0x02010003;
    config.serialNumber = 123456;
    // The largest value a 32-bit item number can hold.
    config.itemNumber = 4294967295u;
    config.accessCode = code;
    CSimpleIniA flash;
    const std::string text = readText(dataDir / "config/kzrprog_flash.ini");
    flash.LoadData(text.data(), text.size());
    const std::string section = uidText(uid);
    // Only a UID with a section in the flash description gets its addresses from there; any other
    // keeps the default layout of SensorConfig.
    if (flash.GetSection(section.c_str()) != nullptr) {
        auto address = [&](const char *key) {
            // A missing key reads as 0 and the value is cut to 16 bits.
            return static_cast<std::uint16_t>(flash.GetLongValue(section.c_str(), key));
        };
        config.layout.serialNumber = address("serialnumaddr");
        config.layout.itemNumber = address("itemnumaddr");
        config.layout.accessCode = address("passwordaddr");
        config.layout.nodeId = address("deviceidaddr");
    }
    return bus.addSensor(config);
}

void ModelOnSim::identify(std::uint8_t node) {
    ASSERT_TRUE(openComPort(comPort));
    sensorIdentity->nodeId = std::to_string(node);
    ASSERT_TRUE(identifySensor());
}

ModelOnSim::WorkerRun ModelOnSim::runWorker(const std::function<void(GUIProgress *)> &work) {
    GUIProgress progress;
    progress.running = true;
    std::thread worker(work, &progress);
    // The worker ends by clearing running; after 60 s without that, ended is false, yet join still
    // waits for the thread.
    const bool ended = waitFor([&] { return !progress.running; }, 60s);
    worker.join();
    WorkerRun run{ended, {}};
    for (int i = 0; i < progress.messageCount(); ++i)
        run.lines.push_back(progress.message(i));
    return run;
}

bool ModelOnSim::collectFound(NodeScan &scan, std::vector<int> &found, std::size_t count,
                              std::chrono::seconds within) {
    return waitFor(
        [&] {
            // Each poll drains every id found so far into the caller's vector, so counts add up
            // across calls.
            while (auto id = scan.found().takeFirst())
                found.push_back(*id);
            return found.size() >= count;
        },
        within);
}

} // namespace kzr::test
