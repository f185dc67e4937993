#pragma once

#include "TempDir.h"
#include "app/ModelObjects.h"
#include "app/NodeScan.h"
#include "progress/GUIProgress.h"
#include "sim/SimBus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kzr::test {

// The application model end to end: the real serial port on a pty, the real driver and device
// access, against simulated sensors whose memory holds the shipped layouts.
//
// A working folder as the tool is installed in (the build's config/ with both description files
// and the settings, COM5 mapped to the bus and every other COM number to no device) is the
// current folder, and the model's objects are fresh. The test fails when a COM number went to the
// machine's own serial devices.
class ModelOnSim : public testing::Test {
public: // the failure table of the update arranges through the fixture
    static constexpr int comPort = 5;
    static constexpr std::uint32_t accessCodeOfSensors = 0x4B5A5201; // data/config/settings.ini
    // A receive pass for a stretch where every pass is meant to run out (nobody answers).
    static constexpr std::int32_t runOutPassMs = 20;
    // The shipped data: the plain description files and settings.
    static const std::filesystem::path dataDir;
    // The build's config/: the scrambled description files and the settings as they ship.
    static const std::filesystem::path configDir;

    void SetUp() override;
    void TearDown() override;

    // No test here is about the waits of the protocol or the update: no pause after command 17,
    // none after the update, no delay before the answers to 1, 13 and 12 (the simulated
    // sensor answers at once), and a short listening after the last request of a node probe. The
    // bootloader's reply wait stays: its replies must come in.
    virtual ModelTiming timing() const;
    // The receive pass the cases run with; nothing keeps the tool's own. Long enough that a
    // loaded machine's scheduling never makes a present sensor miss its pass: an answer that comes
    // after it costs an attempt (command 17 has a single one). Absent nodes pay it on each
    // attempt, so the scans here cross few of them.
    virtual std::optional<std::int32_t> receivePassMs() const { return 1000; }

    // The shipped settings with COM5 mapped to the bus, every other COM number to no device.
    std::string shippedSettings() const;
    // Fresh model objects on these settings; the driver keeps its port open.
    void startModel(const std::string &settings);

    // The shipped plain description file ("kzrprog_flash.ini" or "kzrprog.ini" of data/config)
    // with the key of the section set to the value (none: left out), stored scrambled as the
    // working folder's config/ file the build makes of it. The flash description is read when the
    // model starts: start it again afterwards.
    void changeDescription(const std::string &plainFile, const std::string &section,
                           const std::string &key, const std::optional<std::string> &value);

    // A sensor of the shipped settings' access code, with its identity where the shipped flash
    // description says its type keeps it.
    sim::SimSensor &addSensor(std::uint8_t node, std::uint32_t uid,
                              std::optional<std::uint32_t> code = accessCodeOfSensors);

    // Opens COM5 and makes the sensor at the node the chosen and identified one.
    void identify(std::uint8_t node);

    // A worker of the model run on a progress object as the window runs it: whether it cleared
    // the running flag within a minute, and every line it reported.
    struct WorkerRun {
        bool ended;
        std::vector<std::string> lines;
    };
    static WorkerRun runWorker(const std::function<void(GUIProgress *)> &work);

    // Takes the node IDs the scan finds, in the order found, until there are `count` or more;
    // false when they did not come within the time.
    static bool collectFound(NodeScan &scan, std::vector<int> &found, std::size_t count,
                             std::chrono::seconds within);

    sim::SimBus bus;
    TempDir tempDir;
    std::filesystem::path previousDir;
    std::uint64_t systemLookupsBefore = 0;
    std::int32_t savedReadTimeout = 100;
    std::unique_ptr<ModelObjects> model;
};

} // namespace kzr::test
