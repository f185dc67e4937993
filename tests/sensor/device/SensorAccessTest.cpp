/*
 * Exercises SensorAccess against the SensorOnSim fixture's simulated bus and sensor. Each test
 * calls an access method, then checks its return value, the fixture's accessStatus and
 * accessBuffer, the requests the bus recorded, the simulated sensor's state and any captured
 * diagnostic text. Faults injected into the bus replace, delay, corrupt or withhold answers to
 * chosen commands. ScopedValue lowers readTimeoutMs for one scope, so exchanges that are meant to
 * fail end quickly. Memory writes need unlock() first, and bus.clearRequests() after setup keeps
 * request checks to the call under test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "DiagnosticCapture.h"
#include "ScopedValue.h"
#include "SensorOnSim.h"
#include "sim/FrameEncoder.h"

namespace kzr::test {
namespace {

using sim::Fault;
using sim::FaultKind;

// Builds a fault that replaces the answer to a command with the framed payload
// [sensorNode][command][data...], for count requests. For example, scripted(2, {0x12, 0x34, 0x04,
// ...}) answers a 4-byte read at 0x1234.
Fault scripted(std::uint8_t command, const Bytes &data, unsigned count = 1) {
    Bytes payload{sensorNode, command};
    payload.insert(payload.end(), data.begin(), data.end());
    Fault fault;
    fault.kind = FaultKind::ScriptedAnswer;
    fault.command = command;
    fault.count = count;
    // Framing the payload the same way as a real answer makes the access layer parse it rather
    // than drop it as line noise.
    fault.bytes = sim::encodeFrame(payload);
    return fault;
}

// The bus echoes the request but no answer follows. The default count of 3 covers the three
// attempts the driver makes per exchange, as ReadUidWithAnotherFirstAnswerByteFailsEveryAttempt
// counts.
Fault noAnswerTo(std::uint8_t command, unsigned count = 3) {
    Fault fault;
    fault.kind = FaultKind::EchoOnly;
    fault.command = command;
    fault.count = count;
    return fault;
}

class SensorAccessOnSim : public SensorOnSim {
protected:
    // Writes the access code described for sensorSection, so later writes are taken. Because
    // ASSERT_EQ sits in a void helper, a failure returns from the helper with a fatal failure
    // recorded.
    void unlock() {
        ASSERT_EQ(access->writeAccessCode(sensorNode, sensorSection), KZRPROG_ERROR_OK);
    }
};

// --- identity ---

TEST_F(SensorAccessOnSim, ReadUidSendsDataByteOneAndGivesTheUid) {
    // A UID read is one command-1 request with data byte 0x01. accessBuffer keeps the raw UID
    // bytes of the answer as the access layer stored them.
    std::uint32_t uid = 0;
    EXPECT_EQ(access->readUid(sensorNode, uid), KZRPROG_ERROR_OK);
    EXPECT_EQ(uid, sensorUid);
    EXPECT_EQ(accessBuffer, (std::array<std::uint8_t, 4>{0x03, 0x10, 0x10, 0x04}));
    EXPECT_EQ(requests(), (decltype(requests()){{1, {0x01}}}));
}

TEST_F(SensorAccessOnSim, ReadUidWithAnotherFirstAnswerByteFailsEveryAttempt) {
    // The scripted answer starts with 0x02 where the request's byte 0x01 is expected, and it
    // covers all three attempts. So readUid ends in a timeout, leaves uid at 7 and the bus counts
    // three requests.
    bus.injectFault(scripted(1, {0x02, 0x78, 0x56, 0x34, 0x12}, 3));
    // An answer that does not fit is set aside while the pass runs on: each attempt waits it out.
    const ScopedValue pass(readTimeoutMs, failingPassMs);
    std::uint32_t uid = 7;
    EXPECT_EQ(access->readUid(sensorNode, uid), KZRPROG_ERROR_TIMEOUT);
    EXPECT_EQ(uid, 7u) << "untouched on failure";
    EXPECT_EQ(bus.requestCount(), 3u);
}

// The node arrives as decimal text. On failure the version text is emptied, unlike
// readSerialNumber, which keeps its previous text.
TEST_F(SensorAccessOnSim, FirmwareVersionIsTheAnswerBytesInReverse) {
    std::string version = "old";
    EXPECT_EQ(access->readFirmwareVersion("5", version), KZRPROG_ERROR_OK);
    EXPECT_EQ(version, "1.2.3.4");

    version = "old";
    const ScopedValue pass(readTimeoutMs, failingPassMs); // node 9 is absent
    EXPECT_EQ(access->readFirmwareVersion("9", version), KZRPROG_ERROR_TIMEOUT);
    EXPECT_EQ(version, "");
    EXPECT_EQ(accessStatus, KZRPROG_ERROR_TIMEOUT);
}

// Node text that does not parse fails with KZRPROG_ERROR_INIT before anything reaches the bus. The
// same holds for empty text. readMemoryBlock reports this through an empty result plus
// accessStatus.
TEST_F(SensorAccessOnSim, NodeTextThatIsNoNumberSendsNothing) {
    std::string text = "kept";
    EXPECT_EQ(access->readFirmwareVersion("node five", text), KZRPROG_ERROR_INIT);
    EXPECT_EQ(access->readSerialNumber("", sensorSection, text), KZRPROG_ERROR_INIT);
    EXPECT_EQ(access->readMemoryBlock("x", 0, "EEEETTVV", 8, 2), Bytes{});
    EXPECT_EQ(accessStatus, KZRPROG_ERROR_INIT);
    EXPECT_EQ(bus.requestCount(), 0u);
}

// --- memory ---

TEST_F(SensorAccessOnSim, LockedMemoryOpensOnlyWithTheAccessCodeAtItsAddress) {
    // The array is reused for both reads. The second read overwrites it only on success.
    std::array<std::uint8_t, 4> out{};
    {
        const ScopedValue pass(readTimeoutMs, failingPassMs); // every attempt runs out
        EXPECT_EQ(access->readMemory(sensorNode, 256, out.data(), 4), KZRPROG_ERROR_TIMEOUT)
            << "a locked sensor does not answer reads";
    }
    // The last echo is out before the next request drops what came in.
    ASSERT_TRUE(bus.waitUntilIdle(2000ms));
    // Dropping the locked reads' requests leaves only the access-code write for the check below.
    bus.clearRequests();

    EXPECT_EQ(access->writeAccessCode(sensorNode, sensorSection), KZRPROG_ERROR_OK);
    EXPECT_FALSE(sensor.locked());
    // Command 3 is a memory write laid out as address high, address low, length, data. Here it
    // writes 4 code bytes at address 0x0000.
    EXPECT_EQ(requests(), (decltype(requests()){{3, {0x00, 0x00, 0x04, 0x01, 0x52, 0x5A, 0x4B}}}));
    EXPECT_EQ(access->readMemory(sensorNode, 256, out.data(), 4), KZRPROG_ERROR_OK);
    EXPECT_EQ(out, (std::array<std::uint8_t, 4>{0x40, 0xE2, 0x01, 0x00}));
}

// Each extra access object takes its access code from the given settings line. Their diagnostics
// are captured while they are built, so the printed text can be checked for the code itself.
TEST_F(SensorAccessOnSim, WrongOrMissingAccessCodeKeepsMemoryLocked) {
    test::DiagnosticCapture captured;
    auto wrong = accessWithCodeLine("accesscode = 0x12345678");
    auto missing = accessWithCodeLine("; no code here");
    auto garbage = accessWithCodeLine("accesscode = secret");
    const std::string printed = captured.takeOut();

    // A wrong code goes out as a write, and the sensor stays locked. The answer then does not echo
    // the written bytes, which gives KZRPROG_ERROR_MEM_OVERRUN.
    EXPECT_EQ(wrong->writeAccessCode(sensorNode, sensorSection), KZRPROG_ERROR_MEM_OVERRUN);
    EXPECT_TRUE(sensor.locked());
    bus.clearRequests();
    // A missing or unparsable code, and a UID that has no section in the description, fail with
    // KZRPROG_ERROR_INIT. requestCount stays 0 after the clear above.
    EXPECT_EQ(missing->writeAccessCode(sensorNode, sensorSection), KZRPROG_ERROR_INIT);
    EXPECT_EQ(garbage->writeAccessCode(sensorNode, sensorSection), KZRPROG_ERROR_INIT);
    EXPECT_EQ(access->writeAccessCode(sensorNode, "0x99999999"), KZRPROG_ERROR_INIT)
        << "a UID without a section";
    EXPECT_EQ(bus.requestCount(), 0u);
    EXPECT_NE(printed.find("accesscode"), std::string::npos) << printed;
    // The decimal form of the real code must not appear in what was printed.
    EXPECT_EQ(printed.find(std::to_string(sensorAccessCode)), std::string::npos) << "never printed";
}

// The answer layout is address high, address low, length, then data. The answer must echo the
// requested address even when the exchange itself worked.
TEST_F(SensorAccessOnSim, MemoryReadChecksTheEchoedAddress) {
    unlock();
    bus.clearRequests();
    std::array<std::uint8_t, 4> out{};
    bus.injectFault(scripted(2, {0x12, 0x35, 0x04, 0x0A, 0x0B, 0x0C, 0x0D}));
    // The echoed 0x1235 differs from the requested 0x1234, so the read fails after a single
    // request.
    EXPECT_EQ(access->readMemory(sensorNode, 0x1234, out.data(), 4), KZRPROG_ERROR_MEM_OVERRUN);
    EXPECT_EQ(bus.requestCount(), 1u) << "the exchange itself succeeded";

    bus.injectFault(scripted(2, {0x12, 0x34, 0x04, 0x0A, 0x0B, 0x0C, 0x0D}));
    bus.clearRequests();
    EXPECT_EQ(access->readMemory(sensorNode, 0x1234, out.data(), 4), KZRPROG_ERROR_OK);
    EXPECT_EQ(out, (std::array<std::uint8_t, 4>{0x0A, 0x0B, 0x0C, 0x0D}));
    EXPECT_EQ(requests(), (decltype(requests()){{2, {0x12, 0x34, 0x04}}}));

    bus.clearRequests();
    // Only the low 16 bits, 0x1234, are sent. The sensor's echo then differs from the full 0x11234
    // asked for, so the read fails.
    EXPECT_EQ(access->readMemory(sensorNode, 0x11234, out.data(), 4), KZRPROG_ERROR_MEM_OVERRUN)
        << "only 16 bits go on the line";
    EXPECT_EQ(requests(), (decltype(requests()){{2, {0x12, 0x34, 0x04}}}));
}

// The 96-byte buffer is large enough, so the length of 96 is what gets refused. A negative address
// is refused in the same way, and both are rejected before sending.
TEST_F(SensorAccessOnSim, InvalidAddressOrLengthSendsNothing) {
    std::array<std::uint8_t, 96> buffer{};
    EXPECT_EQ(access->readMemory(sensorNode, -1, buffer.data(), 4), KZRPROG_ERROR_INIT);
    EXPECT_EQ(access->writeMemory(sensorNode, -1, buffer.data(), 4, 0), KZRPROG_ERROR_INIT);
    EXPECT_EQ(access->readMemory(sensorNode, 0, buffer.data(), 96), KZRPROG_ERROR_INIT);
    EXPECT_EQ(access->writeMemory(sensorNode, 0, buffer.data(), 96, 0), KZRPROG_ERROR_INIT);
    EXPECT_EQ(bus.requestCount(), 0u);
}

TEST_F(SensorAccessOnSim, MemoryWriteChecksTheEchoedData) {
    const Bytes data{0x11, 0x22, 0x33};
    // A locked sensor answers with its cells unchanged (0xFF). The comparison against the sent
    // bytes reports KZRPROG_ERROR_MEM_OVERRUN, and sensor memory stays as it was.
    EXPECT_EQ(access->writeMemory(sensorNode, 0x2000, data.data(), 3, 0), KZRPROG_ERROR_MEM_OVERRUN)
        << "locked: the answer shows the cells unchanged";
    EXPECT_EQ(sensor.readMemory(0x2000, 3), (Bytes{0xFF, 0xFF, 0xFF}));

    unlock();
    EXPECT_EQ(access->writeMemory(sensorNode, 0x2000, data.data(), 3, 0), KZRPROG_ERROR_OK);
    EXPECT_EQ(sensor.readMemory(0x2000, 3), data);

    // The scripted answer echoes address 0x2001 instead of 0x2000, for up to three attempts. So
    // even an unlocked write fails the echo check.
    bus.injectFault(scripted(3, {0x20, 0x01, 0x03, 0x11, 0x22, 0x33}, 3));
    EXPECT_EQ(access->writeMemory(sensorNode, 0x2000, data.data(), 3, 0),
              KZRPROG_ERROR_MEM_OVERRUN);
}

// 4294967295 is the largest 32-bit unsigned value. The item-number text therefore has to come from
// an unsigned conversion, because a signed one would show -1.
TEST_F(SensorAccessOnSim, SerialAndItemNumberAreUnsignedDecimalTexts) {
    unlock();
    std::string serial;
    std::string item;
    EXPECT_EQ(access->readSerialNumber("5", sensorSection, serial), KZRPROG_ERROR_OK);
    EXPECT_EQ(access->readItemNumber("5", sensorSection, item), KZRPROG_ERROR_OK);
    EXPECT_EQ(serial, "123456");
    EXPECT_EQ(item, "4294967295");

    std::string kept = "kept";
    const ScopedValue pass(readTimeoutMs, failingPassMs); // node 9 is absent
    // Node 9 has no sensor. A failed read leaves the caller's text as it was.
    EXPECT_EQ(access->readSerialNumber("9", sensorSection, kept), KZRPROG_ERROR_TIMEOUT);
    EXPECT_EQ(kept, "kept");
}

// --- block read ---

struct BlockCase {
    const char *name;
    // The letters decide how many bytes each request asks for: "ETTVVXXX" gives 5 and "EEEETTVV"
    // gives 8. A pattern made only of 'X' asks for nothing.
    const char *pattern;
    std::uint16_t rowLength;
    std::uint8_t rows;
    // The expected requests, in the order they go out.
    std::vector<std::pair<std::uint16_t, std::uint8_t>> requests; // address, length
};

class MemoryBlockRead : public SensorAccessOnSim, public testing::WithParamInterface<BlockCase> {};

TEST_P(MemoryBlockRead, RequestsOneEntryAtATimeAndReturnsTheMemory) {
    unlock();
    // Byte i holds i * 7 + 1. Since 7 is odd, all 64 values differ, so a shifted or misplaced
    // request shows up as wrong data.
    Bytes memory(64);
    for (std::size_t i = 0; i < memory.size(); ++i)
        memory[i] = static_cast<std::uint8_t>(i * 7 + 1);
    sensor.writeMemory(0x1000, memory);
    // Clearing here leaves only the block read's requests for the check below.
    bus.clearRequests();

    const BlockCase &c = GetParam();
    const Bytes block = access->readMemoryBlock("5", 0x1000, c.pattern, c.rowLength, c.rows);

    std::vector<std::pair<std::uint16_t, std::uint8_t>> made;
    // Each recorded request is rebuilt from data[0] (high byte) and data[1] (low byte) of the
    // address, plus the length in data[2].
    for (const auto &[command, data] : requests())
        made.emplace_back(static_cast<std::uint16_t>(data[0] << 8 | data[1]), data[2]);
    EXPECT_EQ(made, c.requests);
    // The block is one contiguous area of rowLength * rows bytes from the start address.
    EXPECT_EQ(block, Bytes(memory.begin(), memory.begin() + c.rowLength * c.rows));
    EXPECT_EQ(accessStatus, KZRPROG_ERROR_OK);
}

// Requests cross row boundaries. For example, 12-byte rows × 2 = 24 bytes gives four 5-byte
// requests (20 bytes) and a last one cut to 4. With zero rows or zero-length rows, nothing is
// sent, the result is empty and the status is OK.
INSTANTIATE_TEST_SUITE_P(
    Patterns, MemoryBlockRead,
    testing::Values(BlockCase{"EntryDividesRow",
                              "ETTVVXXX",
                              10,
                              2,
                              {{0x1000, 5}, {0x1005, 5}, {0x100A, 5}, {0x100F, 5}}},
                    BlockCase{"LastRequestShortened",
                              "ETTVVXXX",
                              12,
                              2,
                              {{0x1000, 5}, {0x1005, 5}, {0x100A, 5}, {0x100F, 5}, {0x1014, 4}}},
                    BlockCase{"EightByteEntries", "EEEETTVV", 16, 1, {{0x1000, 8}, {0x1008, 8}}},
                    BlockCase{"NoRows", "ETTVVDXX", 16, 0, {}},
                    BlockCase{"EmptyRows", "ETTVVDXX", 0, 3, {}}),
    [](const testing::TestParamInfo<BlockCase> &row) { return row.param.name; });

TEST_F(SensorAccessOnSim, BlockReadEndsAtARequestThatStillFails) {
    unlock();
    sensor.writeMemory(0x1000, Bytes(15, 0x42));
    // Every attempt of the first read, at 0x1000, is echoed but never answered.
    Fault lost;
    lost.kind = FaultKind::EchoOnly;
    lost.command = 2;
    lost.count = 3; // all attempts of the first request
    bus.injectFault(lost);
    bus.clearRequests();
    // The predicate selects the reads at 0x1000, the ones expected to fail, for the fixture's
    // short pass.
    shortPassFor([](std::uint8_t command, const std::uint8_t *data) {
        return command == 2 && data[0] == 0x10 && data[1] == 0x00;
    });

    const Bytes block = access->readMemoryBlock("5", 0x1000, "ETTVV", 5, 3);
    // The block read stops at the first request that still fails after the driver's attempts. It
    // returns nothing, not a partial block.
    EXPECT_EQ(block, Bytes{}) << "nothing that was not read is handed out";
    EXPECT_EQ(accessStatus, KZRPROG_ERROR_TIMEOUT);
    // Waiting for all three requests to be recorded keeps the address check from racing the bus.
    EXPECT_TRUE(bus.waitForRequests(3, std::chrono::seconds(2)));
    std::vector<std::uint16_t> addresses;
    for (const auto &[command, data] : requests())
        addresses.push_back(static_cast<std::uint16_t>(data[0] << 8 | data[1]));
    EXPECT_EQ(addresses, (std::vector<std::uint16_t>{0x1000, 0x1000, 0x1000}))
        << "the driver's attempts, then no further request";

    // Since "XXXX" gives entries of no bytes, the loop could never advance. It is refused with
    // KZRPROG_ERROR_INIT.
    EXPECT_EQ(access->readMemoryBlock("5", 0x1000, "XXXX", 5, 3), Bytes{})
        << "an entry of only 'X' makes no progress";
    EXPECT_EQ(accessStatus, KZRPROG_ERROR_INIT);
}

// --- node ID ---

TEST_F(SensorAccessOnSim, NodeIdChangeWritesTheByteThenSavesAndApplies) {
    // The node ID change is three requests: a one-byte write of 42 at 0x0108 (264), then command
    // 13 and command 12, both without data.
    unlock();
    bus.clearRequests();
    const SensorAccess::NodeIdWrite sent = access->writeNodeId(sensorNode, sensorSection, 42);
    EXPECT_TRUE(sent.succeeded());
    EXPECT_EQ(sent.write, KZRPROG_ERROR_OK);
    EXPECT_TRUE(sent.saveSent && sent.saveAnswered && sent.applySent && sent.applyAnswered);
    EXPECT_EQ(requests(), (decltype(requests()){{3, {0x01, 0x08, 0x01, 42}}, {13, {}}, {12, {}}}));
    for (const auto &request : bus.requests())
        EXPECT_EQ(request.node, sensorNode) << "13 and 12 go to the old node ID";
    // The sensor now answers at node 42, which the UID read at the new ID confirms.
    EXPECT_EQ(sensor.nodeId(), 42);
    std::uint32_t uid = 0;
    EXPECT_EQ(access->readUid(42, uid), KZRPROG_ERROR_OK);
}

TEST_F(SensorAccessOnSim, NodeIdChangeStopsWhenTheWriteFails) {
    // Without unlock(), the written byte is not taken. The sequence stops after the write, so
    // neither the save nor the apply is sent.
    SensorAccess::NodeIdWrite sent = access->writeNodeId(sensorNode, sensorSection, 42);
    EXPECT_FALSE(sent.succeeded()) << "locked: the byte is not taken";
    EXPECT_EQ(sent.write, KZRPROG_ERROR_MEM_OVERRUN);
    EXPECT_FALSE(sent.saveSent || sent.applySent);
    EXPECT_EQ(requests().size(), 1u) << "neither 13 nor 12";
    bus.clearRequests();
    // The UID given here has no node-ID address in the description. So even the write is not sent,
    // and the sensor keeps its node.
    sent = access->writeNodeId(sensorNode, "0x99999999", 42);
    EXPECT_FALSE(sent.succeeded());
    EXPECT_EQ(sent.write, KZRPROG_ERROR_INIT) << "no node-ID address: nothing sent";
    EXPECT_FALSE(sent.saveSent);
    EXPECT_EQ(bus.requestCount(), 0u);
    EXPECT_EQ(sensor.nodeId(), sensorNode);
}

TEST_F(SensorAccessOnSim, NodeIdChangeFailsWithoutCommand13AndSendsNo12) {
    unlock();
    // Command 13 is echoed but never answered. The predicate gives only command 13 the short pass.
    bus.injectFault(noAnswerTo(13));
    shortPassFor([](std::uint8_t command, const std::uint8_t *) { return command == 13; });
    bus.clearRequests();
    const SensorAccess::NodeIdWrite sent = access->writeNodeId(sensorNode, sensorSection, 42);
    EXPECT_FALSE(sent.succeeded());
    // The write part succeeded. Only the save failed, and that is enough to stop the sequence
    // before command 12.
    EXPECT_EQ(sent.write, KZRPROG_ERROR_OK);
    EXPECT_TRUE(sent.saveSent) << "13 went out";
    EXPECT_FALSE(sent.saveAnswered || sent.applySent);
    // accessStatus keeps the write's status, not the unanswered command 13's.
    EXPECT_EQ(accessStatus, KZRPROG_ERROR_OK) << "the write's status";
    for (const auto &request : bus.requests())
        EXPECT_NE(request.command, 12);
    EXPECT_EQ(sensor.nodeId(), sensorNode);
}

// The device access reports the sequence it ran: command 12's outcome lands in accessStatus only.
// Whether the sensor took the new ID, only its answer at that ID tells; the model asks for it.
TEST_F(SensorAccessOnSim, NodeIdChangeSucceedsEvenWhenCommand12Fails) {
    // Pins the default timings, so a change to them fails here first.
    EXPECT_EQ(SensorAccess::Timing{}.nodeIdCommandDelayMs, 1000);
    EXPECT_EQ(SensorAccess::Timing{}.nodeIdSettleMs, 500);
    // The delay before the answer and the pause after it, shorter than the tool's.
    SensorAccess::Timing timing = quickTiming();
    timing.nodeIdCommandDelayMs = 50;
    timing.nodeIdSettleMs = 100;
    useTiming(timing);
    // Shortened copies of the two waits for the timing checks below.
    const std::chrono::milliseconds delay{timing.nodeIdCommandDelayMs};
    const std::chrono::milliseconds pause{timing.nodeIdSettleMs};
    unlock();
    bus.injectFault(noAnswerTo(12));
    shortPassFor([](std::uint8_t command, const std::uint8_t *) { return command == 12; });
    const auto start = std::chrono::steady_clock::now();
    const SensorAccess::NodeIdWrite sent = access->writeNodeId(sensorNode, sensorSection, 42);
    EXPECT_TRUE(sent.succeeded());
    EXPECT_TRUE(sent.applySent);
    EXPECT_FALSE(sent.applyAnswered);
    const auto lastRequest = bus.lastRequest();
    ASSERT_TRUE(lastRequest);
    EXPECT_EQ(lastRequest->command, 12);
    // The time since command 12 was received is at least the settle pause, and the whole call
    // takes at least delay + pause. So writeNodeId waits out both before it returns.
    EXPECT_GE(std::chrono::steady_clock::now() - lastRequest->received, pause) << "the pause";
    EXPECT_GE(std::chrono::steady_clock::now() - start, delay + pause);
    // The unanswered command 12 shows only in accessStatus, while sent.succeeded() stays true.
    EXPECT_EQ(accessStatus, KZRPROG_ERROR_TIMEOUT);
    EXPECT_EQ(sensor.nodeId(), sensorNode) << "the sensor never applied it";
}

// --- node probe ---

// The probe asks with the tool's own waits: the receive pass between its requests, and
// probeListenMs after the last one. Where the first request is answered (a row of one request),
// the answer must be in before a second one would go out: those rows take the pass of an
// exchange that must succeed, as a loaded machine may deliver the answer late.
struct ProbeRow {
    const char *name;
    // The node the probe asks. Every fault of the row is aimed at it.
    std::uint8_t node;
    std::vector<Fault> faults;
    // Whether the bus echoes each request back. The expected echoBytes depends on it.
    bool echo;
    // Whether no bytes other than echoes are heard. This is expected to match both probe.silent()
    // and otherBytes == 0.
    bool silent;
    std::optional<std::uint32_t> uid; // the clean UID answer heard
    // How many UID requests the probe should send. A value of 1 also selects the longer pass of an
    // exchange that must succeed.
    std::uint8_t requests;
    // Heard only that UID, in clean answers of the node: one sensor answered, and clearly.
    std::optional<std::uint32_t> onlyUid = std::nullopt;
};

// gtest uses this overload to print a failing row by its name.
void PrintTo(const ProbeRow &row, std::ostream *out) {
    *out << row.name;
}

class NodeProbe : public SensorAccessOnSim, public testing::WithParamInterface<ProbeRow> {};

TEST_P(NodeProbe, HearsAnythingButTheEcho) {
    const ProbeRow &row = GetParam();
    // The default Timing gives the tool's own waits, including probeListenMs.
    useTiming(SensorAccess::Timing{});
    const ScopedValue pass(readTimeoutMs,
                           row.requests == 1 ? sensorPassMs : 100); // 100: the tool's
    bus.setEcho(row.echo);
    for (Fault fault : row.faults) {
        // A copy of each fault is aimed at the probed node before it is injected.
        fault.node = row.node;
        bus.injectFault(fault);
    }
    const SensorAccess::NodeProbe probe = access->probeNode(row.node);
    EXPECT_TRUE(probe.sent);
    EXPECT_EQ(probe.silent(), row.silent);
    EXPECT_EQ(probe.uid, row.uid);
    EXPECT_EQ(probe.onlyUid, row.onlyUid);
    EXPECT_EQ(probe.requests, row.requests);
    // Size of one framed UID request. For example, three requests with echo on make echoBytes
    // three frames.
    const std::size_t frameBytes = sim::encodeFrame(Bytes{row.node, 1, 0x01}).size();
    EXPECT_EQ(probe.echoBytes, row.echo ? row.requests * frameBytes : 0);
    EXPECT_EQ(probe.otherBytes == 0, row.silent);
    // Every probe request is command 1 with data 0x01, the same request as readUid.
    for (const auto &[command, data] : requests())
        EXPECT_EQ(std::make_pair(command, data), std::make_pair(std::uint8_t{1}, Bytes{0x01}));
    if (row.silent) {
        EXPECT_GE(probe.listenedMs, 1000) << "a late answer is still heard this long";
    }
}

// Keeps command 1 and count 3 from noAnswerTo, but answers after the given delay instead of
// withholding the answer.
Fault uidAnswerLate(std::chrono::milliseconds delay) {
    Fault fault = noAnswerTo(1);
    fault.kind = FaultKind::LateAnswer;
    fault.delay = delay;
    return fault;
}

// Damages the answer byte at position 4, so the frame is heard but is not a clean UID answer.
Fault uidAnswerBroken() {
    Fault fault = noAnswerTo(1);
    fault.kind = FaultKind::CorruptAnswerByte;
    fault.position = 4;
    return fault;
}

// In place of the answer, a clean frame: [node][1][01][uidBytes...].
Fault uidFrameOf(std::uint8_t node, const Bytes &uidBytes) {
    Bytes data{0x01};
    data.insert(data.end(), uidBytes.begin(), uidBytes.end());
    // scripted supplies the command and count. The frame is then rebuilt with the given node in
    // place of sensorNode.
    Fault fault = scripted(1, data);
    Bytes payload{node, 1};
    payload.insert(payload.end(), data.begin(), data.end());
    fault.bytes = sim::encodeFrame(payload);
    return fault;
}

// A well-formed frame of another node goes out before the sensor's answer.
Fault frameOfNode6First() {
    // Affects a single request. The foreign frame goes out before the sensor's own answer.
    Fault fault = noAnswerTo(1, 1);
    fault.kind = FaultKind::ForeignFrameFirst;
    fault.foreignNode = 6;
    return fault;
}

// A free node gets three requests and stays silent. A clean UID from the sensor ends the probe
// after one request, with uid and onlyUid set. Broken, foreign or wrong-length answers also end it
// after one request: something was heard, but there is no UID. Two unanswered requests followed by
// a late answer take all three requests. A foreign frame beside a clean answer sets uid but not
// onlyUid.
INSTANTIATE_TEST_SUITE_P(
    Lines, NodeProbe,
    testing::Values(
        ProbeRow{"FreeNode", 9, {}, true, true, std::nullopt, 3},
        ProbeRow{"FreeNodeWithoutEcho", 9, {}, false, true, std::nullopt, 3},
        ProbeRow{"SensorAnswers", sensorNode, {}, true, false, sensorUid, 1, sensorUid},
        ProbeRow{"SensorAnswersWithoutEcho", sensorNode, {}, false, false, sensorUid, 1, sensorUid},
        ProbeRow{
            "EveryAnswerBroken", sensorNode, {uidAnswerBroken()}, true, false, std::nullopt, 1},
        // Nothing to the first two requests; the answer to the last one 800 ms late.
        ProbeRow{"OnlyTheLastAnswerLate",
                 sensorNode,
                 {noAnswerTo(1, 2), uidAnswerLate(800ms)},
                 true,
                 false,
                 sensorUid,
                 3,
                 sensorUid},
        // Clean frames that are no UID answer of the asked node: somebody is there all the same.
        ProbeRow{"CleanFrameOfAnotherNode",
                 9,
                 {uidFrameOf(6, {0x03, 0x10, 0x10, 0x04})},
                 true,
                 false,
                 std::nullopt,
                 1},
        ProbeRow{"CleanFrameOfAnotherNodeWithoutEcho",
                 9,
                 {uidFrameOf(6, {0x03, 0x10, 0x10, 0x04})},
                 false,
                 false,
                 std::nullopt,
                 1},
        ProbeRow{"UidAnswerOneByteShort",
                 9,
                 {uidFrameOf(9, {0x03, 0x10, 0x10})},
                 true,
                 false,
                 std::nullopt,
                 1},
        ProbeRow{"UidAnswerOneByteLong",
                 9,
                 {uidFrameOf(9, {0x03, 0x10, 0x10, 0x04, 0x00})},
                 true,
                 false,
                 std::nullopt,
                 1},
        // The sensor's clean answer, but another node's frame with it: not this sensor alone.
        ProbeRow{"AnswerAfterAFrameOfAnotherNode",
                 sensorNode,
                 {frameOfNode6First()},
                 true,
                 false,
                 sensorUid,
                 1}),
    [](const testing::TestParamInfo<ProbeRow> &row) { return std::string(row.param.name); });

// --- bootloader switch, port ---

TEST_F(SensorAccessOnSim, EnterBootloaderModeReportsWhetherTheSensorAnswered) {
    // The captured diagnostic names the call and then its outcome. The simulated sensor switches
    // to bootloader mode.
    test::DiagnosticCapture captured;
    EXPECT_EQ(access->enterBootloaderMode(sensorNode), KZRPROG_ERROR_OK);
    EXPECT_EQ(captured.takeOut(), "enterBootloaderMode\n -> ok\n");
    EXPECT_EQ(sensor.mode(), sim::SimSensor::Mode::Bootloader);
}

TEST_F(SensorAccessOnSim, EnterBootloaderModeWithoutAnswerIsAFailure) {
    // Command 17 is echoed but never answered. A count of 1 is enough, because the call sends it
    // only once.
    bus.injectFault(noAnswerTo(17, 1));
    const ScopedValue pass(readTimeoutMs, failingPassMs); // its one pass runs out
    test::DiagnosticCapture captured;
    EXPECT_EQ(access->enterBootloaderMode(sensorNode), KZRPROG_ERROR_TIMEOUT);
    EXPECT_EQ(captured.takeOut(), "enterBootloaderMode\n -> no answer\n");
    // The sensor stays in application mode, since command 17 never reached it as an answered
    // request.
    EXPECT_EQ(sensor.mode(), sim::SimSensor::Mode::Application);
    EXPECT_EQ(bus.requestCount(), 1u) << "command 17 is sent once";
}

TEST_F(SensorAccessOnSim, OpenPortRefusesNumbersBelowOneAndAnOpenPort) {
    // The fixture already has port 3 open, so opening it again is refused and port() still reports
    // 3.
    EXPECT_FALSE(access->openPort(3)) << "open already";
    EXPECT_EQ(access->port(), 3);
    // Port 0 is refused too, and port() then reports 0. The driver's open port is neither closed
    // nor reopened.
    EXPECT_FALSE(access->openPort(0));
    EXPECT_EQ(access->port(), 0);
    EXPECT_TRUE(driver.isPortOpen()) << "the driver is left alone";
}

// --- flash description ---

struct LookupCase {
    const char *name;
    // The section name to look up, usually a sensor UID as text.
    const char *section;
    // The field key. Keys match in any letter case, as "SerialNumAddr" shows.
    const char *key;
    std::uint32_t bytes; // of the field at the address
    // The expected outcome. None means the address is usable.
    DescribedAddress::Fault fault;
    std::uint16_t address = 0; // when usable
};

void PrintTo(const LookupCase &row, std::ostream *out) {
    *out << row.name;
}

class FlashDescriptionLookup : public SensorAccessOnSim,
                               public testing::WithParamInterface<LookupCase> {};

// A usable address comes with an empty reason. Every fault carries a non-empty reason text.
TEST_P(FlashDescriptionLookup, ReadsAWholeDecimalNumberOfAFieldThatRequestsReach) {
    const LookupCase &c = GetParam();
    const DescribedAddress found = access->lookupAddress(c.section, c.key, c.bytes);
    EXPECT_EQ(found.fault(), c.fault) << found.reason();
    if (c.fault == DescribedAddress::Fault::None) {
        EXPECT_EQ(*found, c.address);
        EXPECT_EQ(found.reason(), "");
    } else {
        EXPECT_NE(found.reason(), "") << "a diagnostic line says what is wrong";
    }
}

using AddressFault = DescribedAddress::Fault;

// An address must be a whole decimal number, optionally with surrounding blanks, and the field
// must fit below 0x10000. For example, 65532 + 4 bytes ends at 65535 and passes, while 65535 + 4
// would run to 65538 and is Damaged. A key given twice keeps the later value. A missing key gives
// Missing, and a section the description lacks gives NotDescribed.
INSTANTIATE_TEST_SUITE_P(
    Values, FlashDescriptionLookup,
    testing::Values(
        LookupCase{"Plain", "0x04101003", "deviceidaddr", 1, AddressFault::None, 264},
        LookupCase{"KeyAnyCase", "0x04101003", "SerialNumAddr", 4, AddressFault::None, 256},
        LookupCase{"LeadingBlanks", "lookup", "blanks", 4, AddressFault::None, 4096},
        LookupCase{"BlanksAround", "lookup", "around", 1, AddressFault::None, 264},
        // By its leading digits 0x1000 would be address 0, 4096abc 4096 and 264.5 264.
        LookupCase{"Hexadecimal", "lookup", "hex", 4, AddressFault::Damaged},
        LookupCase{"TrailingText", "lookup", "trailing", 4, AddressFault::Damaged},
        LookupCase{"Fraction", "lookup", "fraction", 1, AddressFault::Damaged},
        LookupCase{"Empty", "lookup", "empty", 1, AddressFault::Damaged},
        LookupCase{"RepeatedKeyKeepsTheLater", "lookup", "twice", 1, AddressFault::None, 2},
        LookupCase{"UpperCaseSectionName", "0xabcdef01", "serialnumaddr", 4, AddressFault::None,
                   16},
        LookupCase{"LastFourBytes", "lookup", "lastFour", 4, AddressFault::None, 65532},
        LookupCase{"LastByte", "lookup", "lastOne", 1, AddressFault::None, 65535},
        LookupCase{"FourBytesFromTheLastByte", "lookup", "lastOne", 4, AddressFault::Damaged},
        LookupCase{"JustPast16Bits", "lookup", "past", 1, AddressFault::Damaged},
        LookupCase{"Past16Bits", "lookup", "cut", 1, AddressFault::Damaged},
        LookupCase{"Negative", "lookup", "signed", 1, AddressFault::Damaged},
        LookupCase{"NoNumber", "lookup", "word", 1, AddressFault::Damaged},
        LookupCase{"Past32Bits", "lookup", "huge", 1, AddressFault::Damaged},
        LookupCase{"MissingKey", "lookup", "passwordaddr", 4, AddressFault::Missing},
        LookupCase{"MissingSection", "0x00000000", "serialnumaddr", 4, AddressFault::NotDescribed}),
    [](const testing::TestParamInfo<LookupCase> &row) { return row.param.name; });

// Whatever needs an address that requests cannot reach sends nothing: cut to 16 bits, it would
// read or write another place of the sensor's memory.
TEST_F(SensorAccessOnSim, DamagedAddressesSendNothing) {
    unlock();
    bus.clearRequests();
    std::string text = "kept";
    // The "damaged" section's addresses all fail the lookup. The text is then left alone and
    // nothing is sent.
    EXPECT_EQ(access->readSerialNumber("5", "damaged", text), KZRPROG_ERROR_INIT);
    EXPECT_EQ(access->readItemNumber("5", "damaged", text), KZRPROG_ERROR_INIT);
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(access->writeAccessCode(sensorNode, "damaged"), KZRPROG_ERROR_INIT);
    EXPECT_FALSE(access->writeNodeId(sensorNode, "damaged", 42).succeeded());
    // The area runs from 0xFF08 to 0xFF08 + 0x100 - 1 = 0x10007, past 0xFFFF, so it is refused
    // whole before any request.
    EXPECT_EQ(access->readMemoryBlock("5", 0xFF08, "EEEETTVV", 0x100, 1), Bytes{})
        << "an area that crosses 0xFFFF";
    EXPECT_EQ(accessStatus, KZRPROG_ERROR_INIT);
    EXPECT_EQ(bus.requestCount(), 0u);

    sensor.writeMemory(0xFFF0, Bytes(16, 0x5A));
    // This area runs from 0xFFF0 to 0xFFFF exactly, and it is read as two 8-byte requests.
    EXPECT_EQ(access->readMemoryBlock("5", 0xFFF0, "EEEETTVV", 16, 1), Bytes(16, 0x5A))
        << "an area up to 0xFFFF itself";
}

TEST(FlashDescriptionFile, MissingFileGivesAnEmptyDescription) {
    // The capture keeps the diagnostics printed for the missing files out of the test output.
    ProtocolDriver driver;
    test::DiagnosticCapture captured;
    // Neither file exists. Construction still succeeds and leaves an empty description, so every
    // lookup is NotDescribed.
    SensorAccess access(driver, "/nonexistent/kzrprog_flash.dev", "/nonexistent/settings.ini");
    EXPECT_EQ(access.lookupAddress("0x04101000", SensorAccess::serialNumberField).fault(),
              DescribedAddress::Fault::NotDescribed);
    EXPECT_EQ(access.writeAccessCode(1, "0x04101000"), KZRPROG_ERROR_INIT);
}

// The description and settings shipped with the tool, as the build put them into config/.
TEST(ShippedFlashDescription, HasEveryKeyForEveryKnownSensor) {
    // KZR_CONFIG_DIR is supplied by the build. The ASSERT stops the test at once if the
    // description is not there.
    const std::string config = KZR_CONFIG_DIR;
    ASSERT_TRUE(std::filesystem::exists(config + "/kzrprog_flash.dev"));
    ProtocolDriver driver;
    test::DiagnosticCapture captured;
    SensorAccess access(driver, config + "/kzrprog_flash.dev", config + "/settings.ini");
    // Loading the shipped files prints nothing, so the access code in settings.ini parses.
    EXPECT_EQ(captured.takeOut(), "") << "the shipped access code is read";
    for (const char *uid :
         {"0x04101000", "0x04101001", "0x04101002", "0x04101003", "0x04101004", "0x04101005",
          "0x04101006", "0x04101007", "0x06101000", "0x06101001", "0x06101002"}) {
        // Each of the 11 UIDs must describe all four fields, and each address must be usable.
        // EXPECT_TRUE relies on the lookup result being true only when it has a usable address.
        for (const SensorAccess::DescribedField &field :
             {SensorAccess::serialNumberField, SensorAccess::itemNumberField,
              SensorAccess::accessCodeField, SensorAccess::nodeIdField})
            EXPECT_TRUE(access.lookupAddress(uid, field)) << uid << " " << field.key;
    }
}

} // namespace
} // namespace kzr::test
