// The real serial port and driver on a pty against the simulated sensor bus.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PtyPair.h"
#include "TempDir.h"
#include "link/ProtocolDriver.h"
#include "link/UartEventThreadDriver.h"
#include "sim/SimBus.h"

namespace kzr {
namespace {

using Bytes = std::vector<std::uint8_t>;
using sim::Fault;
using sim::FaultKind;
using std::chrono::milliseconds;

const Bytes uidData{0x01, 0x78, 0x56, 0x34, 0x12};

// Pass time of the tests below. Well above the 100 ms default: the simulated sensor runs on
// a thread of its own and must answer within a pass also on a loaded test machine.
constexpr milliseconds receivePass{1000};
// Where a pass runs out before an answer must come, the pass is half as long: still long
// enough for that answer on a loaded machine.
constexpr milliseconds recoveryPass{500};
// Where every pass of an exchange runs out, only the attempts and the outcome matter: a
// short pass gives both. Whatever comes late still lands in the same outcome.
constexpr milliseconds expiringPass{20};

void setPass(milliseconds pass) {
    readTimeoutMs.store(static_cast<std::int32_t>(pass.count()));
}

class DriverOnSimBus : public testing::Test {
protected:
    void SetUp() override {
        savedPassMs = readTimeoutMs.exchange(static_cast<std::int32_t>(receivePass.count()));
        bus.addSensor({.nodeId = 1, .uid = 0x12345678, .firmwareVersion = 0x01020304});
        bus.addSensor({.nodeId = 7, .uid = 0x0000ABCD, .firmwareVersion = 0x02000001});
        dir.write("config/settings.ini", "[ports]\nCOM1=" + bus.slavePath() + "\n");
        auto port = std::make_unique<UartEventThreadDriver>(ComPortResolver(
            dir.path() + "/config/settings.ini", dir.path() + "/dev", dir.path() + "/sys"));
        driver = std::make_unique<ProtocolDriver>(std::move(port));
        ASSERT_TRUE(driver->openPort(1));
    }

    void TearDown() override { readTimeoutMs.store(savedPassMs); }

    DriverStatus readUid(std::uint8_t node, Bytes &rx) {
        const std::uint8_t tx[] = {0x01};
        rx.assign(5, 0xEE);
        return driver->sendCmd(node, 1, 1, tx, 5, rx.data(), 20);
    }

    sim::SimBus bus;
    test::TempDir dir;
    std::unique_ptr<ProtocolDriver> driver;
    std::int32_t savedPassMs = 0;
};

TEST_F(DriverOnSimBus, ReadsTheUidWithOneStuffedRequest) {
    Bytes rx;
    EXPECT_EQ(readUid(1, rx), KZRPROG_ERROR_OK);
    EXPECT_EQ(rx, uidData);
    ASSERT_EQ(bus.requestCount(), 1u);
    EXPECT_EQ(bus.lastRequest()->raw,
              (Bytes{0x02, 0x1B, 0x03, 0x01, 0x01, 0x01, 0x1B, 0x03, 0x03}));
}

TEST_F(DriverOnSimBus, TalksToEachNodeAndTheMemory) {
    std::uint8_t version[4] = {};
    EXPECT_EQ(driver->sendCmd(7, 14, 0, nullptr, 4, version, 0), KZRPROG_ERROR_OK);
    EXPECT_EQ(Bytes(version, version + 4), (Bytes{0x01, 0x00, 0x00, 0x02}));

    // Address and data full of bytes that need an escape on the line.
    const Bytes write{0x1B, 0x02, 0x04, 0x03, 0x1B, 0x02, 0xFF};
    std::uint8_t echo[7] = {};
    EXPECT_EQ(driver->sendCmd(1, 3, 7, write.data(), 7, echo, 0), KZRPROG_ERROR_OK);
    EXPECT_EQ(Bytes(echo, echo + 7), write);
    EXPECT_EQ(bus.sensorAt(1)->readMemory(0x1B02, 4), (Bytes{0x03, 0x1B, 0x02, 0xFF}));

    const std::uint8_t read[] = {0x1B, 0x02, 0x04};
    std::uint8_t got[7] = {};
    EXPECT_EQ(driver->sendCmd(1, 2, 3, read, 7, got, 0), KZRPROG_ERROR_OK);
    EXPECT_EQ(Bytes(got, got + 7), write);
}

TEST_F(DriverOnSimBus, AbsentNodeTimesOutAfterThreeAttempts) {
    setPass(expiringPass);
    Bytes rx;
    EXPECT_EQ(readUid(9, rx), KZRPROG_ERROR_TIMEOUT);
    // The bus may still be taking in the last request when its pass has run out.
    EXPECT_TRUE(bus.waitForRequests(3, milliseconds(2000)));
    EXPECT_EQ(bus.requestCount(), 3u);
    EXPECT_EQ(rx, Bytes(5, 0xEE)) << "nothing copied after a failed read";
}

struct FaultCase {
    const char *label;
    std::vector<Fault> faults;
    DriverStatus status;
    size_t requests;
    milliseconds pass = receivePass;
};

void PrintTo(const FaultCase &c, std::ostream *os) {
    *os << c.label;
}

class DriverOnFaultyBus : public DriverOnSimBus, public testing::WithParamInterface<FaultCase> {};

TEST_P(DriverOnFaultyBus, ReadUidOutcome) {
    for (const Fault &f : GetParam().faults)
        bus.injectFault(f);
    setPass(GetParam().pass);
    Bytes rx;
    EXPECT_EQ(readUid(1, rx), GetParam().status);
    // The bus may still be taking in the last request when its pass has run out.
    EXPECT_TRUE(bus.waitForRequests(GetParam().requests, milliseconds(2000)));
    EXPECT_EQ(bus.requestCount(), GetParam().requests);
    if (GetParam().status == KZRPROG_ERROR_OK) {
        EXPECT_EQ(rx, uidData);
    }
}

Fault fault(FaultKind kind, unsigned count = 1) {
    Fault f;
    f.kind = kind;
    f.count = count;
    return f;
}

Fault late(milliseconds delay, unsigned count = 1) {
    Fault f = fault(FaultKind::LateAnswer, count);
    f.delay = delay;
    return f;
}

Fault corrupt(size_t position, unsigned count) {
    Fault f = fault(FaultKind::CorruptAnswerByte, count);
    f.position = position;
    f.mask = 0x40;
    return f;
}

Fault lengthDelta(int delta) {
    Fault f = fault(FaultKind::WrongDataLength, 3);
    f.lengthDelta = delta;
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DriverOnFaultyBus,
    testing::Values(
        FaultCase{"Clean", {}, KZRPROG_ERROR_OK, 1},
        // Without echo the first frame is the answer, whether it comes at once...
        FaultCase{"NoEchoPromptAnswer", {fault(FaultKind::NoEcho, 3)}, KZRPROG_ERROR_OK, 1},
        // ...or after the first pass ran out.
        FaultCase{"NoEchoLateAnswer",
                  {fault(FaultKind::NoEcho), late(recoveryPass + milliseconds(100))},
                  KZRPROG_ERROR_OK,
                  1,
                  recoveryPass},
        FaultCase{"EchoOnlyOnce", {fault(FaultKind::EchoOnly)}, KZRPROG_ERROR_OK, 2, recoveryPass},
        FaultCase{"EchoOnlyAlways",
                  {fault(FaultKind::EchoOnly, 3)},
                  KZRPROG_ERROR_TIMEOUT,
                  3,
                  expiringPass},
        FaultCase{
            "SilentAlways", {fault(FaultKind::Silent, 3)}, KZRPROG_ERROR_TIMEOUT, 3, expiringPass},
        FaultCase{"CorruptAnswerOnce", {corrupt(4, 1)}, KZRPROG_ERROR_OK, 2, recoveryPass},
        FaultCase{"CorruptAnswerAlways", {corrupt(4, 3)}, KZRPROG_ERROR_TIMEOUT, 3, expiringPass},
        FaultCase{"CorruptAnswerEndAlways", {corrupt(10, 3)}, KZRPROG_ERROR_MSG_MISMATCH, 3},
        FaultCase{
            "OtherNodeBeforeAnswer", {fault(FaultKind::ForeignFrameFirst)}, KZRPROG_ERROR_OK, 1},
        FaultCase{"CommandWithBit7", {fault(FaultKind::CommandBit7)}, KZRPROG_ERROR_OK, 1},
        // An answer of the wrong length is set aside while its pass runs on: each of the three
        // attempts waits its pass out, which must still be long enough for that answer.
        FaultCase{"ShortAnswer", {lengthDelta(-1)}, KZRPROG_ERROR_DATA_MISMATCH, 3, recoveryPass},
        FaultCase{"LongAnswer", {lengthDelta(2)}, KZRPROG_ERROR_DATA_MISMATCH, 3, recoveryPass},
        FaultCase{"LateAnswerWithinThePass", {late(receivePass / 4)}, KZRPROG_ERROR_OK, 1}),
    [](const auto &row) { return std::string(row.param.label); });

// An answer that comes after its read gave up, or a second copy of one, reaches the line
// while the next request is under way. It is never taken for that request's echo or answer:
// each exchange after it gets its own answer at its first attempt, and the line still counts
// as one with echo.
class EarlierAnswerOnTheLine : public DriverOnSimBus, public testing::WithParamInterface<Fault> {};

TEST_P(EarlierAnswerOnTheLine, LeavesTheNextExchangesInStep) {
    setPass(recoveryPass);
    bus.injectFault(GetParam());
    Bytes rx;
    EXPECT_EQ(readUid(1, rx), KZRPROG_ERROR_OK);
    EXPECT_EQ(rx, uidData);
    const std::size_t first = bus.requestCount();

    // The firmware version, then two memory reads, as an identification makes them.
    bus.sensorAt(1)->writeMemory(0x0200, Bytes{0x40, 0xE2, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF});
    std::uint8_t version[4] = {};
    EXPECT_EQ(driver->sendCmd(1, 14, 0, nullptr, 4, version, 0), KZRPROG_ERROR_OK);
    EXPECT_EQ(Bytes(version, version + 4), (Bytes{0x04, 0x03, 0x02, 0x01}));
    for (const std::uint8_t low : {std::uint8_t{0x00}, std::uint8_t{0x04}}) {
        const std::uint8_t tx[] = {0x02, low, 0x04};
        std::uint8_t got[7] = {};
        EXPECT_EQ(driver->sendCmd(1, 2, 3, tx, 7, got, 0, 2), KZRPROG_ERROR_OK);
        EXPECT_EQ(Bytes(got, got + 7), low == 0
                                           ? (Bytes{0x02, 0x00, 0x04, 0x40, 0xE2, 0x01, 0x00})
                                           : (Bytes{0x02, 0x04, 0x04, 0xFF, 0xFF, 0xFF, 0xFF}));
    }
    EXPECT_EQ(bus.requestCount(), first + 3) << "each at its first attempt";
    EXPECT_FALSE(driver->lineWithoutEcho());
}

Fault duplicate(milliseconds gap) {
    Fault f = fault(FaultKind::DuplicateAnswer);
    f.delay = gap;
    return f;
}

INSTANTIATE_TEST_SUITE_P(Faults, EarlierAnswerOnTheLine,
                         testing::Values(late(recoveryPass * 3 / 2), duplicate(milliseconds(0)),
                                         duplicate(milliseconds(30))),
                         [](const testing::TestParamInfo<Fault> &row) {
                             return row.param.kind == FaultKind::LateAnswer
                                        ? std::string("LateAnswer")
                                        : "Duplicate" + std::to_string(row.param.delay.count()) +
                                              "msLater";
                         });

TEST_F(DriverOnSimBus, ClosedPortFailsAtOnceAndSendsNothing) {
    ASSERT_EQ(driver->serialPort().close(), 0);
    Bytes rx;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(readUid(1, rx), KZRPROG_ERROR_MSG_MISMATCH);
    // Three attempts that waited their passes would take three seconds at least.
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(2000));
    EXPECT_TRUE(bus.waitUntilIdle(milliseconds(500)));
    EXPECT_EQ(bus.bytesReceived(), 0u);

    EXPECT_TRUE(driver->openPort(1)) << "the port opens again";
    EXPECT_EQ(readUid(1, rx), KZRPROG_ERROR_OK);
}

TEST_F(DriverOnSimBus, VanishedLineFailsWithinTheTimeouts) {
    setPass(expiringPass);
    bus.hangUp();
    Bytes rx;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(readUid(1, rx), KZRPROG_ERROR_OK);
    // Three attempts of 20 ms pause and two passes each, with room to spare.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              3 * (milliseconds(20) + 2 * expiringPass) + milliseconds(1500));
    EXPECT_EQ(driver->serialPort().close(), 0);
}

TEST_F(DriverOnSimBus, BootloaderStyleRawBytesComeBackAsEcho) {
    const std::uint8_t block[] = {'S', 'V'};
    EXPECT_EQ(driver->writeBytes(block, 2), 2);
    std::uint8_t b = 0;
    ASSERT_EQ(driver->readByte(&b, 1000), 1);
    EXPECT_EQ(b, 'S');
    ASSERT_EQ(driver->readByte(&b, 1000), 1);
    EXPECT_EQ(b, 'V');
    EXPECT_EQ(driver->readByte(&b, 10), 0);
}

} // namespace
} // namespace kzr
