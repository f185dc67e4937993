/*
 * Tests the simulated bootloader and sensor. SimBootloader::onByte takes one line byte and returns
 * its answer bytes, its echo, a delay and bytes sent ahead of the next echo.
 * SimSensor::handleRequest takes a (node, command, data) request and may answer. Tables cover the
 * single-letter commands and each LetterFaultKind on a 'c'. Fixed tests cover the block checksum,
 * flash bits, dropped echoes, faults on 'A', and how commands 12, 13 and 17 and a power cycle set
 * the node ID, lock and mode.
 */
#include "sim/SimBootloader.h"
#include "sim/SimSensor.h"

#include <gtest/gtest.h>

#include <numeric>

namespace kzr::sim::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Feeds bytes one at a time; returns the answers, echoes left out.
Bytes feed(SimBootloader &bootloader, const Bytes &bytes) {
    // Only answer bytes are concatenated, so the result shows nothing of echoes, delays or bytes
    // sent ahead of an echo.
    Bytes answers;
    for (std::uint8_t b : bytes) {
        const auto reply = bootloader.onByte(b);
        answers.insert(answers.end(), reply.bytes.begin(), reply.bytes.end());
    }
    return answers;
}

struct ExchangeCase {
    const char *name;
    bool programming;
    Bytes sent;
    Bytes answered;
};

class BootloaderExchanges : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(BootloaderExchanges, AnswerAsTheProtocolSays) {
    SimBootloader bootloader;
    // 'P' enters programming mode and answers '\r'. 'c' and 'e' need this mode; without it they
    // answer '?' like an unknown letter.
    if (GetParam().programming) {
        ASSERT_EQ(feed(bootloader, {'P'}), Bytes{'\r'});
    }
    EXPECT_EQ(feed(bootloader, GetParam().sent), GetParam().answered);
}

// 'A' answers only once both address bytes are in, and 'c' takes one data byte before its '\r'.
INSTANTIATE_TEST_SUITE_P(
    Letters, BootloaderExchanges,
    ::testing::Values(ExchangeCase{"Identifier", false, {'S'}, {'K', 'Z', 'R', 'B', 'L', '0', '1'}},
                      ExchangeCase{"VersionLeastSignificantFirst", false, {'V'}, {0x05, 0x01}},
                      ExchangeCase{"Revision", false, {'r'}, {0x01}},
                      ExchangeCase{"AutoIncrement", false, {'a'}, {'Y'}},
                      ExchangeCase{"AddressAfterItsTwoBytes", false, {'A', 0x12, 0x34}, {'\r'}},
                      ExchangeCase{"ProgramOutsideProgrammingMode", false, {'c', 0x00}, {'?'}},
                      ExchangeCase{"EraseOutsideProgrammingMode", false, {'e'}, {'?'}},
                      ExchangeCase{"ProgramByte", true, {'c', 0x00}, {'\r'}},
                      ExchangeCase{"UnknownLetter", false, {'Z'}, {'?'}},
                      ExchangeCase{"Leave", true, {'L'}, {'\r'}}),
    [](const auto &row) { return row.param.name; });

TEST(SimBootloader, BlockWithAWrongSumIsRefused) {
    SimBootloader bootloader;
    feed(bootloader, {'P'});
    Bytes block{'R'};
    block.resize(513, 0x01);
    block.push_back(0x01); // the sum of 512 bytes of 0x01 is 0x00
    EXPECT_EQ(feed(bootloader, block), Bytes{'?'});
    // With the wrong sum nothing is programmed, so address 0 still reads erased. The correct sum
    // then programs all 512 bytes and moves the address on by 512.
    EXPECT_EQ(bootloader.readFlash(0, 1), Bytes{0xFF});
    block.back() = 0x00;
    EXPECT_EQ(feed(bootloader, block), Bytes{'\r'});
    EXPECT_EQ(bootloader.readFlash(0, 512), Bytes(512, 0x01));
    EXPECT_EQ(bootloader.address(), 512);
}

TEST(SimBootloader, ProgrammingClearsBitsOnlyUntilErased) {
    SimBootloader bootloader;
    // 'c' advances the address by one, so 'A' 0x00 0x00 brings it back to 0 for the second 'c'.
    // Programming 0xF0 over 0x0F leaves 0x0F & 0xF0 = 0x00; only the 20 ms erase brings back 0xFF.
    feed(bootloader, {'P', 'c', 0x0F, 'A', 0x00, 0x00, 'c', 0xF0});
    EXPECT_EQ(bootloader.readFlash(0, 1), Bytes{0x00});
    const auto erase = bootloader.onByte('e');
    EXPECT_EQ(erase.bytes, Bytes{'\r'});
    EXPECT_EQ(erase.delay, std::chrono::milliseconds(20));
    EXPECT_EQ(bootloader.readFlash(0, 1), Bytes{0xFF});
}

TEST(SimBootloader, DroppedEchoAppliesToCommandLettersOnly) {
    SimBootloader bootloader;
    // After 'P', 'A' takes the next two bytes as its address, so the 'c' sent as the high byte
    // keeps its echo. The next 'c', read as a command letter, loses its echo, and its data byte is
    // echoed again.
    bootloader.dropEcho('c', 1);
    feed(bootloader, {'P'});
    EXPECT_TRUE(bootloader.onByte('A').echo);
    EXPECT_TRUE(bootloader.onByte('c').echo) << "'c' as an address byte keeps its echo";
    EXPECT_TRUE(bootloader.onByte(0x00).echo);
    EXPECT_FALSE(bootloader.onByte('c').echo);
    EXPECT_TRUE(bootloader.onByte('c').echo) << "the data byte";
}

struct LetterFaultCase {
    const char *name;
    LetterFaultKind kind;
    bool echoed;    // letter and data byte of the faulty 'c'
    Bytes answered; // its answer
    std::chrono::milliseconds delay;
    Bytes aheadOfNextEcho; // what comes before the echo of the next byte sent
    bool programmed;
};

class LetterFaults : public ::testing::TestWithParam<LetterFaultCase> {};

// The second 'c' gets the fault: the bootloader takes its byte unless the line has gone silent;
// only what comes back differs.
TEST_P(LetterFaults, ChangeOnlyWhatComesBack) {
    const LetterFaultCase &row = GetParam();
    SimBootloader bootloader;
    LetterFault fault;
    fault.kind = row.kind;
    fault.letter = 'c';
    // skip = 1 lets the first 'c' through untouched. The 1500 ms delay shows only in the
    // LateAnswer row.
    fault.skip = 1;
    fault.delay = std::chrono::milliseconds(1500);
    bootloader.injectFault(fault);
    feed(bootloader, {'P', 'c', 0x11});

    const auto letter = bootloader.onByte('c');
    const auto data = bootloader.onByte(0x22);
    EXPECT_EQ(letter.echo, row.echoed);
    EXPECT_EQ(data.echo, row.echoed);
    EXPECT_EQ(data.bytes, row.answered);
    EXPECT_EQ(data.delay, row.delay);
    const auto next = bootloader.onByte('c');
    EXPECT_EQ(next.beforeEcho, row.aheadOfNextEcho);
    // The faulty 'c' targets address 1, because the first 'c' programmed address 0 and advanced
    // the address.
    EXPECT_EQ(bootloader.readFlash(1, 1),
              Bytes{static_cast<std::uint8_t>(row.programmed ? 0x22 : 0xFF)});
    EXPECT_EQ(bootloader.onByte(0x33).bytes,
              row.kind == LetterFaultKind::SilentFromHere ? Bytes{} : Bytes{'\r'})
        << "the command after it is answered as usual";
}

using namespace std::chrono_literals;

// LostAnswer and ShortAnswer echo and program but answer nothing. LateAnswer delays '\r' by 1500
// ms, DuplicateAnswer sends a second '\r' ahead of the next echo, and LostEcho only drops the
// echo. LostRequest neither echoes nor programs, and MissedRequest echoes without programming.
// SilentFromHere echoes and programs nothing and leaves the next command unanswered.
INSTANTIATE_TEST_SUITE_P(
    Kinds, LetterFaults,
    ::testing::Values(
        LetterFaultCase{"LostAnswer", LetterFaultKind::LostAnswer, true, {}, 0ms, {}, true},
        LetterFaultCase{"ShortAnswer", LetterFaultKind::ShortAnswer, true, {}, 0ms, {}, true},
        LetterFaultCase{"LateAnswer", LetterFaultKind::LateAnswer, true, {'\r'}, 1500ms, {}, true},
        LetterFaultCase{
            "CorruptAnswer", LetterFaultKind::CorruptAnswer, true, {0xF2}, 0ms, {}, true},
        LetterFaultCase{
            "DuplicateAnswer", LetterFaultKind::DuplicateAnswer, true, {'\r'}, 0ms, {'\r'}, true},
        LetterFaultCase{"LostEcho", LetterFaultKind::LostEcho, false, {'\r'}, 0ms, {}, true},
        LetterFaultCase{
            "SilentFromHere", LetterFaultKind::SilentFromHere, false, {}, 0ms, {}, false},
        LetterFaultCase{"LostRequest", LetterFaultKind::LostRequest, false, {}, 0ms, {}, false},
        LetterFaultCase{"MissedRequest", LetterFaultKind::MissedRequest, true, {}, 0ms, {}, false}),
    [](const auto &row) { return row.param.name; });

// An 'A' that never reaches the bootloader: it keeps its address, and the address bytes after
// the letter are lost with it, not taken for commands.
TEST(SimBootloader, LostOrMissedAddressKeepsTheOldOne) {
    for (const LetterFaultKind kind :
         {LetterFaultKind::LostRequest, LetterFaultKind::MissedRequest}) {
        SimBootloader bootloader;
        // The address is sent high byte first: 0x01 0x00 sets 0x0100.
        ASSERT_EQ(feed(bootloader, {'A', 0x01, 0x00}), Bytes{'\r'});
        bootloader.injectFault(LetterFault{.kind = kind, .letter = 'A'});
        EXPECT_EQ(feed(bootloader, {'A', 'P', 'e'}), Bytes{});
        EXPECT_EQ(bootloader.address(), 0x0100);
        EXPECT_FALSE(bootloader.programmingMode());
        EXPECT_EQ(bootloader.commands(), Bytes{'A'}) << "only the first 'A' arrived";
        EXPECT_EQ(feed(bootloader, {'A', 0x02, 0x00}), Bytes{'\r'}) << "the next one arrives";
        EXPECT_EQ(bootloader.address(), 0x0200);
    }
}

// The line changes an address byte of 'A' on its way: the bootloader goes to the changed
// address, and the echo shows the byte as changed.
TEST(SimBootloader, ChangedAddressByteIsTakenAndEchoedChanged) {
    for (const std::size_t changed : {0u, 1u}) {
        SimBootloader bootloader;
        // dataByte selects the hit address byte, 0 the high and 1 the low. With mask 0x01, 0x04
        // arrives as 0x05 (address 0x0500), or 0x00 arrives as 0x01 (address 0x0401). echoAs is
        // set only for the changed byte.
        bootloader.injectFault(LetterFault{.kind = LetterFaultKind::ChangedAddressByte,
                                           .letter = 'A',
                                           .mask = 0x01,
                                           .dataByte = changed});
        const auto letter = bootloader.onByte('A');
        const auto high = bootloader.onByte(0x04);
        const auto low = bootloader.onByte(0x00);
        EXPECT_FALSE(letter.echoAs);
        EXPECT_EQ(high.echoAs, changed == 0 ? std::optional<std::uint8_t>(0x05) : std::nullopt);
        EXPECT_EQ(low.echoAs, changed == 1 ? std::optional<std::uint8_t>(0x01) : std::nullopt);
        EXPECT_EQ(low.bytes, Bytes{'\r'});
        EXPECT_EQ(bootloader.address(), changed == 0 ? 0x0500 : 0x0401);
        EXPECT_EQ(feed(bootloader, {'A', 0x04, 0x00}), Bytes{'\r'});
        EXPECT_EQ(bootloader.address(), 0x0400) << "the next 'A' comes through as sent";
    }
}

TEST(SimSensorNodeId, Command12AppliesOnlyWhatCommand13Saved) {
    SensorConfig config;
    config.nodeId = 5;
    SimSensor sensor(config);
    sensor.writeMemory(config.layout.nodeId, Bytes{42});

    auto answer = sensor.handleRequest({5, 12, {}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(sensor.nodeId(), 5) << "nothing saved yet";
    EXPECT_EQ(sensor.nodeIdAtNextStart(), 5);

    ASSERT_TRUE(sensor.handleRequest({5, 13, {}}));
    EXPECT_EQ(sensor.nodeIdAtNextStart(), 42) << "saved";
    EXPECT_EQ(sensor.nodeId(), 5) << "not taken before the next start";
    // Command 12 answers under node 5 and only then switches to 42, so later requests address node
    // 42.
    answer = sensor.handleRequest({5, 12, {}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->node, 5) << "answered under the old node ID";
    EXPECT_EQ(sensor.nodeId(), 42);

    // Memory alone is not what the sensor starts with.
    sensor.writeMemory(config.layout.nodeId, Bytes{7});
    // 7 is in memory but was never saved by command 13, so command 12 keeps 42.
    ASSERT_TRUE(sensor.handleRequest({42, 12, {}}));
    EXPECT_EQ(sensor.nodeId(), 42);
    EXPECT_EQ(sensor.nodeIdAtNextStart(), 42);
}

// Between two requests the sensor was switched off and on: what it unlocked and saved before
// holds as after command 12, also out of its bootloader.
TEST(SimSensorNodeId, PowerCycleLocksMemoryAndTakesTheSavedNodeId) {
    SensorConfig config;
    config.nodeId = 5;
    config.accessCode = 1;
    SimSensor sensor(config);
    // This command 3 request lifts the lock. The next one carries the byte 42, which command 13
    // saves, and command 17 then moves the sensor into its bootloader.
    ASSERT_TRUE(sensor.handleRequest({5, 3, {0x00, 0x00, 4, 0x01, 0x00, 0x00, 0x00}}));
    ASSERT_FALSE(sensor.locked());
    ASSERT_TRUE(sensor.handleRequest({5, 3, {0x01, 0x08, 1, 42}}));
    ASSERT_TRUE(sensor.handleRequest({5, 13, {}}));
    ASSERT_TRUE(sensor.handleRequest({5, 17, {}}));

    sensor.powerCycle();
    EXPECT_EQ(sensor.mode(), SimSensor::Mode::Application);
    EXPECT_EQ(sensor.nodeId(), 42);
    EXPECT_TRUE(sensor.locked());
    const auto refused = sensor.handleRequest({42, 3, {0x01, 0x08, 1, 7}});
    ASSERT_TRUE(refused) << "a locked sensor answers a write";
    // The answer repeats the request's first three bytes followed by 42, not the 7 that was sent.
    EXPECT_EQ(refused->data, (Bytes{0x01, 0x08, 1, 42})) << "with memory as it is";
}

TEST(SimSensorBootloader, Command17HandsTheLineToTheBootloaderUntilReboot) {
    SensorConfig config;
    config.accessCode = 1;
    SimSensor sensor(config);
    // From command 17 on, handleRequest answers nothing and bytes go through bootloaderByte. There
    // 'B' reports a reboot that returns to Application mode with the lock back on.
    ASSERT_TRUE(sensor.handleRequest({1, 17, {}}));
    EXPECT_EQ(sensor.mode(), SimSensor::Mode::Bootloader);
    EXPECT_FALSE(sensor.handleRequest({1, 1, {0x01}})) << "no framed answers in the bootloader";
    EXPECT_TRUE(sensor.bootloaderByte('B').reboot);
    EXPECT_EQ(sensor.mode(), SimSensor::Mode::Application);
    EXPECT_TRUE(sensor.locked());
}

} // namespace
} // namespace kzr::sim::test
