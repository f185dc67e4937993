#pragma once

// A SensorAccess on its own driver, talking through a pty to one simulated sensor at node 5.
// The port is COM3 through a temporary settings file that also holds the access code; the
// flash description is written scrambled beside it. The access runs with quickTiming(); a test
// of the protocol's waits calls useTiming(SensorAccess::Timing{}).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PtyPair.h"
#include "TempDir.h"
#include "link/ProtocolDriver.h"
#include "sensor/device/SensorAccess.h"
#include "sim/SimBus.h"

namespace kzr::test {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

inline constexpr std::uint8_t sensorNode = 5;
inline constexpr std::uint32_t sensorUid = 0x04101003;
inline constexpr std::uint32_t sensorAccessCode = 0x4B5A5201;
inline const std::string sensorSection = "0x04101003";

// A settings file with the access code, and the description's plain text.
std::string settingsText(const std::string &ptyPath, const std::string &accessCodeLine);
std::string flashDescriptionText();

// The sensor's configuration: serial number 123456, item number 4294967295, firmware
// 1.2.3.4, memory locked by sensorAccessCode, the identity where the description says.
sim::SensorConfig sensorConfig();

// The waits for tests that do not test them: no pause after command 17 or the node-ID change
// and no delay before the answers to 13 and 12 (the simulated sensor answers at once). The
// bootloader's reply wait and the erase bound stay as they are: replies must still come in.
SensorAccess::Timing quickTiming();

// A receive pass for exchanges that are meant to fail (an absent node, a silent sensor): long
// enough for the echo, short because the pass runs out on every attempt. Only for the last
// exchanges of a test: a reply after it could still come in late.
inline constexpr std::int32_t failingPassMs = 250;
// The receive pass of every exchange that must succeed.
inline constexpr std::int32_t sensorPassMs = 1000;

class SensorOnSim : public testing::Test {
protected:
    SensorOnSim();
    ~SensorOnSim() override;

    // Makes `access` anew, on the same driver and files, with these waits.
    void useTiming(const SensorAccess::Timing &timing);
    // Makes another SensorAccess on the same driver with a different access-code line.
    std::unique_ptr<SensorAccess> accessWithCodeLine(const std::string &line);
    // Puts the sensor into its bootloader with command 17, without the start pause.
    void switchToBootloader();
    // The requests the bus has taken, as (command, data).
    std::vector<std::pair<std::uint8_t, Bytes>> requests() const;
    // From now on each request gets its receive pass as the tool sends it: failingPassMs
    // where meantToFail(command, data) holds, sensorPassMs elsewhere. So within one call of
    // the tool only the requests meant to run out do so quickly. data points at the request's
    // data bytes (zeros follow them). The driver's message-text callback carries it out: it
    // is told every request sent, and every answer taken, which matches like its request.
    void shortPassFor(bool (*meantToFail)(std::uint8_t command, const std::uint8_t *data));

    // A receive pass that a loaded machine's late bus or tool thread still meets: an answer
    // after the pass costs an attempt, and a late answer to command 17 (a single pass) would
    // land in the bootloader.
    std::int32_t savedPassMs = readTimeoutMs.exchange(sensorPassMs);
    sim::SimBus bus;
    sim::SimSensor &sensor;
    TempDir dir;
    ProtocolDriver driver;
    std::unique_ptr<SensorAccess> access;
};

} // namespace kzr::test
