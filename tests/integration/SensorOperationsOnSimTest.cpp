// The sensor operations of the application model on the real port and driver against simulated
// sensors: the port, the node scan's loop, identification, node-ID change and the error log's
// erase. Identification and node-ID change also with one fault on the line: an answer lost, late,
// corrupted, duplicated or of the wrong length, a frame of another node, silence. Whatever the
// fault, an identification shows only what this sensor said and names what it could not read, and a
// node-ID change is done only when the sensor answers at its new ID.
#include "ModelOnSim.h"
#include "ScopedValue.h"
#include "WaitFor.h"
#include "app/IdentityGaps.h"
#include "app/ModelObjects.h"
#include "app/SensorOperations.h"
#include "link/ProtocolDriver.h"
#include "sim/FrameEncoder.h"
#include "sim/SimBus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kzr {

void PrintTo(const IdentityGaps &gaps, std::ostream *out) {
    *out << "{firmware " << gaps.firmwareVersion << ", serial " << gaps.serialNumber << ", item "
         << gaps.itemNumber << ", refused " << gaps.accessCodeRefused << ", no address for code "
         << gaps.noAccessCodeAddress << ", serial " << gaps.noSerialNumberAddress << ", item "
         << gaps.noItemNumberAddress << "}";
}

void PrintTo(NodeIdChange result, std::ostream *out) {
    constexpr const char *names[] = {
        "Done",         "SameId",  "NotStarted", "PortFailed",   "NoIdAddress", "DamagedIdAddress",
        "NotUnlocked",  "IdInUse", "IdGarbled",  "WriteRefused", "KeptOldId",   "NewIdMayStay",
        "MayShareNewId"};
    *out << names[static_cast<int>(result)];
}

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using sim::Fault;
using sim::FaultKind;
using test::ModelOnSim;
using test::waitFor;

constexpr std::uint8_t movedTo = 42;
// Receive passes: long where an answer must come in on a loaded machine, short for the
// exchanges a row means to fail, so that their attempts run out quickly.
constexpr std::int32_t answerPassMs = 1000;
constexpr std::int32_t lostPassMs = 250;
// Where nothing of a lost exchange ever comes (echo only, or silence), its passes only have to
// run out: the tool's own pass will do.
constexpr std::int32_t neverAnsweredPassMs = 100;

// Two sensors of family 1, where the shipped flash description has their addresses, with the
// shipped access code.
struct Sensor {
    std::uint8_t node;
    std::uint32_t uid;
    std::uint32_t firmware;
    std::uint32_t serial;
    std::uint32_t item;
    const char *uidText;
    const char *firmwareText;
    const char *serialText;
    const char *itemText;
};
constexpr Sensor identifiedBefore{3,         0x04101000, 0x01040200, 210345, 4012001, "0x04101000",
                                  "1.4.2.0", "210345",   "4012001"};
constexpr Sensor sensorUnderTest{5,         0x04101001,  0x02010003,
                                 123456,    4294967295u, "0x04101001",
                                 "2.1.0.3", "123456",    "4294967295"};
constexpr std::uint16_t serialAddress = 256;
constexpr std::uint16_t itemAddress = 260;

// An exchange a row means to fail: its command and, for memory requests, its address and the
// first byte written.
struct LostExchange {
    LostExchange(std::uint8_t ofCommand, std::optional<std::uint16_t> atAddress = std::nullopt,
                 std::optional<std::uint8_t> writing = std::nullopt)
        : command(ofCommand), address(atAddress), value(writing) {}

    std::uint8_t command;
    std::optional<std::uint16_t> address;
    std::optional<std::uint8_t> value;
    // Only the first so many requests that match are lost (0: all of them): the next attempt
    // must come through.
    unsigned onlyTheFirst = 0;
    unsigned matched = 0;
};

// The first attempt of the command is lost (its answer never comes or comes broken), the next
// one answered.
LostExchange firstAttemptOf(std::uint8_t command) {
    LostExchange exchange(command);
    exchange.onlyTheFirst = 1;
    return exchange;
}

// The first `count` requests of the command are lost, the next one answered.
LostExchange firstAttemptsOf(std::uint8_t command, unsigned count) {
    LostExchange exchange(command);
    exchange.onlyTheFirst = count;
    return exchange;
}

std::vector<LostExchange> lostExchanges;
std::int32_t lostExchangePassMs = lostPassMs;
// A node-ID change asks the new ID for a UID before it writes anything. Where nobody answers
// there, or where an answer comes late, those requests get the tool's own receive pass: the
// probe's requests are that far apart, as the attempts of a UID read are.
bool toolsPassBeforeTheWrite = false;
constexpr std::int32_t toolsPassMs = 100;
// On a line without echo, the answer to a memory write, to 13 or to 12 repeats the request and
// looks like its echo: the driver takes it once a further pass has brought nothing else. That
// pass always runs out, and the answer itself still has two passes to come in.
bool lineWithoutEcho = false;
constexpr std::int32_t afterRepeatedRequestPassMs = 250;

bool answerRepeatsTheRequest(std::uint8_t command) {
    return command == 3 || command == 13 || command == 12;
}

// The driver tells its message-text callback every request it sends (command, then data), before
// it reads the answer: that read gets the pass of its row. It tells each answer it takes as well;
// a lost exchange has none.
std::int32_t passForRequest(const std::uint8_t *message, char * /*text*/) {
    const auto address = static_cast<std::uint16_t>(message[1] << 8 | message[2]);
    bool lost = false;
    for (LostExchange &e : lostExchanges) {
        const bool matches = e.command == message[0] && (!e.address || *e.address == address) &&
                             (!e.value || *e.value == message[4]);
        if (matches && (e.onlyTheFirst == 0 || e.matched++ < e.onlyTheFirst))
            lost = true;
    }
    if (message[0] == 3)
        toolsPassBeforeTheWrite = false;
    const bool toolsPass = message[0] == 1 && toolsPassBeforeTheWrite;
    const bool repeated = lineWithoutEcho && answerRepeatsTheRequest(message[0]);
    readTimeoutMs = toolsPass  ? toolsPassMs
                    : lost     ? lostExchangePassMs
                    : repeated ? afterRepeatedRequestPassMs
                               : answerPassMs;
    return 0;
}

Fault faultOf(FaultKind kind, std::uint8_t command, unsigned count = 1,
              std::uint8_t node = sensorUnderTest.node) {
    Fault fault;
    fault.kind = kind;
    fault.command = command;
    fault.count = count;
    fault.node = node;
    return fault;
}

Fault late(std::uint8_t command, std::chrono::milliseconds delay) {
    Fault fault = faultOf(FaultKind::LateAnswer, command);
    fault.delay = delay;
    return fault;
}

Fault late(std::uint8_t command, std::chrono::milliseconds delay, unsigned count,
           std::uint8_t node) {
    Fault fault = faultOf(FaultKind::LateAnswer, command, count, node);
    fault.delay = delay;
    return fault;
}

Fault corrupted(std::uint8_t command, unsigned count = 1,
                std::uint8_t node = sensorUnderTest.node) {
    Fault fault = faultOf(FaultKind::CorruptAnswerByte, command, count, node);
    fault.position = 4; // the first data byte, or the sum of an answer without data
    return fault;
}

// In place of the answer to the node: these frames of the node, one after the other.
Fault answeredAt(std::uint8_t node, std::uint8_t command, const std::vector<Bytes> &dataOfFrames,
                 unsigned count = 1) {
    Fault fault = faultOf(FaultKind::ScriptedAnswer, command, count, node);
    for (const Bytes &data : dataOfFrames) {
        Bytes payload{node, command};
        payload.insert(payload.end(), data.begin(), data.end());
        const Bytes frame = sim::encodeFrame(payload);
        fault.bytes.insert(fault.bytes.end(), frame.begin(), frame.end());
    }
    return fault;
}

// In place of the answer: these frames of the sensor under test, one after the other.
Fault answeredWith(std::uint8_t command, const std::vector<Bytes> &dataOfFrames,
                   unsigned count = 1) {
    return answeredAt(sensorUnderTest.node, command, dataOfFrames, count);
}

// Ahead of the echo of each of the node's requests of the command: a frame of the node with the
// command and these data, as an earlier exchange's answer arriving late would be.
Fault frameBeforeTheEcho(std::uint8_t node, std::uint8_t command, const Bytes &data) {
    Fault fault = faultOf(FaultKind::FrameBeforeEcho, command, ProtocolDriver::attempts, node);
    Bytes payload{node, command};
    payload.insert(payload.end(), data.begin(), data.end());
    fault.bytes = sim::encodeFrame(payload);
    return fault;
}

Bytes littleEndian(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

Bytes uidAnswerOf(std::uint32_t uid) {
    Bytes data{0x01};
    const Bytes bytes = littleEndian(uid);
    data.insert(data.end(), bytes.begin(), bytes.end());
    return data;
}

Bytes memoryAnswer(std::uint16_t address, std::uint32_t value) {
    Bytes data{static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address), 4};
    const Bytes bytes = littleEndian(value);
    data.insert(data.end(), bytes.begin(), bytes.end());
    return data;
}

// A table's rows are named by their `name`, in failures and in the test names.
template <typename Row>
requires requires(const Row &row) {
    row.name;
}
void PrintTo(const Row &row, std::ostream *out) {
    *out << row.name;
}

template <typename Row> std::string rowName(const testing::TestParamInfo<Row> &row) {
    return row.param.name;
}

// The model in a working folder as the tool is installed in, the port open, the two sensors on
// the bus.
class SensorOperationsOnSim : public ModelOnSim {
protected:
    void SetUp() override {
        ModelOnSim::SetUp();
        ASSERT_TRUE(openComPort(comPort));
        ProtocolDriver::instance().setMessageTextCallback(passForRequest);
        addSensor(identifiedBefore);
        addSensor(sensorUnderTest);
    }

    void TearDown() override {
        ProtocolDriver::instance().setMessageTextCallback(nullptr);
        lostExchanges.clear();
        lostExchangePassMs = lostPassMs;
        toolsPassBeforeTheWrite = false;
        lineWithoutEcho = false;
        ModelOnSim::TearDown();
    }

    std::optional<std::int32_t> receivePassMs() const override { return answerPassMs; }

    sim::SimSensor &
    addSensor(const Sensor &sensor, std::optional<std::uint32_t> accessCode = 0x4B5A5201,
              sim::SimBus::NodeSharing sharing = sim::SimBus::NodeSharing::Refused) {
        sim::SensorConfig config;
        config.nodeId = sensor.node;
        config.uid = sensor.uid;
        config.firmwareVersion = sensor.firmware;
        config.serialNumber = sensor.serial;
        config.itemNumber = sensor.item;
        config.accessCode = accessCode;
        return bus.addSensor(config, sharing);
    }

    // Identifies the sensor on a clean line and checks that every text is its own.
    void identifyCleanly(const Sensor &sensor) {
        sensorIdentity->nodeId = std::to_string(sensor.node);
        IdentityGaps gaps;
        ASSERT_TRUE(identifySensor(gaps));
        EXPECT_EQ(gaps, IdentityGaps{});
        EXPECT_EQ(sensorIdentity->uid, sensor.uidText);
        EXPECT_EQ(sensorIdentity->firmwareVersion, sensor.firmwareText);
        EXPECT_EQ(sensorIdentity->serialNumber, sensor.serialText);
        EXPECT_EQ(sensorIdentity->itemNumber, sensor.itemText);
    }

    // The row's faults on the line and the passes of its lost exchanges, from now on.
    void arrange(const std::vector<Fault> &faults, const std::vector<LostExchange> &lost) {
        for (const Fault &fault : faults)
            bus.injectFault(fault);
        lostExchanges = lost;
        const bool nothingComes = std::all_of(faults.begin(), faults.end(), [](const Fault &fault) {
            return fault.kind == FaultKind::EchoOnly || fault.kind == FaultKind::Silent;
        });
        lostExchangePassMs = nothingComes ? neverAnsweredPassMs : lostPassMs;
    }
};

// --- port and node scan --------------------------------------------------------------------------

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
    const WorkerRun scan = runWorker(scanComPorts);
    ASSERT_TRUE(scan.ended);
    EXPECT_EQ(scan.lines, std::vector<std::string>{"COM5"});
    EXPECT_TRUE(openComPort(comPort)); // the scan closed it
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

// --- identification --------------------------------------------------------------------------

struct IdentityCase {
    const char *name;
    std::uint32_t uid;
    const char *text;
    std::uint8_t family;
};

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
                         rowName<IdentityCase>);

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

// The bus of the test that runs, for a pass rule that looks at the faults it still holds.
const sim::SimBus *busOfTest = nullptr;

// While both faults are queued, each UID request is answered a byte short: the answer is set
// aside and its pass runs out, so a short one will do. The zero UIDs after it must come in.
std::int32_t shortPassWhileAnsweredAByteShort(const std::uint8_t * /*message*/, char * /*text*/) {
    readTimeoutMs = busOfTest->pendingFaults() > 1 ? lostPassMs : answerPassMs;
    return 0;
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
    busOfTest = &bus;
    ProtocolDriver::instance().setMessageTextCallback(shortPassWhileAnsweredAByteShort);
    sensorIdentity->nodeId = "5";
    const bool identified = identifySensor();
    ProtocolDriver::instance().setMessageTextCallback(nullptr);
    ASSERT_TRUE(identified);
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
        EXPECT_EQ(changeNodeId(7), NodeIdChange::NotStarted);
        EXPECT_FALSE(deleteErrorLog());
    }
}

enum class Outcome {
    Identified, // with exactly the row's gaps
    NoSensor,   // no UID came
};

struct IdentifyRow {
    const char *name;
    std::vector<Fault> faults;
    std::vector<LostExchange> lost;
    Outcome outcome;
    IdentityGaps gaps;
    unsigned baud = 0; // line pacing: a doubled answer then comes a while after the first
    // What a node-ID change to movedTo then comes to, sending nothing; none: no change is tried.
    std::optional<NodeIdChange> change = std::nullopt;
};

class IdentificationWithOneFault : public SensorOperationsOnSim,
                                   public testing::WithParamInterface<IdentifyRow> {};

// A text of the sensor under test, or empty and named as not read.
void expectOwnOrNamed(const std::string &text, const char *own, bool named, const char *field) {
    if (named)
        EXPECT_EQ(text, "") << field << " not read, yet shown";
    else
        EXPECT_EQ(text, own) << field;
}

TEST_P(IdentificationWithOneFault, ShowsOnlyThisSensorsTextsAndNamesWhatItCouldNotRead) {
    const IdentifyRow &row = GetParam();
    ASSERT_NO_FATAL_FAILURE(identifyCleanly(identifiedBefore));

    arrange(row.faults, row.lost);
    bus.setBaud(row.baud);
    sensorIdentity->nodeId = std::to_string(sensorUnderTest.node);
    IdentityGaps gaps;
    const bool identified = identifySensor(gaps);

    const SensorIdentity &identity = *sensorIdentity;
    EXPECT_EQ(identity.nodeId, "5");
    EXPECT_EQ(identified, row.outcome != Outcome::NoSensor);
    if (identified) {
        EXPECT_EQ(identity.uid, sensorUnderTest.uidText);
        expectOwnOrNamed(identity.firmwareVersion, sensorUnderTest.firmwareText,
                         gaps.firmwareVersion, "firmware version");
        expectOwnOrNamed(identity.serialNumber, sensorUnderTest.serialText, gaps.serialNumber,
                         "serial number");
        expectOwnOrNamed(identity.itemNumber, sensorUnderTest.itemText, gaps.itemNumber,
                         "item number");
        EXPECT_FALSE(gaps.accessCodeRefused);
    } else {
        for (const std::string *text : {&identity.uid, &identity.firmwareVersion,
                                        &identity.serialNumber, &identity.itemNumber})
            EXPECT_EQ(*text, "") << "a text of the sensor identified before";
        EXPECT_EQ(sensorFamily, 0);
    }
    if (row.outcome == Outcome::Identified) {
        EXPECT_EQ(gaps, row.gaps);
    }
    if (row.change) {
        const std::size_t before = bus.requestCount();
        EXPECT_EQ(changeNodeId(movedTo), *row.change);
        EXPECT_EQ(bus.requestCount(), before) << "nothing is sent";
        const sim::SimSensor *sensor = bus.sensorAt(sensorUnderTest.node);
        ASSERT_NE(sensor, nullptr);
        EXPECT_EQ(sensor->readMemory(sensor->layout().nodeId, 1), Bytes{sensorUnderTest.node});
    }
}

constexpr IdentityGaps complete{};
constexpr IdentityGaps noFirmware{.firmwareVersion = true};
constexpr IdentityGaps noSerial{.serialNumber = true};
constexpr IdentityGaps noItem{.itemNumber = true};
constexpr IdentityGaps nothingRead{
    .firmwareVersion = true, .serialNumber = true, .itemNumber = true};

const Bytes firmwareAnswer = littleEndian(sensorUnderTest.firmware);
const Bytes otherFirmwareAnswer = littleEndian(identifiedBefore.firmware);
const Bytes serialAnswer = memoryAnswer(serialAddress, sensorUnderTest.serial);

INSTANTIATE_TEST_SUITE_P(
    Faults, IdentificationWithOneFault,
    testing::Values(
        IdentifyRow{"CleanLine", {}, {}, Outcome::Identified, complete},
        IdentifyRow{"UidAnswerLost",
                    {faultOf(FaultKind::EchoOnly, 1)},
                    {firstAttemptOf(1)},
                    Outcome::Identified,
                    complete},
        IdentifyRow{"UidAnswerCorrupted",
                    {corrupted(1)},
                    {firstAttemptOf(1)},
                    Outcome::Identified,
                    complete},
        IdentifyRow{"UidAnswerLate", {late(1, 1500ms)}, {}, Outcome::Identified, complete},
        // On a line that has echoed, frames ahead of a request's echo answer earlier exchanges.
        IdentifyRow{
            "UidFrameBeforeTheEcho",
            {frameBeforeTheEcho(sensorUnderTest.node, 1, uidAnswerOf(identifiedBefore.uid))},
            {},
            Outcome::Identified,
            complete},
        IdentifyRow{"FirmwareFrameBeforeTheEcho",
                    {frameBeforeTheEcho(sensorUnderTest.node, 14, otherFirmwareAnswer)},
                    {},
                    Outcome::Identified,
                    complete},
        IdentifyRow{"UidNeverAnswered",
                    {faultOf(FaultKind::EchoOnly, 1, 1000)},
                    {{1}},
                    Outcome::NoSensor,
                    complete},
        IdentifyRow{"AccessCodeAnswerLost",
                    {faultOf(FaultKind::EchoOnly, 3)},
                    {firstAttemptOf(3)},
                    Outcome::Identified,
                    complete},
        // The sensor stays locked: a node-ID change would be refused, and is not tried.
        IdentifyRow{"AccessCodeNeverAnswered",
                    {faultOf(FaultKind::EchoOnly, 3, 3)},
                    {{3}},
                    Outcome::Identified,
                    nothingRead,
                    0,
                    NodeIdChange::NotUnlocked},
        IdentifyRow{"FirmwareAnswerLost",
                    {faultOf(FaultKind::EchoOnly, 14)},
                    {firstAttemptOf(14)},
                    Outcome::Identified,
                    complete},
        IdentifyRow{"FirmwareAnswerCorrupted",
                    {corrupted(14)},
                    {firstAttemptOf(14)},
                    Outcome::Identified,
                    complete},
        IdentifyRow{"FirmwareAnswerShort",
                    {faultOf(FaultKind::WrongDataLength, 14, 3)},
                    {{14}},
                    Outcome::Identified,
                    noFirmware},
        IdentifyRow{"FirmwareAnswerLate", {late(14, 1500ms)}, {}, Outcome::Identified, complete},
        IdentifyRow{"FirmwareAnswerDoubled",
                    {answeredWith(14, {firmwareAnswer, firmwareAnswer})},
                    {},
                    Outcome::Identified,
                    complete},
        IdentifyRow{"SilentFromFirmwareOn",
                    {faultOf(FaultKind::Silent, 14, 3), faultOf(FaultKind::Silent, 2, 6)},
                    {{14}, {2}},
                    Outcome::Identified,
                    nothingRead},
        IdentifyRow{"SerialAnswerLost",
                    {faultOf(FaultKind::EchoOnly, 2)},
                    {firstAttemptOf(2)},
                    Outcome::Identified,
                    complete},
        IdentifyRow{"SerialNeverAnswered",
                    {faultOf(FaultKind::EchoOnly, 2, 3)},
                    {{2, serialAddress}},
                    Outcome::Identified,
                    noSerial},
        IdentifyRow{"SerialAnswerLate", {late(2, 1500ms)}, {}, Outcome::Identified, complete},
        IdentifyRow{"SerialAnswerDoubled",
                    {answeredWith(2, {serialAnswer, serialAnswer})},
                    {},
                    Outcome::Identified,
                    complete},
        // The answer again after 40 idle bytes on the paced line, once the item number's request
        // has gone out: a stale answer is no answer to a later request, though it has its
        // command and first data byte.
        IdentifyRow{"SerialAnswerDoubledLater",
                    {[] {
                        Fault fault = answeredWith(2, {serialAnswer});
                        fault.bytes.insert(fault.bytes.end(), 40, 0x00);
                        const Fault again = answeredWith(2, {serialAnswer});
                        fault.bytes.insert(fault.bytes.end(), again.bytes.begin(),
                                           again.bytes.end());
                        return fault;
                    }()},
                    {},
                    Outcome::Identified,
                    complete,
                    38400},
        // The serial number's request is answered as the sensor would; the item number's never.
        IdentifyRow{"ItemNeverAnswered",
                    {answeredWith(2, {serialAnswer}), answeredWith(2, {}, 3)},
                    {{2, itemAddress}},
                    Outcome::Identified,
                    noItem},
        IdentifyRow{"FramesOfTheFirstSensorsNodeBetween",
                    {[] {
                        Fault fault = faultOf(FaultKind::ForeignFrameFirst, 0, 100);
                        fault.command.reset();
                        fault.foreignNode = identifiedBefore.node;
                        return fault;
                    }()},
                    {},
                    Outcome::Identified,
                    complete}),
    rowName<IdentifyRow>);

// Serial number, item number and firmware version stay empty by design where nothing was tried;
// a sensor that refuses the access code leaves all three unread, and says so.
struct AccessCodeRow {
    const char *name;
    bool codeInSettings;
    std::uint32_t uid;
    std::optional<std::uint32_t> sensorCode;
    IdentityGaps gaps;
    // What a node-ID change to movedTo then comes to; the sensor keeps its node ID.
    NodeIdChange change;
    // The requests of the change: none where it is not tried; where it is, the UID requests of
    // the free check and the write of the new ID, which a locked sensor refuses.
    bool changeSendsTheWrite = false;
};

class IdentificationAndAccessCode : public SensorOperationsOnSim,
                                    public testing::WithParamInterface<AccessCodeRow> {};

TEST_P(IdentificationAndAccessCode, NamesAGapOnlyWhereAReadWasTried) {
    const AccessCodeRow &row = GetParam();
    ASSERT_NO_FATAL_FAILURE(identifyCleanly(identifiedBefore));
    if (!row.codeInSettings) {
        std::string settings = shippedSettings();
        const std::size_t line = settings.find("\naccesscode");
        ASSERT_NE(line, std::string::npos);
        settings.insert(line + 1, ";");
        startModel(settings);
        // What the earlier sensor left in the record, had the model lived on.
        sensorIdentity->firmwareVersion = identifiedBefore.firmwareText;
        sensorIdentity->serialNumber = identifiedBefore.serialText;
        sensorIdentity->itemNumber = identifiedBefore.itemText;
    }
    Sensor other = sensorUnderTest;
    other.node = 7;
    other.uid = row.uid;
    addSensor(other, row.sensorCode);

    sensorIdentity->nodeId = "7";
    IdentityGaps gaps;
    ASSERT_TRUE(identifySensor(gaps));
    EXPECT_EQ(gaps, row.gaps);
    EXPECT_FALSE(sensorIdentity->uid.empty());
    EXPECT_EQ(sensorIdentity->firmwareVersion, "");
    EXPECT_EQ(sensorIdentity->serialNumber, "");
    EXPECT_EQ(sensorIdentity->itemNumber, "");

    const std::size_t before = bus.requestCount();
    toolsPassBeforeTheWrite = true; // nobody is at the new ID: the free check runs out
    EXPECT_EQ(changeNodeId(movedTo), row.change);
    const std::vector<sim::RequestRecord> requests = bus.requests();
    using Sent = std::vector<std::pair<int, int>>; // node, command
    Sent sent;
    for (std::size_t i = before; i < requests.size(); ++i)
        sent.emplace_back(requests[i].node, requests[i].command);
    const Sent freeCheckAndWrite{{movedTo, 1}, {movedTo, 1}, {movedTo, 1}, {7, 3}};
    EXPECT_EQ(sent, row.changeSendsTheWrite ? freeCheckAndWrite : Sent{})
        << "nothing put back where nothing changed";
    const sim::SimSensor *sensor = bus.sensorAt(7);
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->readMemory(sensor->layout().nodeId, 1), Bytes{7});
    EXPECT_EQ(sensor->nodeIdAtNextStart(), 7);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, IdentificationAndAccessCode,
    testing::Values(
        // Nothing unlocked the sensor: it refuses the new ID, which is all the change sends.
        AccessCodeRow{"NoAccessCodeSetting",
                      false,
                      0x04101001,
                      0x4B5A5201,
                      {},
                      NodeIdChange::WriteRefused,
                      true},
        AccessCodeRow{
            "TypeWithoutDescription", true, 0x0badcafe, 0x4B5A5201, {}, NodeIdChange::NoIdAddress},
        AccessCodeRow{"CodeRefused",
                      true,
                      0x04101001,
                      0x11111111,
                      {.firmwareVersion = true,
                       .serialNumber = true,
                       .itemNumber = true,
                       .accessCodeRefused = true},
                      NodeIdChange::NotUnlocked}),
    rowName<AccessCodeRow>);

// --- a damaged flash description -----------------------------------------------------------------

// The sensor under test's type with one address of the shipped flash description changed or left
// out. A value that memory requests (16 bits of address) cannot reach with the field's bytes is
// damaged: nothing is sent for it, so no request goes to the value cut to 16 bits, the sensor's
// memory stays as it was, and the identification names the field.
struct DamagedAddressRow {
    const char *name;
    const char *key;
    std::optional<std::string> value; // none: the key is left out
    IdentityGaps gaps;
    // The identification's memory requests, in order: command, and the address on the line.
    std::vector<std::pair<std::uint8_t, std::uint16_t>> memoryRequests;
    // What a node-ID change to movedTo then comes to; none: no change is tried.
    std::optional<NodeIdChange> change = std::nullopt;
};

// The first address whose byte differs; none when the memory is the same.
std::optional<std::size_t> firstChange(const Bytes &before, const Bytes &after) {
    const auto [at, unused] =
        std::mismatch(before.begin(), before.end(), after.begin(), after.end());
    if (at == before.end() && before.size() == after.size())
        return std::nullopt;
    return static_cast<std::size_t>(at - before.begin());
}

class DamagedFlashDescription : public SensorOperationsOnSim,
                                public testing::WithParamInterface<DamagedAddressRow> {};

TEST_P(DamagedFlashDescription, SendsNothingForTheFieldAndNamesIt) {
    const DamagedAddressRow &row = GetParam();
    changeDescription("kzrprog_flash.ini", sensorUnderTest.uidText, row.key, row.value);
    startModel(shippedSettings());
    const sim::SimSensor *sensor = bus.sensorAt(sensorUnderTest.node);
    ASSERT_NE(sensor, nullptr);
    const Bytes memoryBefore = sensor->readMemory(0, sim::SimSensor::memorySize);
    bus.clearRequests();

    sensorIdentity->nodeId = std::to_string(sensorUnderTest.node);
    IdentityGaps gaps;
    ASSERT_TRUE(identifySensor(gaps));
    EXPECT_EQ(gaps, row.gaps);
    EXPECT_EQ(sensorIdentity->uid, sensorUnderTest.uidText);
    EXPECT_EQ(sensorIdentity->firmwareVersion,
              row.gaps.firmwareVersion ? "" : sensorUnderTest.firmwareText);
    EXPECT_EQ(sensorIdentity->serialNumber,
              row.gaps.serialNumber ? "" : sensorUnderTest.serialText);
    EXPECT_EQ(sensorIdentity->itemNumber, row.gaps.itemNumber ? "" : sensorUnderTest.itemText);
    std::vector<std::pair<std::uint8_t, std::uint16_t>> memoryRequests;
    for (const sim::RequestRecord &request : bus.requests()) {
        if (request.command == 2 || request.command == 3)
            memoryRequests.emplace_back(
                request.command,
                static_cast<std::uint16_t>(request.data.at(0) << 8 | request.data.at(1)));
    }
    EXPECT_EQ(memoryRequests, row.memoryRequests);

    if (row.change) {
        const std::size_t before = bus.requestCount();
        EXPECT_EQ(changeNodeId(movedTo), *row.change);
        EXPECT_EQ(bus.requestCount(), before) << "nothing is sent";
        EXPECT_EQ(sensor->nodeId(), sensorUnderTest.node);
    }
    EXPECT_EQ(firstChange(memoryBefore, sensor->readMemory(0, sim::SimSensor::memorySize)),
              std::nullopt);
}

constexpr std::uint16_t accessCodeAddress = 0;
const IdentityGaps noSerialAddress{.serialNumber = true, .noSerialNumberAddress = true};
const IdentityGaps noItemAddress{.itemNumber = true, .noItemNumberAddress = true};
const IdentityGaps noAccessCodeAddress{
    .firmwareVersion = true, .serialNumber = true, .itemNumber = true, .noAccessCodeAddress = true};
// The access code, then the item number's read: nothing for the serial number.
const std::vector<std::pair<std::uint8_t, std::uint16_t>> withoutSerialRead{{3, accessCodeAddress},
                                                                            {2, itemAddress}};
const std::vector<std::pair<std::uint8_t, std::uint16_t>> everyRead{
    {3, accessCodeAddress}, {2, serialAddress}, {2, itemAddress}};

INSTANTIATE_TEST_SUITE_P(
    Values, DamagedFlashDescription,
    testing::Values(
        // 0x10100: cut to 16 bits it is the serial number's own place, 0x0100.
        DamagedAddressRow{"SerialPast16Bits", "serialnumaddr", "65792", noSerialAddress,
                          withoutSerialRead},
        DamagedAddressRow{"SerialCrossesTheEnd", "serialnumaddr", "65533", noSerialAddress,
                          withoutSerialRead},
        DamagedAddressRow{"SerialNegative", "serialnumaddr", "-256", noSerialAddress,
                          withoutSerialRead},
        DamagedAddressRow{"SerialMissing", "serialnumaddr", std::nullopt, noSerialAddress,
                          withoutSerialRead},
        // By its leading digits 0x100 is address 0, where this type takes its access code.
        DamagedAddressRow{"SerialHexadecimal", "serialnumaddr", "0x100", noSerialAddress,
                          withoutSerialRead},
        DamagedAddressRow{"ItemPast32Bits",
                          "itemnumaddr",
                          "4294967556",
                          noItemAddress,
                          {{3, accessCodeAddress}, {2, serialAddress}}},
        // Cut to 16 bits, 65536 is address 0, where this type takes its access code.
        // Without the access code's address the sensor stays locked: no node-ID change either.
        DamagedAddressRow{"AccessCodePast16Bits",
                          "passwordaddr",
                          "65536",
                          noAccessCodeAddress,
                          {},
                          NodeIdChange::NotUnlocked},
        DamagedAddressRow{
            "AccessCodeCrossesTheEnd", "passwordaddr", "65534", noAccessCodeAddress, {}},
        DamagedAddressRow{"AccessCodeNoNumber", "passwordaddr", "zero", noAccessCodeAddress, {}},
        DamagedAddressRow{"AccessCodeHexadecimal",
                          "passwordaddr",
                          "0x0",
                          noAccessCodeAddress,
                          {},
                          NodeIdChange::NotUnlocked},
        DamagedAddressRow{"AccessCodeMissing",
                          "passwordaddr",
                          std::nullopt,
                          noAccessCodeAddress,
                          {},
                          NodeIdChange::NotUnlocked},
        // 0x10100 cut to 16 bits is the low byte of the serial number.
        DamagedAddressRow{"NodeIdPast16Bits",
                          "deviceidaddr",
                          "65792",
                          {},
                          everyRead,
                          NodeIdChange::DamagedIdAddress},
        DamagedAddressRow{"NodeIdJustPast0xFFFF",
                          "deviceidaddr",
                          "65536",
                          {},
                          everyRead,
                          NodeIdChange::DamagedIdAddress},
        DamagedAddressRow{
            "NodeIdNegative", "deviceidaddr", "-1", {}, everyRead, NodeIdChange::DamagedIdAddress},
        // By its leading digits 0x108 would be address 0, the access code's place; 264abc and
        // 264.5 would be 264.
        DamagedAddressRow{"NodeIdHexadecimal",
                          "deviceidaddr",
                          "0x108",
                          {},
                          everyRead,
                          NodeIdChange::DamagedIdAddress},
        DamagedAddressRow{"NodeIdTrailingLetters",
                          "deviceidaddr",
                          "264abc",
                          {},
                          everyRead,
                          NodeIdChange::DamagedIdAddress},
        DamagedAddressRow{"NodeIdFraction",
                          "deviceidaddr",
                          "264.5",
                          {},
                          everyRead,
                          NodeIdChange::DamagedIdAddress},
        DamagedAddressRow{"NodeIdMissing",
                          "deviceidaddr",
                          std::nullopt,
                          {},
                          everyRead,
                          NodeIdChange::NoIdAddress}),
    rowName<DamagedAddressRow>);

// --- node-ID change ----------------------------------------------------------------------------

// While it lives, the UID requests before the next write get the tool's own pass (the probe of a
// free ID, whose passes run out) and every other request the long one.
class FreeIdProbePasses {
public:
    FreeIdProbePasses() {
        toolsPassBeforeTheWrite = true;
        ProtocolDriver::instance().setMessageTextCallback(passForRequest);
    }
    ~FreeIdProbePasses() {
        ProtocolDriver::instance().setMessageTextCallback(nullptr);
        toolsPassBeforeTheWrite = false;
        readTimeoutMs = answerPassMs;
    }
    FreeIdProbePasses(const FreeIdProbePasses &) = delete;
    FreeIdProbePasses &operator=(const FreeIdProbePasses &) = delete;
};

// The sensor is looked for at its new ID as the identification found it: UID, then the access
// code and the serial number.
TEST_F(ModelOnSim, NodeIdChangeMovesTheSensor) {
    sim::SimSensor &sensor = addSensor(3, 0x04101000);
    identify(3);
    EXPECT_EQ(changeNodeId(0), NodeIdChange::NotStarted);
    EXPECT_EQ(changeNodeId(256), NodeIdChange::NotStarted);
    bus.clearRequests();
    {
        const FreeIdProbePasses passes;
        EXPECT_EQ(changeNodeId(42), NodeIdChange::Done);
    }
    EXPECT_EQ(sensor.nodeId(), 42);
    EXPECT_EQ(sensor.nodeIdAtNextStart(), 42);
    std::vector<std::pair<int, int>> sent; // node, command
    for (const sim::RequestRecord &request : bus.requests())
        sent.emplace_back(request.node, request.command);
    const std::vector<std::pair<int, int>> expected{{42, 1}, {42, 1}, {42, 1}, {3, 3}, {3, 13},
                                                    {3, 12}, {42, 1}, {42, 3}, {42, 2}};
    EXPECT_EQ(sent, expected);
    const auto last = bus.lastRequest();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->data, (std::vector<std::uint8_t>{0x01, 0x00, 0x04})) << "the serial number";
    std::uint32_t uid = 0;
    EXPECT_EQ(sensorAccess->readUid(42, uid), 0);
    EXPECT_EQ(uid, 0x04101000u);
}

// Where the identification could read no serial number (no access code setting), the UID alone
// tells the sensor at its new ID.
TEST_F(ModelOnSim, NodeIdChangeOfASensorWithoutSerialNumberLooksForItsUid) {
    std::string settings = shippedSettings();
    const std::size_t line = settings.find("\naccesscode");
    ASSERT_NE(line, std::string::npos);
    settings.insert(line + 1, ";");
    startModel(settings);
    sim::SimSensor &sensor = addSensor(3, 0x04101000, std::nullopt); // memory never locked
    identify(3);
    ASSERT_EQ(sensorIdentity->serialNumber, "");
    bus.clearRequests();
    {
        const FreeIdProbePasses passes;
        EXPECT_EQ(changeNodeId(42), NodeIdChange::Done);
    }
    EXPECT_EQ(sensor.nodeId(), 42);
    const auto last = bus.lastRequest();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->node, 42);
    EXPECT_EQ(last->command, 1);
}

// Without echo the memory write's answer repeats its request: the change and the check before it
// still tell this sensor's answers from another's.
TEST_F(SensorOperationsOnSim, NodeIdChangeOnALineWithoutEchoGoesOnlyOntoAFreeId) {
    bus.setEcho(false);
    lineWithoutEcho = true;
    const sim::SimSensor *sensor = bus.sensorAt(sensorUnderTest.node);
    ASSERT_NE(sensor, nullptr);
    Sensor atNine = identifiedBefore;
    atNine.node = 9;
    const sim::SimSensor &occupant = addSensor(atNine);
    ASSERT_NO_FATAL_FAILURE(identifyCleanly(sensorUnderTest));
    const std::size_t before = bus.requestCount();
    EXPECT_EQ(changeNodeId(9), NodeIdChange::IdInUse);
    const std::vector<sim::RequestRecord> requests = bus.requests();
    EXPECT_TRUE(std::all_of(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end(),
                            [](const sim::RequestRecord &r) { return r.command == 1; }));
    EXPECT_EQ(sensor->nodeId(), sensorUnderTest.node);
    EXPECT_EQ(occupant.nodeId(), 9);

    toolsPassBeforeTheWrite = true; // nobody is at 42: the probe's requests run out
    EXPECT_EQ(changeNodeId(movedTo), NodeIdChange::Done);
    EXPECT_EQ(sensor->nodeId(), movedTo);
    EXPECT_EQ(sensor->readMemory(sensor->layout().nodeId, 1), Bytes{movedTo});
    EXPECT_EQ(occupant.nodeId(), 9);
}

// The adapter is pulled after the identification: the free check's first request does not go
// out, so nothing reached the sensor, and the change says that the port failed.
TEST_F(SensorOperationsOnSim, NodeIdChangeOnAPortThatTakesNoRequestSaysSo) {
    ASSERT_NO_FATAL_FAILURE(identifyCleanly(sensorUnderTest));
    const std::size_t before = bus.requestCount();
    bus.hangUp();
    EXPECT_EQ(changeNodeId(movedTo), NodeIdChange::PortFailed);
    EXPECT_EQ(bus.requestCount(), before);
    const sim::SimSensor *sensor = bus.sensorAt(sensorUnderTest.node);
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->readMemory(sensor->layout().nodeId, 1), Bytes{sensorUnderTest.node});
}

TEST_F(ModelOnSim, NodeIdChangeOfATypeWithoutNodeIdAddressSendsNothing) {
    const sim::SimSensor &sensor = addSensor(3, 0x0badcafe); // no section in the description
    identify(3);
    const std::size_t before = bus.requestCount();
    EXPECT_EQ(changeNodeId(42), NodeIdChange::NoIdAddress);
    EXPECT_EQ(bus.requestCount(), before);
    EXPECT_EQ(sensor.nodeId(), 3);
}

// A sensor already at the new node ID.
struct Occupant {
    std::uint32_t uid;
    std::uint32_t serial;
};

struct NodeIdRow {
    const char *name;
    std::vector<Fault> faults;
    std::vector<LostExchange> lost;
    NodeIdChange outcome;
    std::uint8_t sensorAfter; // the node ID the sensor answers at afterwards
    std::uint8_t heldAfter;   // the node ID its memory holds afterwards
    std::uint8_t atNextStart; // the node ID it takes at its next start: what 13 saved last
    // Sensors already at the new node ID: none, one, or several, whose answers collide.
    std::vector<Occupant> occupants = {};
    std::uint8_t newId = movedTo;
    // The probe of the new ID with the tool's receive pass and listening time: the row is
    // about an answer that comes late.
    bool toolsWaits = false;
    // The sensor was switched off and on between its identification and the change: its memory
    // is locked again.
    bool switchedOffAndOn = false;
};

class NodeIdChangeWithOneFault : public SensorOperationsOnSim,
                                 public testing::WithParamInterface<NodeIdRow> {
protected:
    ModelTiming timing() const override {
        ModelTiming timing = SensorOperationsOnSim::timing();
        if (GetParam().toolsWaits)
            timing.access.probeListenMs = SensorAccess::Timing{}.probeListenMs;
        return timing;
    }
};

TEST_P(NodeIdChangeWithOneFault, IsDoneOnlyOntoAFreeIdAndOtherwiseSaysWhatTheSensorHolds) {
    const NodeIdRow &row = GetParam();
    ASSERT_NO_FATAL_FAILURE(identifyCleanly(sensorUnderTest));
    sim::SimSensor *sensor = bus.sensorAt(sensorUnderTest.node);
    ASSERT_NE(sensor, nullptr);
    if (row.switchedOffAndOn)
        sensor->powerCycle();
    std::vector<const sim::SimSensor *> occupants;
    for (const Occupant &occupant : row.occupants) {
        Sensor there = sensorUnderTest;
        there.node = row.newId;
        there.uid = occupant.uid;
        there.serial = occupant.serial;
        occupants.push_back(&addSensor(there, 0x4B5A5201, sim::SimBus::NodeSharing::Allowed));
    }
    const sim::SimSensor *bystander = bus.sensorAt(identifiedBefore.node);
    ASSERT_NE(bystander, nullptr);
    const std::size_t before = bus.requestCount();

    arrange(row.faults, row.lost);
    const bool heardAtOnce =
        row.outcome == NodeIdChange::IdInUse || row.outcome == NodeIdChange::IdGarbled;
    toolsPassBeforeTheWrite = row.toolsWaits || !heardAtOnce;
    EXPECT_EQ(changeNodeId(row.newId), row.outcome);
    EXPECT_EQ(sensor->nodeId(), row.sensorAfter);
    EXPECT_EQ(sensor->readMemory(sensor->layout().nodeId, 1), Bytes{row.heldAfter});
    EXPECT_EQ(sensor->nodeIdAtNextStart(), row.atNextStart);
    // Nobody else's node ID is touched.
    for (const sim::SimSensor *occupant : occupants) {
        EXPECT_EQ(occupant->nodeId(), row.newId);
        EXPECT_EQ(occupant->nodeIdAtNextStart(), row.newId);
    }
    EXPECT_EQ(bystander->nodeId(), identifiedBefore.node);
    EXPECT_EQ(bystander->nodeIdAtNextStart(), identifiedBefore.node);
    EXPECT_EQ(bystander->readMemory(bystander->layout().nodeId, 1), Bytes{identifiedBefore.node});

    const std::vector<sim::RequestRecord> requests = bus.requests();
    const auto sinceTheChange = [&](auto predicate) {
        return std::any_of(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end(),
                           predicate);
    };
    const bool changing =
        sinceTheChange([](const sim::RequestRecord &r) { return r.command != 1; });
    const bool refused = heardAtOnce || row.outcome == NodeIdChange::SameId;
    EXPECT_EQ(changing, !refused) << "nothing but UID reads where the change is refused";
    EXPECT_FALSE(sinceTheChange([&](const sim::RequestRecord &r) {
        return r.node != sensorUnderTest.node && r.node != row.newId;
    })) << "only the old and the new node ID are addressed";
    if (row.outcome == NodeIdChange::SameId) {
        EXPECT_EQ(requests.size(), before) << "nothing sent";
    }
    if (row.outcome == NodeIdChange::WriteRefused) {
        EXPECT_FALSE(sinceTheChange([&](const sim::RequestRecord &r) {
            return r.command != 1 && !(r.command == 3 && r.data.at(3) == row.newId);
        })) << "nothing but the free check and the write: nothing changed, nothing put back";
    }
    if (row.outcome == NodeIdChange::Done) {
        // It answers there on a clean line, with its own UID.
        bus.clearFaults();
        lostExchanges.clear();
        std::uint32_t uid = 0;
        EXPECT_EQ(sensorAccess->readUid(movedTo, uid), KZRPROG_ERROR_OK);
        EXPECT_EQ(uid, sensorUnderTest.uid);
    }
}

const Bytes noData{};
constexpr std::uint16_t nodeIdAddress = 264;
constexpr std::uint32_t otherType = 0x06101001;
constexpr std::uint32_t otherSerial = 654321;
// The free check's UID requests at the new ID and every attempt of the UID reads there after
// the change.
constexpr unsigned uidRequestsUnheard = ProtocolDriver::attempts * (1 + identifyUidReads);
// Every attempt of the write that would put node ID 5 back is lost without an echo (the
// change's own write goes through).
Fault putBackUnheard() {
    Fault fault = faultOf(FaultKind::Silent, 3, ProtocolDriver::attempts, sensorUnderTest.node);
    fault.skip = 1;
    return fault;
}
// A UID request at the new ID that nobody hears: each of the probe's requests.
const Fault probeUnheard = faultOf(FaultKind::EchoOnly, 1, ProtocolDriver::attempts, movedTo);

// After the change, in place of this sensor's answers at the new ID: these frames. The probe's
// requests before the change go unanswered (the scripted answers they use up stay off the line).
std::vector<Fault> answeredAtTheNewIdAfterTheChange(std::uint8_t command, const Bytes &data) {
    const unsigned probed = command == 1 ? ProtocolDriver::attempts : 0;
    return {probeUnheard, answeredAt(movedTo, command, {data}, probed + 10)};
}

INSTANTIATE_TEST_SUITE_P(
    Faults, NodeIdChangeWithOneFault,
    testing::Values(
        NodeIdRow{"CleanLine", {}, {}, NodeIdChange::Done, movedTo, movedTo, movedTo},
        NodeIdRow{"WriteAnswerLost",
                  {faultOf(FaultKind::EchoOnly, 3)},
                  {firstAttemptOf(3)},
                  NodeIdChange::Done,
                  movedTo,
                  movedTo,
                  movedTo},
        // The sensor never sees the write; the old ID is written back all the same.
        NodeIdRow{"WriteNeverAnswered",
                  {faultOf(FaultKind::EchoOnly, 3, 3)},
                  {{3, nodeIdAddress, movedTo}},
                  NodeIdChange::KeptOldId,
                  5,
                  5,
                  5},
        NodeIdRow{"SaveAnswerLost",
                  {faultOf(FaultKind::EchoOnly, 13)},
                  {firstAttemptOf(13)},
                  NodeIdChange::Done,
                  movedTo,
                  movedTo,
                  movedTo},
        // The new ID is in memory, perhaps saved: the old one is written back and saved.
        NodeIdRow{"SaveNeverAnswered",
                  {faultOf(FaultKind::EchoOnly, 13, 3)},
                  {{13}},
                  NodeIdChange::KeptOldId,
                  5,
                  5,
                  5},
        // The sensor saves the new ID each time, but no answer to 13 comes through: it would take
        // the new ID at its next start, unless the old one is saved again.
        NodeIdRow{"SaveTakenButEveryAnswerBroken",
                  {corrupted(13, 3)},
                  {{13}},
                  NodeIdChange::KeptOldId,
                  5,
                  5,
                  5},
        NodeIdRow{"ApplyAnswerLost",
                  {faultOf(FaultKind::EchoOnly, 12)},
                  {firstAttemptOf(12)},
                  NodeIdChange::Done,
                  movedTo,
                  movedTo,
                  movedTo},
        // The sensor never sees command 12: it keeps its old ID, which nothing may hide, and
        // holds the old one again, which it would otherwise take at its next start.
        NodeIdRow{"ApplyNeverAnswered",
                  {faultOf(FaultKind::EchoOnly, 12, 3)},
                  {{12}, {1}},
                  NodeIdChange::KeptOldId,
                  5,
                  5,
                  5},
        // The sensor took command 12 and moved; the answer and the retries to the old ID are
        // lost. It answers at its new ID: done.
        NodeIdRow{"ApplyAnswerCorrupted",
                  {corrupted(12)},
                  {{12}},
                  NodeIdChange::Done,
                  movedTo,
                  movedTo,
                  movedTo},
        NodeIdRow{"ApplyAnswerLate",
                  {late(12, 400ms)},
                  {{12}},
                  NodeIdChange::Done,
                  movedTo,
                  movedTo,
                  movedTo},
        NodeIdRow{"ApplyAnswerDoubled",
                  {answeredWith(12, {noData, noData})},
                  {},
                  NodeIdChange::Done,
                  movedTo,
                  movedTo,
                  movedTo},
        // It moved, but says nothing at its new ID, and is no longer at its old one.
        NodeIdRow{"SilentAtTheNewId",
                  {[] {
                      Fault fault = faultOf(FaultKind::EchoOnly, 0, 1000, movedTo);
                      fault.command.reset();
                      return fault;
                  }()},
                  {{1}, {3, nodeIdAddress, 5}},
                  NodeIdChange::NewIdMayStay,
                  movedTo,
                  movedTo,
                  movedTo},
        NodeIdRow{"OntoItsOwnId", {}, {}, NodeIdChange::SameId, 5, 5, 5, {}, 5},
        // A sensor of the same type answers at the new ID: its UID is this one's.
        NodeIdRow{"OntoAnIdInUse",
                  {},
                  {},
                  NodeIdChange::IdInUse,
                  5,
                  5,
                  5,
                  {{sensorUnderTest.uid, otherSerial}}},
        NodeIdRow{"OntoAnIdInUseApplyAnswerLost",
                  {faultOf(FaultKind::EchoOnly, 12)},
                  {},
                  NodeIdChange::IdInUse,
                  5,
                  5,
                  5,
                  {{sensorUnderTest.uid, otherSerial}}},
        NodeIdRow{"OntoAnIdInUseItsFirstUidAnswerLost",
                  {faultOf(FaultKind::EchoOnly, 1, 1, movedTo)},
                  {},
                  NodeIdChange::IdInUse,
                  5,
                  5,
                  5,
                  {{sensorUnderTest.uid, otherSerial}}},
        // Each of the occupant's UID answers arrives broken: something answers there.
        NodeIdRow{"OntoAnIdInUseEveryUidAnswerBroken",
                  {corrupted(1, ProtocolDriver::attempts, movedTo)},
                  {},
                  NodeIdChange::IdGarbled,
                  5,
                  5,
                  5,
                  {{sensorUnderTest.uid, otherSerial}}},
        // The occupant answers, but 700 ms late: after the next request has gone out, and after
        // the last one.
        NodeIdRow{"OntoAnIdInUseEveryUidAnswerLate",
                  {late(1, 700ms, ProtocolDriver::attempts, movedTo)},
                  {},
                  NodeIdChange::IdInUse,
                  5,
                  5,
                  5,
                  {{sensorUnderTest.uid, otherSerial}},
                  movedTo,
                  true},
        NodeIdRow{"OntoAnIdInUseOnlyTheLastUidAnswerLate",
                  {faultOf(FaultKind::EchoOnly, 1, ProtocolDriver::attempts - 1, movedTo),
                   late(1, 700ms, ProtocolDriver::attempts, movedTo)},
                  {},
                  NodeIdChange::IdInUse,
                  5,
                  5,
                  5,
                  {{sensorUnderTest.uid, otherSerial}},
                  movedTo,
                  true},
        // Two sensors collide at the new ID already: every answer there is garbled.
        NodeIdRow{"OntoAnIdTwoSensorsShare",
                  {},
                  {},
                  NodeIdChange::IdGarbled,
                  5,
                  5,
                  5,
                  {{sensorUnderTest.uid, otherSerial}, {otherType, otherSerial + 1}}},
        // A frame of the new ID arrives before the echo of each UID request there: only a
        // sensor at that ID sends one.
        NodeIdRow{"FrameBeforeTheEchoAtTheNewId",
                  {frameBeforeTheEcho(movedTo, 1, uidAnswerOf(identifiedBefore.uid))},
                  {},
                  NodeIdChange::IdInUse,
                  5,
                  5,
                  5},
        // Two faults: a sensor at the new ID does not answer the probe before the change, and
        // this sensor never sees command 12. What answers at the new ID afterwards is not this
        // sensor: the old ID is put back.
        NodeIdRow{"OtherTypeUnheardBeforeAndApplyNeverAnswered",
                  {probeUnheard, faultOf(FaultKind::EchoOnly, 12, 3)},
                  {{12}},
                  NodeIdChange::KeptOldId,
                  5,
                  5,
                  5,
                  {{otherType, otherSerial}}},
        // The same with a sensor of this one's type: only its serial number tells it apart.
        NodeIdRow{"SameTypeUnheardBeforeAndApplyNeverAnswered",
                  {probeUnheard, faultOf(FaultKind::EchoOnly, 12, 3)},
                  {{12}},
                  NodeIdChange::KeptOldId,
                  5,
                  5,
                  5,
                  {{sensorUnderTest.uid, otherSerial}}},
        // A sensor at the new ID unheard before the change; this one moves there too. Their
        // answers collide: it is not at its old ID any more and may share the new one.
        NodeIdRow{"OtherTypeUnheardBeforeAndTheChangeTaken",
                  {probeUnheard},
                  {{1}, {3, nodeIdAddress, 5}},
                  NodeIdChange::MayShareNewId,
                  movedTo,
                  movedTo,
                  movedTo,
                  {{otherType, otherSerial}}},
        // The sensor moved, but the UID that answers at the new ID is another: not this sensor.
        NodeIdRow{"AnotherTypesUidAtTheNewId",
                  answeredAtTheNewIdAfterTheChange(1, uidAnswerOf(otherType)),
                  {{3, nodeIdAddress, 5}},
                  NodeIdChange::MayShareNewId,
                  movedTo,
                  movedTo,
                  movedTo},
        NodeIdRow{
            "AUidOneByteOffAtTheNewId",
            answeredAtTheNewIdAfterTheChange(1, uidAnswerOf(sensorUnderTest.uid ^ 0x00010000)),
            {{3, nodeIdAddress, 5}},
            NodeIdChange::MayShareNewId,
            movedTo,
            movedTo,
            movedTo},
        // Its UID, but another serial number at the new ID.
        NodeIdRow{"AnotherSerialAtTheNewId",
                  answeredAtTheNewIdAfterTheChange(2, memoryAnswer(serialAddress, otherSerial)),
                  {{3, nodeIdAddress, 5}},
                  NodeIdChange::MayShareNewId,
                  movedTo,
                  movedTo,
                  movedTo},
        // It moved and answers at its new ID with its UID, after a free check that heard
        // nothing; its serial number never comes there: the line's fault, not another sensor.
        NodeIdRow{"SerialNumberNeverComesAtTheNewId",
                  {faultOf(FaultKind::EchoOnly, 2, 1000, movedTo)},
                  {{2}},
                  NodeIdChange::Done,
                  movedTo,
                  movedTo,
                  movedTo},
        // The first read of the serial number there is lost: it is read again.
        NodeIdRow{"FirstSerialNumberReadLostAtTheNewId",
                  {faultOf(FaultKind::EchoOnly, 2, ProtocolDriver::attempts, movedTo)},
                  {firstAttemptsOf(2, ProtocolDriver::attempts)},
                  NodeIdChange::Done,
                  movedTo,
                  movedTo,
                  movedTo},
        // Every UID read at the new ID is lost, and the put-back at the old one finds nobody;
        // the last free check hears its UID, clean and alone: it is there. The lost requests
        // are not even echoed, so that no late echo of theirs reaches that check on a loaded
        // machine.
        NodeIdRow{"OnlyTheLastCheckHearsItsUidAtTheNewId",
                  {faultOf(FaultKind::Silent, 1, uidRequestsUnheard, movedTo), putBackUnheard()},
                  {firstAttemptsOf(1, uidRequestsUnheard), {3, nodeIdAddress, 5}},
                  NodeIdChange::Done,
                  movedTo,
                  movedTo,
                  movedTo},
        // Locked again, it answers the write with the node ID it holds: refused, and the
        // sensor keeps its node ID.
        NodeIdRow{"LockedAgainBeforeTheChange",
                  {},
                  {},
                  NodeIdChange::WriteRefused,
                  5,
                  5,
                  5,
                  {},
                  movedTo,
                  false,
                  true}),
    rowName<NodeIdRow>);

// --- error log erase ---------------------------------------------------------------------------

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

} // namespace
} // namespace kzr
