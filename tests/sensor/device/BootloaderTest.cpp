#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <thread>

#include "DiagnosticCapture.h"
#include "SensorOnSim.h"
#include "progress/GUIProgress.h"
#include "sensor/image/MemoryImage.h"

namespace kzr::test {
namespace {

using Clock = std::chrono::steady_clock;

class BootloaderOnSim : public SensorOnSim {
protected:
    void SetUp() override { switchToBootloader(); }

    sim::SimBootloader &bootloader() { return sensor.bootloader(); }

    // Makes `access` anew with a shorter wait for each reply byte, for reads that are meant to
    // run out: each one then ends after ms instead of the tool's second. failingPassMs still
    // leaves room for an echo that must come.
    void useReplyWait(std::int32_t ms) {
        SensorAccess::Timing timing = quickTiming();
        timing.replyWaitMs = ms;
        useTiming(timing);
    }
};

// Every percentage the upload reports, through the channel's message pump.
class ProgressRecorder {
public:
    ProgressRecorder() {
        current = this;
        GUIProgress::setMessagePump([] {
            current->reports.push_back(current->channel.progress());
            current->times.push_back(Clock::now());
        });
    }
    ~ProgressRecorder() {
        GUIProgress::setMessagePump(nullptr);
        current = nullptr;
    }

    GUIProgress channel;
    std::vector<int> reports;
    std::vector<Clock::time_point> times; // when each report came

private:
    static inline ProgressRecorder *current = nullptr;
};

MemoryImage imageOf(std::uint64_t address, const Bytes &bytes) {
    MemoryImage image;
    image.write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), address);
    return image;
}

Bytes pattern(std::size_t count) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return bytes;
}

// --- one-letter commands ---

TEST_F(BootloaderOnSim, ProgrammingModeOpensAndCloses) {
    EXPECT_TRUE(access->enterProgrammingMode());
    EXPECT_TRUE(bootloader().programmingMode());
    test::DiagnosticCapture captured;
    EXPECT_TRUE(access->leaveProgrammingMode());
    EXPECT_EQ(captured.takeOut(), "leaving programming mode\nleave programming mode: OK\n");
    EXPECT_FALSE(bootloader().programmingMode());
}

TEST_F(BootloaderOnSim, ProgrammingModeWithoutEchoFails) {
    bootloader().dropEcho('P');
    useReplyWait(failingPassMs); // the byte after the carriage return never comes
    EXPECT_FALSE(access->enterProgrammingMode());
}

TEST_F(BootloaderOnSim, FailedSendsGiveFalseOrError) {
    driver.serialPort().close();
    test::DiagnosticCapture captured;
    EXPECT_FALSE(access->enterProgrammingMode());
    EXPECT_FALSE(access->chipErase());
    EXPECT_EQ(access->setAddress(0), "ERROR");
    EXPECT_EQ(access->programByte(1), "ERROR");
    EXPECT_EQ(access->readBootloaderId(), "ERROR");
    EXPECT_FALSE(access->leaveProgrammingMode());
    EXPECT_FALSE(access->rebootDevice());
    EXPECT_EQ(captured.takeOut(), "leaving programming mode\nleave programming mode: ERROR\n"
                                  "rebooting device\nERROR0xFF\n");
    EXPECT_TRUE(bootloader().commands().empty());
}

TEST_F(BootloaderOnSim, ChipEraseWaitsForTheCarriageReturn) {
    bootloader().fillFlash(0x00);
    ASSERT_TRUE(access->enterProgrammingMode());
    // The erase outlasts several reads that run out: polling goes on past them.
    useReplyWait(100);
    bootloader().setEraseTime(400ms);
    const auto start = Clock::now();
    EXPECT_TRUE(access->chipErase());
    EXPECT_GE(Clock::now() - start, 400ms);
    EXPECT_EQ(bootloader().readFlash(0, 16), Bytes(16, 0xFF));
}

TEST_F(BootloaderOnSim, ChipEraseGivesUpAfterTenSeconds) {
    EXPECT_EQ(SensorAccess::Timing{}.eraseTimeoutMs, 10000u);
    EXPECT_EQ(SensorAccess::Timing{}.erasePollMs, 100);
    bootloader().setEraseTime(std::nullopt);
    ASSERT_TRUE(access->enterProgrammingMode());
    // The same give-up on a shorter bound; every read after the echo runs out. A reply wait
    // far longer than the bound: a read that it did not cut would run on for 10 s.
    SensorAccess::Timing timing = quickTiming();
    timing.eraseTimeoutMs = 300;
    timing.replyWaitMs = 10000;
    useTiming(timing);
    const std::chrono::milliseconds bound{timing.eraseTimeoutMs};
    const auto start = Clock::now();
    EXPECT_FALSE(access->chipErase());
    const auto took = Clock::now() - start;
    EXPECT_GE(took, bound);
    // The last pause and read end at the bound; the rest is room for a loaded machine.
    EXPECT_LT(took, bound + 3s);
}

TEST_F(BootloaderOnSim, AutoIncrementIsTheYAfterTheEcho) {
    EXPECT_TRUE(access->checkAutoIncrement());
    bootloader().dropEcho('a');
    EXPECT_TRUE(access->checkAutoIncrement()) << "a lone 'Y'";
    bootloader().setAutoIncrement(false);
    EXPECT_FALSE(access->checkAutoIncrement());
}

TEST_F(BootloaderOnSim, SetAddressSendsTheLow16Bits) {
    EXPECT_EQ(access->setAddress(0x12345), "OK");
    EXPECT_EQ(bootloader().address(), 0x2345);
    EXPECT_EQ(bootloader().commands(), Bytes{'A'});
}

TEST_F(BootloaderOnSim, ProgramByteProgramsAndAdvances) {
    ASSERT_TRUE(access->enterProgrammingMode());
    ASSERT_EQ(access->setAddress(0x0100), "OK");
    EXPECT_EQ(access->programByte(0x5A), "OK");
    EXPECT_EQ(access->programByte(0xA5), "OK");
    EXPECT_EQ(bootloader().readFlash(0x0100, 3), (Bytes{0x5A, 0xA5, 0xFF}));
    bootloader().failProgramming(1);
    EXPECT_EQ(access->programByte(0x00), "ERROR");
    EXPECT_EQ(bootloader().address(), 0x0102);
}

struct BlockCase {
    const char *name;
    Bytes data;
};

class ProgramBlock : public BootloaderOnSim, public testing::WithParamInterface<BlockCase> {};

// The simulated bootloader refuses a block whose sum byte is wrong, so "OK" proves the sum.
TEST_P(ProgramBlock, SendsTheBlockWithItsSum) {
    ASSERT_TRUE(access->enterProgrammingMode());
    ASSERT_EQ(access->setAddress(0x0200), "OK");
    const Bytes &data = GetParam().data;
    EXPECT_EQ(access->programBlock(std::span<const std::uint8_t, 512>(data.data(), 512)), "OK");
    EXPECT_EQ(bootloader().readFlash(0x0200, 512), data);
    EXPECT_EQ(bootloader().address(), 0x0400);
}

Bytes fiveThenZeros() {
    Bytes data(512, 0x00);
    data[0] = 0x05;
    return data;
}

INSTANTIATE_TEST_SUITE_P(Sums, ProgramBlock,
                         testing::Values(BlockCase{"AllOnes", Bytes(512, 0x01)},
                                         BlockCase{"AllFF", Bytes(512, 0xFF)},
                                         BlockCase{"FiveThenZeros", fiveThenZeros()},
                                         BlockCase{"Pattern", pattern(512)}),
                         [](const testing::TestParamInfo<BlockCase> &row) {
                             return row.param.name;
                         });

TEST_F(BootloaderOnSim, IdentifierIsTheSevenBytesAfterTheEcho) {
    EXPECT_EQ(access->readBootloaderId(), "KZRBL01");
    bootloader().setIdentifier("ABC");
    useReplyWait(failingPassMs); // the four bytes after "ABC" never come
    EXPECT_EQ(access->readBootloaderId(), "ABC") << "missing bytes shorten the text";
    bootloader().dropEcho('S');
    EXPECT_EQ(access->readBootloaderId(), "ERROR");
}

TEST_F(BootloaderOnSim, NoIdentifierGivesAnEmptyText) {
    bootloader().setIdentifier("");
    useReplyWait(failingPassMs); // only the echo comes
    EXPECT_EQ(access->readBootloaderId(), "");
}

TEST_F(BootloaderOnSim, QueriesReadTheirAnswerBytes) {
    EXPECT_EQ(access->bootloaderQuery('V', 2), 0x0105);
    EXPECT_EQ(access->bootloaderQuery('r', 1), 0x01);
    EXPECT_EQ(access->bootloaderQuery('V', 1), 0x05);
    std::uint8_t leftOver = 0;
    EXPECT_EQ(driver.readByte(&leftOver, 1000), 1);
    EXPECT_EQ(leftOver, 0x01) << "the version's second byte stays on the line";
    // More than two bytes asked: all are waited for, only two are kept.
    useReplyWait(failingPassMs); // the two bytes after the version never come
    EXPECT_EQ(access->bootloaderQuery('V', 4), 0x0105);
}

// The version is the two bytes after the echo of 'V', or nothing: never the letter or a byte
// of another reply in place of one that did not come.
TEST_F(BootloaderOnSim, VersionIsTheTwoBytesAfterItsEchoOrNothing) {
    EXPECT_EQ(access->readBootloaderVersion(), 0x0105);
    // The reply of the step before, doubled, comes ahead of the echo of 'V': passed over.
    bootloader().injectFault(
        sim::LetterFault{.kind = sim::LetterFaultKind::DuplicateAnswer, .letter = 'r'});
    EXPECT_EQ(access->bootloaderQuery('r', 1), 0x01);
    EXPECT_EQ(access->readBootloaderVersion(), 0x0105);

    useReplyWait(failingPassMs); // the bytes that are lost never come
    for (const sim::LetterFaultKind kind :
         {sim::LetterFaultKind::LostAnswer, sim::LetterFaultKind::ShortAnswer,
          sim::LetterFaultKind::LostEcho}) {
        bootloader().injectFault(sim::LetterFault{.kind = kind, .letter = 'V'});
        EXPECT_EQ(access->readBootloaderVersion(), std::nullopt) << static_cast<int>(kind);
    }
    EXPECT_EQ(access->readBootloaderVersion(), 0x0105) << "nothing of them is left on the line";
}

TEST_F(BootloaderOnSim, ByteLeftByAQueryIsDroppedBeforeTheNextCommand) {
    EXPECT_EQ(access->bootloaderQuery('V', 1), 0x05);
    ASSERT_TRUE(bus.waitUntilIdle(2000ms));
    (void)waitFor([&] { return driver.bytesAvailable() != 0; }, 2s);
    ASSERT_EQ(driver.bytesAvailable(), 1u) << "the version's second byte came";
    EXPECT_TRUE(access->enterProgrammingMode());
    EXPECT_EQ(driver.discardedBytes(), 1u);
    EXPECT_TRUE(bootloader().programmingMode());
}

TEST_F(BootloaderOnSim, RebootConfirmsAndLeavesTheBootloader) {
    test::DiagnosticCapture captured;
    EXPECT_TRUE(access->rebootDevice());
    EXPECT_EQ(captured.takeOut(), "rebooting device\nOK0x00\n");
    EXPECT_EQ(sensor.mode(), sim::SimSensor::Mode::Application);
    EXPECT_TRUE(sensor.locked()) << "a restart locks the memory again";
    std::uint32_t uid = 0;
    EXPECT_EQ(access->readUid(sensorNode, uid), KZRPROG_ERROR_OK);
}

TEST_F(SensorOnSim, RebootGivesUpAfterElevenBytesWithoutCarriageReturn) {
    // The sensor runs its application: the line only echoes the 'B'; ten more bytes follow.
    bus.sendRaw(Bytes(10, 'x'), 50ms);
    test::DiagnosticCapture captured;
    EXPECT_FALSE(access->rebootDevice());
    EXPECT_EQ(captured.takeOut(), "rebooting device\nERROR0xFF\n");
}

struct RebootCase {
    const char *name;
    std::optional<sim::LetterFaultKind> rebootFault; // what becomes of 'B' on its way
    bool confirmed;
};

void PrintTo(const RebootCase &row, std::ostream *out) {
    *out << row.name;
}

class RebootAfterADoubledAnswer : public BootloaderOnSim,
                                  public testing::WithParamInterface<RebootCase> {};

// A copy of the answer to 'L' (a carriage return) comes ahead of the echo of 'B': only a
// carriage return after that echo confirms the reboot.
TEST_P(RebootAfterADoubledAnswer, TakesOnlyTheReplyAfterItsEcho) {
    const RebootCase &row = GetParam();
    SensorAccess::Timing timing = quickTiming();
    timing.rebootReplyWaitMs = failingPassMs; // the reads without a reply run out
    useTiming(timing);
    ASSERT_TRUE(access->enterProgrammingMode());
    bootloader().injectFault(
        sim::LetterFault{.kind = sim::LetterFaultKind::DuplicateAnswer, .letter = 'L'});
    if (row.rebootFault)
        bootloader().injectFault(sim::LetterFault{.kind = *row.rebootFault, .letter = 'B'});
    test::DiagnosticCapture captured;
    ASSERT_TRUE(access->leaveProgrammingMode());
    EXPECT_EQ(access->rebootDevice(), row.confirmed);
    EXPECT_EQ(sensor.mode(),
              row.confirmed ? sim::SimSensor::Mode::Application : sim::SimSensor::Mode::Bootloader);
}

INSTANTIATE_TEST_SUITE_P(
    Reboots, RebootAfterADoubledAnswer,
    testing::Values(RebootCase{"Taken", std::nullopt, true},
                    RebootCase{"LostOnTheLine", sim::LetterFaultKind::LostRequest, false},
                    RebootCase{"MissedByTheBootloader", sim::LetterFaultKind::MissedRequest,
                               false}),
    [](const testing::TestParamInfo<RebootCase> &row) { return std::string(row.param.name); });

// --- uploads ---

TEST_F(BootloaderOnSim, BytewiseUploadProgramsTheImageAndReportsEachByte) {
    const Bytes data = pattern(1001);
    const MemoryImage image = imageOf(0, data);
    ProgressRecorder progress;
    ASSERT_TRUE(access->enterProgrammingMode());
    const std::uint64_t sentBefore = bus.bytesReceived();

    test::DiagnosticCapture captured;
    EXPECT_EQ(access->uploadBytewise(image, &progress.channel), "OK");
    EXPECT_EQ(captured.takeOut(), "OK\n0x00\n");
    // On a clean line: the address once, then 'c' and the byte for each byte, nothing more.
    EXPECT_EQ(bus.bytesReceived() - sentBefore, 3u + 2u * 1001u);

    EXPECT_EQ(bootloader().readFlash(0, 1001), data);
    ASSERT_EQ(progress.channel.messageCount(), 1);
    EXPECT_EQ(progress.channel.message(0), "Size: 1000");
    ASSERT_EQ(progress.reports.size(), 1001u);
    EXPECT_EQ(progress.reports[0], 1);
    EXPECT_EQ(progress.reports[499], 50);
    EXPECT_EQ(progress.reports[998], 100);
    EXPECT_EQ(progress.reports[1000], 100);
    EXPECT_TRUE(std::is_sorted(progress.reports.begin(), progress.reports.end()));
}

TEST_F(BootloaderOnSim, BlockwiseUploadReportsEachBlock) {
    const Bytes data = pattern(0x1000);
    ProgressRecorder progress;
    ASSERT_TRUE(access->enterProgrammingMode());
    test::DiagnosticCapture captured;
    EXPECT_EQ(access->uploadBlockwise(imageOf(0, data), &progress.channel), "OK");
    EXPECT_EQ(captured.takeOut(), "OK\n");
    EXPECT_EQ(progress.reports, (std::vector<int>{13, 26, 38, 51, 63, 76, 88, 100}));
    EXPECT_EQ(progress.channel.messageCount(), 0);
    EXPECT_EQ(bootloader().readFlash(0, 0x1000), data);
    EXPECT_EQ(bootloader().commandCount('R'), 8u);
}

TEST_F(BootloaderOnSim, OneByteImageReportsOneHundred) {
    ProgressRecorder progress;
    ASSERT_TRUE(access->enterProgrammingMode());
    test::DiagnosticCapture captured;
    EXPECT_EQ(access->uploadBytewise(imageOf(0x0300, {0x42}), &progress.channel), "OK");
    EXPECT_EQ(progress.channel.message(0), "Size: 0");
    EXPECT_EQ(progress.reports, std::vector<int>{100});
    EXPECT_EQ(bootloader().readFlash(0x0300, 1), Bytes{0x42});
}

TEST_F(BootloaderOnSim, GapsAreProgrammedAsFF) {
    MemoryImage image = imageOf(0x10, Bytes(16, 0x11));
    image.write(Bytes(16, 0x33).data(), 16, 0x30);
    Bytes expected(48, 0xFF);
    std::fill(expected.begin(), expected.begin() + 16, 0x11);
    std::fill(expected.begin() + 32, expected.end(), 0x33);
    ASSERT_TRUE(access->enterProgrammingMode());

    test::DiagnosticCapture captured;
    EXPECT_EQ(access->uploadBytewise(image, nullptr), "OK");
    EXPECT_EQ(bootloader().commandCount('c'), 48u) << "the gap is sent, not skipped";
    EXPECT_EQ(bootloader().readFlash(0x10, 48), expected);

    // The block upload on a flash whose gap still holds zeros: only 0xFF leaves it as it is.
    bootloader().fillFlash(0x00);
    ASSERT_EQ(access->chipErase(), true);
    EXPECT_EQ(access->uploadBlockwise(image, nullptr), "OK");
    EXPECT_EQ(bootloader().readFlash(0x10, 48), expected);
    EXPECT_EQ(bootloader().readFlash(0x40, 512 - 48), Bytes(512 - 48, 0xFF)) << "block filled up";
}

TEST_F(BootloaderOnSim, ByteThatFailsFourTimesEndsTheUpload) {
    const Bytes data = pattern(100);
    bootloader().failProgramming(4, 10);
    ASSERT_TRUE(access->enterProgrammingMode());
    ProgressRecorder progress;
    test::DiagnosticCapture captured;
    EXPECT_EQ(access->uploadBytewise(imageOf(0, data), &progress.channel), "ERROR");
    EXPECT_EQ(captured.takeOut(), "OK\nOK\nOK\nOK\n0xFE\n");

    EXPECT_EQ(bootloader().commandCount('c'), 14u) << "10 good, 4 tries of the 11th, no more";
    EXPECT_EQ(bootloader().commandCount('A'), 4u) << "the address again before each retry";
    EXPECT_EQ(bootloader().readFlash(0, 10), Bytes(data.begin(), data.begin() + 10));
    EXPECT_EQ(bootloader().readFlash(10, 90), Bytes(90, 0xFF));

    // The four tries of the 11th byte lie between the reports of the 10th and the 11th byte;
    // their starts are at least 1.5 ms apart and the last one waits too. Measured on the
    // tool's side: the sensor's clock sees each 'c' only when its thread gets to run.
    ASSERT_EQ(progress.times.size(), 11u);
    EXPECT_GE(progress.times[10] - progress.times[9], 4 * 1500us);
}

TEST_F(BootloaderOnSim, BlockThatFailsFourTimesEndsTheUpload) {
    bootloader().failProgramming(4, 1);
    ASSERT_TRUE(access->enterProgrammingMode());
    test::DiagnosticCapture captured;
    EXPECT_EQ(access->uploadBlockwise(imageOf(0, pattern(2048)), nullptr), "ERROR");
    EXPECT_EQ(bootloader().commandCount('R'), 5u);
}

// --- replies that go astray ---

using Kind = sim::LetterFaultKind;

struct StaleCase {
    const char *name;
    bool (*step)(SensorAccess &access);
};

void PrintTo(const StaleCase &row, std::ostream *out) {
    *out << row.name;
}

class StepAfterADoubledAnswer : public BootloaderOnSim,
                                public testing::WithParamInterface<StaleCase> {};

// The copy of the answer to 'P' (a carriage return) comes after the next step has begun, ahead
// of its echo: the step must not take it for its own reply.
TEST_P(StepAfterADoubledAnswer, Fails) {
    bootloader().injectFault(sim::LetterFault{.kind = Kind::DuplicateAnswer, .letter = 'P'});
    ASSERT_TRUE(access->enterProgrammingMode());
    test::DiagnosticCapture quiet; // the bootloader's answers, not looked at here
    EXPECT_FALSE(GetParam().step(*access));
}

std::span<const std::uint8_t, 512> blockOf(const Bytes &bytes) {
    return std::span<const std::uint8_t, 512>(bytes.data(), 512);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StepAfterADoubledAnswer,
    testing::Values(
        StaleCase{"ProgrammingMode", [](SensorAccess &a) { return a.enterProgrammingMode(); }},
        StaleCase{"LeaveProgrammingMode", [](SensorAccess &a) { return a.leaveProgrammingMode(); }},
        StaleCase{"Erase", [](SensorAccess &a) { return a.chipErase(); }},
        StaleCase{"Address", [](SensorAccess &a) { return a.setAddress(0x0404) == "OK"; }},
        StaleCase{"Byte", [](SensorAccess &a) { return a.programByte(0x42) == "OK"; }},
        StaleCase{"Block",
                  [](SensorAccess &a) {
                      static const Bytes data = pattern(512);
                      return a.programBlock(blockOf(data)) == "OK";
                  }}),
    [](const testing::TestParamInfo<StaleCase> &row) { return std::string(row.param.name); });

struct BlockFaultCase {
    const char *name;
    sim::LetterFault fault;
};

void PrintTo(const BlockFaultCase &row, std::ostream *out) {
    *out << row.name;
}

class BlockUploadWithFault : public BootloaderOnSim,
                             public testing::WithParamInterface<BlockFaultCase> {};

// One fault on one block of a block-wise upload at the tool's reply wait: the block is sent
// again at its own address, so the flash ends equal to the image, and soon.
TEST_P(BlockUploadWithFault, ProgramsEveryBlockAtItsPlace) {
    // Blocks that differ from each other, so a block at the wrong place shows.
    Bytes data = pattern(3 * 512);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(data[i] + i / 512 * 101);
    bootloader().fillFlash(0x00);
    ASSERT_TRUE(access->enterProgrammingMode());
    ASSERT_TRUE(access->chipErase());
    sim::LetterFault fault = GetParam().fault;
    fault.skip = 1; // the second block
    bootloader().injectFault(fault);
    test::DiagnosticCapture quiet; // the bootloader's answers, not looked at here
    const auto start = Clock::now();
    EXPECT_EQ(access->uploadBlockwise(imageOf(0x0400, data), nullptr), "OK");
    const auto took = Clock::now() - start;
    EXPECT_EQ(bootloader().readFlash(0x0400, data.size()), data);
    EXPECT_EQ(bootloader().readFlash(0, 0x0400), Bytes(0x0400, 0xFF));
    EXPECT_EQ(bootloader().readFlash(0x0400 + 3 * 512, 512), Bytes(512, 0xFF));
    // A reply wait or two and the line's settling, with room for a loaded machine (one wait of
    // a second per echo byte of the block would be more than 8 minutes).
    EXPECT_LT(took, 10s);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BlockUploadWithFault,
    testing::Values(
        BlockFaultCase{"AnswerLost", sim::LetterFault{.kind = Kind::LostAnswer, .letter = 'R'}},
        BlockFaultCase{"AnswerCorrupt",
                       sim::LetterFault{.kind = Kind::CorruptAnswer, .letter = 'R'}},
        BlockFaultCase{"AnswerLate",
                       sim::LetterFault{.kind = Kind::LateAnswer, .letter = 'R', .delay = 1500ms}},
        BlockFaultCase{"AnswerDoubled",
                       sim::LetterFault{.kind = Kind::DuplicateAnswer, .letter = 'R'}},
        BlockFaultCase{"EchoLost", sim::LetterFault{.kind = Kind::LostEcho, .letter = 'R'}}),
    [](const testing::TestParamInfo<BlockFaultCase> &row) { return std::string(row.param.name); });

struct RefusedImageCase {
    const char *name;
    MemoryImage (*image)();
    const char *reason;
};

void PrintTo(const RefusedImageCase &row, std::ostream *out) {
    *out << row.name;
}

class RefusedImage : public BootloaderOnSim,
                     public testing::WithParamInterface<RefusedImageCase> {};

// An image the bootloader cannot take is refused by both uploads before a byte goes out: its
// 'A' carries 16 address bits, so a byte above 0xFFFF would land wrapped at the bottom.
TEST_P(RefusedImage, SendsNothing) {
    const MemoryImage image = GetParam().image();
    const std::string reason = std::string("upload refused: ") + GetParam().reason + "\n";
    const std::uint64_t before = bus.bytesReceived();
    ProgressRecorder progress;
    test::DiagnosticCapture captured;
    EXPECT_EQ(access->uploadBytewise(image, &progress.channel), "ERROR");
    EXPECT_EQ(captured.takeOut(), reason + "0xFE\n");
    EXPECT_EQ(access->uploadBlockwise(image, &progress.channel), "ERROR");
    EXPECT_EQ(captured.takeOut(), reason);
    EXPECT_EQ(bus.bytesReceived(), before);
    EXPECT_TRUE(bootloader().commands().empty());
    EXPECT_TRUE(progress.reports.empty());
    EXPECT_EQ(progress.channel.messageCount(), 0);
}

MemoryImage acrossTheTop() {
    MemoryImage image = imageOf(0xFFF8, Bytes(8, 0x11));
    image.write(Bytes(8, 0x22).data(), 8, 0x10000);
    return image;
}

INSTANTIATE_TEST_SUITE_P(
    Images, RefusedImage,
    testing::Values(RefusedImageCase{"Empty", [] { return MemoryImage(); },
                                     "the image holds no byte"},
                    RefusedImageCase{"AcrossAddress0xFFFF", acrossTheTop,
                                     "the image reaches past address 0xFFFF"},
                    RefusedImageCase{"OneByteAt0x10000", [] { return imageOf(0x10000, {0x42}); },
                                     "the image reaches past address 0xFFFF"},
                    // Its low 32 bits would be 0x0010: only the whole address tells.
                    RefusedImageCase{"Above32Bits", [] { return imageOf(0x100000010, {0x42}); },
                                     "the image reaches past address 0xFFFF"},
                    RefusedImageCase{"AtTheTopOfThe32BitRange",
                                     [] {
                                         return imageOf(0xFFFFFFFE, {0x12, 0x34});
                                     },
                                     "the image reaches past address 0xFFFF"}),
    [](const testing::TestParamInfo<RefusedImageCase> &row) {
        return std::string(row.param.name);
    });

TEST_F(BootloaderOnSim, ImageUpToAddress0xFFFFIsUploaded) {
    const Bytes data = pattern(16);
    ASSERT_TRUE(access->enterProgrammingMode());
    test::DiagnosticCapture captured;
    EXPECT_EQ(access->uploadBytewise(imageOf(0xFFF0, data), nullptr), "OK");
    EXPECT_EQ(bootloader().readFlash(0xFFF0, 16), data);
    EXPECT_EQ(bootloader().readFlash(0, 16), Bytes(16, 0xFF)) << "nothing wrapped";
}

} // namespace
} // namespace kzr::test
