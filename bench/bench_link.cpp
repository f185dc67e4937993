// One UID request (command 1) through the real serial port and driver against the
// simulated bus paced at 38400 baud, beside the line-time minimum: the request and answer
// frames at 10 bits per byte plus the command's 20 ms pause. On a pty the tool's own bytes
// are not paced and the sensor answers during the pause, so the ratio can fall below 1;
// beyond_pause_ms is the time the exchange takes on top of the mandated pause.
// Then what a node-ID change asks on a clean line: the probe of a free new node ID, beside the
// UID read that once was that check, and the look for the sensor at its new ID, with and
// without its serial number.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "PtyPair.h"
#include "TempDir.h"
#include "link/FrameCodec.h"
#include "link/ProtocolDriver.h"
#include "link/UartEventThreadDriver.h"
#include "sensor/device/Scrambling.h"
#include "sensor/device/SensorAccess.h"
#include "sim/SimBus.h"

namespace kzr {
namespace {

constexpr unsigned lineBaud = 38400;
constexpr std::uint16_t uidDelayMs = 20;
constexpr std::uint32_t benchUid = 0x12345678;
constexpr std::uint32_t benchAccessCode = 0x4B5A5201;

// Counts the bytes a frame takes on the line, stuffing included.
class CountingLink final : public ByteLink {
public:
    bool isPortOpen() const override { return true; }
    std::int32_t writeByte(std::uint8_t) override { return ++count, 1; }
    std::int32_t readByte(std::uint8_t *, std::int32_t) override { return 0; }
    int count = 0;
};

int wireBytes(const std::vector<std::uint8_t> &payload) {
    CountingLink link;
    FrameCodec codec(link);
    codec.send(payload.data(), static_cast<std::uint8_t>(payload.size()));
    return link.count;
}

struct Exchange {
    std::uint8_t command;
    std::vector<std::uint8_t> request; // data
    std::vector<std::uint8_t> answer;  // data
    std::uint16_t delayMs;
};

// Command 1 with its mandated pause; command 14 without a pause, where the line time
// itself is what the exchange waits for.
const Exchange exchanges[] = {
    {1, {0x01}, {0x01, 0x78, 0x56, 0x34, 0x12}, uidDelayMs},
    {14, {}, {0x04, 0x03, 0x02, 0x01}, 0},
};

std::vector<std::uint8_t> message(std::uint8_t command, const std::vector<std::uint8_t> &data) {
    std::vector<std::uint8_t> m(data.size() + 2);
    m[0] = 1;
    m[1] = command;
    std::copy(data.begin(), data.end(), m.begin() + 2);
    return m;
}

// One sensor at node 1 on the bus paced at lineBaud, and a driver whose COM1 is that bus. The
// settings hold the sensor's access code, the flash description its type with the addresses the
// simulated sensor keeps its identity at.
struct PacedBus {
    PacedBus() : driver(portOnBus()) {}

    // A device access on this driver with the tool's waits.
    std::unique_ptr<SensorAccess> access() {
        return std::make_unique<SensorAccess>(driver, dir.path() + "/config/kzrprog_flash.dev",
                                              dir.path() + "/config/settings.ini");
    }

    sim::SimBus bus;
    test::TempDir dir;
    ProtocolDriver driver;

private:
    std::unique_ptr<UartEventThreadDriver> portOnBus() {
        bus.addSensor({.nodeId = 1,
                       .uid = benchUid,
                       .firmwareVersion = 0x01020304,
                       .serialNumber = 123456,
                       .accessCode = benchAccessCode});
        bus.setBaud(lineBaud);
        dir.write("config/settings.ini",
                  "[ports]\nCOM1=" + bus.slavePath() +
                      "\n[device]\naccesscode = " + std::to_string(benchAccessCode) + "\n");
        const sim::MemoryLayout layout;
        dir.write("config/kzrprog_flash.dev",
                  scrambled("[0x12345678]\nserialnumaddr = " + std::to_string(layout.serialNumber) +
                                "\nitemnumaddr = " + std::to_string(layout.itemNumber) +
                                "\npasswordaddr = " + std::to_string(layout.accessCode) +
                                "\ndeviceidaddr = " + std::to_string(layout.nodeId) + "\n",
                            descriptionKey));
        return std::make_unique<UartEventThreadDriver>(ComPortResolver(
            dir.path() + "/config/settings.ini", dir.path() + "/dev", dir.path() + "/sys"));
    }
};

void sendCmd(benchmark::State &state) {
    const Exchange &ex = exchanges[state.range(0)];
    PacedBus line;
    if (!line.driver.openPort(1)) {
        state.SkipWithError("the simulated bus did not open");
        return;
    }
    ProtocolDriver &driver = line.driver;

    const int lineBytes =
        wireBytes(message(ex.command, ex.request)) + wireBytes(message(ex.command, ex.answer));
    const double minimumMs = lineBytes * 10.0 * 1000.0 / lineBaud + ex.delayMs;

    std::vector<std::uint8_t> rx(ex.answer.size());
    std::chrono::duration<double, std::milli> total{0};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const DriverStatus status =
            driver.sendCmd(1, ex.command, static_cast<std::uint8_t>(ex.request.size()),
                           ex.request.empty() ? nullptr : ex.request.data(),
                           static_cast<std::uint8_t>(rx.size()), rx.data(), ex.delayMs);
        total += std::chrono::steady_clock::now() - start;
        if (status != KZRPROG_ERROR_OK) {
            state.SkipWithError("sendCmd failed");
            break;
        }
    }
    const double meanMs = total.count() / static_cast<double>(state.iterations());
    state.counters["line_bytes"] = lineBytes;
    state.counters["line_min_ms"] = minimumMs;
    state.counters["mean_ms"] = meanMs;
    state.counters["ratio"] = meanMs / minimumMs;
    state.counters["beyond_pause_ms"] = meanMs - ex.delayMs;
    state.SetLabel("command " + std::to_string(ex.command));
}

BENCHMARK(sendCmd)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The UID read at a node ID where no sensor answers, as the node scan asks each absent node (and
// as a node-ID change once asked its new ID): the driver's three attempts with the tool's own
// receive pass, each the echo and then a pass that runs out. About 3 x (20 ms pause + 100 ms
// pass).
void uidReadAtAFreeNode(benchmark::State &state) {
    PacedBus line;
    if (!line.driver.openPort(1)) {
        state.SkipWithError("the simulated bus did not open");
        return;
    }
    ProtocolDriver &driver = line.driver;
    const std::uint8_t request = 0x01;
    std::vector<std::uint8_t> rx(5);
    // The identification before the change has shown that the line echoes.
    if (driver.sendCmd(1, 1, 1, &request, 5, rx.data(), uidDelayMs) != KZRPROG_ERROR_OK) {
        state.SkipWithError("the sensor did not answer");
        return;
    }
    for (auto _ : state) {
        if (driver.sendCmd(2, 1, 1, &request, 5, rx.data(), uidDelayMs) != KZRPROG_ERROR_TIMEOUT) {
            state.SkipWithError("an answer came from a free node");
            break;
        }
    }
    state.SetLabel("node 2 free");
}

BENCHMARK(uidReadAtAFreeNode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The probe of a free node ID that a node-ID change makes before it writes anything: the same
// three UID requests as the read above, each followed by the 20 ms pause and one receive pass,
// and then probeListenMs (1000 ms) of listening after the last, so that an answer that late is
// still heard. About 2 x 120 ms + 1000 ms. listened_ms: after the last request.
void probeOfAFreeNode(benchmark::State &state) {
    PacedBus line;
    if (!line.driver.openPort(1)) {
        state.SkipWithError("the simulated bus did not open");
        return;
    }
    const std::unique_ptr<SensorAccess> access = line.access();
    std::uint32_t uid = 0;
    if (access->readUid(1, uid) != KZRPROG_ERROR_OK) { // the line's echo, as identified before
        state.SkipWithError("the sensor did not answer");
        return;
    }
    SensorAccess::NodeProbe probe;
    for (auto _ : state) {
        probe = access->probeNode(2);
        if (!probe.silent()) {
            state.SkipWithError("something answered at a free node");
            break;
        }
    }
    state.counters["listened_ms"] = probe.listenedMs;
    state.counters["requests"] = probe.requests;
    state.counters["echo_bytes"] = static_cast<double>(probe.echoBytes);
    state.SetLabel("node 2 free");
}

BENCHMARK(probeOfAFreeNode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The look for the sensor at its new node ID after a change, on a clean line: its UID (Arg 0, as
// for a sensor whose serial number the identification could not read), or its UID, the access
// code and its serial number (Arg 1, where the identification read it).
void sensorAtItsNewNode(benchmark::State &state) {
    const bool withSerial = state.range(0) != 0;
    PacedBus line;
    if (!line.driver.openPort(1)) {
        state.SkipWithError("the simulated bus did not open");
        return;
    }
    const std::unique_ptr<SensorAccess> access = line.access();
    for (auto _ : state) {
        std::uint32_t uid = 0;
        std::string serial;
        bool found = access->readUid(1, uid) == KZRPROG_ERROR_OK && uid == benchUid;
        if (withSerial)
            found = found && access->writeAccessCode(1, "0x12345678") == KZRPROG_ERROR_OK &&
                    access->readSerialNumber("1", "0x12345678", serial) == KZRPROG_ERROR_OK &&
                    serial == "123456";
        if (!found) {
            state.SkipWithError("the sensor did not answer as itself");
            break;
        }
    }
    state.SetLabel(withSerial ? "UID and serial number" : "UID");
}

BENCHMARK(sensorAtItsNewNode)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

} // namespace
} // namespace kzr

BENCHMARK_MAIN();
