/*
 * Exercises SerialDevice against a pseudo-terminal pair from the test helpers. The device opens
 * the slave side, and the test plays the far end through the pair. Opening must be exclusive and
 * must report errno values through lastError. Settings go through setSettings and getSettings,
 * reads and writes must not block, and waitForInput must end on data, timeout, interruption or
 * hang-up.
 */
#include "platform/SerialDevice.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "PtyPair.h"
#include "TempDir.h"

namespace kzr {
namespace {

using std::chrono::milliseconds;
using WaitResult = SerialDevice::WaitResult;

// Each test gets a fresh pty pair and an unopened device. The device is declared after the pty, so
// it is destroyed before the pty.
class SerialDeviceOnPty : public testing::Test {
protected:
    test::PtyPair pty;
    SerialDevice device;
};

TEST_F(SerialDeviceOnPty, SecondOpenOfTheSameDeviceIsRefused) {
    ASSERT_TRUE(device.open(pty.slavePath()));
    SerialDevice other;
    EXPECT_FALSE(other.open(pty.slavePath()));
    EXPECT_EQ(other.lastError(), EBUSY);

    ASSERT_TRUE(device.close());
    EXPECT_TRUE(other.open(pty.slavePath())) << "closing must release the device";
}

TEST_F(SerialDeviceOnPty, NonTerminalAndMissingPathsDoNotOpen) {
    test::TempDir dir;
    // A regular file exists but is no terminal, so the error is ENOTTY; a missing path gives
    // ENOENT instead.
    EXPECT_FALSE(device.open(dir.write("plain.txt", "x")));
    EXPECT_EQ(device.lastError(), ENOTTY);
    EXPECT_FALSE(device.open(dir.path() + "/absent"));
    EXPECT_EQ(device.lastError(), ENOENT);
    EXPECT_FALSE(device.isOpen());
}

// A pty keeps the speed and stop bits but forces 8 data bits without parity; the full
// translation is tested on termios records (TermiosSettingsTest).
TEST_F(SerialDeviceOnPty, SpeedAndStopBitsReachTheDevice) {
    ASSERT_TRUE(device.open(pty.slavePath()));
    for (const LineSettings wanted : {LineSettings{38400, 0, 0, 8}, LineSettings{9600, 2, 0, 8}}) {
        ASSERT_TRUE(device.setSettings(wanted)) << wanted.baud;
        LineSettings got;
        ASSERT_TRUE(device.getSettings(got));
        EXPECT_EQ(got.baud, wanted.baud);
        EXPECT_EQ(got.stopBits, wanted.stopBits);
        EXPECT_EQ(got.parity, 0);
        EXPECT_EQ(got.byteSize, 8);
    }
}

TEST_F(SerialDeviceOnPty, SettingsTheLineCannotTakeChangeNothing) {
    ASSERT_TRUE(device.open(pty.slavePath()));
    ASSERT_TRUE(device.setSettings({38400, 0, 0, 8}));
    // Each row breaks one field: a baud rate the line lacks, stop-bit code 1 with 8 data bits,
    // parity code 5, and 9 data bits. After all four are refused, the earlier 38400 baud, 8-bit
    // settings must still be in force.
    for (const LineSettings bad : {LineSettings{12345, 0, 0, 8}, LineSettings{38400, 1, 0, 8},
                                   LineSettings{38400, 0, 5, 8}, LineSettings{38400, 0, 0, 9}})
        EXPECT_FALSE(device.setSettings(bad));
    LineSettings got;
    ASSERT_TRUE(device.getSettings(got));
    EXPECT_EQ(got.baud, 38400);
    EXPECT_EQ(got.byteSize, 8);
}

TEST_F(SerialDeviceOnPty, BytesPassBothWaysWithoutBlocking) {
    ASSERT_TRUE(device.open(pty.slavePath()));
    const std::uint8_t out[] = {0x02, 0x1B, 0x03, 0x00, 0xFF};
    EXPECT_EQ(device.write(out, sizeof out, 1000), sizeof out);
    EXPECT_EQ(pty.receive(5, milliseconds(2000)), std::vector<std::uint8_t>(out, out + 5));

    std::uint8_t in[8] = {};
    EXPECT_EQ(device.readSome(in, sizeof in), 0u) << "nothing queued: must not block";
    pty.send({7, 8, 9});
    ASSERT_EQ(device.waitForInput(2000), WaitResult::Readable);
    // Readable can be reported before all three bytes are queued, so the test polls bytesQueued
    // until it reaches 3 before reading.
    ASSERT_TRUE(test::waitFor([&] { return device.bytesQueued() == 3; }, milliseconds(2000)));
    EXPECT_EQ(device.readSome(in, sizeof in), 3u);
    EXPECT_EQ(in[0], 7);
    EXPECT_EQ(in[2], 9);
}

TEST_F(SerialDeviceOnPty, WaitEndsOnTimeoutOrInterrupt) {
    ASSERT_TRUE(device.open(pty.slavePath()));
    EXPECT_EQ(device.waitForInput(20), WaitResult::TimedOut);

    // The other thread calls interruptWait about 20 ms into a 10 s wait, so getting Interrupted
    // rather than TimedOut shows the wait ended early. The thread is joined before the fixture is
    // torn down.
    std::thread interrupter([&] {
        std::this_thread::sleep_for(milliseconds(20));
        device.interruptWait();
    });
    EXPECT_EQ(device.waitForInput(10000), WaitResult::Interrupted);
    interrupter.join();
}

TEST_F(SerialDeviceOnPty, HangUpIsReportedAndTheDeviceStillCloses) {
    ASSERT_TRUE(device.open(pty.slavePath()));
    pty.hangUp();
    const WaitResult result = device.waitForInput(2000);
    // Any result but TimedOut is accepted here, because a hang-up may be reported in more than one
    // way.
    EXPECT_NE(result, WaitResult::TimedOut) << "a hang-up must end the wait";
    std::uint8_t in[4];
    // After the hang-up, readSome and write must each report 0 bytes without blocking, and close
    // must still leave the device closed.
    EXPECT_EQ(device.readSome(in, sizeof in), 0u);
    const std::uint8_t b = 1;
    EXPECT_EQ(device.write(&b, 1, 1000), 0u);
    device.close();
    EXPECT_FALSE(device.isOpen());
}

} // namespace
} // namespace kzr
