// The error-log operations of the application model on the real port and driver, against
// simulated sensors whose memory holds a used log in a shipped layout: the read with its dump,
// the save and the load, a read that cannot begin, and a line without echo. Then the read on a
// line that is not clean, paced at the tool's 38400 baud, with the tool's own receive pass: what
// goes wrong there hangs on it.
#include "DiagnosticCapture.h"
#include "ModelOnSim.h"
#include "ScopedValue.h"
#include "TempDir.h"
#include "WaitFor.h"
#include "app/ErrorLogOperations.h"
#include "app/ModelObjects.h"
#include "app/NodeScan.h"
#include "app/SensorOperations.h"
#include "link/ProtocolDriver.h"
#include "sim/SimBus.h"
#include "sim/SimErrorLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace kzr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using test::ModelOnSim;
using test::readText;
using test::waitFor;

// --- read, save and load ---------------------------------------------------------------------

class ErrorLogOnSim : public ModelOnSim {
protected:
    // A ring with events and errors in the sensor type's shipped layout.
    void fillLog(sim::SimSensor &sensor, const char *uid, int family) {
        const auto format = sim::ErrorLogFormat::fromDescription(
            (dataDir / "config/kzrprog.ini").string(), uid, family == 2 ? 1 : 0);
        std::vector<sim::ErrorLogEntry> entries{sim::ErrorLogEntry::event('C', 1, 250)};
        for (int k = 0; k < 40; ++k)
            entries.push_back(sim::ErrorLogEntry::error(format, 31, std::uint16_t(10 + k),
                                                        std::uint32_t(100 + k)));
        entries.push_back(sim::ErrorLogEntry::event('A', 99, 1234));
        sim::writeErrorLog(sensor, format, entries, 2);
        logBytes = sensor.readMemory(format.address, format.pageSize * format.pageCount);
    }

    std::vector<std::uint8_t> logBytes;
};

TEST_F(ErrorLogOnSim, ReadDumpsDecodesSavesAndLoadsBackEqual) {
    for (auto [uid, text, family] :
         {std::tuple{0x06101001u, "0x06101001", 2}, std::tuple{0x04101005u, "0x04101005", 1}}) {
        bus.clearRequests();
        sim::SimSensor &sensor = addSensor(static_cast<std::uint8_t>(family + 20), uid);
        fillLog(sensor, text, family);
        if (!portOpen) {
            ASSERT_TRUE(openComPort(comPort));
        }
        sensorIdentity->clear();
        sensorIdentity->nodeId = std::to_string(family + 20);
        ASSERT_TRUE(identifySensor());

        int status = 99;
        const std::vector<ErrorLogRecord> records = readErrorLog(&status);
        EXPECT_EQ(status, errorLogOk);
        ASSERT_EQ(records.size(), 42u) << text;
        EXPECT_EQ(records.front().number, 203); // START UP
        EXPECT_EQ(records[1].number, 54);       // ebit32 of every shipped type
        EXPECT_EQ(records.back().number, 201);  // OVER RANGE
        EXPECT_EQ(logLayout->pageStateScheme, family == 2 ? 1 : 0);
        EXPECT_EQ(logLayout->serialNumber, 123456u);
        EXPECT_EQ(readText("logoutput.bin"), std::string(logBytes.begin(), logBytes.end()));
        EXPECT_EQ(*rawLogBytes, logBytes);

        ASSERT_TRUE(saveErrorLog("saved"));
        ASSERT_TRUE(fs::exists("saved.qel"));
        const std::vector<std::uint8_t> saved = errorLog->fileImage();
        errorLog->buildImage(LogLayout{}, {}); // forget it
        status = 99;
        EXPECT_EQ(loadErrorLogFile("saved.qel", &status), records);
        EXPECT_EQ(status, errorLogOk);
        EXPECT_EQ(errorLog->fileImage(), saved);
    }
}

// Every line an error-log read prints is text: a terminal, a log viewer or grep can take it.
TEST_F(ErrorLogOnSim, StandardOutputOfAReadIsText) {
    sim::SimSensor &sensor = addSensor(21, 0x04101005);
    fillLog(sensor, "0x04101005", 1);
    ASSERT_TRUE(openComPort(comPort));
    sensorIdentity->clear();
    sensorIdentity->nodeId = "21";
    ASSERT_TRUE(identifySensor());
    testing::internal::CaptureStdout();
    int status = 99;
    const std::vector<ErrorLogRecord> records = readErrorLog(&status);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, errorLogOk);
    EXPECT_EQ(records.size(), 42u);
    EXPECT_TRUE(out.starts_with("closest ui: ")) << out;
    EXPECT_EQ(test::firstUnprintableByte(out), std::string::npos) << out;
}

struct ReadFailureCase {
    const char *name;
    std::uint32_t uid;
    std::optional<std::uint32_t> accessCode;
    bool removeDescription;
    int status;
};

void PrintTo(const ReadFailureCase &row, std::ostream *out) {
    *out << row.name;
}

class ErrorLogReadFailure : public ErrorLogOnSim,
                            public testing::WithParamInterface<ReadFailureCase> {};

TEST_P(ErrorLogReadFailure, ReadsNothing) {
    const ReadFailureCase &row = GetParam();
    const std::uint8_t node = 3;
    addSensor(node, row.uid, row.accessCode);
    ASSERT_TRUE(openComPort(comPort));
    sensorIdentity->clear();
    sensorIdentity->nodeId = std::to_string(node);
    ASSERT_TRUE(identifySensor());
    if (row.removeDescription)
        fs::rename("config/kzrprog.dev", "config/kzrprog.bak");
    const std::size_t before = bus.requestCount();
    int status = 0;
    EXPECT_TRUE(readErrorLog(&status).empty());
    EXPECT_EQ(status, row.status);
    EXPECT_EQ(bus.requestCount(), before);
    EXPECT_FALSE(fs::exists("logoutput.bin"));
}

INSTANTIATE_TEST_SUITE_P(
    Sensors, ErrorLogReadFailure,
    testing::Values(ReadFailureCase{"NoDescriptionFile", 0x04101000,
                                    ModelOnSim::accessCodeOfSensors, true, errorLogConfigMissing},
                    ReadFailureCase{"NoSectionForTheUid", 0x0badcafe,
                                    ModelOnSim::accessCodeOfSensors, false,
                                    errorLogSensorNotDescribed},
                    ReadFailureCase{"AccessCodeRefused", 0x04101001, 0x22222222, false,
                                    errorLogSensorNotIdentified}),
    [](const testing::TestParamInfo<ReadFailureCase> &row) { return std::string(row.param.name); });

// The error log's whole area, page size times page count from "virtaddr" on, must lie where
// memory requests reach (16 bits of address). Where it does not, the description is damaged and
// nothing is read: no request goes to an address cut to 16 bits.
struct LogAreaRow {
    const char *name;
    std::optional<std::string> virtaddr; // hexadecimal; none: the key is left out
    int status;
};

void PrintTo(const LogAreaRow &row, std::ostream *out) {
    *out << row.name;
}

class ErrorLogArea : public ErrorLogOnSim, public testing::WithParamInterface<LogAreaRow> {};

TEST_P(ErrorLogArea, IsReadOnlyWhereRequestsReachIt) {
    const LogAreaRow &row = GetParam();
    constexpr std::uint32_t areaBytes = 0x80 * 0x10; // the type's page size times page count
    sim::SimSensor &sensor = addSensor(3, 0x04101005);
    fillLog(sensor, "0x04101005", 1);
    ASSERT_TRUE(openComPort(comPort));
    sensorIdentity->clear();
    sensorIdentity->nodeId = "3";
    ASSERT_TRUE(identifySensor());
    changeDescription("kzrprog.ini", "0x04101005", "virtaddr", row.virtaddr);
    bus.clearRequests();

    int status = 99;
    (void)readErrorLog(&status);
    EXPECT_EQ(status, row.status);
    const std::vector<sim::RequestRecord> requests = bus.requests();
    if (row.status != errorLogOk) {
        EXPECT_TRUE(requests.empty()) << "nothing is read";
        EXPECT_FALSE(fs::exists("logoutput.bin"));
        return;
    }
    // The area up to 0xFFFF itself, request after request, and nothing past it.
    std::uint32_t next = 0x10000 - areaBytes;
    for (const sim::RequestRecord &request : requests) {
        ASSERT_EQ(request.command, 2);
        EXPECT_EQ(static_cast<std::uint32_t>(request.data.at(0) << 8 | request.data.at(1)), next);
        next += request.data.at(2);
    }
    EXPECT_EQ(next, 0x10000u);
    EXPECT_EQ(readText("logoutput.bin").size(), areaBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ErrorLogArea,
    testing::Values(LogAreaRow{"EndsAt0xFFFF", "F800", errorLogOk},
                    LogAreaRow{"CrossesTheEnd", "FF00", errorLogDescriptionDamaged},
                    LogAreaRow{"StartsPast16Bits", "10000", errorLogDescriptionDamaged},
                    LogAreaRow{"Negative", "-1000", errorLogDescriptionDamaged},
                    LogAreaRow{"Missing", std::nullopt, errorLogDescriptionDamaged}),
    [](const testing::TestParamInfo<LogAreaRow> &row) { return std::string(row.param.name); });

TEST_F(ErrorLogOnSim, MissingOrDamagedFileLoadsNothing) {
    int status = 0;
    EXPECT_TRUE(loadErrorLogFile("nothing.qel", &status).empty());
    EXPECT_EQ(status, errorLogMissing);
    test::writeText("bad.qel", std::string(300, 'x'));
    EXPECT_TRUE(loadErrorLogFile("bad.qel", &status).empty());
    EXPECT_EQ(status, errorLogNotValid);
}

// Requests that went out twice in a row: the driver's retries.
std::size_t repeatedRequests(const std::vector<sim::RequestRecord> &requests) {
    std::size_t repeated = 0;
    for (std::size_t i = 1; i < requests.size(); ++i)
        repeated += requests[i].raw == requests[i - 1].raw ? 1U : 0U;
    return repeated;
}

TEST_F(ErrorLogOnSim, LineWithoutEchoScansIdentifiesAndReadsTheLog) {
    bus.setEcho(false);
    addSensor(1, 0x04101000);
    sim::SimSensor &sensor = addSensor(2, 0x04101005);
    fillLog(sensor, "0x04101005", 1);
    ASSERT_TRUE(openComPort(comPort));

    NodeScan scan;
    scan.start();
    std::vector<int> found;
    ASSERT_TRUE(collectFound(scan, found, 2, 30s));
    {
        // Node 3 is absent: the passes the scan has left run out at once.
        const test::ScopedValue pass(readTimeoutMs, runOutPassMs);
        scan.stop();
    }
    EXPECT_EQ(found, (std::vector<int>{1, 2}));
    const std::vector<sim::RequestRecord> scanned = bus.requests();
    ASSERT_GE(scanned.size(), 2u);
    EXPECT_EQ(scanned[1].node, 2) << "node 1 answered its first request";
    bus.clearRequests();

    sensorIdentity->nodeId = "2";
    ASSERT_TRUE(identifySensor());
    EXPECT_EQ(sensorIdentity->uid, "0x04101005");
    EXPECT_EQ(sensorIdentity->firmwareVersion, "2.1.0.3") << "the access code was taken";
    EXPECT_EQ(sensorIdentity->serialNumber, "123456");
    int status = 99;
    const std::vector<ErrorLogRecord> records = readErrorLog(&status);
    EXPECT_EQ(status, errorLogOk);
    EXPECT_EQ(records.size(), 42u);
    EXPECT_EQ(*rawLogBytes, logBytes);

    // The scan's last requests, to absent nodes after node 2, may reach the bus's log only now.
    std::vector<sim::RequestRecord> asked = bus.requests();
    std::erase_if(asked, [](const sim::RequestRecord &r) { return r.node > 2; });
    EXPECT_EQ(repeatedRequests(asked), 0u) << "every request answered at its first attempt";
    EXPECT_TRUE(std::none_of(asked.begin(), asked.end(),
                             [](const sim::RequestRecord &r) { return r.echoed; }));
}

// --- read on a line that is not clean --------------------------------------------------------

constexpr unsigned lineBaud = 38400;
// The request of a read at which the line fails (of about four hundred).
constexpr std::size_t faultyRequest = 50;

// The sensor at node 2 identified, its memory holding the demonstration log; the tool's own
// waits and receive pass.
class ErrorLogReadOnSim : public ModelOnSim {
protected:
    static constexpr std::uint8_t node = 2;

    ModelTiming timing() const override { return {}; }
    std::optional<std::int32_t> receivePassMs() const override { return std::nullopt; }

    void SetUp() override {
        ModelOnSim::SetUp();
        sim::SensorConfig config;
        config.nodeId = node;
        config.uid = 0x04101005;
        config.serialNumber = 123456;
        config.itemNumber = 7;
        config.accessCode = accessCodeOfSensors;
        sim::SimSensor &sensor = bus.addSensor(config);
        const auto format = sim::ErrorLogFormat::fromDescription(
            (dataDir / "config/kzrprog.ini").string(), "0x04101005", 0);
        sim::writeErrorLog(sensor, format, sim::demoErrorLogEntries(format));
        logMemory = sensor.readMemory(format.address, format.pageSize * format.pageCount);

        ASSERT_TRUE(openComPort(comPort));
        sensorIdentity->nodeId = std::to_string(node);
        ASSERT_TRUE(identifySensor());
    }

    // Runs `atFault` once the bus has taken `faultyRequest` - 1 requests of the next read.
    std::thread whenTheReadHasBegun(std::function<void()> atFault) {
        bus.clearRequests();
        return std::thread([this, atFault = std::move(atFault)] {
            if (bus.waitForRequests(faultyRequest - 1, 30s))
                atFault();
        });
    }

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
    std::thread injector = whenTheReadHasBegun([this] {
        bus.injectFault(GetParam().fault);
        // Once the next request has come and everything the faulty one brought (late answers
        // too) is on the line, the pace has done its part: the rest of the read goes unpaced,
        // which is quicker.
        if (bus.waitForRequests(faultyRequest + 1, 10s) && bus.waitUntilIdle(10s))
            bus.setBaud(0);
    });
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

    // The next read is about what the faulty one left behind, not about the line's pace:
    // unpaced, it is quicker.
    bus.setBaud(0);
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
