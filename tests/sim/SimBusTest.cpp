/*
 * Drives the simulated bus through the SimBusTest fixture. The fixture provides the bus, an open
 * port to it, and helpers that frame payloads and send, receive or exchange bytes. Every byte the
 * tool writes is echoed first, and a well-formed request to a present node is then answered with a
 * frame. Cases cover the frame encoding, exact answers per command, requests that get only the
 * echo, broken frames, reopening and hang-up of the port, sensors sharing a node, held bootloader
 * answers and the bounds of sensor memory.
 */
#include "SimTestSupport.h"

#include "sim/FrameReader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <numeric>
#include <stdexcept>

namespace kzr::sim::test {
namespace {

// In each example a frame is 0x02, the payload length, the payload, a sum byte and 0x03. Any 0x02,
// 0x03 or 0x1B inside is preceded by 0x1B. The sum is the payload bytes added modulo 256:
// 0x05+0x02+0x1B = 0x22, and 0x0A+0x0E = 0x18.
TEST(SimFrameBuilder, MatchesTheLineExamples) {
    EXPECT_EQ(frame({0x01, 0x01, 0x01}),
              (Bytes{0x02, 0x1B, 0x03, 0x01, 0x01, 0x01, 0x1B, 0x03, 0x03}));
    EXPECT_EQ(frame({0x05, 0x02, 0x1B}),
              (Bytes{0x02, 0x1B, 0x03, 0x05, 0x1B, 0x02, 0x1B, 0x1B, 0x22, 0x03}));
    EXPECT_EQ(frame({0x0A, 0x0E}), (Bytes{0x02, 0x1B, 0x02, 0x0A, 0x0E, 0x18, 0x03}));
}

TEST_F(SimBusTest, EchoesEveryByteInOrder) {
    // All 256 values, frame bytes included, are sent; the test expects them echoed in order and
    // counted, with no request found among them.
    Bytes all(256);
    std::iota(all.begin(), all.end(), 0);
    send(all);
    EXPECT_EQ(receive(all.size()), all);
    EXPECT_EQ(bus->bytesReceived(), all.size());
    // The wait lets the echo finish going out before bytesSent is compared.
    EXPECT_TRUE(bus->waitUntilIdle(2000ms));
    EXPECT_EQ(bus->bytesSent(), all.size());
    EXPECT_EQ(bus->requestCount(), 0u);
}

// The request goes out, its echo comes back, then the sensor's answer frame, byte for byte.
struct AnswerCase {
    const char *name;
    Bytes request; // payload of the request frame
    Bytes answer;  // expected answer on the wire, written out by hand
};

void PrintTo(const AnswerCase &c, std::ostream *os) {
    *os << c.name;
}

class SimBusAnswers : public SimBusTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(SimBusAnswers, EchoThenExactAnswer) {
    // Two sensors, so the node-5 case shows that a request reaches only the sensor at its node.
    bus->addSensor(config(1, 0x12345678, 0x01020304));
    bus->addSensor(config(5, 0xCAFE0002, 0x01020304));
    // Contents for the ReadMemory case at 0x1234.
    bus->sensorAt(1)->writeMemory(0x1234, Bytes{0x0A, 0x0B, 0x0C, 0x0D});

    const Bytes request = frame(GetParam().request);
    EXPECT_EQ(exchange(request), concat({request, GetParam().answer}));
    // The bus records the last request with its raw bytes and whether it was echoed and answered.
    const auto last = bus->lastRequest();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->raw, request);
    EXPECT_TRUE(last->echoed);
    EXPECT_TRUE(last->answered);
}

// Multi-byte values in answers go low byte first: uid 0x12345678 is 78 56 34 12, and firmware
// 0x01020304 is 04 03 02 01. The Uid payload 01 01 01 78 56 34 12 adds to 0x117, sent as 0x17. A
// read answer repeats the request payload and appends the data, erased memory reads 0xFF, and a
// write answer repeats the write payload.
INSTANTIATE_TEST_SUITE_P(
    Commands, SimBusAnswers,
    ::testing::Values(
        AnswerCase{"Uid",
                   {0x01, 0x01, 0x01},
                   {0x02, 0x07, 0x01, 0x01, 0x01, 0x78, 0x56, 0x34, 0x12, 0x17, 0x03}},
        AnswerCase{"UidOfNode5",
                   {0x05, 0x01, 0x01},
                   {0x02, 0x07, 0x05, 0x01, 0x01, 0x1B, 0x02, 0x00, 0xFE, 0xCA, 0xD1, 0x03}},
        AnswerCase{"FirmwareVersion",
                   {0x05, 0x0E},
                   {0x02, 0x06, 0x05, 0x0E, 0x04, 0x1B, 0x03, 0x1B, 0x02, 0x01, 0x1D, 0x03}},
        AnswerCase{
            "ReadMemory",
            {0x01, 0x02, 0x12, 0x34, 0x04},
            {0x02, 0x09, 0x01, 0x1B, 0x02, 0x12, 0x34, 0x04, 0x0A, 0x0B, 0x0C, 0x0D, 0x7B, 0x03}},
        AnswerCase{"ReadErasedMemory",
                   {0x01, 0x02, 0xFF, 0xFE, 0x02},
                   {0x02, 0x07, 0x01, 0x1B, 0x02, 0xFF, 0xFE, 0x1B, 0x02, 0xFF, 0xFF, 0x00, 0x03}},
        AnswerCase{"WriteMemory",
                   {0x01, 0x03, 0x00, 0x10, 0x02, 0x1B, 0x02},
                   {0x02, 0x07, 0x01, 0x1B, 0x03, 0x00, 0x10, 0x1B, 0x02, 0x1B, 0x1B, 0x1B, 0x02,
                    0x33, 0x03}}),
    [](const auto &row) { return row.param.name; });

// Write data holding 0x02, 0x1B and 0x03 checks that escaped bytes land in memory unescaped.
TEST_F(SimBusTest, WriteReachesMemoryAndReadsBack) {
    SimSensor &sensor = bus->addSensor(config(7));
    const Bytes data{0x11, 0x22, 0x02, 0x1B, 0x03};
    const Bytes write = concat({{0x07, 0x03, 0xAB, 0xCD, 0x05}, data});
    // The answer to a write is the write frame itself.
    EXPECT_EQ(exchange(frame(write)), concat({frame(write), frame(write)}));
    EXPECT_EQ(sensor.readMemory(0xABCD, data.size()), data);

    const Bytes read{0x07, 0x02, 0xAB, 0xCD, 0x05};
    // A read answer is the read payload followed by the data.
    EXPECT_EQ(exchange(frame(read)), concat({frame(read), frame(concat({read, data}))}));
}

TEST_F(SimBusTest, LargestTransferFillsAFullFrame) {
    bus->addSensor(config(1));
    // 0xFFA1 + 95 = 0x10000, so the read ends exactly at the end of memory; its answer carries 5 +
    // 95 = 100 payload bytes.
    const Bytes read{0x01, 0x02, 0xFF, 0xA1, 95}; // the last 95 bytes of memory
    Bytes answer = read;
    // Unwritten memory reads back 0xFF.
    answer.resize(100, 0xFF);
    EXPECT_EQ(exchange(frame(read)), concat({frame(read), frame(answer)}));
}

// Requests that no sensor answers: only their echo comes back.
struct SilenceCase {
    const char *name;
    Bytes request;
};

void PrintTo(const SilenceCase &c, std::ostream *os) {
    *os << c.name;
}

class SimBusSilence : public SimBusTest, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(SimBusSilence, OnlyTheEcho) {
    // One sensor at node 1; every row either targets another node or breaks a command's rules, so
    // only the echo comes back.
    bus->addSensor(config(1));
    const Bytes request = frame(GetParam().request);
    EXPECT_EQ(exchange(request), request);
    ASSERT_TRUE(bus->lastRequest());
    EXPECT_FALSE(bus->lastRequest()->answered);
}

// Reading 96 bytes would need a 101-byte answer payload, one more than the full frame above.
// Reading 2 bytes at 0xFFFF would run past the end of memory. The short write declares 2 bytes but
// carries one.
INSTANTIATE_TEST_SUITE_P(
    Requests, SimBusSilence,
    ::testing::Values(SilenceCase{"AbsentNode", {0x09, 0x01, 0x01}},
                      SilenceCase{"UnknownCommand", {0x01, 0x63}},
                      SilenceCase{"UidWithWrongDataByte", {0x01, 0x01, 0x02}},
                      SilenceCase{"FirmwareVersionWithData", {0x01, 0x0E, 0x00}},
                      SilenceCase{"ReadTooLongForOneFrame", {0x01, 0x02, 0x00, 0x00, 96}},
                      SilenceCase{"ReadPastEndOfMemory", {0x01, 0x02, 0xFF, 0xFF, 0x02}},
                      SilenceCase{"ReadWithoutLength", {0x01, 0x02, 0x00, 0x00}},
                      SilenceCase{"WriteShorterThanItsLength",
                                  {0x01, 0x03, 0x00, 0x00, 0x02, 0xAA}}),
    [](const auto &row) { return row.param.name; });

TEST_F(SimBusTest, BrokenFramesAreEchoedAndCounted) {
    bus->addSensor(config(1));
    // XOR with 0x40 turns the escaped sum 0x03 into 0x43, so only the sum is wrong.
    Bytes badSum = frame({0x01, 0x01, 0x01});
    badSum[badSum.size() - 2] ^= 0x40;
    // Declares 0x65 = 101 payload bytes, one more than a full frame holds.
    const Bytes tooLong{0x02, 0x65, 0x01};
    // Length 1, payload 0x0E and its sum 0x0E, then 0x04 where 0x03 should end the frame.
    const Bytes noEtx{0x02, 0x01, 0x0E, 0x0E, 0x04};
    const Bytes all = concat({badSum, tooLong, noEtx});
    send(all);
    EXPECT_EQ(receive(all.size()), all);
    // receiveRest collects whatever arrives after the echo; a broken frame must draw no answer.
    EXPECT_EQ(receiveRest(), Bytes{}) << "no answer to a broken frame";
    EXPECT_EQ(bus->frameErrors(), 3u);
    EXPECT_EQ(bus->requestCount(), 0u);
}

TEST_F(SimBusTest, StrayStxStartsTheNextFrame) {
    bus->addSensor(config(1));
    const Bytes request = frame({0x01, 0x0E});
    // The cut-off frame declares 5 bytes but is ended by the next 0x02; that counts as one frame
    // error and starts the good request.
    const Bytes line = concat({{0x02, 0x05, 0x01}, request}); // a frame cut short, then a good one
    // The default firmware 0x01020304, low byte first.
    const auto answer = frame({0x01, 0x0E, 0x04, 0x03, 0x02, 0x01});
    EXPECT_EQ(exchange(line), concat({line, answer}));
    EXPECT_EQ(bus->frameErrors(), 1u);
}

TEST_F(SimBusTest, SurvivesTheToolClosingAndReopeningThePort) {
    bus->addSensor(config(1));
    // Closing the fixture's port and opening the slave path again imitates the tool restarting.
    port.reset();
    port = UniqueFd(::open(bus->slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(port.valid());
    const Bytes request = frame({0x01, 0x01, 0x01});
    // The echo plus the 11-byte uid answer of node 1, as in the Uid case.
    EXPECT_EQ(exchange(request).size(), request.size() + 11);
}

TEST_F(SimBusTest, HangUpIsSeenByTheTool) {
    // After hangUp the tool's side must report POLLHUP or POLLERR, and the bus must have nothing
    // left to send.
    bus->hangUp();
    pollfd p{port.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    EXPECT_TRUE(p.revents & (POLLHUP | POLLERR));
    EXPECT_TRUE(bus->waitUntilIdle(0ms));
}

TEST_F(SimBusTest, RawBytesFollowQueuedOutput) {
    // sendRaw puts bytes on the line as given, 0x02 included, without framing.
    bus->sendRaw({0x55, 0x02, 0xAA});
    EXPECT_EQ(receive(3), (Bytes{0x55, 0x02, 0xAA}));
}

TEST_F(SimBusTest, RefusesTwoSensorsAtOneNode) {
    bus->addSensor(config(3));
    // The refused sensor must leave the first one in place with its uid unchanged.
    EXPECT_THROW(bus->addSensor(config(3, 0x1)), std::invalid_argument);
    EXPECT_EQ(bus->sensorAt(3)->uid(), 0x12345678u);
    EXPECT_EQ(bus->sensorAt(4), nullptr);
}

// Sensors at one node each carry out the request; their answers collide into one frame whose
// sum never matches, even where they would have said the same.
TEST_F(SimBusTest, SensorsSharingANodeAllTakeTheRequestAndTheirAnswersCollide) {
    bus->addSensor(config(3));
    // The second node-3 sensor needs NodeSharing::Allowed; without it addSensor throws, as in the
    // test above.
    bus->addSensor(config(3), SimBus::NodeSharing::Allowed);
    bus->addSensor(config(4, 0x12345679));
    EXPECT_EQ(bus->sensorsAt(3), 2u);

    const Bytes write = frame({0x03, 0x03, 0x01, 0x08, 0x01, 0x04}); // node-ID byte := 4
    Bytes collided = frame({0x03, 0x03, 0x01, 0x08, 0x01, 0x04});
    // The test expects the collided frame to carry the one's complement of the correct sum byte.
    collided[collided.size() - 2] = static_cast<std::uint8_t>(~collided[collided.size() - 2]);
    EXPECT_EQ(exchange(write), concat({write, collided}));
    // Saved and applied by both: the one at node 4 now shares it with them.
    (void)exchange(frame({0x03, 0x0D}));
    (void)exchange(frame({0x03, 0x0C}));
    EXPECT_EQ(bus->sensorsAt(3), 0u);
    // Both node-3 sensors moved to node 4, joining the one already there.
    EXPECT_EQ(bus->sensorsAt(4), 3u);

    // Differing answers: the data ANDed, node and command as they all carry them.
    const Bytes uid = frame({0x04, 0x01, 0x01});
    // Uids 0x12345678 and 0x12345679 AND to 0x12345678 (0x79 & 0x78 = 0x78), so the data equals
    // the lower uid while the sum is complemented.
    Bytes anded = frame({0x04, 0x01, 0x01, 0x78, 0x56, 0x34, 0x12});
    anded[anded.size() - 2] = static_cast<std::uint8_t>(~anded[anded.size() - 2]);
    EXPECT_EQ(exchange(uid), concat({uid, anded}));
}

// A held bootloader answer stays off the line until the test lets it go; the echo of what the
// tool sends meanwhile still comes at once, the answers to it queue behind the held one.
TEST_F(SimBusTest, HeldBootloaderAnswerWaitsForItsRelease) {
    bus->addSensor(config(1));
    SimSensor &sensor = *bus->sensorAt(1);
    sensor.handleRequest({1, 17, {}});
    // Holds the answer to the next 'V' only.
    sensor.bootloader().injectFault(
        LetterFault{.kind = LetterFaultKind::HeldAnswer, .letter = 'V'});

    send({'V', 'r'});
    EXPECT_EQ(receive(2), (Bytes{'V', 'r'}));
    EXPECT_EQ(bus->heldAnswers(), 1u);
    // waitUntilIdle stays false while an answer is held, and the 50 ms receive shows that nothing
    // overtakes it.
    EXPECT_FALSE(bus->waitUntilIdle(50ms)) << "a held answer is still to come";
    EXPECT_EQ(receive(1, 50ms), Bytes{}) << "nothing passes it";

    bus->releaseHeldAnswers();
    EXPECT_EQ(bus->heldAnswers(), 0u);
    // On release, the held answer and whatever queued behind it go out together.
    EXPECT_EQ(receive(3), (Bytes{0x05, 0x01, 0x01}));
    send({'V'});
    EXPECT_EQ(receive(3), (Bytes{'V', 0x05, 0x01})) << "only the first 'V' was held";
}

TEST(SimSensorMemory, DirectAccessIsBoundedTo64KiB) {
    // A default-configured sensor has 64 KiB of memory, erased to 0xFF.
    SimSensor sensor(SensorConfig{});
    EXPECT_EQ(sensor.readMemory(0xFFFE, 2), (Bytes{0xFF, 0xFF}));
    EXPECT_NO_THROW(sensor.writeMemory(0xFFFF, Bytes{0x42}));
    // 0xFFFF plus 2 bytes would reach 0x10000, so the whole access is refused with out_of_range
    // rather than cut short.
    EXPECT_THROW(sensor.readMemory(0xFFFF, 2), std::out_of_range);
    EXPECT_THROW(sensor.writeMemory(0x10000, Bytes{0x42}), std::out_of_range);
    // fillMemory overwrites every byte, including the 0x42 just written.
    sensor.fillMemory(0x00);
    EXPECT_EQ(sensor.readMemory(0xFFFF, 1), Bytes{0x00});
}

} // namespace
} // namespace kzr::sim::test
