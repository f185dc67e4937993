/*
 * Drives the simulated bus through the test side of the pty to check each injected fault. A sensor
 * is added, a fault is queued with injectFault, and one request is exchanged. The bytes that come
 * back are compared with a line built on its own from frame and concat. The parameterized suite
 * pairs each fault with the exact bytes it must produce. The fixed tests cover the fault's node
 * and command filters, its count and skip, the queuing of faults of the same and different kinds,
 * a line without echo, late answers and baud pacing, with pendingFaults showing how many faults
 * are still queued.
 */
#include "SimTestSupport.h"

namespace kzr::sim::test {
namespace {

// Node 1 answers the UID request with this payload.
const Bytes uidRequest = frame({0x01, 0x01, 0x01});
// Repeats the request's three bytes, then gives the four bytes of config's default uid 0x12345678,
// low byte first. None of the frame's bytes needs an escape. So STX sits at 0, LEN 7 at 1, the
// payload at 2 to 8, SUM 0x17 at 9 and ETX at 10, and the cases below use these positions.
const Bytes uidAnswerPayload{0x01, 0x01, 0x01, 0x78, 0x56, 0x34, 0x12};
const Bytes uidAnswer = frame(uidAnswerPayload);

// Flips the bits of mask in one byte of a copy. With 0xFF every bit changes, so the byte always
// differs from the original.
Bytes changed(Bytes bytes, std::size_t at, std::uint8_t mask) {
    bytes[at] ^= mask;
    return bytes;
}

// Returns a copy with the byte at position at removed; at must lie inside the vector.
Bytes without(Bytes bytes, std::size_t at) {
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
}

// Rebuilds the whole frame instead of patching it, so LEN, SUM and any escapes match the changed
// payload byte.
Bytes withPayload(Bytes payload, std::size_t at, std::uint8_t value) {
    payload[at] = value;
    return frame(payload);
}

struct FaultCase {
    const char *name;
    Fault fault;
    Bytes line; // everything that comes back for the UID request to node 1
};

// Lets gtest show a case by its name rather than its raw bytes in failure messages.
void PrintTo(const FaultCase &c, std::ostream *os) {
    *os << c.name;
}

class SimBusFaults : public SimBusTest, public ::testing::WithParamInterface<FaultCase> {};

// Each case gets a fresh bus with one sensor at node 1. After the faulty exchange the queue must
// be empty, and the second exchange proves the fault does not linger.
TEST_P(SimBusFaults, ShapeTheLine) {
    bus->addSensor(config(1));
    bus->injectFault(GetParam().fault);
    EXPECT_EQ(exchange(uidRequest), GetParam().line);
    EXPECT_EQ(bus->pendingFaults(), 0u);
    // The fault is used up: the next request gets the plain exchange.
    EXPECT_EQ(exchange(uidRequest), concat({uidRequest, uidAnswer}));
}

// Sets only the kind; every other field keeps the default that Fault gives it.
Fault make(FaultKind kind) {
    Fault f;
    f.kind = kind;
    return f;
}

Fault at(FaultKind kind, std::size_t position) {
    Fault f = make(kind);
    f.position = position;
    return f;
}

Fault lengthDelta(int delta) {
    Fault f = make(FaultKind::WrongDataLength);
    f.lengthDelta = delta;
    return f;
}

// An empty node leaves the choice of node to the bus. The ForeignFrameOfNextNode case expects node
// 2 then, the node after the addressed node 1.
Fault foreign(std::optional<std::uint8_t> node) {
    Fault f = make(FaultKind::ForeignFrameFirst);
    f.foreignNode = node;
    return f;
}

// The given bytes reach the line before the echo of the request.
Fault ahead(Bytes bytes) {
    Fault f = make(FaultKind::FrameBeforeEcho);
    f.bytes = std::move(bytes);
    return f;
}

Fault inserted(std::size_t position, std::uint8_t value) {
    Fault f = at(FaultKind::InsertAnswerByte, position);
    f.value = value;
    return f;
}

// Positions count from the STX of uidAnswer: 1 is LEN, 9 is SUM, 10 is ETX and 11 is just past it.
// Position 40 lies beyond the frame and leaves it untouched. Foreign frames rewrite payload byte
// 0, the node, and CommandBit7 turns command 0x01 into 0x81. Length deltas cut the data after the
// first two payload bytes or pad it with zeros; -50 removes more than there is and leaves just
// those two bytes.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SimBusFaults,
    ::testing::Values(
        FaultCase{"NoEcho", make(FaultKind::NoEcho), uidAnswer},
        FaultCase{"EchoOnly", make(FaultKind::EchoOnly), uidRequest},
        FaultCase{"Silent", make(FaultKind::Silent), {}},
        FaultCase{"CorruptLength", at(FaultKind::CorruptAnswerByte, 1),
                  concat({uidRequest, changed(uidAnswer, 1, 0xFF)})},
        FaultCase{"CorruptChecksum", at(FaultKind::CorruptAnswerByte, 9),
                  concat({uidRequest, changed(uidAnswer, 9, 0xFF)})},
        FaultCase{"CorruptPastTheEnd", at(FaultKind::CorruptAnswerByte, 40),
                  concat({uidRequest, uidAnswer})},
        FaultCase{"DropEtx", at(FaultKind::DropAnswerByte, 10),
                  concat({uidRequest, without(uidAnswer, 10)})},
        FaultCase{"InsertBeforeStx", inserted(0, 0x55),
                  concat({uidRequest, Bytes{0x55}, uidAnswer})},
        FaultCase{"InsertAfterEtx", inserted(11, 0x02),
                  concat({uidRequest, uidAnswer, Bytes{0x02}})},
        FaultCase{"ForeignFrameOfNextNode", foreign(std::nullopt),
                  concat({uidRequest, withPayload(uidAnswerPayload, 0, 0x02), uidAnswer})},
        FaultCase{"ForeignFrameOfNode9", foreign(9),
                  concat({uidRequest, withPayload(uidAnswerPayload, 0, 0x09), uidAnswer})},
        FaultCase{"CommandBit7", make(FaultKind::CommandBit7),
                  concat({uidRequest, withPayload(uidAnswerPayload, 1, 0x81)})},
        FaultCase{"DataOneShort", lengthDelta(-1),
                  concat({uidRequest, frame({0x01, 0x01, 0x01, 0x78, 0x56, 0x34})})},
        FaultCase{
            "DataTwoLong", lengthDelta(2),
            concat({uidRequest, frame({0x01, 0x01, 0x01, 0x78, 0x56, 0x34, 0x12, 0x00, 0x00})})},
        FaultCase{"DataEmptied", lengthDelta(-50), concat({uidRequest, frame({0x01, 0x01})})},
        FaultCase{"DuplicateAnswer", make(FaultKind::DuplicateAnswer),
                  concat({uidRequest, uidAnswer, uidAnswer})},
        FaultCase{"FrameBeforeEcho", ahead(withPayload(uidAnswerPayload, 0, 0x05)),
                  concat({withPayload(uidAnswerPayload, 0, 0x05), uidRequest, uidAnswer})}),
    [](const auto &row) { return row.param.name; });

// A count of 2 lets the scripted bytes replace the answers to two requests, whatever node they
// address.
TEST_F(SimBusTest, ScriptedAnswerSpeaksForAnyNode) {
    SimSensor &sensor = bus->addSensor(config(1));
    Fault f = make(FaultKind::ScriptedAnswer);
    f.count = 2;
    f.bytes = {0x02, 0x01, 0x09, 0x09, 0x03}; // a frame of one payload byte
    bus->injectFault(f);

    const Bytes toAbsent = frame({0x09, 0x01, 0x01});
    // Node 9 has no sensor, yet the script still answers for it.
    EXPECT_EQ(exchange(toAbsent), concat({toAbsent, f.bytes}));
    // The sensor still carries out the request; only the line shows something else.
    const Bytes write = frame({0x01, 0x03, 0x00, 0x20, 0x01, 0x5A});
    EXPECT_EQ(exchange(write), concat({write, f.bytes}));
    EXPECT_EQ(sensor.readMemory(0x20, 1), Bytes{0x5A});
}

// Node 2 and command 14 (0x0E) must both match. A request that matches only one of them passes
// untouched and keeps the fault queued.
TEST_F(SimBusTest, FaultFiltersPickNodeAndCommand) {
    bus->addSensor(config(1));
    bus->addSensor(config(2));
    Fault f = make(FaultKind::EchoOnly);
    f.node = 2;
    f.command = 14;
    bus->injectFault(f);

    const Bytes uidOf2 = frame({0x02, 0x01, 0x01});
    const Bytes versionOf1 = frame({0x01, 0x0E});
    const Bytes versionOf2 = frame({0x02, 0x0E});
    // A reply longer than the request means the answer came too, so the fault did not apply here.
    EXPECT_GT(exchange(uidOf2).size(), uidOf2.size());
    EXPECT_GT(exchange(versionOf1).size(), versionOf1.size());
    EXPECT_EQ(bus->pendingFaults(), 1u);
    // Only this request matches both filters, so it gets the echo alone.
    EXPECT_EQ(exchange(versionOf2), versionOf2);
    EXPECT_EQ(bus->pendingFaults(), 0u);
}

// Two silent requests use up the count of 2, and the third is exchanged normally.
TEST_F(SimBusTest, FaultCountCoversThatManyRequests) {
    bus->addSensor(config(1));
    Fault f = make(FaultKind::Silent);
    f.count = 2;
    bus->injectFault(f);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(exchange(uidRequest), Bytes{});
    EXPECT_EQ(bus->pendingFaults(), 1u);
    EXPECT_EQ(exchange(uidRequest), Bytes{});
    EXPECT_EQ(exchange(uidRequest), concat({uidRequest, uidAnswer}));
    // requests() records each request: whether it was echoed or answered, and when it was
    // received. The times must not run backwards, and the first must come no earlier than the
    // send.
    const auto seen = bus->requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_FALSE(seen[0].echoed);
    EXPECT_FALSE(seen[1].answered);
    EXPECT_TRUE(seen[2].echoed && seen[2].answered);
    EXPECT_LE(start, seen[0].received);
    EXPECT_LE(seen[0].received, seen[1].received);
    EXPECT_LE(seen[1].received, seen[2].received);
}

// A skip of 1 lets the first matching request through; the fault takes effect on the next one.
TEST_F(SimBusTest, FaultLetsTheRequestsItSkipsPass) {
    bus->addSensor(config(1));
    Fault f = make(FaultKind::EchoOnly);
    f.skip = 1;
    bus->injectFault(f);
    EXPECT_EQ(exchange(uidRequest), concat({uidRequest, uidAnswer}));
    EXPECT_EQ(bus->pendingFaults(), 1u);
    EXPECT_EQ(exchange(uidRequest), uidRequest);
    EXPECT_EQ(bus->pendingFaults(), 0u);
    EXPECT_EQ(exchange(uidRequest), concat({uidRequest, uidAnswer}));
}

// Two faults of the same kind wait in a queue: the first request gets the first fault, and the
// second request gets the other, never both at once.
TEST_F(SimBusTest, FaultsOfOneKindApplyInTurn) {
    bus->addSensor(config(1));
    bus->injectFault(at(FaultKind::CorruptAnswerByte, 3));
    bus->injectFault(at(FaultKind::CorruptAnswerByte, 4));
    EXPECT_EQ(exchange(uidRequest), concat({uidRequest, changed(uidAnswer, 3, 0xFF)}));
    EXPECT_EQ(exchange(uidRequest), concat({uidRequest, changed(uidAnswer, 4, 0xFF)}));
}

// NoEcho and CommandBit7 apply to the same request, so only the changed answer comes back.
TEST_F(SimBusTest, FaultsOfDifferentKindsCombine) {
    bus->addSensor(config(1));
    bus->injectFault(make(FaultKind::NoEcho));
    bus->injectFault(make(FaultKind::CommandBit7));
    EXPECT_EQ(exchange(uidRequest), withPayload(uidAnswerPayload, 1, 0x81));
}

// No sensor is added, so every frame here goes unanswered.
TEST_F(SimBusTest, NoEchoHoldsOnlyFrames) {
    bus->injectFault(make(FaultKind::NoEcho));
    send({0x55, 0x03}); // bytes outside a frame are the line's own echo
    // Reading these bytes here keeps them out of what exchange takes below.
    EXPECT_EQ(receive(2), (Bytes{0x55, 0x03}));
    const Bytes request = frame({0x09, 0x01, 0x01}); // nobody at node 9
    EXPECT_EQ(exchange(request), Bytes{});
    EXPECT_FALSE(bus->lastRequest()->echoed);
}

// Turning the echo off also silences stray bytes. exchange reads every byte the bus sent that is
// not yet taken, so an echo of the two stray bytes would show up in its result.
TEST_F(SimBusTest, LineWithoutEchoReturnsOnlyTheAnswers) {
    bus->addSensor(config(1));
    bus->setEcho(false);
    EXPECT_FALSE(bus->echo());
    send({0x55, 0x03}); // stray bytes
    EXPECT_EQ(exchange(uidRequest), uidAnswer);
    EXPECT_EQ(exchange(frame({0x09, 0x01, 0x01})), Bytes{}) << "nobody at node 9";
    const auto seen = bus->requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0].echoed);
    EXPECT_TRUE(seen[0].answered);

    // Turning the echo back on restores the plain exchange.
    bus->setEcho(true);
    EXPECT_EQ(exchange(uidRequest), concat({uidRequest, uidAnswer}));
}

// Only the total time is checked against the delay. receive waits up to 2 s per call, so the
// answer still arrives within it.
TEST_F(SimBusTest, LateAnswerComesNoEarlierThanItsDelay) {
    bus->addSensor(config(1));
    Fault f = make(FaultKind::LateAnswer);
    f.delay = 150ms;
    bus->injectFault(f);
    const auto start = std::chrono::steady_clock::now();
    send(uidRequest);
    EXPECT_EQ(receive(uidRequest.size()), uidRequest);
    EXPECT_EQ(receive(uidAnswer.size()), uidAnswer);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
}

TEST_F(SimBusTest, PacingTakesAtLeastTheLineTime) {
    bus->addSensor(config(1));
    constexpr unsigned baud = 9600;
    bus->setBaud(baud);
    EXPECT_EQ(bus->baud(), baud);
    // Counts ten bit times per byte. The 9-byte uidRequest takes 9 * 10 * 1000000 / 9600 = 9375
    // µs, and together with the 11-byte answer the 20 bytes take 20833 µs.
    const auto lineTime = [](std::size_t bytes) {
        return std::chrono::microseconds(bytes * 10 * 1'000'000 / baud);
    };

    const auto start = std::chrono::steady_clock::now();
    send(uidRequest);
    EXPECT_EQ(receive(uidRequest.size()), uidRequest);
    const auto echoDone = std::chrono::steady_clock::now();
    EXPECT_EQ(receive(uidAnswer.size()), uidAnswer);
    const auto answerDone = std::chrono::steady_clock::now();

    EXPECT_GE(echoDone - start, lineTime(uidRequest.size()));
    EXPECT_GE(answerDone - start, lineTime(uidRequest.size() + uidAnswer.size()));
}

// Bytes the bus sends with sendRaw, outside any request, are paced too. 24 bytes at 2400 baud need
// 24 * 10 * 1000000 / 2400 = 100000 µs, a tenth of a second.
TEST_F(SimBusTest, PacingAppliesToRawBytes) {
    constexpr unsigned baud = 2400;
    bus->setBaud(baud);
    const Bytes bytes(24, 0x55);
    const auto start = std::chrono::steady_clock::now();
    bus->sendRaw(bytes);
    EXPECT_EQ(receive(bytes.size()), bytes);
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::microseconds(24 * 10 * 1'000'000 / baud));
}

} // namespace
} // namespace kzr::sim::test
