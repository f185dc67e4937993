// Firmware upload of a 32 KiB image into the simulated sensor's bootloader, on a pty paced
// at 38400 baud, byte-wise ('c' per byte) and block-wise ('R' per 512 bytes). Each result
// stands beside the line-time minimum of its bytes on the wire (10 bit times per byte) and
// their ratio; the erase before each upload is not timed.
//
//   bench_upload [benchmark flags]

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>

#include "PtyPair.h"
#include "TempDir.h"
#include "link/ProtocolDriver.h"
#include "link/UartEventThreadDriver.h"
#include "platform/ComPortResolver.h"
#include "sensor/device/DeviceCommand.h"
#include "sensor/device/SensorAccess.h"
#include "sensor/image/MemoryImage.h"
#include "sim/SimBus.h"

namespace sim = kzr::sim;

namespace {

constexpr unsigned lineBaud = 38400;
constexpr std::size_t imageSize = 32 * 1024;
constexpr std::uint8_t sensorNode = 1;

// Bytes on the wire per transfer: the request (its echo is the same bytes on a half-duplex
// line) and the bootloader's answer.
constexpr double bytesPerProgramByte = 2 + 1;            // 'c', data, CR
constexpr double bytesPerProgramBlock = 1 + 512 + 1 + 1; // 'R', data, sum, CR
constexpr double bytesOfSetAddress = 3 + 1;              // 'A', high, low, CR

double lineSeconds(double bytes) {
    return bytes * 10.0 / lineBaud;
}

// A paced bus with one sensor in its bootloader, and the tool's device access on COM1.
class Bench {
public:
    Bench() {
        bus.setBaud(lineBaud);
        sim::SensorConfig config;
        config.nodeId = sensorNode;
        bus.addSensor(config);
        dir.write("config/settings.ini", "[ports]\nCOM1=" + bus.slavePath() + "\n");
        dir.write("dev/.keep", "");
        driver = std::make_unique<kzr::ProtocolDriver>(
            std::make_unique<kzr::UartEventThreadDriver>(kzr::ComPortResolver(
                dir.path() + "/config/settings.ini", dir.path() + "/dev", dir.path() + "/sys")));
        access = std::make_unique<kzr::SensorAccess>(*driver, dir.path() + "/none.dev",
                                                     dir.path() + "/config/settings.ini");
        ready = access->openPort(1) &&
                driver->sendCmd(sensorNode,
                                static_cast<std::uint8_t>(kzr::DeviceCommand::EnterBootloader), 0,
                                nullptr, 0, nullptr, 0) == kzr::KZRPROG_ERROR_OK &&
                access->enterProgrammingMode();
        for (std::size_t i = 0; i < imageSize; ++i) {
            const auto value = static_cast<std::uint8_t>(i * 31 + 7);
            image.write(&value, 1, i);
        }
    }

    sim::SimBus bus;
    kzr::test::TempDir dir;
    std::unique_ptr<kzr::ProtocolDriver> driver;
    std::unique_ptr<kzr::SensorAccess> access;
    kzr::MemoryImage image;
    bool ready = false;
};

Bench &bench() {
    static Bench instance;
    return instance;
}

template <typename Upload>
void runUpload(benchmark::State &state, double minimumSeconds, Upload upload) {
    Bench &b = bench();
    if (!b.ready) {
        state.SkipWithError("the simulated bootloader did not answer");
        return;
    }
    for (auto _ : state) {
        if (!b.access->chipErase()) {
            state.SkipWithError("erase failed");
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        const std::string result = upload(b);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (result != "OK") {
            state.SkipWithError("upload failed");
            return;
        }
        state.SetIterationTime(took.count());
        state.counters["line_min_s"] = minimumSeconds;
        state.counters["ratio"] = took.count() / minimumSeconds;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(imageSize));
}

void BM_UploadBytewise(benchmark::State &state) {
    runUpload(state, lineSeconds(bytesOfSetAddress + imageSize * bytesPerProgramByte),
              [](Bench &b) { return b.access->uploadBytewise(b.image, nullptr); });
}

void BM_UploadBlockwise(benchmark::State &state) {
    runUpload(state, lineSeconds(bytesOfSetAddress + (imageSize / 512) * bytesPerProgramBlock),
              [](Bench &b) { return b.access->uploadBlockwise(b.image, nullptr); });
}

BENCHMARK(BM_UploadBytewise)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_UploadBlockwise)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
