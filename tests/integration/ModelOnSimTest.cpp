// The application model end to end: the real serial port on a pty, the real driver and device
// access, against simulated sensors whose memory holds the shipped layouts.
#include "BundleMaker.h"
#include "ScopedValue.h"
#include "TempDir.h"
#include "WaitFor.h"
#include "app/ErrorLogOperations.h"
#include "app/FirmwareUpdate.h"
#include "app/ModelObjects.h"
#include "app/NodeScan.h"
#include "app/SensorDescription.h"
#include "app/SensorOperations.h"
#include "link/ProtocolDriver.h"
#include "sensor/device/Scrambling.h"
#include "sensor/device/SensorAccess.h"
#include "sensor/image/IntelHex.h"
#include "sensor/image/MemoryImage.h"
#include "sim/FrameEncoder.h"
#include "sim/SimBus.h"
#include "sim/SimErrorLog.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace kzr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path dataDir = KZR_DATA_DIR;
constexpr int comPort = 5;
constexpr std::uint32_t accessCodeOfSensors = 0x4B5A5201; // data/config/settings.ini
// A receive pass for a stretch where every pass is meant to run out (nobody answers).
constexpr std::int32_t runOutPassMs = 20;

using test::readText;

void writeFile(const fs::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

using test::waitFor;

// A working folder as the tool is installed in (config/ with both description files and the
// settings, COM5 mapped to the bus), the model's objects, and the port opened.
class ModelOnSim : public testing::Test {
public: // the failure table of the update arranges through the fixture
    void SetUp() override {
        workDir = tempDir.path();
        fs::create_directories(workDir / "config");
        writeFile(workDir / "config/kzrprog_flash.dev",
                  scrambled(readText(dataDir / "config/kzrprog_flash.ini"), descriptionKey));
        writeFile(workDir / "config/kzrprog.dev",
                  scrambled(readText(dataDir / "config/kzrprog.ini"), descriptionKey));
        writeFile(workDir / "config/settings.ini",
                  readText(dataDir / "config/settings.ini") + "\nCOM5 = " + bus.slavePath() + "\n");
        previousDir = fs::current_path();
        fs::current_path(workDir);
        savedReadTimeout = readTimeoutMs.load();
        // Long enough that a loaded machine's scheduling never makes a present sensor miss its
        // pass: an answer that comes after it costs an attempt (command 17 has a single one).
        // Absent nodes pay it on each attempt, so the scans here cross few of them.
        readTimeoutMs = 1000;
        model = std::make_unique<ModelObjects>(timing());
    }

    // No test here is about the waits of the protocol or the update: no pause after command 17,
    // none after the update, and no delay before the answers to 1, 13 and 12 (the simulated
    // sensor answers at once). The bootloader's reply wait stays: its replies must come in.
    virtual ModelTiming timing() const {
        ModelTiming quick;
        quick.access.bootloaderStartMs = 0;
        quick.access.nodeIdCommandDelayMs = 0;
        quick.access.nodeIdSettleMs = 0;
        quick.access.uidReadDelayMs = 0;
        quick.updateFailurePause = 0ms;
        quick.updateLeavePause = 0ms;
        return quick;
    }

    void TearDown() override {
        model.reset();
        ProtocolDriver::instance().serialPort().close();
        readTimeoutMs = savedReadTimeout;
        fs::current_path(previousDir);
    }

    sim::SimSensor &addSensor(std::uint8_t node, std::uint32_t uid,
                              std::optional<std::uint32_t> code = accessCodeOfSensors) {
        sim::SensorConfig config;
        config.nodeId = node;
        config.uid = uid;
        config.firmwareVersion = 0x02010003;
        config.serialNumber = 123456;
        config.itemNumber = 4294967295u;
        config.accessCode = code;
        // Identity where the shipped flash description says this type keeps it.
        CSimpleIniA flash;
        const std::string text = readText(dataDir / "config/kzrprog_flash.ini");
        flash.LoadData(text.data(), text.size());
        const std::string section = uidText(uid);
        if (flash.GetSection(section.c_str()) != nullptr) {
            auto address = [&](const char *key) {
                return static_cast<std::uint16_t>(flash.GetLongValue(section.c_str(), key));
            };
            config.layout.serialNumber = address("serialnumaddr");
            config.layout.itemNumber = address("itemnumaddr");
            config.layout.accessCode = address("passwordaddr");
            config.layout.nodeId = address("deviceidaddr");
        }
        return bus.addSensor(config);
    }

    // Opens COM5 and makes the sensor at the node the chosen and identified one.
    void identify(std::uint8_t node) {
        ASSERT_TRUE(openComPort(comPort));
        sensorIdentity->nodeId = std::to_string(node);
        ASSERT_TRUE(identifySensor());
    }

    sim::SimBus bus;
    test::TempDir tempDir;
    fs::path workDir;
    fs::path previousDir;
    std::int32_t savedReadTimeout = 100;
    std::unique_ptr<ModelObjects> model;
};

// --- ports, node scan, identification, node ID -------------------------------------------------

TEST_F(ModelOnSim, PortOpensOnceAndSetsPortOpen) {
    EXPECT_FALSE(openComPort(0));
    EXPECT_FALSE(portOpen);
    EXPECT_TRUE(openComPort(comPort));
    EXPECT_TRUE(portOpen);
    EXPECT_FALSE(openComPort(comPort)); // open already
    EXPECT_TRUE(portOpen);
}

TEST_F(ModelOnSim, PortScanListsTheBusAndLeavesThePortClosed) {
    ASSERT_TRUE(openComPort(comPort));
    GUIProgress progress;
    progress.running = true;
    std::thread worker(scanComPorts, &progress);
    const bool ended = waitFor([&] { return !progress.running; }, 60s);
    worker.join();
    ASSERT_TRUE(ended);
    std::vector<std::string> lines;
    for (int i = 0; i < progress.messageCount(); ++i)
        lines.push_back(progress.message(i));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "COM5"), lines.end());
    EXPECT_TRUE(openComPort(comPort)); // the scan closed it
}

TEST_F(ModelOnSim, NodeScanFindsNodes3And5InOrderAndStopsOnCancel) {
    // Nodes 1 and 2 answer a UID of 0, node 4 is absent: neither is a sensor to list.
    addSensor(1, 0);
    addSensor(2, 0);
    addSensor(3, 0x04101000);
    addSensor(5, 0x06101002);
    ASSERT_TRUE(openComPort(comPort));
    ProtocolDriver &driver = ProtocolDriver::instance();
    const std::uint64_t overlapsBefore = driver.overlappedExchanges();

    NodeScan scan;
    scan.start();
    EXPECT_TRUE(scan.running()); // before the worker has asked anything
    std::vector<int> found;
    ASSERT_TRUE(waitFor(
        [&] {
            while (auto id = scan.found().takeFirst())
                found.push_back(*id);
            return found.size() == 2;
        },
        30s)); // node 4 takes its three attempts
    EXPECT_EQ(found, (std::vector<int>{3, 5}));

    {
        // From node 6 on nobody answers: the passes the scan has left run out at once.
        const test::ScopedValue pass(readTimeoutMs, runOutPassMs);
        scan.stop(); // returns only after the scan's last request has ended
    }
    EXPECT_FALSE(scan.running());
    const auto last = bus.lastRequest();
    ASSERT_TRUE(last);
    EXPECT_LT(last->node, 10) << "the scan went on long after the cancel";
    // Nothing of the scan comes later: the line is free for the identification.
    sensorIdentity->nodeId = "5";
    ASSERT_TRUE(identifySensor());
    EXPECT_EQ(driver.overlappedExchanges(), overlapsBefore);
    // Counted from the end: a request the scan sent just before stop() returned may reach the
    // bus's log a little later. The requests since the last one to another node are the
    // identification's; a scan request among them would cut them short of their UID read.
    const std::vector<sim::RequestRecord> all = bus.requests();
    const auto toNode5 = std::find_if(all.rbegin(), all.rend(), [](const sim::RequestRecord &r) {
                             return r.node != 5;
                         }).base();
    ASSERT_NE(toNode5, all.end()) << "a scan request came after the identification";
    EXPECT_EQ(toNode5->command, 1);
}

TEST_F(ModelOnSim, NodeScanWithoutOpenPortFindsNothing) {
    addSensor(1, 0x04101000);
    NodeIdList found;
    std::atomic<bool> cancel{true}, running{true};
    scanNodeIds(&found, &cancel, &running);
    EXPECT_TRUE(found.empty());
    EXPECT_FALSE(running);
    EXPECT_FALSE(cancel); // cleared at the start
    EXPECT_EQ(bus.requestCount(), 0u);
}

TEST_F(ModelOnSim, ScanClearsAnEarlierCancelAndEndsAfterTheNodeItIsAsking) {
    addSensor(1, 0); // answers, but with no UID: the scan goes on
    addSensor(2, 0x04101000);
    ASSERT_TRUE(openComPort(comPort));
    NodeIdList found;
    std::atomic<bool> cancel{true}, running{false};
    std::thread worker(scanNodeIds, &found, &cancel, &running);
    // Node 2 is found although the cancel flag was set before the scan began.
    std::optional<int> first;
    ASSERT_TRUE(waitFor([&] { return (first = found.takeFirst()).has_value(); }, 10s));
    EXPECT_EQ(*first, 2);
    {
        // Node 3 is absent: its passes run out at once.
        const test::ScopedValue pass(readTimeoutMs, runOutPassMs);
        cancel = true;
        ASSERT_TRUE(waitFor([&] { return !running; }, 20s));
    }
    worker.join();
    const auto last = bus.lastRequest();
    ASSERT_TRUE(last);
    EXPECT_LT(last->node, 10); // stopped soon after the cancel, not at node 254
}

TEST_F(ModelOnSim, StopBeforeTheScanHasBegunIsNotLost) {
    addSensor(200, 0x04101000);
    ASSERT_TRUE(openComPort(comPort));
    // Node 1, the only one the scan may ask, is absent.
    const test::ScopedValue pass(readTimeoutMs, runOutPassMs);
    NodeScan scan;
    scan.start();
    scan.stop();
    EXPECT_FALSE(scan.running());
    // At most node 1, with its attempts.
    EXPECT_LE(bus.requestCount(), static_cast<std::size_t>(ProtocolDriver::attempts));
}

struct IdentityCase {
    const char *name;
    std::uint32_t uid;
    const char *text;
    std::uint8_t family;
};

void PrintTo(const IdentityCase &row, std::ostream *out) {
    *out << row.name;
}

class Identification : public ModelOnSim, public testing::WithParamInterface<IdentityCase> {};

TEST_P(Identification, FillsTheIdentityAndTheFamily) {
    const IdentityCase &row = GetParam();
    const std::uint8_t node = 10;
    ASSERT_TRUE(openComPort(comPort));
    addSensor(node, row.uid);
    sensorIdentity->clear();
    sensorIdentity->nodeId = std::to_string(node);
    ASSERT_TRUE(identifySensor());
    EXPECT_EQ(sensorIdentity->uid, row.text);
    EXPECT_EQ(sensorFamily, row.family);
    // A type without a flash description section cannot be unlocked: UID only.
    const bool described = row.family != 0;
    EXPECT_EQ(sensorIdentity->firmwareVersion, described ? "2.1.0.3" : "");
    EXPECT_EQ(sensorIdentity->serialNumber, described ? "123456" : "");
    EXPECT_EQ(sensorIdentity->itemNumber, described ? "4294967295" : "");
}

INSTANTIATE_TEST_SUITE_P(Sensors, Identification,
                         testing::Values(IdentityCase{"Family2", 0x06101001, "0x06101001", 2},
                                         IdentityCase{"Family3", 0x06101002, "0x06101002", 3},
                                         IdentityCase{"Family1", 0x04101007, "0x04101007", 1},
                                         IdentityCase{"NoFamily", 0x00abcdef, "0x00abcdef", 0}),
                         [](const testing::TestParamInfo<IdentityCase> &row) {
                             return std::string(row.param.name);
                         });

TEST_F(ModelOnSim, RejectedAccessCodeLeavesTheOtherFieldsEmpty) {
    addSensor(4, 0x04101003, 0x11111111);
    ASSERT_TRUE(openComPort(comPort));
    sensorIdentity->nodeId = "4";
    sensorIdentity->firmwareVersion = "of the sensor before";
    ASSERT_TRUE(identifySensor());
    EXPECT_EQ(sensorIdentity->uid, "0x04101003");
    EXPECT_EQ(sensorIdentity->firmwareVersion, "");
    EXPECT_EQ(sensorIdentity->serialNumber, "");
    EXPECT_EQ(sensorIdentity->itemNumber, "");
}

TEST_F(ModelOnSim, IdentificationRetriesAZeroUidAndGivesUpAfterItsBound) {
    addSensor(5, 0x04101000);
    ASSERT_TRUE(openComPort(comPort));
    // Every read but the last one allowed gives no UID: the first fails (each of its attempts
    // gets an answer a byte short), the others read 0.
    const auto uidAnswer = [](std::vector<std::uint8_t> uid) {
        std::vector<std::uint8_t> payload{5, 1, 0x01};
        payload.insert(payload.end(), uid.begin(), uid.end());
        return sim::encodeFrame(payload);
    };
    sim::Fault failed;
    failed.kind = sim::FaultKind::ScriptedAnswer;
    failed.count = ProtocolDriver::attempts;
    failed.command = 1;
    failed.bytes = uidAnswer({0, 0, 0});
    bus.injectFault(failed);
    sim::Fault zero = failed; // taken once the first one is used up
    zero.count = identifyUidReads - 2;
    zero.bytes = uidAnswer({0, 0, 0, 0});
    bus.injectFault(zero);
    sensorIdentity->nodeId = "5";
    ASSERT_TRUE(identifySensor());
    EXPECT_EQ(sensorIdentity->uid, "0x04101000");
    const std::vector<sim::RequestRecord> reads = bus.requests();
    const auto uidReads = static_cast<std::size_t>(ProtocolDriver::attempts + identifyUidReads - 1);
    ASSERT_GT(reads.size(), uidReads);
    for (std::size_t i = 0; i < reads.size(); ++i)
        EXPECT_EQ(reads[i].command == 1, i < uidReads) << "request " << i;

    sensorIdentity->clear();
    sensorIdentity->nodeId = "6"; // nobody there: every pass runs out, so a short one will do
    const test::ScopedValue pass(readTimeoutMs, runOutPassMs);
    EXPECT_FALSE(identifySensor());
    // On a loaded machine the bus may still be taking requests that the tool already gave up
    // on, of node 5 before and of node 6 now: count node 6's once they have all come in.
    const auto expected = static_cast<std::size_t>(identifyUidReads * ProtocolDriver::attempts);
    const auto toNode6 = [&] {
        const std::vector<sim::RequestRecord> all = bus.requests();
        return static_cast<std::size_t>(std::count_if(
            all.begin(), all.end(), [](const sim::RequestRecord &r) { return r.node == 6; }));
    };
    (void)waitFor([&] { return toNode6() >= expected; }, 5s);
    EXPECT_TRUE(bus.waitUntilIdle(5s));
    EXPECT_EQ(toNode6(), expected);
    EXPECT_EQ(sensorIdentity->uid, "");

    for (const char *text : {"", "abc", "0", "256"}) {
        sensorIdentity->nodeId = text;
        EXPECT_FALSE(identifySensor()) << '"' << text << '"';
        EXPECT_FALSE(changeNodeId(7));
        EXPECT_FALSE(deleteErrorLog());
    }
}

TEST_F(ModelOnSim, NodeIdChangeMovesTheSensor) {
    sim::SimSensor &sensor = addSensor(3, 0x04101000);
    identify(3);
    EXPECT_FALSE(changeNodeId(0));
    EXPECT_FALSE(changeNodeId(256));
    EXPECT_TRUE(changeNodeId(42));
    EXPECT_EQ(sensor.nodeId(), 42);
    std::uint32_t uid = 0;
    EXPECT_EQ(sensorAccess->readUid(42, uid), 0);
    EXPECT_EQ(uid, 0x04101000u);
}

TEST_F(ModelOnSim, DeleteErrorLogWritesFFAt0x1000) {
    sim::SimSensor &sensor = addSensor(3, 0x04101000);
    identify(3);
    sensor.writeMemory(0x1000, std::vector<std::uint8_t>{'B', 0xFF});
    EXPECT_TRUE(deleteErrorLog());
    EXPECT_EQ(sensor.readMemory(0x1000, 2), (std::vector<std::uint8_t>{0xFF, 0xFF}));
    const auto last = bus.lastRequest();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->command, 3);
    EXPECT_EQ(last->data, (std::vector<std::uint8_t>{0x10, 0x00, 0x01, 0xFF}));
}

// --- error log -------------------------------------------------------------------------------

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
    testing::Values(ReadFailureCase{"NoDescriptionFile", 0x04101000, accessCodeOfSensors, true,
                                    errorLogConfigMissing},
                    ReadFailureCase{"NoSectionForTheUid", 0x0badcafe, accessCodeOfSensors, false,
                                    errorLogSensorNotDescribed},
                    ReadFailureCase{"AccessCodeRefused", 0x04101001, 0x22222222, false,
                                    errorLogSensorNotIdentified}),
    [](const testing::TestParamInfo<ReadFailureCase> &row) { return std::string(row.param.name); });

TEST_F(ErrorLogOnSim, MissingOrDamagedFileLoadsNothing) {
    int status = 0;
    EXPECT_TRUE(loadErrorLogFile("nothing.qel", &status).empty());
    EXPECT_EQ(status, errorLogMissing);
    writeFile("bad.qel", std::string(300, 'x'));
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
    ASSERT_TRUE(waitFor(
        [&] {
            while (auto id = scan.found().takeFirst())
                found.push_back(*id);
            return found.size() == 2;
        },
        30s));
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

// --- firmware update -------------------------------------------------------------------------

class UpdateOnSim : public ModelOnSim {
public:
    static constexpr std::uint32_t imageSize = 256;

    void makeAndLoadBundle(const std::string &device = "KZRBL01",
                           const std::string &ui = "04101000,06101002",
                           const std::string &hex = demoHexText(imageSize)) {
        ASSERT_TRUE(makeBundle("update.qfu", {{"app.hex", hex, "2.0.0.0", device, ui, "app"}},
                               {{"application", {"app.hex"}}}));
        ASSERT_EQ(loadFirmwareBundle("update.qfu"), "");
        EXPECT_EQ(*bundlePath, "update.qfu");
    }

    // Runs one update on a worker as the window does and returns every line.
    std::vector<std::string> update(const std::string &image, bool force) {
        GUIProgress progress;
        progress.running = true;
        std::thread worker(updateFirmware, image, force, &progress);
        const bool ended = waitFor([&] { return !progress.running; }, 60s);
        worker.join();
        EXPECT_TRUE(ended);
        std::vector<std::string> lines;
        for (int i = 0; i < progress.messageCount(); ++i)
            lines.push_back(progress.message(i));
        return lines;
    }

    static void expectTimeLineLast(std::vector<std::string> &lines) {
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines.back().starts_with("Time passed: ") && lines.back().ends_with(" seconds"))
            << lines.back();
        lines.pop_back();
    }
};

TEST_F(UpdateOnSim, BundleImageIsProgrammedWithEveryLineInOrderThenRebooted) {
    sim::SimSensor &sensor = addSensor(3, 0x06101002);
    identify(3);
    makeAndLoadBundle();
    std::vector<std::string> lines = update("app.hex", false);
    expectTimeLineLast(lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"BL version: 0x105", "Sensor updates bytewise",
                                               "entering programming mode", "erasing memory",
                                               "chip erased", "setting auto increment",
                                               "========= SETUP COMPLETE =========", "uploading..",
                                               "Size: " + std::to_string(imageSize - 1),
                                               "upload finished", "leaving programming mode"}));

    MemoryImage expected;
    const std::string hex = demoHexText(imageSize);
    IntelHex parse(hex.c_str(), hex.size(), &expected, 0);
    std::vector<std::uint8_t> bytes(imageSize);
    expected.read(bytes.data(), imageSize, 0);
    EXPECT_EQ(sensor.bootloader().readFlash(0, imageSize), bytes);
    EXPECT_EQ(sensor.mode(), sim::SimSensor::Mode::Bootloader);

    EXPECT_TRUE(rebootSensor());
    EXPECT_EQ(sensor.mode(), sim::SimSensor::Mode::Application);
}

TEST_F(UpdateOnSim, ForcedUpdateUsesTheWaitingBootloaderWithoutCommand17) {
    sim::SimSensor &sensor = addSensor(3, 0x0badcafe); // its UID is in no "ui" text
    ASSERT_TRUE(openComPort(comPort));
    sensor.handleRequest({3, 17, {}}); // left in its bootloader by an earlier update
    makeAndLoadBundle();
    std::vector<std::string> lines = update("app.hex", true);
    expectTimeLineLast(lines);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "sensor gets force-flashed");
    EXPECT_EQ(lines[1], "BL version: 0x105");
    EXPECT_EQ(lines.back(), "leaving programming mode");
    EXPECT_EQ(bus.requestCount(), 0u); // no framed request, so no command 17
    EXPECT_EQ(sensor.bootloader().commands().front(), 'P');
}

TEST_F(UpdateOnSim, DemoBootloaderEntryThenForcedUpdateSucceeds) {
    sim::SimSensor &sensor = addSensor(3, 0x06101002);
    identify(3);
    makeAndLoadBundle();
    EXPECT_TRUE(demoEnterBootloader());
    EXPECT_EQ(sensor.mode(), sim::SimSensor::Mode::Bootloader);
    // The demonstration reads one byte of the two-byte version; the other one waits.
    ProtocolDriver &driver = ProtocolDriver::instance();
    ASSERT_TRUE(waitFor([&] { return driver.bytesAvailable() > 0; }, 5s));
    const std::uint64_t droppedBefore = driver.discardedBytes();

    std::vector<std::string> lines = update("app.hex", true);
    expectTimeLineLast(lines);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "sensor gets force-flashed");
    EXPECT_EQ(lines[1], "BL version: 0x105");
    EXPECT_EQ(lines.back(), "leaving programming mode");
    EXPECT_GE(driver.discardedBytes(), droppedBefore + 1);
    MemoryImage expected;
    const std::string hex = demoHexText(imageSize);
    IntelHex parse(hex.c_str(), hex.size(), &expected, 0);
    std::vector<std::uint8_t> bytes(imageSize);
    expected.read(bytes.data(), imageSize, 0);
    EXPECT_EQ(sensor.bootloader().readFlash(0, imageSize), bytes);
    EXPECT_TRUE(rebootSensor());
}

// One failure of the update: how it is arranged, and every line it reports before the time line.
struct UpdateFailureRow {
    const char *name;
    std::function<void(UpdateOnSim &, sim::SimSensor &)> arrange;
    const char *image;
    bool force;
    std::vector<std::string> lines;
    // Nothing the update sends gets an answer: its receive passes and reply waits run out, so
    // short ones will do.
    bool nothingAnswers = false;
};

// CTest lists a case by its row's name.
void PrintTo(const UpdateFailureRow &row, std::ostream *out) {
    *out << row.name;
}

class UpdateFailure : public UpdateOnSim, public testing::WithParamInterface<UpdateFailureRow> {
public:
    ModelTiming timing() const override {
        ModelTiming waits = UpdateOnSim::timing();
        if (GetParam().nothingAnswers)
            waits.access.replyWaitMs = runOutPassMs;
        return waits;
    }
};

TEST_P(UpdateFailure, ReportsItsLinesThenTheTimeLine) {
    const UpdateFailureRow &row = GetParam();
    const std::uint8_t node = 10;
    ASSERT_TRUE(openComPort(comPort));
    sim::SimSensor &sensor = addSensor(node, 0x06101002);
    sensorIdentity->clear();
    sensorIdentity->nodeId = std::to_string(node);
    ASSERT_TRUE(identifySensor());
    makeAndLoadBundle();
    row.arrange(*this, sensor);
    const std::uint64_t before = bus.bytesReceived();
    std::vector<std::string> lines;
    {
        const test::ScopedValue pass(readTimeoutMs,
                                     row.nothingAnswers ? runOutPassMs : readTimeoutMs.load());
        lines = update(row.image, row.force);
    }
    expectTimeLineLast(lines);
    if (std::string(row.name) == "ImageIsNoIntelHex") {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with("firmware image is not valid: ")) << lines[0];
        EXPECT_EQ(bus.bytesReceived(), before); // nothing sent: the sensor was not erased
    } else {
        EXPECT_EQ(lines, row.lines);
    }
    if (row.lines.empty()) {
        EXPECT_EQ(bus.bytesReceived(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UpdateFailure,
    testing::Values(
        UpdateFailureRow{
            "NoSuchImage", [](UpdateOnSim &, sim::SimSensor &) {}, "none.hex", false, {}},
        UpdateFailureRow{"UidNotInUi",
                         [](UpdateOnSim &fixture, sim::SimSensor &) {
                             fixture.makeAndLoadBundle("KZRBL01", "04101001");
                         },
                         "app.hex",
                         false,
                         {"fw file doesn't support connected sensor. ErrorCode 0x554944"}},
        UpdateFailureRow{"NoBootloaderSwitch",
                         [](UpdateOnSim &fixture, sim::SimSensor &) {
                             sim::Fault silent;
                             silent.kind = sim::FaultKind::Silent;
                             silent.command = 17;
                             fixture.bus.injectFault(silent);
                         },
                         "app.hex",
                         false,
                         {"unable to enter bootloader", "rebooting device"},
                         true},
        UpdateFailureRow{"ForcedWithoutBootloader",
                         [](UpdateOnSim &, sim::SimSensor &) {},
                         "app.hex",
                         true,
                         {"unable to find a connected sensor!"},
                         true},
        UpdateFailureRow{
            "OtherDevice",
            [](UpdateOnSim &fixture, sim::SimSensor &) { fixture.makeAndLoadBundle("OTHER01"); },
            "app.hex",
            false,
            {"BL version: 0x105", "Sensor updates bytewise",
             "fw file doesn't support connected sensor. ErrorCode 0x424C4944"}},
        UpdateFailureRow{
            "NoIdentifier",
            [](UpdateOnSim &, sim::SimSensor &s) {
                // Seven zero bytes read as no identifier, as missing ones do; those would each
                // wait out a reply.
                s.bootloader().setIdentifier(std::string(7, '\0'));
            },
            "app.hex",
            false,
            {"BL version: 0x105", "Sensor updates bytewise", "no sensor in bootloader mode found"}},
        UpdateFailureRow{
            "UploadFails",
            [](UpdateOnSim &, sim::SimSensor &s) { s.bootloader().failProgramming(4); },
            "app.hex",
            false,
            {"BL version: 0x105", "Sensor updates bytewise", "entering programming mode",
             "erasing memory", "chip erased", "setting auto increment",
             "========= SETUP COMPLETE =========", "uploading..",
             "Size: " + std::to_string(UpdateOnSim::imageSize - 1),
             "An error occured while updating", "=== DO NOT UNPLUG THE SENSOR AND TRY AGAIN ==="}},
        UpdateFailureRow{"ImageIsNoIntelHex",
                         [](UpdateOnSim &fixture, sim::SimSensor &) {
                             fixture.makeAndLoadBundle("KZRBL01", "06101002", ":10000000ZZ\n");
                         },
                         "app.hex",
                         false,
                         {}}),
    [](const testing::TestParamInfo<UpdateFailureRow> &row) {
        return std::string(row.param.name);
    });

TEST_F(UpdateOnSim, BundleLoadFailuresGiveTheirMessages) {
    writeFile("plain.qfu", "this is no archive");
    EXPECT_EQ(loadFirmwareBundle("plain.qfu"), "QFU file is out of date.");
    EXPECT_EQ(loadFirmwareBundle("missing.qfu"), "QFU file is out of date.");
    EXPECT_EQ(*bundlePath, "");

    // A plain (".zip") archive of a newer format.
    const std::string python = KZR_PYTHON;
    if (python.empty() || std::system(("'" + python +
                                       "' -c \"import zipfile; zipfile.ZipFile('newer.zip', 'w')"
                                       ".writestr('version.qmd', 'version=3')\"")
                                          .c_str()) != 0)
        GTEST_SKIP() << "python3 is needed to write the archive";
    EXPECT_EQ(loadFirmwareBundle("newer.zip"),
              "QFU handler is out of date.\nPlease update FLXN Configurator.");
    EXPECT_EQ(*bundlePath, "");
}

} // namespace
} // namespace kzr
