// The error-log read of the application model on a line that is not clean: the real serial
// port on a pty, the real driver and device access, against a simulated sensor whose memory
// holds a used log in a shipped layout, on a line paced at the tool's 38400 baud. The reads
// run with the tool's own receive pass: what goes wrong here hangs on it.
#include "TempDir.h"
#include "app/ErrorLogOperations.h"
#include "app/ModelObjects.h"
#include "app/SensorOperations.h"
#include "link/ProtocolDriver.h"
#include "sensor/device/Scrambling.h"
#include "sim/SimBus.h"
#include "sim/SimErrorLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace kzr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

const fs::path dataDir = KZR_DATA_DIR;
constexpr int comPort = 5;
constexpr std::uint8_t node = 2;
constexpr std::uint32_t uid = 0x04101005;
constexpr unsigned lineBaud = 38400;
// The request of a read at which the line fails (of about four hundred).
constexpr std::size_t faultyRequest = 50;

std::string fileText(const fs::path &path) {
    const Bytes bytes = test::readBytes(path.string());
    return {bytes.begin(), bytes.end()};
}

// A working folder as the tool is installed in (COM5 mapped to the bus), the model's objects,
// and the sensor at node 2 identified.
class ErrorLogReadOnSim : public testing::Test {
protected:
    void SetUp() override {
        tempDir.write("config/kzrprog_flash.dev",
                      scrambled(fileText(dataDir / "config/kzrprog_flash.ini"), descriptionKey));
        tempDir.write("config/kzrprog.dev",
                      scrambled(fileText(dataDir / "config/kzrprog.ini"), descriptionKey));
        tempDir.write("config/settings.ini", fileText(dataDir / "config/settings.ini") +
                                                 "\nCOM5 = " + bus.slavePath() + "\n");
        previousDir = fs::current_path();
        fs::current_path(tempDir.path());
        model = std::make_unique<ModelObjects>();

        sim::SensorConfig config;
        config.nodeId = node;
        config.uid = uid;
        config.serialNumber = 123456;
        config.itemNumber = 7;
        config.accessCode = 0x4B5A5201; // data/config/settings.ini
        sim::SimSensor &sensor = bus.addSensor(config);
        const auto format = sim::ErrorLogFormat::fromDescription(
            (dataDir / "config/kzrprog.ini").string(), "0x04101005", 0);
        sim::writeErrorLog(sensor, format, sim::demoErrorLogEntries(format));
        logMemory = sensor.readMemory(format.address, format.pageSize * format.pageCount);

        ASSERT_TRUE(openComPort(comPort));
        sensorIdentity->nodeId = std::to_string(node);
        ASSERT_TRUE(identifySensor());
    }

    void TearDown() override {
        model.reset();
        ProtocolDriver::instance().serialPort().close();
        fs::current_path(previousDir);
    }

    // Runs `atFault` once the bus has taken `faultyRequest` - 1 requests of the next read.
    std::thread whenTheReadHasBegun(std::function<void()> atFault) {
        bus.clearRequests();
        return std::thread([this, atFault = std::move(atFault)] {
            if (bus.waitForRequests(faultyRequest - 1, 30s))
                atFault();
        });
    }

    sim::SimBus bus;
    test::TempDir tempDir;
    fs::path previousDir;
    std::unique_ptr<ModelObjects> model;
    Bytes logMemory;
};

struct LineFault {
    const char *label;
    sim::Fault fault;
};

void PrintTo(const LineFault &row, std::ostream *out) {
    *out << row.label;
}

sim::Fault fault(sim::FaultKind kind, std::chrono::milliseconds delay = 0ms) {
    sim::Fault f;
    f.kind = kind;
    f.delay = delay;
    return f;
}

class ReadOnAFaultyLine : public ErrorLogReadOnSim,
                          public testing::WithParamInterface<LineFault> {};

// One request of the read goes wrong once. The read lists exactly the sensor's log, or says it
// failed and lists nothing; the next read lists exactly the sensor's log.
TEST_P(ReadOnAFaultyLine, ListsTheSensorsRowsOrNone) {
    bus.setBaud(lineBaud);
    std::thread injector = whenTheReadHasBegun([this] { bus.injectFault(GetParam().fault); });
    int status = 99;
    const std::vector<ErrorLogRecord> records = readErrorLog(&status);
    injector.join();
    const bool whole = status == errorLogOk;
    EXPECT_TRUE(whole || status == errorLogReadFailed) << status;
    if (whole) {
        EXPECT_EQ(*rawLogBytes, logMemory);
    } else {
        EXPECT_TRUE(records.empty());
    }

    int nextStatus = 99;
    const std::vector<ErrorLogRecord> next = readErrorLog(&nextStatus);
    EXPECT_EQ(nextStatus, errorLogOk);
    EXPECT_EQ(*rawLogBytes, logMemory);
    EXPECT_EQ(test::readBytes(rawLogDumpPath), logMemory);
    EXPECT_GT(next.size(), 100u);
    if (whole) {
        EXPECT_EQ(records, next);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReadOnAFaultyLine,
    testing::Values(LineFault{"AnswerAfterThePass", fault(sim::FaultKind::LateAnswer, 150ms)},
                    LineFault{"AnswerTwice", fault(sim::FaultKind::DuplicateAnswer)},
                    LineFault{"AnswerLost", fault(sim::FaultKind::EchoOnly)},
                    LineFault{"RequestLost", fault(sim::FaultKind::Silent)}),
    [](const testing::TestParamInfo<LineFault> &row) { return std::string(row.param.label); });

class SensorVanishes : public ErrorLogReadOnSim, public testing::WithParamInterface<bool> {};

// The sensor stops answering (or the adapter is pulled) in the middle of a read: the read ends
// within a few seconds, lists nothing, and leaves the last good read as it was.
TEST_P(SensorVanishes, EndsTheReadWithoutRows) {
    int status = 99;
    const std::vector<ErrorLogRecord> good = readErrorLog(&status);
    ASSERT_EQ(status, errorLogOk);
    const Bytes image = errorLog->fileImage();
    const bool unplugged = GetParam();

    std::thread injector = whenTheReadHasBegun([this, unplugged] {
        if (unplugged) {
            bus.hangUp();
            return;
        }
        sim::Fault gone = fault(sim::FaultKind::Silent);
        gone.count = 100000;
        bus.injectFault(gone);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(readErrorLog(&status).empty());
    const auto took = std::chrono::steady_clock::now() - start;
    injector.join();
    EXPECT_EQ(status, errorLogReadFailed);
    // One request's three attempts of two 100 ms passes end it; the bound leaves room for a
    // loaded machine.
    EXPECT_LT(took, 5s);
    EXPECT_EQ(*rawLogBytes, logMemory) << "the last good read stays";
    EXPECT_EQ(test::readBytes(rawLogDumpPath), logMemory);
    EXPECT_EQ(errorLog->fileImage(), image);
    EXPECT_FALSE(good.empty());
}

INSTANTIATE_TEST_SUITE_P(Ways, SensorVanishes, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &row) {
                             return row.param ? "AdapterPulled" : "SensorSilent";
                         });

} // namespace
} // namespace kzr
